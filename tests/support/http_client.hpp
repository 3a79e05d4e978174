// A plain blocking HTTP client for tests: sends raw bytes over loopback and reads the reply
// until the server closes the connection.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orvane::test {

struct RawReply {
  int status = 0;
  std::string reason;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string raw;
  bool closed_without_reply = false;

  std::string Header(const std::string& lower_name) const;
  bool HasHeader(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

// Sends `bytes` to 127.0.0.1:port and reads everything until the peer closes.
RawReply SendRaw(int port, std::string_view bytes, int timeout_ms = 10000);

struct Request {
  std::string method = "GET";
  std::string target = "/";
  std::string user = "root";
  std::string password;  // no Authorization header when both are empty
  std::multimap<std::string, std::string> headers;
  std::string body;
  bool send_body = false;  // send Content-Length even for an empty body
};

RawReply Send(int port, const Request& r);
std::string BasicHeader(std::string_view user, std::string_view password);

// Opens a connection and keeps it, for slow-client tests; -1 on failure.
int OpenConnection(int port);
void CloseConnection(int fd);
bool WriteAll(int fd, std::string_view bytes);
// True when the peer closed the connection within timeout_ms.
bool WaitClosed(int fd, int timeout_ms);

// zlib inflate of a whole stream.
std::string Inflate(std::string_view compressed);

}  // namespace orvane::test
