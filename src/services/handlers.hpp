// The handlers of the app's events, each a free function over the request's context, by area
// (one file each); events.cpp registers them under the protocol's event names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/event_context.hpp"
#include "services/money.hpp"

namespace orvane::services {

using rest::RequestMethod;

// A catalogue event that answers one table's rows, filtered by the parameters the app sent; a
// parameter sent empty, or not at all, filters nothing.
struct CatalogueLookup {
  struct Filter {
    const char* param;
    const char* column;
    bool integer;  // the column is a number: the text is read as one
  };
  const char* table;
  std::vector<Filter> filters;
};

// clock.cpp
void TellTime(EventContext&, RequestParams&, std::string& result);

// catalogue.cpp: the one-table lookups are rows of the event table over ListCatalogue; its
// failures give the default result.
void ListCatalogue(EventContext&, RequestParams&, std::string& result, const CatalogueLookup&);
void ListProductImages(EventContext&, RequestParams&, std::string& result);
void FindClient(EventContext&, RequestParams&, std::string& result);
void ClientDetails(EventContext&, RequestParams&, std::string& result);

// device_config.cpp, client_check.cpp, order_queries.cpp
void SignIn(EventContext&, RequestParams&, std::string& result);
void CheckNewClient(EventContext&, RequestParams&, std::string& result);
void ListOrders(EventContext&, RequestParams&, std::string& result);
void PrintOrder(EventContext&, RequestParams&, std::string& result);
// CPF/CNPJ in the printed form the business system stores (as typed in Spanish mode).
std::string DocumentForm(std::string_view sent, bool spanish);

// treatments.cpp, agenda.cpp
void AddTreatmentSession(EventContext&, RequestParams&, std::string& result);
void RemoveTreatmentSession(EventContext&, RequestParams&, std::string& result);
void TakeService(EventContext&, RequestParams&, std::string& result);
void FinishTreatment(EventContext&, RequestParams&, std::string& result);
void CheckTreatmentItems(EventContext&, RequestParams&, std::string& result);
void BookTreatment(EventContext&, RequestParams&, std::string& result);
void BookTreatmentSessions(EventContext&, RequestParams&, std::string& result);

// orders.cpp, order_items.cpp
void StoreOrders(EventContext&, RequestParams&, std::string& result);
void FindOrderNumber(EventContext&, RequestParams&, std::string& result);
void StoreOrderItems(EventContext&, RequestParams&, std::string& result);

// Profit figures of one order item (fixed-point, four decimals).
struct ProfitFigures {
  Fixed4 cost_price, commission_percent, commission, cost, real_cost, profit, profit_percent,
      real_profit, real_profit_percent;
};
// Commission, cost and profit of one item; the price and quantity are numbers in the regional
// form. Throws when the price or quantity is no number or the product has no cost.
ProfitFigures ComputeProfit(EventContext&, const std::string& product_code,
                            const std::string& unit_price, const std::string& quantity,
                            const std::string& seller_code);

// external_orders.cpp, service_status.cpp, replication.cpp
void StoreExternalOrders(EventContext&, RequestParams&, std::string& result);
void StoreExternalItems(EventContext&, RequestParams&, std::string& result);
void ServiceOrderStatus(EventContext&, RequestParams&, std::string& result);
// The browser's status page of a service order (HTML).
void ServiceOrderStatusPage(EventContext&, RequestParams&, std::string& content_type,
                            std::string& result, RequestMethod);
void ReplicateClients(EventContext&, RequestParams&, std::string& result);

}  // namespace orvane::services
