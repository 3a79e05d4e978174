// The service manager's share of the headless program: on Windows the "service" commands and
// the start under the service control manager; on other systems nothing. One file per platform.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace orvane::shell {

class LogFile;

class ServiceCommandLine {
 public:
  // Adds "service install|remove|start|stop" to the program's command line (Windows).
  void AddTo(CLI::App& app);
  // When the command line named one: carries it out for the settings file `config` (empty: the
  // service's own), prints what was done, and gives the program's exit code.
  std::optional<int> Run(const std::string& config) const;

 private:
  CLI::App* command_ = nullptr;
  std::string action_;
};

// When the service control manager started the program: serves as the service, with the
// settings file `config` (empty: the one under %ProgramData%\ServerOrvane) and the service's log
// file, and gives serve's exit code once it has stopped. Otherwise nothing, at once.
std::optional<int> RunAsServiceIfStarted(
    std::string config, const std::function<int(const std::string& config, LogFile& log)>& serve);

}  // namespace orvane::shell
