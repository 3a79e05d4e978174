// The dataset serialiser on a client list of 10,000 rows, in both shapes and with the encoded
// flag as the client events use it.
#include <benchmark/benchmark.h>

#include "db/table.hpp"
#include "rest/protocol/dataset_json.hpp"

using namespace orvane;
using db::FieldType;

namespace {

// Times turning one ten-column table into a JSON string, once for each pairing of data mode and
// encoded flag. The BM_ functions only choose those two arguments, and Serialise builds the table
// before the timed loop, so filling it is not measured. The Append calls carry no column name, so
// they must keep the order and number of the AddColumn calls.
db::Table Clients(int rows) {
  db::Table t;
  t.AddColumn({"CLI_COD", FieldType::ftAutoInc, 0, 0, true, false, false, true});
  t.AddColumn({"CLI_RSOCIAL", FieldType::ftString, 80});
  t.AddColumn({"CLI_FANTASIA", FieldType::ftString, 60});
  t.AddColumn({"CLI_CPFCGC", FieldType::ftString, 18});
  t.AddColumn({"CLI_TELEFONE", FieldType::ftString, 20});
  t.AddColumn({"CLI_EMAIL", FieldType::ftString, 80});
  t.AddColumn({"CID_DES", FieldType::ftString, 60});
  t.AddColumn({"UF", FieldType::ftString, 3});
  t.AddColumn({"CLI_LIMITE", FieldType::ftFMTBcd, 15, 2});
  t.AddColumn({"CLI_DTCADASTRO", FieldType::ftDate});
  for (int i = 0; i < rows; ++i) {
    t.AppendInt(i + 1);
    t.AppendText("Salão de Beleza Conceição " + std::to_string(i));
    t.AppendText("Conceição Cabelos");
    t.AppendText("12.345.678/0001-90");
    t.AppendText("(11) 98765-4321");
    t.AppendText("contato" + std::to_string(i) + "@exemplo.com.br");
    t.AppendText("São Paulo");
    t.AppendText("SP");
    t.AppendDecimal("1500.00");
    // Each row is one day later than the row before. The LL suffix makes the product 64-bit; in a
    // 32-bit int it would overflow from i = 25 on (2,160,000,000).
    t.AppendDateTime(1707264000000LL + i * 86400000LL);
  }
  return t;
}

void Serialise(benchmark::State& state, rest::DataMode mode, bool encoded) {
  db::Table t = Clients(10000);
  size_t bytes = 0;
  for (auto _ : state) {
    // A new reply each time round, so its construction and destruction are part of the measured
    // time.
    rest::DatasetReply v;
    v.LoadFromDataset("CLIENTE", t, encoded, mode);
    std::string json = v.TakeJSON();
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  // The table never changes between iterations, so the last reply's size stands for each of them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_RawEncoded(benchmark::State& s) { Serialise(s, rest::DataMode::Raw, true); }
void BM_RawPlain(benchmark::State& s) { Serialise(s, rest::DataMode::Raw, false); }
void BM_EnvelopeEncoded(benchmark::State& s) { Serialise(s, rest::DataMode::Envelope, true); }
void BM_EnvelopePlain(benchmark::State& s) { Serialise(s, rest::DataMode::Envelope, false); }

BENCHMARK(BM_RawEncoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopeEncoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopePlain)->Unit(benchmark::kMillisecond);

}  // namespace
