/*
 * Checks the steps around running a posting tool: the search path, trimming, slugs, the root and
 * the run itself. The run tests script a fixture tool through rules chosen by its argument, then
 * compare the parsed answer or the exact error. Large outputs and a background process that
 * outlives its tool are included.
 */
#include "posting/posting_tool.h"
#include "platform/text.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "posting_test_root.h"

namespace {

namespace fs = std::filesystem;
using posting::commands::macos_posting_tool_path;
using posting::testing::Root;

TEST(PostingToolPath, AppendsTheTwoToolDirectoriesUnlessAnEntryNamesThem) {
  struct Case {
    std::optional<std::string> inherited;
    std::string expected;
  };
  // In the second row "/usr/local/bin/" counts as /usr/local/bin, so only the Homebrew directory
  // is added. The third row shows that doubled slashes and "." do not matter either. Unset and
  // empty differ: an empty value is one empty entry, hence the leading colon.
  const Case cases[] = {
      {std::nullopt, "/opt/homebrew/bin:/usr/local/bin"},
      {"/usr/bin:/usr/local/bin/", "/usr/bin:/usr/local/bin/:/opt/homebrew/bin"},
      {"//opt//homebrew/./bin/:/bin", "//opt//homebrew/./bin/:/bin:/usr/local/bin"},
      {"/usr/local/bin:/opt/homebrew/bin", "/usr/local/bin:/opt/homebrew/bin"},
      // Kept as inherited, empty entries included; only the absolute spelling counts as present.
      {"", ":/opt/homebrew/bin:/usr/local/bin"},
      {"/bin::opt/homebrew/bin", "/bin::opt/homebrew/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"/opt/homebrew/bin/x:/usr/local", "/opt/homebrew/bin/x:/usr/local:/opt/homebrew/bin:/usr/local/bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(macos_posting_tool_path(c.inherited), c.expected) << c.inherited.value_or("(unset)");
  }
}

TEST(PostingText, TrimDropsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(platform::trim_unicode_space(" \t\n{\"a\": 1}\r\n\n"), "{\"a\": 1}");
  EXPECT_EQ(platform::trim_unicode_space("\u3000エラー\u00A0\u2028"), "エラー");
  EXPECT_EQ(platform::trim_unicode_space("a b"), "a b");
  EXPECT_EQ(platform::trim_unicode_space(" \n "), "");
  // U+FEFF is no white space: a tool that prints a byte-order mark is not trimmed of it.
  EXPECT_EQ(platform::trim_unicode_space("\uFEFF1 "), "\uFEFF1");
}

TEST(PostingSlug, AcceptsLowerCaseDigitsAndInnerHyphens) {
  // One hundred characters is the longest slug accepted; 101 is in the refused list. A hyphen may
  // end a slug but not begin one, so text such as "--live" cannot pass as an id and be read as an
  // option.
  const std::vector<std::string> good_ones = {"a", "0", "post-1", "9-a-", std::string(100, 'a')};
  for (const auto& good : good_ones) {
    EXPECT_TRUE(posting::commands::is_posting_slug(good)) << good;
  }
  // The "ａ" here is the full-width letter, which is not ASCII.
  const std::vector<std::string> bad_ones = {
      "", "-", "--live", "-a", "Post", "a_b", "a b", "ａ", std::string(101, 'a')};
  for (const auto& bad : bad_ones) {
    EXPECT_FALSE(posting::commands::is_posting_slug(bad)) << bad;
  }
}

TEST(PostingRoot, CanonicalisesThroughLinksAndRequiresTheToolsDirectory) {
  Root root;
  // The link sits beside the temporary root, not in it, so it has to be removed separately.
  const fs::path link = root.path().parent_path() / (root.path().filename().string() + "-link");
  fs::create_directory_symlink(root.path(), link);
  auto through_link = posting::commands::canonical_posting_root((link / "tools" / "..").string());
  // Removed before the assertion, which would leave the test early and the link behind.
  fs::remove(link);
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(*through_link, root.path());

  auto missing = posting::commands::canonical_posting_root((root.path() / "nowhere").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            domain::LibraryError("invalid_root", "ルートを確認できません: No such file or directory (os error 2)"));

  const domain::LibraryError no_tools(
      "posting_tools_missing",
      "このルートには tools/posting がありません。Velmora のリポジトリルートを選択してください。");
  EXPECT_EQ(posting::commands::canonical_posting_root((root.path() / "posting").string()).error(), no_tools);
  // Something named tools now exists but is a file, and the answer must be the same as when it is
  // absent.
  posting::testing::write_file(root.path() / "posting" / "tools", "a file, not a directory");
  EXPECT_EQ(posting::commands::canonical_posting_root((root.path() / "posting").string()).error(), no_tools);
}

TEST(PostingRun, AnswersParsedOutputAndNamesEveryFailure) {
  Root root({"verify.mjs", "cloud.mjs"});
  // In the raw string \n and \" stay as two characters each, to be decoded when the rules are read
  // as JSON.
  root.rules(R"([
    {"script": "verify.mjs", "args": ["blank"], "stdout": "\n\n  {\"ok\": true}\n\n"},
    {"script": "verify.mjs", "args": ["exit1"], "stdout": "{\"ok\": true}", "stderr": "  失敗しました \n", "exit": 1},
    {"script": "verify.mjs", "args": ["empty"], "stdout": ""},
    {"script": "verify.mjs", "args": ["text"], "stdout": "done"},
    {"script": "cloud.mjs", "args": ["config-status"], "stdout": "{\"configured\": \"yes\"}"}
  ])");
  const auto run = [&](const char* arg) {
    return posting::commands::run_posting_tool(root.path(), "tools/posting/verify.mjs", {arg}, std::nullopt);
  };
  EXPECT_EQ(run("blank"), json::Value({{"ok", true}}));
  // The exit status decides: the output is valid JSON, yet the run fails, with the trimmed
  // standard error as its message.
  EXPECT_EQ(run("exit1").error(),
            domain::LibraryError("posting_tool_failed", "投稿ツールが失敗しました: 失敗しました"));
  EXPECT_EQ(run("empty").error().code, "posting_tool_output_invalid");
  EXPECT_EQ(run("empty").error().message,
            "投稿ツールの出力を解析できません: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(run("text").error().code, "posting_tool_output_invalid");
  // "yes" is a string, and only a true boolean may count as configured.
  EXPECT_FALSE(posting::commands::cloud_posting_configured(root.path()));
}

TEST(PostingRun, KeepsAnAnswerOfAtMost64MiBAndTheTailOfStandardError) {
  Root root({"verify.mjs"});
  // Blanks are white space to JSON, so 63 MiB of them before the object still parse. With 65 MiB
  // the size refuses the answer, though its JSON is valid.
  const std::string mib(1 << 20, ' ');
  const std::string errors_mib(1 << 20, 'x');
  root.rules(R"([
    {"script": "verify.mjs", "args": ["within"], "repeat": {"stdout": [")" +
             mib + R"(", 63]}, "stdout": "{\"ok\": true}"},
    {"script": "verify.mjs", "args": ["over"], "repeat": {"stdout": [")" +
             mib + R"(", 65]}, "stdout": "{\"ok\": true}"},
    {"script": "verify.mjs", "args": ["loud"], "repeat": {"stderr": [")" +
             errors_mib + R"(", 96]}, "stderr": "最後の失敗\n\n", "exit": 1}
  ])");
  const auto run = [&](const char* arg) {
    return posting::commands::run_posting_tool(root.path(), "tools/posting/verify.mjs", {arg}, std::nullopt);
  };
  EXPECT_EQ(run("within"), json::Value({{"ok", true}}));
  EXPECT_EQ(run("over").error(),
            domain::LibraryError("posting_tool_output_invalid",
                                 "投稿ツールの出力を解析できません: 出力が 64 MiB を超えています"));
  // The message keeps the last 400 characters after trimming: 395 x and the five of the closing
  // phrase. They are characters, not bytes, as those five take 15 bytes in UTF-8. The 96 MiB of
  // standard error do not trigger the 64 MiB limit, which is for the answer.
  EXPECT_EQ(run("loud").error(), domain::LibraryError("posting_tool_failed", "投稿ツールが失敗しました: " +
                                                                                 std::string(395, 'x') + "最後の失敗"));
}

TEST(PostingRun, AnswersWhenTheToolEndsThoughItsBackgroundProcessLingers) {
  Root root({"verify.mjs"});
  root.rules(R"([{"script": "verify.mjs", "linger": 60, "stdout": "{\"ok\": true}"}])");
  EXPECT_EQ(posting::commands::run_posting_tool(root.path(), "tools/posting/verify.mjs", {}, std::nullopt),
            json::Value({{"ok", true}}));
  const pid_t lingering =
      static_cast<pid_t>(std::stol(posting::testing::read_file(root.path() / ".fixture" / "linger.pid")));
  // Guards the kill below: 0 or a negative number would signal whole process groups, and 1 is
  // init.
  ASSERT_GT(lingering, 1);
  // The answer came while the sleep that holds the tool's output still runs (not even a zombie).
  std::string stat = posting::testing::read_file("/proc/" + std::to_string(lingering) + "/stat");
  // The process name stands in parentheses and may contain one itself, so the last ")" is sought;
  // the state letter comes two places after it. If the process is gone the text is empty and this
  // assertion fails.
  ASSERT_NE(stat.rfind(')'), std::string::npos) << stat;
  EXPECT_NE(stat.at(stat.rfind(')') + 2), 'Z');
  ::kill(lingering, SIGKILL);
}

}  // namespace
