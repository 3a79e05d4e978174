// Names and kinds of the protocol's enumerations.
#include "rest/protocol/enums.hpp"

#include <array>

#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace {

constexpr std::array<std::string_view, kObjectValueCount> kValueNames = {
    "ovUnknown",     "ovString",       "ovSmallint",    "ovInteger",     "ovWord",
    "ovBoolean",     "ovFloat",        "ovCurrency",    "ovBCD",         "ovDate",
    "ovTime",        "ovDateTime",     "ovBytes",       "ovVarBytes",    "ovAutoInc",
    "ovBlob",        "ovMemo",         "ovGraphic",     "ovFmtMemo",     "ovParadoxOle",
    "ovDBaseOle",    "ovTypedBinary",  "ovCursor",      "ovFixedChar",   "ovWideString",
    "ovLargeint",    "ovADT",          "ovArray",       "ovReference",   "ovDataSet",
    "ovOraBlob",     "ovOraClob",      "ovVariant",     "ovInterface",   "ovIDispatch",
    "ovGuid",        "ovTimeStamp",    "ovFMTBcd",      "ovFixedWideChar", "ovWideMemo",
    "ovOraTimeStamp", "ovOraInterval", "ovLongWord",    "ovShortint",    "ovByte",
    "ovExtended",    "ovConnection",   "ovParams",      "ovStream",      "ovTimeStampOffset",
    "ovObject",      "ovSingle"};

constexpr std::array<std::string_view, 5> kTypeObjectNames = {"toDataset", "toParam", "toMassive",
                                                              "toVariable", "toObject"};

using enum TObjectValue;

}  // namespace

std::string_view ToName(TObjectDirection v) {
  switch (v) {
    case TObjectDirection::odIN: return "odIN";
    case TObjectDirection::odOUT: return "odOUT";
    case TObjectDirection::odINOUT: return "odINOUT";
  }
  return "odOUT";
}

std::string_view ToName(TTypeObject v) {
  auto i = static_cast<size_t>(v);
  return i < kTypeObjectNames.size() ? kTypeObjectNames[i] : "toObject";
}

std::string_view ToName(TDataMode v) { return v == TDataMode::dmRAW ? "dmRAW" : "dmEnvelope"; }

std::string_view ToName(TObjectValue v) {
  auto i = static_cast<size_t>(v);
  return i < kValueNames.size() ? kValueNames[i] : "ovUnknown";
}

TObjectDirection DirectionFromText(std::string_view text) {
  if (EqualsNoCase(text, "odINOUT")) return TObjectDirection::odINOUT;
  if (EqualsNoCase(text, "odIN")) return TObjectDirection::odIN;
  return TObjectDirection::odOUT;
}

TTypeObject TypeObjectFromText(std::string_view text) {
  for (size_t i = 0; i < kTypeObjectNames.size(); ++i)
    if (EqualsNoCase(text, kTypeObjectNames[i])) return static_cast<TTypeObject>(i);
  return TTypeObject::toObject;
}

TObjectValue ObjectValueFromText(std::string_view text) {
  for (size_t i = 0; i < kValueNames.size(); ++i)
    if (EqualsNoCase(text, kValueNames[i])) return static_cast<TObjectValue>(i);
  return ovSingle;
}

bool FlagFromText(std::string_view text) { return EqualsNoCase(text, "true"); }

bool IsTextKind(TObjectValue v) {
  switch (v) {
    case ovString: case ovMemo: case ovFmtMemo: case ovFixedChar: case ovWideString:
    case ovFixedWideChar: case ovWideMemo:
      return true;
    default:
      return false;
  }
}

bool IsWholeNumberKind(TObjectValue v) {
  switch (v) {
    case ovSmallint: case ovInteger: case ovWord: case ovBoolean: case ovAutoInc: case ovLargeint:
    case ovOraInterval: case ovLongWord: case ovShortint:
      return true;
    default:
      return false;
  }
}

bool IsDecimalKind(TObjectValue v) {
  switch (v) {
    case ovFloat: case ovCurrency: case ovBCD: case ovFMTBcd: case ovExtended: case ovSingle:
      return true;
    default:
      return false;
  }
}

bool IsDateKind(TObjectValue v) {
  switch (v) {
    case ovDate: case ovTime: case ovDateTime: case ovTimeStamp: case ovOraTimeStamp:
    case ovTimeStampOffset:
      return true;
    default:
      return false;
  }
}

bool IsBinaryKind(TObjectValue v) {
  switch (v) {
    case ovBlob: case ovGraphic: case ovOraBlob: case ovOraClob: case ovStream:
      return true;
    default:
      return false;
  }
}

}  // namespace orvane::rest
