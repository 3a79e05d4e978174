// PedidosItens with 10, 100 and 1,000 items in one upload, against a real MariaDB: the cost per
// call and how it grows. Needs ORVANE_TEST_DB_ENV (the env file of `scripts/db start DIR`).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "dataset_stream_writer.hpp"
#include "rest/protocol/rest_params.hpp"
#include "services/events.hpp"
#include "services/handlers.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

// Reads the env file as KEY=value lines, skipping those without '='. If the file can't be opened
// the loop never runs, so the port and password keep their defaults and only the host is set.
db::ConnectionSettings Database() {
  db::ConnectionSettings s;
  s.host = "127.0.0.1";
  const char* path = std::getenv("ORVANE_TEST_DB_ENV");
  std::ifstream in(path ? path : "");
  for (std::string line; std::getline(in, line);) {
    // Searching from position 0 matches only a prefix; its length is 7, so "export
    // ORVANE_DB_PORT=3307" and the bare form both give port 3307.
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so a password that itself contains '=' stays whole.
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "ORVANE_DB_PORT") s.port = std::stoi(v);
    if (k == "ORVANE_DB_PASSWORD") s.password = v;
  }
  return s;
}

std::string Items(int64_t client, const std::string& numped, int64_t product, int n) {
  DsTable t;
  t.name = "memPedidoItens";
  for (auto [name, type] :
       std::vector<std::pair<const char*, const char*>>{{"CLI_COD", "dtInt32"},
                                                        {"PED_COD_CENTRAL", "dtAnsiString"},
                                                        {"PRO_COD", "dtInt32"},
                                                        {"VDD_COD", "dtInt32"},
                                                        {"ITM_QUANTIDADE", "dtDouble"},
                                                        {"ITM_PRECO_UNITARIO", "dtDouble"},
                                                        {"ITM_TOTAL_LIQUIDO", "dtDouble"},
                                                        {"ITM_COD", "dtInt32"},
                                                        {"PROMOCAO", "dtAnsiString"}}) {
    DsColumn c;
    c.name = name;
    c.type = type;
    c.size = std::string(type) == "dtAnsiString" ? 20 : 0;
    t.columns.push_back(c);
  }
  // Values are matched to the columns above by position, so both lists must change together.
  // ITM_COD runs from 1 to n, and the total agrees with the rest: 2.0 x 10.0 = 20.0.
  for (int i = 0; i < n; ++i)
    t.rows.push_back(Inserted(
        {client, numped, product, int64_t{1}, 2.0, 10.0, 20.0, int64_t{i + 1}, std::string("N")}));
  return WriteBinaryStream(DsManager{{t}});
}

void BM_PedidosItens(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto env = std::make_shared<services::ServiceEnvironment>();
  env->database = Database();
  env->pool = std::make_shared<db::ConnectionPool>(env->database, db::PoolLimits{});
  db::Connection db;
  db.Open(env->database);
  int64_t client = db.Query("select min(codcli) from cadcliente").AsInt(0, 0);
  // The stock covers 500,000 calls of 1,000 items at 2 units each.
  int64_t product = static_cast<int64_t>(
      db.Execute("insert into cadprod (descricao, revenda, punit, pcusto, qtestoque, percomis) "
                 "values ('Produto de carga', 'S', 10, 6, 1000000000, 10)")
          .insert_id);
  for (auto _ : state) {
    // Each iteration gets its own new order, so no timed call meets items stored by an earlier
    // one. Inserting the order, building the stream and parsing it stay off the clock.
    state.PauseTiming();
    int64_t numped =
        static_cast<int64_t>(db.Execute("insert into pedido (codcli, codfunc, dtpedido, vltotal) "
                                        "values (?, 1, current_date, 0)",
                                        {db::Param::Int(client)})
                                 .insert_id);
    std::string stream = Items(client, std::to_string(numped), product, n);
    rest::RequestParams params;
    params.AddNew("DSPedidosItens").LoadFromStream(stream);
    services::EventContext context(env);
    std::string result;
    // Only the service call and the destruction of this iteration's locals, at the end of the
    // body, are timed.
    state.ResumeTiming();
    services::StoreOrderItems(context, params, result);
  }
  // Reports items per second, so a fixed cost per call shows as a lower rate at 10 items than at
  // 1,000.
  state.SetItemsProcessed(state.iterations() * n);
}

// Wall time is needed because waiting for the database server uses no CPU time in this process.
BENCHMARK(BM_PedidosItens)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
