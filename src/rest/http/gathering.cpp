// Gathering of request parameters from headers, query, forms and bodies.
#include "rest/http/gathering.hpp"

#include <algorithm>

#include "rest/errors.hpp"
#include "rest/http/multipart.hpp"
#include "rest/protocol/base64.hpp"
#include "rest/protocol/codepage.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest::http {
namespace {

// The control words: carried by a header, a multipart part's headers or a parameter whose name
// contains the word, they steer the pipeline instead of reaching a handler. A sticky word, once
// set, is left as it is by every later carrier.
enum class Reading { kFlag, kBase64Text, kText, kTrimmedText };

// `reading` decides which member pointer Apply follows, and it does so without a null check: a
// kFlag row must set `flag`, the other rows `text`.
struct ControlWord {
  std::string_view word;
  Reading reading;
  bool RequestFlags::*flag = nullptr;         // kFlag
  std::string RequestFlags::*text = nullptr;  // the texts
  bool sticky = false;
};

// ControlIn returns the first row whose word occurs in a lowered text, so the words must be lower
// case, and a word that contains another must stand above it.
constexpr ControlWord kControlWords[] = {
    {"dwwelcomemessage", Reading::kBase64Text, nullptr, &RequestFlags::welcome_message},
    {"dwaccesstag", Reading::kBase64Text, nullptr, &RequestFlags::access_tag},
    {"datacompression", Reading::kFlag, &RequestFlags::data_compression},
    {"dwencodestrings", Reading::kFlag, &RequestFlags::encode_strings},
    {"dwusecript", Reading::kFlag, &RequestFlags::encrypt_params},
    {"dwassyncexec", Reading::kFlag, &RequestFlags::run_async, nullptr, true},
    {"binaryrequest", Reading::kFlag, &RequestFlags::binary_request},
    {"dwconnectiondefs", Reading::kText, nullptr, &RequestFlags::connection_defs},
    {"dwservereventname", Reading::kTrimmedText, nullptr, &RequestFlags::server_event_name},
};

// The order of the operands matters: text rows have a null `flag`, and `sticky` being false keeps
// it from being followed. A sticky row therefore has to be a flag row.
bool Held(const ControlWord& c, const RequestFlags& flags) {
  return c.sticky && flags.*c.flag;
}

void Apply(const ControlWord& c, std::string_view value, RequestFlags& flags) {
  switch (c.reading) {
    case Reading::kFlag:
      // Any value but "true" sets the flag to false, so a later carrier can switch off what an
      // earlier one switched on, unless the row is sticky.
      flags.*c.flag = EqualsNoCase(Trim(value), "true");
      break;
    case Reading::kBase64Text:
      // The decoded bytes are read as Windows-1252 and kept as UTF-8.
      flags.*c.text = Cp1252ToUtf8(Base64DecodeLenient(value));
      break;
    case Reading::kText:
      flags.*c.text = std::string(value);
      break;
    case Reading::kTrimmedText:
      flags.*c.text = std::string(Trim(value));
      break;
  }
}

// The first control word `lower_text` contains that may still be set.
const ControlWord* ControlIn(std::string_view lower_text, const RequestFlags& flags) {
  for (const ControlWord& c : kControlWords)
    if (Contains(lower_text, c.word) && !Held(c, flags)) return &c;
  return nullptr;
}

// A part's text without its line breaks: CR LF pairs and lone CRs go, a lone LF stays.
std::string WithoutCarriageReturns(std::string_view text) {
  // The pairs must go first; removing lone CRs first would leave their LFs behind. "a\r\nb\nc"
  // becomes "ab\nc".
  return ReplaceAll(ReplaceAll(text, "\r\n", ""), "\r", "");
}

std::string_view MarkOf(std::string_view item) {
  // The caller must have checked that the mark is there: with npos, adding 7 would wrap around to
  // 6 and cut at an unrelated place.
  size_t at = item.find("dwmark:");
  return item.substr(at + 7);
}

// Collects one request's parameters and flags. It keeps references to the input and the list, so
// both must outlive it, and Run moves the result out, so an object serves one run. The query and
// form readings look a name up before adding it, so the source read first usually wins and the
// order of the calls in Run is the order of precedence.
class Gatherer {
 public:
  Gatherer(const GatherInput& in, RequestParams& params) : in_(in), params_(params) {}

