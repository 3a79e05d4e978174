// TDM: the event table, and the module's own plumbing (its connection, dataset JSON, the
// activity log, the clock).
#include "services/tdm.hpp"

#include <atomic>
#include <variant>

#include "rest/errors.hpp"
#include "rest/protocol/dataset_json.hpp"

namespace orvane::services {

using rest::DeclareParam;
using rest::TDataMode;
using rest::TObjectValue;
using Dir = rest::TObjectDirection;
using Handler = void (TDM::*)(TRestParams&, std::string&);

namespace {

// Short aliases that keep the rows of the event table readable.
constexpr Dir In = Dir::odIN;
constexpr Dir Out = Dir::odOUT;
constexpr Dir InOut = Dir::odINOUT;
constexpr TObjectValue Stream = TObjectValue::ovStream;
constexpr TObjectValue Integer = TObjectValue::ovInteger;
constexpr TObjectValue Date = TObjectValue::ovDate;
constexpr TObjectValue Time = TObjectValue::ovTime;

// One event: its name, data mode, declared parameters, and either its handler or, for a
// catalogue event, the lookup it answers with.
struct EventRow {
  // Points at a string literal of the table; BuildLayout copies it into the event's own name.
  const char* name;
  TDataMode mode;
  std::vector<rest::TJSONParam> params;
  // The alternative held decides how BuildLayout wires the event. A null Handler is allowed and
  // means the event is declared but answers with the not-implemented error.
  std::variant<Handler, CatalogueLookup> handler;
};

// The type defaults to string, so a table row names a type only for stream, integer, date or time
// parameters.
rest::TJSONParam P(const char* name, Dir dir, TObjectValue type = TObjectValue::ovString) {
  return DeclareParam(name, dir, type);
}

// For events whose parameters all travel both ways. The order of the list is kept, and each entry
// must state its type because a pair has no default as P does.
std::vector<rest::TJSONParam> AllInOut(
    std::initializer_list<std::pair<const char*, TObjectValue>> list) {
  std::vector<rest::TJSONParam> out;
  for (auto& [name, type] : list) out.push_back(P(name, InOut, type));
  return out;
}

constexpr TObjectValue Str = TObjectValue::ovString;
constexpr TDataMode RAW = TDataMode::dmRAW;
constexpr TDataMode Env = TDataMode::dmEnvelope;

// Returns a fresh table by value on each call, so the caller owns the rows and may move their
// contents out. To add an event, add a row here; BuildLayout needs no change unless the event must
// be marked quick.
std::vector<EventRow> EventTable() {
  return {
      {"getClientes",
       RAW,
       {P("cod", In), P("NomeCliente", Out), P("DataSetCliente", Out)},
       &TDM::RDWSEVEventsgetClientesReplyEvent},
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
      {"getPedidos",
       RAW,
       {P("id", In), P("empresa", In), P("empresa", In)},
       &TDM::RDWSEVEventsgetPedidosReplyEvent},
      {"getTiposPedido", RAW, {}, CatalogueLookup{"TIPOPEDIDO", {}}},
      {"getEmpresas", RAW, {P("id", In)}, CatalogueLookup{"EMPRESA", {{"id", "EMP_COD", true}}}},
      {"getCondicoesPagamento", Env, {}, CatalogueLookup{"CONDICAO", {}}},
      {"getPrazos", RAW, {}, CatalogueLookup{"PRAZO", {}}},
      {"getGrupos", Env, {}, CatalogueLookup{"GRUPO", {}}},
      {"getSubGrupos", RAW, {}, CatalogueLookup{"SUBG", {}}},
      {"getRedes", RAW, {}, CatalogueLookup{"REDE", {}}},
      {"getSegmentos", RAW, {}, CatalogueLookup{"SEGMENTO", {}}},
      {"getProdutoImagem64", RAW, {}, &TDM::RDWSEVEventsgetProdutoImagem64ReplyEvent},
      {"GetDados", RAW, {}, &TDM::RDWSEVEventsGetDadosReplyEvent},
      {"NovoCliente",
       Env,
       {P("CPF_CNPJ", In), P("CODCLI", Out)},
       &TDM::RDWSEVEventsNovoClienteReplyEvent},
      {"RepInServer",
       Env,
       {P("DSFromServer", In, Stream), P("DSFromClient", Out), P("QtdDias", In, Integer),
        P("Direction", In)},
       &TDM::RDWSEVEventsRepInServerReplyEvent},
      {"Pedidos", Env, {P("DSPedidos", In, Stream)}, &TDM::RDWSEVEventsPedidosReplyEvent},
      {"GetNumPed",
       Env,
       {P("numpedtab", In), P("dtpedido", In, Date), P("codfunc", In, Integer),
        P("NumPedido", Out, Integer), P("DataSetNumPed", Out)},
       &TDM::RDWSEVEventsGetNumPedReplyEvent},
      {"PedidosItens",
       Env,
       {P("DSPedidosItens", In, Stream)},
       &TDM::RDWSEVEventsPedidosItensReplyEvent},
      {"Configuracao",
       RAW,
       {P("VersaoAtual", Out), P("iMei", In), P("Email", In), P("Senha", InOut), P("CodFunc", Out),
        P("Liberado", Out), P("CriticarEstoqueAPP", Out), P("DescontoProdAPP", Out),
        P("TipoTabelaAPP", Out), P("AlteraPrecoAPP", Out), P("ExibeEstoque", Out),
        P("Espanhol", Out), P("ImportaCidade", Out), P("VersaoAtualBeauty", Out),
        P("DeviceID", In)},
       &TDM::RDWSEVEventsConfiguracaoReplyEvent},
      {"Hora", RAW, {}, &TDM::RDWSEVEventsHoraReplyEvent},
      {"ImprimirPedido", RAW, {P("NumPed", In)}, &TDM::RDWSEVEventsImprimirPedidoReplyEvent},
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
       &TDM::RDWSEVEventsInserirTratamentoReplyEvent},
      {"ExcluirTratamento", Env,
       AllInOut({{"CodTratamento1", Str},
                 {"CodSessao1", Str},
                 {"ValorTotal", Str},
                 {"ValorComissao", Str},
                 {"qtSessao", Str}}),
       &TDM::RDWSEVEventsExcluirTratamentoReplyEvent},
      {"AssumirServico", Env,
       AllInOut({{"CodSessao", Str},
                 {"CodFunc", Str},
                 {"CodMaca", Str},
                 {"DeuCerto", Str},
                 {"Nome", Str},
                 {"CodTratamento", Str}}),
       &TDM::RDWSEVEventsAssumirServicoReplyEvent},
      {"FinalizarAtendimento",
       Env,
       {P("CodTratameto", InOut)},
       &TDM::RDWSEVEventsFinalizarAtendimentoReplyEvent},
      {"InserirAgenda", Env,
       AllInOut({{"CodAgenda", Str}, {"CodCliAgenda", Str}, {"UsuarioAgenda", Str}}),
       &TDM::RDWSEVEventsInserirAgendaReplyEvent},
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
       &TDM::RDWSEVEventsInserirAgendaItensReplyEvent},
      {"VerificarItens", Env,
       AllInOut({{"CodTratamentoConsulta", Str},
                 {"CadTratamento", Stream},
                 {"CadTratamentoItens", Stream},
                 {"ComandoTratamento", Str},
                 {"ComandoItens", Str},
                 {"Continua", Str}}),
       &TDM::RDWSEVEventsVerificarItensReplyEvent},
      {"EnvPedidosQUIVAR",
       Env,
       {P("PedidoExterno", InOut, Stream)},
       &TDM::RDWSEVEventsEnvPedidosQUIVARReplyEvent},
      {"EnvItensQUIVAR",
       Env,
       {P("ItemExterno", InOut, Stream)},
       &TDM::RDWSEVEventsEnvItensQUIVARReplyEvent},
      {"situacaoos",
       RAW,
       {P("pedido", InOut), P("situacao", InOut)},
       &TDM::RDWSEVEventsSituacaoOSReplyEvent},
  };
}

