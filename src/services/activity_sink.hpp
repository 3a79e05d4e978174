// The one way request threads reach the operator's window: updates are queued here in the
// order issued and drained by the front-end on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::services {

// The window's three areas: the connection label, the activity log, the diagnostics log.
enum class ActivityChannel { Status, Log, Diagnostics };
enum class WindowOp { SetText, AddLine, Clear };

struct WindowUpdate {
  ActivityChannel target;
  WindowOp op;
  std::string text;
};

// The text with each control character (below U+0020, and U+007F) as an escape: \n, \r, \t or
// \xHH. Other bytes, UTF-8 included, stay as they are.
std::string EscapeControls(std::string text);

class ActivitySink {
 public:
  void Post(WindowUpdate update);
  void SetText(ActivityChannel t, std::string text) {
    Post({t, WindowOp::SetText, std::move(text)});
  }
  // A line stays one line: control characters in it are written as escapes (a newline as \n), so a
  // text that came in a request cannot forge a line of its own.
  void AddLine(ActivityChannel t, std::string text) {
    Post({t, WindowOp::AddLine, EscapeControls(std::move(text))});
  }
  // Takes what is queued; waits up to `wait` when nothing is.
  std::vector<WindowUpdate> Drain(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  void Wake();  // ends a waiting Drain early

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<WindowUpdate> queue_;
  bool woken_ = false;
};

}  // namespace orvane::services
