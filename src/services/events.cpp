// The event table: every event the app calls, as rows (protocol name, data mode, declared
// parameters, handler), and the status page's context.
#include "services/events.hpp"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "db/connection.hpp"

#include "services/handlers.hpp"

namespace orvane::services {

using rest::DataMode;
using rest::RequestParam;
using rest::ValueKind;
using Dir = rest::ParamDirection;
using Handler = void (*)(EventContext&, RequestParams&, std::string&);

namespace {

// Event rows written as plain data become, once, the table that requests are dispatched on.
// EventRows lists them, and BuildTable wraps each row's handler or lookup in a closure that
// recovers the EventContext and runs the work inside HidingDatabaseErrors. ServiceEvents builds
// that table at its first call and hands out the same one afterwards. MakeEventService pairs a
// pointer to it with a factory, so requests share the table while each gets its own context. A
// db::DbError that escapes a handler therefore reaches the caller as a runtime_error carrying a
// reference.
constexpr Dir In = Dir::In;
constexpr Dir Out = Dir::Out;
constexpr Dir InOut = Dir::InOut;
constexpr ValueKind Str = ValueKind::String;
constexpr ValueKind Stream = ValueKind::Stream;
constexpr ValueKind Integer = ValueKind::Integer;
constexpr ValueKind Date = ValueKind::Date;
constexpr ValueKind Time = ValueKind::Time;
constexpr DataMode RAW = DataMode::Raw;
constexpr DataMode Env = DataMode::Envelope;
// What a handler does beyond reading: nothing (the default), store something (a browser may not
// be made to call it from another site), or answer from the clock alone, at once (it may run
// on the network thread).
enum class Effect { kReads, kWrites, kClock };
constexpr Effect kWrites = Effect::kWrites;
constexpr Effect kClock = Effect::kClock;

// One event: its name, data mode, declared parameters, and either its handler or, for a
// catalogue event, the lookup it answers with.
struct EventRow {
  // BuildTable's closures keep this bare pointer for as long as the table lives, so it must point
  // to static storage, as the string literals in EventRows do.
  const char* name;
  DataMode mode;
  std::vector<RequestParam> params;
  // The alternative held decides which closure BuildTable makes: naming a function in the row
  // selects Handler, writing CatalogueLookup{...} selects the lookup.
  std::variant<Handler, CatalogueLookup> handler;
  // Last and defaulted, so rows that only read leave it out. A storing event that omits it is
  // registered with writes false, so a new row needs the mark set deliberately.
  Effect effect = Effect::kReads;
};

RequestParam P(const char* name, Dir dir, ValueKind type = Str) {
  return rest::DeclareParam(name, dir, type);
}

// Spares long rows from repeating InOut; parameters are declared in the order listed.
std::vector<RequestParam> AllInOut(std::initializer_list<std::pair<const char*, ValueKind>> list) {
  std::vector<RequestParam> out;
  for (auto& [name, type] : list) out.push_back(P(name, InOut, type));
  return out;
}

// Returns a fresh list by value, which lets BuildTable move pieces out of it. In each catalogue
// row the filter's first text is also a declared parameter of that row, so the two must be renamed
// together. The filter's flag follows the column: getEstados reads ibge_uf as a number but
// compares sigla as text. Names are no guide to the effect: Configuracao and ImprimirPedido carry
// kWrites too.
std::vector<EventRow> EventRows() {
  return {
      {"getClientes",
       RAW,
       {P("cod", In), P("NomeCliente", Out), P("DataSetCliente", Out)},
       FindClient},
      {"getProdutos", RAW, {P("id", In)}, CatalogueLookup{"PRODUTO", {{"id", "PRO_COD", true}}}},
      {"getCidades",
       RAW,
       {P("ibge_uf", In), P("ibge_cidade", In)},
       CatalogueLookup{"CIDADE",
                       {{"ibge_uf", "UF_IBGE", true}, {"ibge_cidade", "CID_IBGE", true}}}},
      {"getEstados",
       RAW,
       {P("ibge_uf", In), P("sigla", InOut)},
       CatalogueLookup{"ESTADO", {{"ibge_uf", "UF_IBGE", true}, {"sigla", "UF_SIGLA", false}}}},
      {"getVendedores",
       RAW,
       {P("id", InOut)},
       CatalogueLookup{"VENDEDOR", {{"id", "VDD_COD", true}}}},
      {"getPedidos", RAW, {P("id", In), P("empresa", In)}, ListOrders},
      {"getTiposPedido", RAW, {}, CatalogueLookup{"TIPOPEDIDO", {}}},
      {"getEmpresas", RAW, {P("id", In)}, CatalogueLookup{"EMPRESA", {{"id", "EMP_COD", true}}}},
      {"getCondicoesPagamento", Env, {}, CatalogueLookup{"CONDICAO", {}}},
      {"getPrazos", RAW, {}, CatalogueLookup{"PRAZO", {}}},
      {"getGrupos", Env, {}, CatalogueLookup{"GRUPO", {}}},
      {"getSubGrupos", RAW, {}, CatalogueLookup{"SUBG", {}}},
      {"getRedes", RAW, {}, CatalogueLookup{"REDE", {}}},
      {"getSegmentos", RAW, {}, CatalogueLookup{"SEGMENTO", {}}},
      {"getProdutoImagem64", RAW, {}, ListProductImages},
      {"GetDados", RAW, {}, ClientDetails},
      {"NovoCliente", Env, {P("CPF_CNPJ", In), P("CODCLI", Out)}, CheckNewClient},
      {"RepInServer",
       Env,
       {P("DSFromServer", In, Stream), P("DSFromClient", Out), P("QtdDias", In, Integer),
        P("Direction", In)},
       ReplicateClients,
       kWrites},
      {"Pedidos", Env, {P("DSPedidos", In, Stream)}, StoreOrders, kWrites},
      {"GetNumPed",
       Env,
       {P("numpedtab", In), P("dtpedido", In, Date), P("codfunc", In, Integer),
        P("NumPedido", Out, Integer), P("DataSetNumPed", Out)},
       FindOrderNumber},
      {"PedidosItens", Env, {P("DSPedidosItens", In, Stream)}, StoreOrderItems, kWrites},
      {"Configuracao",
       RAW,
       {P("VersaoAtual", Out), P("iMei", In), P("Email", In), P("Senha", InOut), P("CodFunc", Out),
        P("Liberado", Out), P("CriticarEstoqueAPP", Out), P("DescontoProdAPP", Out),
        P("TipoTabelaAPP", Out), P("AlteraPrecoAPP", Out), P("ExibeEstoque", Out),
        P("Espanhol", Out), P("ImportaCidade", Out), P("VersaoAtualBeauty", Out),
        P("DeviceID", In)},
       SignIn,
       kWrites},
      {"Hora", RAW, {}, TellTime, kClock},
      {"ImprimirPedido", RAW, {P("NumPed", In)}, PrintOrder, kWrites},
      {"InserirTratamento", Env,
       AllInOut({{"codtratamento", Str},
                 {"numsessao", Str},
                 {"dtagendamento", Date},
                 {"hrsessao", Time},
                 {"codfunc", Str},
                 {"obs", Str},
                 {"codmaca", Str},
                 {"efetivado", Str},
                 {"iniciado", Str},
                 {"finalizado", Str},
                 {"codprod", Str},
                 {"vltotal", Str},
                 {"percomiss", Str},
                 {"vlcomiss", Str},
                 {"CodSessao", Str},
                 {"vltratamento", Str},
                 {"vlcomissao", Str},
                 {"codcli", Str},
                 {"qtde", Str}}),
       AddTreatmentSession, kWrites},
      {"ExcluirTratamento", Env,
       AllInOut({{"CodTratamento1", Str},
                 {"CodSessao1", Str},
                 {"ValorTotal", Str},
                 {"ValorComissao", Str},
                 {"qtSessao", Str}}),
       RemoveTreatmentSession, kWrites},
      {"AssumirServico", Env,
       AllInOut({{"CodSessao", Str},
                 {"CodFunc", Str},
                 {"CodMaca", Str},
                 {"DeuCerto", Str},
                 {"Nome", Str},
                 {"CodTratamento", Str}}),
       TakeService, kWrites},
      {"FinalizarAtendimento", Env, {P("CodTratameto", InOut)}, FinishTreatment, kWrites},
      {"InserirAgenda", Env,
       AllInOut({{"CodAgenda", Str}, {"CodCliAgenda", Str}, {"UsuarioAgenda", Str}}), BookTreatment,
       kWrites},
      {"InserirAgendaItens", Env,
       AllInOut({{"CodTratAgenda", Str},
                 {"dtTratAgenda", Str},
                 {"hrTratAgenda", Str},
                 {"codfuncAgenda", Str},
                 {"CodProdAgenda", Str},
                 {"CodCliAgendaItens", Str},
                 {"UsurAgenda", Str},
                 {"QtdeAgenda", Str},
                 {"ComandoServer", Str},
                 {"ComandoSQL", Str}}),
       BookTreatmentSessions, kWrites},
      {"VerificarItens", Env,
       AllInOut({{"CodTratamentoConsulta", Str},
                 {"CadTratamento", Stream},
                 {"CadTratamentoItens", Stream},
                 {"ComandoTratamento", Str},
                 {"ComandoItens", Str},
                 {"Continua", Str}}),
       CheckTreatmentItems},
      {"EnvPedidosQUIVAR", Env, {P("PedidoExterno", InOut, Stream)}, StoreExternalOrders, kWrites},
      {"EnvItensQUIVAR", Env, {P("ItemExterno", InOut, Stream)}, StoreExternalItems, kWrites},
      {"situacaoos", RAW, {P("pedido", InOut), P("situacao", InOut)}, ServiceOrderStatus},
  };
}

// The cast is unchecked: a context of another class would give undefined behaviour, so this
// function and the factory in MakeEventService have to change together.
EventContext& ContextOf(rest::RequestContext& context) {
  return static_cast<EventContext&>(context);  // the service makes every request's context
}

// A reference for one failure, shown to the client and written in the log beside the details.
std::string NewErrorReference() {
  // One generator per thread, seeded at the thread's first failure: a shared mt19937 would need a
  // lock, since drawing a number changes its state.
  thread_local std::mt19937 random(std::random_device{}());
  // Eight hex digits and the terminating zero; a draw of 0x1A2B becomes "00001A2B".
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(random()));
  return text;
}

// The database could not be reached or could not serve: the link is lost or refused, the
// server is stopping, busy or (a cluster's node) not ready, or a lock was not granted in time.
// Worth telling apart from an error of the statement itself: the app may simply try again.
bool DatabaseUnavailable(const db::DbError& e) {
  // Server codes are picked one by one, while errors raised on the client side count as
  // unavailable whatever their code. A server error outside the list, such as a syntax error
  // (1064), is reported as a plain database error.
  switch (e.Code()) {
    case 1040:  // too many connections
    case 1047:  // a cluster node not ready for statements
    case 1053:  // server shutdown
    case 1205:  // lock wait timeout
    case 1927:  // connection killed
      return true;
    default:
      return e.ClientSide();
  }
}

// The database's own error text names tables, columns and stored values: it goes to the
// operator's log under a reference, and the client gets the reference alone.
template <class Run>
void HidingDatabaseErrors(EventContext& context, std::string_view event, Run&& run) {
  // Only DbError is translated; other exceptions, such as a RestError for a missing field, pass
  // through with their own text. The callable runs before this function returns, so callers'
  // lambdas may capture by reference.
  try {
    run();
  } catch (const db::DbError& e) {
    // Made once and used twice, because the log line and the client's message must show the same
    // reference to be matched.
    const std::string reference = NewErrorReference();
    context.Log("Erro do banco de dados em " + std::string(event) + ", referência " + reference +
                " (código " + std::to_string(e.Code()) + "): " + e.what());
    // Lock timeout 1205 gives "Database unavailable (reference 1A2B3C4D)". The inner parentheses
    // are needed, as + binds tighter than ?: and would otherwise join the reference to the second
    // text alone. Throwing here replaces the DbError, so its text goes no further.
    throw std::runtime_error((DatabaseUnavailable(e) ? "Database unavailable (reference "
                                                     : "Database error (reference ") +
                             reference + ")");
  }
}

rest::EventTable BuildTable() {
  rest::EventComponent events;
  events.name = "RDWSEV";
  for (EventRow& row : EventRows()) {
    rest::EventEntry e;
    e.name = row.name;
    e.data_mode = row.mode;
    e.params = std::move(row.params);
    // The one effect becomes two flags of which at most one is true; a reading event leaves both
    // false.
    e.quick = row.effect == Effect::kClock;
    e.writes = row.effect == Effect::kWrites;
    // get_if yields null when the row holds a function, which makes the std::get in the other
    // branch certain to succeed.
    if (auto* lookup = std::get_if<CatalogueLookup>(&row.handler)) {
      // The lookup is moved into the closure because the rows are destroyed when the loop ends.
      // The closure is not mutable, so requests running at the same time see the same filters as
      // const and cannot alter them.
      e.handler = [l = std::move(*lookup), name = row.name](rest::RequestContext& c,
                                                            RequestParams& p, std::string& r) {
        EventContext& context = ContextOf(c);
        HidingDatabaseErrors(context, name, [&] { ListCatalogue(context, p, r, l); });
      };
    } else {
      e.handler = [h = std::get<Handler>(row.handler), name = row.name](
                      rest::RequestContext& c, RequestParams& p, std::string& r) {
        EventContext& context = ContextOf(c);
        HidingDatabaseErrors(context, name, [&] { h(context, p, r); });
      };
    }
    events.events.push_back(std::move(e));
  }

  rest::ContextComponent contexts;
  contexts.name = "RestServerContext1";
  rest::ContextEntry status_page;
  status_page.name = "SituacaoOSS";
  status_page.content_type = "text/html";
  status_page.params = {P("pedido", InOut), P("situacao", InOut)};
  // The page's handler also takes the request method and a content type by reference, which no
  // Handler signature offers, so it is wired by hand instead of as an EventRow. It needs its own
  // HidingDatabaseErrors call for the same reason.
  status_page.handler = [](rest::RequestContext& c, RequestParams& p, std::string& content_type,
                           std::string& r, rest::RequestMethod method) {
    EventContext& context = ContextOf(c);
    HidingDatabaseErrors(context, "SituacaoOSS",
                         [&] { ServiceOrderStatusPage(context, p, content_type, r, method); });
  };
  contexts.contexts.push_back(std::move(status_page));

  rest::EventTable table;
  table.class_name = "TDM";
  table.components.emplace_back(std::move(events));
  table.components.emplace_back(std::move(contexts));
  return table;
}

}  // namespace

const rest::EventTable& ServiceEvents() {
  // Initialisation of a local static is thread-safe and happens at the first call; if BuildTable
  // throws, the next call tries again.
  static const rest::EventTable table = BuildTable();
  return table;
}

rest::EventService MakeEventService(std::shared_ptr<const ServiceEnvironment> env) {
  rest::EventService service;
  // A pointer without ownership, valid because the static table lasts until the program exits.
  service.table = &ServiceEvents();
  // The closure holds one reference to the environment and copies it into each context, so the
  // environment outlives requests still running after the service is gone.
  service.new_context = [env = std::move(env)]() -> std::unique_ptr<rest::RequestContext> {
    return std::make_unique<EventContext>(env);
  };
  return service;
}

}  // namespace orvane::services
