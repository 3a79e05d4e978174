// POSIX implementation of the platform functions.
#include <fcntl.h>
#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/file.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/platform.hpp"

namespace orvane::shell {
namespace {

// Never destroyed: the signal thread may still touch them while the program exits.
std::mutex& g_mutex = *new std::mutex;
std::condition_variable& g_cv = *new std::condition_variable;
bool g_stop = false;

}  // namespace

void RequestStop() {
  std::lock_guard lock(g_mutex);
  g_stop = true;
  g_cv.notify_all();
}

void StopFinished() {}

std::filesystem::path PathFromUtf8(const std::string& path) {
  return std::filesystem::path(path);
}

std::string PathToUtf8(const std::filesystem::path& path) {
  return path.string();
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void TuneMemoryAllocator() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
}

void DisableCoreDumps() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  // A core_pattern that pipes to a collector may ignore the limit; a process that is not
  // dumpable is never dumped.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

long RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit want = lim;
    want.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) lim = want;
  }
  return lim.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(lim.rlim_cur);
}

void InstallStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started later
  signal(SIGPIPE, SIG_IGN);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) RequestStop();
  }).detach();
}

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_mutex);
  g_cv.wait_for(lock, timeout, [] { return g_stop; });
  return g_stop;
}

bool IsReadableByOthers(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (st.st_mode & S_IROTH) return true;
  // The package's root:serverorvane 0640 lets the service account read the file through its own
  // group; a group the program does not run with is other users.
  return (st.st_mode & S_IRGRP) && st.st_gid != getegid();
}

std::string OwnerOnlyAdvice() {
  return "chmod 600";
}

bool RestrictToOwner(const std::string& path) {
  return chmod(path.c_str(), 0600) == 0;
}

std::string ExecutablePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string ExecutableDirectory() {
  std::string exe = ExecutablePath();
  if (exe.empty()) return ".";
  return std::filesystem::path(exe).parent_path().string();
}

std::optional<std::time_t> FileModificationTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

std::tm LocalTime(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return tm;
}

namespace {

// A lock file is shared by every user who runs a copy on the same settings file, and each must
// be able to open it to learn that another copy holds it: it is readable by all (a lock needs
// no more than a read-only descriptor), writable by its owner only, and holds nothing. Lock
// files may lie in a directory others can write to, so a name planted there must not send the
// open elsewhere: symbolic links and anything but a plain file are refused (O_NONBLOCK: a FIFO
// would block the open), and a file is only created where none exists.
int OpenLockFile(const std::string& path, std::string& error) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  for (int tries = 0; tries < 3 && fd < 0; ++tries) {
    fd = open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno != ENOENT && errno != EEXIST) break;  // else: created or removed meanwhile
  }
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "cannot use " + path + ": not a plain file";
    return -1;
  }
  // Whatever the umask, and for a file an earlier version left readable by its owner only.
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0644) fchmod(fd, 0644);
  return fd;
}

}  // namespace

InstanceLock::Result InstanceLock::Acquire(const std::string& path, std::string& error) {
  Release();
  int fd = OpenLockFile(path, error);
  if (fd < 0) return Result::kFailed;
  // flock locks belong to the open file, so a second open in the same process is refused too.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return Result::kHeldElsewhere;
    error = "cannot lock " + path + ": " + std::strerror(err);
    return Result::kFailed;
  }
  handle_ = fd;
  return Result::kAcquired;
}

void InstanceLock::Release() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));
  handle_ = -1;
}

std::string ConsoleLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir;
  if (runtime && *runtime) {
    dir = runtime;
  } else {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return (dir / ("serverorvane-console-" + std::to_string(getuid()) + ".lock")).string();
  }
  return (dir / "serverorvane-console.lock").string();
}

}  // namespace orvane::shell
