// The HTTP listener: binds the service port (and the HTTPS one), accepts connections within the
// cap and hands each to a session; a stop closes the ports, then waits for requests in flight.
#include "rest/http/listener.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rest/http/exclusive_bind.hpp"
#include "rest/http/pipeline.hpp"
#include "rest/http/reply_head.hpp"
#include "rest/http/session.hpp"
#include "rest/http/tls_context.hpp"
#include "rest/http/worker_pool.hpp"

namespace orvane::rest::http {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

// The listener's side of its connections (limits, pipeline, registry) is the SessionHost base.
struct HttpListener::Impl : SessionHost {
  Impl(PipelineConfig config, ListenerLimits limits, std::function<void(const AccessRecord&)> log)
      : SessionHost(std::move(config), limits, std::move(log), workers),
        acceptor(io),
        workers(limits.max_workers, limits.workers) {}

  // Listens on `port` (none: the plain port stays closed) and on `tls_port`.
  void Start(const std::string& address, std::optional<uint16_t> port,
             std::optional<uint16_t> tls_port);
  // A stop in two halves: the first returns once nothing is accepted any more (the port is
  // free) with the number of requests in flight; the second waits for them.
  int StopAccepting();
  void FinishStop();
  // Accepts on `on` for as long as it is open: HTTPS with the context `tls` when it is set.
  void Accept(tcp::acceptor& on, ssl::context* tls);

  // Declared so that destruction runs: workers (their tasks post to io), threads, acceptors,
  // the network contexts (pending handlers release sessions, which use the TLS context and the
  // registry), the TLS context, then the SessionHost base with the registry.
  //
  // HTTPS has a network context and threads of its own: a flood of handshakes, each a key
  // exchange of CPU work, then never holds up a plain request.
  std::atomic<bool> stopping{false};
  uint16_t bound_port = 0;
  uint16_t bound_tls_port = 0;
  bool tls_running = false;                 // the HTTPS context has its threads
  std::optional<ssl::context> tls_context;  // set when HTTPS is on
  net::io_context io;
  net::io_context tls_io;
  // Keep the network threads running while a request is with a worker and has no network
  // operation pending, so that its reply can still be written during a stop.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_running_tls;
  tcp::acceptor acceptor;
  tcp::acceptor tls_acceptor{tls_io};
  tcp::endpoint plain_peer, tls_peer;  // filled by each acceptor's pending accept
  std::vector<std::thread> threads;
  WorkerPool workers;
};

void HttpListener::Impl::Start(const std::string& address, std::optional<uint16_t> port,
                               std::optional<uint16_t> tls_port) {
  error_code bad_address;
  const net::ip::address ip = net::ip::make_address(address, bad_address);
  if (bad_address) throw std::runtime_error("Listen address " + address + " is not an IP address");
  auto listen = [&](tcp::acceptor& on, uint16_t p) {
    tcp::endpoint endpoint(ip, p);
    on.open(endpoint.protocol());
    BindExclusive(on, endpoint);
    on.listen(net::socket_base::max_listen_connections);
    return on.local_endpoint().port();
  };
  if (port) bound_port = listen(acceptor, *port);
  if (tls_port) {
    try {
      bound_tls_port = listen(tls_acceptor, *tls_port);
    } catch (const boost::system::system_error& e) {
      throw std::runtime_error("HTTPS port " + std::to_string(*tls_port) + ": " +
                               e.code().message());
    }
  }
  keep_running.emplace(io.get_executor());
  keep_running_tls.emplace(tls_io.get_executor());
  if (port) Accept(acceptor, nullptr);
  if (tls_port) Accept(tls_acceptor, &*tls_context);
  int n = std::max(1, limits.io_threads);
  for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  if (tls_port) {
    tls_running = true;
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { tls_io.run(); });
  }
}

void HttpListener::Impl::Accept(tcp::acceptor& on, ssl::context* tls) {
  // One network thread needs no strand to keep a connection's handlers in order.
  net::io_context& context = tls ? tls_io : io;
  net::any_io_executor ex = limits.io_threads > 1 ? net::any_io_executor(net::make_strand(context))
                                                  : net::any_io_executor(context.get_executor());
  tcp::endpoint& peer = tls ? tls_peer : plain_peer;
  on.async_accept(ex, peer, [this, &on, &peer, &context, tls](error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !on.is_open()) return;
      // Out of descriptors and the like: try again shortly rather than spin.
      auto timer = std::make_shared<net::steady_timer>(context, std::chrono::milliseconds(50));
      timer->async_wait([this, &on, timer, tls](error_code) {
        if (on.is_open()) Accept(on, tls);
      });
      return;
    }
    std::string address_key = ClientAddressKey(peer.address());
    const bool counted = AdmitAddress(address_key);
    if (!counted || connections.fetch_add(1) >= limits.max_connections) {
      if (counted) {
        connections.fetch_sub(1);
        ReleaseAddress(address_key);
      }
      error_code wec;
      // Over TLS a plain-text 503 would be noise to the client, and a handshake is the very
      // work the cap sheds: that connection is just closed.
      if (!tls) {
        std::string busy = CannedReply(503, "Server busy");
        socket.non_blocking(true, wec);
        net::write(socket, net::buffer(busy), wec);
        socket.shutdown(tcp::socket::shutdown_send, wec);
      }
      socket.close(wec);
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      StartSession(*this, peer, std::move(address_key), std::move(socket), tls);
    }
    Accept(on, tls);
  });
}

int HttpListener::Impl::StopAccepting() {
  stopping = true;
  // The acceptors belong to the network thread; the caller may bind the port again as soon as
  // this returns, so it waits for them to close.
  auto close_on = [](net::io_context& context, tcp::acceptor& on) {
    std::promise<void> closed;
    net::post(context, [&] {
      error_code ec;
      on.close(ec);
      closed.set_value();
    });
    closed.get_future().wait();
  };
  close_on(io, acceptor);
  if (tls_running) close_on(tls_io, tls_acceptor);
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
  keep_running_tls.reset();
  io.stop();
  tls_io.stop();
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
  if (!plain_http_ && !tls_port_) throw std::runtime_error("HTTPS only, but no HTTPS port is set");
  PipelineConfig config;
  config.event_service = event_service_;
  config.authenticator = authenticator_;
  config.max_params = static_cast<size_t>(limits_.max_params);
  config.sign_ins = std::make_shared<SignInThrottle>();
  config.activity_log = activity_log_;
  auto impl = std::make_unique<Impl>(std::move(config), limits_, access_log_);
  std::optional<uint16_t> tls_port;
  try {
    if (tls_port_) {
      tls_port = static_cast<uint16_t>(*tls_port_ & 0xFFFF);
      impl->tls_context.emplace(ssl::context::tls_server);
      ConfigureTls(*impl->tls_context, tls_cert_file_, tls_key_file_);
    }
    std::optional<uint16_t> port;
    if (plain_http_) port = static_cast<uint16_t>(service_port_ & 0xFFFF);
    impl->Start(bind_address_, port, tls_port);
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
