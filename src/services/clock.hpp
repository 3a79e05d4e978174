// The server's clock: every handler reads the local date and time here, through a source that
// tests may replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace orvane::services {

using NowSource = std::function<std::chrono::system_clock::time_point()>;

// One reading of the local clock, to the second.
struct LocalTime {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;

  // Today at midnight, in epoch milliseconds (a DATE bind).
  int64_t DateMs() const;
  // Today and the time of day. A TIME bind takes its time of day alone, and a TIME column
  // keeps only that of a DATETIME bind: one value serves all three.
  int64_t DateTimeMs() const;
  // "hh:nn:ss" with the regional time separator.
  std::string ClockText() const;
  // "dd/mm/yyyy hh:nn:ss": the regional short date and long time.
  std::string RegionalText() const;
};

// The system clock when `now` is empty.
LocalTime ReadLocalTime(const NowSource& now);

}  // namespace orvane::services
