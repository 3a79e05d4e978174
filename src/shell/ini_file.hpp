// A Windows-style initialisation file: [Section] lines and Key=Value lines, names compared
// without regard to case. Writing a key keeps every other line of the file as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

class IniFile {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}
  // A missing file reads as empty; an unreadable one throws.
  void Load();
  void Save() const;  // throws with the reason when the file cannot be written
  std::string Read(std::string_view section, std::string_view key,
                   std::string_view default_value) const;
  void Write(std::string_view section, std::string_view key, std::string_view value);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> lines_;
};

}  // namespace orvane::shell
