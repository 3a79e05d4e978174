// Sign-in and device configuration, the existing-client check, order queries and printing,
// against the demo database: what each call answers and what it leaves in the database.
#include <gtest/gtest.h>

#include <random>

#include "rest/protocol/base64.hpp"
#include "service_server.hpp"
#include "services/events.hpp"
#include "services/handlers.hpp"
#include "test_db.hpp"

using namespace orvane;
using orvane::test::OpenTestDatabase;
using orvane::test::ServiceServer;
using rest::ParamDirection;

namespace {

// The random 64-bit number gives each call its own device name. Nothing here deletes log rows, so
// this is what lets LogRows count the rows of one sign-in apart from those of earlier runs.
std::string UniqueDevice() {
  static std::mt19937_64 rng(std::random_device{}());
  return "dev-" + std::to_string(rng());
}

// CodFunc is sent only when codfunc_sent is given, and then as InOut so that the reply can carry
// it back. Without it the CodFunc in the reply comes from the server alone.
rest::RequestParams SignIn(ServiceServer& s, const std::string& email, const std::string& senha,
                           const std::string& device, const char* codfunc_sent = nullptr) {
  rest::RequestParams p;
  p.AddNew("Email").SetString(email);
  p.AddNew("Senha").SetString(senha);
  p.AddNew("DeviceID").SetString(device);
  if (codfunc_sent) {
    auto& c = p.AddNew("CodFunc");
    c.SetDirection(ParamDirection::InOut);
    c.SetString(codfunc_sent);
  }
  return s.Binary("Configuracao", p);
}

// A missing parameter becomes the text "<absent>", so an expectation on it fails with a readable
// value instead of reading through a null pointer.
std::string Out(const rest::RequestParams& p, const char* name) {
  rest::RequestParam* x = p.Find(name);
  return x ? x->AsString() : "<absent>";
}

// Writes usuario only when a row was found, so the caller's starting value survives when there is
// none. With several rows the name comes from the first one returned.
int64_t LogRows(db::Connection& c, const std::string& device, std::string* usuario = nullptr) {
  db::Table t = c.Query("select usuario, DtConexao = current_date from log_orvane where imei = ?",
                        {db::Param::Text(device)});
  if (usuario && t.RowCount()) *usuario = t.AsText(0, 0);
  return static_cast<int64_t>(t.RowCount());
}

TEST(Configuracao, SuccessfulSignInBindsTheDeviceAndLogs) {
  ServiceServer s(test::TestDatabase());
  db::Connection db = OpenTestDatabase();
  std::string device = UniqueDevice();
  rest::RequestParams out = SignIn(s, "ana.ribeiro@roziza.com.br", "roziza2024", device);
  EXPECT_EQ(Out(out, "CodFunc"), "1");
  EXPECT_EQ(Out(out, "Liberado"), "S");
  // The expected settings are read from the database, so the test holds whatever values the demo
  // data has for branch 1.
  db::Table settings = db.Query(
      "select VersaoApp, VersaoAppBeauty, ExibeEstoqueAPP, EspanholAPP, ImportaCidadesAPP, "
      "CriticarEstoqueAPP, AlteraPrecoAPP, DescontoProdAPP, TipoTabelaAPP from paramgerais "
      "where CodFilial = 1");
  // outputs[i] is compared with column i of the query above, so both lists must keep the same
  // order: VersaoAtual answers VersaoApp, ImportaCidade answers ImportaCidadesAPP.
  const char* outputs[] = {"VersaoAtual",    "VersaoAtualBeauty", "ExibeEstoque",
                           "Espanhol",       "ImportaCidade",     "CriticarEstoqueAPP",
                           "AlteraPrecoAPP", "DescontoProdAPP",   "TipoTabelaAPP"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Out(out, outputs[i]), settings.AsText(0, i)) << outputs[i];
  std::vector<std::string> lines = s.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix. The rest of the line changes from run to run and is
  // left unchecked.
  EXPECT_EQ(lines[0].rfind("Vendedor Ana Paula Ribeiro Conectou às ", 0), 0u) << lines[0];
  EXPECT_EQ(db.Query("select DeviceID from cadfunc where codfunc = 1").AsText(0, 0), device);
  std::string usuario;
  EXPECT_EQ(LogRows(db, device, &usuario), 1);
  EXPECT_EQ(usuario, "Ana Paula Ribeiro");
}

TEST(Configuracao, RefusedSignIns) {
  ServiceServer s(test::TestDatabase());
  db::Connection db = OpenTestDatabase();
  for (const char* senha : {"errada", "ROZIZA2024"}) {  // letter case matters
    // A new device for each attempt keeps the expected count at 1 on both passes of the loop.
    std::string device = UniqueDevice();
    rest::RequestParams out = SignIn(s, "ana.ribeiro@roziza.com.br", senha, device);
    EXPECT_EQ(Out(out, "CodFunc"), "1000") << senha;
    EXPECT_EQ(Out(out, "Liberado"), "N") << senha;
    // Starting from "?" tells a logged row with an empty name from no row at all, which would
    // leave the "?" in place.
    std::string usuario = "?";
    EXPECT_EQ(LogRows(db, device, &usuario), 1);
    EXPECT_EQ(usuario, "");
  }
  EXPECT_TRUE(s.LogLines().empty());
  // An inactive employee is told so, not refused.
  rest::RequestParams inactive =
      SignIn(s, "roberto.teixeira@roziza.com.br", "rnt2023", UniqueDevice());
  EXPECT_EQ(Out(inactive, "CodFunc"), "10");
  EXPECT_EQ(Out(inactive, "Liberado"), "N");
}

TEST(Configuracao, ShortEmailAndShortDeviceSkipTheirSteps) {
  ServiceServer s(test::TestDatabase());
  db::Connection db = OpenTestDatabase();
  std::string device = UniqueDevice();
  // The address has six characters with its blanks and four without. No employee is looked for, so
  // the 77 comes back, yet the device is long enough for the attempt to be logged.
  rest::RequestParams out = SignIn(s, " a@b. ", "x", device, "77");
  EXPECT_EQ(Out(out, "CodFunc"), "77");  // kept as sent
  EXPECT_TRUE(s.LogLines().empty());
  EXPECT_EQ(LogRows(db, device), 1);
  // Here the address is good and the device has five characters between its blanks: the sign-in
  // succeeds but leaves no log row.
  rest::RequestParams no_device = SignIn(s, "ana.ribeiro@roziza.com.br", "roziza2024", " 12345 ");
  EXPECT_EQ(Out(no_device, "CodFunc"), "1");
  EXPECT_EQ(LogRows(db, " 12345 "), 0);
}

TEST(NovoCliente, DocumentForms) {
  // Without the Spanish setting, a value that is not already punctuated is cut into CPF groups:
  // 12345678000195 keeps its first eleven digits and becomes 123.456.780-00, and 123 fills just
  // the first group. With the setting, the text is only trimmed.
  struct Case {
    const char* sent;
    bool spanish;
    const char* looked_up;
  } cases[] = {{"123.456.789-09", false, "123.456.789-09"},
               {"123 456 789 09", false, "123.456.789-09"},
               {"12.345.678/0001-95", false, "12.345.678/0001-95"},
               {"12345678000195", false, "123.456.780-00"},
               {"abc", false, "000.000.000-00"},
               {"123", false, "123..-"},
               {" 12345678000195 ", true, "12345678000195"}};
  for (const Case& c : cases)
    EXPECT_EQ(services::DocumentForm(c.sent, c.spanish), c.looked_up) << c.sent;
}

TEST(NovoCliente, FindsTheClientByCpfOrCnpj) {
  ServiceServer s(test::TestDatabase());
  db::Connection db = OpenTestDatabase();
  // Each underscore in LIKE matches exactly one character, so this picks a client whose document
  // is stored in the punctuated CPF form.
  db::Table known = db.Query(
      "select codcli, cpf from cadcliente where cpf like '___.___.___-__' order by codcli limit 1");
  ASSERT_EQ(known.RowCount(), 1u);
  // The request carries bare digits while the database holds the punctuated form, so the client is
  // found only if the service formats the number before the lookup.
  std::string digits;
  for (char c : known.AsText(0, 1))
    if (c >= '0' && c <= '9') digits += c;
  // Field values travel as Base64 in this reply, so the expected code is encoded before the
  // search.
  test::RawReply found = s.Get("/NovoCliente?CPF_CNPJ=" + digits);
  EXPECT_NE(found.body.find("\"CODCLI\":\"" + rest::Base64Encode(known.AsText(0, 0)) + "\""),
            std::string::npos)
      << found.body;
  test::RawReply none = s.Get("/NovoCliente?CPF_CNPJ=000.000.000-01");
  EXPECT_NE(none.body.find("\"CODCLI\":null"), std::string::npos) << none.body;
}

TEST(OrderQueries, ListAndPrint) {
  ServiceServer s(test::TestDatabase());
  db::Connection db = OpenTestDatabase();
  db::Table any = db.Query("select numped, codfunc, codfilial from pedido order by numped limit 1");
  ASSERT_EQ(any.RowCount(), 1u);
  std::string numped = any.AsText(0, 0), vendedor = any.AsText(0, 1);
  test::RawReply one = s.Get("/getPedidos?id=" + numped);
  EXPECT_EQ(one.body.rfind("{\"produto\": [{", 0), 0u) << one.body.substr(0, 60);
  EXPECT_EQ(one.body.find("}, {"), std::string::npos);  // a single row
  int64_t by_seller =
      db.Query("select count(*) from PEDIDO where VDD_COD = ?", {db::Param::Text(vendedor)})
          .AsInt(0, 0);
  std::string listed = s.Get("/getPedidos?vendedor=" + vendedor).body;
  size_t rows = 0;
  // Counts rows by their opening {" marks. The search starts at index 1, which skips the brace of
  // the enclosing object at index 0.
  for (size_t at = 0; (at = listed.find("{\"", at + 1)) != std::string::npos;) ++rows;
  EXPECT_EQ(static_cast<int64_t>(rows), by_seller);

  // Set to 'S' first, so that the 'N' read below can only come from the print call.
  db.Execute("update pedido set impresso = 'S' where numped = ?", {db::Param::Text(numped)});
  test::RawReply print = s.Get("/ImprimirPedido?NumPed=" + numped);
  EXPECT_EQ(print.status, 200);
  EXPECT_EQ(print.body, "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}");
  EXPECT_EQ(db.Query("select impresso from pedido where numped = ?", {db::Param::Text(numped)})
                .AsText(0, 0),
            "N");
  // A print call without an order number is still answered with 200.
  EXPECT_EQ(s.Get("/ImprimirPedido").status, 200);
}

}  // namespace
