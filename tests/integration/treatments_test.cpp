// Treatment sessions and the agenda against the demo database: what each call answers and the
// rows it leaves. Every test makes its own treatments, clients, products, employees and beds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dataset_stream_writer.hpp"
#include "db/transaction.hpp"
#include "http_client.hpp"
#include "rest/protocol/dataset_json.hpp"
#include "service_server.hpp"
#include "test_db.hpp"

using namespace orvane;
using namespace orvane::test;
using db::Param;

namespace {

using Values = std::vector<std::pair<const char*, std::string>>;

// A binary request; every parameter sent is in-out, so the reply carries it back.
rest::RequestParams Call(ServiceServer& s, const char* event, const Values& in) {
  rest::RequestParams p;
  // Values go out as text whatever their meaning, so numbers, dates and decimals must already be
  // in the form the service parses.
  for (const auto& [name, value] : in) p.AddNew(name).SetString(value);
  return s.Binary(event, p);
}

// Keeps three outcomes apart: a parameter missing from the reply, one present but null, and one
// with a value. An empty text stays empty.
std::string Out(const rest::RequestParams& p, const char* name) {
  rest::RequestParam* x = p.Find(name);
  if (!x) return "<absent>";
  return x->IsNull() ? "<null>" : x->AsString();
}
// A failed call is recognised by the presence of HTTPSTATUS in the reply, whatever its value; the
// assertions print that value as the reason.
bool Failed(const rest::RequestParams& p) {
  return p.Find("HTTPSTATUS") != nullptr;
}

// Rows as texts: columns joined by "|", null written NULL.
std::vector<std::string> Rows(db::Connection& db, const std::string& sql,
                              std::vector<Param> params) {
  db::Table t = db.Query(sql, params);
  std::vector<std::string> out;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    std::string line;
    for (int c = 0; c < t.ColumnCount(); ++c) {
      if (c) line += '|';
      // AsText is called only for non-null cells, so a null shows as NULL and cannot be mistaken
      // for an empty text.
      line += t.IsNull(r, c) ? "NULL" : t.AsText(r, c);
    }
    out.push_back(line);
  }
  return out;
}
std::string One(db::Connection& db, const std::string& sql, std::vector<Param> params) {
  auto rows = Rows(db, sql, std::move(params));
  return rows.empty() ? "<none>" : rows[0];
}

// Returns the key the database generated for the new row, which the tests then use to find it
// again.
int64_t Insert(db::Connection& db, const std::string& sql, std::vector<Param> params) {
  return static_cast<int64_t>(db.Execute(sql, params).insert_id);
}
Param I(int64_t v) {
  return Param::Int(v);
}
// A null pointer becomes SQL NULL, which is how the optional arguments of the helpers below leave
// a column without a value.
Param T(const char* v) {
  return v ? Param::Text(v) : Param::Null();
}
std::string S(int64_t v) {
  return std::to_string(v);
}

int64_t NewClient(db::Connection& db, const char* name = "Cliente de teste",
                  const char* tel1 = "(85) 99999-0000", const char* birth = nullptr) {
  return Insert(db, "insert into cadcliente (cliente, tel1, dtnascimento) values (?, ?, ?)",
                {T(name), T(tel1), T(birth)});
}
// Price and commission rate are texts, so the decimals reach the database exactly as written. A
// null percomis makes a product without a commission rate, and a null marca one without a brand.
int64_t NewProduct(db::Connection& db, const char* punit, const char* percomis,
                   const char* descricao = "Serviço de teste", const char* revenda = "N",
                   const char* marca = nullptr) {
  return Insert(db,
                "insert into cadprod (descricao, revenda, servico, punit, percomis, CodMarca) "
                "values (?, ?, 'S', ?, ?, ?)",
                {T(descricao), T(revenda), T(punit), T(percomis), T(marca)});
}
int64_t NewEmployee(db::Connection& db, const char* nome = "Profissional de teste") {
  return Insert(db, "insert into cadfunc (nome) values (?)", {T(nome)});
}
int64_t NewBed(db::Connection& db) {
  return Insert(db, "insert into cadmacas (descricao) values ('Maca de teste')", {});
}
// The totals are stored as given and qtsessoes starts at 0; adding sessions with NewSession does
// not update them. A test can therefore tell a total the service computed from one that was merely
// there.
int64_t NewTreatment(db::Connection& db, int64_t client, const char* total = "0",
                     const char* commission = "0") {
  return Insert(db,
                "insert into cadtratamento (codcli, dtagendado, hragendado, qtsessoes, orcamento, "
                "iniciado, efetivado, finalizado, VlTotal, VlComiss) "
                "values (?, '2024-01-10', '08:00', 0, 'N', 'N', 'N', 'N', ?, ?)",
                {I(client), T(total), T(commission)});
}

