// Scratch folders and whole files for tests.
#include "temp_files.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

// Gives a test a folder of its own for as long as a TempDir lives, and reads and writes whole
// files as raw bytes.
TempDir::TempDir(const std::string& purpose) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-" + purpose + "-" + std::to_string(random()));
    // False means that the folder exists already, so another number is drawn; other failures
    // throw.
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("no scratch folder for " + purpose);
}

TempDir::~TempDir() {
  // Taking the error as a value keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace orvane::test
