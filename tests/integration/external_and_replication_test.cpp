// External orders, service-order status and client replication against the demo database:
// what each call answers and the rows it leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "dataset_stream_writer.hpp"
#include "rest/protocol/base64.hpp"
#include "service_server.hpp"
#include "services/events.hpp"
#include "services/handlers.hpp"
#include "test_db.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

// The engine is seeded once, on the first call, and then shared by the helpers below. Calls to it
// are not synchronised, so draw values on the test's own thread and not inside a std::async body.
uint64_t Random() {
  static std::mt19937_64 rng(std::random_device{}());
  return rng();
}
// At most nine digits, without padding. The tests put it into names and control texts so that
// their queries match the rows of this run and not those an earlier run left in the same database.
std::string Unique() {
  return std::to_string(Random() % 1000000000);
}
// An order number nobody else uses (the demo's are four digits).
int64_t FreshOrderNumber() {
  // The result lies between 1000000000 and 1999999999. It therefore still fits the signed 32-bit
  // numped field (limit 2147483647), with room for the small offsets the tests add to it.
  return 1000000000 + static_cast<int64_t>(Random() % 1000000000);
}
// Kept as text because a leading zero is possible and counts: the document tests cut these digits
// by position and need exactly n of them.
std::string RandomDigits(int n) {
  std::string d;
  for (int i = 0; i < n; ++i) d += static_cast<char>('0' + Random() % 10);
  return d;
}

// Values are matched to columns by position, so every row must list them in the order of the
// columns. Each row is written as an inserted record, the state an app's new records have.
std::string Stream(std::vector<DsColumn> columns, const std::vector<std::vector<DsValue>>& rows) {
  DsTable t;
  t.name = "Dados";
  t.columns = std::move(columns);
  for (const auto& r : rows) t.rows.push_back(Inserted(r));
  return WriteBinaryStream(DsManager{{t}});
}

// The order matters to the callers: they replace the plate by its index 3 and drop controle with
// pop_back because it comes last. The type of numped can be changed to send it as text, which lets
// a test supply a value that is no number.
std::vector<DsColumn> OrderColumns(const char* numped_type = "dtInt32") {
  return {Col("numped", numped_type, 20),     Col("dtPedido", "dtDateTime"),
          Col("hrPedido", "dtDateTime"),      Col("placa", "dtAnsiString", 20),
          Col("total", "dtAnsiString", 20),   Col("enviado", "dtAnsiString", 5),
          Col("codfunc", "dtAnsiString", 10), Col("controle", "dtAnsiString", 50)};
}

std::string Cell(db::Connection& db, const std::string& sql, std::vector<db::Param> params) {
  db::Table t = db.Query(sql, params);
  return t.RowCount() ? t.AsText(0, 0) : "<none>";
}

// Reads row 0 without checking that it exists, so pass a query that always yields a row, such as
// count(*) without grouping.
int64_t Count(db::Connection& db, const std::string& sql, std::vector<db::Param> params = {}) {
  return db.Query(sql, params).AsInt(0, 0);
}

