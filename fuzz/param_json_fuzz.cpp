// Parameter JSON read by position, then every accessor and the written form.
#include <cstdint>
#include <string>

#include "rest/errors.hpp"
#include "rest/protocol/json_param.hpp"
#include "rest/protocol/regional.hpp"

using namespace orvane::rest;

// Loads one parameter from the input's text, then drives its conversions and both output forms;
// results are discarded, so findings are crashes and unexpected exceptions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  RequestParam p;
  try {
    p.FromJSON(text);
  } catch (const BadRequestError&) {
    return 0;
  }
  std::string json = p.ToJSON();
  (void)p.AsString();
  (void)p.AsBoolean();
  try {
    (void)p.AsInteger();
  } catch (const ConversionError&) {
  }
  // The first ConversionError skips the rest of this block, so AsCurrency runs only after the
  // other two succeed.
  try {
    (void)p.AsDateTime();
    (void)p.AsFloat();
    (void)p.AsCurrency();
  } catch (const ConversionError&) {
  }
  std::string bytes;
  p.SaveToStream(bytes);
  return 0;
}
