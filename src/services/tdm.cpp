// TDM: construction and the event table.
#include "services/tdm.hpp"

#include "rest/errors.hpp"

namespace orvane::services {

using rest::DeclareParam;
using rest::TDataMode;
using rest::TObjectValue;
using Dir = rest::TObjectDirection;
using Handler = void (TDM::*)(TRestParams&, std::string&);

namespace {

constexpr Dir In = Dir::odIN;
constexpr Dir Out = Dir::odOUT;
constexpr Dir InOut = Dir::odINOUT;
constexpr TObjectValue Stream = TObjectValue::ovStream;
constexpr TObjectValue Integer = TObjectValue::ovInteger;
constexpr TObjectValue Date = TObjectValue::ovDate;
constexpr TObjectValue Time = TObjectValue::ovTime;

struct EventRow {
  const char* name;
  TDataMode mode;
  std::vector<rest::TJSONParam> params;
  Handler handler;
};

rest::TJSONParam P(const char* name, Dir dir, TObjectValue type = TObjectValue::ovString) {
  return DeclareParam(name, dir, type);
}

std::vector<rest::TJSONParam> AllInOut(
    std::initializer_list<std::pair<const char*, TObjectValue>> list) {
  std::vector<rest::TJSONParam> out;
  for (auto& [name, type] : list) out.push_back(P(name, InOut, type));
  return out;
}

constexpr TObjectValue Str = TObjectValue::ovString;
constexpr TDataMode RAW = TDataMode::dmRAW;
constexpr TDataMode Env = TDataMode::dmEnvelope;

std::vector<EventRow> EventTable() {
  return {
      {"getClientes",
       RAW,
       {P("cod", In), P("NomeCliente", Out), P("DataSetCliente", Out)},
       &TDM::RDWSEVEventsgetClientesReplyEvent},
      {"getProdutos", RAW, {P("id", In)}, &TDM::RDWSEVEventsgetProdutosReplyEvent},
      {"getCidades",
       RAW,
       {P("ibge_uf", In), P("ibge_cidade", In)},
       &TDM::RDWSEVEventsgetCidadesReplyEvent},
      {"getEstados",
       RAW,
       {P("ibge_uf", In), P("sigla", InOut)},
       &TDM::RDWSEVEventsgetEstadosReplyEvent},
      {"getVendedores", RAW, {P("id", InOut)}, &TDM::RDWSEVEventsgetVendedoresReplyEvent},
      {"getPedidos",
       RAW,
       {P("id", In), P("empresa", In), P("empresa", In)},
       &TDM::RDWSEVEventsgetPedidosReplyEvent},
      {"getTiposPedido", RAW, {}, &TDM::RDWSEVEventsgetTiposPedidoReplyEvent},
      {"getEmpresas", RAW, {P("id", In)}, &TDM::RDWSEVEventsgetEmpresasReplyEvent},
      {"getCondicoesPagamento", Env, {}, &TDM::RDWSEVEventsgetCondicoesPagamentoReplyEvent},
      {"getPrazos", RAW, {}, &TDM::RDWSEVEventsgetPrazosReplyEvent},
      {"getGrupos", Env, {}, &TDM::RDWSEVEventsgetGruposReplyEvent},
      {"getSubGrupos", RAW, {}, &TDM::RDWSEVEventsgetSubGruposReplyEvent},
      {"getRedes", RAW, {}, &TDM::RDWSEVEventsgetRedesReplyEvent},
      {"getSegmentos", RAW, {}, &TDM::RDWSEVEventsgetSegmentosReplyEvent},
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

rest::ModuleLayout BuildLayout() {
  rest::TRestServerEvents events;
  events.name = "RDWSEV";
  for (EventRow& row : EventTable()) {
    rest::TRestEvent e;
    e.name = row.name;
    e.data_mode = row.mode;
    e.params = std::move(row.params);
    e.quick = row.handler == &TDM::RDWSEVEventsHoraReplyEvent;  // the clock needs no database
    Handler h = row.handler;
    e.on_reply_event = [h](rest::TServerMethodDataModule& m, TRestParams& p, std::string& r) {
      if (!h) throw rest::RestError(std::string(kEventNotImplemented));
      (static_cast<TDM&>(m).*h)(p, r);
    };
    events.events.push_back(std::move(e));
  }

  rest::TRestServerContext contexts;
  contexts.name = "RestServerContext1";
  rest::TRestContext situacao;
  situacao.name = "SituacaoOSS";
  situacao.content_type = "text/html";
  situacao.params = {P("pedido", InOut), P("situacao", InOut)};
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

TDM::TDM(std::shared_ptr<const ServiceEnvironment> env) : env_(std::move(env)) {
  encoding_ = rest::TEncodeSelect::esASCII;
  queued_request_ = false;
}

TDM::~TDM() {
  // The connection goes back for the next request; the window hears nothing of it, as a
  // module's connection closes silently with the module.
  if (env_->pool && fd_conn_.IsOpen()) env_->pool->Release(std::move(fd_conn_));
}

const rest::ModuleLayout& TDM::StaticLayout() {
  static const rest::ModuleLayout layout = BuildLayout();
  return layout;
}

rest::ServerMethodClass TDM::Class(std::shared_ptr<const ServiceEnvironment> env) {
  rest::ServerMethodClass cls;
  cls.layout = &StaticLayout();
  cls.create = [env]() -> std::unique_ptr<rest::TServerMethodDataModule> {
    return std::make_unique<TDM>(env);
  };
  return cls;
}

}  // namespace orvane::services