// Turns the event table into the layout the REST layer works from: one event group, then one
// context group. The handlers are stored as callables that take the module as an argument, so one
// layout can serve every TDM instance.
rest::ModuleLayout BuildLayout() {
  rest::TRestServerEvents events;
  events.name = "RDWSEV";
  for (EventRow& row : EventTable()) {
    rest::TRestEvent e;
    e.name = row.name;
    e.data_mode = row.mode;
    e.params = std::move(row.params);
    // get_if gives null when the row holds a Handler, which sends the row to the else branch. A
    // catalogue row needs no handler of its own, since its callable passes the table and filters
    // to TDM::Lookup.
    if (auto* lookup = std::get_if<CatalogueLookup>(&row.handler)) {
      // The callable takes ownership of the lookup, because the row it came from is gone once the
      // loop ends. The downcast below holds because TDM::Class pairs this layout with a factory
      // that creates only TDM modules.
      e.on_reply_event = [l = std::move(*lookup)](rest::TServerMethodDataModule& m, TRestParams& p,
                                                  std::string& r) {
        static_cast<TDM&>(m).Lookup(p, r, l);
      };
    } else {
      // The variant has just two alternatives and the lookup was ruled out above, so this get
      // cannot throw for a row of the table. The pointer is copied into the callable.
      Handler h = std::get<Handler>(row.handler);
      // Compares member pointers, so the mark follows the handler and not the event name.
      // Catalogue rows never reach this line and keep the default.
      e.quick = h == &TDM::RDWSEVEventsHoraReplyEvent;  // the clock needs no database
      e.on_reply_event = [h](rest::TServerMethodDataModule& m, TRestParams& p, std::string& r) {
        // Tested when the event is called, not while the layout is built, so a null handler fails
        // only its own requests and the other events stay available. It must precede the call, as
        // calling through a null member pointer is undefined.
        if (!h) throw rest::RestError(std::string(kEventNotImplemented));
        (static_cast<TDM&>(m).*h)(p, r);
      };
    }
    events.events.push_back(std::move(e));
  }

  rest::TRestServerContext contexts;
  contexts.name = "RestServerContext1";
  rest::TRestContext situacao;
  situacao.name = "SituacaoOSS";
  situacao.content_type = "text/html";
  // The same two parameters as the event situacaoos: the order number comes in as pedido, and the
  // status found goes into situacao.
  situacao.params = {P("pedido", InOut), P("situacao", InOut)};
  // The context handler receives more than an event handler does: the content type, which it may
  // change by reference, and the kind of request.
  situacao.on_reply_request = [](rest::TServerMethodDataModule& m, TRestParams& p,
                                 std::string& content_type, std::string& r,
                                 rest::TRequestType kind) {
    static_cast<TDM&>(m).RestServerContext1ContextListSituacaoOSSReplyRequest(p, content_type, r,
                                                                              kind);
  };
  contexts.contexts.push_back(std::move(situacao));

  rest::ModuleLayout layout;
  layout.class_name = "TDM";
  layout.components.emplace_back(std::move(events));
  layout.components.emplace_back(std::move(contexts));
  return layout;
}

}  // namespace

