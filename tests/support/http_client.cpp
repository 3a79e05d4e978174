// Blocking loopback HTTP client for tests.
#include "http_client.hpp"

#include <zlib.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>
#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include "rest/protocol/base64.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::test {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Kept connections by number: the tests hold plain numbers, as they would file descriptors.
// Every operation is synchronous, so one context serves them all and never runs.
net::io_context& Context() {
  // The context is allocated once and not deleted, so sockets still held in g_kept when the
  // program ends are destroyed while their context still exists.
  static net::io_context* io = new net::io_context;
  return *io;
}
struct Kept {
  tcp::socket socket{Context()};
};
std::mutex g_kept_mutex;
// Guarded by g_kept_mutex, as g_next_id is. The map owns the sockets, and an entry stays until
// CloseConnection takes it out.
std::map<int, std::unique_ptr<Kept>> g_kept;
// Numbers only count up, so the number of a closed connection finds nothing later instead of
// somebody else's socket.
int g_next_id = 1;

// The lock covers the lookup alone, and the pointer is used after it is released. It stays valid
// until CloseConnection is called for that number, so one thread must not close a connection that
// another is still using.
tcp::socket* Find(int id) {
  std::lock_guard lock(g_kept_mutex);
  auto it = g_kept.find(id);
  return it == g_kept.end() ? nullptr : &it->second->socket;
}

// Waits up to timeout_ms for any of the handles to have data, a connection or an end to read;
// returns the positions of those that do.
template <class Socket>
std::vector<size_t> Readable(const std::vector<Socket*>& sockets, int timeout_ms) {
#if defined(_WIN32)
  std::vector<WSAPOLLFD> fds;
  for (auto* s : sockets) fds.push_back({s->native_handle(), POLLRDNORM, 0});
  int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
#else
  std::vector<pollfd> fds;
  for (auto* s : sockets) fds.push_back({s->native_handle(), POLLIN, 0});
  int n = ::poll(fds.data(), fds.size(), timeout_ms);
#endif
  std::vector<size_t> ready;
  // n is 0 when the time ran out and negative on failure; both give an empty result. Hang-ups and
  // errors set revents without being asked for, so they count as readable too, and the read that
  // follows tells which it was.
  for (size_t i = 0; n > 0 && i < fds.size(); ++i)
    if (fds[i].revents != 0) ready.push_back(i);
  return ready;
}

// Takes an acceptor as well as a socket: for an acceptor, readable means that a connection is
// waiting.
template <class Socket>
bool ReadableOne(Socket& s, int timeout_ms) {
  return !Readable(std::vector<Socket*>{&s}, timeout_ms).empty();
}

// One read; false at the end of the stream or on an error.
bool ReadSome(tcp::socket& s, std::string& into) {
  char buf[65536];
  boost::system::error_code ec;
  size_t n = s.read_some(net::buffer(buf), ec);
  // An orderly close by the peer arrives as the eof error, so an end and a failure look the same
  // to the caller, and `into` is left as it was.
  if (ec || n == 0) return false;
  into.append(buf, n);
  return true;
}

// Taking the number and storing the socket under one lock gives connections opened on several
// threads different numbers.
int Keep(std::unique_ptr<Kept> kept) {
  std::lock_guard lock(g_kept_mutex);
  int id = g_next_id++;
  g_kept.emplace(id, std::move(kept));
  return id;
}

}  // namespace

// The name must already be in lower case, as SendRaw stores it. An absent header and an empty one
// both give "", which HasHeader tells apart; for a repeated header, look in `headers` to see all
// its values.
std::string RawReply::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

int OpenConnection(int port, const char* from) {
  auto kept = std::make_unique<Kept>();
  boost::system::error_code ec;
  // Binding needs an open socket, so it is opened by hand here; without `from`, connect opens it
  // and the system picks the source address. Port 0 leaves the source port to the system.
  if (from) {
    kept->socket.open(tcp::v4(), ec);
    if (!ec) kept->socket.bind(tcp::endpoint(net::ip::make_address_v4(from, ec), 0), ec);
    if (ec) return -1;
  }
  kept->socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<uint16_t>(port)),
                       ec);
  if (ec) return -1;
  return Keep(std::move(kept));
}

