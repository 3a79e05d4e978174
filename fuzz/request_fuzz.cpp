// Whole requests from raw bytes: the HTTP parser, gathering (query, headers, forms, multipart,
// bodies, parameter JSON, binary parameter lists), route resolution, dispatch and framing.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <string>

#include "rest/http/pipeline.hpp"
#include "test_events.hpp"

namespace bhttp = boost::beast::http;
using namespace orvane::rest;

// Feeds the input to the HTTP parser as one complete message, copies the result into the
// pipeline's own request type and handles it in-process, without a socket. Inputs that fail to
// parse or end early are dropped. The reply's status must lie within 100 to 599.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const http::PipelineConfig config = [] {
    http::PipelineConfig c;
    c.event_service = orvane::test::TestEventService();
    c.authenticator = http::BasicAuth("root", "pw");
    return c;
  }();
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(1 << 20);
  // Without eager parsing, put would stop after the header and leave the body unread.
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;
  auto msg = parser.release();
  http::HttpRequest request;
  request.method = std::string(msg.method_string());
  request.target = std::string(msg.target());
  request.version = msg.version();
  for (const auto& field : msg)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  // "Content-Length: 0" still gives an empty body object, while a request with neither length nor
  // content leaves the pointer unset.
  if (!msg.body().empty() || msg.has_content_length())
    request.body = std::make_shared<const std::string>(std::move(msg.body()));
  request.remote_address = "127.0.0.1";
  http::HttpReply reply;
  http::HandleRequest(config, request, reply);
  if (reply.status < 100 || reply.status > 599) __builtin_trap();
  return 0;
}
