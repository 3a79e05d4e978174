// Statements written from column-value pairs: each value is set beside its column's name, and
// the column list and the placeholders of the statement come from the same list.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.hpp"

namespace orvane::db {

class ColumnValues {
 public:
  ColumnValues() = default;
  // The columns named, every value null until set.
  explicit ColumnValues(std::initializer_list<std::string_view> columns);

  // The column's value: replaces the one it has, or adds the column at the end.
  ColumnValues& Set(std::string_view column, Param value);

  const std::vector<std::string>& Columns() const { return columns_; }
  const std::vector<Param>& Values() const { return values_; }

 private:
  std::vector<std::string> columns_;
  std::vector<Param> values_;
};

// "insert into TABLE (a, b) values (?, ?)" for the columns of `row`.
std::string InsertStatement(std::string_view table, const ColumnValues& row);

// Inserts every row, in one batch; every row names the same columns in the same order.
uint64_t InsertRows(Connection& conn, std::string_view table,
                    const std::vector<ColumnValues>& rows);

}  // namespace orvane::db
