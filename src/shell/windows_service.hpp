// The Windows service: the headless server under the service control manager, and the
// commands that install, remove, start and stop it.
#pragma once

#include <functional>
#include <string>

namespace orvane::shell {

inline constexpr const char* kServiceName = "ServerOrvane";

// Runs `serve` as the service when the service control manager started this program and
// returns true (with serve's result in `exit_code`) once it has stopped. Returns false at once
// when the program was started any other way (from a console): the caller then serves itself.
// A stop or shutdown from the service manager is the clean stop (RequestStop).
bool RunAsServiceIfStarted(const std::function<int()>& serve, int& exit_code);

// "install", "remove", "start" or "stop"; `config` is the settings file the installed service
// reads (empty: the one under %ProgramData%\ServerOrvane). Returns 0 on success; `message` says
// what was done or what failed.
int ServiceCommand(const std::string& action, const std::string& config, std::string& message);

}  // namespace orvane::shell
