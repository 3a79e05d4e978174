// Order headers from the field: the upload into `pedido` and the lookup of the order number
// the database gave each one.
#include <chrono>
#include <cstdio>
#include <map>
#include <utility>

#include "db/column_values.hpp"
#include "db/transaction.hpp"
#include "rest/protocol/dataset_stream.hpp"
#include "rest/protocol/regional.hpp"
#include "services/fields.hpp"
#include "services/handlers.hpp"
#include "services/upload_ledger.hpp"

namespace orvane::services {
namespace {

// The columns the server fills itself: not part of what the app sent.
bool ServerFilled(std::string_view column) {
  // Both columns hold the time of the upload, so counting them as content would make a resend of
  // the same order look different from the first one.
  return column == "dtpedido" || column == "hrpedido";
}

// The server's day, `days_before` days back, as the ledger's keys write it.
std::string DayText(const LocalTime& now, int days_before) {
  using namespace std::chrono;
  // The subtraction is done on sys_days, a plain count of days, so it carries over month and year
  // ends: one day back from 1 March gives the last day of February.
  const year_month_day day{sys_days{year{now.year} / month{static_cast<unsigned>(now.month)} /
                                    std::chrono::day{static_cast<unsigned>(now.day)}} -
                           days{days_before}};
  // A four-digit year gives ten characters and the terminator, which fits. The zero padding keeps
  // each day in a single spelling, as keys are compared as text.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// An order is the app's by salesperson, app order number and the server's day (GetNumPed looks
// at the day's orders only), and its content is every value read from the record.
LedgerRecord OrderRecord(const db::ColumnValues& row, const LocalTime& now) {
  std::string codfunc, numpedtab;
  RecordDigest digest;
  for (size_t c = 0; c < row.Columns().size(); ++c) {
    const std::string& column = row.Columns()[c];
    const db::Param& value = row.Values()[c];
    if (column == "codfunc") codfunc = std::to_string(value.i);
    if (column == "numpedtab") numpedtab = value.s;
    if (ServerFilled(column)) continue;
    // The column name goes in with its value, so the same text moved from one column to another,
    // say from locBairro to locCidade, is different content.
    digest.Add(db::Param::Text(column)).Add(value);
  }
  // Salesperson 7 with app order 15 gives a key that starts with "7/15/" and ends with the day.
  // The occurrence of 1 is only a starting value: StoreOrdersOnce sets the real one.
  return {"Pedidos", codfunc + "/" + numpedtab + "/" + DayText(now, 0), digest.Hex(), 1};
}

// Each order claimed in the ledger, and inserted unless the same order of the same upload is
// stored already; the claims and the inserts commit together.
void StoreOrdersOnce(EventContext& context, const std::vector<db::ColumnValues>& rows) {
  db::Connection& conn = context.Connection();
  // One reading of the clock serves every key and claim of the upload, so a batch that runs across
  // midnight is still filed under a single day.
  const LocalTime now = context.Now();
  std::vector<LedgerRecord> records;
  std::map<std::pair<std::string, std::string>, int> seen;  // identical orders of this upload
  for (const db::ColumnValues& row : rows) {
    LedgerRecord& r = records.emplace_back(OrderRecord(row, now));
    // A new map entry starts at 0, so the first of two identical orders gets occurrence 1 and the
    // second gets 2. Without it the second would look like a resend of the first, although the app
    // sent both in one upload.
    r.occurrence = ++seen[{r.app_key, r.digest}];
  }
  std::vector<std::string> lines;
  bool replayed = false;
  db::InTransaction(conn, [&] {
    // Both results are reset on entry, so if the body is run again it does not report the messages
    // or the replay of a run that was rolled back.
    lines.clear();
    replayed = false;
    for (size_t i = 0; i < rows.size(); ++i) {
      const LedgerRecord& record = records[i];
      const db::ColumnValues& row = rows[i];
      std::string numpedtab, codfunc;
      for (size_t c = 0; c < row.Columns().size(); ++c) {
        if (row.Columns()[c] == "numpedtab") numpedtab = row.Values()[c].s;
        if (row.Columns()[c] == "codfunc") codfunc = std::to_string(row.Values()[c].i);
      }
      const LedgerClaim claim =
          ClaimRecord(conn, record, now, std::chrono::hours(24), [&](std::string_view numped) {
            // Tells whether the order number still belongs to this salesperson and app order. The
            // row may be gone, since StoreOrderTotal deletes orders whose items add up to nothing.
            return conn.Query(
                           "select 1 from pedido where numped = ? and numpedtab = ? and "
                           "codfunc = ?",
                           {db::Param::Text(std::string(numped)), db::Param::Text(numpedtab),
                            db::Param::Text(codfunc)})
                       .RowCount() > 0;
          });
      if (claim.replay) {
        replayed = true;
        lines.push_back("Pedido " + numpedtab + " do vendedor " + codfunc +
                        " enviado de novo (pedido " + claim.erp_keys + "): nada gravado de novo.");
        // Only this order is skipped; the others of the upload are still claimed and inserted.
        continue;
      }
      if (claim.other_content)
        lines.push_back("Aviso: pedido " + numpedtab + " do vendedor " + codfunc +
                        " enviado hoje com outro conteúdo; gravado como um pedido novo.");
      // Past midnight GetNumPed no longer finds yesterday's order: the same one is stored again,
      // for the app to number, and the operator told.
      const std::string yesterday = codfunc + "/" + numpedtab + "/" + DayText(now, 1);
      if (LedgerHolds(conn, {record.event, yesterday, record.digest, record.occurrence}))
        lines.push_back("Aviso: pedido " + numpedtab + " do vendedor " + codfunc +
                        " enviado de novo depois da meia-noite; gravado outra vez como pedido "
                        "de hoje.");
      // The orders go in one at a time, not as a batch, because each claim is settled with the
      // number the database gave its own order.
      const db::ExecResult inserted =
          conn.Execute(db::InsertStatement("pedido", row), row.Values());
      SettleRecord(conn, claim, std::to_string(inserted.insert_id));
    }
  });
  // Logging waits until the transaction has returned, so a failed one leaves no message about
  // orders that were not stored. A single replayed order marks the whole request as replayed.
  for (std::string& line : lines) context.Log(std::move(line));
  if (replayed) context.MarkReplayed();
}

}  // namespace

void StoreOrders(EventContext& context, RequestParams& params, std::string&) {
  db::Connection& conn = context.Connection();
  db::Table setting = conn.Query("select PedidosOrcamentoAPP from paramgerais where CodFilial=1");
  const bool como_orcamento = setting.RowCount() > 0 && setting.AsText(0, 0) == "S";

  db::Table t;
  rest::LoadDatasetStream(params.Named("DSPedidos").Stored(), t);
  const int prz = FieldIndex(t, "PRZ_COD"), fpg = FieldIndex(t, "FPG_COD"),
            total = FieldIndex(t, "TOTAL"), ped = FieldIndex(t, "PED_COD"),
            vdd = FieldIndex(t, "VDD_COD"), tablet = FieldIndex(t, "CODTABLET"),
            cli = FieldIndex(t, "CLI_COD"), notas = FieldIndex(t, "PED_NOTAS"),
            codtab = FieldIndex(t, "CODTAB"), end = FieldIndex(t, "locEndereco"),
            num = FieldIndex(t, "locNumero"), bairro = FieldIndex(t, "locBairro"),
            cep = FieldIndex(t, "locCEP"), estado = FieldIndex(t, "locEstado"),
            cidade = FieldIndex(t, "locCidade"), lon = FieldIndex(t, "locLongitude"),
            lat = FieldIndex(t, "locLatitude");
  // TPD_COD may be missing: a negative index marks that, and the order type then falls back to "E"
  // below.
  const int tpd = t.ColumnIndex("TPD_COD");

  // Every row is filled before anything is written, so a bad record leaves `pedido` as it was.
  std::vector<db::ColumnValues> rows;
  rows.reserve(t.RowCount());
  for (size_t r = 0; r < t.RowCount(); ++r) {
    // Date and time come from the same reading, so an order taken at midnight cannot get the date
    // of one day and the time of the other.
    const LocalTime now = context.Now();
    // The quote setting wins and gives "O" without looking at TPD_COD. Otherwise 1, a missing
    // column or an unreadable value gives "E", 2 gives "B", and another code, such as 3, leaves
    // the type null.
    db::Param tipo = db::Param::Null();
    if (como_orcamento) {
      tipo = db::Param::Text("O");
    } else {
      int32_t code = 0;
      bool readable = tpd >= 0;
      try {
        if (readable) code = FieldInt(t, r, tpd);
      } catch (const std::exception&) {
        readable = false;
      }
      if (!readable || code == 1)
        tipo = db::Param::Text("E");
      else if (code == 2)
        tipo = db::Param::Text("B");
    }
    // A price table that is no number becomes 0 and the order is still taken, whereas a conversion
    // error in TOTAL or CLI_COD ends the upload.
    int32_t tabela = 0;
    try {
      tabela = rest::ParseInt32(FieldText(t, r, codtab));
    } catch (const rest::ConversionError&) {
    }
    // The app's total fills both the net and the gross value for now; StoreOrderTotal replaces
    // them with sums over the items.
    double valor = FieldFloat(t, r, total);
    db::ColumnValues& row = rows.emplace_back();
    row.Set("dtpedido", db::Param::Date(now.DateMs()));
    row.Set("hrpedido", db::Param::Time(now.DateTimeMs()));
    row.Set("CodForma", db::Param::Int(FieldInt(t, r, prz)));
    row.Set("CodMoeda", db::Param::Int(FieldInt(t, r, fpg)));
    row.Set("vlliquido", db::Param::Float(valor));
    row.Set("vltotal", db::Param::Float(valor));
    // OrderRecord and StoreOrdersOnce read this value as text and codfunc as an integer, straight
    // from the bound parameters, so a change of type here must be made there too.
    row.Set("numpedtab", db::Param::Text(FieldText(t, r, ped)));
    row.Set("codfunc", db::Param::Int(FieldInt(t, r, vdd)));
    row.Set("codclitab", db::Param::Text(FieldText(t, r, tablet)));
    row.Set("codcli", db::Param::Int(FieldInt(t, r, cli)));
    row.Set("tipopedido", tipo);
    row.Set("Estatistica", db::Param::Text("S"));
    row.Set("obs2", db::Param::Text(FieldText(t, r, notas)));
    row.Set("codtab", db::Param::Int(tabela));
    row.Set("locEndereco", db::Param::Text(FieldText(t, r, end)));
    row.Set("locNumero", db::Param::Text(FieldText(t, r, num)));
    row.Set("locBairro", db::Param::Text(FieldText(t, r, bairro)));
    row.Set("locCEP", db::Param::Text(FieldText(t, r, cep)));
    row.Set("locEstado", db::Param::Text(FieldText(t, r, estado)));
    row.Set("locCidade", db::Param::Text(FieldText(t, r, cidade)));
    row.Set("locLongitude", db::Param::Float(FieldFloat(t, r, lon)));
    row.Set("locLatitude", db::Param::Float(FieldFloat(t, r, lat)));
  }
  UploadLedger* ledger = context.Ledger();
  // Without a ledger the rows go in as one batch and nothing here recognises a resend, which is
  // then inserted again.
  if (!ledger) {
    db::InsertRows(conn, "pedido", rows);
    return;
  }
  StoreOrdersOnce(context, rows);
}

// Looks up today's order by the app's number and the salesperson. If the same number was stored
// more than once today, the highest numped wins. An empty app number returns early with the
// outputs untouched.
void FindOrderNumber(EventContext& context, RequestParams& params, std::string&) {
  std::string numpedtab = params.Named("numpedtab").AsString();
  if (numpedtab.empty()) return;
  try {
    int32_t codfunc = params.Named("codfunc").AsInteger();
    db::Table found = context.Connection().Query(
        "select numped from pedido where numpedtab = ? and dtpedido = ? and codfunc = ? "
        "order by numped desc limit 1",
        {db::Param::Text(numpedtab), db::Param::Date(context.Now().DateMs()),
         db::Param::Int(codfunc)});
    params.Named("DataSetNumPed")
        .SetString(context.DatasetJson(found, "cliente", true, params.Mode()));
    // 0 means that the query ran and found no order.
    params.Named("NumPedido")
        .SetInteger(found.RowCount() > 0 ? static_cast<int32_t>(found.AsInt(0, 0)) : 0);
  } catch (const std::exception&) {
    // The app then sees the outputs unset.
    context.LogAbsorbed("GetNumPed");
  }
}

}  // namespace orvane::services