// Every test here that writes pedidoexterno is this one, so its counts are its own.
TEST(ExternalOrders, EachUploadStoresAllItsRecordsOrNone) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  const std::string u = "Q" + Unique();
  const int64_t n = FreshOrderNumber();
  auto count_all = [&] { return Count(db, "select count(*) from pedidoexterno"); };

  // The first record carries a time in dtPedido and a date in hrPedido. The expected row shows
  // that each column takes just its own half: 2024-02-07 from the first value and 14:35:10 from
  // the second.
  RawReply up =
      s.Upload("EnvPedidosQUIVAR", "PedidoExterno",
               Stream(OrderColumns(),
                      {{n, DsDateTime{2024, 2, 7, 9, 1, 2}, DsDateTime{2024, 2, 7, 14, 35, 10},
                        "ABC1D23", "350,00", "S", "2", u + "-1"},
                       {n + 1, DsDateTime{2023, 12, 31}, DsDateTime{1899, 12, 30, 8, 0, 0},
                        "XYZ9A88", "80", "N", "3", u + "-2"},
                       // A record without date and time keeps them null, not 30/12/1899 00:00.
                       {n + 2, kDsNull, kDsNull, kDsNull, kDsNull, kDsNull, kDsNull, u + "-3"}}));
  ASSERT_EQ(up.status, 200) << up.body;
  // concat_ws skips nulls, so the date and the time are wrapped to stay visible. The other columns
  // are not: the four bars that end the third expected row prove that their nulls were stored as
  // empty strings, since a null would remove its bar. The table's column is contole, while the
  // stream's field is controle.
  const char* row_sql =
      "select concat_ws('|', numped, ifnull(dtPedido, 'null'), ifnull(hrPedido, 'null'), placa, "
      "total, enviado, codfunc) from pedidoexterno where contole = ?";
  EXPECT_EQ(Cell(db, row_sql, {db::Param::Text(u + "-1")}),
            std::to_string(n) + "|2024-02-07|14:35:10|ABC1D23|350,00|S|2");
  EXPECT_EQ(Cell(db, row_sql, {db::Param::Text(u + "-2")}),
            std::to_string(n + 1) + "|2023-12-31|08:00:00|XYZ9A88|80|N|3");
  EXPECT_EQ(Cell(db, row_sql, {db::Param::Text(u + "-3")}),
            std::to_string(n + 2) + "|null|null||||");

  // An empty upload stores nothing and leaves no transaction open.
  int64_t before = count_all();
  RawReply empty = s.Upload("EnvPedidosQUIVAR", "PedidoExterno", Stream(OrderColumns(), {}));
  EXPECT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(count_all(), before);

  // One bad record: nothing of the upload stays, and the app hears of the failure.
  auto good = [&](int k) -> std::vector<DsValue> {
    // The offset k gives each record its own order number above the three already stored. The
    // control text is shared, as these records are checked by the table's row count and not looked
    // up.
    return {
        n + k,     DsDateTime{2024, 2, 7}, DsDateTime{1899, 12, 30, 10}, "ABC1D23", "1", "S", "2",
        u + "-bad"};
  };
  std::vector<DsValue> long_plate = good(5);
  // The text has 18 characters and the stream's column allows 20, so it travels intact and the
  // refusal comes from the table's column.
  long_plate[3] = "PLACA-LONGA-DEMAIS";  // past the column: the database refuses it mid-batch
  // "7" can be converted although the field is text, so the upload built from this record and the
  // next fails at its second record and not at the text type itself.
  std::vector<DsValue> text_number = {
      "7", DsDateTime{2024, 2, 7}, kDsNull, "A", "1", "S", "2", u + "-bad"};
  std::vector<DsValue> not_number = text_number;
  not_number[0] = "sete";
  std::vector<DsColumn> no_controle = OrderColumns();
  no_controle.pop_back();
  // The first two streams put a valid record ahead of the bad one, so an intake that stored
  // records as it went would leave a row behind. The other two lack a needed field or cannot be
  // read as a dataset.
  struct Bad {
    const char* what;
    std::string stream;
  } bad[] = {
      {"plate too long", Stream(OrderColumns(), {good(4), long_plate, good(6)})},
      {"numped no number", Stream(OrderColumns("dtAnsiString"), {text_number, not_number})},
      {"field controle missing",
       Stream(no_controle, {{n + 7, kDsNull, kDsNull, "A", "1", "S", "2"}})},
      {"unreadable stream", "isto nao e um dataset"},
  };
  for (const Bad& b : bad) {
    RawReply r = s.Upload("EnvPedidosQUIVAR", "PedidoExterno", b.stream);
    EXPECT_EQ(r.status, 500) << b.what << ": " << r.body;
    EXPECT_EQ(count_all(), before) << b.what;
  }

  // The connection is lost while the intake waits for the table: an error, nothing stored, and
  // the next upload is served as usual.
  db::Connection locker = OpenTestDatabase(), watcher = OpenTestDatabase();
  // With this lock held by another connection, the intake's insert has to wait, which holds it
  // still long enough to be found and killed.
  locker.Execute("lock tables pedidoexterno write");
  // The upload runs on its own thread because it cannot return while the table is locked, and this
  // thread must meanwhile find its connection.
  auto pending = std::async(std::launch::async, [&] {
    return s.Upload("EnvPedidosQUIVAR", "PedidoExterno",
                    Stream(OrderColumns(), {good(8), good(9)}));
  });
  int64_t victim = 0;
  // Zero means not found yet. With 200 rounds of 25 ms the search gives up after about five
  // seconds.
  for (int i = 0; i < 200 && victim == 0; ++i) {
    // The pattern is anchored at the start of the statement, so this query, which contains the
    // same words but begins with select, does not find itself.
    db::Table t = watcher.Query(
        "select id from information_schema.processlist where info like "
        "'insert into pedidoexterno %'");
    if (t.RowCount())
      victim = t.AsInt(0, 0);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_NE(victim, 0) << "the intake never reached its insert";
  // The kill must come before the unlock. In the other order the waiting insert could go through
  // first, and the upload would succeed instead of losing its connection.
  watcher.Execute("kill connection " + std::to_string(victim));
  locker.Execute("unlock tables");
  RawReply lost = pending.get();
  EXPECT_EQ(lost.status, 500) << lost.body;
  EXPECT_EQ(count_all(), before);
  RawReply after =
      s.Upload("EnvPedidosQUIVAR", "PedidoExterno", Stream(OrderColumns(), {good(10), good(11)}));
  EXPECT_EQ(after.status, 200) << after.body;
  // Exactly two more rows: those of this upload, with nothing from the killed one turning up late.
  EXPECT_EQ(count_all(), before + 2);
}

