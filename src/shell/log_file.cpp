// The capped activity log file.
#include "shell/log_file.hpp"

#include <filesystem>

#include "shell/platform.hpp"

namespace orvane::shell {

LogFile::LogFile(std::string path, std::uintmax_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {
  Open();
}

LogFile::~LogFile() {
  if (file_) std::fclose(file_);
}

// Write calls this with mutex_ held, so it must not lock. Starting from the existing file's size
// carries the cap across restarts.
void LogFile::Open() {
  std::error_code ec;
  auto path = PathFromUtf8(path_);
  size_ = std::filesystem::exists(path, ec) ? std::filesystem::file_size(path, ec) : 0;
  if (ec) size_ = 0;
  file_ = OpenFile(path_, "ab");
}

void LogFile::Write(const std::string& line) {
  std::lock_guard lock(mutex_);
  // A line longer than the cap still goes into an empty file; rotating then would replace PATH.1
  // with an empty one.
  if (file_ && size_ + line.size() > max_bytes_ && size_ > 0) {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    // If this fails, Open appends to the same file.
    std::filesystem::rename(PathFromUtf8(path_), PathFromUtf8(path_ + ".1"), ec);
    Open();
  }
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
}

}  // namespace orvane::shell
