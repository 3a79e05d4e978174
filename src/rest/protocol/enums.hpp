// The protocol's enumerations. Their names are wire text and their numbers are written
// in the binary parameter list, so neither may change.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::rest {

enum class TObjectDirection : int32_t { odIN = 0, odOUT = 1, odINOUT = 2 };
enum class TTypeObject : int32_t { toDataset = 0, toParam = 1, toMassive = 2, toVariable = 3, toObject = 4 };
enum class TDataMode : int32_t { dmEnvelope = 0, dmRAW = 1 };
enum class TEncodeSelect : int32_t { esASCII = 0, esUtf8 = 1 };
enum class TDWParamExpType : int32_t { tdwpxt_All = 0, tdwpxt_IN = 1, tdwpxt_OUT = 2, tdwpxt_INOUT = 3 };
enum class TRequestType { rtGet, rtPost, rtPut, rtPatch, rtDelete, rtOption, rtAll };

// Value types, numbered as the data-access layer numbers its field types.
enum class TObjectValue : int32_t {
  ovUnknown, ovString, ovSmallint, ovInteger, ovWord, ovBoolean, ovFloat, ovCurrency, ovBCD,
  ovDate, ovTime, ovDateTime, ovBytes, ovVarBytes, ovAutoInc, ovBlob, ovMemo, ovGraphic,
  ovFmtMemo, ovParadoxOle, ovDBaseOle, ovTypedBinary, ovCursor, ovFixedChar, ovWideString,
  ovLargeint, ovADT, ovArray, ovReference, ovDataSet, ovOraBlob, ovOraClob, ovVariant,
  ovInterface, ovIDispatch, ovGuid, ovTimeStamp, ovFMTBcd, ovFixedWideChar, ovWideMemo,
  ovOraTimeStamp, ovOraInterval, ovLongWord, ovShortint, ovByte, ovExtended, ovConnection,
  ovParams, ovStream, ovTimeStampOffset, ovObject, ovSingle
};
inline constexpr int kObjectValueCount = 52;

std::string_view ToName(TObjectDirection v);
std::string_view ToName(TTypeObject v);
std::string_view ToName(TDataMode v);
std::string_view ToName(TObjectValue v);

// Text-to-name conversions; all ignore letter case and never fail.
TObjectDirection DirectionFromText(std::string_view text);  // unknown -> odOUT
TTypeObject TypeObjectFromText(std::string_view text);      // unknown -> toObject
TObjectValue ObjectValueFromText(std::string_view text);    // unknown -> ovSingle
bool FlagFromText(std::string_view text);                   // "true" in any case

// Value kinds.
bool IsTextKind(TObjectValue v);
bool IsWholeNumberKind(TObjectValue v);
bool IsDecimalKind(TObjectValue v);
bool IsDateKind(TObjectValue v);
bool IsBinaryKind(TObjectValue v);  // the stream/blob types; parameter JSON adds ovBytes, ovVarBytes

}  // namespace orvane::rest