TEST(ExternalOrders, ItemsKeepTheirNumbers) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  const std::string u = "I" + Unique();
  RawReply up =
      s.Upload("EnvItensQUIVAR", "ItemExterno",
               Stream({Col("codprod", "dtInt32"), Col("qt", "dtDouble"), Col("preco", "dtDouble"),
                       Col("subtotal", "dtAnsiString", 20), Col("enviado", "dtAnsiString", 5),
                       Col("codfunc", "dtAnsiString", 10), Col("controle", "dtAnsiString", 50)},
                      {{int64_t{12}, 2.5, 10.90, "27,25", "S", "2", u},
                       {int64_t{13}, 1.0, 0.1, "0,10", "N", "2", u}}));
  ASSERT_EQ(up.status, 200) << up.body;
  // Ordered by codprod so that row 0 is product 12. The quantities and prices were sent as doubles
  // and come back with four decimals, so 0.1, which has no exact binary form, must read 0.1000.
  // The subtotal is text and keeps its decimal comma.
  db::Table rows = db.Query(
      "select concat_ws('|', codprod, qt, preco, subtotal, enviado, codfunc) from "
      "pedidoexternoitens where controle = ? order by codprod",
      {db::Param::Text(u)});
  ASSERT_EQ(rows.RowCount(), 2u);
  EXPECT_EQ(rows.AsText(0, 0), "12|2.5000|10.9000|27,25|S|2");
  EXPECT_EQ(rows.AsText(1, 0), "13|1.0000|0.1000|0,10|N|2");
}

// --- service-order status ---

void AddService(db::Connection& db, int64_t numped, const char* placa, const char* modelo,
                const char* cor, const char* inicio, const char* fim) {
  // A null pointer becomes an SQL null, which is how a caller says that the service has not
  // started or not ended. An empty string would be bound as text instead.
  auto when = [](const char* t) { return t ? db::Param::Text(t) : db::Param::Null(); };
  db.Execute(
      "insert into servicos (numped, descricao, placa, modelo, cor, codfunc, dtInicioServ, "
      "dtFimServ) values (?, 'Teste', ?, ?, ?, 2, ?, ?)",
      {db::Param::Int(numped), db::Param::Text(placa), db::Param::Text(modelo),
       db::Param::Text(cor), when(inicio), when(fim)});
}

