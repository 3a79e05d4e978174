// Order queries and printing.
#include "rest/protocol/dataset_json.hpp"
#include "services/tdm.hpp"
#include "services/text_helpers.hpp"

namespace orvane::services {

void TDM::RDWSEVEventsgetPedidosReplyEvent(TRestParams& params, std::string& result) {
  try {
    std::string sql = "select * from PEDIDO";
    std::vector<db::Param> binds;
    auto filter = [&](const char* param, const char* column) {
      rest::TJSONParam* p = params.GetRecName(param);  // "vendedor" arrives undeclared
      std::string value = p ? p->GetAsString() : std::string();
      if (value.empty()) return;
      sql += binds.empty() ? " where " : " and ";
      sql += column;
      sql += " = ?";
      binds.push_back(db::Param::Text(value));
    };
    filter("id", "PED_COD");
    filter("empresa", "EMP_COD");
    filter("vendedor", "VDD_COD");
    db::Table rows = FDConn().Query(sql, binds);
    result = DatasetJson(rows, "PRODUTO", false, params.DataMode());
  } catch (const std::exception&) {
    // Never fails the request; the app gets the default result.
    LogAbsorbed("getPedidos");
  }
}

void TDM::RDWSEVEventsImprimirPedidoReplyEvent(TRestParams& params, std::string&) {
  std::string numped = params.ItemsString("numped").GetAsString();
  if (numped.empty()) return;
  // An order number that is no number names no order.
  std::optional<int64_t> order = WholeNumber(numped);
  FDConn().Execute("update pedido set impresso = 'N' where numped = ?",
                   {order ? db::Param::Int(*order) : db::Param::Null()});
}

}  // namespace orvane::services
