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
#include <array>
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
    rest::RequestParams p;
    for (const auto& [name, value] : values) p.AddNew(name).SetString(value);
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
    rest::RequestParams back;
    back.LoadFromStream(body, true);
    std::string out;
    for (int i = 0; i < back.Count(); ++i) {
      const rest::RequestParam& p = back.At(i);
      out += p.Name() + "=" + (p.IsNull() ? "<null>" : p.AsString()) + " ";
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
    rest::RequestParams back;
    back.LoadFromStream(r.body, true);
    for (int i = 0; i < back.Count(); ++i) {
      const rest::RequestParam& p = back.At(i);
      std::string name = p.Name();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out[name] = p.IsNull() ? "<null>" : p.AsString();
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

// ---- the run ----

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
  kKinds,
  kEnd = kKinds  // after the last request of a flow
};

enum Outcome { kOk, kDbError, kUnexpected };

// Texts of the client library and the server when the database is away, stalled, restarting or
// just back: the text an event answers with when its statement fails for that reason.
bool IsDatabaseErrorText(std::string_view body) {
  static const char* const kMarks[] = {"Database unavailable (reference ",
                                       "Can't connect to server",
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

// Each device signs in as one of the demo's staff, as each has a device of their own.
const StaffMember& StaffOf(int device) {
  return kStaff[static_cast<size_t>(device) % std::size(kStaff)];
}

// ---- kinds of request and what they answer ----

// A flow of requests on one device: the run, which device it is, its random numbers, and what
// the requests before gave.
struct Flow {
  Shared& s;
  int device;
  std::mt19937_64& rng;
  std::string order;                      // the app's number of the order being uploaded
  std::array<std::string, kKinds> given;  // each earlier request's value
};

constexpr std::string_view kOkBody = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";

// A lookup that answers a dataset starting with `head` (and holding `also`); it answers its
// default result when the database fails.
Verdict Lookup(const Flow& f, const RawReply& r, std::string_view head,
               std::string_view also = {}) {
  if (r.status == 200 && r.body.rfind(head, 0) == 0 &&
      (also.empty() || r.body.find(also) != std::string::npos))
    return {kOk, {}};
  return {f.s.faults && r.status == 200 && r.body == kOkBody ? kDbError : kUnexpected, {}};
}

// An event that fails the request on a database error (500 and the error's text).
Verdict Failing(const Flow& f, const RawReply& r, bool ok_when_200) {
  if (r.status == 200 && ok_when_200) return {kOk, {}};
  if (f.s.faults && r.status == 500 && IsDatabaseErrorText(r.body)) return {kDbError, {}};
  return {kUnexpected, {}};
}

// An event whose output `key` is the code of the row it made.
Verdict NewCode(const Flow& f, const RawReply& r, const char* key) {
  auto out = Outputs(r);
  std::string v = out.count(key) ? out[key] : "";
  if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) return {kOk, v};
  return Failing(f, r, false);
}

// An event that answers 200 once it stored what it was sent.
Verdict CheckStatusOk(const Flow& f, const RawReply& r) {
  return Failing(f, r, true);
}

// The catalogue and the clock, as the app downloads them.
RawReply GetHora(Flow& f) {
  return f.s.http.Get("/hora");
}
RawReply GetClient(Flow& f) {
  return f.s.http.Get("/getClientes?cod=" + std::to_string(f.s.setup.client + f.rng() % 4));
}
RawReply GetProducts(Flow& f) {
  return f.s.http.Get("/getProdutos");
}
RawReply GetTerms(Flow& f) {
  return f.s.http.Get("/getPrazos");
}
RawReply GetCities(Flow& f) {
  return f.s.http.Get("/getCidades?ibge_uf=23");
}

Verdict CheckHora(const Flow&, const RawReply& r) {
  return {r.status == 200 && r.body.rfind("{\"HORA\":\"", 0) == 0 ? kOk : kUnexpected, {}};
}
Verdict CheckClient(const Flow& f, const RawReply& r) {
  return Lookup(f, r, "{\"meudataset\":\"{\"cliente\": [", "\"NomeCliente\":\"");
}
Verdict CheckProducts(const Flow& f, const RawReply& r) {
  return Lookup(f, r, "{\"produto\": [");
}
Verdict CheckTerms(const Flow& f, const RawReply& r) {
  return Lookup(f, r, "{\"prazo\": [");
}
Verdict CheckCities(const Flow& f, const RawReply& r) {
  return Lookup(f, r, "{\"cidade\": [");
}

RawReply SendSignIn(Flow& f) {
  const StaffMember& who = StaffOf(f.device);
  return f.s.http.Binary("Configuracao", {{"Email", who.email},
                                          {"Senha", who.password},
                                          {"DeviceID", "carga-" + std::to_string(f.device)}});
}

Verdict CheckSignIn(const Flow& f, const RawReply& r) {
  auto out = Outputs(r);
  if (out["CODFUNC"] == StaffOf(f.device).codfunc && out["LIBERADO"] == "S") return {kOk, {}};
  return Failing(f, r, false);
}

// Header, the number the database gave it, then the items: as the app sends an order.
RawReply SendOrder(Flow& f) {
  f.order = f.s.prefix + std::to_string(f.s.sequence.fetch_add(1));
  return f.s.http.Upload("Pedidos", "DSPedidos", OrderHeader(f.order, f.s.setup.client));
}

RawReply GetOrderNumber(Flow& f) {
  return f.s.http.Get("/GetNumPed?numpedtab=" + f.order + "&codfunc=1");
}

Verdict CheckNumber(const Flow& f, const RawReply& r) {
  static const std::regex number("\"NUMPEDIDO\":(\\d+)");
  std::smatch m;
  if (r.status == 200 && std::regex_search(r.body, m, number) && m[1] != "0") return {kOk, m[1]};
  // The lookup leaves its outputs unset when the database fails.
  return {f.s.faults && r.status == 200 && r.body.find("\"NUMPEDIDO\":null") != std::string::npos
              ? kDbError
              : kUnexpected,
          {}};
}

RawReply SendOrderItems(Flow& f) {
  return f.s.http.Upload(
      "PedidosItens", "DSPedidosItens",
      OrderItems(f.s.setup.client, std::stoll(f.given[kGetNumPed]), f.s.setup.order_product));
}

void NoteOrder(Flow& f, const Verdict& v) {
  std::lock_guard lock(f.s.mutex);
  (v.outcome == kOk ? f.s.orders_accepted : f.s.orders_rejected).insert(f.order);
}

void NoteItems(Flow& f, const Verdict& v) {
  if (v.outcome != kOk) return;
  std::lock_guard lock(f.s.mutex);
  f.s.items_accepted.insert(f.order);
}

// A booking, a session on it, a professional taking it on a bed, and the bill.
RawReply SendBooking(Flow& f) {
  return f.s.http.Binary("InserirAgenda", {{"CodCliAgenda", std::to_string(f.s.setup.client)},
                                           {"UsuarioAgenda", f.s.prefix}});
}

Verdict CheckBooking(const Flow& f, const RawReply& r) {
  return NewCode(f, r, "CODAGENDA");
}

RawReply SendSession(Flow& f) {
  return f.s.http.Binary("InserirTratamento",
                         {{"codtratamento", f.given[kAgenda]},
                          {"numsessao", "1"},
                          {"dtagendamento", "45329"},
                          {"hrsessao", "0D4375"},
                          {"codfunc", std::to_string(f.s.setup.employee)},
                          {"codmaca", ""},
                          {"efetivado", "N"},
                          {"iniciado", "N"},
                          {"finalizado", "N"},
                          {"codprod", std::to_string(f.s.setup.service_product)},
                          {"codcli", std::to_string(f.s.setup.client)},
                          {"vltotal", "30,5"},
                          {"percomiss", "10"},
                          {"vlcomiss", "3,05"},
                          {"qtde", "1"}});
}

Verdict CheckSession(const Flow& f, const RawReply& r) {
  return NewCode(f, r, "CODSESSAO");
}

RawReply SendTakeOn(Flow& f) {
  const Setup& setup = f.s.setup;
  const int64_t bed = setup.beds[static_cast<size_t>(f.device) % setup.beds.size()];
  return f.s.http.Binary("AssumirServico", {{"CodSessao", f.given[kInserirTratamento]},
                                            {"CodFunc", std::to_string(setup.employee)},
                                            {"CodMaca", std::to_string(bed)},
                                            {"CodTratamento", f.given[kAgenda]},
                                            {"DeuCerto", "N"}});
}

Verdict CheckTakenOn(const Flow& f, const RawReply& r) {
  auto out = Outputs(r);
  if (out["DEUCERTO"] == "S" && out["NOME"] == f.s.setup.employee_name) return {kOk, "S"};
  return Failing(f, r, false);
}

RawReply SendFinalise(Flow& f) {
  return f.s.http.Binary("FinalizarAtendimento", {{"CodTratameto", f.given[kAgenda]}});
}

void NoteBill(Flow& f, const Verdict& v) {
  if (v.outcome != kOk) return;
  std::lock_guard lock(f.s.mutex);
  f.s.billed.insert(std::stoll(f.given[kAgenda]));
}

struct RequestKind {
  Kind kind;
  const char* name;  // in the figures
  int share;         // percent of the flows that start with it; 0: only as a later step of one
  RawReply (*send)(Flow&);
  Verdict (*check)(const Flow&, const RawReply&);
  void (*note)(Flow&, const Verdict&);  // what its outcome tells the final count; may be null
  Kind then;                            // the next request once this one went through
};

// The mixed load, a row per kind of request, in the order of Kind.
constexpr RequestKind kRequestKinds[] = {
    {kHora, "hora", 5, GetHora, CheckHora, nullptr, kEnd},
    {kClientes, "getClientes?cod", 20, GetClient, CheckClient, nullptr, kEnd},
    {kProdutos, "getProdutos", 8, GetProducts, CheckProducts, nullptr, kEnd},
    {kPrazos, "getPrazos", 8, GetTerms, CheckTerms, nullptr, kEnd},
    {kCidades, "getCidades", 8, GetCities, CheckCities, nullptr, kEnd},
    {kSignIn, "Configuracao", 15, SendSignIn, CheckSignIn, nullptr, kEnd},
    {kPedidos, "Pedidos", 20, SendOrder, CheckStatusOk, NoteOrder, kGetNumPed},
    {kGetNumPed, "GetNumPed", 0, GetOrderNumber, CheckNumber, nullptr, kPedidosItens},
    {kPedidosItens, "PedidosItens", 0, SendOrderItems, CheckStatusOk, NoteItems, kEnd},
    {kAgenda, "InserirAgenda", 16, SendBooking, CheckBooking, nullptr, kInserirTratamento},
    {kInserirTratamento, "InserirTratamento", 0, SendSession, CheckSession, nullptr,
     kAssumirServico},
    {kAssumirServico, "AssumirServico", 0, SendTakeOn, CheckTakenOn, nullptr, kFinalizar},
    {kFinalizar, "FinalizarAtendimento", 0, SendFinalise, CheckStatusOk, NoteBill, kEnd},
};

constexpr bool RowsInKindOrder() {
  for (int k = 0; k < kKinds; ++k)
    if (kRequestKinds[k].kind != k) return false;
  return std::size(kRequestKinds) == kKinds;
}
static_assert(RowsInKindOrder());

constexpr int TotalShare() {
  int total = 0;
  for (const RequestKind& k : kRequestKinds) total += k.share;
  return total;
}
static_assert(TotalShare() == 100);

// ---- a device ----

class Session {
 public:
  Session(Shared& s, int index) : s_(s), index_(index), rng_(std::random_device{}() + index) {}

  void Run() {
    while (!s_.stop.load(std::memory_order_relaxed)) RunFlow(PickFlow());
  }

  std::vector<Record> records;

 private:
  // The first request of a flow, drawn by the shares.
  Kind PickFlow() {
    int pick = static_cast<int>(rng_() % 100);
    for (const RequestKind& k : kRequestKinds) {
      if (pick < k.share) return k.kind;
      pick -= k.share;
    }
    return kHora;  // not reached: the shares add up to 100
  }

  // The flow's requests in order, as long as each goes through.
  void RunFlow(Kind first) {
    Flow flow{s_, index_, rng_, {}, {}};
    for (Kind kind = first; kind != kEnd;) {
      const RequestKind& row = kRequestKinds[kind];
      Verdict v = Timed(row, flow);
      if (row.note) row.note(flow, v);
      if (v.outcome != kOk) return;
      flow.given[kind] = v.value;
      kind = row.then;
    }
  }

  Verdict Timed(const RequestKind& row, Flow& flow) {
    int64_t start = NowMs();
    RawReply r;
    Verdict v;
    try {
      r = row.send(flow);
      v = row.check(flow, r);
    } catch (const std::exception& e) {
      r.body = std::string("client: ") + e.what();
    }
    int64_t end = NowMs();
    if (v.outcome == kUnexpected && FromBalancer(r)) v.outcome = kDbError;
    if (r.status == 0 && r.body.empty())
      r.body = end - start >= s_.http.timeout_ms ? "<no reply in time>" : "<closed without reply>";
    records.push_back(
        {static_cast<uint8_t>(row.kind), static_cast<uint8_t>(v.outcome), start, end});
    if (v.outcome == kUnexpected) KeepUnexpected(row.kind, r, end - start);
    return v;
  }

  // Behind a balancer, a request whose instance was killed under it gets the balancer's reply.
  bool FromBalancer(const RawReply& r) const {
    return s_.faults && s_.balancer &&
           (r.status == 0 || r.status == 502 || r.status == 503 || r.status == 504);
  }

  void KeepUnexpected(Kind kind, const RawReply& r, int64_t ms) {
    std::lock_guard lock(s_.mutex);
    ++s_.unexpected;
    if (s_.samples.size() < 20)
      s_.samples.push_back({kind, r.status, Printable(r.body).substr(0, 300), ms});
  }

  Shared& s_;
  int index_;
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

// The run's settings from the command line, and the database prepared for `connections`
// devices.
void Configure(const Args& a, int connections, Shared& s) {
  s.http.port = a.Int("--port", 0);
  s.http.password = a.Get("--password");
  s.http.timeout_ms = a.Int("--timeout-ms", 30000);
  s.faults = a.flags.count("--faults") > 0;
  s.balancer = a.flags.count("--balancer") > 0;
  setenv("ORVANE_TEST_DB_ENV", a.Get("--db-env").c_str(), 1);
  std::mt19937_64 rng(std::random_device{}());
  char buf[16];
  std::snprintf(buf, sizeof buf, "L%05u-", static_cast<unsigned>(rng() % 100000));
  s.prefix = buf;
  db::Connection db = OpenDatabase(5);
  s.setup = Prepare(db, connections);
}

struct LoadRun {
  std::vector<Record> records;  // by start
  int64_t start_ms = 0, end_ms = 0;
  double Seconds() const { return static_cast<double>(end_ms - start_ms) / 1000.0; }
};

// A session per connection for `seconds`, each a device of its own.
LoadRun Drive(Shared& s, int connections, int seconds) {
  LoadRun run;
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<std::thread> threads;
  run.start_ms = NowMs();
  for (int i = 0; i < connections; ++i) {
    sessions.push_back(std::make_unique<Session>(s, i));
    threads.emplace_back([&, i] { sessions[static_cast<size_t>(i)]->Run(); });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  s.stop = true;
  for (auto& t : threads) t.join();
  run.end_ms = NowMs();
  for (auto& session : sessions)
    run.records.insert(run.records.end(), session->records.begin(), session->records.end());
  std::sort(run.records.begin(), run.records.end(),
            [](const Record& x, const Record& y) { return x.start_ms < y.start_ms; });
  return run;
}

void WriteLog(const std::string& path, const LoadRun& run) {
  std::ofstream out(path);
  for (const Record& r : run.records)
    out << r.start_ms << ' ' << r.end_ms << ' ' << kRequestKinds[r.kind].name << ' '
        << static_cast<int>(r.outcome) << '\n';
}

// Requests/s, p50 and p99 and the outcomes of each kind.
void PrintKinds(const LoadRun& run, int connections) {
  const double elapsed = run.Seconds();
  std::printf("%d connections, %.1f s, %zu requests, %.0f requests/s\n", connections, elapsed,
              run.records.size(), static_cast<double>(run.records.size()) / elapsed);
  std::printf("%-22s %8s %9s %8s %8s %8s %8s\n", "kind", "replies", "req/s", "p50 ms", "p99 ms",
              "db-error", "unexpect");
  for (const RequestKind& kind : kRequestKinds) {
    std::vector<int64_t> ms;
    int64_t counts[3] = {0, 0, 0};
    for (const Record& r : run.records)
      if (r.kind == kind.kind) {
        ms.push_back(r.end_ms - r.start_ms);
        ++counts[r.outcome];
      }
    if (ms.empty()) continue;
    std::printf("%-22s %8zu %9.1f %8.0f %8.0f %8lld %8lld\n", kind.name, ms.size(),
                static_cast<double>(ms.size()) / elapsed, Percentile(ms, 0.50),
                Percentile(ms, 0.99), static_cast<long long>(counts[kDbError]),
                static_cast<long long>(counts[kUnexpected]));
  }
}

bool ReportUnexpected(const Shared& s) {
  for (const Sample& x : s.samples)
    std::printf("  unexpected reply to %s after %lld ms: %d %s\n", kRequestKinds[x.kind].name,
                static_cast<long long>(x.ms), x.status, x.body.c_str());
  if (s.unexpected == 0) return true;
  std::printf("FAIL: %lld unexpected replies\n", static_cast<long long>(s.unexpected));
  return false;
}

// The database back (`what` at `at`): the service must be back within 1 s.
bool CheckRecovery(const std::string& what, int64_t at, const LoadRun& run) {
  int64_t first_ok = -1, failed_after = 0;
  for (const Record& r : run.records) {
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
  if (recovery >= 0 && recovery <= 1000 && failed_after == 0) return true;
  std::printf("FAIL: service not back within 1 s of the database\n");
  return false;
}

// The database stopped from `at` to `cont`: no request may wait on it past the deadline.
bool CheckStall(int64_t at, int64_t cont, const LoadRun& run, int deadline_ms) {
  // Time each request waited on the stalled database: from the stop, or its start if later,
  // to its reply.
  std::vector<int64_t> waits;
  int64_t served_ok = 0;
  for (const Record& r : run.records) {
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
  if (!waits.empty() && longest <= deadline_ms + 1500) return true;
  std::printf("FAIL: requests waited past the database deadline\n");
  return false;
}

// The figures of each fault the events file names.
bool CheckFaults(const std::string& events_file, const LoadRun& run, int deadline_ms) {
  const auto events = ReadEvents(events_file);
  bool pass = true;
  for (const auto& [what, at] : events) {
    if (what == "up" || what == "cont") {
      pass = CheckRecovery(what, at, run) && pass;
    } else if (what == "stop") {
      int64_t cont = run.end_ms;
      for (const auto& [w2, at2] : events)
        if (w2 == "cont" && at2 > at) cont = std::min(cont, at2);
      pass = CheckStall(at, cont, run, deadline_ms) && pass;
    }
  }
  return pass;
}

// The orders the server accepted are in the database, with their items.
bool CheckOrdersStored(db::Connection& db, const Shared& s) {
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
  std::printf(
      "orders accepted %zu, found %zu (missing %lld); items accepted for %zu, found "
      "without them %lld; failed uploads that were stored all the same %lld of %zu\n",
      s.orders_accepted.size(), found.size(), static_cast<long long>(missing),
      s.items_accepted.size(), static_cast<long long>(without_items),
      static_cast<long long>(stored_rejected), s.orders_rejected.size());
  return !missing && !without_items && !s.orders_accepted.empty() && (s.faults || !stored_rejected);
}

// Each treatment the server billed has one bill.
bool CheckBillsStored(db::Connection& db, const Shared& s) {
  db::Table bills = db.Query(
      "select count(distinct p.codos) from pedido p join cadtratamento t on t.codigo = p.codos "
      "where t.Usuario = ?",
      {db::Param::Text(s.prefix)});
  int64_t billed_found = bills.AsInt(0, 0), billed_missing = 0;
  for (int64_t t : s.billed) {
    db::Table one = db.Query("select count(*) from pedido where codos = ?", {db::Param::Int(t)});
    if (one.AsInt(0, 0) != 1) ++billed_missing;
  }
  std::printf("treatments billed %zu, bills found %lld (missing or doubled %lld)\n",
              s.billed.size(), static_cast<long long>(billed_found),
              static_cast<long long>(billed_missing));
  return !billed_missing;
}

bool CheckStored(const Shared& s) {
  db::Connection db = OpenDatabase(30);
  const bool orders = CheckOrdersStored(db, s);
  const bool bills = CheckBillsStored(db, s);
  if (orders && bills) return true;
  std::printf("FAIL: accepted uploads missing from the database\n");
  return false;
}

int RunLoad(const Args& a) {
  Shared s;
  const int connections = a.Int("--connections", 64);
  Configure(a, connections, s);
  const LoadRun run = Drive(s, connections, a.Int("--seconds", 60));
  if (std::string log = a.Get("--log"); !log.empty()) WriteLog(log, run);
  PrintKinds(run, connections);
  bool pass = ReportUnexpected(s);
  pass = CheckFaults(a.Get("--events"), run, a.Int("--deadline-ms", 2000)) && pass;
  pass = CheckStored(s) && pass;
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

// ---- one treatment finalised through two servers ----

std::string Output(const RawReply& r, const char* name) {
  auto values = Outputs(r);
  return values.count(name) ? values[name] : std::string();
}

// Session k of `treatment`, through `http`.
RawReply AddSession(const Client& http, const std::string& treatment, int k, const Setup& setup) {
  return http.Binary("InserirTratamento", {{"codtratamento", treatment},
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
}

// A treatment booked through the first server with a session through each; empty (and said
// why) when a call failed.
std::string BookTreatment(const Client& one, const Client& two, const Setup& setup) {
  RawReply booked = one.Binary("InserirAgenda", {{"CodCliAgenda", std::to_string(setup.client)},
                                                 {"UsuarioAgenda", "finalise"}});
  std::string treatment = Output(booked, "CODAGENDA");
  if (treatment.empty()) {
    std::printf("booking failed: %d %s\n", booked.status, Printable(booked.body).c_str());
    return {};
  }
  for (int k = 1; k <= 2; ++k) {
    RawReply added = AddSession(k == 1 ? one : two, treatment, k, setup);
    if (Output(added, "CODSESSAO").empty()) {
      std::printf("session failed: %d %s\n", added.status, Printable(added.body).c_str());
      return {};
    }
  }
  return treatment;
}

// As one whose bill failed or was deleted: finalising it again changes nothing on its row.
void MarkFinished(const std::string& treatment) {
  OpenDatabase(5).Execute(
      "update cadtratamento set obs = 'ENCERRADO PELO TABLET', finalizado = 'S', "
      "efetivado = 'S', iniciado = 'S' where codigo = ?",
      {db::Param::Text(treatment)});
}

// Both servers asked to finalise `treatment` at the same moment; how many calls failed.
int FinaliseAtOnce(const Client& one, const Client& two, const std::string& treatment) {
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
  int failed = 0;
  for (const RawReply& r : replies)
    if (r.status != 200) {
      ++failed;
      std::printf("finalisation failed: %d %s\n", r.status,
                  Printable(r.body).substr(0, 300).c_str());
    }
  return failed;
}

// The treatments billed other than once with both items.
int CountWrongBills(const std::vector<int64_t>& treatments) {
  db::Connection db = OpenDatabase(5);
  int wrong = 0;
  for (int64_t t : treatments) {
    db::Table bills = db.Query(
        "select p.numped, (select count(*) from pedidoitens i where i.numped = p.numped) "
        "from pedido p where p.codos = ?",
        {db::Param::Int(t)});
    if (bills.RowCount() != 1 || bills.AsInt(0, 1) != 2) {
      ++wrong;
      std::printf("treatment %lld: %zu bills\n", static_cast<long long>(t), bills.RowCount());
    }
  }
  return wrong;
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
  const Setup setup = [] {
    db::Connection db = OpenDatabase(5);
    return Prepare(db, 1);
  }();
  int failed_calls = 0;
  std::vector<int64_t> treatments;
  for (int round = 0; round < rounds; ++round) {
    std::string treatment = BookTreatment(one, two, setup);
    if (treatment.empty()) return 1;
    if (round % 2 == 1) MarkFinished(treatment);
    failed_calls += FinaliseAtOnce(one, two, treatment);
    treatments.push_back(std::stoll(treatment));
  }
  const int wrong_bills = CountWrongBills(treatments);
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
