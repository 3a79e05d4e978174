// Writes stored-dataset streams in the binary and the JSON form the way the app's data layer
// does, so that tests, fuzz seeds and benchmarks can build the uploads the server reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::test {

struct DsDecimal {
  std::string text;  // "-12.50": written exactly
};
struct DsDateTime {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, ms = 0;
};
struct DsBytes {
  std::string bytes;
};
// One value. Texts are UTF-8. An integer given to a Boolean, date or time column, or a double
// given to a date-time column, is written as the raw stored number (binary form only).
using DsValue = std::variant<std::monostate, bool, int64_t, uint64_t, double, DsDecimal, DsDateTime,
                             std::string, DsBytes>;
inline const DsValue kDsNull{};

struct DsColumn {
  std::string name;
  std::string type;  // the stored data type name, "dtInt32"
  int size = 0;
  int precision = 0;
  int scale = 0;
  bool allow_null = true;
  bool fixed_len = false;
  bool read_only = false;
  bool auto_inc = false;
  bool in_key = false;
};

// A column of the given stored type; the other attributes keep their defaults.
inline DsColumn Col(const char* name, const char* type, int size = 0) {
  DsColumn c;
  c.name = name;
  c.type = type;
  c.size = size;
  return c;
}

struct DsError {
  std::string class_name = "EFDException";
  int code = 0;
  std::string message;
  std::string object_name;
};

struct DsRow {
  std::string state = "rsUnchanged";
  std::optional<std::vector<DsValue>> original, current, proposed;
  std::optional<DsError> error;
};
DsRow Unchanged(std::vector<DsValue> values);
DsRow Inserted(std::vector<DsValue> values);
DsRow Modified(std::vector<DsValue> before, std::vector<DsValue> now);
DsRow Deleted(std::vector<DsValue> values);

struct DsTable {
  std::string name;
  std::vector<DsColumn> columns;
  std::vector<DsRow> rows;
  bool constraints = false;  // a primary key on the first column and a check constraint
  bool view = false;         // a user view with two mechanisms and an aggregate
  bool journal = false;      // a change journal of the table's own, one change per changed row
};

struct DsManager {
  std::vector<DsTable> tables;
  bool journal = false;   // UpdatesRegistry on, with the manager's journal
  bool relation = false;  // one relation between the first two tables
};

// The items of orders as the app uploads them: twenty columns of the usual types, a few of them
// mostly null (discount, notes, batch), `rows` inserted rows.
DsTable SampleOrderItems(int rows);

struct BinaryOptions {
  uint16_t version = 15;  // 3 to 15
  // Names put into the dictionary before the tree's own (object names are registered first,
  // as their one-byte references require), pushing property and value names past 255.
  int filler_names = 0;
  bool true_as_one = false;  // dtBoolean true as 0x0001 instead of 0xFFFF
};
std::string WriteBinaryStream(const DsManager& manager, const BinaryOptions& options = {});

struct JsonOptions {
  bool fdbs = true;  // the outer {"FDBS": {"Version": ..., "Manager": ...}}
  bool bom = false;
  bool pretty = false;  // CR LF and two spaces per level
  int version = 15;
};
std::string WriteJsonStream(const DsManager& manager, const JsonOptions& options = {});

}  // namespace orvane::test
