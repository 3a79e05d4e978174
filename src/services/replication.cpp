// Client replication with the app: the whole client list goes down as dataset JSON; the clients
// the app registered or edited come up as a JSON dataset stream and land in cadcliente.
#include "rest/protocol/dataset_stream.hpp"
#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"
#include "services/fields.hpp"
#include "services/handlers.hpp"
#include "services/text_helpers.hpp"

namespace orvane::services {
namespace {

std::string Digits(std::string_view text) {
  std::string d;
  for (char c : text)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// Characters (code points) of a UTF-8 text.
size_t Chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string FirstChars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == count) break;
  }
  return std::string(s.substr(0, i));
}

// Digit positions counted from 1; a position past the last digit contributes nothing.
std::string Piece(const std::string& d, size_t from, size_t to) {
  if (from > d.size()) return {};
  return d.substr(from - 1, std::min(to, d.size()) - from + 1);
}

struct Document {
  std::string text;  // empty: the client sent nothing that identifies anyone
  bool cnpj = false;
};

// The stored form of CLI_CPFCGC. Unlike the client check, a text of exactly 15 characters counts
// as a CNPJ here: each keeps the rule the app was built against. A Brazilian document without
// any digit would become "..-", shared by every client sent without one; it is kept empty
// instead, and an empty document is never looked up.
Document UploadedDocument(std::string_view sent, bool spanish) {
  std::string_view trimmed = rest::Trim(sent);
  if (spanish) return {std::string(trimmed), true};
  std::string d = Digits(trimmed);
  if (d.empty()) return {{}, false};
  if (Chars(trimmed) < 15)
    return {Piece(d, 1, 3) + "." + Piece(d, 4, 6) + "." + Piece(d, 7, 9) + "-" + Piece(d, 10, 11),
            false};
  return {Piece(d, 1, 2) + "." + Piece(d, 3, 5) + "." + Piece(d, 6, 8) + "/" + Piece(d, 9, 12) +
              "-" + Piece(d, 13, 14),
          true};
}

// dd.ddd-ddd; a CEP without digits stays empty rather than becoming ".-".
std::string CepForm(std::string_view sent) {
  std::string d = Digits(sent);
  if (d.empty()) return {};
  return Piece(d, 1, 2) + "." + Piece(d, 3, 5) + "-" + Piece(d, 6, 8);
}

// An integer column filled from a text: the empty text is no value.
db::Param IntegerText(std::string text) {
  return text.empty() ? db::Param::Null() : db::Param::Text(std::move(text));
}

}  // namespace

void ReplicateClients(EventContext& context, RequestParams& params, std::string&) {
  db::Connection& conn = context.Connection();
  db::Table setting = conn.Query("select EspanholAPP from paramgerais where CodFilial=1");
  const bool spanish = setting.RowCount() > 0 && setting.AsText(0, 0) == "S";

  if (params.Named("Direction").AsString() != "Out") {
    db::Table clients = conn.Query("select * from cliente");
    params.Named("DSFromClient")
        .SetString(context.DatasetJson(clients, "TabelaServidor", true, rest::DataMode::Envelope));
    return;
  }

  db::Table t;
  try {
    rest::LoadJsonDatasetStream(params.Named("DSFromServer").Stored(), t);
  } catch (const std::exception& e) {
    context.Log(e.what());
    throw;
  }
  if (t.RowCount() == 0) return;
  const int rsocial = FieldIndex(t, "CLI_RSOCIAL"), fantasia = FieldIndex(t, "CLI_FANTASIA"),
            telefone = FieldIndex(t, "CLI_TELEFONE"), email = FieldIndex(t, "CLI_EMAIL"),
            cep = FieldIndex(t, "CLI_CEP"), logradouro = FieldIndex(t, "CLI_LOGRADOURO"),
            numero = FieldIndex(t, "CLI_NUMERO"), bairro = FieldIndex(t, "CLI_BAIRRO"),
            ibge = FieldIndex(t, "CID_IBGE"), vendedor = FieldIndex(t, "VDD_COD"),
            cidade = FieldIndex(t, "CID_DES"), uf = FieldIndex(t, "UF"), ie = FieldIndex(t, "IE"),
            cpfcgc = FieldIndex(t, "CLI_CPFCGC");

  for (size_t r = 0; r < t.RowCount(); ++r) {
    Document doc = UploadedDocument(FieldText(t, r, cpfcgc), spanish);
    std::optional<int64_t> codcli;
    if (!doc.text.empty()) {
      db::Table found = conn.Query(
          "select codcli from cadcliente where cpf = ? or cnpj = ? order by codcli limit 1",
          {db::Param::Text(doc.text), db::Param::Text(doc.text)});
      if (found.RowCount() > 0) codcli = found.AsInt(0, 0);
    }
    std::vector<db::Param> values = {
        db::Param::Text(FieldText(t, r, rsocial)),
        db::Param::Text(FieldText(t, r, fantasia)),
        db::Param::Text(FieldText(t, r, telefone)),
        db::Param::Text(FieldText(t, r, email)),
        db::Param::Text(CepForm(FieldText(t, r, cep))),
        db::Param::Text(FieldText(t, r, logradouro)),
        db::Param::Text(FieldText(t, r, numero)),
        db::Param::Text(FieldText(t, r, bairro)),
        db::Param::Text(DigitsOnly(FieldText(t, r, ibge))),
        IntegerText(FieldText(t, r, vendedor)),
        db::Param::Text(FieldText(t, r, cidade)),
        db::Param::Text(FirstChars(FieldText(t, r, uf), 3)),
        db::Param::Text(FieldText(t, r, ie)),
        db::Param::Text(doc.cnpj ? std::string() : doc.text),
        db::Param::Text(doc.cnpj ? doc.text : std::string()),
    };
    if (codcli) {
      values.push_back(db::Param::Int(*codcli));
      conn.Execute(
          "update cadcliente set cliente = ?, fantasia = ?, tel1 = ?, email = ?, cep = ?, "
          "endereco = ?, numero = ?, bairro = ?, codmunicipio = ?, CodFunc = ?, cidade = ?, "
          "uf = ?, ie = ?, cpf = ?, cnpj = ? where codcli = ?",
          values);
    } else {
      values.push_back(db::Param::Date(context.Now().DateMs()));
      conn.Execute(
          "insert into cadcliente (cliente, fantasia, tel1, email, cep, endereco, numero, "
          "bairro, codmunicipio, CodFunc, cidade, uf, ie, cpf, cnpj, dtcadastro) "
          "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          values);
    }
  }
}

}  // namespace orvane::services
