// Worker pool.
#include "rest/http/worker_pool.hpp"

#include <algorithm>

namespace orvane::rest::http {

WorkerPool::WorkerPool(int max_threads, int running, int keep_threads,
                       std::chrono::milliseconds idle_timeout, std::chrono::milliseconds stall)
    : max_threads_(std::max(1, max_threads)),
      running_(running > 0
                   ? running
                   : std::max(4, 2 * static_cast<int>(std::thread::hardware_concurrency()))),
      keep_threads_(std::max(0, keep_threads)),
      idle_timeout_(idle_timeout),
      stall_(stall),
      last_start_(Clock::now()) {
  running_ = std::min(running_, max_threads_);
  watcher_ = std::thread([this] { Watch(); });
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  watch_.notify_all();
  exited_.wait(lock, [&] { return threads_ == 0; });
  lock.unlock();
  watcher_.join();
}

void WorkerPool::StartWorker() {
  ++threads_;
  std::thread([this] { Work(); }).detach();
}

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Idle workers may not have woken yet for tasks queued before this one: count them out.
  if (queue_.size() <= static_cast<size_t>(idle_)) {
    ready_.notify_one();
  } else if (threads_ < running_) {
    StartWorker();
  } else {
    GrowIfStalled(Clock::now());
  }
  if (watcher_asleep_) {
    watcher_asleep_ = false;
    watch_.notify_one();
  }
}

void WorkerPool::GrowIfStalled(Clock::time_point now) {
  if (!queue_.empty() && idle_ == 0 && threads_ < max_threads_ && now - last_start_ >= stall_) {
    StartWorker();
    last_start_ = now;  // give the new worker its while before the next
  }
}

void WorkerPool::Watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty() && threads_ == idle_) {
      // Nothing running, nothing waiting: asleep until a task comes.
      watcher_asleep_ = true;
      watch_.wait(lock, [&] { return !watcher_asleep_ || stopping_; });
      continue;
    }
    auto now = Clock::now();
    auto due = last_start_ + stall_;
    if (due <= now) {
      GrowIfStalled(now);
      due = now + stall_;
    }
    watch_.wait_until(lock, due);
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
      last_start_ = Clock::now();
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