// Sends situacao already filled with "como veio", so getting that text back means the service left
// the parameter alone. HTTPSTATUS is looked at first, so that an error reply shows up in the
// comparison instead of passing for an untouched value.
std::string Situacao(ServiceServer& s, const std::string& pedido) {
  rest::RequestParams p;
  p.AddNew("pedido").SetString(pedido);
  p.AddNew("situacao").SetString("como veio");
  rest::RequestParams back = s.Binary("situacaoos", p);
  rest::RequestParam* x = back.Find("situacao");
  rest::RequestParam* status = back.Find("HTTPSTATUS");
  return status ? status->AsString() : x ? x->AsString() : "<absent>";
}

TEST(ServiceStatus, TheFirstMatchingCheckWins) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  const int64_t base = FreshOrderNumber() - 100;
  const char* start = "2024-02-07 08:00:00";
  const char* end = "2024-02-07 09:30:00";
  // The two times decide the state: neither set is waiting, a start alone is in progress, and both
  // set is finished. An end alone matches none of these. Order base+4 has a finished row and a
  // waiting one, inserted in that order, so a check that took the first row found would answer
  // FINALIZADO.
  AddService(db, base + 1, "ESP1A11", "Fiat Argo", "Branco", nullptr, nullptr);
  AddService(db, base + 2, "EXE2B22", "", "", start, nullptr);
  AddService(db, base + 3, "FIN3C33", "Gol", "", start, end);
  AddService(db, base + 4, "FIN4D44", "Onix", "Preto", start, end);        // finished first...
  AddService(db, base + 4, "ESP4D44", "Onix", "Preto", nullptr, nullptr);  // ...waiting wins
  AddService(db, base + 5, "SEM5E55", "", "", nullptr, end);               // ended, never started
  // When no check matches, the two answers differ: the event leaves its parameter as sent, while
  // the page says that the order was not found. Vehicle texts ending in "<div" also prove that no
  // further line follows, as for base+3, which has a model but no colour. For base+5 the plate is
  // blank although its row has one.
  struct Case {
    std::string pedido;
    const char* event;  // situacao after the event
    const char* page;
    const char* vehicle;  // the page's vehicle lines
  } cases[] = {
      {std::to_string(base + 1), "EM ESPERA", "EM ESPERA",
       "Placa: ESP1A11</h3>\n<h3 class=\"display-5 fw-bold\">Modelo: Fiat Argo</h3>\n"
       "<h3 class=\"display-5 fw-bold\">Cor: Branco</h3>\n<div"},
      {std::to_string(base + 2), "EM EXECUÇÃO", "EM EXECUÇÃO", "Placa: EXE2B22</h3>\n<div"},
      {std::to_string(base + 3), "FINALIZADO", "FINALIZADO",
       "Placa: FIN3C33</h3>\n<h3 class=\"display-5 fw-bold\">Modelo: Gol</h3>\n<div"},
      {std::to_string(base + 4), "EM ESPERA", "EM ESPERA", "Placa: ESP4D44</h3>"},
      {std::to_string(base + 5), "como veio", "OS NÃO ENCONTRADA", "Placa: </h3>\n<div"},
      {std::to_string(base + 6), "como veio", "OS NÃO ENCONTRADA", "Placa: </h3>\n<div"},
      {"", "como veio", "OS NÃO ENCONTRADA", "Placa: </h3>\n<div"},
      // Not a number: no order, where a text comparison would have found order base+1.
      {std::to_string(base + 1) + "abc", "como veio", "OS NÃO ENCONTRADA", "Placa: </h3>\n<div"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Situacao(s, c.pedido), c.event) << c.pedido;
    // Takes and discards the window updates queued so far, so that the ones read after the page
    // request belong to that request.
    s.Updates();
    RawReply page = s.Get("/SituacaoOSS?pedido=" + c.pedido);
    ASSERT_EQ(page.status, 200) << c.pedido << ": " << page.body;
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find(std::string("<h1 class=\"display-5 fw-bold\">") + c.page + " </h1>"),
              std::string::npos)
        << c.pedido << "\n"
        << page.body;
    EXPECT_NE(page.body.find(c.vehicle), std::string::npos) << c.pedido << "\n" << page.body;
    // The same page goes to the hidden diagnostics memo.
    std::vector<services::WindowUpdate> memo;
    // Other channels may be updated by the same request, so the count below looks at the
    // diagnostics entries alone.
    for (auto& w : s.Updates())
      if (w.target == services::ActivityChannel::Diagnostics) memo.push_back(w);
    ASSERT_EQ(memo.size(), 1u) << c.pedido;
    EXPECT_EQ(memo[0].op, services::WindowOp::SetText);
    EXPECT_EQ(memo[0].text, page.body);
  }
}

