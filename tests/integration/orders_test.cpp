// Orders from the field against the demo database: header upload and numbering, item upload,
// stock, profit figures, price-table prices and order totals, to the cent.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include "dataset_stream_writer.hpp"
#include "service_server.hpp"
#include "services/money.hpp"
#include "test_db.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

std::string Unique() {
  // The clock too: a runtime's random_device may give every process the same numbers, and the
  // test database outlives a run.
  static std::mt19937_64 rng(
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  return std::to_string(rng() % 1000000000);
}

std::string Headers(const std::vector<std::vector<DsValue>>& rows) {
  DsTable t;
  t.name = "memPedido";
  for (auto [n, ty, sz] :
       std::vector<std::tuple<const char*, const char*, int>>{{"PED_COD", "dtAnsiString", 20},
                                                              {"PRZ_COD", "dtInt32", 0},
                                                              {"FPG_COD", "dtInt32", 0},
                                                              {"TOTAL", "dtDouble", 0},
                                                              {"VDD_COD", "dtInt32", 0},
                                                              {"CODTABLET", "dtAnsiString", 20},
                                                              {"CLI_COD", "dtInt32", 0},
                                                              {"PED_NOTAS", "dtAnsiString", 100},
                                                              {"CODTAB", "dtAnsiString", 10},
                                                              {"TPD_COD", "dtInt32", 0},
                                                              {"locEndereco", "dtAnsiString", 60},
                                                              {"locNumero", "dtAnsiString", 10},
                                                              {"locBairro", "dtAnsiString", 40},
                                                              {"locCEP", "dtAnsiString", 10},
                                                              {"locEstado", "dtAnsiString", 2},
                                                              {"locCidade", "dtAnsiString", 40},
                                                              {"locLongitude", "dtDouble", 0},
                                                              {"locLatitude", "dtDouble", 0}})
    t.columns.push_back(Col(n, ty, sz));
  for (const auto& r : rows) t.rows.push_back(Inserted(r));
  return WriteBinaryStream(DsManager{{t}});
}

std::vector<DsValue> Header(const std::string& app_number, int64_t client, int64_t prazo,
                            double total, const char* codtab, int64_t tipo) {
  return {app_number,
          prazo,
          int64_t{1},
          total,
          int64_t{1},
          "T-" + app_number,
          client,
          "Entregar cedo",
          std::string(codtab),
          tipo,
          "Rua das Flores",
          "100",
          "Centro",
          "60000-000",
          "CE",
          "Fortaleza",
          -38.5,
          -3.7};
}

std::string Items(const std::vector<std::vector<DsValue>>& rows, bool text_product = false) {
  DsTable t;
  t.name = "memPedidoItens";
  for (auto [n, ty] : std::vector<std::pair<const char*, const char*>>{
           {"CLI_COD", "dtInt32"},
           {"PED_COD_CENTRAL", "dtAnsiString"},
           {"PRO_COD", text_product ? "dtAnsiString" : "dtInt32"},
           {"VDD_COD", "dtInt32"},
           {"ITM_QUANTIDADE", "dtDouble"},
           {"ITM_PRECO_UNITARIO", "dtDouble"},
           {"ITM_TOTAL_LIQUIDO", "dtDouble"},
           {"ITM_COD", "dtInt32"},
           {"PROMOCAO", "dtAnsiString"}})
    t.columns.push_back(Col(n, ty, std::string(ty) == "dtAnsiString" ? 20 : 0));
  for (const auto& r : rows) t.rows.push_back(Inserted(r));
  return WriteBinaryStream(DsManager{{t}});
}

int64_t NumPedido(ServiceServer& s, const std::string& app_number) {
  RawReply r = s.Get("/GetNumPed?numpedtab=" + app_number + "&codfunc=1");
  std::smatch m;
  if (!std::regex_search(r.body, m, std::regex("\"NUMPEDIDO\":(\\d+)"))) return -1;
  return std::stoll(m[1]);
}

std::string Cell(db::Connection& db, const std::string& sql, const std::string& key) {
  db::Table t = db.Query(sql, {db::Param::Text(key)});
  return t.RowCount() ? t.AsText(0, 0) : "<none>";
}

// A product of the test's own, so that its stock is nobody else's.
int64_t Product(db::Connection& db, const char* stock, const char* cost, bool resale = true) {
  return static_cast<int64_t>(
      db.Execute("insert into cadprod (descricao, revenda, punit, pcusto, qtestoque, percomis, "
                 "PerComissExt) values ('Produto de teste', ?, 10, ?, ?, 10, 5)",
                 {db::Param::Text(resale ? "S" : "N"), db::Param::Decimal(cost),
                  db::Param::Decimal(stock)})
          .insert_id);
}

// Settings, stock and orders change here; one test keeps them from meeting in parallel runs.
TEST(Orders, AFieldDayToTheCent) {
  ServiceServer s(test::TestDatabase());
  db::Connection db = OpenTestDatabase();
  db.Execute("update paramgerais set PedidosOrcamentoAPP = 'N', CortarEstoqueAPP = 'N'");
  const int64_t client = db.Query("select min(codcli) from cadcliente").AsInt(0, 0);
  const std::string a = "A" + Unique(), b = "B" + Unique(), z = "Z" + Unique();

  // Headers: three orders in one batch.
  RawReply up =
      s.Upload("Pedidos", "DSPedidos",
               Headers({Header(a, client, 2, 30, "2", 1), Header(b, client, 1, 10, "A1", 2),
                        Header(z, client, 1, 0, "", 1)}));
  ASSERT_EQ(up.status, 200) << up.body;
  const int64_t na = NumPedido(s, a), nb = NumPedido(s, b), nz = NumPedido(s, z);
  ASSERT_GT(na, 0);
  ASSERT_GT(nb, 0);
  EXPECT_EQ(Cell(db,
                 "select concat(tipopedido, '/', codtab, '/', dtpedido = current_date) from pedido "
                 "where numpedtab = ?",
                 a),
            "E/2/1");
  EXPECT_EQ(Cell(db, "select concat(tipopedido, '/', codtab) from pedido where numpedtab = ?", b),
            "B/0");
  EXPECT_EQ(NumPedido(s, "naoexiste"), 0);
  EXPECT_EQ(s.Get("/GetNumPed?numpedtab=&codfunc=1").body.find("NUMPEDIDO\":"),
            s.Get("/GetNumPed?numpedtab=&codfunc=1").body.find("NUMPEDIDO\":null"));

  // Items of all three orders in one upload.
  const int64_t pa = Product(db, "10", "6.00"), pb = Product(db, "5", "1.00");
  db.Execute("insert into tabprecositens (CodTab, codprod, preco) values (2, ?, 10.00)",
             {db::Param::Int(pa)});
  std::string ia = std::to_string(na), ib = std::to_string(nb), iz = std::to_string(nz);
  RawReply items = s.Upload("PedidosItens", "DSPedidosItens",
                            Items({{client, ia, pa, int64_t{1}, 3.0, 10.0, 30.0, int64_t{1}, "N"},
                                   {client, ib, pb, int64_t{1}, 4.0, 2.5, 10.0, int64_t{1}, "N"},
                                   {client, iz, pb, int64_t{1}, 1.0, 0.0, 0.0, int64_t{1}, "N"}}));
  ASSERT_EQ(items.status, 200) << items.body;

  // Figures of the first item: price 10, quantity 3, cost 6, commission 10 % (in-house seller).
  EXPECT_EQ(
      Cell(db,
           "select concat_ws('|', percomissao, pcusto, vlcusto, vllucro, perlucro, "
           "vllucroreal, perlucroreal, vlcomissao, ptabela) from pedidoitens where numped = ?",
           ia),
      "10.00|6.00|6.00|9.00|30.00|12.00|40.00|1.00|10.15");
  // Totals of its order.
  EXPECT_EQ(Cell(db,
                 "select concat_ws('|', vltotal, vlliquido, vlorigin, vlcusto, vlcomissao, "
                 "PercComiss, perlucro, perlucroreal, vlpcustovenda, vlpcustovendareal, Pronto) "
                 "from pedido where numped = ?",
                 ia),
            "30.00|30.00|30.00|18.00|1.00|3.3333|90.0000|40.0000|3.00|18.00|N");
  // An order worth nothing is deleted; its items stay.
  EXPECT_EQ(Cell(db, "select count(*) from pedido where numped = ?", iz), "0");
  EXPECT_EQ(Cell(db, "select count(*) from pedidoitens where numped = ?", iz), "1");

  // Stock moves once per sale: 10 - 3 = 7; 5 - 4 - 1 = 0, never lowered a second time.
  EXPECT_EQ(Cell(db, "select qtestoque from cadprod where codprod = ?", std::to_string(pa)),
            "7.0000");
  EXPECT_EQ(Cell(db, "select qtestoque from cadprod where codprod = ?", std::to_string(pb)),
            "0.0000");

  // A later upload to the first order: its earlier item is recomputed but its stock stays moved.
  ASSERT_EQ(s.Upload("PedidosItens", "DSPedidosItens",
                     Items({{client, ia, pa, int64_t{1}, 1.0, 10.0, 10.0, int64_t{2}, "N"}}))
                .status,
            200);
  EXPECT_EQ(Cell(db, "select qtestoque from cadprod where codprod = ?", std::to_string(pa)),
            "6.0000");
  EXPECT_EQ(Cell(db, "select vltotal from pedido where numped = ?", ia), "40.00");

  // Quotes move no stock at all.
  db.Execute("update paramgerais set PedidosOrcamentoAPP = 'S'");
  ASSERT_EQ(s.Upload("PedidosItens", "DSPedidosItens",
                     Items({{client, ia, pa, int64_t{1}, 2.0, 10.0, 20.0, int64_t{3}, "N"}}))
                .status,
            200);
  EXPECT_EQ(Cell(db, "select qtestoque from cadprod where codprod = ?", std::to_string(pa)),
            "6.0000");
  db.Execute("update paramgerais set PedidosOrcamentoAPP = 'N'");

  // A record that cannot be read is logged, stored with what was read, and the request then fails
  // at its missing price.
  s.LogLines();
  RawReply bad = s.Upload(
      "PedidosItens", "DSPedidosItens",
      Items({{client, ia, std::string("xx"), int64_t{1}, 1.0, 1.0, 1.0, int64_t{4}, "N"}}, true));
  EXPECT_EQ(bad.status, 500);
  ASSERT_EQ(s.LogLines().size(), 1u);

  // An empty upload fails before anything is written.
  EXPECT_EQ(s.Upload("PedidosItens", "DSPedidosItens", Items({})).status, 500);
}

// The retry tests' orders go to a client of their own: the database's contract test watches the
// latest orders of the first client.
int64_t RetryClient(db::Connection& db) {
  return db.Query("select max(codcli) from cadcliente").AsInt(0, 0);
}

int64_t Stored(db::Connection& db, const std::string& app_number, int64_t salesperson = 1) {
  return db
      .Query("select count(*) from pedido where numpedtab = ? and codfunc = ?",
             {db::Param::Text(app_number), db::Param::Int(salesperson)})
      .AsInt(0, 0);
}

size_t LinesWith(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

// The phone's network loses the reply after the commit and the app sends the same headers
// again: they are stored once, and GetNumPed answers the one number.
TEST(OrderRetries, TheSameHeaderUploadSentAgainStoresOnce) {
  ServiceServer s(test::TestDatabase());
  db::Connection db = OpenTestDatabase();
  const int64_t client = RetryClient(db);
  const std::string a = "RA" + Unique(), b = "RB" + Unique();
  const std::string upload =
      Headers({Header(a, client, 2, 30, "2", 1), Header(b, client, 1, 10, "A1", 2)});
  s.LogLines();
  s.AccessRecords();

  ASSERT_TRUE(s.UploadAndCut("Pedidos", "DSPedidos", upload));
  const int64_t na = NumPedido(s, a), nb = NumPedido(s, b);
  RawReply retry = s.Upload("Pedidos", "DSPedidos", upload);
  EXPECT_EQ(retry.status, 200) << retry.body;
  ASSERT_TRUE(s.UploadAndCut("Pedidos", "DSPedidos", upload, "OtherBoundary"));
  EXPECT_EQ(Stored(db, a), 1);
  EXPECT_EQ(Stored(db, b), 1);
  EXPECT_EQ(NumPedido(s, a), na);
  EXPECT_EQ(NumPedido(s, b), nb);
  // The reply to a retry is the reply to the upload.
  RawReply once =
      s.Upload("Pedidos", "DSPedidos", Headers({Header("R1" + Unique(), client, 1, 1, "", 1)}));
  EXPECT_EQ(retry.body, once.body);
  const std::vector<std::string> lines = s.LogLines();
  EXPECT_EQ(LinesWith(lines, "nada gravado de novo"), 4u);
  // The access log marks the retries, and only them.
  std::vector<bool> replayed;
  for (const auto& r : s.AccessRecords())
    if (r.path == "/Pedidos") replayed.push_back(r.replayed);
  EXPECT_EQ(replayed, (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(LinesWith(lines, "Pedido " + a + " do vendedor 1 enviado de novo (pedido " +
                                 std::to_string(na) + ")"),
            2u);
}

TEST(OrderRetries, UploadsThatAreNotRetriesAreStoredAgain) {
  ServiceServer s(test::TestDatabase());
  db::Connection db = OpenTestDatabase();
  const int64_t client = RetryClient(db);
  struct Case {
    const char* what;
    // The second upload, from the first one's app number.
    std::function<std::string(const std::string&)> second;
    std::function<void(const std::string&)> between;
    int64_t salesperson;  // whose orders are counted
    int64_t stored;       // rows of the app number after both uploads
    const char* logged;   // a line the second upload writes, if any
  } cases[] = {
      {"the same app number with other content",
       [&](const std::string& n) { return Headers({Header(n, client, 1, 99, "", 1)}); }, nullptr, 1,
       2, "com outro conteúdo"},
      {"another salesperson",
       [&](const std::string& n) {
         std::vector<DsValue> h = Header(n, client, 1, 10, "", 1);
         h[4] = int64_t{2};
         return Headers({h});
       },
       nullptr, 2, 1, nullptr},
      {"the order deleted in between",
       [&](const std::string& n) { return Headers({Header(n, client, 1, 10, "", 1)}); },
       [&](const std::string& n) {
         db.Execute("delete from pedido where numpedtab = ?", {db::Param::Text(n)});
       },
       1, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = "RN" + Unique();
    ASSERT_EQ(s.Upload("Pedidos", "DSPedidos", Headers({Header(n, client, 1, 10, "", 1)})).status,
              200);
    if (c.between) c.between(n);
    s.LogLines();
    ASSERT_EQ(s.Upload("Pedidos", "DSPedidos", c.second(n)).status, 200);
    EXPECT_EQ(Stored(db, n, c.salesperson), c.stored);
    const std::vector<std::string> lines = s.LogLines();
    if (c.logged) EXPECT_EQ(LinesWith(lines, c.logged), 1u);
    EXPECT_EQ(LinesWith(lines, "nada gravado de novo"), 0u);
  }

  // Two identical records in one upload are two orders; a retry of that upload stores neither
  // again.
  const std::string twin = "RT" + Unique();
  const std::string twins =
      Headers({Header(twin, client, 1, 10, "", 1), Header(twin, client, 1, 10, "", 1)});
  ASSERT_TRUE(s.UploadAndCut("Pedidos", "DSPedidos", twins));
  EXPECT_EQ(Stored(db, twin), 2);
  ASSERT_EQ(s.Upload("Pedidos", "DSPedidos", twins).status, 200);
  EXPECT_EQ(Stored(db, twin), 2);

  // An upload cut, then sent again with one more order: only the new one is stored.
  const std::string first = "RF" + Unique(), more = "RM" + Unique();
  ASSERT_TRUE(
      s.UploadAndCut("Pedidos", "DSPedidos", Headers({Header(first, client, 1, 5, "", 1)})));
  ASSERT_EQ(
      s.Upload("Pedidos", "DSPedidos",
               Headers({Header(first, client, 1, 5, "", 1), Header(more, client, 1, 6, "", 1)}))
          .status,
      200);
  EXPECT_EQ(Stored(db, first), 1);
  EXPECT_EQ(Stored(db, more), 1);
}

// GetNumPed looks at the day's orders: past midnight the same upload is stored again, for the app
// to number, and the operator is told.
TEST(OrderRetries, ARetryAfterMidnightIsStoredAndFlagged) {
  ServiceServer s(test::TestDatabase());
  db::Connection db = OpenTestDatabase();
  const int64_t client = RetryClient(db);
  const std::string n = "RD" + Unique();
  const std::string upload = Headers({Header(n, client, 1, 10, "", 1)});
  auto clock = std::chrono::system_clock::now();
  s.Environment().now = [&] { return clock; };
  ASSERT_TRUE(s.UploadAndCut("Pedidos", "DSPedidos", upload));
  clock += std::chrono::hours(24);
  s.LogLines();
  ASSERT_EQ(s.Upload("Pedidos", "DSPedidos", upload).status, 200);
  EXPECT_EQ(Stored(db, n), 2);
  EXPECT_GT(NumPedido(s, n), 0);
  EXPECT_EQ(LinesWith(s.LogLines(), "depois da meia-noite"), 1u);
}

TEST(Orders, AnUploadThatIsNoDatasetIsAnError) {
  ServiceServer s(test::TestDatabase());
  RawReply broken = s.Upload("Pedidos", "DSPedidos", "not a dataset");
  EXPECT_EQ(broken.status, 500);
  EXPECT_FALSE(broken.body.empty());
}

TEST(Money, RoundingRules) {
  using services::Fixed4;
  EXPECT_EQ(Fixed4::FromCount(23450).TwoDecimals(), "2.35");
  EXPECT_EQ(Fixed4::FromCount(-23450).TwoDecimals(), "-2.35");
  EXPECT_EQ(Fixed4::FromCount(23449).TwoDecimals(), "2.34");
  Fixed4 f;
  ASSERT_TRUE(Fixed4::Parse("19.5650", f));
  EXPECT_EQ(f.Count(), 195650);
  ASSERT_TRUE(Fixed4::Parse("-0,5", f));
  EXPECT_EQ(f.Count(), -5000);
  EXPECT_FALSE(Fixed4::Parse("abc", f));
}

}  // namespace