void CloseConnection(int fd) {
  std::unique_ptr<Kept> gone;
  {
    // The entry leaves the map under the lock, but the socket is closed after it, so closing holds
    // up no other lookup. A number that is not kept is ignored, which lets a connection be closed
    // twice.
    std::lock_guard lock(g_kept_mutex);
    auto it = g_kept.find(fd);
    if (it == g_kept.end()) return;
    gone = std::move(it->second);
    g_kept.erase(it);
  }
  boost::system::error_code ec;
  gone->socket.close(ec);
}

bool WriteAll(int fd, std::string_view bytes) {
  tcp::socket* s = Find(fd);
  if (!s) return false;
  boost::system::error_code ec;
  net::write(*s, net::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

// A number that is not kept counts as closed, and so does a reset. Arriving data has to be read
// and dropped, because the end of the stream only shows once everything before it has been read.
bool WaitClosed(int fd, int timeout_ms) {
  tcp::socket* s = Find(fd);
  if (!s) return true;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string ignored;
  while (std::chrono::steady_clock::now() < until) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    // The clock can pass `until` after the loop's check. A negative timeout would make poll wait
    // without limit and 0 would not wait at all, so at least 1 ms is asked for.
    if (!ReadableOne(*s, std::max(left, 1))) continue;
    if (!ReadSome(*s, ignored)) return true;
  }
  return false;
}

std::vector<int> WaitReadable(const std::vector<int>& fds, int timeout_ms) {
  std::vector<tcp::socket*> sockets;
  std::vector<int> ids;
  // Numbers that are not kept are left out, which shifts the positions, so `ids` leads back to the
  // caller's numbers. For fds {4, 9, 6} with 9 closed, ids is {4, 6} and ready position 1 means 6.
  for (int fd : fds)
    if (tcp::socket* s = Find(fd)) {
      sockets.push_back(s);
      ids.push_back(fd);
    }
  std::vector<int> ready;
  for (size_t i : Readable(sockets, timeout_ms)) ready.push_back(ids[i]);
  return ready;
}

bool ReadSome(int fd, std::string& into) {
  tcp::socket* s = Find(fd);
  return s && ReadSome(*s, into);
}

// Waits once, not until a close: when data arrives first, the result can be empty well before
// timeout_ms, and a caller still waiting for a close has to call again.
std::vector<int> WaitAnyClosed(const std::vector<int>& fds, int timeout_ms) {
  std::vector<int> closed;
  for (int fd : WaitReadable(fds, timeout_ms)) {
    std::string ignored;
    if (!ReadSome(fd, ignored)) closed.push_back(fd);
  }
  return closed;
}

struct Listening::Impl {
  tcp::acceptor acceptor{Context()};
};

Listening::Listening(int port, bool any_address) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint at(any_address ? net::ip::address(net::ip::address_v4::any())
                               : net::ip::address(net::ip::address_v4::loopback()),
                   static_cast<uint16_t>(port));
  boost::system::error_code ec;
  impl_->acceptor.open(at.protocol(), ec);
  if (!ec) impl_->acceptor.bind(at, ec);
  if (!ec) impl_->acceptor.listen(64, ec);
  if (ec) throw std::runtime_error("cannot listen: " + ec.message());
  // With port 0 the system chose the port during bind, so the real one is read back from the
  // socket.
  port_ = impl_->acceptor.local_endpoint().port();
}

Listening::~Listening() {
  Close();
}