// Markup stored in the plate, model and colour must reach the page escaped. The plate covers all
// five special characters: <b>&'" has to appear as &lt;b&gt;&amp;&#39;&quot;.
TEST(ServiceStatus, PageValuesAreText) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  const int64_t n = FreshOrderNumber();
  AddService(db, n, "<b>&'\"", "<script>alert(1)</script>", "<i>Azul</i>", nullptr, nullptr);
  RawReply page = s.Get("/SituacaoOSS?pedido=" + std::to_string(n));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("Placa: &lt;b&gt;&amp;&#39;&quot;</h3>"), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("Modelo: &lt;script&gt;alert(1)&lt;/script&gt;</h3>"),
            std::string::npos);
  EXPECT_NE(page.body.find("Cor: &lt;i&gt;Azul&lt;/i&gt;</h3>"), std::string::npos);
  // The escaped form being present does not exclude a raw copy elsewhere in the page, so the raw
  // text is searched for as well. The script is sought together with its alert, so a script
  // element of the page itself would not count.
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  EXPECT_EQ(page.body.find("alert(1)</script>"), std::string::npos);
}

// --- replication ---

std::vector<DsColumn> ClientColumns() {
  // Thirteen text fields, then VDD_COD as an integer. Clients fills its rows in this order, and
  // the missing-field test relies on VDD_COD being last when it pops one column.
  std::vector<DsColumn> cols;
  for (const char* name :
       {"CLI_RSOCIAL", "CLI_FANTASIA", "CLI_TELEFONE", "CLI_EMAIL", "CLI_CEP", "CLI_LOGRADOURO",
        "CLI_NUMERO", "CLI_BAIRRO", "CID_IBGE", "CID_DES", "UF", "IE", "CLI_CPFCGC"})
    cols.push_back(Col(name, "dtWideString", 120));
  cols.push_back(Col("VDD_COD", "dtInt32"));
  return cols;
}

// The defaults describe a complete client, so a test states just what it varies. The braces fill
// the members by position: name, document, cep, uf, ibge, vendedor, email. Moving a member changes
// the meaning of the existing lists.
struct ClientSent {
  std::string name, document, cep = "60000000", uf = "CE", ibge = "2304400";
  DsValue vendedor = int64_t{7};
  std::string email = "cliente@exemplo.com.br";
};

std::string Clients(const std::vector<ClientSent>& clients) {
  DsTable t;
  t.name = "memCliente";
  t.columns = ClientColumns();
  // The stream wants ibge before uf and the document near the end, unlike the order in ClientSent,
  // so the members are laid out by hand to fit ClientColumns.
  for (const ClientSent& c : clients)
    t.rows.push_back(
        Inserted({c.name, "Fantasia " + c.name, "(85) 3333-4444", c.email, c.cep, "Rua A", "10",
                  "Centro", c.ibge, "Fortaleza", c.uf, "ISENTO", c.document, c.vendedor}));
  return WriteJsonStream(DsManager{{t}});
}

// The fixed postcode and the 2001 registration date act as marks: a later query shows by them
// whether an upload left the row alone, changed it or made a new one. Returns the generated
// codcli.
int64_t AddClient(db::Connection& db, const std::string& name, const std::string& cpf) {
  return static_cast<int64_t>(
      db.Execute("insert into cadcliente (cliente, cpf, cnpj, cep, dtcadastro) values (?, ?, '', "
                 "'11.111-111', '2001-02-03')",
                 {db::Param::Text(name), db::Param::Text(cpf)})
          .insert_id);
}

