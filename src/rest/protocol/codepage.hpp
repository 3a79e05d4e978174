// The server code page (Windows-1252) and UTF-8. Program strings are UTF-8; the protocol
// holds stored parameter values and a few request texts in the server code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::rest {

// Decodes one code point at pos and advances pos; an invalid sequence yields U+FFFD and
// advances one byte.
uint32_t DecodeUtf8(std::string_view s, size_t& pos);
void AppendUtf8(std::string& out, uint32_t cp);

// UTF-8 -> Windows-1252; a character the code page lacks becomes '?'.
std::string Utf8ToCp1252(std::string_view utf8);
// Windows-1252 -> UTF-8 (the five unassigned bytes map to the C1 controls, as Windows does).
std::string Cp1252ToUtf8(std::string_view bytes);
// Bytes taken as UTF-8, with every invalid sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
// Limits a UTF-8 text to the characters of the server code page ('?' for the others).
std::string LimitToCp1252(std::string_view utf8);
bool IsAscii(std::string_view s);

}  // namespace orvane::rest
