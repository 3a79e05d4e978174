// Treatment sessions: adding and removing sessions with the treatment's totals, a professional
// taking a session on a bed, billing a finished treatment, and a treatment handed to the app.
#include <fmt/format.h>

#include "db/column_values.hpp"
#include "db/transaction.hpp"
#include "rest/errors.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"
#include "services/handlers.hpp"
#include "services/text_helpers.hpp"
#include "services/treatment_common.hpp"

namespace orvane::services {
namespace {

using db::Param;

std::string Text(const RequestParams& params, std::string_view name) {
  return params.Named(name).AsString();
}

// A text put into an INT column: empty clears the column, anything else must be an integer.
Param IntColumn(std::string_view text) {
  return text.empty() ? Param::Null() : Param::Int(rest::ParseInt32(text));
}

// A decimal text in the server's regional format put into a DECIMAL column: empty clears it;
// the value travels as exact digits.
Param DecimalColumn(std::string_view text) {
  std::string_view t = rest::Trim(text);
  if (t.empty()) return Param::Null();
  rest::ParseRegionalFloat(t);  // refuses what is no number in the regional format
  std::string digits;
  for (char c : t) {
    if (c == '+') continue;
    digits += c == rest::ServerRegional().decimal_separator ? '.' : c;
  }
  return Param::Decimal(std::move(digits));
}

Param DateOf(double dt) {
  return Param::Date(db::DayCountToEpochMs(dt));
}
Param TimeOf(double dt) {
  return Param::Time(db::DayCountToEpochMs(dt));
}

struct Totals {
  int64_t total = 0;       // ten-thousandths
  int64_t commission = 0;  // ten-thousandths
};

// Numbers the treatment's sessions 1, 2, ... in the order the database lists them and adds up
// their values.
Totals RenumberSessions(db::Connection& conn, int64_t treatment) {
  db::Table rows = conn.Query(
      "select codsessao, VlTotal, VlComiss from cadtratamentoitens where codtratamento = ?",
      {Param::Int(treatment)});
  Totals sums;
  for (size_t r = 0; r < rows.RowCount(); ++r) {
    conn.Execute("update cadtratamentoitens set numsesao = ? where codsessao = ?",
                 {Param::Int(static_cast<int64_t>(r) + 1), Param::Int(rows.AsInt(r, 0))});
    sums.total += CellCurrency(rows, r, 1);
    sums.commission += CellCurrency(rows, r, 2);
  }
  return sums;
}

// Texts of the app's local statements: quoted with inner single quotes doubled, or bare.
std::string Quoted(const std::optional<std::string>& v) {
  std::string quoted = "'";
  quoted += rest::ReplaceAll(v.value_or(""), "'", "''");
  quoted += '\'';
  return quoted;
}
// A bare null is written null: an empty place would make the whole statement unreadable.
std::string Bare(const std::optional<std::string>& v) {
  return v ? *v : "null";
}
std::optional<std::string> Map(std::optional<std::string> v, std::string (*f)(std::string_view)) {
  if (v) v = f(*v);
  return v;
}

std::string TreatmentStatement(const db::Table& q) {
  auto col = [&](const char* name) {
    return ShownText(q, 0, RequireColumn(q, name, "tratamentos"));
  };
  std::optional<std::string> date;
  int dc = RequireColumn(q, "dtagendamento", "tratamentos");
  if (!q.IsNull(0, dc)) {
    auto p = rest::DecodeDateTime(db::EpochMsToDayCount(q.AsEpochMs(0, dc)));
    date = fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
  }
  std::string s =
      "  insert or replace into lista_tratamentos (CodTratamento,  finalizado,  iniciado,  "
      "codigo,  codcli, cliente,  dtagendamento,  qtsessoes,  tel1,  tel2, hrsessao,  VlTotal,  "
      "ANIVERSARIO) values (  ";
  s += Bare(col("CodTratamento")) + ", ";
  s += Quoted(col("finalizado")) + ",";
  s += Quoted(col("iniciado")) + ",";
  s += Bare(col("codigo")) + ",";
  s += Bare(col("codcli")) + ",";
  s += Quoted(Map(col("cliente"), StripAccents)) + ",";
  s += Quoted(date) + ",";
  s += Quoted(col("qtsessoes")) + ",";
  s += Quoted(col("tel1")) + ",";
  s += Quoted(col("tel2")) + ",";
  s += Quoted(col("hrsessao")) + ",";
  s += Quoted(Map(col("VlTotal"), CommasToPoints)) + ",";
  s += Quoted(col("ANIVERSARIO"));
  s += ");";
  return s;
}

std::string SessionStatements(const db::Table& items) {
  std::string out;
  for (size_t r = 0; r < items.RowCount(); ++r) {
    auto col = [&](const char* name) {
      return ShownText(items, r, RequireColumn(items, name, "tratamentositens"));
    };
    out += "insert or replace into lista_tratamentos_itens (";
    out += " CodSessao,codtratamento,revenda,codprod,descricao,";
    out += "CodMarca,efetivado,finalizado,VlTotal,obs,PerComiss,";
    out += "VlComiss,codfunc,nome) values (";
    out += Bare(col("CodSessao")) + ",";
    out += Bare(col("codtratamento")) + ",";
    out += Quoted(col("revenda")) + ",";
    out += Bare(col("codprod")) + ",";
    out += Quoted(Map(col("descricao"), StripAccents)) + ",";
    out += Bare(col("CodMarca")) + ",";
    out += Quoted(col("efetivado")) + ",";
    out += Quoted(col("finalizado")) + ",";
    out += Bare(Map(col("VlTotal"), CommasToPoints)) + ",";
    out += Quoted(Map(col("obs"), StripAccents)) + ",";
    out += Bare(Map(col("PerComiss"), CommasToPoints)) + ",";
    out += Bare(Map(col("VlComiss"), CommasToPoints)) + ",";
    out += Bare(col("codfunc")) + ",";
    out += Quoted(Map(col("nome"), StripAccents));
    out += ");";
  }
  return out;
}

}  // namespace

void AddTreatmentSession(EventContext& context, RequestParams& params, std::string&) {
  // Every value is converted before anything is written.
  int32_t treatment = rest::ParseInt32(Text(params, "codtratamento"));
  db::ColumnValues row;
  row.Set("codtratamento", Param::Int(treatment));
  row.Set("numsesao", IntColumn(Text(params, "numsessao")));
  row.Set("dtagendamento", DateOf(params.Named("dtagendamento").AsDateTime()));
  row.Set("hrsessao", TimeOf(params.Named("hrsessao").AsDateTime()));
  row.Set("codfunc", IntColumn(Text(params, "codfunc")));
  row.Set("obs", Param::Text("INSERIDO PELO TABLET"));
  row.Set("codmaca", IntColumn(Text(params, "codmaca")));
  row.Set("efetivado", Param::Text(Text(params, "efetivado")));
  row.Set("iniciado", Param::Text(Text(params, "iniciado")));
  row.Set("finalizado", Param::Text(Text(params, "finalizado")));
  row.Set("adiantamento", Param::Decimal("0"));
  row.Set("codprod", IntColumn(Text(params, "codprod")));
  row.Set("codcli", IntColumn(Text(params, "codcli")));
  row.Set("Orcamento", Param::Text("N"));
  row.Set("VlTotal", DecimalColumn(Text(params, "vltotal")));
  row.Set("PerComiss", DecimalColumn(Text(params, "percomiss")));
  row.Set("VlComiss", DecimalColumn(Text(params, "vlcomiss")));
  row.Set("qtde", DecimalColumn(Text(params, "qtde")));

  db::Connection& conn = context.Connection();
  WithTreatment(conn, treatment, [&] {
    // A session of no treatment would have no totals to go to: refused before it is written.
    RequireTreatment(conn, treatment);
    db::ExecResult inserted =
        conn.Execute(db::InsertStatement("cadtratamentoitens", row), row.Values());
    params.Named("CodSessao").SetString(std::to_string(inserted.insert_id));

    Totals sums = RenumberSessions(conn, treatment);
    conn.Execute("update cadtratamento set VlTotal = ?, VlComiss = ? where codigo = ?",
                 {Param::Decimal(CurrencyDecimalText(sums.total)),
                  Param::Decimal(CurrencyDecimalText(sums.commission)), Param::Int(treatment)});
    params.Named("vltratamento").SetString(CurrencyRegionalText(sums.total));
    params.Named("vlcomissao").SetString(CurrencyRegionalText(sums.commission));
  });
}

void RemoveTreatmentSession(EventContext& context, RequestParams& params, std::string&) {
  int32_t treatment = rest::ParseInt32(Text(params, "CodTratamento1"));
  Param session = CodeParam(Text(params, "CodSessao1"));

  db::Connection& conn = context.Connection();
  WithTreatment(conn, treatment, [&] {
    // Only a session of the named treatment goes: another treatment's totals would be left
    // stale.
    conn.Execute("delete from cadtratamentoitens where CodSessao = ? and codtratamento = ?",
                 {session, Param::Int(treatment)});
    db::Table sums = conn.Query(
        "select count(*) qtSessao, ifnull(sum(VlTotal),0) VlTotal, ifnull(sum(VlComiss),0) "
        "VlComiss from cadtratamentoitens where CodTratamento = ?",
        {Param::Int(treatment)});
    conn.Execute("update cadtratamento set VlTotal = ?, VlComiss = ? where codigo = ?",
                 {Param::Decimal(BindText(sums, 0, 1)), Param::Decimal(BindText(sums, 0, 2)),
                  Param::Int(treatment)});
    params.Named("ValorTotal").SetString(ShownText(sums, 0, 1).value_or(""));
    params.Named("ValorComissao").SetString(ShownText(sums, 0, 2).value_or(""));
    params.Named("qtSessao").SetString(ShownText(sums, 0, 0).value_or(""));
  });
}

void TakeService(EventContext& context, RequestParams& params, std::string&) {
  std::string sessao = Text(params, "CodSessao");
  std::string func = Text(params, "CodFunc");
  std::string maca = Text(params, "CodMaca");
  std::string tratamento = Text(params, "CodTratamento");

  // Without a database the call fails at once: were the connection opened inside the absorbing
  // block below, a stalled server would be waited for once there and again after it.
  db::Connection& conn = context.Connection();

  // The session is taken; when it cannot be, DeuCerto keeps what the app sent.
  try {
    conn.Execute(
        "update cadtratamentoitens set finalizado = 'S', efetivado = 'S', iniciado = 'S', "
        "efetivacao = CURRENT_TIMESTAMP, codfunc = ?, codmaca = ? "
        "where CodSessao = ? and finalizado = 'N'",
        {CodeParam(func), CodeParam(maca), CodeParam(sessao)});
    params.Named("DeuCerto").SetString("S");
  } catch (const std::exception&) {
    context.LogAbsorbed("AssumirServico, cadtratamentoitens");
  }

  db::Table session =
      conn.Query("select codcli from cadtratamentoitens where CodSessao = ?", {CodeParam(sessao)});
  std::string codcli = session.RowCount() > 0 ? BindText(session, 0, 0) : std::string();

  // The bed shows who is on it; a bed that cannot be marked does not stop the call.
  try {
    auto digits = [](const std::string& s) { return Param::Int(rest::ParseInt64(DigitsOnly(s))); };
    conn.Execute(
        "update cadmacas set emuso = 'S', clientemomento = ?, atendentemomento = ?, "
        "tratamomento = ? where codigo = ?",
        {digits(codcli), digits(func), digits(tratamento), digits(maca)});
  } catch (const std::exception&) {
    context.LogAbsorbed("AssumirServico, cadmacas");
  }

  conn.Execute("update cadtratamento set iniciado = 'S' where codigo = ?", {CodeParam(tratamento)});
  db::Table employee = conn.Query("select nome from cadfunc where codfunc = ?", {CodeParam(func)});
  params.Named("Nome").SetString(employee.RowCount() > 0 ? BindText(employee, 0, 0)
                                                         : std::string());
}

namespace {

// The order's items: one per session of the treatment, at the session's total and commission.
void BillSessions(db::Connection& conn, const std::string& codigo, const std::string& numped) {
  db::Table sessions =
      conn.Query("select * from cadtratamentoitens where codtratamento = ?", {CodeParam(codigo)});
  int c_codcli = RequireColumn(sessions, "codcli", "cadtratamentoitens");
  int c_codfunc = RequireColumn(sessions, "codfunc", "cadtratamentoitens");
  int c_codprod = RequireColumn(sessions, "codprod", "cadtratamentoitens");
  int c_total = RequireColumn(sessions, "VlTotal", "cadtratamentoitens");
  int c_qtde = RequireColumn(sessions, "qtde", "cadtratamentoitens");
  int c_percomiss = RequireColumn(sessions, "PerComiss", "cadtratamentoitens");
  for (size_t r = 0; r < sessions.RowCount(); ++r) {
    std::string codprod = BindText(sessions, r, c_codprod);
    db::Table product = conn.Query(
        "select ifnull(punit, 0) as punit, ifnull(percomis, 0) as percomis from cadprod "
        "where codprod = ?",
        {codprod.empty() ? Param::Null() : Param::Text(codprod)});
    int64_t commission = 0;
    try {
      int64_t percent = product.RowCount() > 0 ? CellCurrency(product, 0, 1) : 0;
      commission = Commission(CellCurrency(sessions, r, c_total), percent);
    } catch (const std::exception&) {
      commission = 0;
    }
    std::string total = BindText(sessions, r, c_total);
    std::string qtde = BindText(sessions, r, c_qtde);
    conn.Execute(
        "insert into pedidoitens (numped, codcli, codfunc, codprod, punit, perComissao, "
        "vlcomissao, qt, vlliq, dtpedido, Estatistica, Hrconclusao) "
        "values (?, ?, ?, ?, ? / ?, ?, ?, ?, ?, current_date, 'S', current_date)",
        {CodeParam(numped), Param::Text(BindText(sessions, r, c_codcli)),
         Param::Text(BindText(sessions, r, c_codfunc)), Param::Text(codprod), Param::Decimal(total),
         Param::Decimal(qtde), Param::Decimal(BindText(sessions, r, c_percomiss)),
         Param::Decimal(CurrencyDecimalText(commission)), Param::Decimal(qtde),
         Param::Decimal(total)});
  }
}

// With no items the sum is null: the empty text is refused and the order keeps the commission it
// was created with.
void StoreOrderCommission(EventContext& context, db::Connection& conn, const std::string& numped) {
  db::Table sum =
      conn.Query("select sum(vlcomissao) from pedidoitens where numped = ?", {CodeParam(numped)});
  try {
    conn.Execute("update pedido set vlcomissao = ? where numped = ?",
                 {Param::Decimal(sum.RowCount() > 0 ? BindText(sum, 0, 0) : std::string()),
                  CodeParam(numped)});
  } catch (const std::exception&) {
    context.LogAbsorbed("FinalizarAtendimento, vlcomissao");
  }
}

void FreeBeds(db::Connection& conn, const std::string& codigo) {
  conn.Execute(
      "update cadmacas set emuso = 'N', atendentemomento = 0, clientemomento = 0, "
      "tipomomento = 0, tratamomento = 0, sessaomomento = 0 where tratamomento = ?",
      {CodeParam(codigo)});
}

// The order of a finished treatment and its items, the bill. Returns the order's number.
std::string BillTreatment(EventContext& context, db::Connection& conn, const db::Table& treatment) {
  // An absent treatment or an empty total, client or commission leaves an empty text that the
  // INT and DECIMAL columns refuse: the insert fails.
  std::string codigo = FirstBindText(treatment, "codigo");
  std::string vltotal = FirstBindText(treatment, "vltotal");
  conn.Execute(
      "insert into pedido (codos, comanda, dtpedido, HrPedido, liberado, faturado, "
      "Estatistica, "
      "vltotal, vlliquido, codusur, usuariodig, codcli, vlcomissao, indice, PercComiss, "
      "CodForma, lote) values (?, ?, current_date, current_time, 'S', 'N', 'S', ?, ?, 0, "
      "'TABLET', ?, ?, 1, 0, 1, 0)",
      {Param::Text(codigo), Param::Text(codigo), Param::Decimal(vltotal), Param::Decimal(vltotal),
       Param::Text(FirstBindText(treatment, "codcli")),
       Param::Decimal(FirstBindText(treatment, "VlComiss"))});

  db::Table order = conn.Query("select * from pedido where codos = ?", {CodeParam(codigo)});
  std::string numped = FirstBindText(order, "numped");
  conn.Execute("delete from imprimir where numped = ?", {CodeParam(numped)});
  if (order.RowCount() > 0) {
    BillSessions(conn, codigo, numped);
    StoreOrderCommission(context, conn, numped);
    FreeBeds(conn, codigo);
  }
  return numped;
}

}  // namespace

void FinishTreatment(EventContext& context, RequestParams& params, std::string&) {
  int32_t code = rest::ParseInt32(Text(params, "CodTratameto"));
  db::Connection& conn = context.Connection();
  // Two finalisations at once would both find no order and bill the treatment twice.
  WithTreatment(conn, code, [&] {
    conn.Execute(
        "update cadtratamento set obs = 'ENCERRADO PELO TABLET', finalizado = 'S', "
        "efetivado = 'S', iniciado = 'S' where codigo = ?",
        {Param::Int(code)});
    db::Table treatment =
        conn.Query("select * from cadtratamento where codigo = ?", {Param::Int(code)});
    db::Table existing = conn.Query("select * from pedido where codos = ?", {Param::Int(code)});
    std::string numped;
    if (existing.RowCount() > 0) {
      numped = FirstBindText(existing, "numped");
    } else {
      // A bill that fails half-way leaves no order that a retry would take as complete; the
      // treatment stays marked finished.
      conn.Execute("savepoint bill");
      try {
        numped = BillTreatment(context, conn, treatment);
      } catch (const std::exception& e) {
        auto* db_error = dynamic_cast<const db::DbError*>(&e);
        if (!db_error || !db::EndedTransaction(*db_error))
          conn.Execute("rollback to savepoint bill");
        throw;
      }
    }
    conn.Execute("update pedido set impresso = 'N' where numped = ?", {CodeParam(numped)});
  });
}

void CheckTreatmentItems(EventContext& context, RequestParams& params, std::string&) {
  Param code = CodeParam(Text(params, "CodTratamentoConsulta"));
  db::Table q = context.Connection().Query("select * from tratamentos where codigo = ?", {code});
  params.Named("Continua").SetString(q.RowCount() > 0 ? "S" : "N");
  if (q.RowCount() == 0) return;

  db::Table items =
      context.Connection().Query("select * from tratamentositens where codtratamento = ?", {code});
  params.Named("ComandoTratamento").SetString(TreatmentStatement(q));
  params.Named("ComandoItens").SetString(SessionStatements(items));
  params.Named("CadTratamento")
      .SetString(context.DatasetJson(q, "TabelaServidor", true, rest::DataMode::Envelope));
  params.Named("CadTratamentoItens")
      .SetString(context.DatasetJson(items, "TabelaServidor", true, rest::DataMode::Envelope));
}

}  // namespace orvane::services
