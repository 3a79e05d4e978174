// Field reads of uploaded datasets.
#include "services/fields.hpp"

#include <cmath>

#include "rest/errors.hpp"
#include "rest/protocol/regional.hpp"

namespace orvane::services {

// Turns cells of an uploaded table into plain values by switching on the kind each cell actually
// has, not on a declared column type. Callers resolve a name once with FieldIndex, then pass that
// column to the readers for every row. FieldText and RegionalNumberText call each other, but only
// for kinds the other handles itself, so the calls end.
int FieldIndex(const db::Table& t, const char* name) {
  int c = t.ColumnIndex(name);
  if (c < 0) throw rest::RestError(std::string("Field '") + name + "' not found");
  return c;
}

int32_t FieldInt(const db::Table& t, size_t row, int col) {
  switch (t.Kind(row, col)) {
    case db::CellKind::kNull:
      return 0;
    case db::CellKind::kText:
      return rest::ParseInt32(t.Slice(row, col));
    case db::CellKind::kFloat:
    case db::CellKind::kDecimal:
      // Rounds halves away from zero, so 2.5 reads as 3 and -2.5 as -3, where a bare cast would
      // truncate.
      return static_cast<int32_t>(std::llround(t.AsFloat(row, col)));
    default:
      return static_cast<int32_t>(t.AsInt(row, col));
  }
}

double FieldFloat(const db::Table& t, size_t row, int col) {
  switch (t.Kind(row, col)) {
    case db::CellKind::kNull:
      return 0;
    case db::CellKind::kText:
      return rest::ParseRegionalFloat(t.Slice(row, col));
    default:
      return t.AsFloat(row, col);
  }
}

std::string FieldText(const db::Table& t, size_t row, int col) {
  switch (t.Kind(row, col)) {
    case db::CellKind::kNull:
      return {};
    case db::CellKind::kFloat:
      return rest::FormatRegionalFloat(t.AsFloat(row, col));
    case db::CellKind::kDecimal:
      return RegionalNumberText(t, row, col);
    default:
      return t.AsText(row, col);
  }
}

std::string RegionalNumberText(const db::Table& t, size_t row, int col) {
  if (t.IsNull(row, col)) return {};
  if (t.Kind(row, col) != db::CellKind::kDecimal) return FieldText(t, row, col);
  std::string s(t.Slice(row, col));
  size_t dot = s.find('.');
  // Zeros are trimmed only after a decimal point: "100" stays whole, while "5.0000" loses its
  // zeros and then the point, giving "5".
  if (dot != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.')
      s.pop_back();
    else
      s[dot] = rest::ServerRegional().decimal_separator;
  }
  return s;
}

}  // namespace orvane::services
