// What the two dataset stream readers share: the names of the tree, value conversions, the
// table being filled, and the choice of form.
#include "rest/protocol/dataset_stream.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "rest/protocol/codepage.hpp"
#include "rest/protocol/dataset_stream_tree.hpp"
#include "rest/protocol/dataset_stream_types.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace stream {
namespace {

// The empty entry at index 0 shifts the names so that each sits at the index equal to its Nm
// value. NameText and NamesByLowerText both rely on that numbering.
constexpr std::string_view kNames[] = {"",
#define ORVANE_STREAM_TEXT(n) #n,
                                       ORVANE_STREAM_NAMES(ORVANE_STREAM_TEXT)
#undef ORVANE_STREAM_TEXT
};

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Lower-case spelling -> name; the keys refer to the lower-case copies kept beside the map.
const std::unordered_map<std::string_view, Nm>& NamesByLowerText() {
  // Must be complete before the map is built and must not change afterwards, since the map's keys
  // point into these strings.
  static const std::vector<std::string> lower = [] {
    std::vector<std::string> v;
    for (std::string_view n : kNames) v.push_back(ToLower(n));
    return v;
  }();
  static const std::unordered_map<std::string_view, Nm> map = [] {
    std::unordered_map<std::string_view, Nm> m;
    // Starts at 1 so that an empty text is not found as a name.
    for (size_t i = 1; i < lower.size(); ++i) m.emplace(lower[i], Nm(i));
    return m;
  }();
  return map;
}

}  // namespace

std::string_view NameText(Nm n) {
  auto i = static_cast<size_t>(n);
  return i < std::size(kNames) ? kNames[i] : std::string_view();
}

// Lowers the text in a stack buffer, so a lookup allocates no string. A text of more than 64 bytes
// is unknown without a search, so a longer name added to the list could never be found.
Nm LookupName(std::string_view text) {
  char buf[64];
  if (text.size() > sizeof buf) return Nm::kUnknown;
  for (size_t i = 0; i < text.size(); ++i) buf[i] = LowerAscii(text[i]);
  const auto& map = NamesByLowerText();
  auto it = map.find(std::string_view(buf, text.size()));
  return it == map.end() ? Nm::kUnknown : it->second;
}

// Accepts a value with or without its prefix: for DataType, "GUID" is found as dtGUID at the first
// try, and "dtGUID" at the second, after "dtdtGUID" has failed. The range test keeps a text that
// happens to spell some other name from passing as a value, so the dt and rs names must each stay
// one unbroken run in the enumeration.
Nm LookupEnumValue(Nm property, std::string_view text) {
  std::string_view prefix;
  Nm first = Nm::kUnknown, last = Nm::kUnknown;
  if (property == Nm::DataType || property == Nm::SourceDataType) {
    prefix = "dt";
    first = Nm::dtUnknown;
    last = Nm::dtGUID;
  } else if (property == Nm::RowState || property == Nm::RowPriorState) {
    prefix = "rs";
    first = Nm::rsInitializing;
    last = Nm::rsImportingProposed;
  } else {
    return Nm::kUnknown;  // values this reader does not use
  }
  auto in_range = [&](Nm n) { return n >= first && n <= last; };
  Nm n = LookupName(std::string(prefix) + std::string(text));
  if (in_range(n)) return n;
  n = LookupName(text);
  return in_range(n) ? n : Nm::kUnknown;
}

void FailBinary() {
  throw DatasetStreamError("Invalid binary storage format");
}

void FailObject(Nm expected) {
  std::string_view name = expected == Nm::kUnknown ? "<unknown>" : NameText(expected);
  throw DatasetStreamError("Cannot read [" + std::string(name) + "] object");
}

void FailJson(size_t position) {
  throw DatasetStreamError("Invalid JSON storage format. Position [" + std::to_string(position) +
                           "]");
}

