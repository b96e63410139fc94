// The official JSON Schema test suite's draft 7 cases, read from the system's copy of the suite
// (Debian's json-schema-test-suite) at test time: each schema compiled by the asset library's
// schema check and each value checked against it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "library/json_file.h"
#include "library/schema/metadata_schema.h"

namespace library {
namespace {

namespace fs = std::filesystem;

const fs::path suite = TOLMIRA_SCHEMA_SUITE_DRAFT7;

// What the check is asked for: every required case, and the optional ones about what it checks
// (big numbers, integral floats, the date and time formats; the other formats are not checked).
const std::vector<std::string> optional_files = {"optional/bignum.json", "optional/zeroTerminatedFloats.json",
                                                 "optional/format/date.json", "optional/format/date-time.json",
                                                 "optional/format/time.json"};

// Cases that need another document: a remote reference or the draft-07 metaschema, which the
// check never fetches. Named by file and the description of their group.
const std::set<std::pair<std::string, std::string>> skipped = {
    {"definitions.json", "valid definition"},
    {"definitions.json", "invalid definition"},
    {"ref.json", "remote ref, containing refs itself"},
    {"refRemote.json", "*"},
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SchemaSuite, EveryLocalDraft7CasePasses) {
  ASSERT_TRUE(fs::is_directory(suite)) << suite << " is missing: scripts/install-deps.sh installs it";
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(suite)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  }
  std::ranges::sort(files);
  files.insert(files.end(), optional_files.begin(), optional_files.end());

  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t left_out = 0;
  for (const std::string& name : files) {
    auto groups = parse_json_text(read_text(suite / name));
    ASSERT_TRUE(groups) << name << ": " << groups.error();
    for (const json::Value& group : *groups) {
      const std::string description = group.at("description").get<std::string>();
      const std::size_t cases = group.at("tests").size();
      if (skipped.contains({name, description}) || skipped.contains({name, "*"})) {
        left_out += cases;
        continue;
      }
      auto compiled = MetadataSchema::compile(group.at("schema"));
      for (const json::Value& test : group.at("tests")) {
        const std::string about = name + " / " + description + " / " + test.at("description").get<std::string>();
        const bool valid = test.at("valid").get<bool>();
        if (!compiled) {
          ADD_FAILURE() << about << ": the schema does not compile: " << compiled.error();
          ++failed;
          continue;
        }
        const bool accepted = SchemaChecker(*compiled).violations(test.at("data")).empty();
        if (accepted == valid) {
          ++passed;
        } else {
          ADD_FAILURE() << about << ": " << (valid ? "refused" : "accepted");
          ++failed;
        }
      }
    }
  }
  std::cout << "draft 7 suite: " << passed << " passed, " << failed << " failed, " << left_out
            << " skipped (another document)\n";
}

}  // namespace
}  // namespace library
