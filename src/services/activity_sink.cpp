// Thread-safe queue of window updates.
#include "services/activity_sink.hpp"

namespace orvane::services {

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
  if (queue_.empty() && wait.count() > 0)
    posted_.wait_for(lock, wait, [&] { return !queue_.empty() || woken_; });
  woken_ = false;
  std::vector<WindowUpdate> out(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

}  // namespace orvane::services
