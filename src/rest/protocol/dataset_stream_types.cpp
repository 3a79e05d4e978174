// The table of stored data types (dataset_stream_types.hpp).
#include "rest/protocol/dataset_stream_types.hpp"

namespace orvane::rest::stream {
namespace {

using enum db::FieldType;
using enum ValueClass;
using enum Pass;

}  // namespace

// {} in the fixed-length and auto-increment columns: the same field type as any other column.
// clang-format off
constexpr std::array<StoredType, kDataTypeCount> kStoredTypes = {{
  // name                  field          fixed length     auto-inc    value       pass        width
  {Nm::dtUnknown,          ftUnknown,     {},              {},         kNone,      kNever,     0},
  {Nm::dtBoolean,          ftBoolean,     {},              {},         kBoolean,   kPlain,     2},
  {Nm::dtSByte,            ftShortint,    {},              {},         kSigned,    kPlain,     1},
  {Nm::dtInt16,            ftSmallint,    {},              {},         kSigned,    kPlain,     2},
  {Nm::dtInt32,            ftInteger,     {},              ftAutoInc,  kSigned,    kPlain,     4},
  {Nm::dtInt64,            ftLargeint,    {},              {},         kSigned,    kPlain,     8},
  {Nm::dtByte,             ftByte,        {},              {},         kUnsigned,  kPlain,     1},
  {Nm::dtUInt16,           ftWord,        {},              {},         kUnsigned,  kPlain,     2},
  {Nm::dtUInt32,           ftLongWord,    {},              {},         kUnsigned,  kPlain,     4},
  {Nm::dtUInt64,           ftLargeint,    {},              {},         kUnsigned,  kPlain,     8},
  {Nm::dtSingle,           ftSingle,      {},              {},         kFloat,     kPlain,     4},
  {Nm::dtDouble,           ftFloat,       {},              {},         kFloat,     kPlain,     8},
  {Nm::dtExtended,         ftExtended,    {},              {},         kFloat,     kPlain,     10},
  {Nm::dtCurrency,         ftCurrency,    {},              {},         kCurrency,  kPlain,     8},
  {Nm::dtBCD,              ftBCD,         {},              {},         kBcd,       kPlain,     0},
  {Nm::dtFmtBCD,           ftFMTBcd,      {},              {},         kBcd,       kPlain,     0},
  {Nm::dtDateTime,         ftDateTime,    {},              {},         kDateTime,  kPlain,     8},
  {Nm::dtTime,             ftTime,        {},              {},         kTime,      kPlain,     4},
  {Nm::dtDate,             ftDate,        {},              {},         kDate,      kPlain,     4},
  {Nm::dtDateTimeStamp,    ftTimeStamp,   {},              {},         kTimeStamp, kPlain,     16},
  {Nm::dtTimeIntervalFull, ftOraInterval, {},              {},         kInterval,  kPlain,     25},
  {Nm::dtTimeIntervalYM,   ftOraInterval, {},              {},         kInterval,  kPlain,     25},
  {Nm::dtTimeIntervalDS,   ftOraInterval, {},              {},         kInterval,  kPlain,     25},
  {Nm::dtAnsiString,       ftString,      ftFixedChar,     {},         kAnsiText,  kPlain,     0},
  {Nm::dtWideString,       ftWideString,  ftFixedWideChar, {},         kWideText,  kPlain,     0},
  {Nm::dtByteString,       ftVarBytes,    ftBytes,         {},         kBytes,     kLarge,     0},
  {Nm::dtBlob,             ftBlob,        {},              {},         kBytes,     kLarge,     0},
  {Nm::dtMemo,             ftMemo,        {},              {},         kAnsiText,  kLarge,     0},
  {Nm::dtWideMemo,         ftWideMemo,    {},              {},         kWideText,  kLarge,     0},
  {Nm::dtXML,              ftWideMemo,    {},              {},         kWideText,  kLarge,     0},
  {Nm::dtHBlob,            ftBlob,        {},              {},         kBytes,     kLarge,     0},
  {Nm::dtHMemo,            ftMemo,        {},              {},         kAnsiText,  kLarge,     0},
  {Nm::dtWideHMemo,        ftWideMemo,    {},              {},         kWideText,  kLarge,     0},
  {Nm::dtHBFile,           ftBlob,        {},              {},         kBytes,     kLarge,     0},
  {Nm::dtRowSetRef,        ftDataSet,     {},              {},         kNone,      kNever,     0},
  {Nm::dtCursorRef,        ftCursor,      {},              {},         kNone,      kNever,     0},
  {Nm::dtRowRef,           ftReference,   {},              {},         kNone,      kNever,     0},
  {Nm::dtArrayRef,         ftArray,       {},              {},         kNone,      kNever,     0},
  {Nm::dtParentRowRef,     ftLargeint,    {},              {},         kUnsigned,  kParentRow, 4},
  {Nm::dtObject,           ftObject,      {},              {},         kObject,    kPlain,     0},
  {Nm::dtGUID,             ftGuid,        {},              {},         kGuid,      kPlain,     16},
}};
// clang-format on

namespace {

// A row a name, in the order of the names (StoredTypeOf indexes by it), and widths that the
// binary reader can decode for the row's value class.
constexpr bool Readable(ValueClass value, unsigned width) {
  // The switch ties each width to how the value is laid out, so a row whose class and width
  // disagree stops the build instead of misplacing the reader in the binary stream.
  switch (value) {
    // These six classes are stored as one whole number, so they share the integer sizes. Zero is
    // refused because no count comes first to tell the reader how many bytes to take. The dtInt32
    // row, kSigned with 4, passes; with 3 or 0 it would fail.
    case kBoolean:
    case kSigned:
    case kUnsigned:
    case kCurrency:
    case kDate:
    case kTime:
      return width == 1 || width == 2 || width == 4 || width == 8;
    // The width alone picks the format here: 4 is single, 8 is double and 10 is the 80-bit
    // extended of dtExtended.
    case kFloat:
      return width == 4 || width == 8 || width == 10;
    // Milliseconds counted from year 1 need 64 bits, as 32 bits would run out after about 50 days.
    case kDateTime:
      return width == 8;
    // Both have one fixed layout, so no other width can be decoded.
    case kTimeStamp:
    case kGuid:
      return width == 16;
    // Interval bytes are kept as stored and not decoded, so no width is wrong for the class. The
    // three interval rows use 25.
    case kInterval:
      return true;
    // This takes kNone, kBcd, both text classes, kBytes and kObject, which carry a count first or
    // store nothing. A class added to ValueClass without a case of its own lands here too, and its
    // rows are then refused unless their width is 0.
    default:
      return width == 0;
  }
}

// Walks the rows from dtUnknown on and stops at the first bad one. It looks at name, value and
// width only, so a wrong field type or pass in a row still compiles and needs care when editing.
constexpr bool WellFormed() {
  for (size_t i = 0; i < kStoredTypes.size(); ++i) {
    const StoredType& t = kStoredTypes[i];
    // Row i must hold the name i places after dtUnknown: dtInt32 is row 4, the index StoredTypeOf
    // computes for it. A name added to the enum without a row also fails here, since the array
    // grows with kDataTypeCount and its unfilled last row has a name of zero.
    if (static_cast<size_t>(t.name) != static_cast<size_t>(Nm::dtUnknown) + i) return false;
    if (!Readable(t.value, t.width)) return false;
  }
  return true;
}
// Runs at compile time, which needs the constexpr table with its initializer in view; the header
// only declares it extern, so the check has to stand in this file.
static_assert(WellFormed());

}  // namespace

}  // namespace orvane::rest::stream
