// Order headers from the field: the upload into `pedido` and the lookup of the order number
// the database gave each one.
#include "rest/protocol/dataset_stream.hpp"
#include "rest/protocol/regional.hpp"
#include "services/fields.hpp"
#include "services/tdm.hpp"

namespace orvane::services {
void TDM::RDWSEVEventsPedidosReplyEvent(TRestParams& params, std::string&) {
  db::Connection& conn = FDConn();
  db::Table setting = conn.Query("select PedidosOrcamentoAPP from paramgerais where CodFilial=1");
  const bool como_orcamento = setting.RowCount() > 0 && setting.AsText(0, 0) == "S";

  db::Table t;
  rest::LoadDatasetStream(params.ItemsString("DSPedidos").Stored(), t);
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
  std::vector<std::vector<db::Param>> rows;
  rows.reserve(t.RowCount());
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const LocalTime now = Now();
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
      tabela = rest::StrToInt(FieldText(t, r, codtab));
    } catch (const rest::ConversionError&) {
    }
    double valor = FieldFloat(t, r, total);
    rows.push_back({db::Param::Date(now.DateMs()),
                    db::Param::Time(now.DateTimeMs()),
                    db::Param::Int(FieldInt(t, r, prz)),
                    db::Param::Int(FieldInt(t, r, fpg)),
                    db::Param::Float(valor),
                    db::Param::Float(valor),
                    db::Param::Text(FieldText(t, r, ped)),
                    db::Param::Int(FieldInt(t, r, vdd)),
                    db::Param::Text(FieldText(t, r, tablet)),
                    db::Param::Int(FieldInt(t, r, cli)),
                    tipo,
                    db::Param::Text("S"),
                    db::Param::Text(FieldText(t, r, notas)),
                    db::Param::Int(tabela),
                    db::Param::Text(FieldText(t, r, end)),
                    db::Param::Text(FieldText(t, r, num)),
                    db::Param::Text(FieldText(t, r, bairro)),
                    db::Param::Text(FieldText(t, r, cep)),
                    db::Param::Text(FieldText(t, r, estado)),
                    db::Param::Text(FieldText(t, r, cidade)),
                    db::Param::Float(FieldFloat(t, r, lon)),
                    db::Param::Float(FieldFloat(t, r, lat))});
  }
  if (rows.empty()) return;
  conn.ExecuteBatch(
      "insert into pedido (dtpedido, hrpedido, CodForma, CodMoeda, vlliquido, vltotal, numpedtab, "
      "codfunc, codclitab, codcli, tipopedido, Estatistica, obs2, codtab, locEndereco, locNumero, "
      "locBairro, locCEP, locEstado, locCidade, locLongitude, locLatitude) "
      "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      rows);
}

void TDM::RDWSEVEventsGetNumPedReplyEvent(TRestParams& params, std::string&) {
  std::string numpedtab = params.ItemsString("numpedtab").GetAsString();
  if (numpedtab.empty()) return;
  try {
    int32_t codfunc = params.ItemsString("codfunc").GetAsInteger();
    db::Table found = FDConn().Query(
        "select numped from pedido where numpedtab = ? and dtpedido = ? and codfunc = ? "
        "order by numped desc limit 1",
        {db::Param::Text(numpedtab), db::Param::Date(Now().DateMs()), db::Param::Int(codfunc)});
    params.ItemsString("DataSetNumPed")
        .SetAsString(DatasetJson(found, "cliente", true, params.DataMode()));
    params.ItemsString("NumPedido")
        .SetAsInteger(found.RowCount() > 0 ? static_cast<int32_t>(found.AsInt(0, 0)) : 0);
  } catch (const std::exception&) {
    // The app then sees the outputs unset.
    LogAbsorbed("GetNumPed");
  }
}

}  // namespace orvane::services
