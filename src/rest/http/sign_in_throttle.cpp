// The per-address sign-in throttle.
#include "rest/http/sign_in_throttle.hpp"

#include <algorithm>

namespace orvane::rest::http {

// Keeps one entry per address with its run of failed sign-ins and the time of the last one, all
// under one mutex. MayCheck reads that entry before a password is checked and counts nothing
// itself, so the caller has to report the outcome through Failed or Succeeded. ShouldLog is a
// separate limiter for log lines that shares just the mutex.
bool SignInThrottle::MayCheck(const std::string& address, Clock::time_point now,
                              int& retry_after_s) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return true;
  Entry& e = it->second;
  if (now - e.last_check >= kForgetAfter) {
    entries_.erase(it);
    return true;
  }
  if (e.failures < kFreeFailures || now - e.last_check >= kSpacing) return true;
  // Rounded up so that a client waiting this long is not early: 300 ms after the last failure, 700
  // ms remain and become 1 second.
  auto wait = std::chrono::ceil<std::chrono::seconds>(kSpacing - (now - e.last_check));
  retry_after_s = static_cast<int>(std::max<std::chrono::seconds::rep>(1, wait.count()));
  return false;
}

void SignInThrottle::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    // Only a new address can grow the table, so a known one is updated even when it is full.
    if (entries_.size() >= max_addresses_) MakeRoom(now);
    it = entries_.emplace(address, Entry{}).first;
  }
  it->second.failures++;
  it->second.last_check = now;
}

void SignInThrottle::Succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  entries_.erase(address);
}

// The table is full: entries that are forgotten anyway go first; if none is, the one whose last
// attempt is oldest. Rare, and linear in a table of bounded size.
void SignInThrottle::MakeRoom(Clock::time_point now) {
  std::erase_if(entries_,
                [&](const auto& kv) { return now - kv.second.last_check >= kForgetAfter; });
  if (entries_.size() < max_addresses_) return;
  auto oldest = std::min_element(
      entries_.begin(), entries_.end(),
      [](const auto& a, const auto& b) { return a.second.last_check < b.second.last_check; });
  entries_.erase(oldest);
}

// The window opens with the first call a second or more after the previous one opened. Of eight
// calls within it, five pass and three are counted; the next call to pass reports 3 and resets the
// count.
bool SignInThrottle::ShouldLog(Clock::time_point now, int& left_out) {
  std::lock_guard lock(mutex_);
  if (now - log_second_ >= std::chrono::seconds(1)) {
    log_second_ = now;
    logged_this_second_ = 0;
  }
  if (logged_this_second_ >= kLogLinesPerSecond) {
    left_out_++;
    return false;
  }
  logged_this_second_++;
  left_out = left_out_;
  left_out_ = 0;
  return true;
}

}  // namespace orvane::rest::http
