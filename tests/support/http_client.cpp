// Blocking loopback HTTP client for tests.
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <stdexcept>

#include "rest/protocol/base64.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::test {

std::string RawReply::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

int OpenConnection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void CloseConnection(int fd) {
  if (fd >= 0) ::close(fd);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WaitClosed(int fd, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

RawReply SendRaw(int port, std::string_view bytes, int timeout_ms) {
  RawReply reply;
  int fd = OpenConnection(port);
  if (fd < 0) throw std::runtime_error("cannot connect");
  WriteAll(fd, bytes);
  char buf[65536];
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t head_end = reply.raw.find("\r\n\r\n");
  if (reply.raw.empty() || head_end == std::string::npos) {
    reply.closed_without_reply = reply.raw.empty();
    return reply;
  }
  std::string_view head(reply.raw.data(), head_end);
  size_t eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  reply.status = std::stoi(std::string(status_line.substr(9, 3)));
  reply.reason = std::string(status_line.size() > 13 ? status_line.substr(13) : "");
  std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      reply.headers.emplace(rest::ToLower(line.substr(0, colon)),
                            std::string(rest::Trim(line.substr(colon + 1))));
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e + 2);
  }
  reply.body = reply.raw.substr(head_end + 4);
  return reply;
}

std::string BasicHeader(std::string_view user, std::string_view password) {
  return "Basic " + rest::Base64Encode(std::string(user) + ":" + std::string(password));
}

RawReply Send(int port, const Request& r) {
  std::string bytes = r.method + " " + r.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!r.user.empty() || !r.password.empty())
    bytes += "Authorization: " + BasicHeader(r.user, r.password) + "\r\n";
  for (const auto& [k, v] : r.headers) bytes += k + ": " + v + "\r\n";
  if (!r.body.empty() || r.send_body)
    bytes += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  bytes += "\r\n";
  bytes += r.body;
  return SendRaw(port, bytes);
}

std::string Inflate(std::string_view compressed) {
  z_stream zs{};
  inflateInit(&zs);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("not a complete zlib stream");
  return out;
}

}  // namespace orvane::test
