// Password guessing, per client address: after a few failed sign-ins in a row, at most one
// password a second is checked from that address. A success clears the address's count, since
// many phones may share one carrier address.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane::rest::http {

class SignInThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 10;  // failures in a row checked without a wait
  static constexpr std::chrono::seconds kSpacing{1};
  // An address whose last attempt is this old starts again from nothing.
  static constexpr std::chrono::minutes kForgetAfter{10};

  explicit SignInThrottle(size_t max_addresses = 10000) : max_addresses_(max_addresses) {}

  // Whether a password from `address` may be checked now; if not, the seconds to wait.
  bool MayCheck(const std::string& address, Clock::time_point now, int& retry_after_s);
  void Failed(const std::string& address, Clock::time_point now);
  void Succeeded(const std::string& address);

  // Failed sign-ins are logged at most this many a second; the count of those left out goes
  // with the next line that is written. False: leave this one out.
  static constexpr int kLogLinesPerSecond = 5;
  bool ShouldLog(Clock::time_point now, int& left_out);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last_check{};
  };
  void MakeRoom(Clock::time_point now);

  std::mutex mutex_;
  size_t max_addresses_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point log_second_{};
  int logged_this_second_ = 0;
  int left_out_ = 0;
};

}  // namespace orvane::rest::http
