// serverorvane: the headless server. Reads the settings, starts the service after the start
// delay (retrying every five seconds while it cannot), prints the activity log and stops
// cleanly on SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "services/activity_sink.hpp"
#include "shell/install_settings.hpp"
#include "shell/platform.hpp"
#include "shell/service_controller.hpp"

using namespace orvane;
using namespace std::chrono_literals;

namespace {

std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void Print(const std::string& text) {
  std::fputs(fmt::format("[{}] {}\n", Stamp(), text).c_str(), stdout);
  std::fflush(stdout);
}

void PrintUpdates(services::ActivitySink& sink, std::chrono::milliseconds wait) {
  for (const auto& u : sink.Drain(wait)) {
    switch (u.target) {
      case services::WindowTarget::lblConectado:
        Print("Status: " + u.text);
        break;
      case services::WindowTarget::memINFO:
        if (u.op != services::WindowOp::Clear) Print(u.text);
        break;
      case services::WindowTarget::Memo1:
        if (u.op == services::WindowOp::AddLine) Print(u.text);
        break;
    }
  }
}

// Waits `delay`, printing the activity log; false when a stop was requested meanwhile.
bool Wait(services::ActivitySink& sink, std::chrono::milliseconds delay) {
  auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (shell::WaitForStopRequest(0ms)) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    PrintUpdates(sink, std::min<std::chrono::milliseconds>(left, 200ms));
  }
  return !shell::WaitForStopRequest(0ms);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ServerOrvane application server"};
  std::string config;
  double start_delay = 5;
  app.add_option("--config", config,
                 "Settings file (default: ServerOrvane.ini beside the program)");
  app.add_option("--start-delay", start_delay, "Seconds before the service starts (0: at once)")
      ->check(CLI::Range(0.0, 86400.0));
  CLI11_PARSE(app, argc, argv);

  shell::InstallStopSignals();
  shell::InstallSettings install = shell::InstallSettings::Load();
  for (const auto& w : install.warnings)
    std::fprintf(stderr, "serverorvane: warning: %s\n", w.c_str());
  if (!install.errors.empty()) {
    for (const auto& e : install.errors) std::fprintf(stderr, "serverorvane: %s\n", e.c_str());
    return 2;
  }
  if (config.empty())
    config =
        (std::filesystem::path(shell::ExecutableDirectory()) / shell::kSettingsFileName).string();

  services::ActivitySink sink;
  shell::ServiceController controller(config, install, sink);
  try {
    controller.LerConfiguracoes();
  } catch (const std::exception& e) {
    // A port that is not an integer: saving at start will replace it.
    Print(std::string("Settings: ") + e.what());
  }
  Print(fmt::format("Server Orvane - settings {} - database {} - port {}", config,
                    controller.Endereco(), controller.Porta()));

  auto delay = std::chrono::milliseconds(static_cast<long long>(start_delay * 1000));
  if (delay.count() > 0) Print(fmt::format("Starting in {:g} s", start_delay));
  if (!Wait(sink, delay)) return 0;
  while (true) {
    std::string error;
    if (controller.Start(error)) break;
    Print("The service could not start: " + error);
    if (!Wait(sink, 5s)) return 0;
  }
  Print(fmt::format("Service started on port {}", controller.BoundPort()));

  while (!shell::WaitForStopRequest(0ms)) PrintUpdates(sink, 200ms);
  Print("Stopping: requests in flight finish first");
  controller.Stop();
  PrintUpdates(sink, 0ms);
  Print("Service stopped");
  return 0;
}