// The date comparison gives 1 for a row registered today and 0 for one of AddClient's. Nulls
// vanish from the text except in CodFunc, which is wrapped. Sorting by codcli lists rows of the
// same name in the order they were inserted.
const char* kClientRow =
    "select concat_ws('|', cpf, cnpj, cep, uf, codmunicipio, ifnull(CodFunc, 'null'), "
    "dtcadastro = current_date, fantasia) from cadcliente where cliente = ? order by codcli";

RawReply UploadClients(ServiceServer& s, const std::string& stream) {
  return s.Upload("RepInServer?Direction=Out", "DSFromServer", stream);
}

TEST(Replication, DownloadSendsTheWholeClientViewWhateverTheDirectionText) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  const std::string name = "Baixado " + Unique();
  AddClient(db, name, "");
  // No stream is sent in these calls, and each of the three texts, the empty one included, must
  // bring back the view.
  for (const char* direction : {"out", "In", ""}) {
    rest::RequestParams p;
    p.AddNew("Direction").SetString(direction);
    rest::RequestParams back = s.Binary("RepInServer", p);
    rest::RequestParam* ds = back.Find("DSFromClient");
    ASSERT_NE(ds, nullptr) << direction;
    std::string json = ds->AsString();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The spaces and the order of the keys are part of what is checked.
    EXPECT_EQ(json.rfind("{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", "
                         "\"Encoded\":\"true\", \"ValueType\":\"ovDataSet\", "
                         "\"tabelaservidor\":[{\"fields\":[{\"Field\":\"CLI_COD\"",
                         0),
              0u)
        << direction << ": " << json.substr(0, 200);
    // Field values travel in Base64, so the name is sought in its encoded form, with the quotes
    // around it so that it is the whole value.
    EXPECT_NE(json.find("\"" + rest::Base64Encode(name) + "\""), std::string::npos) << direction;
  }
}