// Only keeps the shared environment and sets the module's options. No connection is opened here,
// so creating a module for a request that runs no statement costs no database work. env must not
// be null, as the methods read it without a check.
TDM::TDM(std::shared_ptr<const ServiceEnvironment> env) : env_(std::move(env)) {
  encoding_ = rest::TEncodeSelect::esASCII;
  queued_request_ = false;
}

// A module that never called FDConn has no open connection and gives nothing back. Without a pool
// the connection is not handed anywhere; it ends with the member fd_conn_, which is destroyed
// after this body.
TDM::~TDM() {
  // The connection goes back for the next request; the window hears nothing of it, as a
  // module's connection closes silently with the module.
  if (env_->pool && fd_conn_.IsOpen()) env_->pool->Release(std::move(fd_conn_));
}

const rest::ModuleLayout& TDM::StaticLayout() {
  // Built on the first call and then kept until the program ends. The language guarantees that
  // concurrent first calls build it just once, and later calls return the same object.
  static const rest::ModuleLayout layout = BuildLayout();
  return layout;
}

// The class description holds a plain pointer to the layout, which is sound because the layout is
// a static that outlives the requests.
rest::ServerMethodClass TDM::Class(std::shared_ptr<const ServiceEnvironment> env) {
  rest::ServerMethodClass cls;
  cls.layout = &StaticLayout();
  // The factory captures the shared pointer by value, so the environment lives at least as long as
  // the factory, and each module it creates adds its own share.
  cls.create = [env]() -> std::unique_ptr<rest::TServerMethodDataModule> {
    return std::make_unique<TDM>(env);
  };
  return cls;
}

