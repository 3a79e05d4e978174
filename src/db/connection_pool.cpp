// Connection pool.
#include "db/connection_pool.hpp"

namespace orvane::db {

using Clock = std::chrono::steady_clock;

Connection ConnectionPool::Acquire() {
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
      entry.connection.Reset(settings_.database);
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
  if (!connection.IsOpen() || connection.Broken()) return;
  auto now = Clock::now();
  if (now - connection.OpenedAt() > limits_.lifetime) return;
  std::lock_guard lock(mutex_);
  // Expired ones at the front go first; beyond the limit the oldest is dropped.
  while (!idle_.empty() && now - idle_.front().released > limits_.idle_timeout) idle_.pop_front();
  if (static_cast<int>(idle_.size()) >= limits_.max_idle) {
    if (limits_.max_idle <= 0) return;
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
