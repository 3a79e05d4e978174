// Windows implementation of the platform functions. Every path crosses into the system as
// UTF-16: the program's strings are UTF-8, and the "A" functions would read them in the
// machine's code page.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "shell/platform.hpp"

namespace orvane::shell {
namespace {

// Never destroyed: the console's control thread may still touch them while the program exits.
std::mutex& g_mutex = *new std::mutex;
std::condition_variable& g_cv = *new std::condition_variable;
bool g_stop = false;
bool g_finished = false;

std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
    text.pop_back();
  std::string out = WideToUtf8(text);
  return out.empty() ? "error " + std::to_string(code) : out;
}

// Ctrl-C and Ctrl-Break ask for the clean stop. For a closed console, a logoff or a shutdown the
// system ends the process as soon as this returns, so it waits (within the few seconds the
// system allows) until the program has finished its stop.
BOOL WINAPI OnConsoleControl(DWORD type) {
  RequestStop();
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  std::unique_lock lock(g_mutex);
  g_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_finished; });
  return TRUE;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::filesystem::path PathFromUtf8(const std::string& path) {
  return std::filesystem::path(Utf8ToWide(path));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  return WideToUtf8(path.wstring());
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Utf8ToWide(path).c_str(), Utf8ToWide(mode).c_str());
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return out;
}

void RequestStop() {
  std::lock_guard lock(g_mutex);
  g_stop = true;
  g_cv.notify_all();
}

void StopFinished() {
  std::lock_guard lock(g_mutex);
  g_finished = true;
  g_cv.notify_all();
}

void TuneMemoryAllocator() {}

void DisableCoreDumps() {}

// Windows has no per-process descriptor limit to raise.
long RaiseDescriptorLimit() {
  return -1;
}

void InstallStopSignals() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // The activity log and the messages are UTF-8.
  SetConsoleOutputCP(CP_UTF8);
  std::atexit(StopFinished);
}

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_mutex);
  g_cv.wait_for(lock, timeout, [] { return g_stop; });
  return g_stop;
}

// True when the file's DACL lets Everyone, Users or Authenticated Users read it (or when it
// has no DACL at all, which lets everyone in).
bool IsReadableByOthers(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wide = Utf8ToWide(path);
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool readable = dacl == nullptr;
  const wchar_t* kBroad[] = {L"S-1-1-0", L"S-1-5-32-545", L"S-1-5-11"};
  PSID broad[3] = {};
  for (int i = 0; i < 3; ++i) ConvertStringSidToSidW(kBroad[i], &broad[i]);
  const ACCESS_MASK kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
  for (DWORD i = 0; dacl && !readable && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
      continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!(allowed->Mask & kRead)) continue;
    PSID sid = &allowed->SidStart;
    for (PSID b : broad)
      if (b && EqualSid(sid, b)) readable = true;
  }
  for (PSID b : broad)
    if (b) LocalFree(b);
  LocalFree(sd);
  return readable;
}

std::string OwnerOnlyAdvice() {
  return "read access for Administrators and the service account only";
}

// A protected DACL with one entry: the user of this process.
bool RestrictToOwner(const std::string& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  bool ok = GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  CloseHandle(token);
  if (!ok) return false;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName =
      static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
  std::wstring wide = Utf8ToWide(path);
  DWORD rc = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  return rc == ERROR_SUCCESS;
}

std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return WideToUtf8(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableDirectory() {
  std::string exe = ExecutablePath();
  if (exe.empty()) return ".";
  return PathToUtf8(PathFromUtf8(exe).parent_path());
}

std::string ProgramDataDirectory() {
  wchar_t* dir = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &dir) == S_OK)
    out = PathToUtf8(std::filesystem::path(dir) / L"ServerOrvane");
  CoTaskMemFree(dir);
  return out;
}

std::optional<std::time_t> FileModificationTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // 100 ns ticks since 1601-01-01.
  return static_cast<std::time_t>(t.QuadPart / 10000000ULL - 11644473600ULL);
}

std::tm LocalTime(std::time_t when) {
  std::tm tm{};
  localtime_s(&tm, &when);
  return tm;
}

InstanceLock::Result InstanceLock::Acquire(const std::string& path, std::string& error) {
  Release();
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot open " + path + ": " + ErrorText(GetLastError());
    return Result::kFailed;
  }
  // Byte-range locks belong to the handle, so a second handle of the same process is refused
  // too; the system drops them when the process ends.
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return Result::kHeldElsewhere;
    error = "cannot lock " + path + ": " + ErrorText(err);
    return Result::kFailed;
  }
  handle_ = reinterpret_cast<long long>(h);
  return Result::kAcquired;
}

void InstanceLock::Release() {
  if (handle_ < 0) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

// The temporary folder is the user's own, so one console per user.
std::string ConsoleLockPath() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  buf.resize(n);
  return PathToUtf8(std::filesystem::path(buf) / L"serverorvane-console.lock");
}

}  // namespace orvane::shell
