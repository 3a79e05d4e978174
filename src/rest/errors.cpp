// The translation of errors into replies and log lines.
#include "rest/errors.hpp"

#include "db/connection.hpp"
#include "rest/http/request.hpp"
#include "rest/protocol/base64.hpp"

namespace orvane::rest {

// Rethrows the stored exception so that its type picks the message, log prefix and status. The
// first matching clause wins, so the derived types must stay above std::exception. A null pointer
// or a non-standard exception keeps the generic message.
TranslatedError TranslateError(std::exception_ptr error, ErrorSite site, bool encode_text) {
  TranslatedError out;
  std::string message = "Internal server error";
  std::string_view kind = "Erro";
  bool bad_request = false;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const BadRequestError& e) {
    message = e.what();
    kind = "Requisição inválida";
    bad_request = true;
  } catch (const db::DbError& e) {
    message = e.what();
    kind = "Erro do banco de dados";
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  // Must precede the move of `message` below. The log keeps plain text even when the handler's
  // reply is base64.
  out.log_line = std::string(kind) + ": " + message;
  if (site == ErrorSite::kHandler) {
    out.text = encode_text ? Base64Encode(message) : message;
    return out;
  }
  out.status = bad_request ? 400 : 500;
  out.content_type = bad_request ? "text/plain; charset=utf-8" : http::kDefaultContentType;
  out.text = std::move(message);
  return out;
}

}  // namespace orvane::rest
