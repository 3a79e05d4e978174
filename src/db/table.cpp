// In-memory rows.
#include "db/table.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace orvane::db {
namespace {

// Rows live in one flat vector of cells, where a row's start follows from the column count alone,
// so callers must append every column in order. Texts, byte strings and decimals lie end to end in
// a shared arena, and their cells hold an offset and a length. Readers pick the conversion by the
// cell's kind; decimals and texts reach a number through Slice and AsFloat. Date-times are kept as
// epoch milliseconds and become day counts when read as floats.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

constexpr int64_t kDelphiEpochDays = 25569;  // 1899-12-30 to 1970-01-01
constexpr int64_t kDayMs = 86400000;

// Numbers from uploads can be anything: out-of-range values saturate instead of overflowing.
int64_t SaturateToInt64(double d) {
  // NaN fails both comparisons below, so it must be caught before the cast, which has no defined
  // result for it.
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Moves the elements to storage of exactly `room` (at least their count).
template <typename T>
void Rehouse(std::vector<T>& v, size_t room) {
  // reserve never shrinks a vector, so spare room is given back by copying into a new one.
  std::vector<T> moved;
  moved.reserve(room);
  moved.insert(moved.end(), v.begin(), v.end());
  v.swap(moved);
}

}  // namespace

int64_t DayCountToEpochMs(double dt) {
  // Beyond about 270,000 years either way a date-time is nonsense; it saturates there.
  constexpr double kMaxDays = 1e8;
  if (std::isnan(dt)) dt = 0;
  dt = std::clamp(dt, -kMaxDays, kMaxDays);
  // The fraction is the time of day also before the epoch date (sign and magnitude).
  double whole = std::trunc(dt);
  // -1.25 has whole -1 and 21600000 ms, so it means 06:00 on the day before the base date, not
  // 18:00 two days before.
  auto ms = static_cast<int64_t>(std::llround(std::fabs(dt - whole) * kDayMs));
  return (static_cast<int64_t>(whole) - kDelphiEpochDays) * kDayMs + ms;
}

double EpochMsToDayCount(int64_t epoch_ms) {
  // Rounds down before 1970 too, so ms stays within the day: -1 gives day -1 and 86399999 ms.
  int64_t days = epoch_ms >= 0 ? epoch_ms / kDayMs : -((-epoch_ms + kDayMs - 1) / kDayMs);
  int64_t ms = epoch_ms - days * kDayMs;
  double date = static_cast<double>(days + kDelphiEpochDays);
  double time = static_cast<double>(ms) / kDayMs;
  return date >= 0 ? date + time : date - time;
}

int Table::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (EqualsNoCase(columns_[i].name, name)) return static_cast<int>(i);
  return -1;
}

void Table::Clear() {
  columns_.clear();
  cells_.clear();
  arena_.clear();
}

bool Table::ReserveWithin(size_t more_cells, size_t more_bytes, size_t most) {
  constexpr size_t kCell = sizeof(Cell);
  // Each request is bounded by itself first, so the sums and the product below cannot wrap.
  if (more_cells > most / kCell || more_bytes > most) return false;
  const size_t cells = cells_.size() + more_cells;
  const size_t bytes = arena_.size() + more_bytes;
  if (cells > most / kCell || bytes > most - cells * kCell) return false;
  // The store that grows may need room the other holds unused; that is given back first.
  if (cells > cells_.capacity()) {
    if (arena_.capacity() > most - cells * kCell) Rehouse(arena_, bytes);
    // At least `cells`, by the checks above; with 5 cells needed and room for 6, the rounded 8 is
    // cut to 6.
    const size_t room = (most - std::max(arena_.capacity(), bytes)) / kCell;
    cells_.reserve(std::min(std::bit_ceil(cells), room));
  }
  if (bytes > arena_.capacity()) {
    if (cells_.capacity() * kCell > most - bytes) Rehouse(cells_, cells);
    const size_t room = most - cells_.capacity() * kCell;
    arena_.reserve(std::min(std::bit_ceil(bytes), room));
  }
  return true;
}

void Table::AppendSlice(CellKind kind, std::string_view bytes) {
  std::memcpy(AppendSliceSpace(kind, bytes.size()), bytes.data(), bytes.size());
}

char* Table::AppendSliceSpace(CellKind kind, size_t length) {
  if (length > UINT32_MAX) throw std::length_error("value too large");
  // The offset is taken before the arena grows: with 10 bytes held, a 3-byte value gets offset 10.
  // The pointer returned below lasts until the arena next moves.
  Cell c{kind, static_cast<uint32_t>(length), {.offset = arena_.size()}};
  cells_.push_back(c);
  arena_.resize(arena_.size() + length);
  return arena_.data() + c.offset;
}

std::string_view Table::Slice(size_t row, int col) const {
  const Cell& c = At(row, col);
  switch (c.kind) {
    case CellKind::kText:
    case CellKind::kBytes:
    case CellKind::kDecimal:
      return std::string_view(arena_.data(), arena_.size()).substr(c.offset, c.length);
    default:
      return {};
  }
}

int64_t Table::AsInt(size_t row, int col) const {
  const Cell& c = At(row, col);
  switch (c.kind) {
    case CellKind::kInt:
    case CellKind::kBool:
      return c.i;
    case CellKind::kFloat:
      return SaturateToInt64(c.d);
    // Milliseconds here, but days from AsFloat.
    case CellKind::kDateTime:
      return c.i;
    case CellKind::kDecimal:
    case CellKind::kText:
      return SaturateToInt64(AsFloat(row, col));
    default:
      return 0;
  }
}

double Table::AsFloat(size_t row, int col) const {
  const Cell& c = At(row, col);
  switch (c.kind) {
    case CellKind::kInt:
    case CellKind::kBool:
      return static_cast<double>(c.i);
    case CellKind::kFloat:
      return c.d;
    case CellKind::kDateTime:
      return EpochMsToDayCount(c.i);
    case CellKind::kDecimal:
    case CellKind::kText: {
      std::string_view s = Slice(row, col);
      double v = 0;
      // Reads the longest numeric prefix, so "12abc" gives 12; when nothing parses, v keeps its 0.
      std::from_chars(s.data(), s.data() + s.size(), v);
      return v;
    }
    default:
      return 0;
  }
}

std::string Table::AsText(size_t row, int col) const {
  const Cell& c = At(row, col);
  switch (c.kind) {
    case CellKind::kNull:
      return {};
    case CellKind::kInt:
      return std::to_string(c.i);
    case CellKind::kBool:
      return c.i ? "True" : "False";
    case CellKind::kFloat: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, c.d);
      return std::string(buf, r.ptr);
    }
    case CellKind::kDateTime:
      return std::to_string(c.i);
    default:
      return std::string(Slice(row, col));
  }
}

int64_t Table::AsEpochMs(size_t row, int col) const {
  const Cell& c = At(row, col);
  // Other kinds are read as day counts: 25569.5 gives 43200000. Null reads as 0 days, which is
  // 1899-12-30, so test IsNull first.
  return c.kind == CellKind::kDateTime ? c.i : DayCountToEpochMs(AsFloat(row, col));
}

bool Table::AsBool(size_t row, int col) const {
  const Cell& c = At(row, col);
  if (c.kind == CellKind::kText) {
    std::string_view s = Slice(row, col);
    // Any other text is false, "2" included, though the number 2 is true.
    return s == "1" || EqualsNoCase(s, "true") || EqualsNoCase(s, "S");
  }
  return AsInt(row, col) != 0;
}

}  // namespace orvane::db
