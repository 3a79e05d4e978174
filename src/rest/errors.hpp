// Error types of the REST layer, and the one translation of an error into what the app is told
// and what the activity log keeps.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::rest {

// An error whose text is answered as it stands (handlers, parameter accessors).
class RestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Request input that cannot be read (malformed parameter JSON, a lying binary length, a broken
// multipart body): answered with status 400 and the text.
class BadRequestError : public RestError {
 public:
  using RestError::RestError;
};

// Where an error stopped: in a handler the message is the protocol's result text; anywhere else
// in the pipeline the request ends with a reply of its own.
enum class ErrorSite { kHandler, kPipeline };

struct TranslatedError {
  int status = 500;
  std::string text;               // the reply body (a handler's: its result text)
  std::string_view content_type;  // full header value, for a reply of the pipeline's own
  std::string log_line;           // the same failure for the activity log, database told apart
};

// Handlers: 500 and the message, in base64 when the request asked for encoded strings.
// Pipeline: unreadable input is 400 (plain text), anything else 500 with its message (the HTTP
// layer's default content type).
TranslatedError TranslateError(std::exception_ptr error, ErrorSite site, bool encode_text = false);

}  // namespace orvane::rest