TEST(Replication, UploadInsertsOrUpdatesByDocument) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  const std::string u = Unique();
  const std::string cpf = RandomDigits(11), cnpj = RandomDigits(14), bare = RandomDigits(14);
  // Eleven digits such as 12345678901 become 123.456.789-01, which is 14 characters long. That
  // length matters below, because a bare CNPJ has 14 characters too.
  const std::string cpf_form =
      cpf.substr(0, 3) + "." + cpf.substr(3, 3) + "." + cpf.substr(6, 3) + "-" + cpf.substr(9, 2);
  const std::string cnpj_form = cnpj.substr(0, 2) + "." + cnpj.substr(2, 3) + "." +
                                cnpj.substr(5, 3) + "/" + cnpj.substr(8, 4) + "-" +
                                cnpj.substr(12, 2);
  // Two clients share the CPF: the first is the one found, and only it changes.
  const std::string old_name = "Antigo " + u, twin_name = "Gemeo " + u;
  // Stored before its twin, so it has the lower codcli and is the row the upload must find.
  const int64_t old_code = AddClient(db, old_name, cpf_form);
  AddClient(db, twin_name, cpf_form);

  const std::string edited = "Editado " + u;
  std::vector<ClientSent> sent(7);
  sent[0] = {edited, cpf};  // found by its CPF, sent bare
  // The expected row shows the clean-up: the spaces around the document go, "CEará" is cut to its
  // first three characters, and 23.044-00 is reduced to the number 2304400.
  sent[1] = {"Empresa " + u, "  " + cnpj_form + " ", "60.000-000", "CEará", "23.044-00"};
  // Fourteen characters is the length of a formatted CPF, so this bare CNPJ is stored as one: its
  // first 11 digits are formatted and the last three dropped. The short postcode 600 becomes
  // "60.0-", a code without digits becomes 0, and the null seller stays null.
  sent[2] = {"Catorze " + u, bare, "600", "SP", "sem codigo", kDsNull};
  sent[3] = {"SemDoc1 " + u, "", "", "", ""};
  // Texts without digits leave nothing to store, so both the document and the postcode end up
  // empty, and the client counts as one without a document.
  sent[4] = {"SemDoc2 " + u, "nao informado", "sem cep"};
  // The kind is chosen by the length of the text, not by its digits: there are just 12 of them
  // here. They fill the CNPJ pattern as far as they reach, so the last group stays empty after the
  // hyphen.
  sent[5] = {"Quinze " + u, cpf_form + "9"};  // 15 characters: a CNPJ form
  sent[6] = {"SemDoc1 " + u, ""};             // sent again: no document, a new row again
  RawReply up = UploadClients(s, Clients(sent));
  ASSERT_EQ(up.status, 200) << up.body;

  // The old name must be gone: the row was renamed in place, as the unchanged code and
  // registration date confirm next.
  EXPECT_EQ(
      Count(db, "select count(*) from cadcliente where cliente = ?", {db::Param::Text(old_name)}),
      0);
  EXPECT_EQ(Cell(db, "select concat_ws('|', codcli, dtcadastro) from cadcliente where cliente = ?",
                 {db::Param::Text(edited)}),
            std::to_string(old_code) + "|2001-02-03");
  struct Expect {
    std::string name;
    std::vector<std::string> rows;
  } expect[] = {
      {edited, {cpf_form + "||60.000-000|CE|2304400|7|0|Fantasia " + edited}},
      {twin_name, {cpf_form + "||11.111-111|null|0"}},  // its nulls are left out
      {"Empresa " + u, {"|" + cnpj_form + "|60.000-000|CEa|2304400|7|1|Fantasia Empresa " + u}},
      {"Catorze " + u,
       {bare.substr(0, 3) + "." + bare.substr(3, 3) + "." + bare.substr(6, 3) + "-" +
        bare.substr(9, 2) + "||60.0-|SP|0|null|1|Fantasia Catorze " + u}},
      {"SemDoc1 " + u,
       {"||||0|7|1|Fantasia SemDoc1 " + u, "||60.000-000|CE|2304400|7|1|Fantasia SemDoc1 " + u}},
      {"SemDoc2 " + u, {"|||CE|2304400|7|1|Fantasia SemDoc2 " + u}},
      {"Quinze " + u,
       {"|" + cpf.substr(0, 2) + "." + cpf.substr(2, 3) + "." + cpf.substr(5, 3) + "/" +
        cpf.substr(8, 3) + "9-|60.000-000|CE|2304400|7|1|Fantasia Quinze " + u}},
  };
  for (const Expect& e : expect) {
    db::Table rows = db.Query(kClientRow, {db::Param::Text(e.name)});
    std::vector<std::string> got;
    for (size_t r = 0; r < rows.RowCount(); ++r) got.push_back(rows.AsText(r, 0));
    // Comparing whole lists also fails on an extra row, so an update that wrongly inserted would
    // be noticed, as would a missing second SemDoc1.
    EXPECT_EQ(got, e.rows) << e.name;
  }
}

