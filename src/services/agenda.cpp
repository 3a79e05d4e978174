// The app's agenda: a treatment booked for a client, then its sessions from the agenda rows the
// app uploads, priced from the product table.
#include <fmt/format.h>

#include "rest/protocol/codepage.hpp"
#include "rest/protocol/dataset_stream.hpp"
#include "rest/protocol/regional.hpp"
#include "services/fields.hpp"
#include "services/handlers.hpp"
#include "services/treatment_common.hpp"

namespace orvane::services {
namespace {

using db::Param;

std::string Text(const RequestParams& params, std::string_view name) {
  return params.Named(name).AsString();
}

// The first `count` characters of a UTF-8 text.
std::string FirstChars(std::string_view utf8, size_t count) {
  size_t end = 0;
  for (size_t n = 0; n < count && end < utf8.size(); ++n) rest::DecodeUtf8(utf8, end);
  return std::string(utf8.substr(0, end));
}

// A decimal field of an agenda row as exact digits for binding; null stays null.
Param DecimalField(const db::Table& t, size_t row, int col) {
  switch (t.Kind(row, col)) {
    case db::CellKind::kNull:
      return Param::Null();
    case db::CellKind::kDecimal:
      return Param::Decimal(std::string(t.Slice(row, col)));
    case db::CellKind::kInt:
    case db::CellKind::kBool:
      return Param::Int(t.AsInt(row, col));
    default:
      return Param::Float(FieldFloat(t, row, col));
  }
}

// "hh:nn" of a time field, with the regional time separator.
Param SessionTime(const db::Table& t, size_t row, int col) {
  if (t.IsNull(row, col)) return Param::Null();
  auto p = rest::DecodeDateTime(db::EpochMsToDayCount(t.AsEpochMs(row, col)));
  return Param::Text(
      fmt::format("{:02}{}{:02}", p.hour, rest::ServerRegional().time_separator, p.minute));
}

Param SessionDate(const db::Table& t, size_t row, int col) {
  if (t.IsNull(row, col)) return Param::Null();
  return Param::Date(t.AsEpochMs(row, col));
}

}  // namespace

void BookTreatment(EventContext& context, RequestParams& params, std::string&) {
  std::string codcli = Text(params, "CodCliAgenda");
  Param client = codcli.empty() ? Param::Null() : Param::Int(rest::ParseInt32(codcli));
  const int64_t now = context.Now().DateTimeMs();
  db::ExecResult inserted = context.Connection().Execute(
      "insert into cadtratamento (finalizado, dtagendado, hragendado, codcli, qtsessoes, Usuario, "
      "CodUsuario, orcamento) values ('N', ?, ?, ?, 0, ?, 0, 'N')",
      {Param::Date(now), Param::Time(now), client, Param::Text(Text(params, "UsuarioAgenda"))});
  params.Named("CodAgenda").SetString(std::to_string(inserted.insert_id));
}

void BookTreatmentSessions(EventContext& context, RequestParams& params, std::string&) {
  int32_t treatment = rest::ParseInt32(Text(params, "CodTratAgenda"));
  std::string funcionario = Text(params, "codfuncAgenda");
  std::string cliente = Text(params, "CodCliAgendaItens");
  std::string usuario = FirstChars(Text(params, "UsurAgenda"), 20);
  const std::string_view kSessions = "select * from cadtratamentoitens where codtratamento = ?";

  db::Connection& conn = context.Connection();
  // Session numbers come from counting the treatment's sessions: one upload at a time.
  WithTreatment(conn, treatment, [&] {
    // Sessions of no treatment would have no totals to go to: refused before any is written.
    RequireTreatment(conn, treatment);
    conn.Query(kSessions, {Param::Int(treatment)});

    db::Table rows;
    rest::LoadDatasetStream(params.Named("ComandoServer").Stored(), rows);
    if (rows.RowCount() > 0) {
      int c_prod = FieldIndex(rows, "CodProd");
      int c_date = FieldIndex(rows, "dtagendamento");
      int c_time = FieldIndex(rows, "hrsessao");
      int c_qtde = FieldIndex(rows, "qtde");
      for (size_t r = 0; r < rows.RowCount(); ++r) {
        int32_t codprod = FieldInt(rows, r, c_prod);
        db::Table product = conn.Query(
            "select ifnull(punit, 0) as punit, ifnull(percomis, 0) as percomis from cadprod "
            "where codprod = ?",
            {Param::Int(codprod)});
        // With no product there is no price: the empty texts below make the insert fail.
        std::string punit = product.RowCount() > 0 ? BindText(product, 0, 0) : std::string();
        std::string percomis = product.RowCount() > 0 ? BindText(product, 0, 1) : std::string();
        int64_t commission = 0;  // per unit: the quantity does not enter it
        try {
          if (product.RowCount() > 0)
            commission = Commission(CellCurrency(product, 0, 0), CellCurrency(product, 0, 1));
        } catch (const std::exception&) {
          commission = 0;
        }
        size_t before = conn.Query(kSessions, {Param::Int(treatment)}).RowCount();
        conn.Execute(
            "insert into cadtratamentoitens (codtratamento, numsesao, dtagendamento, hrsessao, "
            "codfunc, codmaca, efetivado, iniciado, finalizado, adiantamento, codprod, codcli, "
            "usuario, CodUsuario, Orcamento, VlTotal, PerComiss, VlComiss, qtde) "
            "values (?, ?, ?, ?, ?, 0, 'N', 'N', 'N', 0, ?, ?, ?, 0, 'N', ?, ?, ?, ?)",
            {Param::Int(treatment), Param::Int(static_cast<int64_t>(before) + 1),
             SessionDate(rows, r, c_date), SessionTime(rows, r, c_time), CodeParam(funcionario),
             Param::Int(codprod), CodeParam(cliente), Param::Text(usuario), Param::Decimal(punit),
             Param::Decimal(percomis), Param::Decimal(CurrencyDecimalText(commission)),
             DecimalField(rows, r, c_qtde)});
      }
    }

    db::Table sessions = conn.Query(kSessions, {Param::Int(treatment)});
    int c_total = RequireColumn(sessions, "VlTotal", "cadtratamentoitens");
    int c_comm = RequireColumn(sessions, "VlComiss", "cadtratamentoitens");
    int64_t total = 0, commission = 0;
    for (size_t r = 0; r < sessions.RowCount(); ++r) {
      total += CellCurrency(sessions, r, c_total);
      commission += CellCurrency(sessions, r, c_comm);
    }
    conn.Execute(
        "update cadtratamento set vltotal = ?, vlcomiss = ?, qtsessoes = ? where codigo = ?",
        {Param::Decimal(CurrencyDecimalText(RoundCurrency(total, 2))),
         Param::Decimal(CurrencyDecimalText(RoundCurrency(commission, 2))),
         Param::Int(static_cast<int64_t>(sessions.RowCount())), Param::Int(treatment)});
  });
}

}  // namespace orvane::services
