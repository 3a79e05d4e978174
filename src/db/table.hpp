// Table: rows held in memory with their column metadata. It is what a query returns, what the
// dataset serialiser walks and what an uploaded dataset stream is loaded into. Cells are
// compact (kind and a number, or a slice of one text arena), so a large result costs little
// more than its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/field_type.hpp"

namespace orvane::db {

struct Column {
  std::string name;
  FieldType type = FieldType::ftString;
  int size = 0;
  int precision = 0;
  bool in_key = false;
  bool required = false;
  bool read_only = false;
  bool auto_inc = false;
};

enum class CellKind : uint8_t { kNull, kInt, kFloat, kDecimal, kText, kBytes, kDateTime, kBool };

// Date-times are milliseconds since 1970-01-01 00:00 of the value's own clock (no time zone).
int64_t DayCountToEpochMs(double day_count);
double EpochMsToDayCount(int64_t epoch_ms);

class Table {
 public:
  // --- structure ---
  void AddColumn(Column c) { columns_.push_back(std::move(c)); }
  const std::vector<Column>& Columns() const { return columns_; }
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  int ColumnIndex(std::string_view name) const;  // ignoring case; -1 when absent
  size_t RowCount() const { return columns_.empty() ? 0 : cells_.size() / columns_.size(); }
  size_t DataBytes() const { return arena_.size(); }  // of texts, bytes and decimals
  void Clear();
  void ClearRows() {  // keeps the columns and the storage's room
    cells_.clear();
    arena_.clear();
  }
  // Room for `rows` rows of the columns added so far and `data_bytes` of their texts, so that a
  // large result is read without growing (and copying) its storage as it goes.
  void Reserve(size_t rows, size_t data_bytes) {
    cells_.reserve(rows * columns_.size());
    arena_.reserve(data_bytes);
  }
  // The bytes its rows' storage holds: the room of its cells and of its texts.
  size_t StorageBytes() const { return cells_.capacity() * sizeof(Cell) + arena_.capacity(); }
  // Room for `cells` more cells and `data_bytes` more bytes of texts. Each store grows as it
  // would by itself (to a power of two), but only as far as keeps StorageBytes within `most`;
  // false, with nothing changed, when they cannot fit.
  bool ReserveWithin(size_t cells, size_t data_bytes, size_t most);

  // --- building, row by row, every column in order ---
  void AppendNull() { cells_.push_back({CellKind::kNull, 0, {0}}); }
  void AppendInt(int64_t v) { cells_.push_back({CellKind::kInt, 0, {.i = v}}); }
  void AppendFloat(double v) { cells_.push_back({CellKind::kFloat, 0, {.d = v}}); }
  void AppendBool(bool v) { cells_.push_back({CellKind::kBool, 0, {.i = v ? 1 : 0}}); }
  void AppendDateTime(int64_t epoch_ms) {
    cells_.push_back({CellKind::kDateTime, 0, {.i = epoch_ms}});
  }
  void AppendText(std::string_view utf8) { AppendSlice(CellKind::kText, utf8); }
  void AppendBytes(std::string_view bytes) { AppendSlice(CellKind::kBytes, bytes); }
  void AppendDecimal(std::string_view digits) { AppendSlice(CellKind::kDecimal, digits); }
  char* AppendSliceSpace(CellKind kind, size_t length);  // room to write a value in place

  // --- reading ---
  CellKind Kind(size_t row, int col) const { return At(row, col).kind; }
  bool IsNull(size_t row, int col) const { return At(row, col).kind == CellKind::kNull; }
  int64_t AsInt(size_t row, int col) const;           // numbers and texts; 0 for null
  double AsFloat(size_t row, int col) const;          // numbers and texts; 0 for null
  std::string_view Slice(size_t row, int col) const;  // text, bytes and decimal digits
  std::string AsText(size_t row, int col) const;      // any kind as text
  int64_t AsEpochMs(size_t row, int col) const;       // date-time cells
  bool AsBool(size_t row, int col) const;

 private:
  struct Cell {
    CellKind kind;
    uint32_t length;
    union {
      int64_t i;
      double d;
      uint64_t offset;
    };
  };
  const Cell& At(size_t row, int col) const { return cells_[row * columns_.size() + col]; }
  void AppendSlice(CellKind kind, std::string_view bytes);

  std::vector<Column> columns_;
  std::vector<Cell> cells_;
  std::vector<char> arena_;  // not a string: its room is exactly what is reserved
};

}  // namespace orvane::db