// Defaults for one session row. Callers override them with designated initializers, which C++
// accepts only in the order of declaration, so moving a field here can stop the callers from
// compiling.
struct Session {
  int64_t numsesao = 1;
  int64_t product = 0;
  int64_t employee = 0;  // 0: none
  const char* total = "0";
  const char* commission = "0";
  const char* qtde = "1";
  const char* percomiss = "10";
  // NewSession writes this one value to finalizado, efetivado and iniciado alike.
  const char* finalizado = "N";
  const char* date = "2024-02-07";
  const char* time = "09:30";
  const char* obs = nullptr;
};
// Inserts the session directly, past the service, and returns its codsessao. The bed is 0, an
// employee of 0 is stored as NULL, and the treatment's own row stays untouched.
int64_t NewSession(db::Connection& db, int64_t treatment, int64_t client, const Session& s) {
  return Insert(db,
                "insert into cadtratamentoitens (codtratamento, numsesao, dtagendamento, "
                "hrsessao, codfunc, codmaca, codprod, codcli, qtde, VlTotal, PerComiss, VlComiss, "
                "obs, efetivado, iniciado, finalizado, Orcamento) "
                "values (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'N')",
                {I(treatment), I(s.numsesao), T(s.date), T(s.time),
                 s.employee ? I(s.employee) : Param::Null(), I(s.product), I(client), T(s.qtde),
                 T(s.total), T(s.percomiss), T(s.commission), T(s.obs), T(s.finalizado),
                 T(s.finalizado), T(s.finalizado)});
}

// Each entry reads "codsessao:numsesao", for example "512:3". Sorting by codsessao lists the
// sessions in the order they were inserted, whatever their numbers.
std::vector<std::string> Numbers(db::Connection& db, int64_t treatment) {
  return Rows(db,
              "select concat(codsessao, ':', numsesao) from cadtratamentoitens "
              "where codtratamento = ? order by codsessao",
              {I(treatment)});
}
std::string Totals(db::Connection& db, int64_t treatment) {
  return One(db, "select VlTotal, VlComiss from cadtratamento where codigo = ?", {I(treatment)});
}
// Nothing holds the treatment's row: another connection claims it at once.
bool LockFree(db::Connection& db, int64_t treatment) {
  // With nowait a row locked elsewhere raises an error at once instead of waiting, and the catch
  // turns that into false. Any other database error also gives false.
  db::Transaction tx(db);
  try {
    db.Query("select codigo from cadtratamento where codigo = ? for update nowait", {I(treatment)});
    return true;
  } catch (const db::DbError&) {
    return false;
  }
}

TEST(InserirTratamento, AFourthSessionRenumbersAndTotals) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  int64_t client = NewClient(db), product = NewProduct(db, "30", "10"), pro = NewEmployee(db);
  int64_t t = NewTreatment(db, client);
  // Numbers out of order, as earlier deletions leave them.
  NewSession(db, t, client,
             {.numsesao = 7, .product = product, .total = "100.00", .commission = "10.00"});
  // The sessions are inserted with the numbers 7, 3 and 9. Renumbering must follow the order of
  // their codes, not of these numbers.
  NewSession(db, t, client,
             {.numsesao = 3, .product = product, .total = "50.50", .commission = "5.05"});
  NewSession(db, t, client,
             {.numsesao = 9, .product = product, .total = "20.25", .commission = "2.03"});

  // The values are in the app's text forms: a day count for the date, a fraction of a day for the
  // time (0.4375 of 24 hours is 10:30) and decimal commas. The sent session number 99 and the sent
  // note are expected to be ignored.
  rest::RequestParams out = Call(s, "InserirTratamento",
                                 {{"codtratamento", S(t)},
                                  {"numsessao", "99"},
                                  {"dtagendamento", "45329"},  // 7 February 2024
                                  {"hrsessao", "0D4375"},      // 10:30
                                  {"codfunc", S(pro)},
                                  {"obs", "not stored"},
                                  {"codmaca", ""},
                                  {"efetivado", "N"},
                                  {"iniciado", "N"},
                                  {"finalizado", "N"},
                                  {"codprod", S(product)},
                                  {"codcli", S(client)},
                                  {"vltotal", "30,5"},
                                  {"percomiss", "12,5"},
                                  {"vlcomiss", "3,81"},
                                  {"qtde", "2"}});
  ASSERT_FALSE(Failed(out)) << Out(out, "HTTPSTATUS");
  std::string session = Out(out, "CodSessao");
  std::vector<std::string> numbers = Numbers(db, t);
  ASSERT_EQ(numbers.size(), 4u);
  // Entry i must end in i + 1, so 7, 3, 9 and the new session now read 1, 2, 3, 4.
  for (size_t i = 0; i < numbers.size(); ++i) {
    std::string suffix = ":";
    suffix += S(i + 1);
    EXPECT_TRUE(numbers[i].ends_with(suffix)) << numbers[i];
  }
  // The code in the reply must belong to the last session, the one that was just added.
  EXPECT_EQ(numbers.back(), session + ":4");
  // The totals are sums over all four sessions: 100.00 + 50.50 + 20.25 + 30.50 = 201.25, and 10.00
  // + 5.05 + 2.03 + 3.81 = 20.89. The reply gives the same amounts with a decimal comma.
  EXPECT_EQ(Totals(db, t), "201.25|20.89");
  EXPECT_EQ(Out(out, "vltratamento"), "201,25");
  EXPECT_EQ(Out(out, "vlcomissao"), "20,89");
  // Checks the stored forms: the note is a fixed text, the empty bed code became NULL, and the
  // advance and quotation flag, which were not sent, have the values 0.00 and N.
  EXPECT_EQ(One(db,
                "select cast(dtagendamento as char), cast(hrsessao as char), codfunc, obs, "
                "codmaca, efetivado, adiantamento, codprod, codcli, Orcamento, VlTotal, "
                "PerComiss, VlComiss, qtde from cadtratamentoitens where codsessao = ?",
                {Param::Text(session)}),
            "2024-02-07|10:30:00|" + S(pro) + "|INSERIDO PELO TABLET|NULL|N|0.00|" + S(product) +
                "|" + S(client) + "|N|30.50|12.5000|3.81|2.0000");
  EXPECT_TRUE(LockFree(db, t));
}

