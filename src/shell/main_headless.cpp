// serverorvane: the headless server. Runs the same service controller as the console window:
// reads the settings, starts the service after the start delay (retrying every five seconds
// while it cannot), prints the activity log and stops cleanly on SIGINT or SIGTERM. On Windows
// it is also the ServerOrvane service, which writes the log to a file.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "rest/protocol/text.hpp"
#include "services/activity_sink.hpp"
#include "shell/check_config.hpp"
#include "shell/install_settings.hpp"
#include "shell/log_file.hpp"
#include "shell/platform.hpp"
#include "shell/server_view.hpp"
#include "shell/service_command_line.hpp"
#include "shell/service_controller.hpp"
#include "shell/timer.hpp"

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// The time to the second, worked out once a second: under load every request logs a line.
std::string Stamp() {
  static thread_local std::time_t shown = -1;
  static thread_local char buf[32];
  std::time_t now = std::time(nullptr);
  if (now != shown) {
    std::tm tm = shell::LocalTime(now);
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    shown = now;
  }
  return buf;
}

// Standard output, or the service's log file.
shell::LogFile* g_log_file = nullptr;

std::string Line(const std::string& text) {
  return fmt::format("[{}] {}\n", Stamp(), text);
}

// Lines out in one write.
void Emit(const std::string& lines) {
  if (g_log_file) {
    g_log_file->Write(lines);
    return;
  }
  std::fputs(lines.c_str(), stdout);
  std::fflush(stdout);
}

void Print(const std::string& text) {
  Emit(Line(text));
}

void PrintError(const std::string& text) {
  if (g_log_file) {
    Print(text);
    return;
  }
  std::fprintf(stderr, "serverorvane: %s\n", text.c_str());
}

// The window, as lines on standard output: what changed, the messages and the activity log.
class PrintingView : public shell::ServerView {
 public:
  void ShowState(const shell::WindowState& s) override {
    ActivityShown();
    if (s.connection_label != shown_.connection_label) Print("Status: " + s.connection_label);
    if (s.local_address != shown_.local_address || s.public_address != shown_.public_address)
      Print(fmt::format("IP Interno: {} - IP Externo: {}", s.local_address, s.public_address));
    shown_ = s;
  }
  void ApplyLogUpdate(const services::WindowUpdate& u) override {
    // Lines are the log; a whole text put into the hidden diagnostics memo (the status page's
    // HTML) would flood it, so only its first line is shown.
    // Held until the updates of this round are all in: under load a line comes with every
    // request, and one write for each would cost more than the requests.
    if (u.op == services::WindowOp::AddLine ||
        (u.op == services::WindowOp::SetText && u.target == services::ActivityChannel::Log))
      pending_ += Line(u.text);
    else if (u.op == services::WindowOp::SetText)
      pending_ += Line("Memo1: " + u.text.substr(0, u.text.find('\n')));
  }
  void ActivityShown() override {
    if (pending_.empty()) return;
    Emit(pending_);
    pending_.clear();
  }
  void ShowMessage(shell::MessageIcon icon, const std::string& caption,
                   const std::string& text) override {
    ActivityShown();
    std::string line = rest::ReplaceAll(text, "\r", " ");
    Print((icon == shell::MessageIcon::kError ? std::string("Error") : caption) + ": " + line);
  }
  void HideToNotificationArea() override {}
  void RestoreWindow() override {}
  void EndProgram() override { shell::RequestStop(); }

 private:
  shell::WindowState shown_;
  std::string pending_;
};

std::string DefaultSettingsPath() {
  return shell::PathToUtf8(shell::PathFromUtf8(shell::ExecutableDirectory()) /
                           shell::kSettingsFileName);
}

// The server until a stop is requested; the settings file `config`.
int Serve(std::string config, double start_delay) {
  shell::DisableCoreDumps();
  shell::TuneMemoryAllocator();
  shell::RaiseDescriptorLimit();
  shell::InstallSettings install = shell::InstallSettings::Load(config);
  for (const auto& w : install.warnings) PrintError("warning: " + w);
  if (!install.errors.empty()) {
    for (const auto& e : install.errors) PrintError(e);
    return 2;
  }

  // Two servers on one settings file would overwrite each other's settings and fight over the
  // port.
  shell::InstanceLock lock;
  std::string lock_error;
  switch (lock.Acquire(config + ".lock", lock_error)) {
    case shell::InstanceLock::Result::kAcquired:
      break;
    case shell::InstanceLock::Result::kHeldElsewhere:
      PrintError(fmt::format(
          "another copy is already running with the settings file {}; stop it first.", config));
      return 3;
    case shell::InstanceLock::Result::kFailed:
      PrintError(fmt::format("warning: no guard against a second copy ({})", lock_error));
      break;
  }

  services::ActivitySink sink;
  PrintingView view;
  shell::ManualTimer start_timer([] { return std::chrono::steady_clock::now(); });
  shell::ControllerOptions options;
  options.ini_path = config;
  options.stop_when_database_down = false;
  shell::ServiceController controller(options, install, sink, view, start_timer);
  controller.Open();
  Print(fmt::format("Server Orvane - settings {} - database {} - port {}", config,
                    controller.State().database_address, controller.State().database_port));

  auto delay = std::chrono::milliseconds(static_cast<long long>(start_delay * 1000));
  start_timer.FireIn(delay);
  if (delay.count() > 0) Print(fmt::format("Starting in {:g} s", start_delay));
  bool running = false;
  while (!shell::WaitForStopRequest(0ms)) {
    start_timer.Poll();
    if (controller.Running() != running) {
      running = controller.Running();
      if (running && controller.BoundPort() == 0)
        Print(fmt::format("Service started on HTTPS port {} only", controller.BoundTlsPort()));
      else if (running && controller.BoundTlsPort() != 0)
        Print(fmt::format("Service started on port {}, HTTPS on port {}", controller.BoundPort(),
                          controller.BoundTlsPort()));
      else if (running)
        Print(fmt::format("Service started on port {}", controller.BoundPort()));
    }
    controller.PumpActivity(100ms);
  }
  Print("Stopping: requests in flight finish first");
  controller.Stop();
  // The stop goes on off this thread; the log of the requests that finish is printed meanwhile.
  while (controller.Stopping()) controller.PumpActivity(100ms);
  controller.PumpActivity();
  Print("Service stopped");
  return 0;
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
  bool check_config = false;
  app.add_flag("--check-config", check_config,
               "Check the settings and the database, print what is wrong, and exit");
  shell::ServiceCommandLine service;
  service.AddTo(app);
  std::vector<std::string> args = shell::CommandLineArguments(argc, argv);
  std::vector<char*> arg_pointers;
  for (auto& a : args) arg_pointers.push_back(a.data());
  CLI11_PARSE(app, static_cast<int>(arg_pointers.size()), arg_pointers.data());

  if (std::optional<int> rc = service.Run(config)) return *rc;
  if (check_config) {
    if (config.empty()) config = DefaultSettingsPath();
    return shell::CheckConfig(config, shell::InstallSettings::Load(config));
  }
  shell::InstallStopSignals();
  std::optional<int> as_service =
      shell::RunAsServiceIfStarted(config, [&](const std::string& settings, shell::LogFile& log) {
        g_log_file = &log;
        int result = Serve(settings, start_delay);
        g_log_file = nullptr;
        return result;
      });
  if (as_service) return *as_service;
  if (config.empty()) config = DefaultSettingsPath();
  int result = Serve(config, start_delay);
  shell::StopFinished();
  return result;
}
