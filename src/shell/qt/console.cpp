// serverorvane-console: the single-instance guard, the installation settings, then the window
// and the service controller it hosts, on the event loop.
#include "shell/qt/console.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QSystemTrayIcon>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "services/activity_sink.hpp"
#include "shell/install_settings.hpp"
#include "shell/platform.hpp"
#include "shell/qt/server_window.hpp"
#include "shell/service_controller.hpp"
#include "shell/settings.hpp"

namespace orvane::shell::qt {

ConsolePaths DefaultConsolePaths(const std::string& config_option) {
  ConsolePaths paths;
  paths.ini_path = config_option.empty()
                       ? (std::filesystem::path(ExecutableDirectory()) / kSettingsFileName).string()
                       : config_option;
  paths.console_lock = ConsoleLockPath();
  // The headless server takes the same lock: one server per settings file, whichever kind.
  paths.settings_lock = paths.ini_path + ".lock";
  return paths;
}

void ConfigureApplication() {
  // No application display name: Qt appends it to every title that does not end with it, and
  // the message boxes' captions ("Atenção") must read exactly as given.
  // The window only hides; a message box closed meanwhile must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
}

int RunConsole(int argc, char** argv) {
  DisableCoreDumps();
  TuneMemoryAllocator();
  RaiseDescriptorLimit();
  QApplication app(argc, argv);
  ConfigureApplication();

  QCommandLineParser parser;
  parser.setApplicationDescription("ServerOrvane operator's console");
  parser.addHelpOption();
  QCommandLineOption config_option(
      "config", "Settings file (default: ServerOrvane.ini beside the program).", "file");
  parser.addOption(config_option);
  parser.process(app);
  ConsolePaths paths = DefaultConsolePaths(parser.value(config_option).toStdString());

  QtMessageBoxes boxes;
  std::vector<InstanceLock> locks;
  std::string lock_problem;
  if (!AcquireSingleInstance({paths.console_lock, paths.settings_lock}, locks, boxes, lock_problem))
    return 0;
  if (!lock_problem.empty())
    std::fprintf(stderr, "serverorvane-console: warning: no guard against a second copy (%s)\n",
                 lock_problem.c_str());

  InstallSettings install = InstallSettings::Load(paths.ini_path);
  for (const auto& w : install.warnings)
    std::fprintf(stderr, "serverorvane-console: warning: %s\n", w.c_str());
  if (!install.errors.empty()) {
    std::string text;
    for (const auto& e : install.errors) text += (text.empty() ? "" : "\r") + e;
    boxes.ShowMessage(MessageIcon::kError, kAppTitle, text);
    return 2;
  }

  services::ActivitySink sink;
  for (const auto& w : install.warnings) sink.AddLine(services::ActivityChannel::Log, w);
  // Standard error goes unseen behind a window: the log shows it too.
  if (!lock_problem.empty())
    sink.AddLine(services::ActivityChannel::Log,
                 "warning: no guard against a second copy (" + lock_problem + ")");
  ServerWindow window(QSystemTrayIcon::isSystemTrayAvailable());
  QtTimer start_timer;
  ControllerOptions options;
  options.ini_path = paths.ini_path;
  ServiceController controller(options, std::move(install), sink, window, start_timer);
  window.SetController(&controller);
  controller.Open();
  window.ShowCentred();
  return app.exec();
}

}  // namespace orvane::shell::qt
