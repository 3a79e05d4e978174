// The binary dataset stream: "ADBS" header, body of objects and properties whose names are
// indices into the name dictionary at the end, and row values by column position.
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "rest/protocol/codepage.hpp"
#include "rest/protocol/dataset_stream.hpp"
#include "rest/protocol/dataset_stream_tree.hpp"
#include "rest/protocol/dataset_stream_types.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace stream {
namespace {

// Numbers are copied from the stream into native types with memcpy, and UnsignedOf fills only the
// low bytes of its result; both depend on this byte order.
static_assert(std::endian::native == std::endian::little, "values are read in place");

// These markers stand where a property's two-byte name index could also start, so readers look at
// the low byte before they take it as an index.
constexpr unsigned char kObjectBegin = 0xFF;
constexpr unsigned char kObjectEnd = 0xFE;
constexpr size_t kHeaderSize = 12;
// Dictionary entries are referred to by two-byte indices, and the limit keeps their number within
// that.
constexpr size_t kMaxDictionary = 65535;

// The 80-bit format stores its leading 1 explicitly, so the 64-bit mantissa is scaled as an
// integer: 1.0 has mantissa 2^63 and exponent 16383, which gives 2^63 * 2^-63. Bits beyond a
// double's precision are rounded away.
double ExtendedToDouble(std::string_view b) {
  uint64_t mantissa;
  uint16_t sign_exp;
  std::memcpy(&mantissa, b.data(), 8);
  std::memcpy(&sign_exp, b.data() + 8, 2);
  const bool negative = (sign_exp & 0x8000) != 0;
  const int exp = sign_exp & 0x7FFF;
  double v;
  // The shift drops the explicit leading bit; what remains is zero for an infinity and non-zero
  // for a NaN.
  if (exp == 0x7FFF)
    v = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
  else
    v = std::ldexp(static_cast<double>(mantissa), exp - 16383 - 63);
  return negative ? -v : v;
}

// A little-endian integer of one to eight bytes.
uint64_t UnsignedOf(std::string_view b) {
  uint64_t v = 0;
  std::memcpy(&v, b.data(), b.size());
  return v;
}
int64_t SignedOf(std::string_view b) {
  // Moves the sign bit to the top and shifts it back down to extend it: the single byte FE is
  // shifted by 56 both ways and gives -2. An empty view would ask for a shift by 64, so at least
  // one byte is needed.
  const unsigned unused = 64 - 8 * static_cast<unsigned>(b.size());
  return static_cast<int64_t>(UnsignedOf(b) << unused) >> unused;
}

// IEEE single or double, or 80-bit extended, by its size.
double FloatOf(std::string_view b) {
  if (b.size() == 10) return ExtendedToDouble(b);
  if (b.size() == 4) {
    float f;
    std::memcpy(&f, b.data(), 4);
    return f;
  }
  // Sizes other than 4 and 10 end up here, so the view must hold at least eight bytes.
  double d;
  std::memcpy(&d, b.data(), 8);
  return d;
}

// The cursor over a binary stream that TreeReader drives. The methods that begin an object or read
// a property consume bytes only when the expected item is next, so the caller can try optional
// items one after another. Between calls pos_ stays within end_, the start of the dictionary,
// which keeps body reads out of it.
class BinarySource {
 public:
  explicit BinarySource(std::string_view s) : s_(s) {
    if (s.size() < kHeaderSize || s.substr(0, 4) != "ADBS") FailBinary();
    version_ = Load<uint16_t>(4);
    const uint32_t dictionary = Load<uint32_t>(8);
    // Versions before 3 stored enumerations as ordinals, whose order is not known here.
    if (version_ < 3 || dictionary < kHeaderSize || dictionary > s.size()) FailBinary();
    // Comes after version_ is set, because the version decides whether the lower-case names are
    // kept, and before pos_ and end_ are set for the body, because reading the dictionary uses
    // both.
    ReadDictionary(dictionary);
    pos_ = kHeaderSize;
    end_ = dictionary;
  }

  unsigned Version() const { return version_; }
  [[noreturn]] void Invalid() const { FailBinary(); }

  bool TryBeginObject(Nm name) {
    if (!AtObjectBegin() || ObjectName() != name) return false;
    pos_ += 2;
    return true;
  }

