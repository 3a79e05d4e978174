// Load driver of bench/mixed_load.sh and bench/db_faults.sh: many simultaneous app sessions
// (one connection per request, as the app) running catalogue downloads, sign-ins, order uploads
// and treatment calls against a running serverorvane, checking every reply against what its
// event answers; then the stored orders against the accepted ones.
//
//   mixed_load load --port P --password PW --db-env FILE [--seconds S] [--connections N]
//                   [--faults] [--events FILE] [--deadline-ms MS] [--log FILE]
//   mixed_load external --port P --password PW --rows N --marker TEXT
//   mixed_load finalise --port P --port2 P2 --password PW --db-env FILE [--rounds N]
//
// --faults accepts, besides the normal replies, the replies each event gives for a database
// error (with --balancer also the balancer's reply for a request whose instance died under it);
// --events names a file of "<what> <epoch ms>" lines (kill, up, stop, cont) written by
// the fault script, from which the recovery and stall figures are taken.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dataset_stream_writer.hpp"
#include "db/connection.hpp"
#include "http_client.hpp"
#include "rest/protocol/rest_params.hpp"
#include "test_db.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- requests ----

struct Client {
  int port = 0;
  std::string user = "root", password;
  int timeout_ms = 30000;

  RawReply Send(Request r) const {
    r.user = user;
    r.password = password;
    r.headers.emplace("Connection", "close");
    std::string bytes = r.method + " " + r.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    bytes += "Authorization: " + BasicHeader(r.user, r.password) + "\r\n";
    for (const auto& [k, v] : r.headers) bytes += k + ": " + v + "\r\n";
    if (r.method == "POST") bytes += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    bytes += "\r\n" + r.body;
    return SendRaw(port, bytes, timeout_ms);
  }
  RawReply Get(const std::string& target) const {
    Request r;
    r.target = target;
    return Send(std::move(r));
  }
  RawReply Post(const std::string& target, const std::string& boundary, std::string body,
                bool binary) const {
    Request r;
    r.method = "POST";
    r.target = target;
    r.body = std::move(body);
    r.headers.emplace("Content-Type", "multipart/form-data; boundary=" + boundary);
    if (binary) r.headers.emplace("binaryrequest", "true");
    return Send(std::move(r));
  }
  // A binary parameter list in a "binarydata" part, as the app sends its calls.
  RawReply Binary(const std::string& event,
                  const std::vector<std::pair<std::string, std::string>>& values) const {
    rest::TRestParams p;
    for (const auto& [name, value] : values) p.AddNew(name).SetAsString(value);
    std::string list;
    p.SaveToStream(list);
    return Post(
        "/" + event, "B1",
        "--B1\r\nContent-Disposition: form-data; name=\"binarydata\"; filename=\"p\"\r\n\r\n" +
            list + "\r\n--B1--\r\n",
        true);
  }
  // A dataset stream in a file part, as the app uploads its tables.
  RawReply Upload(const std::string& event, const std::string& part,
                  const std::string& bytes) const {
    return Post("/" + event, "U1",
                "--U1\r\nContent-Disposition: form-data; name=\"" + part +
                    "\"; filename=\"dados.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                    bytes + "\r\n--U1--\r\n",
                false);
  }
};

// A reply body as a line of text: a binary parameter list as its values, other bytes escaped.
std::string Printable(const std::string& body) {
  try {
    rest::TRestParams back;
    back.LoadFromStream(body, true);
    std::string out;
    for (int i = 0; i < back.Count(); ++i) {
      const rest::TJSONParam& p = back.Items(i);
      out += p.ParamName() + "=" + (p.IsNull() ? "<null>" : p.GetAsString()) + " ";
    }
    return out;
  } catch (const std::exception&) {
  }
  return EscapeBytes(body);
}

