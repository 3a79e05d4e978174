// Small text routines the protocol is defined in terms of: letter-case-blind comparison of
// ASCII names, the trimming rule of the original platform (every character up to the space
// counts as blank), and the two escapes the wire texts use.
#pragma once

#include <string>
#include <string_view>

namespace orvane::rest {

char ToLowerAscii(char c);
char ToUpperAscii(char c);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
size_t FindNoCase(std::string_view s, std::string_view needle, size_t from = 0);
inline bool ContainsNoCase(std::string_view s, std::string_view needle) {
  return FindNoCase(s, needle) != std::string_view::npos;
}
inline bool Contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

// The value of a hexadecimal digit of either case, or -1.
int HexValue(char c);

// Blank means every character is a control character or the space.
std::string_view Trim(std::string_view s);
std::string_view TrimLeft(std::string_view s);
std::string_view TrimRight(std::string_view s);
bool IsBlank(std::string_view s);

// Calls each(piece, index) for every piece of `text` between separators, empty ones included.
template <typename F>
void SplitEach(std::string_view text, char sep, F&& each) {
  size_t pos = 0;
  for (int index = 0;; ++index) {
    size_t at = text.find(sep, pos);
    each(text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos), index);
    if (at == std::string_view::npos) break;
    pos = at + 1;
  }
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// The JSON escape of parameter and dataset JSON: \ " / BS TAB LF FF CR only.
std::string JsonEscape(std::string_view s);
void AppendJsonEscaped(std::string& out, std::string_view s);

// The escaped reply text sent for compressed replies with a non-200 status. The input is
// UTF-8; characters outside the plain set become \uXXXX of their UTF-16 code units.
std::string EscapeReplyText(std::string_view utf8);

}  // namespace orvane::rest
