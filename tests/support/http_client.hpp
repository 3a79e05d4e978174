// A plain blocking HTTP client for tests: sends raw bytes over loopback and reads the reply
// until the server closes the connection.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Sends `bytes` to 127.0.0.1:port and reads everything until the peer closes; `from`, when set,
// is the loopback address the connection comes from (127.0.0.2: another client).
RawReply SendRaw(int port, std::string_view bytes, int timeout_ms = 10000,
                 const char* from = nullptr);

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
// Sends the request, reads the first byte of the reply, then resets the connection: the reply
// is lost after the server has done its work. False when no byte came within timeout_ms.
bool SendAndCut(int port, const Request& r, int timeout_ms = 10000);
std::string BasicHeader(std::string_view user, std::string_view password);
// Bytes as one line of text: printable ASCII as it is, anything else (and "\\") as \xNN.
std::string EscapeBytes(std::string_view bytes);

// Opens a connection (from the loopback address `from`, when set) and keeps it, for
// slow-client tests; -1 on failure.
int OpenConnection(int port, const char* from = nullptr);
void CloseConnection(int fd);
bool WriteAll(int fd, std::string_view bytes);
// True when the peer closed the connection within timeout_ms.
bool WaitClosed(int fd, int timeout_ms);
// Waits up to timeout_ms for any of the connections to have something to read; returns those
// the peer has closed (data that arrives instead is read and dropped).
std::vector<int> WaitAnyClosed(const std::vector<int>& fds, int timeout_ms);

// The connections among `fds` that have something to read (or have ended) within timeout_ms.
std::vector<int> WaitReadable(const std::vector<int>& fds, int timeout_ms);
// One read from a connection into `into`; false when the peer closed it or on an error.
bool ReadSome(int fd, std::string& into);

// A listening socket on a loopback port (or on all addresses, where the service binds); closed
// on destruction. Connections it accepts are kept connections like OpenConnection's.
class Listening {
 public:
  // Port 0: any free one.
  explicit Listening(int port = 0, bool any_address = false);
  ~Listening();
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  void Close();
  int Port() const { return port_; }
  // A connection that arrives within timeout_ms, or -1.
  int Accept(int timeout_ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// zlib inflate of a whole stream.
std::string Inflate(std::string_view compressed);

}  // namespace orvane::test
