// Internal and external address lookups. Each runs on a thread of its own and is waited for no
// longer than its limit, because name resolution cannot be cancelled and must not freeze the
// window; the network part has its own deadline, so an abandoned lookup still ends soon.
#include "shell/address_lookup.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "rest/protocol/text.hpp"

namespace orvane::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr uint64_t kMaxPageBytes = 64 * 1024;

// Runs `work` on its own thread and waits for it at most `limit`. A lookup still running then
// finishes in the background and its answer is dropped; any failure gives `fallback`.
std::string WithinTimeLimit(std::function<std::string()> work, std::chrono::milliseconds limit,
                            const std::string& fallback) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = promise->get_future();
  try {
    std::thread([promise, work = std::move(work), fallback] {
      try {
        promise->set_value(work());
      } catch (...) {
        promise->set_value(fallback);
      }
    }).detach();
  } catch (const std::system_error&) {
    return fallback;
  }
  if (answer.wait_for(limit) != std::future_status::ready) return fallback;
  return answer.get();
}

struct PageAddress {
  std::string host;
  std::string port = "80";
  std::string host_header;
  std::string target = "/";
};

bool ParseHttpUrl(std::string_view url, PageAddress& out) {
  constexpr std::string_view kScheme = "http://";
  url = rest::Trim(url);
  if (!rest::StartsWithNoCase(url, kScheme)) return false;
  url.remove_prefix(kScheme.size());
  size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  rest = rest.substr(0, rest.find('#'));
  if (!rest.empty()) out.target = rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);  // user information is never sent
  out.host_header = std::string(authority);

  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  out.host = std::string(host);
  if (!port.empty()) {
    if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5 ||
        std::stoul(std::string(port)) > 65535)
      return false;
    out.port = std::string(port);
  }
  return true;
}

// The page's body; throws on any failure, including a status other than 2xx.
std::string FetchPage(const PageAddress& page, std::chrono::milliseconds limit) {
  asio::io_context io;
  // A literal address needs no resolver, whose calls cannot be cancelled.
  std::vector<tcp::endpoint> endpoints;
  beast::error_code literal_ec;
  asio::ip::address literal = asio::ip::make_address(page.host, literal_ec);
  if (!literal_ec) {
    endpoints.emplace_back(literal, static_cast<unsigned short>(std::stoul(page.port)));
  } else {
    tcp::resolver resolver(io);
    for (const auto& entry : resolver.resolve(page.host, page.port, tcp::resolver::flags()))
      endpoints.push_back(entry.endpoint());
  }
  beast::tcp_stream stream(io);
  stream.expires_after(limit);

  http::request<http::empty_body> request{http::verb::get, page.target, 11};
  request.set(http::field::host, page.host_header);
  request.set(http::field::user_agent, "ServerOrvane");
  request.set(http::field::connection, "close");
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxPageBytes);

  beast::error_code result;
  stream.async_connect(endpoints, [&](beast::error_code ec, const tcp::endpoint&) {
    if (ec) {
      result = ec;
      return;
    }
    http::async_write(stream, request, [&](beast::error_code ec, size_t) {
      if (ec) {
        result = ec;
        return;
      }
      http::async_read(stream, buffer, parser, [&](beast::error_code ec, size_t) { result = ec; });
    });
  });
  io.run();
  if (result) throw beast::system_error(result);
  unsigned status = parser.get().result_int();
  if (status < 200 || status > 299)
    throw std::runtime_error("HTTP status " + std::to_string(status));
  return parser.get().body();
}

}  // namespace

std::string FindLocalAddress(std::chrono::milliseconds time_limit) {
  return WithinTimeLimit(
      [] {
        asio::io_context io;
        tcp::resolver resolver(io);
        for (const auto& entry :
             resolver.resolve(tcp::v4(), asio::ip::host_name(), "", tcp::resolver::flags()))
          return entry.endpoint().address().to_string();
        return std::string(kNoInternalAddress);
      },
      time_limit, kNoInternalAddress);
}

std::string FindPublicAddress(const std::string& page_url, std::chrono::milliseconds time_limit) {
  PageAddress page;
  if (!ParseHttpUrl(page_url, page)) return kNoExternalAddress;
  return WithinTimeLimit(
      [page, time_limit] {
        std::string kept;
        for (char c : FetchPage(page, time_limit))
          if ((c >= '0' && c <= '9') || c == '.') kept += c;
        return std::string(rest::Trim(kept));
      },
      time_limit, kNoExternalAddress);
}

}  // namespace orvane::shell