TEST(InserirTratamento, RefusedCallsWriteNothing) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  int64_t client = NewClient(db), product = NewProduct(db, "30", "10");
  int64_t t = NewTreatment(db, client);
  // One session is present beforehand, so the count of 1 at the end shows that the refused calls
  // neither added nor removed any.
  NewSession(db, t, client, {.product = product, .total = "10.00"});
  // A code 1000 above the highest one names no treatment, even if a few more are inserted
  // meanwhile.
  int64_t unknown = db.Query("select max(codigo) + 1000 from cadtratamento").AsInt(0, 0);
  // Each case spoils one value and keeps the others valid, so a failure can be put down to that
  // value.
  struct Case {
    const char* why;
    std::string treatment;
    const char* vltotal;
    const char* codfunc;
  } cases[] = {
      {"no such treatment", S(unknown), "10", "1"},
      {"no treatment code", "", "10", "1"},
      {"a point is no decimal separator here", S(t), "10.5", "1"},
      {"a code that is no number", S(t), "10", "abc"},
  };
  for (const Case& c : cases) {
    rest::RequestParams out = Call(s, "InserirTratamento",
                                   {{"codtratamento", c.treatment},
                                    {"codprod", S(product)},
                                    {"codcli", S(client)},
                                    {"codfunc", c.codfunc},
                                    {"vltotal", c.vltotal}});
    EXPECT_TRUE(Failed(out)) << c.why;
    // A refused call must not hand back a session code, since the app could take it for a stored
    // session.
    EXPECT_EQ(Out(out, "CodSessao"), "<absent>") << c.why;
  }
  EXPECT_EQ(Numbers(db, t).size(), 1u);
  EXPECT_EQ(
      One(db, "select count(*) from cadtratamentoitens where codtratamento = ?", {I(unknown)}),
      "0");
  EXPECT_TRUE(LockFree(db, unknown));  // also released when the call fails after taking it
}

TEST(ExcluirTratamento, DeletesAndTotalsWithoutRenumbering) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  int64_t client = NewClient(db), product = NewProduct(db, "30", "10");
  // The second treatment has no sessions. It serves below to ask for the deletion of a session
  // that belongs to the first.
  int64_t t = NewTreatment(db, client), other = NewTreatment(db, client);
  int64_t a = NewSession(
      db, t, client, {.numsesao = 1, .product = product, .total = "100.00", .commission = "10.00"});
  int64_t b = NewSession(
      db, t, client, {.numsesao = 2, .product = product, .total = "50.50", .commission = "5.05"});
  int64_t c = NewSession(
      db, t, client, {.numsesao = 3, .product = product, .total = "20.25", .commission = "2.03"});
  auto remove = [&](int64_t treatment, int64_t session) {
    return Call(s, "ExcluirTratamento",
                {{"CodTratamento1", S(treatment)}, {"CodSessao1", S(session)}});
  };

  // Removing the middle session leaves 100.00 + 20.25 = 120.25 and 10.00 + 2.03 = 12.03. The last
  // one keeps number 3, so the numbering has a gap until the next insertion.
  rest::RequestParams out = remove(t, b);
  ASSERT_FALSE(Failed(out)) << Out(out, "HTTPSTATUS");
  EXPECT_EQ(Numbers(db, t), (std::vector<std::string>{S(a) + ":1", S(c) + ":3"}));
  EXPECT_EQ(Out(out, "qtSessao"), "2");
  EXPECT_EQ(Out(out, "ValorTotal"), "120,25");
  EXPECT_EQ(Out(out, "ValorComissao"), "12,03");
  EXPECT_EQ(Totals(db, t), "120.25|12.03");

  // A session is only deleted through its own treatment.
  out = remove(other, a);
  ASSERT_FALSE(Failed(out)) << Out(out, "HTTPSTATUS");
  EXPECT_EQ(Numbers(db, t).size(), 2u);
  // The call succeeds without deleting anything, and the count in the reply is that of the
  // treatment named in the call, which has no sessions.
  EXPECT_EQ(Out(out, "qtSessao"), "0");
  EXPECT_EQ(Totals(db, t), "120.25|12.03");

  remove(t, a);
  // This removes the last session. The sums over no rows must come out as zero, not null, both in
  // the reply and in the treatment's row.
  out = remove(t, c);
  EXPECT_EQ(Out(out, "qtSessao"), "0");
  EXPECT_EQ(Out(out, "ValorTotal"), "0");
  EXPECT_EQ(Out(out, "ValorComissao"), "0");
  EXPECT_EQ(Totals(db, t), "0.00|0.00");
  EXPECT_TRUE(LockFree(db, t));
}

