// Orders and order items from the external order source: each upload is stored whole, in one
// transaction, or not at all.
#include "db/transaction.hpp"
#include "rest/errors.hpp"
#include "rest/protocol/dataset_stream.hpp"
#include "rest/protocol/regional.hpp"
#include "services/fields.hpp"
#include "services/handlers.hpp"

namespace orvane::services {
namespace {

// A date-time field as epoch milliseconds; null stays null, so that a record without a date is
// not stored as 30/12/1899.
std::optional<int64_t> FieldDateTime(const db::Table& t, size_t row, int col) {
  switch (t.Kind(row, col)) {
    case db::CellKind::kNull:
      return std::nullopt;
    case db::CellKind::kDateTime:
      return t.AsEpochMs(row, col);
    case db::CellKind::kText:
      return db::DayCountToEpochMs(rest::ParseDateTime(t.Slice(row, col)));
    default:
      throw rest::RestError("Cannot access field '" + t.Columns()[col].name +
                            "' as type TDateTime");
  }
}

db::Param DateOf(const db::Table& t, size_t row, int col) {
  std::optional<int64_t> ms = FieldDateTime(t, row, col);
  return ms ? db::Param::Date(*ms) : db::Param::Null();
}

db::Param TimeOf(const db::Table& t, size_t row, int col) {
  std::optional<int64_t> ms = FieldDateTime(t, row, col);
  return ms ? db::Param::Time(*ms) : db::Param::Null();
}

using RowBuilder = std::vector<db::Param> (*)(const db::Table&, size_t, const std::vector<int>&);

// Load, begin, fill every row, one batch, commit (again from the start when the database
// refused the transaction as a deadlock victim). Fields are looked up when there are records
// to read: an empty upload commits nothing whatever its columns.
void Intake(db::Connection& conn, std::string_view stream,
            std::initializer_list<const char*> fields, std::string_view insert, RowBuilder build) {
  db::Table table;
  rest::LoadDatasetStream(stream, table);
  db::InTransaction(conn, [&] {
    std::vector<int> cols;
    if (table.RowCount() > 0)
      for (const char* f : fields) cols.push_back(FieldIndex(table, f));
    std::vector<std::vector<db::Param>> rows;
    rows.reserve(table.RowCount());
    for (size_t r = 0; r < table.RowCount(); ++r) rows.push_back(build(table, r, cols));
    if (!rows.empty()) conn.ExecuteBatch(insert, rows);
  });
}

}  // namespace

void StoreExternalOrders(EventContext& context, RequestParams& params, std::string&) {
  Intake(context.Connection(), params.Named("PedidoExterno").Stored(),
         {"numped", "dtPedido", "hrPedido", "placa", "total", "enviado", "codfunc", "controle"},
         "insert into pedidoexterno (numped, dtPedido, hrPedido, placa, total, enviado, codfunc, "
         "contole) values (?,?,?,?,?,?,?,?)",
         [](const db::Table& t, size_t r, const std::vector<int>& c) {
           return std::vector<db::Param>{db::Param::Int(FieldInt(t, r, c[0])),
                                         DateOf(t, r, c[1]),
                                         TimeOf(t, r, c[2]),
                                         db::Param::Text(FieldText(t, r, c[3])),
                                         db::Param::Text(FieldText(t, r, c[4])),
                                         db::Param::Text(FieldText(t, r, c[5])),
                                         db::Param::Text(FieldText(t, r, c[6])),
                                         db::Param::Text(FieldText(t, r, c[7]))};
         });
}

void StoreExternalItems(EventContext& context, RequestParams& params, std::string&) {
  Intake(context.Connection(), params.Named("ItemExterno").Stored(),
         {"codprod", "qt", "preco", "subtotal", "enviado", "codfunc", "controle"},
         "insert into pedidoexternoitens (codprod, qt, preco, subtotal, enviado, codfunc, "
         "controle) values (?,?,?,?,?,?,?)",
         [](const db::Table& t, size_t r, const std::vector<int>& c) {
           return std::vector<db::Param>{
               db::Param::Int(FieldInt(t, r, c[0])),     db::Param::Float(FieldFloat(t, r, c[1])),
               db::Param::Float(FieldFloat(t, r, c[2])), db::Param::Text(FieldText(t, r, c[3])),
               db::Param::Text(FieldText(t, r, c[4])),   db::Param::Text(FieldText(t, r, c[5])),
               db::Param::Text(FieldText(t, r, c[6]))};
         });
}

}  // namespace orvane::services
