// Text routines shared by the protocol code.
#include "rest/protocol/text.hpp"

#include <algorithm>

#include "rest/protocol/codepage.hpp"

namespace orvane::rest {

// Bytes outside A to Z, UTF-8 sequences included, pass unchanged, so folding never alters a text's
// length. 'A' (65) becomes 'a' (97).
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string ToLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = ToLowerAscii(c);
  return r;
}

std::string ToUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = ToUpperAscii(c);
  return r;
}

// Only ASCII letters are folded, so an accented letter in UTF-8 equals itself but not its other
// case.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

size_t FindNoCase(std::string_view s, std::string_view needle, size_t from) {
  // An empty needle is found right at `from`, the end of the text included, but not beyond it.
  if (needle.empty()) return from <= s.size() ? from : std::string_view::npos;
  if (needle.size() > s.size()) return std::string_view::npos;
  // The sum keeps the last try inside the text: for a needle of 2 in a text of 4, `i` stops at 2.
  // A `from` past that point finds nothing.
  for (size_t i = from; i + needle.size() <= s.size(); ++i)
    if (EqualsNoCase(s.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// Without the cast, bytes from 128 up would be negative where char is signed, count as blank, and
// be trimmed off accented text.
static bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlankChar(s[b])) ++b;
  return s.substr(b);
}

std::string_view TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlankChar(s[e - 1])) --e;
  return s.substr(0, e);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

bool IsBlank(std::string_view s) { return Trim(s).empty(); }

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` would match at the same place forever.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  // The search resumes behind each match and never looks at inserted text: "aaa" with "aa"
  // replaced by "b" gives "ba".
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

void AppendJsonEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

std::string JsonEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  AppendJsonEscaped(out, s);
  return out;
}

std::string EscapeReplyText(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size() + 16);
  auto unit = [&](uint32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
  };
  uint32_t prev = 0;
  for (size_t i = 0; i < utf8.size();) {
    // DecodeUtf8 moves `i` past the character, which is why the loop has no step of its own.
    uint32_t cp = DecodeUtf8(utf8, i);
    bool plain = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
    // The limit of 128 comes before the cast to char, which would otherwise turn U+012E into '.'
    // and let it through as plain.
    if (plain || (cp < 128 && std::string_view(" !$'()*-.@_").find(static_cast<char>(cp)) !=
                                  std::string_view::npos)) {
      out += static_cast<char>(cp);
    } else {
      switch (cp) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += prev == '<' ? "\\/" : "/"; break;
        default:
          if (cp > 0xFFFF) {
            // Characters above 0xFFFF need a surrogate pair. For U+1F600, v is 0xF600: the upper
            // ten bits, 0x3D, give D83D and the lower ten, 0x200, give DE00.
            uint32_t v = cp - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
          } else {
            unit(cp);
          }
      }
    }
    prev = cp;
  }
  return out;
}

}  // namespace orvane::rest