// The destructor calls this again, which does nothing on a closed acceptor. Connections already
// accepted stay open, since g_kept owns them.
void Listening::Close() {
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

int Listening::Accept(int timeout_ms) {
  // The wait comes first because accept itself has no time limit.
  if (!impl_->acceptor.is_open() || !ReadableOne(impl_->acceptor, timeout_ms)) return -1;
  auto kept = std::make_unique<Kept>();
  boost::system::error_code ec;
  impl_->acceptor.accept(kept->socket, ec);
  if (ec) return -1;
  return Keep(std::move(kept));
}

RawReply SendRaw(int port, std::string_view bytes, int timeout_ms, const char* from) {
  RawReply reply;
  int fd = OpenConnection(port, from);
  if (fd < 0) throw std::runtime_error("cannot connect");
  // The result is not checked: a server may answer and close before it has read the whole request,
  // and that reply can still be there to read.
  WriteAll(fd, bytes);
  tcp::socket* s = Find(fd);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    // Waiting in slices of 100 ms lets a silent server overrun the deadline by about one slice at
    // most.
    if (!ReadableOne(*s, 100)) continue;
    // Only the close ends the reply; Content-Length is not looked at. A server that keeps the
    // connection open therefore costs the full timeout_ms, after which whatever came is parsed.
    if (!ReadSome(*s, reply.raw)) break;
  }
  CloseConnection(fd);
  size_t head_end = reply.raw.find("\r\n\r\n");
  // Without a complete head, status stays 0 and the bytes remain in `raw`. closed_without_reply
  // says that not one byte came, whether the peer closed or the time ran out.
  if (reply.raw.empty() || head_end == std::string::npos) {
    reply.closed_without_reply = reply.raw.empty();
    return reply;
  }
  std::string_view head(reply.raw.data(), head_end);
  size_t eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  // In "HTTP/1.1 404 Not Found" the code takes positions 9 to 11 and the reason starts at 13,
  // giving 404 and "Not Found".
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

namespace {

std::string RequestBytes(const Request& r) {
  std::string bytes = r.method + " " + r.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // The user defaults to "root", so a test that wants no Authorization header must clear the user
  // as well as leave the password empty.
  if (!r.user.empty() || !r.password.empty())
    bytes += "Authorization: " + BasicHeader(r.user, r.password) + "\r\n";
  for (const auto& [k, v] : r.headers) bytes += k + ": " + v + "\r\n";
  if (!r.body.empty() || r.send_body)
    bytes += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  bytes += "\r\n";
  bytes += r.body;
  return bytes;
}

}  // namespace

RawReply Send(int port, const Request& r) {
  return SendRaw(port, RequestBytes(r));
}

bool SendAndCut(int port, const Request& r, int timeout_ms) {
  int fd = OpenConnection(port);
  if (fd < 0) throw std::runtime_error("cannot connect");
  WriteAll(fd, RequestBytes(r));
  tcp::socket* s = Find(fd);
  bool answered = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!answered && std::chrono::steady_clock::now() < until) {
    if (!ReadableOne(*s, 100)) continue;
    char first;
    boost::system::error_code ec;
    answered = s->read_some(net::buffer(&first, 1), ec) == 1;
    if (ec) break;
  }
  // A reset, not a goodbye: the reply is lost as a dropped mobile link loses it.
  boost::system::error_code ec;
  // Linger with zero seconds is what turns the close into a reset, so it has to be set before
  // CloseConnection.
  s->set_option(net::socket_base::linger(true, 0), ec);
  CloseConnection(fd);
  return answered;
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
    // avail_out is the room left over, so a round that leaves 384 of the 16384 bytes adds 16000.
    // The last round's bytes are added too, before its result ends the loop.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  // Input that stops early ends the loop with Z_BUF_ERROR and damaged input with Z_DATA_ERROR;
  // both throw, so no partial text is returned. The zlib state is freed before that.
  if (rc != Z_STREAM_END) throw std::runtime_error("not a complete zlib stream");
  return out;
}

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  // The unsigned type matters for bytes from 0x80 up: 0xE9 becomes \xe9, while a negative char
  // would be widened and print as ffffffe9, too long for `hex`.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace orvane::test