// Days from 1970-01-01 in the Gregorian calendar. The year is taken to start in March, which puts
// the leap day last and makes month lengths follow one formula. For 1970-01-01, y becomes 1969,
// era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0. The date itself is
// not checked, see ValidDate.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The month is checked before it indexes kDays. February gets its extra day in 2000 but not in
// 1900.
bool ValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Appends to `out`, and `s` must not point into it, because the resize may move its bytes. An odd
// last byte is ignored.
void AppendUtf16LeAsUtf8(std::string& out, std::string_view s) {
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8;
  };
  const size_t n = s.size() & ~size_t{1};
  const size_t start = out.size();
  out.resize(start + n / 2 * 3);  // a unit never takes more than three bytes
  char* p = out.data() + start;
  for (size_t i = 0; i < n; i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // The next unit is read only after a high surrogate and only if both its bytes are there.
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A surrogate without its partner
      // becomes U+FFFD, and the unit after it is still decoded on its own.
      uint32_t low = cp <= 0xDBFF && i + 3 < n ? unit(i + 2) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;  // two units, four bytes
      } else {
        cp = 0xFFFD;
      }
    }
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | cp >> 6);
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | cp >> 12);
      *p++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | cp >> 18);
      *p++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Cuts off the part of the worst-case room that was not written.
  out.resize(static_cast<size_t>(p - out.data()));
}

// Needs 16 bytes. The first three groups are little-endian numbers and the rest are bytes in
// order: 00 to 0F gives {03020100-0504-0706-0809-0A0B0C0D0E0F}.
std::string GuidText(std::string_view b) {
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24, byte(4) | byte(5) << 8,
                byte(6) | byte(7) << 8, byte(8), byte(9), byte(10), byte(11), byte(12), byte(13),
                byte(14), byte(15));
  return buf;
}

// The integer counts ten-thousandths, and four decimals are always written: 12345 gives 1.2345 and
// -5 gives -0.0005.
std::string CurrencyText(int64_t v) {
  // Through the unsigned magnitude, so that the most negative amount has one too.
  uint64_t mag = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string frac = std::to_string(mag % 10000);
  std::string out = v < 0 ? "-" : "";
  out += std::to_string(mag / 10000);
  out += '.';
  // to_string drops leading zeros, so they are put back: a remainder of 5 must read 0005.
  out.append(4 - frac.size(), '0');
  out += frac;
  return out;
}

// The digits are packed two to a byte, high half first. The low six bits of sign_scale are the
// number of decimals and the top bit is the sign: precision 5, sign_scale 0x82 and bytes 12 34 50
// give -123.45. Returns false for more than 64 digits, too few bytes or a half-byte above 9, and
// then leaves `out` alone.
bool BcdText(uint8_t precision, uint8_t sign_scale, std::string_view digits, std::string& out) {
  const unsigned scale = sign_scale & 0x3F;
  if (precision > 64 || (precision + 1u) / 2 > digits.size()) return false;
  std::string all;
  all.reserve(precision);
  for (unsigned k = 0; k < precision; ++k) {
    auto b = static_cast<unsigned char>(digits[k / 2]);
    unsigned nibble = k % 2 == 0 ? b >> 4 : b & 0x0F;
    if (nibble > 9) return false;
    all += static_cast<char>('0' + nibble);
  }
  // Pads when there are fewer digits than decimals: a single 5 with scale 3 becomes 005 and is
  // written 0.005. This has to come before the two views are taken, as inserting can move the
  // characters they point at.
  if (all.size() < scale) all.insert(0, scale - all.size(), '0');
  std::string_view whole = std::string_view(all).substr(0, all.size() - scale);
  std::string_view frac = std::string_view(all).substr(all.size() - scale);
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // A zero loses its minus sign but keeps its decimals.
  bool zero = all.find_first_not_of('0') == std::string::npos;
  out.clear();
  if ((sign_scale & 0x80) && !zero) out += '-';
  out += whole.empty() ? std::string_view("0") : whole;
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  return true;
}

// Parent-row values count only from version 15 on; in older streams such a column is marked as one
// whose value never comes.
uint8_t ValuePass(Nm type, unsigned version) {
  const Pass pass = StoredTypeOf(type).pass;
  return static_cast<uint8_t>(pass == Pass::kParentRow && version < 15 ? Pass::kNever : pass);
}

// The auto-increment type is applied after the fixed-length one, so it wins when a column is both.
// Apart from BCD columns, the precision and scale arguments are not used.
db::Column MakeColumn(std::string name, Nm type, int size, int precision, int scale,
                      bool allow_null, bool fixed_len, bool read_only, bool auto_inc, bool in_key) {
  using db::FieldType;
  const StoredType& t = StoredTypeOf(type);
  db::Column c;
  c.name = std::move(name);
  c.required = !allow_null;
  c.read_only = read_only;
  c.auto_inc = auto_inc;
  c.in_key = in_key;
  c.size = size;
  c.type = t.field;
  if (fixed_len && t.fixed_len != FieldType::ftUnknown) c.type = t.fixed_len;
  if (auto_inc && t.auto_inc != FieldType::ftUnknown) c.type = t.auto_inc;
  if (t.value == ValueClass::kBcd) {
    // Table metadata keeps total digits as size and decimal places as precision.
    c.size = precision;
    c.precision = scale;
  }
  return c;
}

