// Connection pool.
#include "db/connection_pool.hpp"

namespace orvane::db {

using Clock = std::chrono::steady_clock;

// The places in use, and the requests waiting for one in the order they came: a place that
// comes free goes straight to the longest waiting, so that no request is overtaken again and
// again by newer ones (which is where the longest waits came from).
struct ConnectionPool::Slots {
  struct Waiter {
    std::condition_variable granted_cv;
    bool granted = false;
  };

  std::mutex mutex;
  std::deque<Waiter*> waiting;
  int in_use = 0;
  Clock::time_point last_failure{};  // a connection last failed against the server (lost,
                                     // timed out, refused)

  void NoteFailure() {
    std::lock_guard lock(mutex);
    last_failure = Clock::now();
  }
  // A place comes free: handed to the first waiting request, or counted free. Under the lock.
  void GiveBack() {
    if (waiting.empty()) {
      --in_use;
      return;
    }
    Waiter* next = waiting.front();
    waiting.pop_front();
    next->granted = true;
    next->granted_cv.notify_one();
  }
};

class ConnectionPool::Lease : public ConnectionLease {
 public:
  explicit Lease(std::shared_ptr<Slots> slots) : slots_(std::move(slots)) {}
  ~Lease() override {
    std::lock_guard lock(slots_->mutex);
    slots_->GiveBack();
  }

 private:
  std::shared_ptr<Slots> slots_;
};

ConnectionPool::ConnectionPool(ConnectionSettings settings, PoolLimits limits)
    : settings_(std::move(settings)), limits_(limits), slots_(std::make_shared<Slots>()) {}

std::unique_ptr<ConnectionLease> ConnectionPool::TakeSlot() {
  std::unique_lock lock(slots_->mutex);
  if (limits_.size > 0 && (slots_->in_use >= limits_.size || !slots_->waiting.empty())) {
    const auto began = Clock::now();
    Slots::Waiter me;
    slots_->waiting.push_back(&me);
    if (!me.granted_cv.wait_for(lock, std::chrono::seconds(settings_.connect_timeout_s),
                                [&] { return me.granted; })) {
      std::erase(slots_->waiting, &me);
      throw DbError("Too many connections: all " + std::to_string(limits_.size) +
                        " database connections of the server stayed busy",
                    1040, false);
    }
    // A connection failed against the server while this request waited (against a stalled one,
    // at its deadline): going on would wait for that server as long again.
    if (slots_->last_failure >= began) {
      slots_->GiveBack();
      throw DbError("Lost connection to server while waiting for a database connection", 2013,
                    true);
    }
  } else {
    ++slots_->in_use;
  }
  return std::make_unique<Lease>(slots_);
}

int ConnectionPool::InUse() {
  std::lock_guard lock(slots_->mutex);
  return slots_->in_use;
}

Connection ConnectionPool::Acquire() {
  std::unique_ptr<ConnectionLease> lease = TakeSlot();
  Connection c;
  try {
    c = Checkout();  // on failure the slot goes back with the lease
  } catch (const DbError& e) {
    if (e.ClientSide()) slots_->NoteFailure();
    throw;
  }
  c.SetLease(std::move(lease));
  return c;
}

Connection ConnectionPool::Checkout() {
  while (true) {
    Idle entry;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      entry = std::move(idle_.back());
      idle_.pop_back();
    }
    auto now = Clock::now();
    if (now - entry.opened > limits_.lifetime || now - entry.released > limits_.idle_timeout)
      continue;  // closes as it goes out of scope
    try {
      entry.connection.Refresh(settings_.database);
      return std::move(entry.connection);
    } catch (const DbError& e) {
      // A dead connection (the server restarted or dropped it) fails at once: try the next one,
      // or open a new one. One that waited out the read deadline met a stalled server, where
      // every further attempt would wait as long again: the request fails now.
      if (e.ClientSide() &&
          Clock::now() - now >= std::chrono::milliseconds(500LL * settings_.read_timeout_s))
        throw;
    }
  }
  Connection fresh;
  fresh.Open(settings_);
  return fresh;
}

void ConnectionPool::Release(Connection&& connection) {
  // The slot comes free once the connection is back on the shelf (or closed), so that a
  // request waiting for it finds it there.
  if (connection.Broken()) slots_->NoteFailure();  // before its slot wakes a waiting request
  std::unique_ptr<ConnectionLease> lease = connection.TakeLease();
  if (!connection.IsOpen() || connection.Broken()) return;
  auto now = Clock::now();
  if (now - connection.OpenedAt() > limits_.lifetime) return;
  // A Galera node (MariaDB 10.11) no longer makes the reads of a session it has reset wait for
  // the writes the cluster committed before them (wsrep_sync_wait), so that a client would miss
  // what another node has just written: there a session that needs a reset is closed instead,
  // and the next request gets a new one.
  if (connection.ClusterNode() && connection.SessionChanged()) return;
  std::lock_guard lock(mutex_);
  // Expired ones at the front go first; beyond the limit the oldest is dropped.
  while (!idle_.empty() && now - idle_.front().released > limits_.idle_timeout) idle_.pop_front();
  if (static_cast<int>(idle_.size()) >= limits_.size) {
    if (limits_.size <= 0) return;
    idle_.pop_front();
  }
  Idle entry;
  entry.opened = connection.OpenedAt();
  entry.released = now;
  entry.connection = std::move(connection);
  idle_.push_back(std::move(entry));
}

size_t ConnectionPool::IdleCount() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace orvane::db
