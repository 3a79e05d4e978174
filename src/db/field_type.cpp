// Field type names and the MariaDB type mapping.
#include "db/field_type.hpp"

#include <mysql.h>

#include <array>

namespace orvane::db {
namespace {

// Indexed by the enum's numeric value, so the order here must match the order of FieldType: a name
// inserted or moved on one side only shifts every later name without a compile error.
constexpr std::array<std::string_view, 52> kNames = {
    "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
    "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
    "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
    "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
    "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
    "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
    "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
    "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
    "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint",      "ftByte",
    "ftExtended",     "ftConnection",  "ftParams",   "ftStream",        "ftTimeStampOffset",
    "ftObject",       "ftSingle"};

}  // namespace

std::string_view FieldTypeName(FieldType t) {
  // A negative value turns into a huge index in this cast, so the single upper bound check below
  // catches it too and yields "ftUnknown". The views returned point at string literals and stay
  // valid for the whole run.
  auto i = static_cast<size_t>(t);
  return i < kNames.size() ? kNames[i] : "ftUnknown";
}

// Folds four types into a broader name and leaves the rest to FieldTypeName. The result can't be
// mapped back: "ftString" may stand for ftString or ftWideString.
std::string_view HeaderTypeName(FieldType t) {
  switch (t) {
    case FieldType::ftWideString:
      return "ftString";
    case FieldType::ftExtended:
      return "ftFloat";
    case FieldType::ftStream:
      return "ftBlob";
    case FieldType::ftTimeStampOffset:
      return "ftTimeStamp";
    default:
      return FieldTypeName(t);
  }
}

bool IsMemoType(FieldType t) {
  return t == FieldType::ftMemo || t == FieldType::ftFmtMemo || t == FieldType::ftWideMemo;
}

FieldType MapMariaType(const MariaColumnInfo& c) {
  // Unsigned integers take the next wider signed type so that their upper half fits: a TINYINT
  // UNSIGNED of 255 exceeds a signed byte's 127, hence ftSmallint.
  bool is_unsigned = (c.flags & UNSIGNED_FLAG) != 0;
  switch (static_cast<enum_field_types>(c.mysql_type)) {
    case MYSQL_TYPE_TINY:
      return is_unsigned ? FieldType::ftSmallint : FieldType::ftShortint;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
      return is_unsigned ? FieldType::ftInteger : FieldType::ftSmallint;
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
      // Tested before the auto-increment flag, so an unsigned auto-increment key comes out as
      // ftLargeint, not ftAutoInc.
      if (is_unsigned) return FieldType::ftLargeint;
      return (c.flags & AUTO_INCREMENT_FLAG) ? FieldType::ftAutoInc : FieldType::ftInteger;
    case MYSQL_TYPE_LONGLONG:
      return FieldType::ftLargeint;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return FieldType::ftFMTBcd;
    case MYSQL_TYPE_FLOAT:
      return FieldType::ftSingle;
    case MYSQL_TYPE_DOUBLE:
      return FieldType::ftFloat;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return FieldType::ftDate;
    case MYSQL_TYPE_TIME:
      return FieldType::ftTime;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return FieldType::ftDateTime;
    case MYSQL_TYPE_BIT:
      // BIT(1) serves as a boolean; a wider one, such as BIT(8), is read as a number.
      return c.length == 1 ? FieldType::ftBoolean : FieldType::ftLargeint;
    case MYSQL_TYPE_STRING:
      return c.binary ? FieldType::ftBytes : FieldType::ftFixedChar;
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
      return c.binary ? FieldType::ftVarBytes : FieldType::ftString;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      // The server uses the same type codes for TEXT and BLOB columns, so only `binary` tells them
      // apart.
      return c.binary ? FieldType::ftBlob : FieldType::ftMemo;
    default:
      // Column types without a case of their own, such as MYSQL_TYPE_GEOMETRY, are passed on as
      // strings.
      return FieldType::ftString;
  }
}

}  // namespace orvane::db
