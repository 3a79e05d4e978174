// Reply heads: status line, the handler's headers and the server's own.
#include "rest/http/reply_head.hpp"

#include <boost/beast/http/status.hpp>

#include "rest/protocol/text.hpp"

namespace orvane::rest::http {

namespace {

namespace bhttp = boost::beast::http;

const char* ReasonOf(int status) {
  // The view is over a string literal, which is why `data()` can be returned as a C string.
  auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return r.empty() ? "Unknown" : r.data();
}

// Header values are the server's own; a line break in one would still split the reply.
void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  // Each break character becomes one space, so "a\r\nb" goes out as "a  b" on a single line.
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
  out += "\r\n";
}

}  // namespace

bool Bodiless(int status) {
  // Integer division takes 100 to 199 as one class.
  return status / 100 == 1 || status == 204 || status == 304;
}

std::string ReplyHead(const HttpReply& reply) {
  std::string out;
  out.reserve(160);
  out += "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += ' ';
  out += ReasonOf(reply.status);
  out += "\r\n";
  auto given = [&](std::string_view name) {
    for (const auto& h : reply.headers)
      if (EqualsNoCase(h.first, name)) return true;
    return false;
  };
  // A Content-Type among the handler's headers wins over the `content_type` field and is written
  // by the loop below.
  if (!given("Content-Type"))
    AppendHeader(out, "Content-Type",
                 reply.content_type.empty() ? kDefaultContentType : reply.content_type);
  for (size_t i = 0; i < reply.headers.size(); ++i) {
    const auto& [name, value] = reply.headers[i];
    // Dropped because the server writes its own further down; a second, differing length would
    // leave the client unsure where the body ends.
    if (EqualsNoCase(name, "Connection") || EqualsNoCase(name, "Content-Length")) continue;
    bool replaced = false;
    // Only the last header of a name is written, in its own place: X: 1, Y: 2, x: 3 leaves as Y:
    // 2, x: 3. A header therefore cannot be sent twice.
    for (size_t j = i + 1; j < reply.headers.size() && !replaced; ++j)
      replaced = EqualsNoCase(reply.headers[j].first, name);
    if (!replaced) AppendHeader(out, name, value);
  }
  out += "Connection: close\r\n";
  // The length is that of `reply.body` even when the session leaves the body out for HEAD, so the
  // head matches that of a GET.
  if (!Bodiless(reply.status)) {
    out += "Content-Length: ";
    out += std::to_string(reply.body.size());
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string CannedReply(int status, std::string_view body) {
  // The length is written without asking `Bodiless`, so the status must be one that may carry a
  // body.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
  out += std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace orvane::rest::http
