// Binary dataset streams through the loader the handlers use.
#include "dataset_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvane::fuzz::CheckDatasetLoad(data, size, orvane::rest::LoadBinaryDatasetStream);
}
