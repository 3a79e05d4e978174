// Thread-safe queue of window updates.
#include "services/activity_sink.hpp"

#include <algorithm>
#include <thread>

namespace orvane::services {

namespace {
constexpr std::chrono::milliseconds kGather{10};
}  // namespace

void ActivitySink::Post(WindowUpdate update) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(update));
  }
  posted_.notify_one();
}

void ActivitySink::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  posted_.notify_all();
}

std::vector<WindowUpdate> ActivitySink::Drain(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (queue_.empty() && wait.count() > 0) {
    posted_.wait_for(lock, wait, [&] { return !queue_.empty() || woken_; });
    // Under load a line comes with every request: woken for the first, the reader lets the
    // next ones gather for a moment, instead of waking (and costing a thread switch) for each.
    if (!woken_ && !queue_.empty()) {
      lock.unlock();
      std::this_thread::sleep_for(std::min(wait, kGather));
      lock.lock();
    }
  }
  woken_ = false;
  std::vector<WindowUpdate> out(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

}  // namespace orvane::services
