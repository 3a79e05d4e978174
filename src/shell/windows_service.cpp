// The Windows service: states reported to the service control manager, stop and shutdown as
// the clean stop, and the install/remove/start/stop commands.
#include "shell/windows_service.hpp"

#include <windows.h>

#include <chrono>
#include <thread>

#include "shell/platform.hpp"

namespace orvane::shell {
namespace {

// Runs the server as a Windows service and carries out the commands that manage its registration.
// The dispatcher calls ServiceMain on a thread of its own with no room for caller data, so the
// callback, the status and the result pass through these globals. RunAsServiceIfStarted sets the
// callback and blocks in the dispatcher; ServiceMain registers OnControl, reports its states and
// runs the callback until RequestStop ends it. ServiceCommand is the other side, run from an
// ordinary process: it talks to the service manager and polls the state which that service
// reports.
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SERVICE_STATUS g_status{};
// Borrowed from the caller of RunAsServiceIfStarted, which stays blocked in the dispatcher while
// ServiceMain uses it.
const std::function<int()>* g_serve = nullptr;
int g_exit_code = 0;

// A nonzero exit_code travels in the service-specific field, which the manager reads only when
// dwWin32ExitCode is ERROR_SERVICE_SPECIFIC_ERROR. If serve returns 3, the manager gets that
// marker and 3; if it returns 0, both fields are 0.
void Report(DWORD state, DWORD exit_code = NO_ERROR, DWORD wait_hint_ms = 0) {
  static DWORD checkpoint = 1;
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  g_status.dwServiceSpecificExitCode = exit_code;
  g_status.dwWaitHint = wait_hint_ms;
  // Stop and shutdown are accepted only while running, so no stop can arrive before serve is about
  // to be called.
  g_status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  // Pending states need a rising checkpoint to show progress, settled ones need 0: start pending
  // sends 1, running 0, stop pending 2, stopped 0.
  g_status.dwCheckPoint =
      (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : checkpoint++;
  SetServiceStatus(g_status_handle, &g_status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Requests in flight finish first: up to the request deadline.
      Report(SERVICE_STOP_PENDING, 0, 35000);
      // Comes after the report: once serve returns, ServiceMain reports stopped, and a later
      // stop-pending would contradict it.
      RequestStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  g_status_handle = RegisterServiceCtrlHandlerExW(L"ServerOrvane", OnControl, nullptr);
  if (!g_status_handle) return;
  Report(SERVICE_START_PENDING, 0, 10000);
  // The settings are read and the start is armed by the time serve() waits for a stop.
  Report(SERVICE_RUNNING);
  // Stored before the stopped report, because that report lets the dispatcher return and
  // RunAsServiceIfStarted then reads the value.
  g_exit_code = (*g_serve)();
  Report(SERVICE_STOPPED, static_cast<DWORD>(g_exit_code));
}

std::string LastError(const char* what) {
  // Read first, since the calls below may overwrite the thread's error code.
  DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in buf, hence the cast and
  // the LocalFree. If there is no text for the code, buf stays null and the message ends in, say,
  // "error 1234".
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = buf ? buf : L"";
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return std::string(what) + ": " + (text.empty() ? "error " + std::to_string(code)
                                                  : WideToUtf8(text));
}

// Handles closed when they go out of scope.
struct ScHandle {
  SC_HANDLE h = nullptr;
  explicit ScHandle(SC_HANDLE handle) : h(handle) {}
  ~ScHandle() {
    if (h) CloseServiceHandle(h);
  }
  // A copy would close the same handle twice.
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

// Polls every 200 ms and tests the state before the deadline, so a state already reached succeeds
// even with no time left. False means either a timeout or a failed query.
bool WaitForState(SC_HANDLE service, DWORD wanted, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  SERVICE_STATUS status{};
  while (QueryServiceStatus(service, &status)) {
    if (status.dwCurrentState == wanted) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

}  // namespace

bool RunAsServiceIfStarted(const std::function<int()>& serve, int& exit_code) {
  g_serve = &serve;
  wchar_t name[] = L"ServerOrvane";
  // The null entry ends the table. The name is a local array because the table takes a non-const
  // pointer.
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  // Fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063) at once when a console, not the
  // service manager, started the program.
  if (!StartServiceCtrlDispatcherW(table)) return false;
  exit_code = g_exit_code;
  return true;
}

int ServiceCommand(const std::string& action, const std::string& config, std::string& message) {
  ScHandle scm(OpenSCManagerW(nullptr, nullptr,
                              action == "install" ? SC_MANAGER_CREATE_SERVICE : SC_MANAGER_CONNECT));
  if (!scm) {
    message = LastError("Cannot open the service manager (run as administrator)");
    return 1;
  }
  if (action == "install") {
    // The path is quoted because it may contain spaces: "C:\Program Files\a.exe" --start-delay 0
    // --config "D:\b.ini".
    std::wstring command = L"\"" + Utf8ToWide(ExecutablePath()) + L"\" --start-delay 0";
    if (!config.empty()) command += L" --config \"" + Utf8ToWide(config) + L"\"";
    ScHandle service(CreateServiceW(scm.h, L"ServerOrvane", L"Server Orvane",
                                    SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
      message = LastError("Cannot install the service");
      return 1;
    }
    SERVICE_DESCRIPTIONW description{
        const_cast<wchar_t*>(L"Application server between the business database and the app")};
    // The result is not checked: without its description the service is still installed, and the
    // command still succeeds.
    ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &description);
    message = "Service ServerOrvane installed (automatic start): " + WideToUtf8(command);
    return 0;
  }
  // Asks for no more than the chosen action uses; the query right is in each set because
  // WaitForState needs it.
  DWORD access = action == "remove"  ? DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS
                 : action == "start" ? SERVICE_START | SERVICE_QUERY_STATUS
                                     : SERVICE_STOP | SERVICE_QUERY_STATUS;
  ScHandle service(OpenServiceW(scm.h, L"ServerOrvane", access));
  if (!service) {
    message = LastError("Cannot open the service ServerOrvane");
    return 1;
  }
  if (action == "start") {
    if (!StartServiceW(service.h, 0, nullptr)) {
      message = LastError("Cannot start the service");
      return 1;
    }
    if (!WaitForState(service.h, SERVICE_RUNNING, std::chrono::seconds(30))) {
      message = "The service did not report running within 30 s";
      return 1;
    }
    message = "Service ServerOrvane started";
    return 0;
  }
  // stop, and remove (which stops first)
  SERVICE_STATUS status{};
  // A service already stopped skips this block, so "stop" then succeeds and "remove" goes straight
  // to the deletion.
  if (QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    // For "remove" a refused stop is not final, as the service may have stopped since the query;
    // the wait below decides.
    if (!ControlService(service.h, SERVICE_CONTROL_STOP, &status) && action == "stop") {
      message = LastError("Cannot stop the service");
      return 1;
    }
    // Requests in flight finish first, up to the request deadline.
    if (!WaitForState(service.h, SERVICE_STOPPED, std::chrono::seconds(40))) {
      message = "The service did not stop within 40 s";
      return 1;
    }
  }
  if (action == "stop") {
    message = "Service ServerOrvane stopped";
    return 0;
  }
  // Windows only marks the service here; the entry goes once every open handle to it is closed,
  // including the one this function releases on return.
  if (!DeleteService(service.h)) {
    message = LastError("Cannot remove the service");
    return 1;
  }
  message = "Service ServerOrvane removed";
  return 0;
}

}  // namespace orvane::shell
