// Order queries and printing.
#include "rest/protocol/dataset_json.hpp"
#include "services/handlers.hpp"
#include "services/text_helpers.hpp"

namespace orvane::services {

void ListOrders(EventContext& context, RequestParams& params, std::string& result) {
  try {
    std::string sql = "select * from PEDIDO";
    std::vector<db::Param> binds;
    auto filter = [&](const char* param, const char* column) {
      rest::RequestParam* p = params.Find(param);  // "vendedor" arrives undeclared
      std::string value = p ? p->AsString() : std::string();
      if (value.empty()) return;
      sql += binds.empty() ? " where " : " and ";
      sql += column;
      sql += " = ?";
      binds.push_back(db::Param::Text(value));
    };
    filter("id", "PED_COD");
    filter("empresa", "EMP_COD");
    filter("vendedor", "VDD_COD");
    db::Table rows = context.Connection().Query(sql, binds);
    result = context.DatasetJson(rows, "PRODUTO", false, params.Mode());
  } catch (const std::exception&) {
    // Never fails the request; the app gets the default result.
    context.LogAbsorbed("getPedidos");
  }
}

void PrintOrder(EventContext& context, RequestParams& params, std::string&) {
  std::string numped = params.Named("numped").AsString();
  if (numped.empty()) return;
  // An order number that is no number names no order.
  std::optional<int64_t> order = WholeNumber(numped);
  context.Connection().Execute("update pedido set impresso = 'N' where numped = ?",
                               {order ? db::Param::Int(*order) : db::Param::Null()});
}

}  // namespace orvane::services
