// The HTTP listener on Boost.Beast.
#include "rest/http/listener.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "rest/dispatch.hpp"
#include "rest/http/pipeline.hpp"
#include "rest/http/request.hpp"
#include "rest/http/worker_pool.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const char* ReasonOf(int status) {
  auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return r.empty() ? "Unknown" : r.data();
}

std::string CannedReply(int status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
  out += std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace

struct TRestServicePooler::Impl {
  class Session;

  Impl(PipelineConfig config, ListenerLimits limits, std::function<void(const AccessRecord&)> log)
      : config(std::move(config)),
        limits(limits),
        access_log(std::move(log)),
        acceptor(io),
        workers(limits.max_workers) {}

  void Start(const std::string& address, uint16_t port);
  void Stop();
  void Accept();

  // Declared so that destruction runs: workers (their tasks post to io), threads, acceptor,
  // io (pending handlers release sessions, which use the registry below), the registry.
  PipelineConfig config;
  ListenerLimits limits;
  std::function<void(const AccessRecord&)> access_log;
  std::mutex sessions_mutex;
  std::condition_variable sessions_done;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::atomic<int> connections{0};
  std::atomic<bool> stopping{false};
  uint16_t bound_port = 0;
  net::io_context io;
  // Keeps the network threads running while a request is with a worker and has no network
  // operation pending, so that its reply can still be written during a stop.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  WorkerPool workers;
};

class TRestServicePooler::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& owner, tcp::socket socket) : owner_(owner), stream_(std::move(socket)) {
    parser_.header_limit(static_cast<std::uint32_t>(owner.limits.max_header_bytes));
    parser_.body_limit(owner.limits.max_body_bytes);
  }

  ~Session() {
    std::lock_guard lock(owner_.sessions_mutex);
    owner_.sessions.erase(this);
    owner_.connections.fetch_sub(1);
    owner_.sessions_done.notify_all();
  }

  void Start() {
    started_ = Clock::now();
    {
      std::lock_guard lock(owner_.sessions_mutex);
      owner_.sessions.emplace(this, weak_from_this());
    }
    stream_.expires_after(std::chrono::milliseconds(owner_.limits.request_timeout_ms));
    bhttp::async_read_header(stream_, buffer_, parser_,
                             [self = shared_from_this()](beast::error_code ec, size_t) {
                               self->OnHeader(ec);
                             });
  }

  // Called on stop: a connection still reading its request is closed.
  void CloseIfReading() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->reading_) self->stream_.socket().close();
    });
  }

 private:
  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& req = parser_.get();
    if (EqualsNoCase(std::string_view(req[bhttp::field::expect]), "100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                       req.version());
      bhttp::async_write(stream_, *cont,
                         [self = shared_from_this(), cont](beast::error_code ec, size_t) {
                           if (ec) return self->Close();
                           self->ReadBody();
                         });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(stream_, buffer_, parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->OnRead(ec);
                      });
  }

  void OnReadError(beast::error_code ec) {
    reading_ = false;
    if (ec == bhttp::error::header_limit) return WriteCanned(431, "Request header too large");
    if (ec == bhttp::error::body_limit) return WriteCanned(413, "Request body too large");
    if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream ||
        ec == net::error::eof || ec == net::error::connection_reset ||
        ec == net::error::operation_aborted || ec == bhttp::error::partial_message ||
        ec == net::error::bad_descriptor)
      return Close();
    return WriteCanned(400, "Bad request");
  }

  void OnRead(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    reading_ = false;
    stream_.expires_never();
    auto msg = parser_.release();
    auto request = std::make_shared<HttpRequest>();
    request->method = std::string(msg.method_string());
    request->target = std::string(msg.target());
    request->version = msg.version();
    for (const auto& field : msg)
      request->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (!msg.body().empty() || msg.has_content_length())
      request->body = std::make_shared<const std::string>(std::move(msg.body()));
    beast::error_code ep_ec;
    auto ep = stream_.socket().remote_endpoint(ep_ec);
    if (!ep_ec) {
      request->remote_address = ep.address().to_string();
      request->remote_port = ep.port();
    }
    if (owner_.config.server_method_class.layout &&
        ServesQuickly(*owner_.config.server_method_class.layout, request->target)) {
      HttpReply reply;
      CommandExec(owner_.config, *request, reply);
      return Write(*request, std::move(reply));
    }
    owner_.workers.Submit([self = shared_from_this(), request] {
      auto reply = std::make_shared<HttpReply>();
      CommandExec(self->owner_.config, *request, *reply);
      net::dispatch(self->stream_.get_executor(),
                    [self, request, reply] { self->Write(*request, std::move(*reply)); });
    });
  }

  void Write(const HttpRequest& request, HttpReply reply) {
    access_.client = request.remote_address;
    access_.method = request.method;
    access_.path = request.target.substr(0, request.target.find('?'));
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(reply.status));
    res->reason(ReasonOf(reply.status));
    res->set(bhttp::field::content_type,
             reply.content_type.empty() ? std::string(kDefaultContentType) : reply.content_type);
    for (auto& [name, value] : reply.headers) res->set(name, value);
    res->set(bhttp::field::connection, "close");
    res->body() = std::move(reply.body);
    res->prepare_payload();
    access_.status = reply.status;
    access_.bytes = res->body().size();
    stream_.expires_after(std::chrono::milliseconds(owner_.limits.request_timeout_ms));
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, size_t) {
      self->Close();
    });
  }

  void WriteCanned(int status, std::string_view text) {
    auto data = std::make_shared<std::string>(CannedReply(status, text));
    access_.status = status;
    access_.bytes = text.size();
    stream_.expires_after(std::chrono::milliseconds(owner_.limits.request_timeout_ms));
    net::async_write(stream_, net::buffer(*data),
                     [self = shared_from_this(), data](beast::error_code, size_t) { self->Close(); });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
    if (owner_.access_log && access_.status != 0) {
      access_.milliseconds =
          std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
      owner_.access_log(access_);
    }
  }

  Impl& owner_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bhttp::request_parser<bhttp::string_body> parser_;
  bool reading_ = true;
  Clock::time_point started_;
  AccessRecord access_;
};

