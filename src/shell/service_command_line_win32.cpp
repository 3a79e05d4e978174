// The Windows service on the headless program's command line, and its start under the service
// control manager.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "shell/log_file.hpp"
#include "shell/platform.hpp"
#include "shell/service_command_line.hpp"
#include "shell/settings.hpp"
#include "shell/windows_service.hpp"

namespace orvane::shell {

void ServiceCommandLine::AddTo(CLI::App& app) {
  command_ = app.add_subcommand("service",
                                "Install, remove, start or stop the ServerOrvane Windows service");
  command_->add_option("action", action_, "install, remove, start or stop")
      ->required()
      ->check(CLI::IsMember({"install", "remove", "start", "stop"}));
}

std::optional<int> ServiceCommandLine::Run(const std::string& config) const {
  if (!command_ || !command_->parsed()) return std::nullopt;
  std::string message;
  int rc = ServiceCommand(action_, config, message);
  std::fprintf(rc == 0 ? stdout : stderr, "%s\n", message.c_str());
  return rc;
}

std::optional<int> RunAsServiceIfStarted(
    std::string config, const std::function<int(const std::string&, LogFile&)>& serve) {
  // The settings, the secrets and the log under %ProgramData%\ServerOrvane unless the
  // service's command line or environment names others.
  auto serve_as_service = [&]() {
    std::string dir = ProgramDataDirectory();
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(dir), ec);
    LogFile log(PathToUtf8(PathFromUtf8(dir) / "ServerOrvane.log"));
    if (config.empty()) config = PathToUtf8(PathFromUtf8(dir) / kSettingsFileName);
    std::string secrets = PathToUtf8(PathFromUtf8(dir) / "secrets");
    if (!std::getenv("ORVANE_SECRETS_FILE") && std::filesystem::exists(PathFromUtf8(secrets), ec))
      _wputenv_s(L"ORVANE_SECRETS_FILE", Utf8ToWide(secrets).c_str());
    return serve(config, log);
  };
  int exit_code = 0;
  if (!RunAsServiceIfStarted(serve_as_service, exit_code)) return std::nullopt;
  return exit_code;
}

}  // namespace orvane::shell
