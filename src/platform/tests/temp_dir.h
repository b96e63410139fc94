#pragma once
// A fresh directory for a test, removed afterwards: `TemporaryDirectory` for any test or fixture
// of any area, and the `TempDir` fixture with small helpers to put and read files.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::testing {

// A directory made under the system's temporary directory (its name `prefix` and six random
// characters), removed with everything in it when the value goes. The path is canonical. Throws
// std::system_error when no directory can be made.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string_view prefix = "tolmira-test-") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::system_category(), "mkdtemp");
    path_ = std::filesystem::canonical(pattern);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    made_.emplace("tolmira-platform-");
    dir_ = made_->path();
  }
  void TearDown() override { made_.reset(); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  std::string content(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // The directory's entries, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }

  std::filesystem::path dir_;

 private:
  std::optional<TemporaryDirectory> made_;
};

}  // namespace platform::testing
