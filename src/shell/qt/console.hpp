// serverorvane-console as a function, so that tests can reach its pieces: the single-instance
// guard, the window and the controller it hosts.
#pragma once

#include <string>

namespace orvane::shell::qt {

// The settings file and lock files of one console.
struct ConsolePaths {
  std::string ini_path;
  std::string console_lock;
  std::string settings_lock;
};
ConsolePaths DefaultConsolePaths(const std::string& config_option);

// What the console sets on the application before its first window; the tests show their
// windows after it too.
void ConfigureApplication();

// Runs the console: refuses a second copy, shows the window and runs the event loop.
int RunConsole(int argc, char** argv);

}  // namespace orvane::shell::qt