// Output parameters of a binary reply; empty when the reply is none.
std::map<std::string, std::string> Outputs(const RawReply& r) {
  std::map<std::string, std::string> out;
  if (r.status != 200) return out;
  try {
    rest::TRestParams back;
    back.LoadFromStream(r.body, true);
    for (int i = 0; i < back.Count(); ++i) {
      const rest::TJSONParam& p = back.Items(i);
      std::string name = p.ParamName();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out[name] = p.IsNull() ? "<null>" : p.GetAsString();
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::string OrderHeader(const std::string& app_number, int64_t client) {
  DsTable t;
  t.name = "memPedido";
  t.columns = {Col("PED_COD", "dtAnsiString", 20),
               Col("PRZ_COD", "dtInt32"),
               Col("FPG_COD", "dtInt32"),
               Col("TOTAL", "dtDouble"),
               Col("VDD_COD", "dtInt32"),
               Col("CODTABLET", "dtAnsiString", 20),
               Col("CLI_COD", "dtInt32"),
               Col("PED_NOTAS", "dtAnsiString", 100),
               Col("CODTAB", "dtAnsiString", 10),
               Col("TPD_COD", "dtInt32"),
               Col("locEndereco", "dtAnsiString", 60),
               Col("locNumero", "dtAnsiString", 10),
               Col("locBairro", "dtAnsiString", 40),
               Col("locCEP", "dtAnsiString", 10),
               Col("locEstado", "dtAnsiString", 2),
               Col("locCidade", "dtAnsiString", 40),
               Col("locLongitude", "dtDouble"),
               Col("locLatitude", "dtDouble")};
  t.rows.push_back(
      Inserted({app_number, int64_t{1}, int64_t{1}, 30.0, int64_t{1}, "T-" + app_number, client,
                "Carga", std::string("1"), int64_t{1}, "Rua das Flores", "100", "Centro",
                "60000-000", "CE", "Fortaleza", -38.5, -3.7}));
  return WriteBinaryStream(DsManager{{t}});
}

std::string OrderItems(int64_t client, int64_t numped, int64_t product) {
  DsTable t;
  t.name = "memPedidoItens";
  t.columns = {Col("CLI_COD", "dtInt32"),
               Col("PED_COD_CENTRAL", "dtAnsiString", 20),
               Col("PRO_COD", "dtInt32"),
               Col("VDD_COD", "dtInt32"),
               Col("ITM_QUANTIDADE", "dtDouble"),
               Col("ITM_PRECO_UNITARIO", "dtDouble"),
               Col("ITM_TOTAL_LIQUIDO", "dtDouble"),
               Col("ITM_COD", "dtInt32"),
               Col("PROMOCAO", "dtAnsiString", 20)};
  std::string n = std::to_string(numped);
  t.rows.push_back(Inserted({client, n, product, int64_t{1}, 2.0, 10.0, 20.0, int64_t{1}, "N"}));
  t.rows.push_back(Inserted({client, n, product, int64_t{1}, 1.0, 10.0, 10.0, int64_t{2}, "N"}));
  return WriteBinaryStream(DsManager{{t}});
}

std::string ExternalOrders(int rows, const std::string& marker) {
  DsTable t;
  t.name = "Dados";
  t.columns = {Col("numped", "dtInt32"),           Col("dtPedido", "dtDateTime"),
               Col("hrPedido", "dtDateTime"),      Col("placa", "dtAnsiString", 20),
               Col("total", "dtAnsiString", 20),   Col("enviado", "dtAnsiString", 5),
               Col("codfunc", "dtAnsiString", 10), Col("controle", "dtAnsiString", 50)};
  t.rows.reserve(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i)
    t.rows.push_back(
        Inserted({int64_t{2000000000} - i, DsDateTime{2024, 2, 7}, DsDateTime{1899, 12, 30, 10, 30},
                  "ABC1D23", "123,45", "S", "2", marker}));
  return WriteBinaryStream(DsManager{{t}});
}

// ---- kinds of request and what they answer ----

enum Kind {
  kHora,
  kClientes,
  kProdutos,
  kPrazos,
  kCidades,
  kSignIn,
  kPedidos,
  kGetNumPed,
  kPedidosItens,
  kAgenda,
  kInserirTratamento,
  kAssumirServico,
  kFinalizar,
  kKinds
};
const char* const kKindNames[kKinds] = {"hora",
                                        "getClientes?cod",
                                        "getProdutos",
                                        "getPrazos",
                                        "getCidades",
                                        "Configuracao",
                                        "Pedidos",
                                        "GetNumPed",
                                        "PedidosItens",
                                        "InserirAgenda",
                                        "InserirTratamento",
                                        "AssumirServico",
                                        "FinalizarAtendimento"};

enum Outcome { kOk, kDbError, kUnexpected };

constexpr std::string_view kOkBody = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";

// Texts of the client library and the server when the database is away, stalled, restarting or
// just back: the text an event answers with when its statement fails for that reason.
bool IsDatabaseErrorText(std::string_view body) {
  static const char* const kMarks[] = {"Can't connect to server",
                                       "Lost connection",
                                       "gone away",
                                       "Connection is closed",
                                       "timed out",
                                       "Connection refused",
                                       "Connection was killed",
                                       "Server shutdown",
                                       "Read timeout",
                                       "Write timeout",
                                       "reading communication",
                                       "Error while reading",
                                       "Error while sending",
                                       "Broken pipe",
                                       "handshake",
                                       "Connection reset",
                                       "Too many connections"};
  for (const char* m : kMarks)
    if (body.find(m) != std::string_view::npos) return true;
  return false;
}

struct Verdict {
  Outcome outcome = kUnexpected;
  std::string value;  // what the next step of a flow needs
};

// A reply of an event that fails the request on a database error (500 and the error's text).
Verdict Failing(const RawReply& r, bool ok_when_200, bool faults) {
  if (r.status == 200 && ok_when_200) return {kOk, {}};
  if (faults && r.status == 500 && IsDatabaseErrorText(r.body)) return {kDbError, {}};
  return {kUnexpected, {}};
}

struct Record {
  uint8_t kind;
  uint8_t outcome;
  int64_t start_ms, end_ms;
};

struct Sample {
  Kind kind;
  int status;
  std::string body;
  int64_t ms;
};

struct Setup {
  int64_t client = 0, order_product = 0, service_product = 0, employee = 1;
  std::string employee_name;
  std::vector<int64_t> beds;
};

struct Shared {
  Client http;
  Setup setup;
  bool faults = false;
  bool balancer = false;
  std::string prefix;  // of the app's order numbers and the treatments' user, this run's own
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sequence{0};
  std::mutex mutex;
  std::vector<Sample> samples;  // unexpected replies, the first few
  int64_t unexpected = 0;
  std::set<std::string> orders_accepted, orders_rejected;  // app numbers
  std::set<std::string> items_accepted;                    // app numbers whose items were stored
  std::set<int64_t> billed;                                // treatments billed
};

struct StaffMember {
  const char* email;
  const char* password;
  const char* codfunc;
};
// The demo database's active staff.
const StaffMember kStaff[] = {{"ana.ribeiro@roziza.com.br", "roziza2024", "1"},
                              {"carlos.lima@roziza.com.br", "cel2024", "2"},
                              {"fernanda.santos@roziza.com.br", "fos2024", "3"},
                              {"marcos.araujo@roziza.com.br", "mva2024", "4"},
                              {"juliana.costa@roziza.com.br", "jmc2024", "5"},
                              {"patricia.ferreira@roziza.com.br", "pgf2024", "6"},
                              {"renata.pereira@roziza.com.br", "rap2024", "7"},
                              {"camila.barbosa@roziza.com.br", "crb2024", "8"},
                              {"luciana.dias@roziza.com.br", "lcd2024", "9"}};

class Session {
 public:
  Session(Shared& s, int index) : s_(s), index_(index), rng_(std::random_device{}() + index) {}

  void Run() {
    while (!s_.stop.load(std::memory_order_relaxed)) {
      int pick = static_cast<int>(rng_() % 100);
      if (pick < 5)
        Simple(kHora, "/hora");
      else if (pick < 25)
        Simple(kClientes, "/getClientes?cod=" + std::to_string(s_.setup.client + rng_() % 4));
      else if (pick < 33)
        Simple(kProdutos, "/getProdutos");
      else if (pick < 41)
        Simple(kPrazos, "/getPrazos");
      else if (pick < 49)
        Simple(kCidades, "/getCidades?ibge_uf=23");
      else if (pick < 64)
        SignIn();
      else if (pick < 84)
        OrderFlow();
      else
        TreatmentFlow();
    }
  }

  std::vector<Record> records;

 private:
  template <typename F>
  Verdict Timed(Kind kind, F&& call) {
    int64_t start = NowMs();
    RawReply r;
    Verdict v;
    try {
      r = call();
      v = Check(kind, r);
    } catch (const std::exception& e) {
      r.body = std::string("client: ") + e.what();
    }
    int64_t end = NowMs();
    // Behind a balancer, a request whose instance was killed under it gets the balancer's reply.
    if (v.outcome == kUnexpected && s_.faults && s_.balancer &&
        (r.status == 0 || r.status == 502 || r.status == 503 || r.status == 504))
      v.outcome = kDbError;
    if (r.status == 0 && r.body.empty())
      r.body = end - start >= s_.http.timeout_ms ? "<no reply in time>" : "<closed without reply>";
    records.push_back({static_cast<uint8_t>(kind), static_cast<uint8_t>(v.outcome), start, end});
    if (v.outcome == kUnexpected) {
      std::lock_guard lock(s_.mutex);
      ++s_.unexpected;
      if (s_.samples.size() < 20)
        s_.samples.push_back({kind, r.status, Printable(r.body).substr(0, 300), end - start});
    }
    return v;
  }

  Verdict Check(Kind kind, const RawReply& r) {
    const bool f = s_.faults;
    switch (kind) {
      case kHora:
        return {r.status == 200 && r.body.rfind("{\"HORA\":\"", 0) == 0 ? kOk : kUnexpected, {}};
      case kClientes:
        if (r.status == 200 && r.body.rfind("{\"meudataset\":\"{\"cliente\": [", 0) == 0 &&
            r.body.find("\"NomeCliente\":\"") != std::string::npos)
          return {kOk, {}};
        // The lookups answer their default result when the database fails.
        return {f && r.status == 200 && r.body == kOkBody ? kDbError : kUnexpected, {}};
      case kProdutos:
      case kPrazos:
      case kCidades: {
        static const char* const kTable[] = {"{\"produto\": [", "{\"prazo\": [", "{\"cidade\": ["};
        const char* head = kTable[kind - kProdutos];
        if (r.status == 200 && r.body.rfind(head, 0) == 0) return {kOk, {}};
        return {f && r.status == 200 && r.body == kOkBody ? kDbError : kUnexpected, {}};
      }
      case kSignIn: {
        auto out = Outputs(r);
        if (out["CODFUNC"] == signed_in_as_ && out["LIBERADO"] == "S") return {kOk, {}};
        return Failing(r, false, f);
      }
      case kPedidos:
      case kPedidosItens:
      case kFinalizar:
        return Failing(r, true, f);
      case kGetNumPed: {
        static const std::regex number("\"NUMPEDIDO\":(\\d+)");
        std::smatch m;
        if (r.status == 200 && std::regex_search(r.body, m, number) && m[1] != "0")
          return {kOk, m[1]};
        // The lookup leaves its outputs unset when the database fails.
        return {f && r.status == 200 && r.body.find("\"NUMPEDIDO\":null") != std::string::npos
                    ? kDbError
                    : kUnexpected,
                {}};
      }
      case kAgenda:
      case kInserirTratamento:
      case kAssumirServico: {
        auto out = Outputs(r);
        const char* key = kind == kAgenda              ? "CODAGENDA"
                          : kind == kInserirTratamento ? "CODSESSAO"
                                                       : "DEUCERTO";
        std::string v = out.count(key) ? out[key] : "";
        bool good = kind == kAssumirServico
                        ? v == "S" && out["NOME"] == s_.setup.employee_name
                        : !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
        if (good) return {kOk, v};
        return Failing(r, false, f);
      }
      default:
        return {kUnexpected, {}};
    }
  }

  void Simple(Kind kind, const std::string& target) {
    Timed(kind, [&] { return s_.http.Get(target); });
  }

  // Each device signs in as one of the demo's staff, as each has a device of their own.
  void SignIn() {
    const StaffMember& who = kStaff[static_cast<size_t>(index_) % std::size(kStaff)];
    signed_in_as_ = who.codfunc;
    Timed(kSignIn, [&] {
      return s_.http.Binary("Configuracao", {{"Email", who.email},
                                             {"Senha", who.password},
                                             {"DeviceID", "carga-" + std::to_string(index_)}});
    });
  }

  // Header, the number the database gave it, then the items: as the app sends an order.
  void OrderFlow() {
    std::string number = s_.prefix + std::to_string(s_.sequence.fetch_add(1));
    Verdict v = Timed(kPedidos, [&] {
      return s_.http.Upload("Pedidos", "DSPedidos", OrderHeader(number, s_.setup.client));
    });
    {
      std::lock_guard lock(s_.mutex);
      (v.outcome == kOk ? s_.orders_accepted : s_.orders_rejected).insert(number);
    }
    if (v.outcome != kOk) return;
    v = Timed(kGetNumPed,
              [&] { return s_.http.Get("/GetNumPed?numpedtab=" + number + "&codfunc=1"); });
    if (v.outcome != kOk) return;
    int64_t numped = std::stoll(v.value);
    v = Timed(kPedidosItens, [&] {
      return s_.http.Upload("PedidosItens", "DSPedidosItens",
                            OrderItems(s_.setup.client, numped, s_.setup.order_product));
    });
    if (v.outcome == kOk) {
      std::lock_guard lock(s_.mutex);
      s_.items_accepted.insert(number);
    }
  }

  // A booking, a session on it, a professional taking it on a bed, and the bill.
  void TreatmentFlow() {
    const std::string client = std::to_string(s_.setup.client);
    const std::string employee = std::to_string(s_.setup.employee);
    const std::string bed =
        std::to_string(s_.setup.beds[static_cast<size_t>(index_) % s_.setup.beds.size()]);
    Verdict v = Timed(kAgenda, [&] {
      return s_.http.Binary("InserirAgenda",
                            {{"CodCliAgenda", client}, {"UsuarioAgenda", s_.prefix}});
    });
    if (v.outcome != kOk) return;
    std::string treatment = v.value;
    v = Timed(kInserirTratamento, [&] {
      return s_.http.Binary("InserirTratamento",
                            {{"codtratamento", treatment},
                             {"numsessao", "1"},
                             {"dtagendamento", "45329"},
                             {"hrsessao", "0D4375"},
                             {"codfunc", employee},
                             {"codmaca", ""},
                             {"efetivado", "N"},
                             {"iniciado", "N"},
                             {"finalizado", "N"},
                             {"codprod", std::to_string(s_.setup.service_product)},
                             {"codcli", client},
                             {"vltotal", "30,5"},
                             {"percomiss", "10"},
                             {"vlcomiss", "3,05"},
                             {"qtde", "1"}});
    });
    if (v.outcome != kOk) return;
    std::string session = v.value;
    v = Timed(kAssumirServico, [&] {
      return s_.http.Binary("AssumirServico", {{"CodSessao", session},
                                               {"CodFunc", employee},
                                               {"CodMaca", bed},
                                               {"CodTratamento", treatment},
                                               {"DeuCerto", "N"}});
    });
    if (v.outcome != kOk) return;
    v = Timed(kFinalizar, [&] {
      return s_.http.Binary("FinalizarAtendimento", {{"CodTratameto", treatment}});
    });
    if (v.outcome == kOk) {
      std::lock_guard lock(s_.mutex);
      s_.billed.insert(std::stoll(treatment));
    }
  }

  Shared& s_;
  int index_;
  std::string signed_in_as_;
  std::mt19937_64 rng_;
};

// ---- figures ----

double Percentile(std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return static_cast<double>(v[k]);
}

struct Args {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::string Get(const std::string& k, const std::string& def = "") const {
    auto it = values.find(k);
    return it == values.end() ? def : it->second;
  }
  int Int(const std::string& k, int def) const {
    auto it = values.find(k);
    return it == values.end() ? def : std::stoi(it->second);
  }
};

Args Parse(int argc, char** argv) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--faults" || k == "--balancer") {
      a.flags.insert(k);
    } else if (k.rfind("--", 0) == 0 && i + 1 < argc) {
      a.values[k] = argv[++i];
    } else {
      throw std::runtime_error("unknown argument " + k);
    }
  }
  return a;
}

