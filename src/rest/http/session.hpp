// One connection of the listener, on either port: it reads a request within the limits, has the
// pipeline serve it and writes the reply. Internal to the listener; Boost.Beast stays in the .cpp.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "rest/http/listener.hpp"
#include "rest/http/pipeline.hpp"
#include "rest/http/worker_pool.hpp"

namespace orvane::rest::http {

class SessionBase;

// What the connections of one listener share, whichever port they came in on: how requests are
// served, and the registry a stop walks.
struct SessionHost {
  SessionHost(PipelineConfig config, ListenerLimits limits,
              std::function<void(const AccessRecord&)> log, WorkerPool& workers);

  // Counts a connection from `address` against the per-address cap; false (nothing counted)
  // when that address already holds its most. Trusted addresses are not counted.
  bool AdmitAddress(const std::string& address);
  void ReleaseAddress(const std::string& address);
  // Counts `bytes` of a body from `address` against the budget of bodies in flight, of which
  // one address may hold half (at least one largest body); false (nothing counted) when they
  // do not fit beside the others.
  bool TakeBodyBytes(const std::string& address, uint64_t bytes);
  void GiveBodyBytes(const std::string& address, uint64_t bytes);

  PipelineConfig config;
  ListenerLimits limits;
  std::function<void(const AccessRecord&)> access_log;
  // The listener's own pool, declared last there so that it stops (its tasks post to the network
  // side) before anything else of the listener goes.
  WorkerPool& workers;
  std::mutex sessions_mutex;
  std::condition_variable sessions_done;
  std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  std::atomic<int> connections{0};  // both ports
  std::atomic<int> in_flight{0};    // connections serving a request

 private:
  struct AddressShare {
    int connections = 0;
    uint64_t body_bytes = 0;
  };
  std::mutex addresses_mutex_;
  std::unordered_map<std::string, AddressShare> per_address_;
  uint64_t body_bytes_ = 0;  // all addresses
  std::unordered_set<std::string> trusted_;
};

// A client's address as the per-address cap counts it: an IPv4 address mapped into IPv6 is
// the IPv4 address.
std::string ClientAddressKey(const boost::asio::ip::address& address);

// What the registry and a stop need of a connection, whichever port it came in on.
class SessionBase {
 public:
  explicit SessionBase(SessionHost& owner) : owner_(owner) {}
  SessionBase(const SessionBase&) = delete;
  SessionBase& operator=(const SessionBase&) = delete;

  virtual ~SessionBase() {
    if (!idle_) owner_.in_flight.fetch_sub(1);
    if (body_bytes_) owner_.GiveBodyBytes(address_, body_bytes_);
    if (!address_.empty()) owner_.ReleaseAddress(address_);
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
  uint64_t body_bytes_ = 0;  // counted in the host's bodies in flight until the end
  std::string address_;      // counted in the host's per-address cap (empty: not counted)

  SessionHost& owner_;
};

// Serves a connection accepted from `peer` (already counted in the host's connections, and
// against the cap of its address under `address_key` unless that is empty): HTTPS
// with the context `tls` when it is set, plain HTTP otherwise.
void StartSession(SessionHost& host, const boost::asio::ip::tcp::endpoint& peer,
                  std::string address_key, boost::asio::ip::tcp::socket socket,
                  boost::asio::ssl::context* tls);

}  // namespace orvane::rest::http
