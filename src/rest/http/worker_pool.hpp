// An elastic pool of worker threads for request handlers: a thread is started when no worker
// is idle (up to a cap), and a worker that stays idle for a while ends. A handler blocked on
// the database therefore never holds up another request while there is room under the cap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orvane::rest::http {

class WorkerPool {
 public:
  explicit WorkerPool(int max_threads, int keep_threads = 2,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~WorkerPool();  // runs what is queued, then waits for every worker to end
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);
  int Threads() const;

 private:
  void Work();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable exited_;
  std::deque<std::function<void()>> queue_;
  int max_threads_;
  int keep_threads_;
  std::chrono::milliseconds idle_timeout_;
  int threads_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace orvane::rest::http