TEST(Replication, FailedUploads) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  const std::string u = Unique();
  // Empties the log first, so that the single line expected below is the one the unreadable stream
  // caused.
  s.LogLines();

  // An unreadable stream is logged, then fails the call.
  RawReply broken = UploadClients(s, "{\"FDBS\": nada");
  EXPECT_EQ(broken.status, 500) << broken.body;
  std::vector<std::string> lines = s.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(broken.body.find(lines[0]), std::string::npos) << lines[0] << " / " << broken.body;

  // A missing field fails at the first record.
  DsTable t;
  t.columns = ClientColumns();
  t.columns.pop_back();
  // Thirteen values, to match the columns left once VDD_COD is gone.
  std::vector<DsValue> row(13, std::string("x"));
  row[0] = "SemVendedor " + u;
  t.rows.push_back(Inserted(row));
  RawReply missing = UploadClients(s, WriteJsonStream(DsManager{{t}}));
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.find("VDD_COD"), std::string::npos) << missing.body;
  EXPECT_EQ(Count(db, "select count(*) from cadcliente where cliente = ?",
                  {db::Param::Text("SemVendedor " + u)}),
            0);

  // No transaction here: a client stored before a refused one stays, and the call fails.
  ClientSent first{"Primeiro " + u, RandomDigits(11)};
  ClientSent refused{"Recusado " + u, RandomDigits(11)};
  // The stream's column allows 120 characters, so 101 of them arrive whole and it is the database
  // that refuses the record.
  refused.email = std::string(101, 'e');
  RawReply partial = UploadClients(s, Clients({first, refused}));
  EXPECT_EQ(partial.status, 500) << partial.body;
  // The database's own words go to the log only, under the reference the client is given.
  EXPECT_EQ(partial.body.find("too long"), std::string::npos) << partial.body;
  const std::string kReference = "Database error (reference ";
  const size_t at = partial.body.find(kReference);
  ASSERT_NE(at, std::string::npos) << partial.body;
  // The reference is the eight characters after the opening bracket. It ties the reply to its log
  // line without showing the client the database's message.
  const std::string reference = partial.body.substr(at + kReference.size(), 8);
  size_t logged = 0;
  // Each line adds 1 if it holds both the reference and the database's words, so a total of 1
  // means the two stand together in a single line.
  for (const std::string& line : s.LogLines())
    logged +=
        line.find(reference) != std::string::npos && line.find("too long") != std::string::npos;
  EXPECT_EQ(logged, 1u) << reference;
  EXPECT_EQ(
      Count(db, "select count(*) from cadcliente where cliente = ?", {db::Param::Text(first.name)}),
      1);
  EXPECT_EQ(Count(db, "select count(*) from cadcliente where cliente = ?",
                  {db::Param::Text(refused.name)}),
            0);
}

// The Spanish-language setting is read in the module's own session, where a temporary table
// stands in for paramgerais; the shared setting other tests read stays as it is.
TEST(Replication, SpanishDocumentsAreKeptAsTyped) {
  auto env = std::make_shared<services::ServiceEnvironment>();
  env->database = TestDatabase();
  db::Connection db = OpenTestDatabase();
  const std::string u = Unique();
  const std::string doc = "X-" + u;

  auto upload = [&](const std::vector<ClientSent>& clients) {
    // A new context for each upload. Its connection must be the one the replication uses, as a
    // temporary table is visible only to the session that created it and there hides the real
    // table of the same name.
    services::EventContext context(env);
    context.Connection().Execute(
        "create temporary table paramgerais (CodFilial int primary key, EspanholAPP char(1))");
    context.Connection().Execute("insert into paramgerais values (1, 'S')");
    rest::RequestParams p;
    p.AddNew("Direction").SetString("Out");
    rest::RequestParam& ds = p.AddNew("DSFromServer");
    ds.SetKind(rest::ValueKind::Stream);
    ds.LoadFromStream(Clients(clients));
    std::string result;
    services::ReplicateClients(context, p, result);
  };
  // The first upload stores the document without its outer spaces. The second sends it bare and
  // must find that row and rename it. The client with a blank document cannot be found again, so
  // it is inserted twice.
  upload({{"Espanhol " + u, "  " + doc + "  ", "28013"}, {"SinDoc " + u, "   "}});
  upload({{"Espanhol editado " + u, doc, "28013"}, {"SinDoc " + u, ""}});

  EXPECT_EQ(Count(db, "select count(*) from cadcliente where cliente = ?",
                  {db::Param::Text("Espanhol " + u)}),
            0);
  // The document keeps its letter and hyphen and goes to the cnpj column, though its length would
  // suit a CPF. The postcode is still formatted the Brazilian way, so 28013 becomes "28.013-".
  EXPECT_EQ(Cell(db, kClientRow, {db::Param::Text("Espanhol editado " + u)}),
            "|" + doc + "|28.013-|CE|2304400|7|1|Fantasia Espanhol editado " + u);
  EXPECT_EQ(Count(db, "select count(*) from cadcliente where cliente = ?",
                  {db::Param::Text("SinDoc " + u)}),
            2);
}

}  // namespace
