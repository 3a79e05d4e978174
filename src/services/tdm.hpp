// TDM: the service data module. One instance serves one request; the event table that maps
// the app's event names to the handlers below is declared once, as data, in tdm.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/connection_pool.hpp"
#include "rest/data_module.hpp"
#include "rest/protocol/enums.hpp"
#include "services/activity_sink.hpp"
#include "services/clock.hpp"
#include "services/money.hpp"
#include "services/status_page.hpp"

namespace orvane::services {

using rest::TRestParams;

// What every instance needs from the installation; shared, read-only while the service runs.
struct ServiceEnvironment {
  ActivitySink* sink = nullptr;  // the window; may be null in tests
  db::ConnectionSettings database;
  std::shared_ptr<db::ConnectionPool> pool;  // null: every module opens its own connection
  StatusPageSettings status_page;            // branding and asset addresses of the SituacaoOSS page
  NowSource now;                             // empty: the system clock
};

// Profit figures of one order item (fixed-point, four decimals).
struct TValoresLucro {
  Fixed4 PCusto, percomis, vlcomis, vlcusto, vlcustoreal, vllucro, perclucro, vllucroreal,
      perclucroreal;
};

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

class TDM : public rest::TServerMethodDataModule {
 public:
  explicit TDM(std::shared_ptr<const ServiceEnvironment> env);
  ~TDM() override;

  const rest::ModuleLayout& Layout() const override { return StaticLayout(); }
  static const rest::ModuleLayout& StaticLayout();
  // The class the listener instantiates per request.
  static rest::ServerMethodClass Class(std::shared_ptr<const ServiceEnvironment> env);

  // --- handlers ---
  void RDWSEVEventsHoraReplyEvent(TRestParams& params, std::string& result);
  // catalogue (the one-table lookups are rows of the event table: CatalogueLookup)
  void RDWSEVEventsgetProdutoImagem64ReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsgetClientesReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsGetDadosReplyEvent(TRestParams& params, std::string& result);
  // sign-in, client check, order queries
  void RDWSEVEventsConfiguracaoReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsNovoClienteReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsgetPedidosReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsImprimirPedidoReplyEvent(TRestParams& params, std::string& result);

  // CPF/CNPJ in the printed form the business system stores (as typed in Spanish mode).
  static std::string DocumentForm(std::string_view sent, bool spanish);

  // --- treatments and agenda (treatments.cpp, agenda.cpp) ---
  void RDWSEVEventsInserirTratamentoReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsExcluirTratamentoReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsAssumirServicoReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsFinalizarAtendimentoReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsVerificarItensReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsInserirAgendaReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsInserirAgendaItensReplyEvent(TRestParams& params, std::string& result);

  // --- orders and order items (orders.cpp, order_items.cpp) ---
  void RDWSEVEventsPedidosReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsGetNumPedReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsPedidosItensReplyEvent(TRestParams& params, std::string& result);
  // Commission, cost and profit of one item; the four arguments are texts, numbers in the
  // regional form. Throws when the price or quantity is no number or the product has no cost.
  TValoresLucro CalculaLucro(const std::string& CodigoProduto, const std::string& Punitario,
                             const std::string& Qt, const std::string& CodFunc);

  // --- external orders, service-order status, replication (external_orders.cpp, replication.cpp)
  // ---
  void RDWSEVEventsEnvPedidosQUIVARReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsEnvItensQUIVARReplyEvent(TRestParams& params, std::string& result);
  void RDWSEVEventsSituacaoOSReplyEvent(TRestParams& params, std::string& result);
  void RestServerContext1ContextListSituacaoOSSReplyRequest(TRestParams& params,
                                                            std::string& content_type,
                                                            std::string& result,
                                                            rest::TRequestType request_type);
  void RDWSEVEventsRepInServerReplyEvent(TRestParams& params, std::string& result);

  // The module's connection, opened at its first statement.
  db::Connection& FDConn();
  // Dataset JSON of a table, in the request's data mode and the module's encoding; after
  // `lead`, with room for `tail_room` more bytes (for a reply that wraps it).
  std::string DatasetJson(const db::Table& table, std::string_view table_name, bool encoded,
                          rest::TDataMode mode, std::string_view lead = {},
                          size_t tail_room = 0) const;
  void LogInfo(std::string line) const;  // a line of the window's activity log
  // Called in the catch block of a failure the handler's rules absorb: the failure still leaves
  // a line in the activity log ("step: kind: message"), while the reply stays as the rules say.
  void LogAbsorbed(std::string_view step) const;
  void LogDiagnostic(std::string text) const;  // a line of the hidden diagnostics memo
  LocalTime Now() const;                       // the server's local time
  // "dd/mm/yyyy hh:nn:ss": the regional short date and long time of now.
  std::string NowText() const { return Now().RegionalText(); }

  // The handler of every catalogue lookup; its failures give the default result.
  void Lookup(TRestParams& params, std::string& result, const CatalogueLookup& lookup);

 private:
  std::shared_ptr<const ServiceEnvironment> env_;
  db::Connection fd_conn_;
};

inline constexpr std::string_view kEventNotImplemented = "Evento não implementado";

}  // namespace orvane::services