  GatherResult Run() {
    // For the root path the headers are not read, so they give neither parameters nor flags.
    bool root = in_.target.empty() || in_.target == "/";
    if (!root && in_.headers) ReadHeaders();
    QueryReading(in_.target);
    bool put_like = in_.kind == RequestMethod::Put || in_.kind == RequestMethod::Patch ||
                    in_.kind == RequestMethod::Delete;
    // A Get or Delete with name-value items ends here: its body is not looked at.
    if (!in_.name_values.empty() &&
        (in_.kind == RequestMethod::Get || in_.kind == RequestMethod::Delete)) {
      FormAndQueryReading();
    } else {
      if (put_like && !in_.query.empty()) FormLinesReading(in_.query);
      if (in_.body && !in_.body->empty()) {
        // At this point the binary flag can come just from a header, since the parameters are
        // searched for control words at the end of Run.
        if (!result_.flags.binary_request && Contains(*in_.body, "--") &&
            Contains(in_.content_type, "boundary"))
          MultipartReading(false);
        else
          PlainBodyReading();
      } else if (!in_.body && !put_like && !in_.query.empty()) {
        std::string_view path = in_.target.substr(0, in_.target.find('?'));
        QueryReading(std::string(path) + "?" + std::string(in_.query));
      }
    }
    // Comes last so that control words which arrived as query, form or body parameters take effect
    // too.
    ControlValuesFromParams();
    return std::move(result_);
  }

 private:
  // A new input parameter of the gathering's kind.
  RequestParam& NewInput(std::string_view name) {
    RequestParam& p = params_.AddNew(name);
    p.SetDirection(ParamDirection::In);
    return p;
  }

  void SetText(RequestParam& p, std::string_view utf8) { p.SetValue(utf8, p.Encoded()); }

  // A value carrying the parameter-JSON mark becomes a new parameter read from it, named
  // `name` when given (before it is listed: a rename in the list costs a new index).
  RequestParam& NewFromJson(std::string_view json, std::string_view name = {}) {
    auto p = std::make_unique<RequestParam>(params_.Encoding());
    p->SetDirection(ParamDirection::In);
    p->FromJSON(json);
    if (!name.empty()) p->SetName(name);
    // Taken before the move, which leaves `p` null.
    RequestParam& ref = *p;
    params_.Add(std::move(p));
    return ref;
  }

  // An item carrying "dwmark:" gives the request its mark and nothing else.
  bool TakeMark(std::string_view item) {
    if (!Contains(item, "dwmark:")) return false;
    result_.flags.mark = std::string(MarkOf(item));
    return true;
  }

  // True means that the carrier was consumed as a control word and must not become a parameter.
  // When the sole match is a sticky word already set, the answer is false and the caller treats
  // the carrier as ordinary.
  bool SetControl(std::string_view lower_name, std::string_view value) {
    const ControlWord* c = ControlIn(lower_name, result_.flags);
    if (c) Apply(*c, value, result_.flags);
    return c != nullptr;
  }

  void ReadHeaders() {
    bool form_read = false;
    for (const auto& [name, raw_value] : *in_.headers) {
      std::string_view value = raw_value;
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      std::string lower = ToLower(name);
      if (SetControl(lower, value)) continue;
      // The form and query are read just before the first ordinary header is considered, so on a
      // shared name their value is listed first and the header is dropped by the Find below.
      // Control headers do not trigger this.
      if (!form_read) {
        FormAndQueryReading();
        form_read = true;
      }
      if (IsBlank(lower) || params_.Find(lower)) continue;
      // Such a header is listed under the name in its JSON, not under the header's own.
      if (Contains(ToLower(value), ToLower(kParamJsonMark))) {
        NewFromJson(value);
      } else {
        SetText(NewInput(lower), value);
      }
    }
    // The complete header list is kept as well, control words included.
    for (const auto& [name, value] : *in_.headers)
      params_.RequestHeaders().push_back(name + ": " + value);
  }

