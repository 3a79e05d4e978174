// What the HTTP layer hands the pipeline, and what the pipeline hands back to be written.
// Kept free of Boost.Beast so that the pipeline can be driven from tests and fuzz targets.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane::rest::http {

struct HttpRequest {
  std::string method;  // as sent
  std::string target;  // path and query as sent, not decoded
  unsigned version = 11;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::shared_ptr<const std::string> body;  // null when absent
  std::string remote_address;
  int remote_port = 0;

  std::string Header(std::string_view name) const;  // first header of that name, or ""
};

inline constexpr std::string_view kDefaultContentType = "text/html; charset=ISO-8859-1";

struct HttpReply {
  int status = 200;
  std::string content_type;  // the full header value; empty: the HTTP layer's default
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  std::vector<std::shared_ptr<void>> holds;  // released once the reply has been written
  bool replayed = false;  // an upload sent again, answered from the first (for the access log)
};

}  // namespace orvane::rest::http
