// The worker threads that run request handlers. A few of them (about two per core) take the
// tasks as they come, back to back: a handler then rarely waits for a thread, and a thread
// rarely sleeps between handlers, where every extra thread on the run queue costs switches.
// When none of the running workers has started a task for a while (all blocked: a lock wait, a
// slow statement, a stalled database) and tasks are waiting, another worker is started, up to
// a cap; a worker that stays idle for a while ends. A handler blocked on the database therefore
// holds up another request for no more than that while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane::rest::http {

class WorkerPool {
 public:
  using Clock = std::chrono::steady_clock;

  // running: 0 for two per core (at least four).
  explicit WorkerPool(int max_threads, int running = 0, int keep_threads = 2,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
                      std::chrono::milliseconds stall = std::chrono::milliseconds(20));
  ~WorkerPool();  // runs what is queued, then waits for every worker to end
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);
  int Threads() const;

 private:
  void Work();
  void Watch();
  // Under the lock: starts a worker when the tasks waiting have nobody to take them soon.
  void GrowIfStalled(Clock::time_point now);
  void StartWorker();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable exited_;
  std::condition_variable watch_;
  std::deque<std::function<void()>> queue_;
  int max_threads_;
  int running_;
  int keep_threads_;
  std::chrono::milliseconds idle_timeout_;
  std::chrono::milliseconds stall_;
  int threads_ = 0;
  int idle_ = 0;
  Clock::time_point last_start_{};  // when a worker last took a task
  bool stopping_ = false;
  bool watcher_asleep_ = false;
  std::thread watcher_;  // starts workers when the running ones are all held up
};

}  // namespace orvane::rest::http
