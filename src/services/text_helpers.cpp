// Text helpers.
#include "services/text_helpers.hpp"

#include <charconv>

#include "rest/protocol/codepage.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::services {

// Cleans and converts short UTF-8 texts for the handlers, keeping no state between calls. Digit
// filtering, number parsing and comma replacement work byte by byte, since they look only for
// ASCII characters. Accent stripping instead decodes whole code points, passes each through a
// fixed mapping and builds a new string.
std::string DigitsOnly(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  // TakeService parses this result as an integer, so a text without digits becomes 0 there.
  return digits.empty() ? std::string("00000000000") : digits;
}

std::optional<int64_t> WholeNumber(std::string_view text) {
  std::string_view t = rest::Trim(text);
  // from_chars takes a minus but no plus, so "+5" loses its sign here; "+-5" keeps it and is
  // refused.
  if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The end check refuses "12abc", where from_chars stops after 12 without an error; overflow sets
  // error.
  if (t.empty() || error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

std::string CommasToPoints(std::string_view str) {
  std::string out(str);
  for (char& c : out)
    if (c == ',') c = '.';
  return out;
}

namespace {

uint32_t Plain(uint32_t cp) {
  switch (cp) {
    case U'á':
    case U'à':
    case U'â':
    case U'ä':
    case U'ã':
      return 'a';
    case U'é':
    case U'è':
    case U'ê':
    case U'ë':
      return 'e';
    case U'í':
    case U'ì':
    case U'î':
    case U'ï':
      return 'i';
    case U'ó':
    case U'ò':
    case U'ô':
    case U'ö':
    case U'õ':
      return 'o';
    case U'ú':
    case U'ù':
    case U'û':
    case U'ü':
      return 'u';
    case U'ç':
      return 'c';
    case U'ñ':
      return 'n';
    case U'Á':
    case U'À':
    case U'Â':
    case U'Ä':
    case U'Ã':
      return 'A';
    case U'É':
    case U'È':
    case U'Ê':
    case U'Ë':
      return 'E';
    case U'Í':
    case U'Ì':
    case U'Î':
    case U'Ï':
      return 'I';
    case U'Ó':
    case U'Ò':
    case U'Ô':
    case U'Ö':
    case U'Õ':
      return 'O';
    case U'Ú':
    case U'Ù':
    case U'Û':
    case U'Ü':
      return 'U';
    case U'Ç':
      return 'C';
    case U'Ñ':
      return 'N';
    // A space keeps the neighbours apart: "D'Água" becomes "D Agua".
    case U'\'':
    case U'#':
    case U'|':
    case U'<':
    case U'>':
    case U'&':
    case U'ª':
    case U'º':
    case U'´':
    case U'²':
    case U'³':
    case U'¹':
    case U'§':
      return ' ';
    default:
      return cp;
  }
}

}  // namespace

std::string StripAccents(std::string_view str) {
  std::string out;
  out.reserve(str.size());
  for (size_t i = 0; i < str.size();) {
    size_t start = i;
    // DecodeUtf8 moves i past the character; the loop has no other step.
    uint32_t cp = rest::DecodeUtf8(str, i);
    uint32_t mapped = Plain(cp);
    if (mapped == cp)
      out.append(str.substr(start, i - start));  // unchanged, byte for byte
    else
      rest::AppendUtf8(out, mapped);
  }
  return out;
}

}  // namespace orvane::services