TEST(AssumirServico, TakesTheSessionAndTheBed) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  int64_t client = NewClient(db), product = NewProduct(db, "30", "10");
  // The sessions start out with the first employee, so a change to the second shows that the
  // service reassigned them.
  int64_t before = NewEmployee(db), pro = NewEmployee(db, "Joana Esteticista");
  // The session and the bed are judged separately, because a call can occupy the bed without
  // taking the session. In the bedless case the new bed is still created, to show that it stays
  // free.
  struct Case {
    const char* why;
    const char* finalizado;
    bool bed;
    const char* deu_certo;  // after "N" was sent
    bool session_taken;
    const char* bed_in_use;
  } cases[] = {
      {"an open session", "N", true, "S", true, "S"},
      {"a finished session: nothing to take, the bed all the same", "S", true, "S", false, "S"},
      {"no bed: the session cannot be taken", "N", false, "N", false, "N"},
  };
  for (const Case& c : cases) {
    int64_t t = NewTreatment(db, client), bed = NewBed(db);
    int64_t session = NewSession(
        db, t, client, {.product = product, .employee = before, .finalizado = c.finalizado});
    // DeuCerto is sent as "N", so an "S" in the reply was set by the service, and an "N" means it
    // was left or answered so.
    rest::RequestParams out = Call(s, "AssumirServico",
                                   {{"CodSessao", S(session)},
                                    {"CodFunc", S(pro)},
                                    {"CodMaca", c.bed ? S(bed) : ""},
                                    {"CodTratamento", S(t)},
                                    {"DeuCerto", "N"}});
    ASSERT_FALSE(Failed(out)) << c.why << Out(out, "HTTPSTATUS");
    EXPECT_EQ(Out(out, "DeuCerto"), c.deu_certo) << c.why;
    // The employee's name comes back in all three cases, even when neither session nor bed was
    // taken.
    EXPECT_EQ(Out(out, "Nome"), "Joana Esteticista") << c.why;
    // A taken session has its three flags set, the new employee, the bed and an efetivacao value;
    // the last column is 1 because the query tests it for not null.
    std::string taken = "S|S|S|" + S(pro) + "|" + S(bed) + "|1";
    // An untouched session keeps the flags it was inserted with, the earlier employee, bed 0 and
    // no efetivacao. For the finished session this gives S|S|S with the old employee.
    std::string untouched = std::string(c.finalizado) + "|" + c.finalizado + "|" + c.finalizado +
                            "|" + S(before) + "|0|0";
    EXPECT_EQ(One(db,
                  "select finalizado, efetivado, iniciado, codfunc, codmaca, "
                  "efetivacao is not null from cadtratamentoitens where codsessao = ?",
                  {I(session)}),
              c.session_taken ? taken : untouched)
        << c.why;
    // An occupied bed names the client, the employee and the treatment. A free one still has the N
    // and zeros it got when NewBed inserted it with a description alone.
    std::string in_use = "S|" + S(client) + "|" + S(pro) + "|" + S(t);
    EXPECT_EQ(One(db,
                  "select emuso, clientemomento, atendentemomento, tratamomento from cadmacas "
                  "where codigo = ?",
                  {I(bed)}),
              std::string(c.bed_in_use) == "S" ? in_use : "N|0|0|0")
        << c.why;
    // The treatment is marked as started in each case, including the one where the session could
    // not be taken.
    EXPECT_EQ(One(db, "select iniciado from cadtratamento where codigo = ?", {I(t)}), "S");
  }
}

TEST(AssumirServico, AStalledDatabaseFailsTheCallAtOneDeadline) {
  // A server that takes connections and never greets, as a stopped database does.
  Listening silent;  // never accepts
  db::ConnectionSettings stalled = TestDatabase();
  // The system completes connections to a listening socket even if nobody accepts them, so the
  // database client connects at once and then waits for a greeting that never comes.
  stalled.host = "127.0.0.1";
  stalled.port = silent.Port();
  stalled.connect_timeout_s = stalled.read_timeout_s = stalled.write_timeout_s = 2;
  ServiceServer s(stalled);
  // The bound below, 3500 ms, lies between one wait of 2 s and two waits of 2 s each, so a second
  // attempt after the first timeout would fail the test.
  auto started = std::chrono::steady_clock::now();
  rest::RequestParams out = Call(s, "AssumirServico",
                                 {{"CodSessao", "1"},
                                  {"CodFunc", "1"},
                                  {"CodMaca", "1"},
                                  {"CodTratamento", "1"},
                                  {"DeuCerto", "N"}});
  EXPECT_TRUE(Failed(out));
  // One wait of 2 s for the greeting, not a second one after the absorbed failure.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
}

// The keys of the rows NewBilling creates, which the tests need to find the order, its items and
// the bed afterwards.
struct Billing {
  int64_t client, employee, product10, product0, treatment, bed, first, second;
};

// A treatment of two sessions, 150.00 for two units at 10 % and 80.00 for one without
// commission, on a bed it occupies.
Billing NewBilling(db::Connection& db) {
  Billing b{};
  b.client = NewClient(db);
  b.employee = NewEmployee(db);
  b.product10 = NewProduct(db, "75", "10");
  // No commission rate on the product, and the session made from it carries a rate of 0.
  b.product0 = NewProduct(db, "80", nullptr);
  // The stored commission of 99.00 disagrees with the sessions, which sum to 15.00. The order is
  // expected to show 15.00, so it cannot be copied from this row. The total of 230.00 does match,
  // as 150.00 + 80.00.
  b.treatment = NewTreatment(db, b.client, "230.00", "99.00");
  b.first = NewSession(db, b.treatment, b.client,
                       {.numsesao = 1,
                        .product = b.product10,
                        .employee = b.employee,
                        .total = "150.00",
                        .commission = "15.00",
                        .qtde = "2"});
  // Quantity and commission keep their defaults of 1 and 0, so the unit price of this item equals
  // its total of 80.00.
  b.second = NewSession(db, b.treatment, b.client,
                        {.numsesao = 2,
                         .product = b.product0,
                         .employee = b.employee,
                         .total = "80.00",
                         .percomiss = "0"});
  b.bed = NewBed(db);
  // NewBed gives a free bed, so it is marked as occupied here. The billing has to find it through
  // the treatment, as the request names no bed.
  db.Execute(
      "update cadmacas set emuso = 'S', clientemomento = ?, atendentemomento = ?, "
      "tratamomento = ?, tipomomento = 1, sessaomomento = ? where codigo = ?",
      {I(b.client), I(b.employee), I(b.treatment), I(b.first), I(b.bed)});
  return b;
}

