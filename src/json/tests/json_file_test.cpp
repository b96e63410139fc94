/*
 * Checks how a JSON file is replaced within a directory held open: the text goes to a temporary
 * file, which is flushed and then renamed over the target. `FaultyFileOps` records the calls and
 * can make a chosen one fail, so the tests can check their order and what is left on disk
 * afterwards. The last tests use the system's own operations with symbolic links in the way, which
 * must be refused and not followed.
 */
#include "json/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/file_ops_twin.h"
#include "platform/tests/temp_dir.h"

namespace {

using platform::FaultyFileOps;
using platform::FileOp;

class JsonFileTest : public platform::testing::TempDir {
 protected:
  // Opens the test's directory and hands over the descriptor's owner. Keep it in a local for as
  // long as `get()` is in use, since that only lends the number.
  platform::UniqueFd held() const {
    return platform::UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
};

TEST_F(JsonFileTest, WritesSortedPrettyTextWithOneNewlineThroughAFlushedRename) {
  FaultyFileOps ops;
  auto dir = held();
  ops.label(dir.get(), "dir");
  const auto value = json::parse(R"({"zeta": [1, {"b": true, "a": null}], "alpha": "見本", "mid": {}})").value();
  // Made here rather than inside the call, so that the name renamed can be compared with it at the
  // end.
  const std::string temporary = json::temporary_file_name("doc.json");
  ASSERT_TRUE(json::replace_json_file_at(ops, dir.get(), "doc.json", value, temporary).has_value());
  EXPECT_EQ(content("doc.json"),
            "{\n  \"alpha\": \"見本\",\n  \"mid\": {},\n  \"zeta\": [\n    1,\n    {\n      \"a\": null,\n"
            "      \"b\": true\n    }\n  ]\n}\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"doc.json"});
  // Created exclusively, flushed before the rename, the directory flushed after it.
  std::vector<FileOp> ops_seen;
  for (const auto& call : ops.calls()) ops_seen.push_back(call.op);
  EXPECT_EQ(ops_seen, (std::vector<FileOp>{FileOp::openat, FileOp::write, FileOp::fsync, FileOp::close,
                                           FileOp::renameat, FileOp::fsync}));
  // Call 4, counting from 0, is the rename in the sequence above; its subject is the name renamed
  // from.
  EXPECT_EQ(ops.calls().at(4).subject, temporary);
}

TEST_F(JsonFileTest, TemporaryNamesCarryTheTargetAndProcess) {
  const std::string name = json::temporary_file_name("knowledge.json");
  // For process 4321 a matching name is `.knowledge.json.tmp-4321-0`.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.knowledge\.json\.tmp-)" + std::to_string(::getpid()) + R"(-\d+)")))
      << name;
}

TEST_F(JsonFileTest, AFailedFlushLeavesTheOldFileAndNoTemporary) {
  put("doc.json", "old\n");
  FaultyFileOps ops;
  // Fails the first fsync, which is the file's own and comes before the rename; the old file is
  // therefore still in place when the error is returned.
  ops.fail(FileOp::fsync, 1, EIO);
  auto dir = held();
  auto written = json::replace_json_file_at(ops, dir.get(), "doc.json", json::Value::object(),
                                            json::temporary_file_name("doc.json"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().step, platform::AtomicStep::flush);
  EXPECT_EQ(content("doc.json"), "old\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"doc.json"});
}

TEST_F(JsonFileTest, ATemporaryNameThatExistsIsNeverOpenedThrough) {
  // A symbolic link planted under the temporary name must not redirect the write.
  std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / ".doc.json.tmp-x");
  auto dir = held();
  auto written = json::replace_json_file_at(platform::system_file_ops(), dir.get(), "doc.json", json::Value::array(),
                                            ".doc.json.tmp-x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().step, platform::AtomicStep::create);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "doc.json"));
}

TEST_F(JsonFileTest, DirectoriesBeneathAreCreatedAndNeverFollowedOut) {
  auto& ops = platform::system_file_ops();
  auto dir = held();
  const std::array<std::string_view, 2> names = {"a", "b"};
  auto made = platform::open_directory_beneath(ops, dir.get(), names, 0777);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a" / "b"));
  // Reopening an existing path works too.
  EXPECT_TRUE(platform::open_directory_beneath(ops, dir.get(), names, 0777).has_value());

  std::filesystem::create_directory(dir_ / "outside");
  std::filesystem::create_directory(dir_ / "c");
  // The target exists, so following the link would succeed and create `outside/deeper`; its
  // absence shows that the walk stopped at the link.
  std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "c" / "link");
  const std::array<std::string_view, 3> through_link = {"c", "link", "deeper"};
  auto refused = platform::open_directory_beneath(ops, dir.get(), through_link, 0777);
  ASSERT_FALSE(refused.has_value());
  // Opening a link without following it gives ELOOP, or ENOTDIR when a directory is also demanded,
  // so both count as a refusal.
  EXPECT_TRUE(refused.error().code == ELOOP || refused.error().code == ENOTDIR) << refused.error().code;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside" / "deeper"));
}

}  // namespace