  // The error tells the two cases apart: no object at all is reported as <unknown>, a different
  // object under the name that was expected.
  void BeginObject(Nm name) {
    if (!AtObjectBegin()) FailObject(Nm::kUnknown);
    if (ObjectName() != name) FailObject(name);
    pos_ += 2;
  }

  Nm TryBeginObjectOf(std::initializer_list<Nm> names) {
    if (!AtObjectBegin()) return Nm::kUnknown;
    const Nm n = ObjectName();
    for (Nm candidate : names)
      if (n == candidate) {
        pos_ += 2;
        return n;
      }
    return Nm::kUnknown;
  }

  bool TryBeginAnyObject() {
    if (!AtObjectBegin()) return false;
    pos_ += 2;
    return true;
  }

  void EndObject(Nm name) {
    if (pos_ >= end_ || Byte(pos_) != kObjectEnd) FailObject(name);
    ++pos_;
  }

  // Returns false and stays put when the next item is not this property. On success only the
  // member of `v` that belongs to the property's kind is set.
  bool Property(const PropSpec& p, PropValue& v) {
    if (end_ - pos_ < 2) return false;
    const unsigned char low = Byte(pos_);
    // An index whose low byte is FE or FF, such as 0x01FF, counts as an object marker here, not as
    // a property.
    if (low == kObjectBegin || low == kObjectEnd) return false;
    const uint16_t index = Load<uint16_t>(pos_);
    if (index >= names_.size() || names_[index] != p.name) return false;
    pos_ += 2;
    switch (p.kind) {
      case PropKind::kBoolean:
        v.b = Get<uint8_t>() != 0;
        break;
      case PropKind::kInteger:
        v.i = Get<int32_t>();
        break;
      case PropKind::kLongWord:
        v.i = Get<uint32_t>();
        break;
      case PropKind::kInt64:
        v.i = Get<int64_t>();
        break;
      case PropKind::kFloat:
      case PropKind::kDate:
        v.d = Get<double>();
        break;
      case PropKind::kString:
        v.s.clear();
        AppendUtf16LeAsUtf8(v.s, WideBytes());
        break;
      case PropKind::kAnsiString:
        v.s = Cp1252ToUtf8(Bytes(Get<uint32_t>()));
        break;
      case PropKind::kEnum:
        // From version 5 an enumeration value is a dictionary index, before that a counted UTF-16
        // text. An index outside the dictionary fails the load, while a value with an unrecognised
        // name becomes kUnknown.
        if (version_ >= 5) {
          const uint16_t value = Get<uint16_t>();
          if (value >= names_.size()) FailBinary();
          v.e = names_[value];
        } else {
          std::string text;
          AppendUtf16LeAsUtf8(text, WideBytes());
          v.e = LookupEnumValue(p.name, text);
        }
        break;
    }
    return true;
  }

  // For streams before version 4 this must run once the columns are known and before ReadVersion;
  // with an empty column_of_name_ every row version would end at its first value. When two columns
  // differ only in case, the first one gets the values.
  void PrepareRows(const TableShape& shape) {
    if (version_ >= 4) return;
    // Before version 4 a row value names its column through the dictionary.
    std::unordered_map<std::string, int32_t> by_name;
    for (size_t c = 0; c < shape.size(); ++c)
      by_name.emplace(ToLower(shape[c].name), static_cast<int32_t>(c));
    column_of_name_.assign(lower_names_.size(), -1);
    for (size_t k = 0; k < lower_names_.size(); ++k) {
      auto it = by_name.find(lower_names_[k]);
      if (it != by_name.end()) column_of_name_[k] = it->second;
    }
  }

  // A value is taken when its column comes after the last one taken in the order of the passes;
  // anything else ends the version (a null column is simply not there).
  void ReadVersion(const TableShape& shape, RowBuffer* row) {
    // With passes 1, 2, 1 for columns 0, 1, 2 the accepted order is 0, 2, 1: column 1 may follow
    // column 2 because its pass is higher, but a second column 2 would then end the version.
    unsigned pass = 1;
    size_t last = 0;
    // Lets column 0 be the first value taken, which the comparison with last = 0 would otherwise
    // turn down.
    bool any = false;
    while (end_ - pos_ >= 2) {
      const uint16_t key = Load<uint16_t>(pos_);
      size_t column;
      if (version_ >= 4) {
        column = key;
      } else {
        const unsigned char low = Byte(pos_);
        if (low == kObjectBegin || low == kObjectEnd || key >= column_of_name_.size() ||
            column_of_name_[key] < 0)
          break;
        column = static_cast<size_t>(column_of_name_[key]);
      }
      if (column >= shape.size()) break;
      const unsigned p = shape[column].pass;
      if (p == 0 || p < pass || (p == pass && any && column <= last)) break;
      pass = p;
      last = column;
      any = true;
      // Moves on only once the key is accepted, so the item that ends the version is still there
      // for the caller.
      pos_ += 2;
      // Without a row buffer the value is still read, and then dropped, since its length is known
      // only from reading it.
      ReadValue(StoredTypeOf(shape[column].type), row ? &row->Take(column) : nullptr);
    }
  }

