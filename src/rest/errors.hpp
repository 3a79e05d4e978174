// Error types of the REST layer. Every error carries the text that becomes the reply body.
#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace orvane::rest
