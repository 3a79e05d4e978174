// base64 (RFC 4648, "=" padding, no line breaks) with the protocol's decoding rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::rest {

std::string Base64Encode(std::string_view bytes);
// Strict decoding of a canonical base64 text; nullopt when it is not one.
std::optional<std::string> Base64DecodeStrict(std::string_view text);
// The protocol's decoding: CR LF pairs are removed first; an empty or blank text, or the two
// characters "", decodes to the empty text; a text that is not base64 is returned unchanged.
std::string Base64DecodeLenient(std::string_view text);

}  // namespace orvane::rest
