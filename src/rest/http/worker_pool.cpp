// Elastic worker pool.
#include "rest/http/worker_pool.hpp"

#include <thread>

namespace orvane::rest::http {

WorkerPool::WorkerPool(int max_threads, int keep_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max(1, max_threads)),
      keep_threads_(std::max(0, keep_threads)),
      idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  exited_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Idle workers may not have woken yet for tasks queued before this one: count them out.
  if (queue_.size() > static_cast<size_t>(idle_) && threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { Work(); }).detach();
  } else {
    ready_.notify_one();
  }
}

int WorkerPool::Threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release what the task holds outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = ready_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woke && threads_ > keep_threads_) break;
  }
  --threads_;
  // Notify under the lock: the pool may be destroyed as soon as the waiter sees zero.
  exited_.notify_all();
}

}  // namespace orvane::rest::http