rest::RequestParams Finalise(ServiceServer& s, int64_t treatment) {
  return Call(s, "FinalizarAtendimento", {{"CodTratameto", S(treatment)}});
}

TEST(FinalizarAtendimento, BillsTheTreatmentAndFreesTheBed) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  Billing b = NewBilling(db);
  rest::RequestParams out = Finalise(s, b.treatment);
  ASSERT_FALSE(Failed(out)) << Out(out, "HTTPSTATUS");

  EXPECT_EQ(
      One(db, "select obs, finalizado, efetivado, iniciado from cadtratamento where codigo = ?",
          {I(b.treatment)}),
      "ENCERRADO PELO TABLET|S|S|S");
  // Dates are compared with current_date inside the query, so the expectation needs no clock of
  // its own; true reads as 1.
  std::vector<std::string> orders =
      Rows(db,
           "select numped, comanda, dtpedido = current_date, hrpedido is not null, liberado, "
           "faturado, Estatistica, vltotal, vlliquido, codusur, usuariodig, codcli, vlcomissao, "
           "indice, PercComiss, CodForma, lote, impresso from pedido where codos = ?",
           {I(b.treatment)});
  // Must hold before orders[0] is used below; a second order for the same treatment would also
  // fail here.
  ASSERT_EQ(orders.size(), 1u);
  // The order number is not known in advance, so it is cut from the first column, up to the first
  // separator, and reused to find the items.
  std::string numped = orders[0].substr(0, orders[0].find('|'));
  EXPECT_EQ(orders[0], numped + "|" + S(b.treatment) + "|1|1|S|N|S|230.00|230.00|0|TABLET|" +
                           S(b.client) + "|15.00|1.0000|0.0000|1|0|N");
  std::string who = S(b.client) + "|" + S(b.employee) + "|";
  // One item per session, with the unit price derived from total and quantity: 150.00 / 2 =
  // 75.0000 and 80.00 / 1 = 80.0000. Ordering by coditem makes the comparison with the two
  // sessions stable.
  EXPECT_EQ(
      Rows(db,
           "select codcli, codfunc, codprod, punit, percomissao, vlcomissao, qt, vlliq, "
           "dtpedido = current_date, Estatistica, Hrconclusao = current_date "
           "from pedidoitens where numped = ? order by coditem",
           {Param::Text(numped)}),
      (std::vector<std::string>{who + S(b.product10) + "|75.0000|10.00|15.00|2.0000|150.00|1|S|1",
                                who + S(b.product0) + "|80.0000|0.00|0.00|1.0000|80.00|1|S|1"}));
  // Freeing the bed clears the flag and all five references, including the type and session set up
  // in NewBilling.
  EXPECT_EQ(One(db,
                "select emuso, atendentemomento, clientemomento, tipomomento, tratamomento, "
                "sessaomomento from cadmacas where codigo = ?",
                {I(b.bed)}),
            "N|0|0|0|0|0");
  EXPECT_TRUE(LockFree(db, b.treatment));
}

TEST(FinalizarAtendimento, AnExistingOrderIsOnlyMarkedForPrinting) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  Billing b = NewBilling(db);
  // The existing order has a total of 10.00, unlike the treatment's 230.00, and is marked as
  // printed. An order that was billed again or recalculated would show in either value.
  int64_t numped =
      Insert(db, "insert into pedido (codos, codcli, vltotal, impresso) values (?, ?, 10.00, 'S')",
             {I(b.treatment), I(b.client)});
  ASSERT_FALSE(Failed(Finalise(s, b.treatment)));
  EXPECT_EQ(One(db, "select finalizado from cadtratamento where codigo = ?", {I(b.treatment)}),
            "S");
  EXPECT_EQ(
      Rows(db, "select numped, vltotal, impresso from pedido where codos = ?", {I(b.treatment)}),
      std::vector<std::string>{S(numped) + "|10.00|N"});
  // The sessions are not added to the existing order as items, although the treatment itself is
  // marked as finished.
  EXPECT_EQ(One(db, "select count(*) from pedidoitens where numped = ?", {I(numped)}), "0");
  // The bed stays occupied on this path; it is freed only when the call creates the order.
  EXPECT_EQ(One(db, "select emuso, tratamomento from cadmacas where codigo = ?", {I(b.bed)}),
            "S|" + S(b.treatment));
}

