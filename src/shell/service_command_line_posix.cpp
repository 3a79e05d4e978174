// No service manager of ours on POSIX systems: systemd runs the program as it is.
#include "shell/service_command_line.hpp"

namespace orvane::shell {

void ServiceCommandLine::AddTo(CLI::App&) {}

std::optional<int> ServiceCommandLine::Run(const std::string&) const {
  return std::nullopt;
}

std::optional<int> RunAsServiceIfStarted(std::string,
                                         const std::function<int(const std::string&, LogFile&)>&) {
  return std::nullopt;
}

}  // namespace orvane::shell
