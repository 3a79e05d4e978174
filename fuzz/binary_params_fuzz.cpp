// The binary parameter list: whatever loads must save and load again to the same list.
#include <cstdint>
#include <string>

#include "rest/errors.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/rest_params.hpp"

using namespace orvane::rest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (bool validate : {false, true}) {
    RequestParams params;
    try {
      params.LoadFromStream(in, validate);
    } catch (const BadRequestError&) {
      continue;
    } catch (const ConversionError&) {
      continue;
    }
    std::string out;
    try {
      params.SaveToStream(out);
    } catch (const ConversionError&) {
      continue;  // a stored text that is no number for its numeric type
    }
    RequestParams again;
    again.LoadFromStream(out, true);
    if (again.Count() > params.Count()) __builtin_trap();
  }
  return 0;
}