  void QueryReading(std::string_view target) {
    size_t q = target.find('?');
    std::string path(target.substr(0, q));
    if (path.empty() || path.back() != '/') path += '/';
    // The path needs a segment besides the root. "/x?a=1" is counted as "/x/", has two slashes and
    // is read; "/?a=1" has one and is left alone.
    if (std::count(path.begin(), path.end(), '/') < 2 || q == std::string_view::npos) return;
    SplitEach(target.substr(q + 1), '&', [&](std::string_view item, int) {
      if (item.empty() || TakeMark(item)) return;
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        // Items without "=" share one name, so just the first of them is kept.
        if (!params_.Find("undefined")) SetText(NewInput("undefined"), SanitizeUtf8(item));
        return;
      }
      std::string_view name = item.substr(0, eq);
      if (name.empty()) name = "undefined";
      // The value is decoded after the split, so an escaped separator stays inside it: "a=1%262"
      // gives a the value "1&2". The name is used undecoded.
      if (!params_.Find(name)) SetText(NewInput(name), UrlDecode(item.substr(eq + 1)));
    });
  }

  void FormAndQueryReading() {
    if (in_.kind == RequestMethod::Post && !in_.name_values.empty()) {
      for (const std::string& item : in_.name_values) {
        if (TakeMark(item)) continue;
        size_t eq = item.find('=');
        // The JSON is what follows the first "=", or the whole item when there is none; the name
        // before "=" is not used.
        if (Contains(item, kParamJsonMark)) {
          NewFromJson(eq == std::string::npos ? std::string_view(item)
                                              : Trim(std::string_view(item).substr(eq + 1)));
          continue;
        }
        std::string_view name = std::string_view(item).substr(0, eq);
        bool unnamed = name.empty();
        if (unnamed) name = "undefined";
        RequestParam* p = params_.Find(name);
        if (!p) p = &NewInput(name);
        // A listed parameter that has a value is kept, while one that is still null is filled from
        // the form.
        if (!p->IsNull()) continue;
        std::string_view value =
            unnamed ? std::string_view(item)
                    : (eq == std::string::npos ? std::string_view()
                                               : Trim(std::string_view(item).substr(eq + 1)));
        // An empty value sets no text; the parameter is just marked as not encoded.
        if (value.empty())
          p->SetEncoded(false);
        else
          SetText(*p, value);
      }
      return;
    }
    if (in_.query.empty()) return;
    std::string decoded = UrlDecode(in_.query);
    SplitEach(decoded, '&', [&](std::string_view item, int index) {
      if (item.empty() || TakeMark(item)) return;
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        // An item without "=" is named by its position in the query.
        std::string name = std::to_string(index);
        if (!params_.Find(name)) SetText(NewInput(name), item);
        return;
      }
      std::string_view name = Trim(item.substr(0, eq));
      if (name.empty() || params_.Find(name)) return;
      SetText(NewInput(name), Trim(item.substr(eq + 1)));
    });
  }

  // Reads form-data parts line by line from text that has no boundary to go by: a line naming the
  // part, further header lines, a blank line, then the value. The value is one line; what follows
  // it is skipped until the next name.
  void FormLinesReading(std::string_view text_in) {
    // An "=" at a line's end is a quoted-printable soft break, so the line is joined with the next
    // before the text is split.
    std::string text = ReplaceAll(text_in, "=\r\n", "");
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    static constexpr std::string_view kPartName = "; name=\"";
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string lower = ToLower(lines[i]);
      // Searched in the lowered copy but cut from the original line, so the name keeps its case.
      // This relies on both having the same length.
      size_t at = lower.find(kPartName);
      if (at == std::string::npos) continue;
      size_t start = at + kPartName.size();
      size_t end = lines[i].find('"', start);
      std::string_view name = lines[i].substr(start, end == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : end - start);
      size_t j = i + 1;
      while (j < lines.size() && !lines[j].empty()) ++j;
      // A part that ends before its value line is ignored.
      if (j + 1 >= lines.size()) continue;
      std::string_view value = lines[j + 1];
      std::string mark_obj = ReplaceAll(kParamJsonMark, "toParam", "toObject");
      if (ContainsNoCase(value, kParamJsonMark) || ContainsNoCase(value, mark_obj)) {
        NewFromJson(value);
      } else if (!params_.Find(name)) {
        SetText(NewInput(name), SanitizeUtf8(value));
      }
      // Continues after the value line, so a value that looks like a part header is not read as
      // one.
      i = j + 1;
    }
  }

  // The request may choose the name of its body's parameter through another parameter,
  // `naming_param`; an absent or empty one gives the fixed name.
  std::string BodyParamName(std::string_view naming_param) {
    if (RequestParam* p = params_.Find(naming_param)) {
      std::string name = p->AsString();
      if (!name.empty()) return name;
    }
    return "UNDEFINED";
  }

  bool ParamIsOne(std::string_view name) {
    RequestParam* p = params_.Find(name);
    return p && p->AsString() == "1";
  }

  // Chooses how an undivided body is read. The explicit requests come first, raw text before
  // binary, then the binary protocol, then a guess: without name-value items and query the body is
  // UTF-8 text, otherwise it is loaded as bytes.
  void PlainBodyReading() {
    const std::string& body = *in_.body;
    if (ParamIsOne("dwReadBodyRaw")) {
      if (!body.empty()) SetText(NewInput(BodyParamName("dwNameParamBody")), Cp1252ToUtf8(body));
      return;
    }
    if (ParamIsOne("dwReadBodyBin")) {
      // This branch looks up "dwParamNameBody", the others "dwNameParamBody". Callers depend on
      // both spellings, so they cannot be merged here alone.
      NewInput(BodyParamName("dwParamNameBody")).LoadFromStream(in_.body, body);
      if (RequestParam* f = params_.Find("dwFileNameBody")) {
        std::string file_name = f->AsString();
        if (!file_name.empty()) {
          SetText(NewInput("dwfilename"), file_name);
          std::string_view type = ContentTypeForFileName(file_name);
          // The type is derived from the file name just when the request has no such parameter and
          // the extension is known.
          if (!params_.Find("Content-Type") && !type.empty())
            SetText(NewInput("Content-Type"), type);
        }
      }
      return;
    }
    if (result_.flags.binary_request) {
      MultipartReading(true);
      return;
    }
    if (in_.name_values.empty() && in_.query.empty()) {
      SetText(NewInput(BodyParamName("dwNameParamBody")), SanitizeUtf8(body));
      return;
    }
    // An item without a name has already taken "undefined"; the body is then not added.
    if (!params_.Find("undefined"))
      NewInput(BodyParamName("dwNameParamBody")).LoadFromStream(in_.body, body);
  }

  void TextPart(const MultipartPart& part, std::string_view name) {
    std::string body = SanitizeUtf8(part.body);
    // All the part's header text is searched, so a control word counts wherever it stands there,
    // not just in the name.
    if (SetControl(ToLower(part.header_text), body)) return;
    if (Contains(ToLower(body), ToLower(kParamJsonMark))) {
      NewFromJson(body, name);
      return;
    }
    std::string value = WithoutCarriageReturns(body);
    SetText(NewInput(name), value);
  }

  void MultipartReading(bool binary) {
    std::string boundary = BoundaryOf(in_.content_type);
    // A binary request without a usable boundary simply adds no parameters, while any other
    // multipart body without one is refused as a bad request.
    if (binary && (!Contains(*in_.body, "--") || boundary.empty())) return;
    if (boundary.empty()) throw BadRequestError("Malformed multipart body: no boundary");
    std::vector<MultipartPart> parts = ParseMultipart(*in_.body, boundary);
    for (const MultipartPart& part : parts) {
      std::string name = part.name;
      if (part.is_text) {
        if (name.empty()) name = "dwfilename";
        TextPart(part, name);
        continue;
      }
      if (binary) {
        if (EqualsNoCase(part.name, "binarydata")) {
          params_.LoadFromStream(part.body);
          // Control words inside the loaded list take effect before the next part is read.
          ControlValuesFromParams();
        } else {
          std::string text = SanitizeUtf8(part.body);
          SetText(NewInput(name.empty() ? "dwfilename" : name), WithoutCarriageReturns(text));
        }
        continue;
      }
      if (name.empty()) name = "dwfilename";
      if (!part.file_name.empty()) {
        RequestParam& p = NewInput(name);
        // File content is loaded as bytes: no character conversion and no removal of line breaks.
        p.LoadFromStream(in_.body, part.body);
        p.SetFileName(part.file_name);
        p.SetContentType(part.content_type.empty()
                                  ? std::string(ContentTypeForFileName(part.file_name))
                                  : part.content_type);
        continue;
      }
      // A part that is neither marked as text nor a file is read as Windows-1252, unlike TextPart,
      // which expects UTF-8.
      std::string text = Cp1252ToUtf8(part.body);
      if (Contains(ToLower(text), ToLower(kParamJsonMark))) {
        NewFromJson(text);  // here the JSON's own name wins
      } else {
        RequestParam& p = NewInput(name);
        p.SetContentType(part.content_type);
        SetText(p, WithoutCarriageReturns(text));
      }
    }
  }

  void ControlValuesFromParams() {
    for (const ControlWord& c : kControlWords) {
      RequestParam* p = params_.Find(c.word);
      if (!p) continue;
      // Records that the parameter was present, whatever its value.
      if (c.flag == &RequestFlags::encode_strings) result_.has_encode_strings_param = true;
      // Other words are overwritten here, so a parameter overrules a header; a sticky flag already
      // set stays.
      if (Held(c, result_.flags)) continue;
      // A parameter holds its text decoded; the base64 texts are read from their bytes.
      std::string value = p->AsString();
      Apply(c, c.reading == Reading::kBase64Text ? Utf8ToCp1252(value) : value, result_.flags);
    }
    if (RequestParam* p = params_.Find("BinaryCompatibleMode"))
      result_.flags.binary_compatible_mode = EqualsNoCase(Trim(p->AsString()), "true");
    if (RequestParam* p = params_.Find("MetadataRequest"))
      result_.flags.metadata_request = EqualsNoCase(Trim(p->AsString()), "true");
  }

  const GatherInput& in_;
  RequestParams& params_;
  GatherResult result_;
};

}  // namespace