 private:
  unsigned char Byte(size_t at) const { return static_cast<unsigned char>(s_[at]); }
  template <typename T>
  T Load(size_t at) const {
    T v;
    // Copied rather than cast, as a value can start at any address. There is no bounds check here;
    // Get and the other callers make sure of the room.
    std::memcpy(&v, s_.data() + at, sizeof(T));
    return v;
  }
  void Need(size_t n) const {
    // Compares with what is left instead of adding n to pos_, so a huge count from the stream
    // cannot overflow.
    if (end_ - pos_ < n) FailBinary();
  }
  template <typename T>
  T Get() {
    Need(sizeof(T));
    T v = Load<T>(pos_);
    pos_ += sizeof(T);
    return v;
  }
  // The view points into the stream's own bytes and lives only as long as they do.
  std::string_view Bytes(size_t n) {
    Need(n);
    std::string_view v = s_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  std::string_view WideBytes() {
    const uint32_t n = Get<uint32_t>();
    // The count is in bytes, and half a UTF-16 unit is treated as a broken stream.
    if (n % 2 != 0) FailBinary();
    return Bytes(n);
  }

  bool AtObjectBegin() const { return end_ - pos_ >= 2 && Byte(pos_) == kObjectBegin; }
  Nm ObjectName() const {
    const unsigned char index = Byte(pos_ + 1);
    return index < names_.size() ? names_[index] : Nm::kUnknown;
  }

  // Each entry is a two-byte length in bytes followed by UTF-16 text, up to the end of the stream.
  void ReadDictionary(size_t at) {
    end_ = s_.size();
    pos_ = at;
    std::string text;
    while (pos_ < end_) {
      if (names_.size() == kMaxDictionary) FailBinary();
      const uint16_t n = Get<uint16_t>();
      if (n % 2 != 0) FailBinary();
      text.clear();
      AppendUtf16LeAsUtf8(text, Bytes(n));
      // Unrecognised names are stored too, as kUnknown, because an entry's position is its index
      // and leaving one out would shift those after it.
      names_.push_back(LookupName(text));
      if (version_ < 4) lower_names_.push_back(ToLower(text));
    }
  }

  // The bytes of a value: as many as its type's width, or as the count before them says.
  std::string_view ValueBytes(const StoredType& t) {
    switch (t.value) {
      case ValueClass::kNone:
        FailBinary();  // types whose values are never stored
      case ValueClass::kBcd:
        // Older streams keep the whole 34-byte packed decimal.
        return Bytes(version_ >= 4 ? Get<uint8_t>() : 34);
      case ValueClass::kAnsiText:
      case ValueClass::kBytes:
        return Bytes(Get<uint32_t>());
      case ValueClass::kWideText:
        return WideBytes();
      default:
        return Bytes(t.width);
    }
  }

  void ReadValue(const StoredType& t, RowBuffer::Slot* slot) {
    using db::CellKind;
    // Taken before the slot is looked at, so that skipping a value moves the cursor just as far as
    // reading it.
    const std::string_view b = ValueBytes(t);
    if (!slot) return;
    switch (t.value) {
      case ValueClass::kNone:
        return;  // ValueBytes has failed
      case ValueClass::kBoolean:
        return SetBool(*slot, UnsignedOf(b) != 0);
      case ValueClass::kSigned:
        return SetInt(*slot, SignedOf(b));
      // Values above INT64_MAX do not fit an integer cell and are kept as exact decimal digits
      // instead.
      case ValueClass::kUnsigned: {
        const uint64_t v = UnsignedOf(b);
        if (v <= static_cast<uint64_t>(INT64_MAX))
          SetInt(*slot, static_cast<int64_t>(v));
        else
          OwnSlice(*slot, CellKind::kDecimal) = std::to_string(v);
        return;
      }
      case ValueClass::kFloat:
        return SetFloat(*slot, FloatOf(b));
      case ValueClass::kCurrency:
        OwnSlice(*slot, CellKind::kDecimal) = CurrencyText(SignedOf(b));
        return;
      case ValueClass::kBcd:
        // The first byte is the precision, the second the sign and scale, and the digits follow.
        // The 34 bytes of older streams are these two and 32 bytes for 64 digits.
        if (b.size() < 2 || !BcdText(static_cast<uint8_t>(b[0]), static_cast<uint8_t>(b[1]),
                                     b.substr(2), OwnSlice(*slot, CellKind::kDecimal)))
          FailBinary();
        return;
      case ValueClass::kDate:
        // The stored day count is moved to 1970 first and then turned into milliseconds.
        return SetDateTime(*slot, (SignedOf(b) - kEpochDayFrom0001) * kDayMs);
      case ValueClass::kTime:
        return SetDateTime(*slot, -kDelphiEpochDays * kDayMs + SignedOf(b));
      case ValueClass::kDateTime: {
        const double ms = FloatOf(b);
        // The limit of 1e18 is well inside the int64 range, so neither the rounding nor the
        // subtraction after it can overflow; NaN and infinity have no integer value and fail too.
        if (!std::isfinite(ms) || std::fabs(ms) > 1e18) FailBinary();
        return SetDateTime(*slot, std::llround(ms) - kEpochDayFrom0001 * kDayMs);
      }
      // Six two-byte fields, year to second, then a four-byte count of milliseconds at offset 12.
      // 1970-01-02 01:00:00 with fraction 5 gives 86400000 + 3600000 + 5.
      case ValueClass::kTimeStamp: {
        uint16_t f[6];
        std::memcpy(f, b.data(), sizeof f);
        uint32_t fraction;
        std::memcpy(&fraction, b.data() + 12, 4);
        if (!ValidDate(f[0], f[1], f[2]) || f[3] > 23 || f[4] > 59 || f[5] > 59 || fraction > 999)
          FailBinary();
        return SetDateTime(*slot, DaysFromCivil(f[0], f[1], f[2]) * kDayMs +
                                      (f[3] * 3600 + f[4] * 60 + f[5]) * 1000LL + fraction);
      }
      case ValueClass::kGuid:
        OwnSlice(*slot, CellKind::kText) = GuidText(b);
        return;
      case ValueClass::kInterval:
      case ValueClass::kBytes:
        return SetSlice(*slot, CellKind::kBytes, b);
      case ValueClass::kAnsiText:
        // ASCII bytes are the same in UTF-8, so the stream's bytes serve as they are; other text
        // needs a converted string of its own.
        if (IsAscii(b))
          SetSlice(*slot, CellKind::kText, b);
        else
          OwnSlice(*slot, CellKind::kText) = Cp1252ToUtf8(b);
        return;
      case ValueClass::kWideText:
        return AppendUtf16LeAsUtf8(OwnSlice(*slot, CellKind::kText), b);
      case ValueClass::kObject:
        // The bytes have been consumed, but the cell becomes null, as a nested object has no cell
        // kind here.
        slot->kind = CellKind::kNull;
        return;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t end_ = 0;
  unsigned version_ = 0;
  // Indexed by dictionary position; object names, property names and enumeration values are looked
  // up here.
  std::vector<Nm> names_;
  std::vector<std::string> lower_names_;  // before version 4 only
  // Dictionary index to column number, -1 for names that are not columns; filled by PrepareRows
  // before version 4 only.
  std::vector<int32_t> column_of_name_;
};

}  // namespace
}  // namespace stream

// Rows are gathered in the builder and reach `out` only after the whole tree has been read. The
// handler catches everything, running out of memory included, so a failed load never leaves the
// old content behind.
void LoadBinaryDatasetStream(std::string_view bytes, db::Table& out) {
  try {
    stream::BinarySource source(bytes);
    stream::TableBuilder builder(bytes.size());
    stream::TreeReader<stream::BinarySource>(source, builder).ReadManager();
    out = builder.TakeTable();
  } catch (...) {
    out.Clear();
    throw;
  }
}

}  // namespace orvane::rest
