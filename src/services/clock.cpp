// The clock event.
#include <ctime>

#include <fmt/format.h>

#include "rest/protocol/regional.hpp"
#include "services/tdm.hpp"

namespace orvane::services {

void TDM::RDWSEVEventsHoraReplyEvent(TRestParams&, std::string& result) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char sep = rest::ServerRegional().time_separator;
  result = fmt::format("{{\"HORA\":\"{:02}{}{:02}{}{:02}\"}}", tm.tm_hour, sep, tm.tm_min, sep,
                       tm.tm_sec);
}

}  // namespace orvane::services
