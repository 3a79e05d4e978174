// The server's clock, and the clock event.
#include "services/clock.hpp"

#include <ctime>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "rest/protocol/regional.hpp"
#include "services/handlers.hpp"

namespace orvane::services {

int64_t LocalTime::DateMs() const {
  return db::DayCountToEpochMs(rest::EncodeDateTime(year, month, day));
}

int64_t LocalTime::DateTimeMs() const {
  // Added to midnight as milliseconds: 13:05:09 is 47,109 seconds, so 47,109,000.
  return DateMs() + (hour * 3600 + minute * 60 + second) * 1000LL;
}

std::string LocalTime::ClockText() const {
  char sep = rest::ServerRegional().time_separator;
  return fmt::format("{:02}{}{:02}{}{:02}", hour, sep, minute, sep, second);
}

std::string LocalTime::RegionalText() const {
  char sep = rest::ServerRegional().date_separator;
  // The blank ending the format string is what separates the date from the clock text.
  return fmt::format("{:02}{}{:02}{}{:04} ", day, sep, month, sep, year) + ClockText();
}

LocalTime ReadLocalTime(const NowSource& now) {
  std::time_t t =
      std::chrono::system_clock::to_time_t(now ? now() : std::chrono::system_clock::now());
  std::tm tm{};
  // Fills the caller's own struct, where localtime would share one static buffer between request
  // threads.
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0; the values must follow the order in which
  // LocalTime declares its fields.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void TellTime(EventContext& context, RequestParams&, std::string& result) {
  result = "{\"HORA\":\"" + context.Now().ClockText() + "\"}";
}

}  // namespace orvane::services
