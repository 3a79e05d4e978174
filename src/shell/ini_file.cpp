// Windows-style initialisation files.
#include "shell/ini_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "rest/protocol/text.hpp"
#include "shell/platform.hpp"

namespace orvane::shell {
namespace {

using rest::EqualsNoCase;
using rest::Trim;

// The section a line opens, or nullopt.
bool SectionOf(std::string_view line, std::string_view& name) {
  // The name is a view into the caller's line, which must outlive it. Text after the bracket is
  // ignored: "[Main] x" opens Main.
  std::string_view t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

// Splits at the first equals sign, so "Url=a=b" gives the key Url and the value a=b. Both results
// are views into the line.
bool KeyOf(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '#') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return true;
}

}  // namespace

void IniFile::Load() {
  lines_.clear();
  std::ifstream in(PathFromUtf8(path_), std::ios::binary);
  if (!in) {
    // Tells a missing file, which is left as no lines, from one that exists but cannot be opened.
    if (!std::filesystem::exists(PathFromUtf8(path_))) return;
    throw std::runtime_error("Cannot read " + path_ + ": " + std::strerror(errno));
  }
  std::string line;
  while (std::getline(in, line)) {
    // Dropping the carriage return makes both styles of line ending read alike; Save writes CRLF
    // throughout.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
}

// Writes a temporary file beside the real one and renames it over that one, so a failed write
// leaves the old settings in place.
void IniFile::Save() const {
  std::filesystem::path tmp = PathFromUtf8(path_ + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot write " + path_ + ": " + std::strerror(errno));
    for (const auto& l : lines_) out << l << "\r\n";
    // Brings out errors of buffered writes before the rename; the block's end then closes the
    // file.
    if (!out.flush())
      throw std::runtime_error("Cannot write " + path_ + ": " + std::strerror(errno));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, PathFromUtf8(path_), ec);
  if (ec) throw std::runtime_error("Cannot write " + path_ + ": " + ec.message());
}

// The first match wins. Sections that repeat a name are all searched, since each header sets
// in_section afresh.
std::string IniFile::Read(std::string_view section, std::string_view key,
                          std::string_view default_value) const {
  bool in_section = false;
  for (const auto& line : lines_) {
    std::string_view name, k, v;
    if (SectionOf(line, name)) {
      in_section = EqualsNoCase(name, section);
    } else if (in_section && KeyOf(line, k, v) && EqualsNoCase(k, key)) {
      return std::string(v);
    }
  }
  return std::string(default_value);
}

void IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  bool in_section = false;
  size_t section_end = lines_.size();
  bool found_section = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name, k, v;
    if (SectionOf(lines_[i], name)) {
      if (in_section) {
        // The key was not in the first matching section, so it will be added there, ahead of any
        // later section of the same name, and Read finds it first.
        section_end = i;
        break;
      }
      in_section = EqualsNoCase(name, section);
      if (in_section) found_section = true;
    } else if (in_section && KeyOf(lines_[i], k, v) && EqualsNoCase(k, key)) {
      // Replaces the whole line, including the key's old spelling and spacing.
      lines_[i] = entry;
      return;
    }
  }
  if (!found_section) {
    std::string header = "[";  // not "[" + ...: GCC 12 warns falsely (-Wrestrict) on that form
    header.append(section).append("]");
    lines_.push_back(std::move(header));
    lines_.push_back(entry);
    return;
  }
  // Insert after the section's last non-empty line.
  size_t at = section_end;
  while (at > 0 && Trim(lines_[at - 1]).empty()) --at;
  // For the lines [A], x=1, a blank and [B], section_end is 3 and the loop steps back to 2, so the
  // blank line still separates the sections. The header is not blank, so the entry cannot land
  // above it.
  lines_.insert(lines_.begin() + static_cast<long>(at), entry);
}

}  // namespace orvane::shell
