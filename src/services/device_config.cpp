// Device configuration: the app's settings, the salesperson's sign-in, the device binding and
// the connection log.
#include "rest/protocol/codepage.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"
#include "services/handlers.hpp"
#include "services/text_helpers.hpp"

namespace orvane::services {
namespace {

// DecodeUtf8 moves i past one character each time, so accented letters count once: "ção" is 3
// characters in 5 bytes.
size_t CharCount(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++n) rest::DecodeUtf8(utf8, i);
  return n;
}

// A missing column or an empty table both read as empty text. With "SELECT *" a database lacking a
// setting therefore still answers, while the second settings read names its columns and fails if
// one is absent.
std::string Column(const db::Table& t, const char* name) {
  int c = t.ColumnIndex(name);
  return (c < 0 || t.RowCount() == 0) ? std::string() : t.AsText(0, c);
}

}  // namespace

// Answers go out through the request's own parameters. Step order matters: the device binding
// reads back the CodFunc that the sign-in has just written. Nothing is caught here, so a database
// error leaves the later steps undone.
void SignIn(EventContext& context, RequestParams& params, std::string&) {
  db::Connection& conn = context.Connection();
  auto set = [&](const char* name, const std::string& value) {
    params.Named(name).SetString(value);
  };

  // 1. Settings, first read.
  db::Table settings = conn.Query("SELECT * FROM paramgerais where CodFilial=1");
  set("VersaoAtualBeauty", Column(settings, "VersaoAppBeauty"));
  set("VersaoAtual", Column(settings, "VersaoApp"));
  set("ExibeEstoque", Column(settings, "ExibeEstoqueAPP"));
  set("Espanhol", Column(settings, "EspanholAPP"));
  set("ImportaCidade", Column(settings, "ImportaCidadesAPP"));

  // 2. Sign-in: the database compares the password against the stored column.
  std::string email = params.Named("Email").AsString();
  // Stays empty unless the sign-in finds a row; the connection log then stores an empty usuario.
  std::string nome;
  // Trimming serves the length test alone; the query gets the e-mail as sent. At five characters
  // or fewer no lookup is made, and CodFunc and Liberado keep their values.
  if (CharCount(rest::Trim(email)) > 5) {
    db::Table found =
        conn.Query("select codfunc, ativo, nome from cadfunc where Email = ? and SenhaVendedor = ?",
                   {db::Param::Text(email), db::Param::Text(params.Named("Senha").AsString())});
    // The query does not filter on ativo: the column's value goes out as Liberado.
    if (found.RowCount() > 0) {
      set("CodFunc", found.AsText(0, 0));
      set("Liberado", found.AsText(0, 1));
      nome = found.AsText(0, 2);
      context.Log("Vendedor " + nome + " Conectou às " + context.NowText());
    } else {
      set("CodFunc", "1000");
      set("Liberado", "N");
    }
  }

  // 3-4. Device binding and connection log.
  std::string device = params.Named("DeviceID").AsString();
  if (CharCount(rest::Trim(device)) > 5) {
    // A CodFunc that is no number (the app may send one) binds the device to no one.
    std::optional<int64_t> codfunc = WholeNumber(params.Named("CodFunc").AsString());
    // A null bind matches no row, since codfunc = NULL is never true in SQL, so the update then
    // changes nothing.
    conn.Execute("update cadfunc set DeviceID=? Where codfunc=?",
                 {db::Param::Text(device), codfunc ? db::Param::Int(*codfunc) : db::Param::Null()});
    // One reading serves both columns, so date and time cannot fall on different sides of
    // midnight.
    const LocalTime now = context.Now();
    conn.Execute("insert into log_orvane (imei, usuario, DtConexao, HrConexao) values (?, ?, ?, ?)",
                 {db::Param::Text(device), db::Param::Text(nome), db::Param::Date(now.DateMs()),
                  db::Param::DateTime(now.DateTimeMs())});
  }

  // 5. Settings, second read.
  db::Table more = conn.Query(
      "select VersaoApp, CriticarEstoqueAPP, AlteraPrecoAPP, DescontoProdAPP, TipoTabelaAPP "
      "from paramgerais where CodFilial=1");
  set("CriticarEstoqueAPP", Column(more, "CriticarEstoqueAPP"));
  set("AlteraPrecoAPP", Column(more, "AlteraPrecoAPP"));
  set("DescontoProdAPP", Column(more, "DescontoProdAPP"));
  set("TipoTabelaAPP", Column(more, "TipoTabelaAPP"));
  set("VersaoAtual", Column(more, "VersaoApp"));
}

}  // namespace orvane::services