// The first call takes a connection from the pool, or opens one from the settings when there is no
// pool. Later calls in the same module return that connection, so the statements of one request
// share one session. A failure to connect thus surfaces at the handler's first use of the
// database, not when the module is created.
db::Connection& TDM::FDConn() {
  if (!fd_conn_.IsOpen()) {
    if (env_->pool)
      fd_conn_ = env_->pool->Acquire();
    else
      fd_conn_.Open(env_->database);
    // Sent each time a module gets its connection, not once per process, unlike the warning below.
    if (env_->sink) env_->sink->SetText(WindowTarget::lblConectado, "Conectado");
    // Statements name one table in different letter cases; say so once when that cannot work.
    static std::atomic<bool> warned{false};
    // The order of the two tests matters: the flag is set only after a server has reported 0, so a
    // connection to another kind of server does not use up the warning. exchange returns the
    // former value, so of several requests arriving together just one sees false and logs.
    if (fd_conn_.LowerCaseTableNames() == 0 && !warned.exchange(true))
      LogInfo(
          "Aviso: o banco de dados distingue maiúsculas em nomes de tabelas "
          "(lower_case_table_names=0); use lower_case_table_names=1.");
  }
  return fd_conn_;
}

// The mode and encoding are set before the dataset is loaded, and the text is taken out of the
// local object at the end. `lead` and `tail_room` let a caller that wraps the JSON build its reply
// in one string.
std::string TDM::DatasetJson(const db::Table& table, std::string_view table_name, bool encoded,
                             TDataMode mode, std::string_view lead, size_t tail_room) const {
  rest::TJSONValue json;
  json.SetDataMode(mode);
  json.SetEncoding(Encoding());
  json.LoadFromDataset(table_name, table, encoded, mode, lead, tail_room);
  return json.TakeJSON();
}

// Without a window the line is dropped silently, so handlers can log without testing for a sink.
void TDM::LogInfo(std::string line) const {
  if (env_->sink) env_->sink->AddLine(WindowTarget::memINFO, std::move(line));
}

// Reads the exception being handled, so it must run inside the catch block; outside one,
// current_exception returns null and there is no failure to describe. A step "Pedidos" gives a
// line that starts with "Pedidos: ".
void TDM::LogAbsorbed(std::string_view step) const {
  rest::TranslatedError error =
      rest::TranslateError(std::current_exception(), rest::ErrorSite::kHandler);
  LogInfo(std::string(step) + ": " + error.log_line);
}

// Goes to a different target from LogInfo, so diagnostic text does not mix with the activity log.
void TDM::LogDiagnostic(std::string text) const {
  if (env_->sink) env_->sink->AddLine(WindowTarget::Memo1, std::move(text));
}

// Takes a new reading on each call. A handler that needs a date and a time that belong together
// should keep one result, since two calls around midnight can fall on different days.
LocalTime TDM::Now() const {
  return ReadLocalTime(env_->now);
}

}  // namespace orvane::services
