// multipart/form-data bodies; the first line of the input is the boundary.
#include <cstdint>
#include <string>

#include "rest/errors.hpp"
#include "rest/http/multipart.hpp"

using namespace orvane::rest;

// Parses what follows the first newline and traps if a part's body lies outside that text;
// BadRequestError is a normal refusal, other exceptions escape.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  // With "ab\nxyz" the boundary is "ab" and the body "xyz"; a carriage return before the newline
  // stays in the boundary.
  std::string_view boundary = in.substr(0, nl), body = in.substr(nl + 1);
  try {
    for (const auto& part : http::ParseMultipart(body, boundary)) {
      if (part.body.data() < body.data() || part.body.data() + part.body.size() > body.data() + body.size())
        __builtin_trap();
    }
  } catch (const BadRequestError&) {
  }
  return 0;
}
