// RequestParam: stored value rules, typed accessors and parameter JSON.
#include "rest/protocol/json_param.hpp"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "rest/errors.hpp"
#include "rest/protocol/base64.hpp"
#include "rest/protocol/codepage.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest {

using enum ValueKind;

// Keeps one parameter's value as stored bytes and converts it to and from typed values and
// parameter JSON. Text enters through SetValue and StoreText, numbers through SetNumberText, and
// streams are kept byte for byte. The typed readers check the null flag first and then take their
// text from ReadyText, which undoes quoting and base64. AppendJSON writes the members in a fixed
// order that FromJSON relies on when it reads them by position. The name and alias setters compare
// with the old value before replacing it, so the owning list's index is marked stale only on a
// real change.
void RequestParam::SetName(std::string_view name) {
  if (!EqualsNoCase(param_name_, name)) link_.Touch();
  param_name_ = ToUpper(name);
}

// Keeps the letter case as given, unlike SetName. The comparison has to come before the move,
// which overwrites the old name.
void RequestParam::SetNameRaw(std::string name) {
  if (!EqualsNoCase(param_name_, name)) link_.Touch();
  param_name_ = std::move(name);
}

void RequestParam::SetAlias(std::string alias) {
  if (!EqualsNoCase(alias_, alias)) link_.Touch();
  alias_ = std::move(alias);
}

// The flag and the kind are independent: SetKind leaves the flag alone, so a loaded stream stays
// binary even after its kind is changed.
bool RequestParam::IsBinaryValue() const { return binary_ || IsBinaryKind(value_type_); }

void RequestParam::StoreText(std::string_view utf8_text) {
  // Base64 is made from the UTF-8 bytes, so encoded text keeps characters that code page 1252
  // lacks.
  if (encoded_ && IsTextKind(value_type_))
    stored_ = StoredBytes(Base64Encode(utf8_text));
  else
    stored_ = StoredBytes(Utf8ToCp1252(utf8_text));
  null_ = false;
}

// What an empty text does depends on the kind and on the present state. An Integer holding "5"
// becomes null, while a String holding "abc" becomes empty but not null.
void RequestParam::SetValue(std::string_view text, bool encode) {
  encoded_ = encode;
  if (text.empty() || text == "null") {
    // A null parameter stays null here whatever its kind, though the encoded flag has already been
    // replaced.
    if (null_) return;
    if (!IsTextKind(value_type_)) {
      null_ = true;
      stored_ = StoredBytes();
      return;
    }
    if (text.empty()) {
      stored_ = StoredBytes();
      return;
    }
  }
  // The word "null" also arrives here for a text kind that already has a value, and is stored as
  // ordinary text.
  StoreText(text);
}

// Removes at most one quote from each end, then trims, then decodes. Because the quotes go first,
// blanks just inside them go too: a stored " 12 " with its quotes gives 12.
std::string RequestParam::ReadyText() const {
  std::string text = Cp1252ToUtf8(stored_.View());
  std::string_view v = text;
  if (!v.empty() && v.front() == '"') v.remove_prefix(1);
  if (!v.empty() && v.back() == '"') v.remove_suffix(1);
  v = Trim(v);
  // Binary values skip decoding even when the encoded flag is set. Decoded bytes can be anything,
  // so they are passed through SanitizeUtf8 before being used as text.
  if (encoded_ && !IsBinaryValue()) return SanitizeUtf8(Base64DecodeLenient(v));
  return std::string(v);
}

std::string RequestParam::AsString() const {
  if (null_) return {};
  std::string text = ReadyText();
  // ReadyText removed only the quotes around the stored form; a decoded String may carry its own
  // pair. The closing quote is dropped only if an opening one was found.
  if (value_type_ == ValueKind::String && !text.empty() && text.front() == '"') {
    text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
  }
  return text;
}

// The kind must be set before SetValue, which consults it for the empty-text rule and for
// encoding. The encoded flag is kept, and as it starts out true, a fresh parameter stores base64.
void RequestParam::SetString(std::string_view text) {
  value_type_ = ValueKind::String;
  binary_ = false;
  SetValue(text, encoded_);
}

int32_t RequestParam::AsInteger() const {
  if (null_) return 0;
  std::string text = ReadyText();
  // ReadyText trims before decoding, so only decoded text can still have outer blanks. For the
  // Integer kind they are left in place, and ParseInt32 then rejects a trailing one.
  std::string_view t = value_type_ == ValueKind::Integer ? std::string_view(text) : Trim(text);
  // Empty text and the word "null" read as zero; other text that is not a number makes ParseInt32
  // throw ConversionError.
  if (t.empty() || t == "null") return 0;
  return ParseInt32(t);
}

