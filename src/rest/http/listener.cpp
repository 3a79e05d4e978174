// The HTTP listener on Boost.Beast; HTTPS through OpenSSL.
#include "rest/http/listener.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "rest/dispatch.hpp"
#include "rest/http/pipeline.hpp"
#include "rest/http/reply_memory.hpp"
#include "rest/http/request.hpp"
#include "rest/http/worker_pool.hpp"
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

// TLS 1.2 suites: forward secrecy and authenticated encryption only, in this order whatever the
// client prefers (TLS 1.3 suites are all of that kind and keep OpenSSL's defaults).
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void RequireReadable(const std::string& path, const char* what) {
  if (path.empty()) throw std::runtime_error(std::string("No TLS ") + what + " file set.");
  if (!std::ifstream(path))
    throw std::runtime_error(std::string("The TLS ") + what + " file " + path + " cannot be read.");
}

// No compression (CRIME) and no renegotiation (a client could make the server redo expensive
// handshakes on one connection).
void ConfigureTls(ssl::context& ctx, const std::string& cert_file, const std::string& key_file) {
  RequireReadable(cert_file, "certificate");
  RequireReadable(key_file, "key");
  // What OpenSSL queued about a failure must not linger into this thread's next TLS call.
  auto fail = [](const std::string& text) {
    ERR_clear_error();
    throw std::runtime_error(text);
  };
  SSL_CTX* h = ctx.native_handle();
  SSL_CTX_set_min_proto_version(h, TLS1_2_VERSION);
  SSL_CTX_set_options(
      h, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(h, kTls12Ciphers) != 1)
    fail("OpenSSL offers none of the TLS 1.2 cipher suites the server uses.");
  // A key with a passphrase would otherwise make OpenSSL ask for it on the terminal.
  ctx.set_password_callback(
      [](std::size_t, ssl::context::password_purpose) { return std::string(); });
  beast::error_code ec;
  ctx.use_certificate_chain_file(cert_file, ec);
  if (ec)
    fail("The TLS certificate file " + cert_file + " holds no usable PEM certificate chain (" +
         ec.message() + ").");
  ctx.use_private_key_file(key_file, ssl::context::pem, ec);
  bool mismatch =
      ec && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH;
  if (ec && !mismatch)
    fail("The TLS key file " + key_file +
         " holds no usable PEM private key without a passphrase (" + ec.message() + ").");
  if (mismatch || SSL_CTX_check_private_key(h) != 1)
    fail("The TLS key file " + key_file + " does not belong to the certificate in " + cert_file +
         ".");
}

const char* ReasonOf(int status) {
  auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return r.empty() ? "Unknown" : r.data();
}

// Header values are the server's own; a line break in one would still split the reply.
void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
  out += "\r\n";
}

