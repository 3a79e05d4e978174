// Names and kinds of the protocol's enumerations.
#include "rest/protocol/enums.hpp"

#include <array>

#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace {

// Maps the protocol's enumerations to their wire names and back, and sorts value kinds into the
// groups that decide how a value is stored and read. A name's position in its table is the
// enumerator's number: "ovBoolean" is the sixth entry, so it belongs to kind 5. ToName indexes a
// table or switches on the value, while the table readers scan the same tables ignoring case and
// cast the position they find. Neither direction reports an error: an unknown text or out-of-range
// number falls to a fixed default.
constexpr std::array<std::string_view, kValueKindCount> kValueNames = {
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

// The order must match the numbers of ValueRole, since ToName and RoleFromText use the position
// directly.
constexpr std::array<std::string_view, 5> kTypeObjectNames = {"toDataset", "toParam", "toMassive",
                                                              "toVariable", "toObject"};

using enum ValueKind;

}  // namespace

std::string_view ToName(ParamDirection v) {
  switch (v) {
    case ParamDirection::In: return "odIN";
    case ParamDirection::Out: return "odOUT";
    case ParamDirection::InOut: return "odINOUT";
  }
  // Reached when a number outside the three directions was cast to the type; DirectionFromText
  // falls back to output as well.
  return "odOUT";
}

std::string_view ToName(ValueRole v) {
  auto i = static_cast<size_t>(v);
  // The cast to an unsigned type turns a negative number into a huge one, so this single
  // comparison rejects both ends.
  return i < kTypeObjectNames.size() ? kTypeObjectNames[i] : "toObject";
}

std::string_view ToName(DataMode v) { return v == DataMode::Raw ? "dmRAW" : "dmEnvelope"; }

std::string_view ToName(ValueKind v) {
  auto i = static_cast<size_t>(v);
  return i < kValueNames.size() ? kValueNames[i] : "ovUnknown";
}

ParamDirection DirectionFromText(std::string_view text) {
  if (EqualsNoCase(text, "odINOUT")) return ParamDirection::InOut;
  if (EqualsNoCase(text, "odIN")) return ParamDirection::In;
  return ParamDirection::Out;
}

ValueRole RoleFromText(std::string_view text) {
  for (size_t i = 0; i < kTypeObjectNames.size(); ++i)
    if (EqualsNoCase(text, kTypeObjectNames[i])) return static_cast<ValueRole>(i);
  return ValueRole::Object;
}

ValueKind KindFromText(std::string_view text) {
  for (size_t i = 0; i < kValueNames.size(); ++i)
    if (EqualsNoCase(text, kValueNames[i])) return static_cast<ValueKind>(i);
  // The fallback is Single, so an unrecognised kind counts as a decimal; the text "ovUnknown" does
  // match and gives Unknown.
  return ValueKind::Single;
}

bool FlagFromText(std::string_view text) { return EqualsNoCase(text, "true"); }

// Decides in RequestParam which kinds are stored as base64 when encoded, and which keep an empty
// text as a value instead of becoming null.
bool IsTextKind(ValueKind v) {
  switch (v) {
    case ValueKind::String: case ValueKind::Memo: case ValueKind::FmtMemo: case ValueKind::FixedChar: case ValueKind::WideString:
    case ValueKind::FixedWideChar: case ValueKind::WideMemo:
      return true;
    default:
      return false;
  }
}

bool IsWholeNumberKind(ValueKind v) {
  switch (v) {
    case ValueKind::Smallint: case ValueKind::Integer: case ValueKind::Word: case ValueKind::Boolean: case ValueKind::AutoInc: case ValueKind::Largeint:
    case ValueKind::OraInterval: case ValueKind::LongWord: case ValueKind::Shortint:
      return true;
    default:
      return false;
  }
}

bool IsDecimalKind(ValueKind v) {
  switch (v) {
    case ValueKind::Float: case ValueKind::Currency: case ValueKind::BCD: case ValueKind::FMTBcd: case ValueKind::Extended: case ValueKind::Single:
      return true;
    default:
      return false;
  }
}

bool IsDateKind(ValueKind v) {
  switch (v) {
    case ValueKind::Date: case ValueKind::Time: case ValueKind::DateTime: case ValueKind::TimeStamp: case ValueKind::OraTimeStamp:
    case ValueKind::TimeStampOffset:
      return true;
    default:
      return false;
  }
}

// RequestParam treats these kinds as binary even while its own binary flag is off, so their text
// is never base64-decoded on reading.
bool IsBinaryKind(ValueKind v) {
  switch (v) {
    case ValueKind::Blob: case ValueKind::Graphic: case ValueKind::OraBlob: case ValueKind::OraClob: case ValueKind::Stream:
      return true;
    default:
      return false;
  }
}

}  // namespace orvane::rest
