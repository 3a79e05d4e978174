// Catalogue lookups: the reference data the app keeps offline.
#include <atomic>
#include <ctime>

#include <fmt/format.h>

#include "rest/protocol/dataset_json.hpp"
#include "rest/protocol/regional.hpp"
#include "services/tdm.hpp"

namespace orvane::services {

using rest::TDataMode;

namespace {

// Reads a parameter's text, or nullopt when the request neither sent nor declared it.
std::optional<std::string> TextOf(const TRestParams& params, std::string_view name) {
  if (rest::TJSONParam* p = params.GetRecName(name)) return p->GetAsString();
  return std::nullopt;
}

}  // namespace

db::Connection& TDM::FDConn() {
  if (!fd_conn_.IsOpen()) {
    if (env_->pool)
      fd_conn_ = env_->pool->Acquire();
    else
      fd_conn_.Open(env_->database);
    if (env_->sink) env_->sink->SetText(WindowTarget::lblConectado, "Conectado");
    // Statements name one table in different letter cases; say so once when that cannot work.
    static std::atomic<bool> warned{false};
    if (fd_conn_.LowerCaseTableNames() == 0 && !warned.exchange(true))
      LogInfo(
          "Aviso: o banco de dados distingue maiúsculas em nomes de tabelas "
          "(lower_case_table_names=0); use lower_case_table_names=1.");
  }
  return fd_conn_;
}

std::string TDM::DatasetJson(const db::Table& table, std::string_view table_name, bool encoded,
                             TDataMode mode) const {
  rest::TJSONValue json;
  json.SetDataMode(mode);
  json.SetEncoding(Encoding());
  json.LoadFromDataset(table_name, table, encoded, mode);
  return json.TakeJSON();
}

void TDM::LogInfo(std::string line) const {
  if (env_->sink) env_->sink->AddLine(WindowTarget::memINFO, std::move(line));
}

std::string TDM::NowText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const auto& r = rest::ServerRegional();
  return fmt::format("{:02}{}{:02}{}{:04} {:02}{}{:02}{}{:02}", tm.tm_mday, r.date_separator,
                     tm.tm_mon + 1, r.date_separator, tm.tm_year + 1900, tm.tm_hour,
                     r.time_separator, tm.tm_min, r.time_separator, tm.tm_sec);
}

void TDM::PlainLookup(TRestParams& params, std::string& result, const char* table,
                      std::initializer_list<Filter> filters) {
  try {
    std::string sql = fmt::format("select * from {}", table);
    std::vector<db::Param> binds;
    for (const Filter& f : filters) {
      std::string text = params.ItemsString(f.param).GetAsString();
      if (text.empty()) continue;
      sql += binds.empty() ? " where " : " and ";
      sql += f.column;
      sql += " = ?";
      binds.push_back(f.integer ? db::Param::Int(rest::StrToInt(text)) : db::Param::Text(text));
    }
    db::Table rows = FDConn().Query(sql, binds);
    result = DatasetJson(rows, table, false, params.DataMode());
  } catch (const std::exception&) {
    // Lookups never fail the request: the app gets the default result.
  }
}

void TDM::RDWSEVEventsgetCidadesReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "CIDADE", {{"ibge_uf", "UF_IBGE", true}, {"ibge_cidade", "CID_IBGE", true}});
}
void TDM::RDWSEVEventsgetEstadosReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "ESTADO", {{"ibge_uf", "UF_IBGE", true}, {"sigla", "UF_SIGLA", false}});
}
void TDM::RDWSEVEventsgetEmpresasReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "EMPRESA", {{"id", "EMP_COD", true}});
}
void TDM::RDWSEVEventsgetProdutosReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "PRODUTO", {{"id", "PRO_COD", true}});
}
void TDM::RDWSEVEventsgetVendedoresReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "VENDEDOR", {{"id", "VDD_COD", true}});
}
void TDM::RDWSEVEventsgetCondicoesPagamentoReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "CONDICAO", {});
}
void TDM::RDWSEVEventsgetGruposReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "GRUPO", {});
}
void TDM::RDWSEVEventsgetPrazosReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "PRAZO", {});
}
void TDM::RDWSEVEventsgetRedesReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "REDE", {});
}
void TDM::RDWSEVEventsgetSegmentosReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "SEGMENTO", {});
}
void TDM::RDWSEVEventsgetSubGruposReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "SUBG", {});
}
void TDM::RDWSEVEventsgetTiposPedidoReplyEvent(TRestParams& p, std::string& r) {
  PlainLookup(p, r, "TIPOPEDIDO", {});
}

void TDM::RDWSEVEventsgetProdutoImagem64ReplyEvent(TRestParams& params, std::string& result) {
  try {
    std::optional<std::string> id = TextOf(params, "id");
    if (!id || id->empty()) return;
    db::Table rows = FDConn().Query("select PRO_IMAGEM_64 from PRODUTO where PRO_COD = ?",
                                    {db::Param::Int(rest::StrToInt(*id))});
    result = DatasetJson(rows, "IMAGEM", false, params.DataMode());
  } catch (const std::exception&) {
  }
}

void TDM::RDWSEVEventsgetClientesReplyEvent(TRestParams& params, std::string& result) {
  std::string cod = params.ItemsString("cod").GetAsString();
  try {
    db::Table rows = cod.empty() ? FDConn().Query("select * from CLIENTE")
                                 : FDConn().Query("select * from CLIENTE where CLI_COD = ?",
                                                  {db::Param::Int(rest::StrToInt(cod))});
    LogInfo("Consulta de Clientes " + NowText());
    std::string name;
    int col = rows.ColumnIndex("CLI_RSOCIAL");
    if (col >= 0 && rows.RowCount() > 0) name = rows.AsText(0, col);
    // The whole list runs to megabytes: wrapped where it was built, not copied.
    result = DatasetJson(rows, "CLIENTE", true, params.DataMode());
    result.reserve(result.size() + name.size() + 40);
    result.insert(0, "{\"meudataset\":\"");
    result += "\", \"NomeCliente\":\"";
    result += name;
    result += "\"}";
    LogInfo("Consulta de Clientes " + NowText());
  } catch (const std::exception&) {
  }
}

void TDM::RDWSEVEventsGetDadosReplyEvent(TRestParams& params, std::string& result) {
  std::string cod = params.ItemsString("cod").GetAsString();  // absent: the request fails
  try {
    if (cod.empty()) throw db::DbError("Query is empty", 0, false);
    db::Table rows = FDConn().Query("select * from cliente where CLI_COD = ?",
                                    {db::Param::Int(rest::StrToInt(cod))});
    std::string dataset = DatasetJson(rows, "cliente", true, params.DataMode());
    params.ItemsString("DataSetDados").SetAsString(dataset);
    std::string name;
    int col = rows.ColumnIndex("CLI_RSOCIAL");
    if (col >= 0 && rows.RowCount() > 0) name = rows.AsText(0, col);
    params.ItemsString("colNome").SetAsString(name);
  } catch (const std::exception&) {
  }
}

}  // namespace orvane::services
