// Catalogue lookups: the reference data the app keeps offline.
#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "rest/http/reply_memory.hpp"
#include "rest/protocol/dataset_json.hpp"
#include "rest/protocol/regional.hpp"
#include "services/handlers.hpp"

namespace orvane::services {

using rest::DataMode;

namespace {

// Reads a parameter's text, or nullopt when the request neither sent nor declared it.
std::optional<std::string> TextOf(const RequestParams& params, std::string_view name) {
  if (rest::RequestParam* p = params.Find(name)) return p->AsString();
  return std::nullopt;
}

}  // namespace

void ListCatalogue(EventContext& context, RequestParams& params, std::string& result,
                   const CatalogueLookup& lookup) {
  try {
    std::string sql = fmt::format("select * from {}", lookup.table);
    std::vector<db::Param> binds;
    for (const CatalogueLookup::Filter& f : lookup.filters) {
      std::string text = params.Named(f.param).AsString();
      if (text.empty()) continue;
      sql += binds.empty() ? " where " : " and ";
      sql += f.column;
      sql += " = ?";
      binds.push_back(f.integer ? db::Param::Int(rest::ParseInt32(text)) : db::Param::Text(text));
    }
    db::Table rows = context.Connection().Query(sql, binds);
    result = context.DatasetJson(rows, lookup.table, false, params.Mode());
  } catch (const std::exception&) {
    // Lookups never fail the request: the app gets the default result.
    context.LogAbsorbed(lookup.table);
  }
}

void ListProductImages(EventContext& context, RequestParams& params, std::string& result) {
  try {
    std::optional<std::string> id = TextOf(params, "id");
    if (!id || id->empty()) return;
    db::Table rows =
        context.Connection().Query("select PRO_IMAGEM_64 from PRODUTO where PRO_COD = ?",
                                   {db::Param::Int(rest::ParseInt32(*id))});
    result = context.DatasetJson(rows, "IMAGEM", false, params.Mode());
  } catch (const std::exception&) {
    context.LogAbsorbed("getProdutoImagem64");
  }
}

namespace {

constexpr std::string_view kClientsLead = "{\"meudataset\":\"",
                           kClientsTail = "\", \"NomeCliente\":\"";

// Size of the last whole client list, the room the next one is built in: its text then never
// grows (and is copied) on the way.
std::atomic<size_t> last_client_list_bytes{0};

}  // namespace

void FindClient(EventContext& context, RequestParams& params, std::string& result) {
  std::string cod = params.Named("cod").AsString();
  try {
    std::string name;
    std::string text;
    if (cod.empty()) {
      // The whole list runs to megabytes: written inside its wrapping as its rows arrive, with
      // no table of it held and no second copy, in room for the last list's size and a little
      // more (the first time, the whole budget: only what is written of it becomes memory in
      // use).
      size_t bytes = last_client_list_bytes.load(std::memory_order_relaxed) * 21 / 20;
      auto& large = rest::http::LargeReplies();
      auto room = large.Reserve(bytes ? bytes : large.Budget());
      rest::http::KeepUntilSent(std::move(room.hold));
      text = std::move(room.text);
      text += kClientsLead;
      std::optional<rest::DatasetJsonWriter> writer;
      context.Connection().QueryInParts(
          "select * from CLIENTE", {}, 256, [&](const db::Table& part) {
            if (!writer) {
              context.Log("Consulta de Clientes " + context.NowText());
              writer.emplace(text, rest::DatasetTagName("CLIENTE", params.Mode()), part.Columns(),
                             true, params.Mode());
              int col = part.ColumnIndex("CLI_RSOCIAL");
              if (col >= 0 && part.RowCount() > 0) name = part.AsText(0, col);
            }
            writer->Rows(part);
          });
      writer->Finish();
    } else {
      db::Table rows = context.Connection().Query("select * from CLIENTE where CLI_COD = ?",
                                                  {db::Param::Int(rest::ParseInt32(cod))});
      context.Log("Consulta de Clientes " + context.NowText());
      int col = rows.ColumnIndex("CLI_RSOCIAL");
      if (col >= 0 && rows.RowCount() > 0) name = rows.AsText(0, col);
      text = context.DatasetJson(rows, "CLIENTE", true, params.Mode(), kClientsLead,
                                 kClientsTail.size() + name.size() + 2);
    }
    text += kClientsTail;
    text += name;
    text += "\"}";
    if (cod.empty()) last_client_list_bytes.store(text.size(), std::memory_order_relaxed);
    result = std::move(text);
    context.Log("Consulta de Clientes " + context.NowText());
  } catch (const std::exception&) {
    context.LogAbsorbed("getClientes");
  }
}

void ClientDetails(EventContext& context, RequestParams& params, std::string& result) {
  std::string cod = params.Named("cod").AsString();  // absent: the request fails
  try {
    if (cod.empty()) throw db::DbError("Query is empty", 0, false);
    db::Table rows = context.Connection().Query("select * from cliente where CLI_COD = ?",
                                                {db::Param::Int(rest::ParseInt32(cod))});
    std::string dataset = context.DatasetJson(rows, "cliente", true, params.Mode());
    params.Named("DataSetDados").SetString(dataset);
    std::string name;
    int col = rows.ColumnIndex("CLI_RSOCIAL");
    if (col >= 0 && rows.RowCount() > 0) name = rows.AsText(0, col);
    params.Named("colNome").SetString(name);
  } catch (const std::exception&) {
    context.LogAbsorbed("GetDados");
  }
}

}  // namespace orvane::services
