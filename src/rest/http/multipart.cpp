// multipart/form-data reader.
#include "rest/http/multipart.hpp"

#include "rest/errors.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest::http {
namespace {

// Value of a header parameter such as filename="x" (quoted or bare), searched ignoring case.
std::string HeaderParam(std::string_view headers, std::string_view key) {
  // The key is matched together with its "=", so a longer name that starts with the key does not
  // match.
  std::string pattern = std::string(key) + "=";
  size_t at = 0;
  while ((at = FindNoCase(headers, pattern, at)) != std::string_view::npos) {
    // Must start a parameter, so that "name=" does not match inside "filename=".
    if (at == 0 || headers[at - 1] == ' ' || headers[at - 1] == ';' || headers[at - 1] == '\t')
      break;
    // A rejected match resumes behind itself; when none is left, the loop ends with npos and the
    // result is empty.
    at += pattern.size();
  }
  if (at == std::string_view::npos) return {};
  std::string_view rest = headers.substr(at + pattern.size());
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  // A bare value ends at ";" or at the line's end, since the text searched may hold several header
  // lines; with neither, npos takes all that is left.
  size_t end = rest.find_first_of(";\r\n");
  return std::string(Trim(rest.substr(0, end)));
}

// Value of the first header line with that name, ignoring case and trimmed; empty when the header
// is absent, which callers cannot tell from an empty value.
std::string HeaderValue(std::string_view headers, std::string_view name) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t eol = headers.find("\r\n", pos);
    std::string_view line = headers.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, colon)), name))
      return std::string(Trim(line.substr(colon + 1)));
    // The last header line has no line end of its own, because the caller cuts the text before it.
    if (eol == std::string_view::npos) break;
    pos = eol + 2;
  }
  return {};
}

// The next delimiter line: the boundary followed by "--" or by blanks and the line's end. Text
// that merely begins like the boundary inside a part is part of its content.
size_t FindDelimiter(std::string_view body, std::string_view inner, size_t from) {
  while (true) {
    size_t at = body.find(inner, from);
    if (at == std::string_view::npos) return at;
    size_t after = at + inner.size();
    // `after` is at most the body's size, where substr gives an empty view instead of throwing.
    if (body.substr(after, 2) == "--") return at;
    while (after < body.size() && (body[after] == ' ' || body[after] == '\t')) ++after;
    if (body.substr(after, 2) == "\r\n") return at;
    // With boundary "abc", content holding "\r\n--abcd" lands here: "d" is neither "--" nor a line
    // end, so the search moves on one byte.
    from = at + 1;
  }
}

}  // namespace

// Returns an empty string without a boundary parameter, which ParseMultipart then rejects.
std::string BoundaryOf(std::string_view content_type) {
  size_t at = FindNoCase(content_type, "boundary=");
  if (at == std::string_view::npos) return {};
  std::string_view rest = content_type.substr(at + 9);
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(Trim(rest.substr(0, rest.find(';'))));
}

std::vector<MultipartPart> ParseMultipart(std::string_view body, std::string_view boundary) {
  auto fail = [](const char* why) -> std::vector<MultipartPart> {
    throw BadRequestError(std::string("Malformed multipart body: ") + why);
  };
  if (boundary.empty() || boundary.size() > 200) return fail("invalid boundary");
  const std::string delimiter = "--" + std::string(boundary);
  // The line break before a boundary belongs to the delimiter, so a part's content does not end
  // with it.
  const std::string inner = "\r\n" + delimiter;

  // Lines before the first boundary line are skipped.
  size_t pos;
  // A body may open with the boundary directly, with no line break before it for `inner` to match.
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {
    size_t first = body.find(inner);
    if (first == std::string_view::npos) return fail("no boundary line");
    pos = first + inner.size();
  }

  std::vector<MultipartPart> parts;
  while (true) {
    // After a boundary: "--" closes the body, otherwise the line ends and a part follows.
    if (body.substr(pos, 2) == "--") return parts;
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return fail("the boundary never closes");
    if (!IsBlank(body.substr(pos, eol - pos))) return fail("text after a boundary");
    pos = eol + 2;

    MultipartPart part;
    size_t header_end;
    // A blank line right after the boundary means a part without headers; `header_end` then
    // already stands on that blank line.
    if (body.substr(pos, 2) == "\r\n") {
      header_end = pos;
    } else {
      header_end = body.find("\r\n\r\n", pos);
      if (header_end == std::string_view::npos) return fail("a part's headers never end");
      part.header_text = std::string(body.substr(pos, header_end - pos));
      // Skips the last header's line break, so that in both cases `header_end` is at the blank
      // line and the content starts two bytes later.
      header_end += 2;
    }
    size_t body_start = header_end + 2;
    size_t next = FindDelimiter(body, inner, body_start);
    if (next == std::string_view::npos) return fail("the boundary never closes");
    part.body = body.substr(body_start, next - body_start);
    // FindDelimiter accepted what follows, so the next round finds either "--" or blanks and a
    // line end.
    pos = next + inner.size();

    std::string lower = ToLower(part.header_text);
    static constexpr std::string_view kPartName = "; name=\"";
    if (size_t at = lower.find(kPartName); at != std::string::npos) {
      size_t start = at + kPartName.size();
      // The name is cut from the lowered copy and so is always lower case; without a closing quote
      // it runs to the end of the headers.
      part.name = lower.substr(start, lower.find('"', start) - start);
    }
    std::string file_name = HeaderParam(part.header_text, "filename");
    // Some clients send a whole path: "C:\docs\a.txt" becomes "a.txt".
    size_t slash = file_name.find_last_of("/\\");
    part.file_name = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
    part.content_type = HeaderValue(part.header_text, "Content-Type");
    std::string disposition = HeaderValue(part.header_text, "Content-Disposition");
    bool textual = StartsWithNoCase(part.content_type, "text/") ||
                   StartsWithNoCase(part.content_type, "multipart/");
    // A part without a Content-Type is not text, and neither is a text type sent as an attachment.
    part.is_text = textual && !StartsWithNoCase(Trim(disposition), "attachment");
    parts.push_back(std::move(part));
    // Bounds the list a single body can build: 10000 parts pass, one more fails.
    if (parts.size() > 10000) return fail("too many parts");
  }
}

}  // namespace orvane::rest::http