TEST(FinalizarAtendimento, AFailedBillingLeavesNoHalfOrder) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  Billing b = NewBilling(db);
  // A quantity of 0 makes the second item's unit price a division by zero, which fails.
  db.Execute("update cadtratamentoitens set qtde = 0 where codsessao = ?", {I(b.second)});
  EXPECT_TRUE(Failed(Finalise(s, b.treatment)));
  // The failure comes at the second item, after work on the order has begun, so a count of 0 shows
  // that the order was undone as a whole.
  EXPECT_EQ(One(db, "select count(*) from pedido where codos = ?", {I(b.treatment)}), "0");
  // The bed must stay occupied after a failed billing, since the treatment is still to be billed.
  EXPECT_EQ(One(db, "select emuso from cadmacas where codigo = ?", {I(b.bed)}), "S");
  // Once the session is mended, billing again gives the whole order.
  db.Execute("update cadtratamentoitens set qtde = 1 where codsessao = ?", {I(b.second)});
  ASSERT_FALSE(Failed(Finalise(s, b.treatment)));
  // Counts through the order's treatment rather than one order number, so items of any extra order
  // would be counted too.
  EXPECT_EQ(One(db,
                "select count(*) from pedidoitens i join pedido p on p.numped = i.numped "
                "where p.codos = ?",
                {I(b.treatment)}),
            "2");
  EXPECT_TRUE(LockFree(db, b.treatment));
}

TEST(FinalizarAtendimento, SimultaneousCallsBillOnce) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  // Whether the calls really overlap depends on thread timing, so the race is repeated with a new
  // treatment each round.
  for (int round = 0; round < 6; ++round) {
    Billing b = NewBilling(db);
    constexpr int kCallers = 4;
    // The callers set off together. (Not std::latch: in the Windows build its library's waits
    // lose a wake-up now and then, and a caller sleeps for ever.)
    std::mutex gate;
    std::condition_variable all_in;
    int arrived = 0;
    // Atomic because several callers may count a failure at the same moment.
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&] {
        {
          // The lock guards arrived. The last caller wakes the others, and the condition in the
          // wait covers both a wake-up without cause and a caller that finds the count already
          // complete. The block ends before the request, so the calls are not serialised by this
          // lock.
          std::unique_lock lock(gate);
          if (++arrived == kCallers) all_in.notify_all();
          all_in.wait(lock, [&] { return arrived == kCallers; });
        }
        if (Failed(Finalise(s, b.treatment))) ++failures;
      });
    // The threads use this round's mutex, counter and treatment by reference, so they must end
    // before those go out of scope. The database connection is used again only after the join, by
    // this thread alone.
    for (auto& c : callers) c.join();
    // The callers that come too late must succeed as well: they find the order already there
    // instead of failing.
    EXPECT_EQ(failures.load(), 0);
    std::vector<std::string> orders =
        Rows(db, "select numped from pedido where codos = ?", {I(b.treatment)});
    // Two callers that both saw no order would each create one, and this count would be above 1.
    ASSERT_EQ(orders.size(), 1u) << "round " << round;
    EXPECT_EQ(
        One(db, "select count(*) from pedidoitens where numped = ?", {Param::Text(orders[0])}),
        "2");
  }
}

// Encodes a table with the same settings the reply is expected to use, so the test compares the
// service's text with freshly queried rows instead of a long literal.
std::string DatasetText(const db::Table& t) {
  rest::DatasetReply json;
  json.SetMode(rest::DataMode::Envelope);
  json.SetEncoding(rest::TextEncoding::Ascii);
  json.LoadFromDataset("TabelaServidor", t, true, rest::DataMode::Envelope);
  return json.TakeJSON();
}