int64_t RequestParam::AsLargeInt() const {
  if (null_) return 0;
  std::string text = ReadyText();
  std::string_view t = Trim(text);
  if (t.empty() || t == "null") return 0;
  return ParseInt64(t);
}

void RequestParam::SetInteger(int32_t v) { SetNumberText(std::to_string(v), ValueKind::Integer); }
void RequestParam::SetLargeInt(int64_t v) { SetNumberText(std::to_string(v), ValueKind::Largeint); }

// Clears the encoded flag because the digits are stored plainly; with it left on, ReadyText would
// try to base64-decode them.
void RequestParam::SetNumberText(std::string text, ValueKind type) {
  value_type_ = type;
  encoded_ = false;
  binary_ = false;
  stored_ = StoredBytes(std::move(text));
  null_ = false;
}

double RequestParam::AsFloat() const {
  if (null_) return 0;
  std::string text = ReadyText();
  std::string_view t = Trim(text);
  if (t.empty() || t == "null") return 0;
  return ParseDDecimal(t);
}

void RequestParam::SetFloat(double v) {
  // Envelope mode stores 1.5 as "1D5", raw mode with the server's own separator. AsFloat reads
  // both, since ParseDDecimal turns 'D' into that separator. The mode is consulted only now, so
  // changing it later leaves the stored text as it is.
  SetNumberText(data_mode_ == DataMode::Envelope ? FormatDDecimal(v) : FormatRegionalFloat(v), ValueKind::Float);
}

double RequestParam::AsDateTime() const {
  if (null_) return 0;
  std::string text = ReadyText();
  std::string_view t = Trim(text);
  if (t.empty() || t == "null") return 0;
  // Other kinds hold a day number. Values written by SetDateTime come this way, because SetFloat
  // leaves the kind as Float.
  if (value_type_ != ValueKind::DateTime) return ParseDDecimal(t);
  // A DateTime may hold a written date or a day number. The dash is searched from the second
  // character on, so "-2" stays a number while "2024-03-01" is parsed as a date.
  if (Contains(t, "/") || (t.size() > 1 && Contains(t.substr(1), "-"))) return ParseDateTime(t);
  return ParseRegionalFloat(t);
}

void RequestParam::SetDateTime(double v) { SetFloat(v); }

// Amounts are counted in ten-thousandths, so a stored 1.5 is returned as 15000.
int64_t RequestParam::AsCurrency() const { return DoubleToCurrency(AsFloat()); }
void RequestParam::SetCurrency(int64_t v) { SetFloat(CurrencyToDouble(v)); }

bool RequestParam::AsBoolean() const {
  if (null_) return false;
  std::string text = ReadyText();
  // Anything else, including the word "null", reads as false without an error.
  return text == "1" || EqualsNoCase(text, "true");
}

void RequestParam::SetBoolean(bool v) { SetNumberText(v ? "true" : "false", ValueKind::Boolean); }

// Appends to what the caller already has. An encoded text is written in its base64 form, not
// decoded, and a null value adds nothing.
void RequestParam::SaveToStream(std::string& out) const {
  if (!null_) out.append(stored_.View());
}

void RequestParam::ClearValue() {
  stored_ = StoredBytes();
  null_ = true;
}

// Copies the bytes into the parameter. An empty stream becomes null, so it cannot be told apart
// from a missing value afterwards.
void RequestParam::LoadFromStream(std::string_view bytes) {
  value_type_ = ValueKind::Blob;
  encoded_ = false;
  binary_ = true;
  null_ = bytes.empty();
  stored_ = null_ ? StoredBytes() : StoredBytes(std::string(bytes));
}

// Takes no copy: the slice must point into the given buffer, which the shared pointer keeps alive
// for as long as the value is held.
void RequestParam::LoadFromStream(std::shared_ptr<const std::string> buffer, std::string_view slice) {
  value_type_ = ValueKind::Blob;
  encoded_ = false;
  binary_ = true;
  null_ = slice.empty();
  stored_ = null_ ? StoredBytes() : StoredBytes(std::move(buffer), slice);
}

std::string RequestParam::ToJSON() const {
  std::string out;
  AppendJSON(out);
  return out;
}

