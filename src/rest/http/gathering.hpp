// Gathering: the pieces of an HTTP request become the request's parameter list and its
// control values. The order of the readers decides which carrier wins for a name, since no
// reader replaces a value already held.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rest/protocol/enums.hpp"
#include "rest/protocol/rest_params.hpp"
#include "rest/request_flags.hpp"

namespace orvane::rest::http {

struct GatherInput {
  RequestMethod kind = RequestMethod::Get;
  std::string_view target;      // path and query as sent
  std::string_view query;       // after the first "?", not decoded
  std::vector<std::string> name_values;  // decoded query items and url-encoded form fields
  const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
  std::shared_ptr<const std::string> body;  // null when absent (or consumed as a form)
  std::string_view content_type;
};

struct GatherResult {
  RequestFlags flags;
  bool has_encode_strings_param = false;
};

// Fills `params`; throws BadRequestError for input that cannot be read.
GatherResult GatherParams(const GatherInput& in, RequestParams& params);

// The protocol's URL decoding: invalid escapes dropped, "+" is a space, the bytes read as UTF-8
// and limited to the server code page.
std::string UrlDecode(std::string_view text);

// Builds the HTTP layer's name-value list: the query items, and the form fields of a POST whose
// body is application/x-www-form-urlencoded (the body is then consumed).
std::vector<std::string> DecodeNameValues(RequestMethod kind, std::string_view query,
                                          std::string_view content_type,
                                          std::shared_ptr<const std::string>& body);

// Content type that a file name's extension gives, or "".
std::string_view ContentTypeForFileName(std::string_view file_name);

}  // namespace orvane::rest::http