TEST(VerificarItens, StatementsForTheAppsDatabase) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  // The apostrophes in the name and the phone number are treated differently: in the statement the
  // name's becomes a space, while the phone's is doubled as SQL requires. The birthday is
  // shortened to day and month, 15/03.
  int64_t client = NewClient(db, "Joana D'Arc", "(11) 9'8765-4321", "1990-03-15");
  int64_t massage = NewProduct(db, "100", "12.5", "Massagem c/ óleo d'água");
  int64_t drain = NewProduct(db, "50", "10", "Drenagem", "S", "3");
  int64_t pro = NewEmployee(db, "José Araújo");
  int64_t t = NewTreatment(db, client, "150.50", "17.56");
  // The count of sessions is set by hand, because NewTreatment stores 0 and NewSession does not
  // change it.
  db.Execute("update cadtratamento set qtsessoes = 2, iniciado = 'S' where codigo = ?", {I(t)});
  // The treatment's statement is expected to show this session's date and time, 2024-02-07 at
  // 09:30:00, not the 2024-01-10 at 08:00 that NewTreatment stores.
  int64_t first = NewSession(db, t, client,
                             {.product = massage,
                              .employee = pro,
                              .total = "100.50",
                              .commission = "12.56",
                              .percomiss = "12.5",
                              .obs = "Sessão nº 1"});
  // Has no employee, so its statement ends in null for the code and an empty text for the name.
  int64_t second = NewSession(db, t, client,
                              {.numsesao = 2,
                               .product = drain,
                               .total = "50.00",
                               .commission = "5.00",
                               .date = "2024-02-14",
                               .time = "10:00"});

  rest::RequestParams out = Call(s, "VerificarItens", {{"CodTratamentoConsulta", S(t)}});
  ASSERT_FALSE(Failed(out)) << Out(out, "HTTPSTATUS");
  EXPECT_EQ(Out(out, "Continua"), "S");
  // The text is compared character by character, spaces included. Amounts lose their trailing
  // zeros, so 150.50 reads 150.5, and the missing second phone number is an empty text.
  EXPECT_EQ(
      Out(out, "ComandoTratamento"),
      "  insert or replace into lista_tratamentos (CodTratamento,  finalizado,  iniciado,  "
      "codigo,  codcli, cliente,  dtagendamento,  qtsessoes,  tel1,  tel2, hrsessao,  "
      "VlTotal,  ANIVERSARIO) values (  " +
          S(t) + ", 'N','S'," + S(t) + "," + S(client) +
          ",'Joana D Arc','2024-02-07','2','(11) 9''8765-4321','','09:30:00','150.5','15/03');");
  // The items come as one text with a complete statement per session, so this beginning is
  // repeated before each set of values.
  const std::string head =
      "insert or replace into lista_tratamentos_itens ( CodSessao,codtratamento,revenda,codprod,"
      "descricao,CodMarca,efetivado,finalizado,VlTotal,obs,PerComiss,VlComiss,codfunc,nome) "
      "values (";
  // A product without brand and a session without professional: bare nulls are written null.
  EXPECT_EQ(Out(out, "ComandoItens"),
            head + S(first) + "," + S(t) + ",'N'," + S(massage) +
                ",'Massagem c/ oleo d agua',null,'N','N',100.5,'Sessao n  1',12.5,12.56," + S(pro) +
                ",'Jose Araujo');" + head + S(second) + "," + S(t) + ",'S'," + S(drain) +
                ",'Drenagem',3,'N','N',50,'',10,5,null,'');");
  // The dataset outputs are taken from tratamentos and tratamentositens, not from the cad tables
  // the helpers write to.
  EXPECT_EQ(Out(out, "CadTratamento"),
            DatasetText(db.Query("select * from tratamentos where codigo = ?", {I(t)})));
  EXPECT_EQ(
      Out(out, "CadTratamentoItens"),
      DatasetText(db.Query("select * from tratamentositens where codtratamento = ?", {I(t)})));

  int64_t unknown = db.Query("select max(codigo) + 1000 from cadtratamento").AsInt(0, 0);
  out = Call(s, "VerificarItens", {{"CodTratamentoConsulta", S(unknown)}});
  // For an unknown treatment the call still answers: Continua is N and the four outputs are
  // present but null, which Out shows apart from absent ones.
  EXPECT_EQ(Out(out, "Continua"), "N");
  for (const char* name :
       {"ComandoTratamento", "ComandoItens", "CadTratamento", "CadTratamentoItens"})
    EXPECT_EQ(Out(out, name), "<null>") << name;
}

// Agenda rows as the app uploads them.
std::string Agenda(const std::vector<std::vector<DsValue>>& rows) {
  // The stream holds a single table. Values in a row are matched to columns by position, so
  // AgendaRow must follow this order. The quantity is a decimal of 15 digits, 4 of them after the
  // point.
  DsTable t;
  t.name = "memCliente";
  t.columns = {{"CodProd", "dtInt32"},
               {"dtagendamento", "dtDate"},
               {"hrsessao", "dtTime"},
               {"qtde", "dtBCD", 0, 15, 4}};
  // Each row is marked as inserted, as rows newly added on the client would be.
  for (const auto& r : rows) t.rows.push_back(Inserted(r));
  return WriteBinaryStream(DsManager{{t}});
}
std::vector<DsValue> AgendaRow(int64_t product, int day, int hour, int minute, const char* qtde) {
  // Date and time are separate columns. The time is attached to 30 December 1899, the zero day of
  // Delphi date values, so that only its clock part carries meaning. The date is always in March
  // 2024.
  return {product, DsDateTime{2024, 3, day}, DsDateTime{1899, 12, 30, hour, minute},
          DsDecimal{qtde}};
}

