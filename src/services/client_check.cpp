// Existing-client check: is a client with this CPF or CNPJ already registered?
#include "rest/protocol/codepage.hpp"
#include "rest/protocol/text.hpp"
#include "services/handlers.hpp"
#include "services/text_helpers.hpp"

namespace orvane::services {
namespace {

// Positions counted from 1; a piece reaching past the end is cut short.
std::string Piece(const std::string& s, size_t from, size_t to) {
  // substr throws once its start passes the end of the text, so a piece that begins beyond the
  // last digit comes back empty instead.
  if (from > s.size()) return {};
  // Piece("12345", 4, 6) starts at offset 3 and takes 5 - 4 + 1 = 2 characters, "45".
  return s.substr(from - 1, std::min(to, s.size()) - from + 1);
}

}  // namespace

// Separators are written even where the digits run out: 12345 becomes "123.45.-".
std::string DocumentForm(std::string_view sent, bool spanish) {
  std::string_view trimmed = rest::Trim(sent);
  if (spanish) return std::string(trimmed);
  std::string n = DigitsOnly(trimmed);
  size_t chars = 0;
  for (size_t i = 0; i < trimmed.size(); ++chars) rest::DecodeUtf8(trimmed, i);
  // The count covers the trimmed text as sent, punctuation included: "123.456.789-01" has 14
  // characters and takes this form, "12.345.678/0001-90" has 18 and takes the one below.
  if (chars <= 15)
    return Piece(n, 1, 3) + "." + Piece(n, 4, 6) + "." + Piece(n, 7, 9) + "-" + Piece(n, 10, 11);
  return Piece(n, 1, 2) + "." + Piece(n, 3, 5) + "." + Piece(n, 6, 8) + "/" + Piece(n, 9, 12) +
         "-" + Piece(n, 13, 14);
}

void CheckNewClient(EventContext& context, RequestParams& params, std::string&) {
  db::Connection& conn = context.Connection();
  db::Table setting = conn.Query("select  EspanholAPP from paramgerais where CodFilial=1");
  bool spanish = setting.RowCount() > 0 && setting.AsText(0, 0) == "S";
  // The query compares for equality, so the punctuation built here has to match what the table
  // stores.
  std::string document = DocumentForm(params.Named("CPF_CNPJ").AsString(), spanish);
  db::Table found = conn.Query("select CODCLI from cadcliente where cpf = ? or cnpj = ?",
                               {db::Param::Text(document), db::Param::Text(document)});
  // With no match CODCLI is left untouched.
  if (found.RowCount() > 0) params.Named("CODCLI").SetString(found.AsText(0, 0));
}

}  // namespace orvane::services