void RequestParam::AppendJSON(std::string& out) const {
  // Steps 1-3: the member's text.
  std::string text;
  if (!null_) {
    text = Cp1252ToUtf8(stored_.View());
    // A single quote character is both front and back, hence the size check before cutting the
    // pair. The blank test comes first so that front and back are not called on an empty string.
    if (!IsBlank(text) && text.front() == '"' && text.back() == '"')
      text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    bool blob = value_type_ == ValueKind::Blob || value_type_ == ValueKind::Graphic || value_type_ == ValueKind::OraBlob ||
                value_type_ == ValueKind::OraClob || value_type_ == ValueKind::Stream;
    bool has_object = Contains(text, "{") && Contains(text, "}");
    bool has_array = Contains(text, "[") && Contains(text, "]");
    // Base64 and blob kinds need no escaping here, and text with a pair of braces or brackets is
    // taken as nested JSON that must pass unchanged.
    if (!encoded_ && !text.empty() && !has_object && !has_array && !blob) text = JsonEscape(text);
    bool date_type = value_type_ == ValueKind::Date || value_type_ == ValueKind::Time || value_type_ == ValueKind::DateTime ||
                     value_type_ == ValueKind::TimeStamp;
    if (date_type && (IsBlank(text) || stored_.View() == "\"null\"")) text = "\"\"";
  } else {
    text = "null";
  }

  // Raw mode leaves out the attributes. JSON-like text goes out bare and anything else becomes a
  // one-member object: 5 under the name ID gives {"ID" : "5"}.
  if (data_mode_ == DataMode::Raw) {
    if ((Contains(text, "{") && Contains(text, "}")) || (Contains(text, "[") && Contains(text, "]")))
      out += text;
    else
      out += "{\"" + param_name_ + "\" : \"" + text + "\"}";
    return;
  }

  // Order and spacing matter: kParamJsonMark expects this very beginning, and FromJSON takes the
  // first four members by position and searches for the ValueType key exactly as spelled here.
  out += "{\"ObjectType\":\"";
  out += ToName(type_object_);
  out += "\", \"Direction\":\"";
  out += ToName(direction_);
  out += "\", \"Encoded\":\"";
  out += encoded_ ? "true" : "false";
  out += "\", \"ValueType\":\"";
  out += ToName(value_type_);
  out += "\", \"";
  out += param_name_;
  out += "\":";

  auto quoted = [&](std::string_view t) {
    out += '"';
    out += t;
    out += '"';
  };
  if (null_) {
    out += "null";
  } else {
    switch (value_type_) {
      case ValueKind::String: case ValueKind::Memo: case ValueKind::FmtMemo: case ValueKind::FixedChar: case ValueKind::WideString: case ValueKind::Guid:
      case ValueKind::WideMemo: case ValueKind::Date: case ValueKind::Time: case ValueKind::DateTime: case ValueKind::TimeStamp:
        quoted(text);
        break;
      // Replaces the server's separator with 'D', so with a comma separator "1,5" goes out as
      // "1D5". Text already holding 'D' is unaffected.
      case ValueKind::Float: case ValueKind::Currency: case ValueKind::BCD: case ValueKind::FMTBcd: case ValueKind::Extended: {
        std::string d = text;
        for (char& c : d)
          if (c == ServerRegional().decimal_separator) c = 'D';
        quoted(d);
        break;
      }
      case ValueKind::Object:
        if (encoded_)
          quoted(text);
        else
          out += text;
        break;
      // Kinds such as Integer and Boolean come here and are written bare, as 5 or true; binary
      // values are quoted.
      default:
        if (IsBinaryValue()) {
          if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            out += text;
          else
            quoted(text);
        } else {
          out += text;
        }
    }
  }
  out += '}';
}

namespace {

// What FromJSON reads from a parameter JSON, gathered in one pass without building a document:
// the text of the first four members' values (a string, or a Boolean as "true" or "false"), the
// fifth member's name and the member count. The value itself is cut from the raw text later, so
// nothing is kept for it; nesting is only counted, and refused past kParamJsonMostDepth.
class ParamJsonScan : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ParamJsonScan> {
 public:
  size_t members = 0;
  // An entry stays empty when its member is a number, a null, an object or an array; the readers
  // then fall to their defaults.
  std::string texts[4];
  std::string fifth_name;
  // A handler that returns false gives the reader only a general termination error, so these two
  // flags record the actual reason.
  bool not_object = false;
  bool too_deep = false;

