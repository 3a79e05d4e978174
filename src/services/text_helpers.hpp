// Text helpers of the handlers: pure functions on UTF-8 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::services {

// The digits of the text in order; "00000000000" when there are none.
std::string DigitsOnly(std::string_view text);
// Every "," becomes ".".
std::string CommasToPoints(std::string_view str);
// A code sent as text, when it is a whole decimal number (blanks around it allowed). Bound as
// text instead, "12abc" or "1; DROP TABLE x" would be read by the database as 12 and 1 and
// name a row; nullopt names none.
std::optional<int64_t> WholeNumber(std::string_view text);
// Accented Latin letters lose their accent; a few signs become a space. Length never changes.
std::string StripAccents(std::string_view str);

}  // namespace orvane::services
