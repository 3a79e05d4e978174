// Connections kept between requests. A request still has a connection of its own for its whole
// life; the pool only saves the cost of opening one. A connection is clean when handed out
// (session reset, default database selected again) and one that saw a client-side error is
// never handed out again.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>

#include "db/connection.hpp"

namespace orvane::db {

struct PoolLimits {
  int max_idle = 16;                               // connections kept while unused
  std::chrono::seconds idle_timeout{300};          // an unused connection older than this closes
  std::chrono::seconds lifetime{3600};             // no connection lives longer than this
};

class ConnectionPool {
 public:
  ConnectionPool(ConnectionSettings settings, PoolLimits limits)
      : settings_(std::move(settings)), limits_(limits) {}

  // An open, clean connection: a kept one when there is a usable one, else a new one.
  // Throws DbError when no connection can be opened.
  Connection Acquire();
  // Takes a connection back; a broken or expired one is closed instead.
  void Release(Connection&& connection);
  size_t IdleCount();
  const ConnectionSettings& Settings() const { return settings_; }

 private:
  struct Idle {
    Connection connection;
    std::chrono::steady_clock::time_point opened, released;
  };

  ConnectionSettings settings_;
  PoolLimits limits_;
  std::mutex mutex_;
  std::deque<Idle> idle_;  // most recently released at the back
};

}  // namespace orvane::db