TEST(Agenda, BookingAndSessions) {
  ServiceServer s(TestDatabase());
  db::Connection db = OpenTestDatabase();
  int64_t client = NewClient(db), pro = NewEmployee(db);
  // The three rates cover a fraction, a whole number and none at all, the last being stored as
  // NULL.
  int64_t p80 = NewProduct(db, "80", "12.5"), p45 = NewProduct(db, "45.50", "10"),
          p30 = NewProduct(db, "30", nullptr);

  rest::RequestParams booked =
      Call(s, "InserirAgenda", {{"CodCliAgenda", S(client)}, {"UsuarioAgenda", "Beatriz"}});
  ASSERT_FALSE(Failed(booked)) << Out(booked, "HTTPSTATUS");
  // The key stays a text, since it goes straight into the upload's query string and back into
  // queries as a text parameter.
  std::string t = Out(booked, "CodAgenda");
  // The booking alone creates a treatment for today with no sessions; these arrive in a separate
  // upload.
  EXPECT_EQ(One(db,
                "select finalizado, dtagendado = current_date, hragendado is not null, codcli, "
                "qtsessoes, Usuario, CodUsuario, orcamento from cadtratamento where codigo = ?",
                {Param::Text(t)}),
            "N|1|1|" + S(client) + "|0|Beatriz|0|N");

  auto upload = [&](const std::string& treatment, const std::string& stream) {
    // The user name is percent-encoded UTF-8. The query string also carries a delete statement in
    // ComandoSQL, and the treatment read after each upload shows that the row is still there.
    return s.Upload("InserirAgendaItens?CodTratAgenda=" + treatment + "&codfuncAgenda=" + S(pro) +
                        "&CodCliAgendaItens=" + S(client) +
                        "&UsurAgenda=Maria%20da%20Concei%C3%A7%C3%A3o%20Ara%C3%BAjo" +
                        "&ComandoSQL=delete%20from%20cadtratamento",
                    "ComandoServer", stream);
  };
  RawReply r = upload(t, Agenda({AgendaRow(p80, 4, 9, 30, "2"), AgendaRow(p45, 11, 14, 5, "1"),
                                 AgendaRow(p30, 18, 8, 0, "1")}));
  ASSERT_EQ(r.status, 200) << r.body;
  // The columns that are alike in all three rows. The user name is cut to 20 characters, counted
  // as characters and not bytes, which leaves "Maria da Conceição A".
  const std::string fixed =
      "|0|N|N|N|0.00|" + S(pro) + "|" + S(client) + "|Maria da Conceição A|0|N|";
  const std::string sessions_sql =
      "select numsesao, cast(dtagendamento as char), cast(hrsessao as char), codmaca, efetivado, "
      "iniciado, finalizado, adiantamento, codfunc, codcli, usuario, CodUsuario, Orcamento, "
      "codprod, VlTotal, PerComiss, VlComiss, qtde from cadtratamentoitens "
      "where codtratamento = ? order by codsessao";
  // The session's total is the product's price, not multiplied by the quantity: two units at 80
  // still give 80.00. The commission is rate times price, so 12.5 % of 80 is 10.00 and 10 % of
  // 45.50 is 4.55; a product without a rate gives 0.
  EXPECT_EQ(Rows(db, sessions_sql, {Param::Text(t)}),
            (std::vector<std::string>{
                "1|2024-03-04|09:30:00" + fixed + S(p80) + "|80.00|12.5000|10.00|2.0000",
                "2|2024-03-11|14:05:00" + fixed + S(p45) + "|45.50|10.0000|4.55|1.0000",
                "3|2024-03-18|08:00:00" + fixed + S(p30) + "|30.00|0.0000|0.00|1.0000"}));
  auto treatment_row = [&] {
    return One(db, "select vltotal, vlcomiss, qtsessoes from cadtratamento where codigo = ?",
               {Param::Text(t)});
  };
  // 80.00 + 45.50 + 30.00 = 155.50, and 10.00 + 4.55 + 0.00 = 14.55, over three sessions.
  EXPECT_EQ(treatment_row(), "155.50|14.55|3");

  // Later sessions are numbered after the existing ones and the totals cover all.
  ASSERT_EQ(upload(t, Agenda({AgendaRow(p45, 25, 9, 0, "1")})).status, 200);
  // One more session at 45.50 with 4.55 commission raises the totals to 201.00 and 19.10.
  EXPECT_EQ(treatment_row(), "201.00|19.10|4");

  // A product that does not exist stops the upload at its row; earlier rows stay, the totals
  // are left as they were.
  int64_t missing = db.Query("select max(codprod) + 1000 from cadprod").AsInt(0, 0);
  r = upload(t, Agenda({AgendaRow(p30, 26, 9, 0, "1"), AgendaRow(missing, 27, 9, 0, "1"),
                        AgendaRow(p30, 28, 9, 0, "1")}));
  EXPECT_EQ(r.status, 500);
  // Of the three rows the first was stored, giving 4 + 1 = 5 sessions; the row after the failing
  // one was never reached.
  EXPECT_EQ(Rows(db, sessions_sql, {Param::Text(t)}).size(), 5u);
  // The treatment still says four sessions although there are now five, because the totals are
  // written after the last row.
  EXPECT_EQ(treatment_row(), "201.00|19.10|4");

  // An empty agenda sets the totals from the sessions there are.
  rest::RequestParams empty =
      Call(s, "InserirAgenda", {{"CodCliAgenda", S(client)}, {"UsuarioAgenda", "Beatriz"}});
  std::string t2 = Out(empty, "CodAgenda");
  // With no sessions at all the sums must be stored as zeros, not nulls.
  ASSERT_EQ(upload(t2, Agenda({})).status, 200);
  EXPECT_EQ(One(db, "select vltotal, vlcomiss, qtsessoes from cadtratamento where codigo = ?",
                {Param::Text(t2)}),
            "0.00|0.00|0");
  ASSERT_EQ(upload(t, Agenda({})).status, 200);
  // The empty upload brings in the session left over from the failed one: 201.00 + 30.00 = 231.00
  // and five sessions. The commission stays at 19.10, as that product has no rate.
  EXPECT_EQ(treatment_row(), "231.00|19.10|5");
  EXPECT_TRUE(LockFree(db, std::stoll(t)));

  // A treatment code that is no number, or names no treatment, is refused before any session.
  int64_t unknown = db.Query("select max(codigo) + 1000 from cadtratamento").AsInt(0, 0);
  // The row itself is valid in both uploads, so the refusal comes from the treatment code. The
  // count below confirms that no session was stored under the unknown code.
  EXPECT_EQ(upload("abc", Agenda({AgendaRow(p30, 4, 9, 0, "1")})).status, 500);
  EXPECT_EQ(upload(S(unknown), Agenda({AgendaRow(p30, 4, 9, 0, "1")})).status, 500);
  EXPECT_EQ(
      One(db, "select count(*) from cadtratamentoitens where codtratamento = ?", {I(unknown)}),
      "0");
}

}  // namespace