// The status line and headers of a reply, written in one piece with the body beside it. A
// header the handler gives replaces one of the same name; Connection and Content-Length are
// always the server's.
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
  if (!given("Content-Type"))
    AppendHeader(out, "Content-Type",
                 reply.content_type.empty() ? kDefaultContentType : reply.content_type);
  for (size_t i = 0; i < reply.headers.size(); ++i) {
    const auto& [name, value] = reply.headers[i];
    if (EqualsNoCase(name, "Connection") || EqualsNoCase(name, "Content-Length")) continue;
    bool replaced = false;
    for (size_t j = i + 1; j < reply.headers.size() && !replaced; ++j)
      replaced = EqualsNoCase(reply.headers[j].first, name);
    if (!replaced) AppendHeader(out, name, value);
  }
  out += "Connection: close\r\n";
  bool bodiless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  if (!bodiless) {
    out += "Content-Length: ";
    out += std::to_string(reply.body.size());
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string CannedReply(int status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
  out += std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace

struct HttpListener::Impl {
  class SessionBase;
  template <class Stream>
  class Session;

  Impl(PipelineConfig config, ListenerLimits limits, std::function<void(const AccessRecord&)> log)
      : config(std::move(config)),
        limits(limits),
        access_log(std::move(log)),
        acceptor(io),
        workers(limits.max_workers, limits.workers) {}

  void Start(const std::string& address, uint16_t port, std::optional<uint16_t> tls_port);
  // A stop in two halves: the first returns once nothing is accepted any more (the port is
  // free) with the number of requests in flight; the second waits for them.
  int StopAccepting();
  void FinishStop();
  template <class Stream>
  void Accept(tcp::acceptor& on);

  // Declared so that destruction runs: workers (their tasks post to io), threads, acceptors,
  // io (pending handlers release sessions, which use the TLS context and the registry below),
  // the TLS context, the registry.
  PipelineConfig config;
  ListenerLimits limits;
  std::function<void(const AccessRecord&)> access_log;
  std::mutex sessions_mutex;
  std::condition_variable sessions_done;
  std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  std::atomic<int> connections{0};  // both ports
  std::atomic<int> in_flight{0};    // connections serving a request
  std::atomic<bool> stopping{false};
  uint16_t bound_port = 0;
  uint16_t bound_tls_port = 0;
  std::optional<ssl::context> tls_context;  // set when HTTPS is on
  net::io_context io;
  // Keeps the network threads running while a request is with a worker and has no network
  // operation pending, so that its reply can still be written during a stop.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  tcp::acceptor acceptor;
  tcp::acceptor tls_acceptor{io};
  tcp::endpoint plain_peer, tls_peer;  // filled by each acceptor's pending accept
  std::vector<std::thread> threads;
  WorkerPool workers;
};

// What the registry and a stop need of a connection, whichever port it came in on.
class HttpListener::Impl::SessionBase {
 public:
  explicit SessionBase(Impl& owner) : owner_(owner) {}
  SessionBase(const SessionBase&) = delete;
  SessionBase& operator=(const SessionBase&) = delete;

  virtual ~SessionBase() {
    if (!idle_) owner_.in_flight.fetch_sub(1);
    std::lock_guard lock(owner_.sessions_mutex);
    owner_.sessions.erase(this);
    owner_.connections.fetch_sub(1);
    owner_.sessions_done.notify_all();
  }

  // Called on stop: a connection with no request in flight (still in its handshake or reading
  // its request, or saying goodbye after its reply) is closed.
  virtual void CloseIfIdle() = 0;

 protected:
  void Register(std::weak_ptr<SessionBase> self) {
    std::lock_guard lock(owner_.sessions_mutex);
    owner_.sessions.emplace(this, std::move(self));
  }

  // Idle: waiting for a request (or, over TLS, for the client's goodbye) rather than serving
  // one. A stop closes idle connections and waits for the others.
  void SetIdle(bool idle) {
    if (idle == idle_) return;
    idle_ = idle;
    owner_.in_flight.fetch_add(idle ? -1 : 1);
  }
  bool idle_ = true;

  Impl& owner_;
};

template <class Stream>
class HttpListener::Impl::Session final : public SessionBase,
                                          public std::enable_shared_from_this<Session<Stream>> {
 public:
  // The stream's constructor arguments: the socket, and the TLS context for HTTPS.
  template <class... StreamArgs>
  explicit Session(Impl& owner, const tcp::endpoint& peer, StreamArgs&&... args)
      : SessionBase(owner), stream_(std::forward<StreamArgs>(args)...), peer_(peer) {
    parser_.header_limit(static_cast<std::uint32_t>(owner.limits.max_header_bytes));
    parser_.body_limit(owner.limits.max_body_bytes);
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

  void ReadBody() {
    bhttp::async_read(
        stream_, buffer_, parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnReadError(beast::error_code ec) {
    SetIdle(false);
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
    auto request = std::make_shared<HttpRequest>();
    request->method = std::string(msg.method_string());
    request->target = std::string(msg.target());
    request->version = msg.version();
    for (const auto& field : msg)
      request->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (!msg.body().empty() || msg.has_content_length())
      request->body = std::make_shared<const std::string>(std::move(msg.body()));
    request->remote_address = peer_.address().to_string();
    request->remote_port = peer_.port();
    if (owner_.config.event_service.table &&
        ServesQuickly(*owner_.config.event_service.table, request->target)) {
      HttpReply reply;
      HandleRequest(owner_.config, *request, reply);
      return Write(*request, std::move(reply));
    }
    owner_.workers.Submit([self = this->shared_from_this(), request] {
      HttpReply reply;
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
    bool bodiless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
    if (!bodiless) out->body = std::move(reply.body);
    out->holds = std::move(reply.holds);
    access_.status = reply.status;
    access_.bytes = out->body.size();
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

  void WriteCanned(int status, std::string_view text) {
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
};

void HttpListener::Impl::Start(const std::string& address, uint16_t port,
                               std::optional<uint16_t> tls_port) {
  auto listen = [&](tcp::acceptor& on, uint16_t p) {
    tcp::endpoint endpoint(net::ip::make_address(address), p);
    on.open(endpoint.protocol());
#if defined(_WIN32)
    // On Windows SO_REUSEADDR would let a second process bind the same port and take half of
    // its connections; exclusive use makes the second bind fail as it does elsewhere.
    on.set_option(net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
    beast::error_code bind_error;
    on.bind(endpoint, bind_error);
    if (bind_error == net::error::address_in_use || bind_error == net::error::access_denied)
      throw std::runtime_error("Port " + std::to_string(p) + " is already in use");
    if (bind_error) throw beast::system_error(bind_error);
#else
    on.set_option(net::socket_base::reuse_address(true));
    on.bind(endpoint);
#endif
    on.listen(net::socket_base::max_listen_connections);
    return on.local_endpoint().port();
  };
  bound_port = listen(acceptor, port);
  if (tls_port) {
    try {
      bound_tls_port = listen(tls_acceptor, *tls_port);
    } catch (const boost::system::system_error& e) {
      throw std::runtime_error("HTTPS port " + std::to_string(*tls_port) + ": " +
                               e.code().message());
    }
  }
  keep_running.emplace(io.get_executor());
  Accept<PlainStream>(acceptor);
  if (tls_port) Accept<TlsStream>(tls_acceptor);
  int n = std::max(1, limits.io_threads);
  for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
}

template <class Stream>
void HttpListener::Impl::Accept(tcp::acceptor& on) {
  // One network thread needs no strand to keep a connection's handlers in order.
  net::any_io_executor ex = limits.io_threads > 1 ? net::any_io_executor(net::make_strand(io))
                                                  : net::any_io_executor(io.get_executor());
  tcp::endpoint& peer = kIsTls<Stream> ? tls_peer : plain_peer;
  on.async_accept(ex, peer, [this, &on, &peer](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !on.is_open()) return;
      // Out of descriptors and the like: try again shortly rather than spin.
      auto timer = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(50));
      timer->async_wait([this, &on, timer](beast::error_code) {
        if (on.is_open()) Accept<Stream>(on);
      });
      return;
    }
    if (connections.fetch_add(1) >= limits.max_connections) {
      connections.fetch_sub(1);
      beast::error_code wec;
      // Over TLS a plain-text 503 would be noise to the client, and a handshake is the very
      // work the cap sheds: that connection is just closed.
      if constexpr (!kIsTls<Stream>) {
        std::string busy = CannedReply(503, "Server busy");
        socket.non_blocking(true, wec);
        net::write(socket, net::buffer(busy), wec);
        socket.shutdown(tcp::socket::shutdown_send, wec);
      }
      socket.close(wec);
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      if constexpr (kIsTls<Stream>)
        std::make_shared<Session<Stream>>(*this, peer, std::move(socket), *tls_context)->Start();
      else
        std::make_shared<Session<Stream>>(*this, peer, std::move(socket))->Start();
    }
    Accept<Stream>(on);
  });
}

int HttpListener::Impl::StopAccepting() {
  stopping = true;
  // The acceptors belong to the network thread; the caller may bind the port again as soon as
  // this returns, so it waits for them to close.
  std::promise<void> closed;
  net::post(io, [this, &closed] {
    beast::error_code ec;
    acceptor.close(ec);
    tls_acceptor.close(ec);
    closed.set_value();
  });
  closed.get_future().wait();
  std::vector<std::shared_ptr<SessionBase>> live;
  {
    std::lock_guard lock(sessions_mutex);
    for (auto& [ptr, weak] : sessions)
      if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->CloseIfIdle();
  return in_flight.load();
}

void HttpListener::Impl::FinishStop() {
  {
    // Requests in flight finish and write their replies.
    std::unique_lock lock(sessions_mutex);
    sessions_done.wait_for(lock, std::chrono::milliseconds(limits.request_timeout_ms + 1000),
                           [&] { return sessions.empty(); });
  }
  keep_running.reset();
  io.stop();
  for (auto& t : threads) t.join();
  threads.clear();
}

HttpListener::HttpListener() = default;

HttpListener::~HttpListener() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

void HttpListener::SetEventService(EventService cls) {
  event_service_ = std::move(cls);
}

void HttpListener::SetAuthenticator(BasicAuth auth) {
  authenticator_ = std::move(auth);
}

void HttpListener::SetTls(int32_t port, std::string cert_file, std::string key_file) {
  tls_port_ = port;
  tls_cert_file_ = std::move(cert_file);
  tls_key_file_ = std::move(key_file);
}

TlsCertificateInfo HttpListener::CheckTlsFiles(const std::string& cert_file,
                                               const std::string& key_file) {
  TlsCertificateInfo info;
  try {
    ssl::context ctx(ssl::context::tls_server);
    ConfigureTls(ctx, cert_file, key_file);
    if (X509* cert = SSL_CTX_get0_certificate(ctx.native_handle())) {
      char name[512];
      X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
      info.subject = name;
      const ASN1_TIME* until = X509_get0_notAfter(cert);
      info.expired = X509_cmp_current_time(until) < 0;
      if (BIO* bio = BIO_new(BIO_s_mem())) {
        ASN1_TIME_print(bio, until);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        if (n > 0) info.not_after.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
      }
    }
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error(e.code().message());
  }
  return info;
}

HttpListener::Stopping::Stopping(std::unique_ptr<Impl> impl, int in_flight)
    : impl_(std::move(impl)), in_flight_(in_flight) {}

HttpListener::Stopping::~Stopping() {
  Wait();
}

void HttpListener::Stopping::Wait() {
  if (!impl_) return;
  impl_->FinishStop();
  impl_.reset();
}

std::unique_ptr<HttpListener::Stopping> HttpListener::Deactivate() {
  if (!impl_) return nullptr;
  int in_flight = impl_->StopAccepting();
  return std::unique_ptr<Stopping>(new Stopping(std::move(impl_), in_flight));
}

void HttpListener::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    if (auto stopping = Deactivate()) stopping->Wait();
    return;
  }
  if (!event_service_) throw std::runtime_error("Property ServerMethodClass not assigned");
  PipelineConfig config{event_service_, authenticator_};
  auto impl = std::make_unique<Impl>(std::move(config), limits_, access_log_);
  std::optional<uint16_t> tls_port;
  try {
    if (tls_port_) {
      tls_port = static_cast<uint16_t>(*tls_port_ & 0xFFFF);
      impl->tls_context.emplace(ssl::context::tls_server);
      ConfigureTls(*impl->tls_context, tls_cert_file_, tls_key_file_);
    }
    impl->Start(bind_address_, static_cast<uint16_t>(service_port_ & 0xFFFF), tls_port);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error(e.code().message());
  }
  impl_ = std::move(impl);
}

bool HttpListener::Active() const {
  return impl_ != nullptr;
}

uint16_t HttpListener::BoundPort() const {
  return impl_ ? impl_->bound_port : 0;
}

uint16_t HttpListener::BoundTlsPort() const {
  return impl_ ? impl_->bound_tls_port : 0;
}

}  // namespace orvane::rest::http