void TRestServicePooler::Impl::Start(const std::string& address, uint16_t port) {
  tcp::endpoint endpoint(net::ip::make_address(address), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(net::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(net::socket_base::max_listen_connections);
  bound_port = acceptor.local_endpoint().port();
  keep_running.emplace(io.get_executor());
  Accept();
  int n = std::max(1, limits.io_threads);
  for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
}

void TRestServicePooler::Impl::Accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      // Out of descriptors and the like: try again shortly rather than spin.
      auto timer = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(50));
      timer->async_wait([this, timer](beast::error_code) {
        if (acceptor.is_open()) Accept();
      });
      return;
    }
    if (connections.fetch_add(1) >= limits.max_connections) {
      connections.fetch_sub(1);
      std::string busy = CannedReply(503, "Server busy");
      beast::error_code wec;
      socket.non_blocking(true, wec);
      net::write(socket, net::buffer(busy), wec);
      socket.shutdown(tcp::socket::shutdown_send, wec);
      socket.close(wec);
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(*this, std::move(socket))->Start();
    }
    Accept();
  });
}

void TRestServicePooler::Impl::Stop() {
  stopping = true;
  net::post(io, [this] {
    beast::error_code ec;
    acceptor.close(ec);
  });
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(sessions_mutex);
    for (auto& [ptr, weak] : sessions)
      if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->CloseIfReading();
  live.clear();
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

TRestServicePooler::TRestServicePooler() = default;

TRestServicePooler::~TRestServicePooler() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

void TRestServicePooler::SetServerMethodClass(ServerMethodClass cls) {
  server_method_class_ = std::move(cls);
}

void TRestServicePooler::SetAuthenticator(TRestAuthBasic auth) { authenticator_ = std::move(auth); }

void TRestServicePooler::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    impl_->Stop();
    impl_.reset();
    return;
  }
  if (!server_method_class_) throw std::runtime_error("Property ServerMethodClass not assigned");
  PipelineConfig config{server_method_class_, authenticator_};
  auto impl = std::make_unique<Impl>(std::move(config), limits_, access_log_);
  try {
    impl->Start(bind_address_, static_cast<uint16_t>(service_port_ & 0xFFFF));
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error(e.code().message());
  }
  impl_ = std::move(impl);
}

bool TRestServicePooler::Active() const { return impl_ != nullptr; }

uint16_t TRestServicePooler::BoundPort() const {
  return impl_ ? impl_->bound_port : 0;
}

}  // namespace orvane::rest::http
