// serverorvane: the headless server. Runs the same service controller as the console window:
// reads the settings, starts the service after the start delay (retrying every five seconds
// while it cannot), prints the activity log and stops cleanly on SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "rest/protocol/text.hpp"
#include "services/activity_sink.hpp"
#include "shell/check_config.hpp"
#include "shell/install_settings.hpp"
#include "shell/platform.hpp"
#include "shell/server_view.hpp"
#include "shell/service_controller.hpp"
#include "shell/timer.hpp"

using namespace orvane;
using namespace std::chrono_literals;

namespace {

std::string Stamp() {
  std::tm tm = shell::LocalTime(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void Print(const std::string& text) {
  std::fputs(fmt::format("[{}] {}\n", Stamp(), text).c_str(), stdout);
  std::fflush(stdout);
}

// The window, as lines on standard output: what changed, the messages and the activity log.
class PrintingView : public shell::ServerView {
 public:
  void ShowState(const shell::WindowState& s) override {
    if (s.lbl_conectado != shown_.lbl_conectado) Print("Status: " + s.lbl_conectado);
    if (s.lbl_ip_interno != shown_.lbl_ip_interno || s.lbl_ip_externo != shown_.lbl_ip_externo)
      Print(fmt::format("IP Interno: {} - IP Externo: {}", s.lbl_ip_interno, s.lbl_ip_externo));
    shown_ = s;
  }
  void ApplyMemoUpdate(const services::WindowUpdate& u) override {
    // Lines are the log; a whole text put into the hidden diagnostics memo (the status page's
    // HTML) would flood it, so only its first line is shown.
    if (u.op == services::WindowOp::AddLine)
      Print(u.text);
    else if (u.op == services::WindowOp::SetText && u.target == services::WindowTarget::memINFO)
      Print(u.text);
    else if (u.op == services::WindowOp::SetText)
      Print("Memo1: " + u.text.substr(0, u.text.find('\n')));
  }
  void ShowMessage(shell::MessageIcon icon, const std::string& caption,
                   const std::string& text) override {
    std::string line = rest::ReplaceAll(text, "\r", " ");
    Print((icon == shell::MessageIcon::kError ? std::string("Error") : caption) + ": " + line);
  }
  void HideToNotificationArea() override {}
  void RestoreWindow() override {}
  void EndProgram() override { shell::RequestStop(); }

 private:
  shell::WindowState shown_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ServerOrvane application server"};
  std::string config;
  double start_delay = 5;
  app.add_option("--config", config,
                 "Settings file (default: ServerOrvane.ini beside the program)");
  app.add_option("--start-delay", start_delay, "Seconds before the service starts (0: at once)")
      ->check(CLI::Range(0.0, 86400.0));
  bool check_config = false;
  app.add_flag("--check-config", check_config,
               "Check the settings and the database, print what is wrong, and exit");
  CLI11_PARSE(app, argc, argv);

  if (check_config) {
    if (config.empty())
      config =
          (std::filesystem::path(shell::ExecutableDirectory()) / shell::kSettingsFileName).string();
    return shell::CheckConfig(config, shell::InstallSettings::Load());
  }
  shell::TuneMemoryAllocator();
  shell::RaiseDescriptorLimit();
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

  // Two servers on one settings file would overwrite each other's settings and fight over the
  // port.
  shell::InstanceLock lock;
  std::string lock_error;
  switch (lock.Acquire(config + ".lock", lock_error)) {
    case shell::InstanceLock::Result::kAcquired:
      break;
    case shell::InstanceLock::Result::kHeldElsewhere:
      std::fprintf(stderr,
                   "serverorvane: another copy is already running with the settings file %s; "
                   "stop it first.\n",
                   config.c_str());
      return 3;
    case shell::InstanceLock::Result::kFailed:
      std::fprintf(stderr, "serverorvane: warning: no guard against a second copy (%s)\n",
                   lock_error.c_str());
      break;
  }

  services::ActivitySink sink;
  PrintingView view;
  shell::ManualTimer timer1([] { return std::chrono::steady_clock::now(); });
  shell::ControllerOptions options;
  options.ini_path = config;
  options.stop_when_database_down = false;
  shell::ServiceController controller(options, install, sink, view, timer1);
  controller.FormCreate();
  Print(fmt::format("Server Orvane - settings {} - database {} - port {}", config,
                    controller.State().edt_banco, controller.State().edt_porta));

  auto delay = std::chrono::milliseconds(static_cast<long long>(start_delay * 1000));
  timer1.FireIn(delay);
  if (delay.count() > 0) Print(fmt::format("Starting in {:g} s", start_delay));
  bool running = false;
  while (!shell::WaitForStopRequest(0ms)) {
    timer1.Poll();
    if (controller.Running() != running) {
      running = controller.Running();
      if (running && controller.BoundTlsPort() != 0)
        Print(fmt::format("Service started on port {}, HTTPS on port {}", controller.BoundPort(),
                          controller.BoundTlsPort()));
      else if (running)
        Print(fmt::format("Service started on port {}", controller.BoundPort()));
    }
    controller.PumpActivity(100ms);
  }
  Print("Stopping: requests in flight finish first");
  controller.ButtonStopClick();
  // The stop goes on off this thread; the log of the requests that finish is printed meanwhile.
  while (controller.Stopping()) controller.PumpActivity(100ms);
  controller.PumpActivity();
  Print("Service stopped");
  return 0;
}
