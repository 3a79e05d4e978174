// Statements written from column-value pairs.
#include "db/column_values.hpp"

#include <algorithm>
#include <stdexcept>

namespace orvane::db {

// Holds names and values in two parallel lists, so a name and its value share an index, which Set
// preserves. InsertRows builds the SQL from the first row through InsertStatement, then passes the
// values of all rows to the connection as one batch.
ColumnValues::ColumnValues(std::initializer_list<std::string_view> columns)
    : columns_(columns.begin(), columns.end()), values_(columns.size(), Param::Null()) {}

ColumnValues& ColumnValues::Set(std::string_view column, Param value) {
  auto it = std::find(columns_.begin(), columns_.end(), column);
  if (it != columns_.end()) {
    values_[static_cast<size_t>(it - columns_.begin())] = std::move(value);
  } else {
    columns_.emplace_back(column);
    values_.push_back(std::move(value));
  }
  return *this;
}

// Table and column names enter the SQL as written, unquoted; only values go through placeholders.
std::string InsertStatement(std::string_view table, const ColumnValues& row) {
  std::string names, marks;
  for (const std::string& column : row.Columns()) {
    if (!names.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += column;
    marks += '?';
  }
  std::string sql = "insert into ";
  sql.append(table).append(" (").append(names).append(") values (").append(marks).append(")");
  return sql;
}

uint64_t InsertRows(Connection& conn, std::string_view table,
                    const std::vector<ColumnValues>& rows) {
  if (rows.empty()) return 0;
  const std::string sql = InsertStatement(table, rows.front());
  std::vector<std::vector<Param>> values;
  values.reserve(rows.size());
  for (const ColumnValues& row : rows) {
    // Values bind by position to the first row's columns, so (b, a) after (a, b) is refused before
    // anything executes.
    if (row.Columns() != rows.front().Columns())
      throw std::logic_error("The rows of one insert name other columns");
    values.push_back(row.Values());
  }
  return conn.ExecuteBatch(sql, values);
}

}  // namespace orvane::db
