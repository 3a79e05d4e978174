// serverorvane-console.exe: the operator's window on Windows. The single-instance guard, the
// installation settings, then the window and the service controller it hosts, on the message
// loop.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shlobj.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "services/activity_sink.hpp"
#include "shell/install_settings.hpp"
#include "shell/platform.hpp"
#include "shell/service_controller.hpp"
#include "shell/settings.hpp"
#include "shell/win32/server_window_win32.hpp"

using namespace orvane;

namespace {

// Boxes before the window exists: the second-copy warning, a bad command line.
class StartupBoxes : public shell::MessageBoxes {
 public:
  void ShowMessage(shell::MessageIcon icon, const std::string& caption,
                   const std::string& text) override {
    shell::win32::ShowMessageBox(nullptr, icon, caption, text);
  }
};

bool FolderIsWritable(const std::filesystem::path& folder) {
  std::filesystem::path probe =
      folder / (L".serverorvane-write-" + std::to_wstring(GetCurrentProcessId()));
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool UnderProgramFiles(const std::filesystem::path& folder) {
  wchar_t* dir = nullptr;
  std::wstring program_files;
  if (SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &dir) == S_OK) program_files = dir;
  CoTaskMemFree(dir);
  if (program_files.empty()) return false;
  std::wstring a = folder.wstring() + L"\\", b = program_files + L"\\";
  return a.size() >= b.size() &&
         CompareStringOrdinal(a.c_str(), static_cast<int>(b.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Where the settings file lives: beside the program when it was run from a folder of its own
// that it may write to (the ZIP); installed under Program Files, in %ProgramData%\ServerOrvane
// as the service's, where the setup program put the settings and secrets. (Program Files is
// writable for a program run as administrator: the folder alone must decide, or the window
// would read other settings when elevated.) Saving the settings, the lock files and the atomic
// save's temporary file all need a folder the program can write to.
std::filesystem::path SettingsFolder() {
  std::filesystem::path beside = shell::PathFromUtf8(shell::ExecutableDirectory());
  if (!UnderProgramFiles(beside) && FolderIsWritable(beside)) return beside;
  std::filesystem::path data = shell::PathFromUtf8(shell::ProgramDataDirectory());
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  return data;
}

// The installation's secrets file beside the settings file is read unless the environment
// names another.
void UseSecretsFileIn(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path secrets = folder / L"secrets";
  if (!std::getenv("ORVANE_SECRETS_FILE") && std::filesystem::exists(secrets, ec))
    _wputenv_s(L"ORVANE_SECRETS_FILE", secrets.c_str());
}

int RunConsole(HINSTANCE instance) {
  StartupBoxes boxes;
  CLI::App app{"ServerOrvane operator's console"};
  std::string config;
  app.add_option("--config", config,
                 "Settings file (default: ServerOrvane.ini beside the program)");
  std::vector<std::string> args = shell::CommandLineArguments(0, nullptr);
  std::vector<char*> arg_pointers;
  for (auto& a : args) arg_pointers.push_back(a.data());
  try {
    app.parse(static_cast<int>(arg_pointers.size()), arg_pointers.data());
  } catch (const CLI::CallForHelp&) {
    boxes.ShowMessage(shell::MessageIcon::kInformation, shell::kAppTitle, app.help());
    return 0;
  } catch (const CLI::ParseError& e) {
    boxes.ShowMessage(shell::MessageIcon::kError, shell::kAppTitle, e.what());
    return 2;
  }

  std::filesystem::path folder =
      config.empty() ? SettingsFolder() : shell::PathFromUtf8(config).parent_path();
  if (config.empty()) config = shell::PathToUtf8(folder / shell::kSettingsFileName);
  UseSecretsFileIn(folder);

  // One window per user session, and one server per settings file, window or serverorvane.exe.
  std::vector<shell::InstanceLock> locks;
  std::string lock_problem;
  if (!shell::AcquireSingleInstance({shell::ConsoleLockPath(), config + ".lock"}, locks, boxes,
                                    lock_problem))
    return 0;

  shell::InstallSettings install = shell::InstallSettings::Load(config);
  if (!install.errors.empty()) {
    std::string text;
    for (const auto& e : install.errors) text += (text.empty() ? "" : "\r") + e;
    boxes.ShowMessage(shell::MessageIcon::kError, shell::kAppTitle, text);
    return 2;
  }

  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  services::ActivitySink sink;
  // There is no console to see warnings in: the log shows them.
  for (const auto& w : install.warnings) sink.AddLine(services::ActivityChannel::Log, w);
  if (!lock_problem.empty())
    sink.AddLine(services::ActivityChannel::Log,
                 "warning: no guard against a second copy (" + lock_problem + ")");

  shell::win32::ServerWindow window;
  if (!window.Create(instance)) {
    boxes.ShowMessage(shell::MessageIcon::kError, shell::kAppTitle,
                      "The window could not be created.");
    return 1;
  }
  MSG msg{};
  {
    shell::ControllerOptions options;
    options.ini_path = config;
    shell::ServiceController controller(options, std::move(install), sink, window,
                                        window.StartTimer());
    window.SetController(&controller);
    controller.Open();
    window.ShowCentred();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Tab and the arrow keys move between the controls, as in a dialog.
      if (IsDialogMessageW(window.Handle(), &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    window.SetController(nullptr);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  return RunConsole(instance);
}
