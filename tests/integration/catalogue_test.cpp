// Catalogue events against the demo database, over HTTP: filters, error policies, the client
// lookup's composite reply and log lines, and the connection state label.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <future>
#include <thread>

#include "rest/http/listener.hpp"
#include "rest/http/reply_memory.hpp"
#include "rest/protocol/rest_params.hpp"
#include "service_server.hpp"
#include "services/events.hpp"
#include "services/handlers.hpp"
#include "test_db.hpp"

using namespace orvane;
using orvane::test::RawReply;
using orvane::test::Request;

namespace {

// Runs a real server per test and compares its HTTP replies with what the same database says when
// queried directly. The tests tell three outcomes apart: a dataset with rows, a dataset with none,
// and this default result, which stands in when a request's error is absorbed. RowCount reads the
// datasets, Count supplies the expected numbers over its own connection, and the server's queued
// updates reveal log lines and the connection label. The expected values come from the data
// present, so the tests need a filled demo database but no fixed row counts.
constexpr std::string_view kOk = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";

using Server = orvane::test::ServiceServer;

// Rows of a raw mode dataset reply {"name": [rows]}.
size_t RowCount(const std::string& body, const char* table) {
  rapidjson::Document d;
  d.Parse(body.c_str());
  // A reply of another shape, kOk included, gives the largest size_t, which matches no expected
  // count. An expected 0 therefore proves an empty dataset and not an absorbed error.
  if (d.HasParseError() || !d.IsObject() || !d.HasMember(table) || !d[table].IsArray())
    return static_cast<size_t>(-1);
  return d[table].Size();
}

// Takes the first column of the first row, so the statement should yield a single number.
int64_t Count(const std::string& sql) {
  db::Connection c;
  c.Open(test::TestDatabase());
  return c.Query(sql).AsInt(0, 0);
}

TEST(Catalogue, PlainLookupsAndTheirFilters) {
  Server s(test::TestDatabase());
  EXPECT_EQ(RowCount(s.Get("/getCidades").body, "cidade"),
            static_cast<size_t>(Count("select count(*) from CIDADE")));
  int64_t sp_cities = Count("select count(*) from CIDADE where UF_IBGE = 35");
  // With no such cities, the comparison below would hold for an empty reply and prove nothing
  // about the filter.
  ASSERT_GT(sp_cities, 0);
  EXPECT_EQ(RowCount(s.Get("/getCidades?ibge_uf=35").body, "cidade"),
            static_cast<size_t>(sp_cities));
  EXPECT_EQ(RowCount(s.Get("/getEstados?sigla=SP").body, "estado"), 1u);
  EXPECT_EQ(RowCount(s.Get("/getEstados?sigla=S'P").body, "estado"), 0u);  // compared as text
  // The first filter alone gave one row above; adding a second that does not fit it leaves none,
  // so the two are joined with "and".
  EXPECT_EQ(RowCount(s.Get("/getEstados?sigla=SP&ibge_uf=33").body, "estado"), 0u);  // both hold

  for (const char* event : {"getEmpresas", "getProdutos", "getVendedores", "getPrazos", "getRedes",
                            "getSegmentos", "getSubGrupos", "getTiposPedido"}) {
    RawReply r = s.Get(std::string("/") + event);
    EXPECT_EQ(r.status, 200) << event;
    EXPECT_EQ(r.body.front(), '{') << event;
    EXPECT_NE(r.body.find("\": ["), std::string::npos) << event << ": " << r.body.substr(0, 80);
  }
  // Envelope events carry the typed header.
  for (const char* event : {"getGrupos", "getCondicoesPagamento"}) {
    RawReply r = s.Get(std::string("/") + event);
    // rfind with position 0 can match only at the start, which makes it a prefix test; the other
    // tests use it the same way.
    EXPECT_EQ(r.body.rfind("{\"PARAMS\":[", 0), 0u) << event;
    EXPECT_NE(r.body.find("\"ValueType\":\"ovDataSet\""), std::string::npos) << event;
  }
  // A filter that is no number is absorbed: the default result, not an empty dataset.
  EXPECT_EQ(s.Get("/getProdutos?id=abc").body, kOk);
}

TEST(Catalogue, ProductPicture) {
  Server s(test::TestDatabase());
  // An unknown id is a valid question with an empty answer, while an absent or empty id, in the
  // next two lines, ends in the default result.
  EXPECT_EQ(RowCount(s.Get("/getProdutoImagem64?id=999999").body, "imagem"), 0u);
  EXPECT_EQ(s.Get("/getProdutoImagem64").body, kOk);
  EXPECT_EQ(s.Get("/getProdutoImagem64?id=").body, kOk);
  // Picks a product that has a picture; the database must hold at least one.
  int64_t first = Count("select min(PRO_COD) from PRODUTO where PRO_IMAGEM_64 is not null");
  RawReply r = s.Get("/getProdutoImagem64?id=" + std::to_string(first));
  EXPECT_EQ(RowCount(r.body, "imagem"), 1u);
  EXPECT_NE(r.body.find("\"PRO_IMAGEM_64\": \""), std::string::npos) << r.body.substr(0, 100);
}

TEST(Catalogue, ClientsWithNameAndLogLines) {
  Server s(test::TestDatabase());
  RawReply all = s.Get("/getClientes");
  ASSERT_EQ(all.status, 200);
  // The dataset sits inside a quoted string without escaping its own quotes, so the reply does not
  // parse as JSON. That is why this test compares text and does not use RowCount.
  ASSERT_EQ(all.body.rfind("{\"meudataset\":\"{\"cliente\": [", 0), 0u) << all.body.substr(0, 80);
  db::Connection c;
  c.Open(test::TestDatabase());
  db::Table first = c.Query("select CLI_RSOCIAL from CLIENTE");
  // Even in a list of all clients, NomeCliente is the name from the first row, read here with an
  // equally unordered select.
  std::string tail = "\", \"NomeCliente\":\"" + std::string(first.Slice(0, 0)) + "\"}";
  EXPECT_EQ(all.body.substr(all.body.size() - tail.size()), tail);

  // Discards what the first lookup logged, so the two lines counted below belong to the second.
  s.Updates();
  RawReply none = s.Get("/getClientes?cod=987654321");
  EXPECT_EQ(none.body, "{\"meudataset\":\"{\"cliente\": []}\", \"NomeCliente\":\"\"}");
  int lines = 0;
  for (const auto& u : s.Updates())
    if (u.target == services::ActivityChannel::Log) {
      EXPECT_EQ(u.text.rfind("Consulta de Clientes ", 0), 0u);
      ++lines;
    }
  // One lookup writes two lines, even when it finds no client.
  EXPECT_EQ(lines, 2);
}

TEST(Catalogue, WholeClientListsAskedAtOnceTakeTurnsAndAllArrive) {
  auto& room = rest::http::LargeReplies();
  // The room is shared by the whole process, so its budget is kept here and put back at the end
  // for the tests that follow.
  const size_t budget = room.Budget();
  room.SetBudget(1);  // each list has the room to itself
  Server s(test::TestDatabase());
  // Other tests add clients meanwhile: a round counts only when the list was the same before and
  // after it.
  for (int round = 0; round < 5; ++round) {
    const std::string before = s.Get("/getClientes").body;
    std::vector<std::future<RawReply>> replies;
    // The async policy forces a thread per request; a deferred call would run only at get(), one
    // after another, and nothing would compete for the room.
    for (int i = 0; i < 4; ++i)
      replies.push_back(std::async(std::launch::async, [&] { return s.Get("/getClientes"); }));
    std::vector<RawReply> got;
    for (auto& r : replies) got.push_back(r.get());
    // The list changed during the round, so a difference would say nothing about the replies;
    // another round is tried, up to five in all.
    if (s.Get("/getClientes").body != before) continue;
    for (const RawReply& r : got) {
      EXPECT_EQ(r.status, 200);
      // EXPECT_TRUE keeps two whole client lists out of the failure output; the sizes are printed
      // instead.
      EXPECT_TRUE(r.body == before) << r.body.size() << " bytes against " << before.size();
    }
    break;
  }
  // Each list's room is given back once it has been written.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A client can hold its full reply a moment before the server gives the room back, so the count
  // is polled for up to 5 s.
  while (room.InUse() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(room.InUse(), 0u);
  room.SetBudget(budget);
}

TEST(Catalogue, GetDadosOnlyThroughTheBinaryReply) {
  Server s(test::TestDatabase());
  int64_t cod = Count("select min(CLI_COD) from CLIENTE");
  EXPECT_EQ(s.Get("/GetDados?cod=" + std::to_string(cod)).body, kOk);
  // Unlike the picture lookup, which absorbs a missing id, this event lets the error through.
  EXPECT_EQ(s.Get("/GetDados").status, 500);  // cod absent: the request fails

  // The app sends the outputs itself, as in-out members of a binary parameter list.
  auto binary = [&](bool with_outputs) {
    rest::RequestParams sent;
    sent.AddNew("cod").SetString(std::to_string(cod));
    if (with_outputs) {
      for (const char* name : {"DataSetDados", "colNome"})
        sent.AddNew(name).SetDirection(rest::ParamDirection::InOut);
    }
    std::string list;
    sent.SaveToStream(list);
    std::string body =
        "--B1\r\nContent-Disposition: form-data; name=\"binarydata\"; filename=\"p\"\r\n\r\n" +
        list + "\r\n--B1--\r\n";
    Request r;
    r.method = "POST";
    r.target = "/GetDados";
    r.password = "pw";
    r.headers = {{"Content-Type", "multipart/form-data; boundary=B1"}, {"binaryrequest", "true"}};
    r.body = body;
    rest::RequestParams back;
    back.LoadFromStream(orvane::test::Send(s.Port(), r).body, true);
    return back;
  };
  rest::RequestParams full = binary(true);
  // Stops the test here if the output is absent, before it is read by name.
  ASSERT_NE(full.Find("DataSetDados"), nullptr);
  std::string dataset = full.Named("DataSetDados").AsString();
  // Only the beginning is compared: the dataset must open with the client asked for, whatever
  // columns follow.
  EXPECT_EQ(dataset.rfind("{\"cliente\": [{\"CLI_COD\": " + std::to_string(cod), 0), 0u) << dataset;
  db::Connection c;
  c.Open(test::TestDatabase());
  db::Table name =
      c.Query("select CLI_RSOCIAL from CLIENTE where CLI_COD = ?", {db::Param::Int(cod)});
  EXPECT_EQ(full.Named("colNome").AsString(), name.Slice(0, 0));
  // Without DataSetDados in the request, nothing is set.
  rest::RequestParams bare = binary(false);
  EXPECT_EQ(bare.Find("DataSetDados"), nullptr);
  EXPECT_EQ(bare.Find("colNome"), nullptr);
}

TEST(Catalogue, DatabaseFaultsGiveDefaultResultsAndTheServerRecovers) {
  // Three ways to fail: the login is refused, the port does not answer, and the login works but
  // each query meets a missing table.
  db::ConnectionSettings wrong = test::TestDatabase();
  wrong.password += "-wrong";
  db::ConnectionSettings down = test::TestDatabase();
  down.port = 1;
  db::ConnectionSettings empty_db = test::TestDatabase();
  {
    db::Connection c;
    c.Open(empty_db);
    // Runs while empty_db still names the test database, since "vazio" may not exist yet; its name
    // is switched only afterwards. "if not exists" lets the test run again.
    c.Execute("create database if not exists vazio");
  }
  empty_db.database = "vazio";  // every table missing
  for (const auto& settings : {wrong, down, empty_db}) {
    Server s(settings);
    EXPECT_EQ(s.Get("/getPrazos").body, kOk);
    EXPECT_EQ(s.Get("/getClientes").body, kOk);
    // This event needs no database, so its 200 shows that the server still answers after the two
    // failures.
    EXPECT_EQ(s.Get("/hora").status, 200);
  }
  Server back(test::TestDatabase());
  // With good settings the same event gives something other than kOk, so the default results above
  // came from the faults.
  EXPECT_NE(back.Get("/getPrazos").body, kOk);
}

TEST(Catalogue, ConnectionStateLabel) {
  Server s(test::TestDatabase());
  // Returns the last status text among the updates queued since the previous call, or an empty
  // string if there was none.
  auto label = [&] {
    std::string last;
    for (const auto& u : s.Updates())
      if (u.target == services::ActivityChannel::Status) last = u.text;
    return last;
  };
  s.Get("/hora");
  EXPECT_EQ(label(), "");  // no database touched, no change
  s.Get("/getPrazos");
  EXPECT_EQ(label(), "Conectado");
}

}  // namespace
