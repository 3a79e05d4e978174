// Thread-safe queue of window updates.
#include "services/activity_sink.hpp"

#include <algorithm>
#include <thread>

namespace orvane::services {

namespace {
constexpr std::chrono::milliseconds kGather{10};
}  // namespace

std::string EscapeControls(std::string text) {
  auto is_control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  if (std::none_of(text.begin(), text.end(), is_control)) return text;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (unsigned char c : text) {
    if (!is_control(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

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
