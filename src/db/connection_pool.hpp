// Connections kept between requests. A request still has a connection of its own for its whole
// life; the pool saves the cost of opening one and of preparing its statements again, and
// bounds how many are open at once: a few connections kept busy serve more requests than
// hundreds competing for the database, and the database's own connection limit is never
// reached. A connection is clean and alive when handed out (reset when its last user may have
// changed the session, else pinged; default database selected again) and one that saw a
// client-side error is never handed out again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "db/connection.hpp"

namespace orvane::db {

struct PoolLimits {
  // Most connections handed out at once; a request beyond it waits for one to come back, for
  // at most the connect timeout. All of them are kept between requests. 0: no bound and none
  // kept (every request opens and closes its own).
  int size = 32;
  std::chrono::seconds idle_timeout{300};  // an unused connection older than this closes
  std::chrono::seconds lifetime{3600};     // no connection lives longer than this
};

class ConnectionPool {
 public:
  ConnectionPool(ConnectionSettings settings, PoolLimits limits);

  // An open, clean connection: a kept one when there is a usable one, else a new one.
  // Throws DbError when no connection can be opened, or none came free in time. The
  // connection counts as in use until it is released or destroyed.
  Connection Acquire();
  // Takes a connection back; a broken or expired one is closed instead.
  void Release(Connection&& connection);
  size_t IdleCount();
  int InUse();
  const ConnectionSettings& Settings() const { return settings_; }

 private:
  struct Idle {
    Connection connection;
    std::chrono::steady_clock::time_point opened, released;
  };

  struct Slots;  // the count in use, shared with the leases, which may outlive the pool
  class Lease;
  std::unique_ptr<ConnectionLease> TakeSlot();
  Connection Checkout();

  ConnectionSettings settings_;
  PoolLimits limits_;
  std::shared_ptr<Slots> slots_;
  std::mutex mutex_;
  std::deque<Idle> idle_;  // most recently released at the back
};

}  // namespace orvane::db