db::Connection OpenDatabase(int wait_s) {
  for (int i = 0;; ++i) {
    try {
      db::Connection c;
      c.Open(TestDatabase());
      return c;
    } catch (const db::DbError&) {
      if (i >= wait_s * 10) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

Setup Prepare(db::Connection& db, int beds) {
  Setup s;
  s.client = db.Query("select min(codcli) from cadcliente").AsInt(0, 0);
  s.employee_name = db.Query("select nome from cadfunc where codfunc = 1").AsText(0, 0);
  // Products of the load's own: no resale, so that no stock runs out however long the run.
  s.order_product = static_cast<int64_t>(
      db.Execute("insert into cadprod (descricao, revenda, punit, pcusto, qtestoque, percomis, "
                 "PerComissExt) values ('Produto de carga', 'N', 10, 6, 0, 10, 5)")
          .insert_id);
  s.service_product = static_cast<int64_t>(
      db.Execute("insert into cadprod (descricao, revenda, servico, punit, percomis) "
                 "values ('Serviço de carga', 'N', 'S', 30.5, 10)")
          .insert_id);
  for (int i = 0; i < beds; ++i)
    s.beds.push_back(static_cast<int64_t>(
        db.Execute("insert into cadmacas (descricao) values ('Maca de carga')").insert_id));
  return s;
}

std::vector<std::pair<std::string, int64_t>> ReadEvents(const std::string& path) {
  std::vector<std::pair<std::string, int64_t>> events;
  std::ifstream in(path);
  std::string what;
  int64_t at;
  while (in >> what >> at) events.emplace_back(what, at);
  return events;
}

int RunLoad(const Args& a) {
  Shared s;
  s.http.port = a.Int("--port", 0);
  s.http.password = a.Get("--password");
  s.http.timeout_ms = a.Int("--timeout-ms", 30000);
  s.faults = a.flags.count("--faults") > 0;
  s.balancer = a.flags.count("--balancer") > 0;
  const int connections = a.Int("--connections", 64);
  const int seconds = a.Int("--seconds", 60);
  const int deadline_ms = a.Int("--deadline-ms", 2000);
  setenv("ORVANE_TEST_DB_ENV", a.Get("--db-env").c_str(), 1);
  {
    std::mt19937_64 rng(std::random_device{}());
    char buf[16];
    std::snprintf(buf, sizeof buf, "L%05u-", static_cast<unsigned>(rng() % 100000));
    s.prefix = buf;
  }
  {
    db::Connection db = OpenDatabase(5);
    s.setup = Prepare(db, connections);
  }

  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<std::thread> threads;
  const int64_t t0 = NowMs();
  for (int i = 0; i < connections; ++i) {
    sessions.push_back(std::make_unique<Session>(s, i));
    threads.emplace_back([&, i] { sessions[static_cast<size_t>(i)]->Run(); });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  s.stop = true;
  for (auto& t : threads) t.join();
  const int64_t t1 = NowMs();
  const double elapsed = static_cast<double>(t1 - t0) / 1000.0;

  std::vector<Record> all;
  for (auto& session : sessions)
    all.insert(all.end(), session->records.begin(), session->records.end());
  std::sort(all.begin(), all.end(),
            [](const Record& x, const Record& y) { return x.start_ms < y.start_ms; });
  if (std::string log = a.Get("--log"); !log.empty()) {
    std::ofstream out(log);
    for (const Record& r : all)
      out << r.start_ms << ' ' << r.end_ms << ' ' << kKindNames[r.kind] << ' '
          << static_cast<int>(r.outcome) << '\n';
  }

  bool pass = true;
  std::printf("%d connections, %.1f s, %zu requests, %.0f requests/s\n", connections, elapsed,
              all.size(), static_cast<double>(all.size()) / elapsed);
  std::printf("%-22s %8s %9s %8s %8s %8s %8s\n", "kind", "replies", "req/s", "p50 ms", "p99 ms",
              "db-error", "unexpect");
  for (int k = 0; k < kKinds; ++k) {
    std::vector<int64_t> ms;
    int64_t counts[3] = {0, 0, 0};
    for (const Record& r : all)
      if (r.kind == k) {
        ms.push_back(r.end_ms - r.start_ms);
        ++counts[r.outcome];
      }
    if (ms.empty()) continue;
    std::printf("%-22s %8zu %9.1f %8.0f %8.0f %8lld %8lld\n", kKindNames[k], ms.size(),
                static_cast<double>(ms.size()) / elapsed, Percentile(ms, 0.50),
                Percentile(ms, 0.99), static_cast<long long>(counts[kDbError]),
                static_cast<long long>(counts[kUnexpected]));
  }
  for (const Sample& x : s.samples)
    std::printf("  unexpected reply to %s after %lld ms: %d %s\n", kKindNames[x.kind],
                static_cast<long long>(x.ms), x.status, x.body.c_str());
  if (s.unexpected > 0) {
    std::printf("FAIL: %lld unexpected replies\n", static_cast<long long>(s.unexpected));
    pass = false;
  }

  // Fault figures.
  for (const auto& [what, at] : ReadEvents(a.Get("--events"))) {
    if (what == "up" || what == "cont") {
      int64_t first_ok = -1, failed_after = 0;
      for (const Record& r : all) {
        if (r.start_ms >= at && r.outcome == kOk && r.kind != kHora &&
            (first_ok < 0 || r.end_ms < first_ok))
          first_ok = r.end_ms;
        if (r.start_ms >= at + 1000 && r.outcome != kOk) ++failed_after;
      }
      int64_t recovery = first_ok < 0 ? -1 : first_ok - at;
      std::printf(
          "database back (%s): first served database request after %lld ms; "
          "requests started 1 s later or more that failed: %lld\n",
          what.c_str(), static_cast<long long>(recovery), static_cast<long long>(failed_after));
      if (recovery < 0 || recovery > 1000 || failed_after > 0) {
        std::printf("FAIL: service not back within 1 s of the database\n");
        pass = false;
      }
    } else if (what == "stop") {
      int64_t cont = t1;
      for (const auto& [w2, at2] : ReadEvents(a.Get("--events")))
        if (w2 == "cont" && at2 > at) cont = std::min(cont, at2);
      // Time each request waited on the stalled database: from the stop, or its start if later,
      // to its reply.
      std::vector<int64_t> waits;
      int64_t served_ok = 0;
      for (const Record& r : all) {
        if (r.kind == kHora || r.end_ms <= at || r.start_ms >= cont) continue;
        if (r.outcome == kOk && r.end_ms < cont) {
          ++served_ok;
          continue;
        }
        waits.push_back(r.end_ms - std::max(r.start_ms, at));
      }
      int64_t longest = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
      std::printf(
          "database stopped for %.1f s: %zu requests waited on it, p50 %.0f ms, p99 %.0f "
          "ms, longest %lld ms (deadline %d ms); %lld served before the stop bit\n",
          static_cast<double>(cont - at) / 1000.0, waits.size(), Percentile(waits, 0.5),
          Percentile(waits, 0.99), static_cast<long long>(longest), deadline_ms,
          static_cast<long long>(served_ok));
      // One deadline for the statement that hangs; the reply is written just after.
      if (waits.empty() || longest > deadline_ms + 1500) {
        std::printf("FAIL: requests waited past the database deadline\n");
        pass = false;
      }
    }
  }

  // The orders the server accepted are in the database, and the bills of the treatments.
  db::Connection db = OpenDatabase(30);
  db::Table stored = db.Query(
      "select p.numpedtab, count(i.coditem) from pedido p left join pedidoitens i on i.numped = "
      "p.numped where p.numpedtab like ? group by p.numpedtab",
      {db::Param::Text(s.prefix + "%")});
  std::map<std::string, int64_t> found;
  for (size_t r = 0; r < stored.RowCount(); ++r) found[stored.AsText(r, 0)] = stored.AsInt(r, 1);
  int64_t missing = 0, without_items = 0, stored_rejected = 0;
  for (const std::string& n : s.orders_accepted)
    if (!found.count(n)) ++missing;
  for (const std::string& n : s.items_accepted)
    if (found.count(n) && found[n] < 2) ++without_items;
  for (const std::string& n : s.orders_rejected)
    if (found.count(n)) ++stored_rejected;
  db::Table bills = db.Query(
      "select count(distinct p.codos) from pedido p join cadtratamento t on t.codigo = p.codos "
      "where t.Usuario = ?",
      {db::Param::Text(s.prefix)});
  int64_t billed_found = bills.AsInt(0, 0), billed_missing = 0;
  for (int64_t t : s.billed) {
    db::Table one = db.Query("select count(*) from pedido where codos = ?", {db::Param::Int(t)});
    if (one.AsInt(0, 0) != 1) ++billed_missing;
  }
  std::printf(
      "orders accepted %zu, found %zu (missing %lld); items accepted for %zu, found "
      "without them %lld; failed uploads that were stored all the same %lld of %zu\n",
      s.orders_accepted.size(), found.size(), static_cast<long long>(missing),
      s.items_accepted.size(), static_cast<long long>(without_items),
      static_cast<long long>(stored_rejected), s.orders_rejected.size());
  std::printf("treatments billed %zu, bills found %lld (missing or doubled %lld)\n",
              s.billed.size(), static_cast<long long>(billed_found),
              static_cast<long long>(billed_missing));
  if (missing || without_items || billed_missing || s.orders_accepted.empty() ||
      (!s.faults && stored_rejected)) {
    std::printf("FAIL: accepted uploads missing from the database\n");
    pass = false;
  }
  std::printf("%s\n", pass ? "driver: PASS" : "driver: FAIL");
  return pass ? 0 : 1;
}

// One big external-order upload; prints the status, the time and the start of the body.
int RunExternal(const Args& a) {
  Client http;
  http.port = a.Int("--port", 0);
  http.password = a.Get("--password");
  http.timeout_ms = a.Int("--timeout-ms", 120000);
  std::string stream = ExternalOrders(a.Int("--rows", 1000), a.Get("--marker"));
  int64_t start = NowMs();
  RawReply r = http.Upload("EnvPedidosQUIVAR", "PedidoExterno", stream);
  std::printf("%d %lld %s\n", r.status, static_cast<long long>(NowMs() - start),
              r.body.substr(0, 200).c_str());
  return 0;
}

// The same treatment finalised at once through two servers (on a cluster, on two nodes), round
// after round: each treatment must be billed once, with one item per session, and both calls
// must succeed (the later one finds the bill made). Every other treatment is marked finished
// before, so that only the servers' own claim of the treatment can make the two calls meet.
int RunFinalise(const Args& a) {
  Client one, two;
  one.port = a.Int("--port", 0);
  two.port = a.Int("--port2", 0);
  one.password = two.password = a.Get("--password");
  setenv("ORVANE_TEST_DB_ENV", a.Get("--db-env").c_str(), 1);
  const int rounds = a.Int("--rounds", 20);
  Setup setup;
  {
    db::Connection db = OpenDatabase(5);
    setup = Prepare(db, 1);
  }
  auto out = [](const RawReply& r, const char* name) {
    auto values = Outputs(r);
    return values.count(name) ? values[name] : std::string();
  };
  int failed_calls = 0, wrong_bills = 0;
  std::vector<int64_t> treatments;
  for (int round = 0; round < rounds; ++round) {
    RawReply booked = one.Binary("InserirAgenda", {{"CodCliAgenda", std::to_string(setup.client)},
                                                   {"UsuarioAgenda", "finalise"}});
    std::string treatment = out(booked, "CODAGENDA");
    if (treatment.empty()) {
      std::printf("booking failed: %d %s\n", booked.status, Printable(booked.body).c_str());
      return 1;
    }
    for (int k = 1; k <= 2; ++k) {
      RawReply added =
          (k == 1 ? one : two)
              .Binary("InserirTratamento", {{"codtratamento", treatment},
                                            {"numsessao", std::to_string(k)},
                                            {"dtagendamento", "45329"},
                                            {"hrsessao", "0D4375"},
                                            {"codfunc", "1"},
                                            {"codmaca", ""},
                                            {"efetivado", "N"},
                                            {"iniciado", "N"},
                                            {"finalizado", "N"},
                                            {"codprod", std::to_string(setup.service_product)},
                                            {"codcli", std::to_string(setup.client)},
                                            {"vltotal", "30,5"},
                                            {"percomiss", "10"},
                                            {"vlcomiss", "3,05"},
                                            {"qtde", "1"}});
      if (out(added, "CODSESSAO").empty()) {
        std::printf("session failed: %d %s\n", added.status, Printable(added.body).c_str());
        return 1;
      }
    }
    // Every other treatment is already marked finished, as one whose bill failed or was
    // deleted: finalising it again changes nothing on its row.
    if (round % 2 == 1)
      OpenDatabase(5).Execute(
          "update cadtratamento set obs = 'ENCERRADO PELO TABLET', finalizado = 'S', "
          "efetivado = 'S', iniciado = 'S' where codigo = ?",
          {db::Param::Text(treatment)});
    RawReply replies[2];
    std::atomic<int> ready{0};
    std::vector<std::thread> calls;
    for (int k = 0; k < 2; ++k)
      calls.emplace_back([&, k] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        replies[k] =
            (k == 0 ? one : two).Binary("FinalizarAtendimento", {{"CodTratameto", treatment}});
      });
    for (auto& t : calls) t.join();
    for (const RawReply& r : replies)
      if (r.status != 200) {
        ++failed_calls;
        std::printf("finalisation failed: %d %s\n", r.status,
                    Printable(r.body).substr(0, 300).c_str());
      }
    treatments.push_back(std::stoll(treatment));
  }
  db::Connection db = OpenDatabase(5);
  for (int64_t t : treatments) {
    db::Table bills = db.Query(
        "select p.numped, (select count(*) from pedidoitens i where i.numped = p.numped) "
        "from pedido p where p.codos = ?",
        {db::Param::Int(t)});
    if (bills.RowCount() != 1 || bills.AsInt(0, 1) != 2) {
      ++wrong_bills;
      std::printf("treatment %lld: %zu bills\n", static_cast<long long>(t), bills.RowCount());
    }
  }
  std::printf(
      "%d treatments finalised twice at once: %d billed other than once with both items, "
      "%d calls failed\n",
      rounds, wrong_bills, failed_calls);
  bool pass = wrong_bills == 0 && failed_calls == 0;
  std::printf("%s\n", pass ? "finalise: PASS" : "finalise: FAIL");
  return pass ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    Args a = Parse(argc, argv);
    if (mode == "load") return RunLoad(a);
    if (mode == "external") return RunExternal(a);
    if (mode == "finalise") return RunFinalise(a);
    std::fprintf(stderr, "usage: mixed_load load|external --port P --password PW ...\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mixed_load: %s\n", e.what());
    return 2;
  }
}
