// Service-order status: whether the services of an order are waiting, running or finished, as
// the event situacaoos and as the page of the context SituacaoOSS.
#include <charconv>

#include "rest/protocol/text.hpp"
#include "services/handlers.hpp"

namespace orvane::services {
namespace {

constexpr std::string_view kNaoEncontrada = "OS NÃO ENCONTRADA";

struct Status {
  std::string text;  // empty: no check found a service
  db::Table rows;    // the rows of the last check run
};

// The three checks in order; the first that finds a service of the order wins.
Status CheckServices(db::Connection& conn, std::string_view pedido) {
  static constexpr struct {
    const char* condition;
    const char* text;
  } kChecks[] = {
      {"dtInicioServ is null and dtFimServ is null", "EM ESPERA"},
      {"dtInicioServ is not null and dtFimServ is null", "EM EXECUÇÃO"},
      {"dtInicioServ is not null and dtFimServ is not null", "FINALIZADO"},
  };
  Status status;
  // An order number that is no number names no order: compared with the integer column as
  // text, "12abc" would find order 12.
  std::string_view digits = rest::Trim(pedido);
  int64_t numped = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), numped);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return status;
  for (const auto& check : kChecks) {
    status.rows = conn.Query(std::string("select placa, modelo, cor from servicos where numped = ? "
                                         "and ") +
                                 check.condition + " order by id",
                             {db::Param::Int(numped)});
    if (status.rows.RowCount() > 0) {
      status.text = check.text;
      break;
    }
  }
  return status;
}

}  // namespace

void ServiceOrderStatus(EventContext& context, RequestParams& params, std::string&) {
  std::string pedido = params.Named("pedido").AsString();
  if (pedido.empty()) return;
  Status status = CheckServices(context.Connection(), pedido);
  if (!status.text.empty()) params.Named("situacao").SetString(status.text);
}

void ServiceOrderStatusPage(EventContext& context, RequestParams& params, std::string&,
                            std::string& result, rest::RequestMethod) {
  std::string pedido = params.Named("pedido").AsString();
  Status status;
  if (!pedido.empty()) status = CheckServices(context.Connection(), pedido);
  if (!status.text.empty()) params.Named("situacao").SetString(status.text);

  StatusPageVehicle vehicle;
  if (status.rows.RowCount() > 0) {
    vehicle.placa = status.rows.AsText(0, 0);
    vehicle.modelo = status.rows.AsText(0, 1);
    vehicle.cor = status.rows.AsText(0, 2);
  }
  result =
      StatusPageHtml(context.Environment().status_page,
                     status.text.empty() ? kNaoEncontrada : std::string_view(status.text), vehicle);
  context.ShowDiagnostics(result);
}

}  // namespace orvane::services
