/*
 * Checks the helpers that write and read the files of a run directory. A write goes to a temporary
 * file beside the target, which is then renamed over it; the cases make the write, the fsync or
 * the rename fail and look at what remains in the directory. The reader must tell an absent file
 * from a value and from an error. Temporary names draw on one counter in the process, on which the
 * planted-link test depends.
 */
#include "script_workflow/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/file_ops_twin.h"
#include "platform/sys_error.h"
#include "script_workflow/tests/workflow_fixture.h"

namespace {

using namespace script_workflow;
using namespace script_workflow::testing;

TEST(RunFiles, TemporaryNamesReplaceTheLastExtensionAndNeverRepeat) {
  const std::string pid = std::to_string(::getpid());
  const fs::path first = temporary_path_for("/run/edl.json");
  const fs::path second = temporary_path_for("/run/edl.json");
  EXPECT_EQ(first.parent_path(), "/run");
  EXPECT_TRUE(first.filename().string().starts_with("edl.tmp-" + pid + "-")) << first;
  EXPECT_NE(first, second);
  EXPECT_TRUE(temporary_path_for("/run/script.txt").filename().string().starts_with("script.tmp-" + pid + "-"));
  EXPECT_TRUE(temporary_path_for("/run/final").filename().string().starts_with("final.tmp-" + pid + "-"));
}

TEST(RunFiles, AWriteReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "edl.json";
  write_file(target, "old");
  // Keys come out sorted, a before b, and 2.0 keeps its fraction, so a float does not turn into an
  // integer in the file.
  ASSERT_TRUE(write_json_atomic(target, json::Value{{"b", 1}, {"a", {{"d", 2.0}, {"c", "テキスト"}}}}).has_value());
  EXPECT_EQ(read_file(target), "{\n  \"a\": {\n    \"c\": \"テキスト\",\n    \"d\": 2.0\n  },\n  \"b\": 1\n}\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"edl.json"});
  // The new file is created like any file of the pipeline's: 0666 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info{};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The umask can be read only by setting it, hence the two calls above that set 0 and put the old
  // value back. With a umask of 022 the expected mode is 0644.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(RunFiles, AFailedWriteRemovesItsTemporaryFileAndKeepsTheTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "script.txt";
  write_file(target, "before\n");
  // One operation fails per round, on a target that must survive all three. A failed write or
  // fsync is reported with the temporary file's path, a failed rename with the target's.
  for (platform::FileOp op : {platform::FileOp::write, platform::FileOp::fsync, platform::FileOp::renameat}) {
    platform::FaultyFileOps ops;
    ops.fail(op, 1, EIO);
    auto written = write_atomic(target, "after\n", ops);
    ASSERT_FALSE(written.has_value()) << platform::file_op_name(op);
    EXPECT_EQ(written.error().code, "script_artifact_unwritable");
    if (op == platform::FileOp::renameat) {
      EXPECT_EQ(written.error().message, "ファイルを確定できません: Input/output error (os error 5)");
      EXPECT_EQ(written.error().path, target.string());
    } else {
      EXPECT_EQ(written.error().message, "ファイルを書き込めません: Input/output error (os error 5)");
      ASSERT_TRUE(written.error().path.has_value());
      // The temporary file beside the target, named with this process and a counter.
      const fs::path temporary = *written.error().path;
      EXPECT_EQ(temporary.parent_path(), dir.path());
      EXPECT_TRUE(std::regex_match(temporary.filename().string(),
                                   std::regex("script\\.tmp-" + std::to_string(::getpid()) + "-[0-9]+")))
          << temporary;
    }
    EXPECT_EQ(read_file(target), "before\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"script.txt"}) << platform::file_op_name(op);
  }

  // A directory in the target's place cannot be replaced.
  fs::create_directory(dir.path() / "edl.json");
  // No faulty operations are passed here, so the error comes from a real rename onto a directory.
  auto over_directory = write_atomic(dir.path() / "edl.json", "{}\n");
  ASSERT_FALSE(over_directory.has_value());
  EXPECT_EQ(over_directory.error().message, "ファイルを確定できません: " + platform::os_error_text(EISDIR));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"edl.json", "script.txt"}));
}

TEST(RunFiles, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "keep");
  // The counter after this name is the one the next write takes.
  const std::string name = temporary_path_for(dir.path() / "plan.json").filename().string();
  // If the name just drawn ends in -17, the link is planted at -18. Nothing may draw another name
  // before the write, or the guess misses.
  const std::size_t dash = name.rfind('-');
  const std::string next = name.substr(0, dash + 1) + std::to_string(std::stoull(name.substr(dash + 1)) + 1);
  fs::create_symlink(victim, dir.path() / next);
  auto written = write_atomic(dir.path() / "plan.json", "{}\n");
  ASSERT_FALSE(written.has_value());
  // This error comes from exclusive creation, which refuses an existing symbolic link where an
  // ordinary open would follow it to the victim.
  EXPECT_EQ(written.error().message, "ファイルを書き込めません: File exists (os error 17)");
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "plan.json"));
}

// The result has two layers, an error outside and an optional inside, so a missing file is a
// success without a value.
TEST(RunFiles, OptionalFilesReadAsAbsentValueOrError) {
  TempDir dir;
  const fs::path file = dir.path() / "alignment.json";
  auto absent = read_optional_json(file);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  write_file(file, " {\"a\": [1, 2.5]} \n");
  auto value = read_optional_json(file);
  ASSERT_TRUE(value.has_value() && value->has_value());
  EXPECT_TRUE(json::equal(**value, json::parse("{\"a\":[1,2.5]}").value()));

  struct Case {
    std::string name;
    std::string code;
    std::string message;
  };
  write_file(dir.path() / "empty.json", "");
  write_file(dir.path() / "broken.json", "{\"a\":");
  fs::create_directory(dir.path() / "folder.json");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  {
    write_file(dir.path() / "huge.json", "");
    // Setting the length makes a file one byte over the limit without writing that many bytes.
    fs::resize_file(dir.path() / "huge.json", run_file_read_limit + 1);
  }
  // The columns follow from where the text ends: the broken file holds five bytes, hence column 5,
  // and the empty one gives column 0. Bad JSON has a code of its own, apart from files that cannot
  // be read.
  const std::vector<Case> cases = {
      {"empty.json", "script_artifact_invalid",
       "解析結果のJSONが壊れています: EOF while parsing a value at line 1 column 0"},
      {"broken.json", "script_artifact_invalid",
       "解析結果のJSONが壊れています: EOF while parsing a value at line 1 column 5"},
      {"folder.json", "script_artifact_unreadable", "解析結果を読み込めません: Is a directory (os error 21)"},
      // A FIFO would block a reader for ever; it is no file of the pipeline's.
      {"fifo.json", "script_artifact_unreadable", "解析結果を読み込めません: Invalid argument (os error 22)"},
      {"huge.json", "script_artifact_unreadable", "解析結果を読み込めません: File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    auto read = read_optional_json(dir.path() / c.name);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().code, c.code) << c.name;
    EXPECT_EQ(read.error().message, c.message) << c.name;
    EXPECT_EQ(read.error().path, (dir.path() / c.name).string());
  }
}

}  // namespace
