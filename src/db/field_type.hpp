// Field types of the data-access layer (numbered as the protocol's value types) and the one
// table that maps MariaDB column types onto them.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::db {

enum class FieldType : int32_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle
};

// The name the dataset JSON header writes for a type.
std::string_view HeaderTypeName(FieldType t);
std::string_view FieldTypeName(FieldType t);  // the type's own name
bool IsMemoType(FieldType t);

// MariaDB column type (enum_field_types) and flags -> field type:
//
//   TINYINT          ftShortint      | DECIMAL, NEWDECIMAL   ftFMTBcd
//   SMALLINT, YEAR   ftSmallint      | FLOAT                 ftSingle
//   MEDIUMINT, INT   ftInteger       | DOUBLE                ftFloat
//     ... AUTO_INCREMENT ftAutoInc   | DATE                  ftDate
//   BIGINT           ftLargeint      | TIME                  ftTime
//   INT UNSIGNED     ftLargeint      | DATETIME, TIMESTAMP   ftDateTime
//   BIT(1)           ftBoolean       | CHAR                  ftFixedChar
//   VARCHAR          ftString        | TEXT types            ftMemo
//   BINARY/VARBINARY ftVarBytes      | BLOB types            ftBlob
//   anything else    ftString
struct MariaColumnInfo {
  int mysql_type;   // enum_field_types
  unsigned flags;   // column flags (NOT_NULL_FLAG, ...)
  bool binary;      // binary character set
  uint64_t length;  // display length in bytes
  unsigned decimals;
};
FieldType MapMariaType(const MariaColumnInfo& info);

}  // namespace orvane::db
