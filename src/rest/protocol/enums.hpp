// The protocol's enumerations. Their numbers are written in the binary parameter list and
// their wire names come from ToName and the FromText readers, so neither may change.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::rest {

// Directions, roles and kinds keep the protocol's numbering; ToName gives their wire names.
enum class ParamDirection : int32_t { In = 0, Out = 1, InOut = 2 };
enum class ValueRole : int32_t { Dataset = 0, Param = 1, Massive = 2, Variable = 3, Object = 4 };
enum class DataMode : int32_t { Envelope = 0, Raw = 1 };
enum class TextEncoding : int32_t { Ascii = 0, Utf8 = 1 };
// Which parameters a binary parameter list carries.
enum class ParamFilter : int32_t { All = 0, In = 1, Out = 2, InOut = 3 };
enum class RequestMethod { Get, Post, Put, Patch, Delete, Options, All };

// Value kinds, numbered as the data-access layer numbers its field types.
enum class ValueKind : int32_t {
  Unknown, String, Smallint, Integer, Word, Boolean, Float, Currency, BCD,
  Date, Time, DateTime, Bytes, VarBytes, AutoInc, Blob, Memo, Graphic,
  FmtMemo, ParadoxOle, DBaseOle, TypedBinary, Cursor, FixedChar, WideString,
  Largeint, ADT, Array, Reference, DataSet, OraBlob, OraClob, Variant,
  Interface, IDispatch, Guid, TimeStamp, FMTBcd, FixedWideChar, WideMemo,
  OraTimeStamp, OraInterval, LongWord, Shortint, Byte, Extended, Connection,
  Params, Stream, TimeStampOffset, Object, Single
};
inline constexpr int kValueKindCount = 52;

std::string_view ToName(ParamDirection v);
std::string_view ToName(ValueRole v);
std::string_view ToName(DataMode v);
std::string_view ToName(ValueKind v);

// Text-to-name conversions; all ignore letter case and never fail.
ParamDirection DirectionFromText(std::string_view text);  // unknown -> output
ValueRole RoleFromText(std::string_view text);      // unknown -> Object
ValueKind KindFromText(std::string_view text);    // unknown -> Single
bool FlagFromText(std::string_view text);                   // "true" in any case

// Value kinds.
bool IsTextKind(ValueKind v);
bool IsWholeNumberKind(ValueKind v);
bool IsDecimalKind(ValueKind v);
bool IsDateKind(ValueKind v);
bool IsBinaryKind(ValueKind v);  // the stream/blob types; parameter JSON adds Bytes, VarBytes

}  // namespace orvane::rest
