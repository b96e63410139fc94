/*
 * Runs the root check, the run id rule, the pipeline launch and the failure text against temporary
 * directories and a fake bun. The root tests break one precondition at a time, on disk or through
 * injected file errors, and compare the refusal that comes back, so they pin the order of the
 * checks as well as their wording. The launch tests change environment variables of the test
 * process, which the fixture objects put back when they go out of scope.
 */
#include "script_workflow/workflow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_ops_twin.h"
#include "script_workflow/tests/workflow_fixture.h"

namespace {

using namespace script_workflow;
using namespace script_workflow::testing;

// Shared by the four app cases below, which differ only in the app.json path they report.
constexpr std::string_view app_disabled = "app.json で台本ワークフローが有効になっていません。";

// The roots that fail are otherwise intact, so each refusal can come only from the step under
// test.
TEST(WorkflowRoot, RefusesInTheOrderAccountRootPipelineAppConfiguration) {
  const WorkflowRoot healthy;
  const WorkflowRoot no_app(json::Value(nullptr));
  // The flag and the workflow name are varied separately: right name with the flag off, flag on
  // with another name, flag on with no name. Each must refuse, since both conditions are required.
  const WorkflowRoot off(json::Value{{"enabled", false}, {"workflow", "recorded-footage-v1"}});
  const WorkflowRoot other(json::Value{{"enabled", true}, {"workflow", "recorded-footage-v2"}});
  const WorkflowRoot none(json::Value{{"enabled", true}});
  const WorkflowRoot no_entry;
  // The catalog still turns the workflow on here, so the refusal shows that the pipeline entry is
  // checked too.
  fs::remove(no_entry.client() / "src" / "cli.ts");
  const std::string missing_root = (healthy.root() / "nowhere").string();

  struct Case {
    std::string root;
    std::string account;
    domain::LibraryError expected;
  };
  const std::vector<Case> cases = {
      // The account is looked at before the root, which need not exist.
      {missing_root,
       "Norbia",
       {"script_workflow_disabled", "このアカウントでは台本ワークフローが有効ではありません。"}},
      {missing_root, "acme", {"script_workflow_disabled", "このアカウントでは台本ワークフローが有効ではありません。"}},
      {missing_root,
       "norbia",
       {"invalid_root", "ルートを確認できません: No such file or directory (os error 2)", missing_root}},
      {no_entry.root().string(),
       "norbia",
       {"script_workflow_missing", "ノルビアの動画パイプラインが見つかりません。", no_entry.client().string()}},
      {no_app.root().string(),
       "norbia",
       {"script_workflow_disabled", std::string(app_disabled), (no_app.client() / "app.json").string()}},
      {off.root().string(),
       "norbia",
       {"script_workflow_disabled", std::string(app_disabled), (off.client() / "app.json").string()}},
      {other.root().string(),
       "norbia",
       {"script_workflow_disabled", std::string(app_disabled), (other.client() / "app.json").string()}},
      {none.root().string(),
       "norbia",
       {"script_workflow_disabled", std::string(app_disabled), (none.client() / "app.json").string()}},
  };
  for (const auto& c : cases) {
    auto result = canonical_workflow_root(c.root, c.account);
    ASSERT_FALSE(result.has_value()) << c.root << " " << c.account;
    EXPECT_EQ(result.error(), c.expected) << c.root << " " << c.account;
  }

  // A root given through a link and ".." comes back canonical.
  TempDir elsewhere;
  fs::create_directory_symlink(healthy.root(), elsewhere.path() / "link");
  // The link leads to the root, "public" steps into it and ".." steps back out, so "public" must
  // exist for the path to resolve. The comparison also needs the fixture's own path to be free of
  // links.
  auto canonical = canonical_workflow_root((elsewhere.path() / "link" / "public" / "..").string(), "norbia");
  ASSERT_TRUE(canonical.has_value()) << canonical.error().message;
  EXPECT_EQ(*canonical, healthy.root());
}

// The root, the pipeline entry and the library's own root check all go through the given file
// operations: each failed path call is the refusal of its step.
TEST(WorkflowRoot, EveryFailedPathCallIsTheRefusalOfItsStep) {
  const WorkflowRoot healthy;
  const std::string root = healthy.root().string();
  const std::string io = "Input/output error (os error 5)";
  struct Case {
    platform::FileOp op;
    // Which call of that operation fails, counted from one. The first real_path is the workflow's
    // own and the second belongs to loading the accounts, so an added path call ahead of either
    // shifts these numbers.
    int nth;
    domain::LibraryError expected;
  };
  const std::vector<Case> cases = {
      {platform::FileOp::real_path, 1, {"invalid_root", "ルートを確認できません: " + io, root}},
      {platform::FileOp::stat_path,
       1,
       {"script_workflow_missing", "ノルビアの動画パイプラインが見つかりません。", healthy.client().string()}},
      {platform::FileOp::lstat_path, 1, {"invalid_root", "素材ライブラリのルートを開けません: " + io, root}},
      {platform::FileOp::real_path, 2, {"invalid_root", "素材ライブラリのルートを開けません: " + io, root}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(platform::file_op_name(c.op)) + " #" + std::to_string(c.nth));
    // A new object for each case, so that the count of calls starts over.
    platform::FaultyFileOps ops;
    ops.fail(c.op, c.nth, EIO);
    auto result = canonical_workflow_root(root, "norbia", ops);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST(WorkflowRoot, AccountCatalogFailuresComeBackUnchanged) {
  const WorkflowRoot root;
  // Replaces the fixture's catalog with cut-off JSON. Account, root and pipeline entry are still
  // good, so the check gets as far as loading the catalog.
  root.write("accounts/catalog.json", "{");
  auto result = canonical_workflow_root(root.root().string(), "norbia");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "accounts_catalog_invalid");
  EXPECT_EQ(result.error().path, (root.root() / "accounts" / "catalog.json").string());
}

TEST(RunId, PrefixLowerCaseDigitsAndHyphensUpTo100Bytes) {
  // The prefix takes 7 bytes, so 93 more reach the limit of 100 exactly; one further "b" below
  // must be refused.
  const std::string longest = "norbia-" + std::string(93, 'a');
  ASSERT_EQ(longest.size(), 100u);
  struct Case {
    std::string id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"norbia-", true},      {"norbia-20240501-a1", true},
      {longest, true},        {longest + "b", false},
      {"norbia", false},      {"norbia_1", false},
      {"norbia-A", false},    {"Norbia-1", false},
      {"acme-1", false},      {"", false},
      {"norbia-1/..", false}, {"norbia-1 ", false},
  };
  for (const auto& c : cases) {
    // The bare prefix passes, as nothing has to follow the hyphen. The slash and dots of
    // "norbia-1/.." fail, which keeps an accepted id a single path component.
    EXPECT_EQ(is_run_id(c.id), c.valid) << c.id;
    auto checked = check_run_id(c.id);
    if (!c.valid) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), domain::LibraryError("invalid_script_run_id", "実行IDが不正です。"));
    }
  }
}

