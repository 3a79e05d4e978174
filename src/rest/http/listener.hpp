// HttpListener: the HTTP listener. Accepts connections on the service port (and, when
// set, HTTPS on a second port), reads one request per connection within the limits, runs the
// pipeline on a worker thread and writes the reply. Boost.Beast and OpenSSL stay inside the .cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rest/event_table.hpp"
#include "rest/http/auth.hpp"

namespace orvane::rest::http {

struct ListenerLimits {
  int request_timeout_ms = 30000;  // to read a whole request, and again to write the reply
  // Simultaneous connections; beyond it 503. Each one waiting for its request costs about
  // 2 KiB, so thousands of slow or idle clients do not crowd out the app's requests.
  int max_connections = 10000;
  // Simultaneous connections from one client address; beyond it the new one is refused (503
  // on the plain port, closed on HTTPS). Many phones may share a carrier's address, so this is
  // far above what one phone opens, and well below what would starve everyone else.
  int max_connections_per_address = 100;
  // Addresses the per-address cap leaves alone: a reverse proxy that does its own limiting.
  std::vector<std::string> trusted_addresses;
  uint64_t max_header_bytes = 64 * 1024;
  uint64_t max_body_bytes = 64ull * 1024 * 1024;
  // Bytes of request bodies held at once, all connections together: a body's declared length
  // is counted from its head until its connection ends, and one that does not fit is refused
  // with 503 before any of it is read. At least max_body_bytes, so that any allowed body fits.
  uint64_t body_bytes_in_flight = 128ull * 1024 * 1024;
  int io_threads = 1;
  int workers = 0;  // handler threads that take requests as they come; 0: two per core
  int max_workers = 512;
  // Parameters one request may carry (query, form, multipart, binary list together); beyond it
  // 400. The app sends a few dozen at most.
  int max_params = 1000;
};

struct AccessRecord {
  std::string client;
  std::string method;
  std::string path;  // without the query
  int status = 0;
  uint64_t bytes = 0;
  double milliseconds = 0;
  bool replayed = false;  // an upload sent again, answered from the first
};

// What --check-config tells the operator about the HTTPS certificate.
struct TlsCertificateInfo {
  std::string subject;
  std::string not_after;  // e.g. "Jan  1 00:00:00 2030 GMT"
  bool expired = false;
};

class HttpListener {
  struct Impl;

 public:
  HttpListener();
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  void SetEventService(EventService cls);
  void SetAuthenticator(BasicAuth auth);
  void SetServicePort(int32_t port) { service_port_ = port; }
  int32_t ServicePort() const { return service_port_; }
  void SetBindAddress(std::string address) { bind_address_ = std::move(address); }
  // False: only the HTTPS port listens (SetTls is then required).
  void SetPlainHttp(bool on) { plain_http_ = on; }
  void SetLimits(const ListenerLimits& limits) { limits_ = limits; }
  void SetAccessLog(std::function<void(const AccessRecord&)> sink) {
    access_log_ = std::move(sink);
  }
  // Lines for the operator's activity log: failed sign-ins, at a bounded rate.
  void SetActivityLog(std::function<void(std::string)> sink) { activity_log_ = std::move(sink); }
  // HTTPS on a second port (0: any free port), with a PEM certificate chain and a PEM private
  // key; the files are read at activation. Both ports share the limits and the connection cap.
  void SetTls(int32_t port, std::string cert_file, std::string key_file);
  void DisableTls() { tls_port_.reset(); }
  bool TlsEnabled() const { return tls_port_.has_value(); }

  // Loads the certificate chain and key as activation does; throws with the reason when they
  // cannot be used (unreadable, not PEM, key not matching the certificate).
  static TlsCertificateInfo CheckTlsFiles(const std::string& cert_file,
                                          const std::string& key_file);

  // Activation binds and starts serving; it throws with the reason when it cannot. Deactivation
  // stops accepting, closes connections still reading and lets requests in flight finish.
  void SetActive(bool active);

  // The part of a deactivation that waits: requests that were in flight finish and write their
  // replies (each within the request deadline), then the listener's threads end. Destroying it
  // waits as Wait does.
  class Stopping {
   public:
    ~Stopping();
    Stopping(const Stopping&) = delete;
    Stopping& operator=(const Stopping&) = delete;
    // Requests being served when the listener stopped accepting.
    int RequestsInFlight() const { return in_flight_; }
    void Wait();

   private:
    friend class HttpListener;
    Stopping(std::unique_ptr<Impl> impl, int in_flight);
    std::unique_ptr<Impl> impl_;
    int in_flight_;
  };
  // Deactivation for a caller that must not wait for requests in flight (the operator's
  // window): when this returns the listener no longer accepts, is inactive and its port is free
  // for the next activation; the rest of the stop is in the result. Null when it was inactive.
  std::unique_ptr<Stopping> Deactivate();
  bool Active() const;
  uint16_t BoundPort() const;     // the port actually bound (for port 0); 0 with HTTPS only
  uint16_t BoundTlsPort() const;  // 0 without HTTPS

 private:
  std::unique_ptr<Impl> impl_;
  EventService event_service_;
  BasicAuth authenticator_;
  int32_t service_port_ = 8082;
  std::string bind_address_ = "0.0.0.0";
  bool plain_http_ = true;
  ListenerLimits limits_;
  std::function<void(const AccessRecord&)> access_log_;
  std::function<void(std::string)> activity_log_;
  std::optional<int32_t> tls_port_;
  std::string tls_cert_file_;
  std::string tls_key_file_;
};

}  // namespace orvane::rest::http
