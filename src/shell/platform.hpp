// What the shell needs from the operating system beyond standard C++: stop signals, file
// permissions, the executable's location, file locks, local time. One file per platform
// implements it.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::shell {

// Many request threads each get a malloc arena of their own by default; a few shared arenas
// keep the server's memory small at no measurable cost. Large buffers (a dataset reply runs to
// megabytes) come from the heap and their memory is kept for the next request: handing it back
// to the system and faulting it in again cost several times the work of building the reply.
void TuneMemoryAllocator();

// Raises the open-descriptor limit to what the system allows (each connection and database
// link holds one; the usual soft limit of 1024 would cap the server far below its connection
// limit) and returns the limit now in force.
long RaiseDescriptorLimit();

// A crash must not leave the database passwords, the service password or the TLS key in a core
// file: no core dump is written (on Linux the process is also not dumpable). On Windows a dump
// is written only where the administrator configured Windows Error Reporting to keep one.
void DisableCoreDumps();

// Routes SIGINT and SIGTERM (on Windows: Ctrl-C, Ctrl-Break, closing the console, logoff and
// shutdown) to WaitForStopRequest; call before starting any thread.
void InstallStopSignals();
// True once a stop was requested; waits up to `timeout` for one.
bool WaitForStopRequest(std::chrono::milliseconds timeout);
void RequestStop();
// The clean stop is done. On Windows a closed console, a logoff or a shutdown end the process
// as soon as their handler returns, so the handler waits for this (or for the program's exit).
void StopFinished();

// Paths are UTF-8 strings in the program. A std::filesystem::path made straight from a
// std::string reads it in the system's code page on Windows: convert through these.
std::filesystem::path PathFromUtf8(const std::string& path);
std::string PathToUtf8(const std::filesystem::path& path);
// std::fopen of a UTF-8 path (on Windows through its UTF-16 form).
std::FILE* OpenFile(const std::string& path, const char* mode);
// The program's arguments in UTF-8 (on Windows read again from the UTF-16 command line: argv
// holds them in the system's code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);
#if defined(_WIN32)
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// %ProgramData%\ServerOrvane: the service's settings, secrets and log.
std::string ProgramDataDirectory();
#endif

bool IsReadableByOthers(const std::string& path);
// How an operator makes a file readable by the service account only ("chmod 600").
std::string OwnerOnlyAdvice();
// Makes the file readable and writable by the user this program runs as, and no one else.
bool RestrictToOwner(const std::string& path);
std::string ExecutablePath();
std::string ExecutableDirectory();
std::optional<std::time_t> FileModificationTime(const std::string& path);
std::tm LocalTime(std::time_t when);

// An exclusive lock on a file, held while the object lives and released by the system when
// the process ends, however it ends. The file itself is left in place, empty and readable by
// every user, so that a copy started by another user finds the lock too.
class InstanceLock {
 public:
  enum class Result { kAcquired, kHeldElsewhere, kFailed };

  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // kFailed (with the reason in `error`) when the lock file cannot be opened or created.
  Result Acquire(const std::string& path, std::string& error);
  void Release();
  bool Held() const { return handle_ >= 0; }

 private:
  long long handle_ = -1;
};

// The lock that keeps one console per user session.
std::string ConsoleLockPath();

}  // namespace orvane::shell
