// Hostile text against every event: each parameter of each event in turn gets a table of hostile
// values (SQL injection, path traversal, header injection, broken and unusual encodings,
// oversize values), sent as the app sends parameters: in the query of a GET, as a parameter JSON
// in a form, or in a binary parameter list. Every call must get a real HTTP reply, the server
// must keep answering, and the database must stay exactly as it was: a value is data, never SQL.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <variant>

#include <fmt/format.h>

#include "rest/event_table.hpp"
#include "rest/protocol/json_param.hpp"
#include "rest/protocol/text.hpp"
#include "service_server.hpp"
#include "services/events.hpp"
#include "services/handlers.hpp"
#include "test_db.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

// --- the hostile values -----------------------------------------------------------------------

struct Payload {
  const char* name;
  std::string value;
  // Placed in the URL as written, so that the server's own URL decoding meets it; otherwise
  // every byte is percent-encoded and the server reads the value itself.
  bool raw_in_url = false;
  // Arrives unchanged whichever way it is sent (valid UTF-8 within the server code page, no
  // blanks at either end, no "&", no double quote first): where an event stores it, it must be
  // stored exactly.
  bool exact = true;
  bool oversize = false;  // beyond the header cap: sent in request bodies only
};

std::string Repeat(std::string_view unit, size_t total) {
  std::string s;
  s.reserve(total + unit.size());
  while (s.size() < total) s += unit;
  return s;
}