TEST(PipelineError, KeepsTheLast1200CharactersOfOutputLineFeedAndErrors) {
  std::string errors;
  // Alternates a three-byte and a one-byte character, so a cut counted in bytes would give a
  // different tail from one counted in characters.
  for (int i = 0; i < 5000; ++i) errors += (i % 2 == 0 ? "あ" : "b");
  platform::ProcessResult run;
  run.exit.code = 1;
  run.errors = errors + "\n";
  auto error = pipeline_error("script_analysis_failed", run);
  EXPECT_EQ(error.code, "script_analysis_failed");
  // No path is attached, because the failure concerns the run and not a file.
  EXPECT_FALSE(error.path.has_value());
  const std::string prefix = "動画パイプラインが失敗しました: ";
  std::string expected = prefix;
  // Output is empty, so the joining line feed and the final one are both trimmed and 5000
  // characters remain. The last 1200 are those from 3800 to 4999.
  for (int i = 3800; i < 5000; ++i) expected += (i % 2 == 0 ? "あ" : "b");
  EXPECT_EQ(error.message, expected);

  // Both streams, joined by a line feed and trimmed; bytes that are not UTF-8 replaced.
  platform::ProcessResult both;
  // The leading spaces and the trailing " \n" go, while the line feed between the streams stays.
  // The lone 0xFF byte becomes U+FFFD, three bytes in UTF-8.
  both.output = "  out\xff";
  both.errors = "err \n";
  EXPECT_EQ(pipeline_error("script_render_failed", both).message, prefix + "out\xEF\xBF\xBD\nerr");
}

TEST(RunPipeline, StartsBunInTheAccountDirectoryWithTheRunArguments) {
  const WorkflowRoot root;
  const FakeBun bun;
  bun.control("export default () => { process.stdout.write('out'); process.stderr.write('err'); return 3; };\n");
  // The script path is only handed on, so the file need not exist. The footage names hold a space
  // and an option's spelling to show that each arrives as one unchanged argument.
  auto run =
      run_pipeline(root.root(), "norbia-1", root.run("norbia-1") / "script.txt", {"/lib/a take.mp4", "--footage"});
  ASSERT_TRUE(run.has_value()) << run.error().message;
  // A nonzero exit is still a result and not an error; judging it is left to the caller.
  EXPECT_EQ(run->exit.code, 3);
  EXPECT_EQ(run->output, "out");
  EXPECT_EQ(run->errors, "err");
  const auto runs = bun.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["cwd"], root.client().string());
  const json::Value expected = {"src/cli.ts", "run",
                                "--run-id",   "norbia-1",
                                "--purpose",  "publication",
                                "--script",   (root.run("norbia-1") / "script.txt").string(),
                                "--footage",  "/lib/a take.mp4",
                                "--footage",  "--footage"};
  // The last two entries are alike: the first is the option, the second the file that happens to
  // be named "--footage".
  EXPECT_EQ(runs[0]["argv"], expected);
}

TEST(RunPipeline, ABunThatCannotBeFoundIsUnavailable) {
  const WorkflowRoot root;
  TempDir empty;
  const ScopedVariable bun_install("BUN_INSTALL", std::nullopt);
  // With BUN_INSTALL unset and PATH naming an empty directory, neither leads to a bun. One
  // installed in the fixed places tested next would still allow a launch, so the test is skipped
  // there.
  const ScopedVariable path("PATH", empty.path().string());
  if (fs::exists("/opt/homebrew/bin/bun") || fs::exists("/usr/local/bin/bun")) GTEST_SKIP() << "bun is installed";
  auto run = run_pipeline(root.root(), "norbia-1", std::nullopt, {});
  ASSERT_FALSE(run.has_value());
  // The path in the record is the pipeline entry, even though the program that was not found is
  // bun.
  EXPECT_EQ(run.error(),
            domain::LibraryError("script_pipeline_unavailable",
                                 "ノルビア動画パイプラインを起動できません: No such file or directory (os error 2)",
                                 (root.client() / "src" / "cli.ts").string()));
}

}  // namespace
