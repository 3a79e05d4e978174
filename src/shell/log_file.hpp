// The activity log as a file, for a server with no console (the Windows service): appended
// line by line and capped in size, keeping the previous file beside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace orvane::shell {

class LogFile {
 public:
  // Past `max_bytes` the file is renamed to PATH.1 (replacing the older one) and a new one is
  // started, so the log never takes more than about twice that.
  explicit LogFile(std::string path, std::uintmax_t max_bytes = 10 * 1024 * 1024);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes and flushes one line (with its line end); a file that cannot be written loses the
  // line rather than stopping the server.
  void Write(const std::string& line);

 private:
  void Open();

  std::mutex mutex_;
  std::string path_;
  std::uintmax_t max_bytes_;
  std::uintmax_t size_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace orvane::shell