std::vector<Payload> Payloads() {
  using namespace std::string_literals;
  return {
      // SQL injection
      {"quote or", "' OR '1'='1"},
      {"numeric or", "1 OR 1=1"},
      {"quote or comment", "1' OR '1'='1' -- x"},
      {"drop table", "1; DROP TABLE cadcliente; --"},
      {"union select", "1' UNION SELECT SenhaVendedor FROM cadfunc -- x"},
      {"escaped quote", "\\' OR 1=1 #"},
      {"trailing backslash", "abc\\"},
      {"double quote", "1\"; DROP TABLE pedido; --"},
      {"comments", "1/**/OR/*!50000 1=1*/ #"},
      {"stacked update", "0'; UPDATE cadfunc SET SenhaVendedor='x' WHERE '1'='1"},
      {"stacked delete", "1); DELETE FROM pedido; --"},
      {"sleep", "1' AND SLEEP(3) AND '1'='1"},
      {"percent quote", "%27", true, false},
      // path traversal
      {"dot dot", "../../etc/passwd"},
      {"encoded dot dot", "..%2f..%2f..%2fetc%2fpasswd", true, false},
      {"absolute path", "/etc/passwd"},
      {"windows dot dot", "..\\..\\windows\\win.ini"},
      {"windows absolute", "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      // header injection
      {"crlf header", "a\r\nSet-Cookie: x=1"},
      {"encoded crlf", "a%0d%0aSet-Cookie:%20x=1", true, false},
      {"response split", "a\r\n\r\nHTTP/1.1 200 OK\r\nX-Injected: 1"},
      // encodings
      {"invalid utf-8", "\xff\xfe\xfd", false, false},
      {"overlong utf-8", "\xc0\xaf\xe0\x80\xaf", false, false},
      {"lone surrogate", "\xed\xa0\x80", false, false},
      {"nul byte", "1\0' OR 1=1"s},
      {"percent nul", "1%00' OR 1=1", true, false},
      {"cp1252 bytes", "Jo\xe3o \x80 \x93x\x94", false, false},
      {"utf-8 accents", "S\xc3\xa3o Jo\xc3\xa3o \xe2\x82\xac"},
      {"long percent run", Repeat("%41", 60000), true, false},
      {"rtl and zero width",
       "\xe2\x80\xae"
       "abc\xe2\x80\x8b\xe2\x80\x8d\xef\xbb\xbf",
       false, false},
      {"emoji", "\xf0\x9f\x98\x80", false, false},
      {"script", "<script>alert(1)</script>"},
      // numbers out of range and oversize
      {"integer overflow", "99999999999999999999999"},
      {"exponent", "1e999"},
      {"100k-digit number", std::string(100000, '9'), false, true, true},
      {"1 MB", Repeat("' OR 1=1 -- ", 1 << 20), false, false, true},
  };
}

// --- the events -------------------------------------------------------------------------------

using Values = std::vector<std::pair<std::string, std::string>>;

// Where an event stores a text as plain data: new rows of `table` (key `key`) carry in `column`
// the text sent for `param`. Those rows are checked and removed after each call.
struct Stored {
  const char* table;
  const char* key;
  const char* column;
  const char* param;
};

struct EventCase {
  const char* event;
  std::vector<const char*> targets;  // parameters that get the hostile values, one at a time
  Values base;                       // the other parameters
  std::optional<Stored> stored = std::nullopt;
  // Parameters the handler only writes or never reads: one call puts the value in all of them.
  bool all_at_once = false;
};

// Codes that name nothing in the demo data: the events that write run every step before their
// first write and then find nothing to write to.
constexpr const char* kNone = "999999";

std::vector<EventCase> Cases() {
  const Values none_treatment = {
      {"codtratamento", kNone}, {"dtagendamento", "45329"}, {"hrsessao", "0D4375"}};
  return {
      {"getClientes", {"cod"}, {}},
      {"getClientes", {"NomeCliente", "DataSetCliente"}, {}, {}, true},
      {"getProdutos", {"id"}, {}},
      {"getCidades", {"ibge_uf", "ibge_cidade"}, {}},
      {"getEstados", {"ibge_uf", "sigla"}, {}},
      {"getVendedores", {"id"}, {}},
      {"getPedidos", {"id", "empresa", "vendedor"}, {}},
      {"getTiposPedido", {"id"}, {}},
      {"getEmpresas", {"id"}, {}},
      {"getCondicoesPagamento", {"id"}, {}},
      {"getPrazos", {"id"}, {}},
      {"getGrupos", {"id"}, {}},
      {"getSubGrupos", {"id"}, {}},
      {"getRedes", {"id"}, {}},
      {"getSegmentos", {"id"}, {}},
      {"getProdutoImagem64", {"id"}, {}},
      {"GetDados", {"cod"}, {}},
      {"NovoCliente", {"CPF_CNPJ", "CODCLI"}, {}},
      {"RepInServer", {"DSFromServer"}, {{"Direction", "Out"}}},
      {"RepInServer", {"DSFromClient", "QtdDias"}, {{"Direction", "Out"}}, {}, true},
      {"RepInServer", {"Direction"}, {}},
      {"Pedidos", {"DSPedidos"}, {}},
      {"GetNumPed", {"numpedtab", "codfunc"}, {{"numpedtab", "1"}, {"codfunc", "1"}}},
      {"GetNumPed",
       {"dtpedido", "NumPedido", "DataSetNumPed"},
       {{"numpedtab", "1"}, {"codfunc", "1"}},
       {},
       true},
      {"PedidosItens", {"DSPedidosItens"}, {}},
      // Sign-in: each half of the login hostile with the other half right.
      {"Configuracao", {"Email"}, {{"Senha", "roziza2024"}}},
      {"Configuracao", {"Senha"}, {{"Email", "ana.ribeiro@roziza.com.br"}}},
      {"Configuracao",
       {"iMei", "VersaoAtual", "Liberado", "CriticarEstoqueAPP", "DescontoProdAPP", "TipoTabelaAPP",
        "AlteraPrecoAPP", "ExibeEstoque", "Espanhol", "ImportaCidade", "VersaoAtualBeauty"},
       {},
       {},
       true},
      // The device's identifier is stored as sent, in the connection log; the employee it is
      // bound to is named by CodFunc, which must name no one when it is no number.
      {"Configuracao", {"DeviceID"}, {}, Stored{"log_orvane", "id", "imei", "DeviceID"}},
      {"Configuracao",
       {"CodFunc"},
       {{"DeviceID", "device-of-the-hostile-test"}},
       Stored{"log_orvane", "id", "imei", "DeviceID"}},
      {"Hora", {"id"}, {}},
      {"ImprimirPedido", {"NumPed"}, {}},
      {"InserirTratamento",
       {"codtratamento", "numsessao", "dtagendamento", "hrsessao", "codfunc", "codmaca",
        "efetivado", "iniciado", "finalizado", "codprod", "vltotal", "percomiss", "vlcomiss",
        "codcli", "qtde"},
       none_treatment},
      {"InserirTratamento",
       {"obs", "CodSessao", "vltratamento", "vlcomissao"},
       none_treatment,
       {},
       true},
      {"ExcluirTratamento",
       {"CodTratamento1", "CodSessao1"},
       {{"CodTratamento1", kNone}, {"CodSessao1", kNone}}},
      {"ExcluirTratamento",
       {"ValorTotal", "ValorComissao", "qtSessao"},
       {{"CodTratamento1", kNone}, {"CodSessao1", kNone}},
       {},
       true},
      {"AssumirServico",
       {"CodSessao", "CodFunc", "CodTratamento"},
       {{"CodSessao", kNone}, {"CodFunc", kNone}, {"CodMaca", kNone}, {"CodTratamento", kNone}}},
      {"AssumirServico",
       {"DeuCerto", "Nome"},
       {{"CodSessao", kNone}, {"CodFunc", kNone}, {"CodMaca", kNone}, {"CodTratamento", kNone}},
       {},
       true},
      // The bed is the one the digits of CodMaca name, whatever else the text holds (the
      // business system's rule); a treatment code beyond any integer ends the call before the
      // bed is marked.
      {"AssumirServico",
       {"CodMaca"},
       {{"CodSessao", kNone}, {"CodFunc", kNone}, {"CodTratamento", "100000000000000000000"}}},
      {"FinalizarAtendimento", {"CodTratameto"}, {}},
      {"InserirAgenda", {"CodCliAgenda"}, {}},
      // A booking stores the user's name as sent.
      {"InserirAgenda",
       {"UsuarioAgenda", "CodAgenda"},
       {{"UsuarioAgenda", "agenda-of-the-hostile-test"}},
       Stored{"cadtratamento", "Codigo", "Usuario", "UsuarioAgenda"}},
      {"InserirAgendaItens",
       {"CodTratAgenda", "codfuncAgenda", "CodCliAgendaItens", "UsurAgenda", "ComandoServer"},
       {{"CodTratAgenda", kNone}}},
      {"InserirAgendaItens",
       {"dtTratAgenda", "hrTratAgenda", "CodProdAgenda", "QtdeAgenda", "ComandoSQL"},
       {{"CodTratAgenda", kNone}},
       {},
       true},
      {"VerificarItens", {"CodTratamentoConsulta"}, {}},
      {"VerificarItens",
       {"CadTratamento", "CadTratamentoItens", "ComandoTratamento", "ComandoItens", "Continua"},
       {{"CodTratamentoConsulta", "1"}},
       {},
       true},
      {"EnvPedidosQUIVAR", {"PedidoExterno"}, {}},
      {"EnvItensQUIVAR", {"ItemExterno"}, {}},
      {"situacaoos", {"pedido", "situacao"}, {}},
      {"SituacaoOSS", {"pedido", "situacao"}, {}},
  };
}

// Every event and context of the module with its declared parameters, names in upper case.
std::map<std::string, std::set<std::string>> Declared() {
  std::map<std::string, std::set<std::string>> out;
  auto add = [&](const std::string& name, const std::vector<rest::RequestParam>& params) {
    auto& set = out[name];
    for (const auto& p : params) set.insert(rest::ToUpper(p.Name()));
  };
  for (const auto& component : services::ServiceEvents().components) {
    if (auto* events = std::get_if<rest::EventComponent>(&component))
      for (const auto& e : events->events) add(e.name, e.params);
    if (auto* contexts = std::get_if<rest::ContextComponent>(&component))
      for (const auto& c : contexts->contexts) add(c.name, c.params);
  }
  return out;
}

// --- the database -----------------------------------------------------------------------------

// Checksums of every table, and the names of every view and routine, of one schema.
using Fingerprint = std::map<std::string, std::string>;

Fingerprint Take(db::Connection& c, const std::string& schema) {
  Fingerprint f;
  db::Table objects = c.Query(
      "select table_name, table_type from information_schema.tables where table_schema = ? "
      "union all select routine_name, routine_type from information_schema.routines "
      "where routine_schema = ?",
      {db::Param::Text(schema), db::Param::Text(schema)});
  std::string tables;
  for (size_t r = 0; r < objects.RowCount(); ++r) {
    std::string name = rest::ToLower(objects.AsText(r, 0)), type = objects.AsText(r, 1);
    f[name] = type;
    if (type == "BASE TABLE")
      tables += (tables.empty() ? "`" : ", `") + schema + "`.`" + name + "`";
  }
  if (tables.empty()) return f;
  db::Table sums = c.Query("checksum table " + tables);
  for (size_t r = 0; r < sums.RowCount(); ++r)
    f[rest::ToLower(sums.AsText(r, 0).substr(schema.size() + 1))] = sums.AsText(r, 1);
  return f;
}

std::string Differences(const Fingerprint& before, const Fingerprint& after) {
  std::string out;
  for (const auto& [name, value] : before) {
    auto it = after.find(name);
    if (it == after.end())
      out += " " + name + " (gone)";
    else if (it->second != value)
      out += " " + name;
  }
  for (const auto& [name, value] : after)
    if (!before.count(name)) out += " " + name + " (new)";
  return out;
}

// --- sending ----------------------------------------------------------------------------------

enum class Transport { kQuery, kParamJson, kBinaryList };

const char* TransportName(Transport t) {
  switch (t) {
    case Transport::kQuery:
      return "GET query";
    case Transport::kParamJson:
      return "parameter JSON";
    default:
      return "binary list";
  }
}

std::string PercentEncoded(std::string_view bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

using Names = std::vector<std::string>;

bool Among(const Names& names, std::string_view name) {
  for (const std::string& n : names)
    if (rest::EqualsNoCase(n, name)) return true;
  return false;
}

// One call of `event` with the base values and the hostile value in each of `targets`.
RawReply Call(ServiceServer& s, const std::string& event, const Values& base, const Names& targets,
              const Payload& payload, Transport how) {
  if (how == Transport::kQuery) {
    std::string query;
    for (const auto& [name, value] : base)
      if (!Among(targets, name)) query += name + "=" + PercentEncoded(value) + "&";
    for (const std::string& t : targets)
      query += t + "=" + (payload.raw_in_url ? payload.value : PercentEncoded(payload.value)) + "&";
    query.pop_back();
    return s.Get("/" + event + "?" + query);
  }
  if (how == Transport::kParamJson) {
    std::string form;
    for (const auto& [name, value] : base)
      if (!Among(targets, name)) form += name + "=" + PercentEncoded(value) + "&";
    for (size_t i = 0; i < targets.size(); ++i) {
      rest::RequestParam p;
      p.SetName(targets[i]);
      p.SetDirection(rest::ParamDirection::In);
      p.SetEncoded(true);
      p.SetString(payload.value);
      form += 'p';
      form += std::to_string(i);
      form += '=';
      form += PercentEncoded(p.ToJSON());
      form += '&';
    }
    form.pop_back();
    return s.Post("/" + event, "application/x-www-form-urlencoded", form);
  }
  rest::RequestParams list;
  for (const auto& [name, value] : base)
    if (!Among(targets, name)) list.AddNew(name).SetString(value);
  for (const std::string& t : targets) list.AddNew(t).SetString(payload.value);
  std::string bytes;
  list.SaveToStream(bytes);
  std::string body =
      "--B1\r\nContent-Disposition: form-data; name=\"binarydata\"; filename=\"p\"\r\n\r\n" +
      bytes + "\r\n--B1--\r\n";
  return s.Post("/" + event, "multipart/form-data; boundary=B1", body, {{"binaryrequest", "true"}});
}

size_t CharCount(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// --- the test ---------------------------------------------------------------------------------

// The run starts a MariaDB of its own for this test (scripts/db, the `lax_database` fixture),
// without strict mode, as many business databases run. There a text compared with a number column
// is read as far as it is a number ("1; DROP TABLE x" is 1) instead of failing the statement, so a
// value that names a row by accident shows as a change. Its own instance also keeps out the other
// tests, which write to the run's database meanwhile.
db::ConnectionSettings LaxDatabase() {
  const char* env = std::getenv("ORVANE_HOSTILE_DB_ENV");
  if (!env) throw std::runtime_error("ORVANE_HOSTILE_DB_ENV is not set");
  return TestDatabase(env);
}

TEST(HostileInput, EveryParameterOfEveryEventKeepsTheDatabaseAndTheServer) {
  const db::ConnectionSettings database = LaxDatabase();
  db::Connection db;
  db.Open(database);
  // Every order marked printed and every device binding distinctive, so that a print request or
  // a device binding that lands on a row shows in the checksums; and an order 1 as there are an
  // employee, a bed and a treatment 1, for the values that begin with "1".
  db.Execute("create temporary table order_one as select * from pedido order by numped limit 1");
  db.Execute("update order_one set numped = 1");
  // Named columns: MySQL refuses any value for a generated one.
  std::string columns;
  const db::Table shape = db.Query("select * from order_one limit 0");
  for (const db::Column& c : shape.Columns())
    if (c.name != "VDD_COD" && c.name != "EMP_COD")
      columns += (columns.empty() ? "" : ", ") + c.name;
  db.Execute("insert into pedido (" + columns + ") select " + columns + " from order_one");
  db.Execute("update pedido set impresso = 'S'");
  db.Execute("update cadfunc set DeviceID = concat('device-', codfunc)");

  const std::vector<EventCase> cases = Cases();
  const std::vector<Payload> payloads = Payloads();

  // The table covers every event and every declared parameter.
  std::map<std::string, std::set<std::string>> uncovered = Declared();
  for (const EventCase& c : cases) {
    ASSERT_TRUE(uncovered.count(c.event)) << c.event << " is no event of the module";
    for (const char* t : c.targets) uncovered[c.event].erase(rest::ToUpper(t));
  }
  for (const auto& [event, params] : uncovered)
    for (const std::string& p : params)
      ADD_FAILURE() << event << "." << p << " gets no hostile text";

  ServiceServer s(database);
  std::vector<std::string> faults;
  auto fault = [&](std::string what) { faults.push_back(std::move(what)); };
  size_t calls = 0;
  auto started = std::chrono::steady_clock::now();

  Fingerprint before = Take(db, database.database);
  for (const EventCase& c : cases) {
    int64_t width = 0;
    if (c.stored)
      width = db.Query(
                    "select character_maximum_length from information_schema.columns where "
                    "table_schema = ? and table_name = ? and column_name = ?",
                    {db::Param::Text(database.database), db::Param::Text(c.stored->table),
                     db::Param::Text(c.stored->column)})
                  .AsInt(0, 0);
    for (size_t p = 0; p < payloads.size(); ++p) {
      const Payload& payload = payloads[p];
      std::vector<Names> calls_of_payload;
      if (c.all_at_once)
        calls_of_payload.emplace_back(c.targets.begin(), c.targets.end());
      else
        for (const char* t : c.targets) calls_of_payload.push_back({t});
      for (size_t t = 0; t < calls_of_payload.size(); ++t) {
        const Names& targets = calls_of_payload[t];
        // Each parameter meets each value once; the three ways of sending take turns, so that
        // every value and every parameter travels each way. Oversize values go in bodies.
        auto how = static_cast<Transport>((p + t) % 3);
        if (payload.oversize && how == Transport::kQuery) how = Transport::kBinaryList;
        std::string call = std::string(c.event) + ".";
        for (const std::string& name : targets) call += (&name == &targets[0] ? "" : ",") + name;
        call += std::string(" <- ") + payload.name + " (" + TransportName(how) + ")";

        int64_t last_key = 0;
        if (c.stored)
          last_key = db.Query(fmt::format("select ifnull(max({}), 0) from {}", c.stored->key,
                                          c.stored->table))
                         .AsInt(0, 0);
        RawReply reply = Call(s, c.event, c.base, targets, payload, how);
        ++calls;
        if (reply.closed_without_reply || reply.status < 200 || reply.status > 599) {
          fault(call + ": no HTTP reply");
          continue;
        }
        if (reply.HasHeader("set-cookie") || reply.HasHeader("x-injected"))
          fault(call + ": a header came from the value");
        if (rest::ContainsNoCase(reply.Header("content-type"), "text/html") &&
            rest::Contains(reply.body, "<script>alert(1)"))
          fault(call + ": markup came from the value");
        if (rest::ContainsNoCase(reply.body, "SQL syntax"))
          fault(call + ": the value reached SQL text: " + reply.body.substr(0, 200));

        if (c.stored) {
          // The text lands as data: as sent, cut at the column's width, or not at all.
          const bool hostile = Among(targets, c.stored->param);
          std::string sent;
          if (hostile)
            sent = payload.value;
          else
            for (const auto& [name, value] : c.base)
              if (rest::EqualsNoCase(name, c.stored->param)) sent = value;
          db::Table rows = db.Query(fmt::format("select {} from {} where {} > ?", c.stored->column,
                                                c.stored->table, c.stored->key),
                                    {db::Param::Int(last_key)});
          if (rows.RowCount() > 1) fault(call + ": more than one row stored");
          if (rows.RowCount() == 1 && (payload.exact || !hostile)) {
            std::string kept = rows.IsNull(0, 0) ? "<null>" : rows.AsText(0, 0);
            bool cut = CharCount(sent) > static_cast<size_t>(width) && sent.rfind(kept, 0) == 0;
            if (kept != sent && !cut)
              fault(call + ": stored as '" + kept.substr(0, 80) + "', sent '" + sent.substr(0, 80) +
                    "'");
          }
          db.Execute(fmt::format("delete from {} where {} > ?", c.stored->table, c.stored->key),
                     {db::Param::Int(last_key)});
        }
      }
      RawReply hora = s.Get("/hora");
      if (hora.status != 200 || hora.body.rfind("{\"HORA\":\"", 0) != 0)
        fault(std::string(c.event) + " <- " + payload.name + ": /hora no longer answers (" +
              std::to_string(hora.status) + ")");
    }
    Fingerprint after = Take(db, database.database);
    if (after != before) {
      fault(std::string(c.event) + " changed the database:" + Differences(before, after));
      before = after;  // the next events are judged on their own
    }
  }

  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%zu calls with %zu hostile values in %.1f s\n", calls, payloads.size(), seconds);
  std::string listed;
  for (size_t i = 0; i < faults.size() && i < 40; ++i) listed += "\n  " + faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:" << listed;
}

}  // namespace