  bool Null() { return Scalar({}); }
  bool Bool(bool b) { return Scalar(b ? "true" : "false"); }
  bool Int(int) { return Scalar({}); }
  bool Uint(unsigned) { return Scalar({}); }
  bool Int64(int64_t) { return Scalar({}); }
  bool Uint64(uint64_t) { return Scalar({}); }
  bool Double(double) { return Scalar({}); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return Scalar({}); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return Scalar(std::string_view(s, n));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    // Counts only the root object's own keys; keys of nested objects arrive at a greater depth.
    if (depth_ == 1 && ++members == 5) fifth_name.assign(s, n);
    return true;
  }
  bool StartObject() { return Open(); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  // An array is refused as the root but allowed as a value, so depth 1 can only be the root
  // object.
  bool StartArray() { return depth_ == 0 ? Refuse() : Open(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  bool Scalar(std::string_view text) {
    if (depth_ == 0) return Refuse();
    // A key is reported before its value, so members is at least 1 here and the index cannot wrap
    // below zero.
    if (depth_ == 1 && members <= 4) texts[members - 1] = text;
    return true;
  }
  bool Open() {
    // With a limit of 64, the 64th level still opens and the 65th stops the parse.
    if (depth_ == kParamJsonMostDepth) {
      too_deep = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  bool Refuse() {
    not_object = true;
    return false;
  }

  int depth_ = 0;  // the root object is 1
};

}  // namespace

// Parses once to check the text and gather the attributes, then cuts the value from the raw text.
// No field is changed before the structural checks have passed, so a BadRequestError from them
// leaves the parameter as it was.
void RequestParam::FromJSON(std::string_view input) {
  // Copied only when it has line breaks to drop: a value may run to megabytes.
  const bool has_breaks = Contains(input, "\r\n");
  // This string must live to the end of the function, because text and later value are views into
  // it.
  const std::string without_breaks = has_breaks ? ReplaceAll(input, "\r\n", "") : std::string();
  const std::string_view text = has_breaks ? std::string_view(without_breaks) : input;
  // Iterative: the recursive parser overflows the stack on deeply nested request values.
  rapidjson::MemoryStream bytes(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
  ParamJsonScan scan;
  rapidjson::Reader reader;
  const rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseIterativeFlag>(in, scan);
  // Tested before the general error, since stopping on depth also makes the parse report an error
  // and the more exact message would be lost.
  if (scan.too_deep)
    throw BadRequestError("Invalid parameter JSON: nested deeper than " +
                          std::to_string(kParamJsonMostDepth) + " levels");
  if (parsed.IsError() || scan.not_object)
    throw BadRequestError("Invalid parameter JSON: the value is not a JSON object");
  // An empty object is accepted and changes nothing.
  if (scan.members == 0) return;
  if (scan.members < 5)
    throw BadRequestError("Invalid parameter JSON: five members are expected");

  // The members are taken by position; their key names are not checked.
  type_object_ = RoleFromText(scan.texts[0]);
  direction_ = DirectionFromText(scan.texts[1]);
  encoded_ = FlagFromText(scan.texts[2]);
  value_type_ = KindFromText(scan.texts[3]);
  SetNameRaw(ToLower(scan.fifth_name));

  // The value is cut from the raw text, so a nested object or array arrives unchanged.
  std::string_view value;
  static constexpr std::string_view kKey = "\"ValueType\":\"";
  size_t at = text.find(kKey);
  if (at != std::string::npos) {
    // Starting past the key skips its own colon, so the next one follows the parameter's name.
    // From "ValueType":"ovInteger", "ID":5} the rest is 5}, and cutting the closing brace leaves
    // 5.
    size_t colon = text.find(':', at + kKey.size());
    if (colon != std::string::npos) {
      std::string_view rest = std::string_view(text).substr(colon + 1);
      if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
      if (rest == "}") {
        rest = {};
      } else {
        // Searches from the end so that braces inside the value survive: {"a":1}} becomes {"a":1}.
        size_t brace = rest.rfind('}');
        if (brace != std::string_view::npos) rest = rest.substr(0, brace);
        if (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
      }
      value = rest;
    }
  }

  binary_ = value_type_ == ValueKind::Bytes || value_type_ == ValueKind::VarBytes || IsBinaryKind(value_type_);
  std::string guid;
  // The decoded text is held in guid, declared outside this statement, because value is only a
  // view and would otherwise outlive its bytes.
  if (value_type_ == ValueKind::Guid) value = guid = Base64DecodeLenient(value);
  // A null parameter stays null on an empty or null value, though its name, kind and other
  // attributes have been updated by now.
  if ((value.empty() || value == "null") && null_) return;
  stored_ = StoredBytes(Utf8ToCp1252(value));
  null_ = false;
}

}  // namespace orvane::rest
