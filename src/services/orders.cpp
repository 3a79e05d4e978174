// Order headers from the field: the upload into `pedido` and the lookup of the order number
// the database gave each one.
#include "db/column_values.hpp"
#include "rest/protocol/dataset_stream.hpp"
#include "rest/protocol/regional.hpp"
#include "services/fields.hpp"
#include "services/handlers.hpp"

namespace orvane::services {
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
  const int tpd = t.ColumnIndex("TPD_COD");

  // Every row is filled before anything is written, so a bad record leaves `pedido` as it was.
  std::vector<db::ColumnValues> rows;
  rows.reserve(t.RowCount());
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const LocalTime now = context.Now();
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
    int32_t tabela = 0;
    try {
      tabela = rest::ParseInt32(FieldText(t, r, codtab));
    } catch (const rest::ConversionError&) {
    }
    double valor = FieldFloat(t, r, total);
    db::ColumnValues& row = rows.emplace_back();
    row.Set("dtpedido", db::Param::Date(now.DateMs()));
    row.Set("hrpedido", db::Param::Time(now.DateTimeMs()));
    row.Set("CodForma", db::Param::Int(FieldInt(t, r, prz)));
    row.Set("CodMoeda", db::Param::Int(FieldInt(t, r, fpg)));
    row.Set("vlliquido", db::Param::Float(valor));
    row.Set("vltotal", db::Param::Float(valor));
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
  db::InsertRows(conn, "pedido", rows);
}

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
    params.Named("NumPedido")
        .SetInteger(found.RowCount() > 0 ? static_cast<int32_t>(found.AsInt(0, 0)) : 0);
  } catch (const std::exception&) {
    // The app then sees the outputs unset.
    context.LogAbsorbed("GetNumPed");
  }
}

}  // namespace orvane::services
