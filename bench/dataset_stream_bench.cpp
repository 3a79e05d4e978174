// Loading an uploaded client list of 10,000 rows and ten columns, and order items, from each
// stored form, with the heap's high-water mark during one load.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "dataset_stream_writer.hpp"
#include "db/table.hpp"
#include "rest/protocol/dataset_stream.hpp"

// Every allocation of the program is counted, so a load's peak shows as live bytes.
namespace {
// Replaces the program's plain new and delete with versions that track live heap bytes and their
// peak, then times loading binary and JSON streams into a db::Table. Each benchmark function
// builds its stream once and passes it to Load with the loader to call. Load does one untimed load
// to read the peak, then runs the timed loop. The two counters are shared by the whole program, so
// what other threads allocate during that first load would count too.
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* Counted(size_t n) {
  // A request for zero bytes asks for one, because operator new must return a non-null pointer
  // while malloc(0) may return null.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  // Counts the block's usable size, not n, because delete may get only the pointer. If 20 bytes
  // asked for give a block of 24, then 24 is added here and 24 taken off in Uncounted.
  size_t live = g_live += malloc_usable_size(p);
  size_t peak = g_peak.load();
  // A failed exchange puts the current peak into `peak`, so the loop tests again and stops once
  // another thread has recorded a value at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void Uncounted(void* p) {
  if (!p) return;
  // The size must be read before free, after which the pointer may no longer be used.
  g_live -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(size_t n) {
  return Counted(n);
}
void* operator new[](size_t n) {
  return Counted(n);
}
void operator delete(void* p) noexcept {
  Uncounted(p);
}
void operator delete[](void* p) noexcept {
  Uncounted(p);
}
// The compiler may call this sized form; its size is ignored, since the usable size that was
// counted can be larger.
void operator delete(void* p, size_t) noexcept {
  Uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
  Uncounted(p);
}

namespace {

using namespace orvane;
using namespace std::string_literals;
using test::DsDateTime;
using test::DsDecimal;
using test::DsValue;

constexpr int kRows = 10000;

std::string Numbered(std::string_view before, int i, std::string_view after = "") {
  std::string s(before);
  s += std::to_string(i);
  s += after;
  return s;
}

test::DsManager Clients() {
  auto col = [](std::string name, std::string type, int size = 0) {
    test::DsColumn c;
    c.name = std::move(name);
    c.type = std::move(type);
    c.size = size;
    return c;
  };
  // The col helper sets no precision or scale, so this column is completed by hand.
  test::DsColumn limit = col("CLI_LIMITE", "dtFmtBCD");
  limit.precision = 15;
  limit.scale = 2;
  test::DsTable t{"memCliente",
                  {col("CLI_COD", "dtInt32"), col("CLI_RSOCIAL", "dtWideString", 80),
                   col("CLI_FANTASIA", "dtWideString", 60), col("CLI_CPFCGC", "dtWideString", 18),
                   col("CLI_TELEFONE", "dtWideString", 20), col("CLI_EMAIL", "dtWideString", 80),
                   col("CID_DES", "dtWideString", 60), col("UF", "dtWideString", 3), limit,
                   col("CLI_DTCADASTRO", "dtDate")},
                  {}};
  // The day, 1 + i % 28, runs from 1 to 28 and starts again: i = 27 gives 28, i = 28 gives 1.
  for (int i = 0; i < kRows; ++i)
    t.rows.push_back(test::Inserted(
        {int64_t{i + 1}, Numbered("Salão de Beleza Conceição ", i), "Conceição Cabelos"s,
         "12.345.678/0001-90"s, "(11) 98765-4321"s, Numbered("contato", i, "@exemplo.com.br"),
         "São Paulo"s, "SP"s, DsDecimal{"1500.00"}, DsDateTime{2024, 2, 1 + i % 28}}));
  return {{t}};
}

// Also the table's storage per stream byte, which the load's bound allows four of past a floor.
void Load(benchmark::State& state, const std::string& stream,
          void (*load)(std::string_view, db::Table&), size_t rows = kRows) {
  {
    db::Table once;  // the high-water mark of one load, the loaded table included
    const size_t before = g_live.load();
    // The peak restarts from the bytes already live, the stream among them, so the difference
    // below is the load's own and cannot go under zero.
    g_peak = before;
    load(stream, once);
    // This does not leave the function: the counters are still set, but the timed loop then runs
    // no iterations.
    if (once.RowCount() != rows) state.SkipWithError("wrong row count");
    state.counters["peak_heap_MB"] = static_cast<double>(g_peak.load() - before) / 1e6;
    state.counters["table_per_stream_byte"] =
        static_cast<double>(once.StorageBytes()) / static_cast<double>(stream.size());
  }
  for (auto _ : state) {
    db::Table t;
    load(stream, t);
    benchmark::DoNotOptimize(t.RowCount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));  // rows/s
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["stream_MB"] = static_cast<double>(stream.size()) / 1e6;
}

void BM_LoadBinary(benchmark::State& s) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the stream is written only once, before Load takes its starting figure.
  static const std::string stream = test::WriteBinaryStream(Clients());
  Load(s, stream, rest::LoadBinaryDatasetStream);
}
void BM_LoadJson(benchmark::State& s) {
  static const std::string stream = test::WriteJsonStream(Clients());
  Load(s, stream, rest::LoadJsonDatasetStream);
}

// An upload of order items: twenty columns, some of them mostly null.
constexpr int kItems = 20000;
void BM_LoadBinaryItems(benchmark::State& s) {
  static const std::string stream = test::WriteBinaryStream({{test::SampleOrderItems(kItems)}});
  // The row count is passed because the default, kRows, is 10,000 and would fail Load's check on
  // 20,000 items.
  Load(s, stream, rest::LoadBinaryDatasetStream, kItems);
}
void BM_LoadJsonItems(benchmark::State& s) {
  static const std::string stream = test::WriteJsonStream({{test::SampleOrderItems(kItems)}});
  Load(s, stream, rest::LoadJsonDatasetStream, kItems);
}

BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinaryItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJsonItems)->Unit(benchmark::kMillisecond);

}  // namespace
