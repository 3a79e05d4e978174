// The machine's addresses as the window shows them: the internal one from the host's own name,
// the external one from a web page that echoes the caller's address. Neither ever fails
// visibly, and neither can hold the window longer than its time limit.
#pragma once

#include <chrono>
#include <string>

namespace orvane::shell {

inline constexpr const char* kNoInternalAddress = "0.0.0.0";
inline constexpr const char* kNoExternalAddress = "ERRO";

// The first IPv4 address the host's own name resolves to, dotted; "0.0.0.0" when the name
// cannot be had or resolved in time.
std::string FindLocalAddress(std::chrono::milliseconds time_limit = std::chrono::seconds(5));

// GET of `page_url` (plain http://host[:port]/path); of the page's text, the digits and dots
// in order, trimmed. "ERRO" when the address is empty or not http, on any network failure, on
// a status other than 2xx, or when the whole exchange takes longer than `time_limit`.
std::string FindPublicAddress(const std::string& page_url,
                              std::chrono::milliseconds time_limit = std::chrono::seconds(5));

}  // namespace orvane::shell