namespace {

// A row of values takes a few times the bytes it was sent in (order items: under three in the
// binary form, under two in JSON), but a row of nulls in a wide table could take sixteen bytes a
// cell for the few bytes of an empty row. A load holds at most four bytes a stream byte past a
// floor that no upload of the app comes near; the storage grows in steps that stay within it.
constexpr size_t kBytesPerStreamByte = 4;
constexpr size_t kFloorBytes = size_t{16} << 20;
// A column read costs its metadata, shape and row slot, and a reader's lookup entry.
constexpr size_t kColumnBytes =
    sizeof(db::Column) + sizeof(ColumnShape) + sizeof(RowBuffer::Slot) + 64;

bool IsSlice(db::CellKind kind) {
  return kind == db::CellKind::kText || kind == db::CellKind::kBytes ||
         kind == db::CellKind::kDecimal;
}

}  // namespace

// The budget follows the stream size: 1 MiB of input allows 4 + 16 = 20 MiB, for columns and rows
// together.
TableBuilder::TableBuilder(size_t stream_size)
    : budget_(stream_size * kBytesPerStreamByte + kFloorBytes) {}

// Charges a column to the budget, or returns false and charges nothing. Testing used > budget_
// first keeps the unsigned subtraction from wrapping round.
bool TableBuilder::TakeColumn(size_t name_bytes) {
  // A name is kept twice, in the shape and in the column.
  const size_t used = columns_bytes_ + table_.StorageBytes();
  const size_t cost = kColumnBytes + 2 * name_bytes;
  if (used > budget_ || cost > budget_ - used) return false;
  columns_bytes_ += cost;
  return true;
}

// The row buffer gets one slot per column in the same order, which lets AppendRow pair them by
// index.
void TableBuilder::SetColumns(std::vector<db::Column> columns) {
  table_.Clear();
  row_.Resize(columns.size());
  for (auto& c : columns) table_.AddColumn(std::move(c));
}

// Appends the slots stamped with `gen` as one row and the others as nulls, so slots left over from
// earlier rows need no clearing; gen 0 gives a row of nulls. The byte count is added up first, so
// that a row over the budget is refused before any of its cells is stored.
bool TableBuilder::AppendRow(uint64_t gen) {
  const size_t n = row_.Size();
  size_t data_bytes = 0;
  if (gen != 0)
    for (size_t c = 0; c < n; ++c) {
      const RowBuffer::Slot& s = row_.At(c);
      if (s.gen == gen && IsSlice(s.kind)) data_bytes += s.Slice().size();
    }
  // TakeColumn never lets columns_bytes_ pass budget_, so this difference cannot wrap.
  if (!table_.ReserveWithin(n, data_bytes, budget_ - columns_bytes_)) return false;
  for (size_t c = 0; c < n; ++c) {
    const RowBuffer::Slot& s = row_.At(c);
    if (gen == 0 || s.gen != gen) {
      table_.AppendNull();
      continue;
    }
    switch (s.kind) {
      case db::CellKind::kNull:
        table_.AppendNull();
        break;
      case db::CellKind::kInt:
        table_.AppendInt(s.i);
        break;
      case db::CellKind::kFloat:
        table_.AppendFloat(s.d);
        break;
      case db::CellKind::kBool:
        table_.AppendBool(s.i != 0);
        break;
      case db::CellKind::kDateTime:
        table_.AppendDateTime(s.i);
        break;
      case db::CellKind::kText:
        table_.AppendText(s.Slice());
        break;
      case db::CellKind::kBytes:
        table_.AppendBytes(s.Slice());
        break;
      case db::CellKind::kDecimal:
        table_.AppendDecimal(s.Slice());
        break;
    }
  }
  return true;
}

}  // namespace stream

// Strips the byte order mark before the blanks, so a mark that follows a blank is not recognised.
// An empty or blank input is not JSON and goes to the binary reader, which rejects it for its
// missing header.
bool LooksLikeJsonDatasetStream(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  size_t i = bytes.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && bytes[i] == '{';
}

void LoadDatasetStream(std::string_view bytes, db::Table& out) {
  if (LooksLikeJsonDatasetStream(bytes))
    LoadJsonDatasetStream(bytes, out);
  else
    LoadBinaryDatasetStream(bytes, out);
}

}  // namespace orvane::rest