std::string UrlDecode(std::string_view text) {
  // Bytes are gathered first and read as UTF-8 at the end, because one character may span several
  // escapes: "%C3%A9" is a single letter.
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "%41" the index i + 2 is the last character,
      // while a trailing "%4" adds nothing.
      if (i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
        bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      }
      i += 2;  // an invalid escape is dropped with the two characters after it
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  return LimitToCp1252(SanitizeUtf8(bytes));
}

std::vector<std::string> DecodeNameValues(RequestMethod kind, std::string_view query,
                                          std::string_view content_type,
                                          std::shared_ptr<const std::string>& body) {
  std::vector<std::string> items;
  auto add_all = [&](std::string_view text) {
    SplitEach(text, '&', [&](std::string_view item, int) {
      if (!item.empty()) items.push_back(UrlDecode(item));
    });
  };
  // Query items precede the form's, so for a name given in both, FormAndQueryReading keeps the
  // query's non-empty value.
  if (!query.empty()) add_all(query);
  if (kind == RequestMethod::Post && body &&
      StartsWithNoCase(Trim(content_type), "application/x-www-form-urlencoded")) {
    add_all(*body);
    // Clears the caller's pointer, so the form is not read a second time as a plain body.
    body.reset();
  }
  return items;
}

std::string_view ContentTypeForFileName(std::string_view file_name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTable[] = {
      {".json", "application/json"}, {".xml", "application/xml"}, {".txt", "text/plain"},
      {".htm", "text/html"},          {".html", "text/html"},     {".css", "text/css"},
      {".js", "application/javascript"}, {".csv", "text/csv"},   {".png", "image/png"},
      {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},    {".gif", "image/gif"},
      {".bmp", "image/bmp"},          {".pdf", "application/pdf"}, {".zip", "application/zip"},
      {".bin", "application/octet-stream"}, {".adb", "application/octet-stream"},
      {".fds", "application/octet-stream"}};
  // The last dot counts and belongs to the extension: "a.b.zip" looks up ".zip". Results point to
  // string literals and stay valid; an unknown extension gives an empty view.
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = file_name.substr(dot);
  for (const Entry& e : kTable)
    if (EqualsNoCase(e.ext, ext)) return e.type;
  return {};
}

GatherResult GatherParams(const GatherInput& in, RequestParams& params) {
  return Gatherer(in, params).Run();
}

}  // namespace orvane::rest::http
