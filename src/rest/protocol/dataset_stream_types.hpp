// The data types a dataset stream stores, as one table that both readers look up: the field type
// of a column of each, how its values are read and kept, and what a value takes in the binary
// form. Internal to the stream readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "db/field_type.hpp"
#include "rest/protocol/dataset_stream_tree.hpp"

namespace orvane::rest::stream {

// How a value is read, and the cell it becomes.
enum class ValueClass : uint8_t {
  kNone,       // never stored with a row
  kBoolean,    // binary: a number, true when not zero
  kSigned,     // integer
  kUnsigned,   // integer; one beyond int64 is kept as its decimal digits
  kFloat,      // binary: IEEE single or double, or 80-bit extended, by width
  kCurrency,   // fixed-point ten-thousandths, kept as decimal digits
  kBcd,        // packed decimal, kept as decimal digits; binary: a count first
  kDate,       // binary: days from 0001-01-01
  kTime,       // binary: milliseconds of the day
  kDateTime,   // binary: milliseconds from 0001-01-01
  kTimeStamp,  // binary: year, month, day, hour, minute, second, milliseconds
  kInterval,   // binary: kept as the stored bytes, as the app's datasets have none
  kGuid,       // binary: 16 bytes, kept as the registry text
  kAnsiText,   // binary: Windows-1252, a count first
  kWideText,   // binary: UTF-16, a count of bytes first
  kBytes,      // binary: a count first; JSON: hexadecimal
  kObject,     // always null
};

// The pass a row version stores a type's values in, in the order the passes come.
enum class Pass : uint8_t {
  kNever = 0,
  kPlain = 1,
  kParentRow = 2,  // from version 15 on; never before
  kLarge = 3,
};

struct StoredType {
  Nm name;                  // as both forms store it ("dtInt32")
  db::FieldType field;      // of a column of this type
  db::FieldType fixed_len;  // instead of `field` for a fixed-length column; ftUnknown: none
  db::FieldType auto_inc;   // instead of `field` for an auto-incremented column; ftUnknown: none
  ValueClass value;
  Pass pass;
  uint8_t width;  // bytes of a binary value; 0 where a count comes first or nothing is stored
};

constexpr size_t kDataTypeCount =
    static_cast<size_t>(Nm::dtGUID) - static_cast<size_t>(Nm::dtUnknown) + 1;

// Every data type, in the order of the names from dtUnknown.
extern const std::array<StoredType, kDataTypeCount> kStoredTypes;

// A name that is no data type reads as dtUnknown.
inline const StoredType& StoredTypeOf(Nm type) {
  return kStoredTypes[IsDataType(type)
                          ? static_cast<size_t>(type) - static_cast<size_t>(Nm::dtUnknown)
                          : 0];
}

}  // namespace orvane::rest::stream
