/*
 * Builds a throwaway root and gives tests the means to steer and inspect it. A test names its
 * tools when it creates a Root, sets their behaviour through rules() before running them, and
 * reads files back afterwards.
 */
#pragma once
// A temporary repository root for the posting tests: tools/posting holding the fixture tool under
// the names the commands run, and a posting directory for the schedule.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/tests/temp_dir.h"

namespace posting::testing {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// Replaces existing contents and follows links. The stream closes at the end of the statement, so
// the bytes can be read on return.
inline void write_file(const fs::path& file, std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }

class Root {
 public:
  explicit Root(std::initializer_list<std::string_view> tools = {}) : path_(made_.path()) {
    fs::create_directories(path_ / "tools" / "posting");
    fs::create_directories(path_ / "posting");
    fs::create_directories(path_ / ".fixture");
    for (std::string_view tool : tools) {
      fs::copy_file(fs::path(TOLMIRA_POSTING_FIXTURES) / "tool.mjs", path_ / "tools" / "posting" / tool);
    }
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  const fs::path& path() const { return path_; }
  fs::path schedule() const { return path_ / "posting" / "schedule.json"; }
  void rules(std::string_view json) const { write_file(path_ / ".fixture" / "rules.json", json); }
  std::string runs() const { return read_file(path_ / ".fixture" / "runs.jsonl"); }

 private:
  // Must stay declared before path_, which is initialised from it.
  platform::testing::TemporaryDirectory made_{"tolmira-posting-"};
  fs::path path_;
};

}  // namespace posting::testing
