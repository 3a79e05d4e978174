// A scratch folder removed with everything in it, and whole-file reads and writes, for tests.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::test {

class TempDir {
 public:
  // A new empty folder under the system's temporary folder, named after `purpose`.
  explicit TempDir(const std::string& purpose = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);  // "" when it cannot be read
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace orvane::test
