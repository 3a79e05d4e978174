// Shared by the dataset stream targets: a load either fails with the stream's own error, leaving
// the table empty, or gives a table whose every cell the handlers' accessors can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/table.hpp"
#include "rest/protocol/dataset_stream.hpp"

namespace orvane::fuzz {

template <typename Load>
int CheckDatasetLoad(const uint8_t* data, size_t size, Load load) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  db::Table t;
  try {
    load(in, t);
  } catch (const rest::DatasetStreamError&) {
    if (t.ColumnCount() != 0) __builtin_trap();
    return 0;
  }
  volatile uint64_t sink = 0;
  for (size_t r = 0; r < t.RowCount(); ++r)
    for (int c = 0; c < t.ColumnCount(); ++c) {
      sink = sink + static_cast<uint64_t>(t.AsInt(r, c)) + t.AsText(r, c).size() +
             static_cast<uint64_t>(t.AsEpochMs(r, c)) + t.AsBool(r, c);
      (void)t.AsFloat(r, c);
      // Texts grow at most threefold into UTF-8; a few fixed forms (GUIDs, decimals) are longer.
      if (t.Slice(r, c).size() > 3 * size + 128) __builtin_trap();
    }
  return 0;
}

}  // namespace orvane::fuzz
