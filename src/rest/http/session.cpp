// A connection on Boost.Beast, plain or over TLS: the read of one request, the hand-over to a
// worker, the reply's write, the close and the access log line.
#include "rest/http/session.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <type_traits>

#include "rest/dispatch.hpp"
#include "rest/http/reply_head.hpp"
#include "rest/http/reply_memory.hpp"
#include "rest/http/request.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

template <class Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

// Reply texts from this size up are given back for the next large reply once written.
constexpr size_t kKeptReplyFrom = 1 << 20;
// A request without a body and with a target up to this size costs little and the same whatever
// it holds: if its route is quick too, the network thread serves it.
constexpr size_t kQuickTargetBytes = 2048;
// What is read and dropped of a body still arriving after the reply, and for how long at most.
constexpr size_t kDrainBytes = 1 << 20;
constexpr std::chrono::seconds kDrainTime{2};

HttpReply BusyReply() {
  HttpReply reply;
  reply.status = 503;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = "Server busy";
  return reply;
}

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // The stream's constructor arguments: the socket, and the TLS context for HTTPS.
  template <class... StreamArgs>
  explicit Session(SessionHost& owner, const tcp::endpoint& peer, std::string address_key,
                   StreamArgs&&... args)
      : SessionBase(owner), stream_(std::forward<StreamArgs>(args)...), peer_(peer) {
    address_ = std::move(address_key);
    parser_.header_limit(static_cast<std::uint32_t>(owner.limits.max_header_bytes));
    parser_.body_limit(owner.limits.max_body_bytes);
    // A chunked body has no length up front: each chunk is counted as its size arrives.
    on_chunk_ = [this](std::uint64_t size, std::string_view, beast::error_code& ec) {
      if (!owner_.TakeBodyBytes(address_, size)) {
        over_budget_ = true;
        ec = bhttp::error::body_limit;
        return;
      }
      body_bytes_ += size;
    };
    parser_.on_chunk_header(on_chunk_);
  }

  void Start() {
    started_ = Clock::now();
    Register(this->weak_from_this());
    // One deadline for the handshake and the whole request: a client that stalls in either
    // loses its connection at the same time.
    Tcp().expires_after(std::chrono::milliseconds(owner_.limits.request_timeout_ms));
    if constexpr (kIsTls<Stream>) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->Close();  // plain HTTP, a stall, a bad hello
                                self->ReadHeader();
                              });
    } else {
      ReadHeader();
    }
  }

  void CloseIfIdle() override {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) self->Tcp().socket().close();
    });
  }

 private:
  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(stream_); }

  void ReadHeader() {
    bhttp::async_read_header(
        stream_, buffer_, parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& req = parser_.get();
    // A request the head alone refuses (a wrong password, say) is answered now: its body is
    // neither waited for nor held, and a client that asked is never told to send it.
    HttpRequest head = HeadOf(req);
    HttpReply refusal;
    if (!AdmitRequest(owner_.config, head, refusal)) {
      SetIdle(false);
      const auto length = parser_.content_length();
      drain_ = req.chunked() || (length && *length != 0);
      return Write(head, std::move(refusal));
    }
    // The declared body is counted before the parser makes room for it.
    if (const auto length = parser_.content_length(); length && *length != 0) {
      if (!owner_.TakeBodyBytes(address_, *length)) {
        SetIdle(false);
        return WriteCanned(503, "Server busy", true);
      }
      body_bytes_ = *length;
    }
    if (EqualsNoCase(std::string_view(req[bhttp::field::expect]), "100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                       req.version());
      bhttp::async_write(stream_, *cont,
                         [self = this->shared_from_this(), cont](beast::error_code ec, size_t) {
                           if (ec) return self->Close();
                           self->ReadBody();
                         });
      return;
    }
    ReadBody();
  }

  // The request as the pipeline reads it, without its body.
  HttpRequest HeadOf(const bhttp::request<bhttp::string_body>& msg) const {
    HttpRequest request;
    request.method = std::string(msg.method_string());
    request.target = std::string(msg.target());
    request.version = msg.version();
    for (const auto& field : msg)
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.remote_address = peer_.address().to_string();
    request.remote_port = peer_.port();
    return request;
  }

  void ReadBody() {
    bhttp::async_read(
        stream_, buffer_, parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnReadError(beast::error_code ec) {
    SetIdle(false);
    if (over_budget_) return WriteCanned(503, "Server busy", true);
    if (ec == bhttp::error::header_limit) return WriteCanned(431, "Request header too large");
    if (ec == bhttp::error::body_limit) return WriteCanned(413, "Request body too large");
    if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted ||
        ec == bhttp::error::partial_message || ec == net::error::bad_descriptor)
      return Close();
    if constexpr (kIsTls<Stream>) {
      // The TLS layer failed (or the client left without its goodbye): nothing can be answered.
      if (ec == ssl::error::stream_truncated || ec.category() == net::error::get_ssl_category())
        return Close();
    }
    return WriteCanned(400, "Bad request");
  }

  void OnRead(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    SetIdle(false);
    Tcp().expires_never();
    auto msg = parser_.release();
    auto request = std::make_shared<HttpRequest>(HeadOf(msg));
    if (!msg.body().empty() || msg.has_content_length())
      request->body = std::make_shared<const std::string>(std::move(msg.body()));
    // Only a request whose whole cost is small and fixed stays on the network thread: gathering
    // a body or a long query goes to a worker.
    const bool small = !request->body && request->target.size() <= kQuickTargetBytes;
    if (small && owner_.config.event_service.table &&
        ServesQuickly(*owner_.config.event_service.table, request->target)) {
      HttpReply reply;
      HandleRequest(owner_.config, *request, reply);
      return Write(*request, std::move(reply));
    }
    owner_.workers.Submit([self = this->shared_from_this(), request, queued = Clock::now()] {
      HttpReply reply;
      // A request that waited for a worker as long as a client waits for a reply is stale: its
      // client has likely given up, and running it now would only lengthen the queue.
      if (Clock::now() - queued >=
          std::chrono::milliseconds(self->owner_.limits.request_timeout_ms))
        reply = BusyReply();
      else
        HandleRequest(self->owner_.config, *request, reply);
      auto out = self->Prepare(*request, std::move(reply));
      // A plain reply that the socket takes at once leaves from this thread: waking the network
      // thread only to hand it over would cost more than the write.
      size_t sent = 0;
      if constexpr (!kIsTls<Stream>) {
        if (self->WriteNow(*out, sent)) return self->Written(*out, {});
      }
      net::dispatch(self->stream_.get_executor(), [self, out, sent] { self->Send(out, sent); });
    });
  }

  struct Out {
    std::string head, body;
    std::vector<std::shared_ptr<void>> holds;  // released with the reply's text
  };

  std::shared_ptr<Out> Prepare(const HttpRequest& request, HttpReply reply) {
    access_.client = request.remote_address;
    access_.method = request.method;
    access_.path = request.target.substr(0, request.target.find('?'));
    auto out = std::make_shared<Out>();
    out->head = ReplyHead(reply);
    // A reply to HEAD carries the head a GET would get, and no body.
    if (!Bodiless(reply.status) && !EqualsNoCase(request.method, "HEAD"))
      out->body = std::move(reply.body);
    out->holds = std::move(reply.holds);
    access_.status = reply.status;
    access_.bytes = out->body.size();
    access_.replayed = reply.replayed;
    return out;
  }

  void Write(const HttpRequest& request, HttpReply reply) {
    Send(Prepare(request, std::move(reply)), 0);
  }

  // Writes what the socket takes without waiting; true when the whole reply went. `sent` counts
  // the bytes that left.
  bool WriteNow(const Out& out, size_t& sent) {
    beast::error_code ec;
    auto& socket = Tcp().socket();
    socket.non_blocking(true, ec);
    const size_t total = out.head.size() + out.body.size();
    while (!ec && sent < total) {
      std::array<net::const_buffer, 2> buffers{net::buffer(out.head), net::buffer(out.body)};
      auto rest = beast::buffers_suffix<decltype(buffers)>(buffers);
      rest.consume(sent);
      sent += socket.write_some(rest, ec);
    }
    return sent == total;
  }

  // The rest of the reply, from `sent` on, within the deadline.
  void Send(std::shared_ptr<Out> out, size_t sent) {
    Tcp().expires_after(std::chrono::milliseconds(owner_.limits.request_timeout_ms));
    // Head and body leave in one gathered write; the body is never copied.
    std::array<net::const_buffer, 2> buffers{net::buffer(out->head), net::buffer(out->body)};
    beast::buffers_suffix<decltype(buffers)> rest(buffers);
    rest.consume(sent);
    net::async_write(stream_, rest,
                     [self = this->shared_from_this(), out](beast::error_code ec, size_t) {
                       self->Written(*out, ec);
                     });
  }

  void Written(Out& out, beast::error_code ec) {
    // A text of megabytes serves the next large reply.
    if (out.body.capacity() >= kKeptReplyFrom) LargeReplies().GiveBack(std::move(out.body));
    Close(!ec);
  }

  // After a reply sent before the request's body was read (a refusal, a body over the limit) the
  // client may still be sending it; closing with its bytes unread would reset the connection and
  // could destroy the reply before the client reads it. So the sending side closes first, and
  // then a bounded part of what still arrives is read and dropped.
  void DrainThenClose() {
    beast::error_code ec;
    Tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
    SetIdle(true);  // nothing is served any more: a stop need not wait for it
    Tcp().expires_after(kDrainTime);
    drain_left_ = kDrainBytes;
    DrainSome();
  }

  void DrainSome() {
    Tcp().async_read_some(net::buffer(drain_buffer_),
                          [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                            if (ec || n >= self->drain_left_) return self->CloseSocket();
                            self->drain_left_ -= n;
                            self->DrainSome();
                          });
  }

  // `unread_body`: the request's body may still be arriving, so it is drained before the close.
  void WriteCanned(int status, std::string_view text, bool unread_body = false) {
    if (status == 413 || unread_body) drain_ = true;
    auto data = std::make_shared<std::string>(CannedReply(status, text));
    access_.status = status;
    access_.bytes = text.size();
    Tcp().expires_after(std::chrono::milliseconds(owner_.limits.request_timeout_ms));
    net::async_write(stream_, net::buffer(*data),
                     [self = this->shared_from_this(), data](beast::error_code ec, size_t) {
                       self->Close(!ec);
                     });
  }

  // Over TLS, a reply that went out is followed by the close_notify that tells the client it
  // has all of it; the client's own goodbye is awaited within the deadline, or until a stop.
  void Close(bool reply_sent = false) {
    if constexpr (kIsTls<Stream>) {
      if (reply_sent) {
        LogAccess();
        SetIdle(true);
        Tcp().expires_after(std::chrono::milliseconds(owner_.limits.request_timeout_ms));
        stream_.async_shutdown(
            [self = this->shared_from_this()](beast::error_code) { self->CloseSocket(); });
        return;
      }
    }
    if (drain_ && reply_sent) {
      LogAccess();
      return DrainThenClose();
    }
    CloseSocket();
    LogAccess();
  }

  void CloseSocket() {
    beast::error_code ec;
    Tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
    Tcp().socket().close(ec);
  }

  void LogAccess() {
    if (owner_.access_log && access_.status != 0) {
      access_.milliseconds =
          std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
      owner_.access_log(access_);
    }
  }

  Stream stream_;
  tcp::endpoint peer_;  // as the accept gave it
  beast::flat_buffer buffer_;
  bhttp::request_parser<bhttp::string_body> parser_;
  Clock::time_point started_;
  AccessRecord access_;
  bool drain_ = false;        // the reply went before the body was read: drain before the close
  bool over_budget_ = false;  // a chunk did not fit in the budget of bodies in flight
  std::function<void(std::uint64_t, std::string_view, beast::error_code&)> on_chunk_;
  size_t drain_left_ = 0;
  std::array<char, 16 * 1024> drain_buffer_;
};

}  // namespace

void StartSession(SessionHost& host, const tcp::endpoint& peer, std::string address_key,
                  tcp::socket socket, ssl::context* tls) {
  if (tls)
    std::make_shared<Session<TlsStream>>(host, peer, std::move(address_key), std::move(socket),
                                         *tls)
        ->Start();
  else
    std::make_shared<Session<PlainStream>>(host, peer, std::move(address_key), std::move(socket))
        ->Start();
}

SessionHost::SessionHost(PipelineConfig config, ListenerLimits limits,
                         std::function<void(const AccessRecord&)> log, WorkerPool& workers)
    : config(std::move(config)), limits(limits), access_log(std::move(log)), workers(workers) {
  for (const std::string& a : this->limits.trusted_addresses) {
    beast::error_code ec;
    const auto address = net::ip::make_address(a, ec);
    if (!ec) trusted_.insert(ClientAddressKey(address));
  }
}

std::string ClientAddressKey(const net::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

bool SessionHost::AdmitAddress(const std::string& address) {
  if (trusted_.contains(address)) return true;
  std::lock_guard lock(addresses_mutex_);
  AddressShare& share = per_address_[address];
  if (share.connections >= limits.max_connections_per_address) {
    if (share.connections == 0) per_address_.erase(address);
    return false;
  }
  ++share.connections;
  return true;
}

void SessionHost::ReleaseAddress(const std::string& address) {
  std::lock_guard lock(addresses_mutex_);
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second.connections <= 0) per_address_.erase(it);
}

bool SessionHost::TakeBodyBytes(const std::string& address, uint64_t bytes) {
  const uint64_t budget = std::max(limits.body_bytes_in_flight, limits.max_body_bytes);
  const uint64_t share = std::max(budget / 2, limits.max_body_bytes);
  std::lock_guard lock(addresses_mutex_);
  if (bytes > budget - body_bytes_) return false;
  auto it = trusted_.contains(address) ? per_address_.end() : per_address_.find(address);
  if (it != per_address_.end()) {
    if (bytes > share - std::min(it->second.body_bytes, share)) return false;
    it->second.body_bytes += bytes;
  }
  body_bytes_ += bytes;
  return true;
}

void SessionHost::GiveBodyBytes(const std::string& address, uint64_t bytes) {
  std::lock_guard lock(addresses_mutex_);
  body_bytes_ -= bytes;
  if (auto it = per_address_.find(address); it != per_address_.end())
    it->second.body_bytes -= std::min(bytes, it->second.body_bytes);
}

}  // namespace orvane::rest::http
