/*
 * Checks how an edit list is validated, how a run directory is summed up as a status, and how
 * renders and exports succeed or fail. A render goes from the checked list to edl.json and
 * coverage-subjects.json, then to a pipeline played by FakeBun, and comes back as a snapshot of
 * the run directory. The files under WorkflowRoot are the shared state, so within a test later
 * steps build on what earlier ones left on disk.
 */
#include "script_workflow/render.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sys_error.h"
#include "script_workflow/snapshot.h"
#include "script_workflow/tests/workflow_fixture.h"

namespace {

using namespace script_workflow;
using namespace script_workflow::testing;

constexpr const char* run_id = "norbia-7";

// Times derive from the index: entry 2 runs from 2000 to 2500 ms. The note field has no failing
// case; it must merely survive into the stored edl.json.
json::Value entry(std::size_t index) {
  return json::Value{{"index", index},
                     {"take", "take-01"},
                     {"source_start_ms", 1000u * index},
                     {"source_end_ms", 1000u * index + 500u},
                     {"script_line_id", "line-1"},
                     {"handle_in_ms", 0u},
                     {"handle_out_ms", 120u},
                     {"note", "kept"}};
}

// The 7 among the takes matters: a member that is no string does not spoil a valid list, yet an
// entry that names take 7 is still refused.
json::Value edl_with(std::size_t count) {
  json::Value entries = json::Value::array();
  for (std::size_t i = 0; i < count; ++i) entries.push_back(entry(i));
  return json::Value{{"schema_version", "1.0"}, {"takes", {"take-01", 7, "take-02"}}, {"entries", entries}};
}

// One text serves the broken entry rules, so a case shows which entry was named, counted from
// zero, but not which rule it broke.
std::string entry_error(std::size_t i) { return "entries[" + std::to_string(i) + "] の編集区間が不正です。"; }

// Version and count problems are reported for the whole list, the others by entry. Numbers must be
// integers in type as well as in value: 1.0 is refused as the index of entry 1.
TEST(Edl, TheFirstEntryThatBreaksARuleIsNamed) {
  const std::string count_error = "entries は1〜10,000件で指定してください。";
  const std::string version_error = "schema_version は 1.0 である必要があります。";
  using Change = std::function<void(json::Value&)>;
  // An error of nullopt means the changed list must still pass, which marks the permitted edge:
  // 10,000 entries or a line id of 100 bytes pass, one more of either fails.
  struct Case {
    const char* what;
    Change change;
    std::optional<std::string> error;
  };
  // The inner lambda captures by copy because it runs after this call has returned, when
  // references to i, key and value would dangle.
  const auto at = [](std::size_t i, const char* key, json::Value value) -> Change {
    return [=](json::Value& edl) { edl["entries"][i][key] = value; };
  };
  // Entry 1 starts at 1000, so an end of 10 lies before it; entry 2 starts at 2000, so an end of
  // 2000 leaves an empty range, also refused. An empty object in entries gives the count error,
  // and an array in place of the whole list gives the version error. A missing takes array is
  // blamed on entry 0, the first one whose take cannot be found.
  const std::vector<Case> cases = {
      {"valid", [](json::Value&) {}, std::nullopt},
      {"10,000 entries", [](json::Value& edl) { edl = edl_with(10'000); }, std::nullopt},
      {"10,001 entries", [](json::Value& edl) { edl = edl_with(10'001); }, count_error},
      {"no entries", [](json::Value& edl) { edl["entries"] = json::Value::array(); }, count_error},
      {"entries not an array", [](json::Value& edl) { edl["entries"] = json::Value::object(); }, count_error},
      {"version 1", [](json::Value& edl) { edl["schema_version"] = 1; }, version_error},
      {"version 1.1", [](json::Value& edl) { edl["schema_version"] = "1.1"; }, version_error},
      {"not an object", [](json::Value& edl) { edl = json::Value::array(); }, version_error},
      {"start equals end", at(2, "source_end_ms", 2000u), entry_error(2)},
      {"end before start", at(1, "source_end_ms", 10u), entry_error(1)},
      {"index off by one", at(1, "index", 2u), entry_error(1)},
      {"index 1.0", at(1, "index", 1.0), entry_error(1)},
      {"negative start", at(0, "source_start_ms", -1), entry_error(0)},
      {"take not listed", at(2, "take", "take-09"), entry_error(2)},
      {"take a number", at(2, "take", 7), entry_error(2)},
      {"empty line id", at(1, "script_line_id", ""), entry_error(1)},
      {"line id of 100 bytes", at(1, "script_line_id", std::string(100, 'x')), std::nullopt},
      {"line id of 101 bytes", at(1, "script_line_id", std::string(101, 'x')), entry_error(1)},
      {"handle 2.0", at(2, "handle_out_ms", 2.0), entry_error(2)},
      {"handle missing", [](json::Value& edl) { edl["entries"][1].erase("handle_in_ms"); }, entry_error(1)},
      {"entry not an object", [](json::Value& edl) { edl["entries"][1] = 5; }, entry_error(1)},
      {"takes missing", [](json::Value& edl) { edl.erase("takes"); }, entry_error(0)},
      {"takes not an array", [](json::Value& edl) { edl["takes"] = "take-01"; }, entry_error(0)},
  };
  for (const auto& c : cases) {
    // Cases edit the list in place, so a shared one would carry each change into the next case.
    json::Value edl = edl_with(3);
    c.change(edl);
    auto checked = check_edl(edl);
    if (!c.error) {
      EXPECT_TRUE(checked.has_value()) << c.what << ": " << checked.error().message;
      continue;
    }
    // This must stop the test: calling error() below is undefined when the result holds a value.
    ASSERT_FALSE(checked.has_value()) << c.what;
    EXPECT_EQ(checked.error(), domain::LibraryError("script_edl_invalid", *c.error)) << c.what;
  }
}

// A plan that is absent, is no object or holds a string where the array belongs is not an error;
// it yields the same wrapper with empty subjects.
TEST(Edl, CoverageSubjectsCopyThePlansArrayOrAreEmpty) {
  const json::Value subjects = {{{"id", "s1"}}, {{"id", "s2"}}};
  const auto of = [](const json::Value& list) { return json::Value{{"schema_version", "1.0"}, {"subjects", list}}; };
  EXPECT_EQ(coverage_subjects(json::Value{{"coverageSubjects", subjects}}), of(subjects));
  EXPECT_EQ(coverage_subjects(json::Value{{"coverageSubjects", "s1"}}), of(json::Value::array()));
  EXPECT_EQ(coverage_subjects(json::Value::array()), of(json::Value::array()));
  EXPECT_EQ(coverage_subjects(std::nullopt), of(json::Value::array()));
}

class RunSnapshot : public ::testing::Test {
 protected:
  void put(std::string_view name, std::string_view bytes) { write_file(root.run(run_id) / std::string(name), bytes); }
  // A gtest ASSERT needs a function returning void, so a failed snapshot is recorded with EXPECT
  // and a default value goes back to the caller's comparisons.
  json::Value take() {
    auto state = snapshot(root.root(), run_id);
    EXPECT_TRUE(state.has_value()) << state.error().message;
    return state.value_or(json::Value());
  }
  WorkflowRoot root;
};

// The steps add to or overwrite the files of earlier ones, which shows the precedence:
// edl.draft.json is still there when the failed stage wins, and a stage is still marked failed
// when the final video wins.
TEST_F(RunSnapshot, StatusFollowsFinalVideoThenFailedStageThenDraft) {
  fs::create_directories(root.run(run_id));
  EXPECT_EQ(take(), (json::Value{{"runId", run_id}, {"status", "processing"}}));

  put("edl.draft.json", "{\"entries\":[]}");
  // The string "true" is not a boolean, so the snapshot below has no qaPassed key.
  put("qa-report.json", "{\"passed\":\"true\"}");
  EXPECT_EQ(take(), (json::Value{{"runId", run_id},
                                 {"status", "review"},
                                 {"stage", "edl"},
                                 {"edlDraft", {{"entries", json::Value::array()}}}}));

  // Stages are taken in key order, not in the order of the text: c stands first in the file but b
  // is reported. Key 0 sorts ahead of them, holds a number and is passed over. Since b has no
  // error text, the default message is expected.
  put("pipeline-state.json",
      R"({"stages":{"c":{"status":"failed","error":"c broke"},"b":{"status":"failed"},"a":{"status":"done"},"0":7}})");
  put("qa-report.json", "{\"passed\":false}");
  json::Value failed = take();
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["stage"], "b");
  EXPECT_EQ(failed["message"], "処理に失敗しました。");
  EXPECT_EQ(failed["qaPassed"], false);
  EXPECT_FALSE(failed.contains("finalVideoPath"));

  // Both stages failed and a sorts before b, so a's text is the message. It stays in the snapshot
  // even though final.mp4 turns the status to rendered.
  put("pipeline-state.json",
      R"({"stages":{"b":{"status":"failed","error":""},"a":{"status":"failed","error":"a broke"}}})");
  put("alignment.json", "[1]");
  put("final.mp4", "video");
  const json::Value rendered = take();
  EXPECT_EQ(rendered["status"], "rendered");
  EXPECT_EQ(rendered["stage"], "a");
  EXPECT_EQ(rendered["message"], "a broke");
  EXPECT_EQ(rendered["alignment"], json::Value::array({1}));
  EXPECT_EQ(rendered["finalVideoPath"], (root.run(run_id) / "final.mp4").string());
  EXPECT_EQ(rendered["pipelineState"]["stages"]["a"]["error"], "a broke");

  // An empty error text stays empty; a final.mp4 that is a directory is no video.
  fs::remove(root.run(run_id) / "final.mp4");
  fs::create_directory(root.run(run_id) / "final.mp4");
  put("pipeline-state.json", R"({"stages":{"b":{"status":"failed","error":""}}})");
  const json::Value empty_error = take();
  EXPECT_EQ(empty_error["status"], "failed");
  EXPECT_EQ(empty_error["message"], "");
}

// Both files end too early, so the path in the error tells which was read first: alignment.json,
// whose failure ends the snapshot.
TEST_F(RunSnapshot, TheFirstBrokenFileInReadingOrderIsTheError) {
  put("alignment.json", "{");
  put("qa-report.json", "{");
  auto state = snapshot(root.root(), run_id);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().code, "script_artifact_invalid");
  EXPECT_EQ(state.error().path, (root.run(run_id) / "alignment.json").string());
}

// Starts each test with an analysed run: alignment.json, without which render refuses, and a plan
// that supplies the coverage subjects.
class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root.run(run_id) / "alignment.json", "{}");
    write_file(root.run(run_id) / "production-plan.json",
               R"({"coverageSubjects":[{"id":"s1","label":"手元"}],"schemaVersion":1})");
  }
  std::expected<json::Value, domain::LibraryError> render_edl(const json::Value& edl) {
    return render(root.root().string(), "norbia", run_id, edl);
  }
  WorkflowRoot root;
  FakeBun bun;
};

TEST_F(Render, StoresTheEdlAndSubjectsThenAnswersTheRenderedSnapshot) {
  bun.control(R"(import { writeFileSync } from 'node:fs';
export default ({ runDirectory }) => { writeFileSync(runDirectory + '/final.mp4', 'mp4'); return 0; };
)");
  const json::Value edl = edl_with(2);
  auto rendered = render_edl(edl);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message;
  EXPECT_EQ((*rendered)["status"], "rendered");
  EXPECT_EQ((*rendered)["alignment"], json::Value::object());
  EXPECT_EQ(read_file(root.run(run_id) / "edl.json"), json::to_pretty_file_text(edl));
  // The plan's schemaVersion of 1 is not carried over; this file has its own schema_version, the
  // string 1.0.
  EXPECT_EQ(read_file(root.run(run_id) / "coverage-subjects.json"),
            "{\n  \"schema_version\": \"1.0\",\n  \"subjects\": [\n    {\n      \"id\": \"s1\",\n      \"label\": "
            "\"手元\"\n    }\n  ]\n}\n");
  const auto runs = bun.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], (json::Value{"src/cli.ts", "run", "--run-id", run_id, "--purpose", "publication"}));
  EXPECT_EQ(runs[0]["cwd"], root.client().string());
}

// Each refusal is set up alone: the bad list is sent while alignment.json exists, the valid one
// after its removal. Once the file is back, the control module decides the outcome.
TEST_F(Render, FailuresBeforeAndAfterThePipeline) {
  // Before: no run, no analysis result, a bad EDL (which leaves the stored one as it was).
  auto missing = render(root.root().string(), "norbia", "norbia-8", edl_with(1));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), domain::LibraryError("script_run_missing",
                                                  "解析済みの台本処理が見つかりません。先に動画を解析してください。",
                                                  root.run("norbia-8").string()));
  write_file(root.run(run_id) / "edl.json", "old");
  auto bad = render_edl(json::Value{{"schema_version", "1.0"}, {"entries", json::Value::array()}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "script_edl_invalid");
  EXPECT_EQ(read_file(root.run(run_id) / "edl.json"), "old");
  fs::remove(root.run(run_id) / "alignment.json");
  auto unanalysed = render_edl(edl_with(1));
  ASSERT_FALSE(unanalysed.has_value());
  EXPECT_EQ(unanalysed.error(), domain::LibraryError("script_artifact_missing", "解析結果が見つかりません。",
                                                     (root.run(run_id) / "alignment.json").string()));
  // The three refusals came before the pipeline was started; runs() reads a record that was never
  // written as an empty list.
  EXPECT_TRUE(bun.runs().empty());

  // After: a failed pipeline keeps the new files; a successful one without a video is incomplete.
  write_file(root.run(run_id) / "alignment.json", "{}");
  bun.control(
      "export default () => { process.stdout.write('rendering'); process.stderr.write('no encoder'); return 1; };\n");
  auto failed = render_edl(edl_with(1));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            domain::LibraryError("script_render_failed", "動画パイプラインが失敗しました: rendering\nno encoder"));
  // Unlike a refused list, this one was stored before the pipeline ran, and the failure does not
  // bring back the old text.
  EXPECT_EQ(read_file(root.run(run_id) / "edl.json"), json::to_pretty_file_text(edl_with(1)));
  bun.control("export default () => 0;\n");
  auto incomplete = render_edl(edl_with(1));
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(incomplete.error(),
            domain::LibraryError("script_render_incomplete", "パイプラインは終了しましたが、完成動画を確認できません。",
                                 (root.run(run_id) / "final.mp4").string()));
  // A process ended by a signal returns no exit code, and must count as a failed render, not an
  // incomplete one.
  bun.control("export default () => { process.kill(process.pid, 'SIGKILL'); };\n");
  auto killed = render_edl(edl_with(1));
  ASSERT_FALSE(killed.has_value());
  EXPECT_EQ(killed.error().code, "script_render_failed");
}

class Export : public ::testing::Test {
 protected:
  std::expected<std::string, domain::LibraryError> export_to(const fs::path& destination) {
    return export_video(root.root().string(), "norbia", run_id, destination.string());
  }
  WorkflowRoot root;
  TempDir out;
};

TEST_F(Export, RefusesWhatIsNoMp4DestinationOrNoVideo) {
  auto early = export_to(out.path() / "a.mp4");
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), domain::LibraryError("script_final_missing", "書き出す完成動画が見つかりません。",
                                                (root.run(run_id) / "final.mp4").string()));
  write_file(root.run(run_id) / "final.mp4", "the video");
  const std::string not_mp4 = "書き出し先は .mp4 の絶対パスで指定してください。";
  struct Case {
    std::string destination;
    domain::LibraryError error;
  };
  // The extension is compared exactly, so .MP4 is refused. A file named just .mp4 is refused too,
  // because std::filesystem sees a leading dot as part of the name and finds no extension. For a
  // missing folder the error's path is the folder, not the destination.
  const std::vector<Case> cases = {
      {"video.mp4", {"script_export_invalid", not_mp4, "video.mp4"}},
      {(out.path() / "video.MP4").string(), {"script_export_invalid", not_mp4, (out.path() / "video.MP4").string()}},
      {(out.path() / "video.mov").string(), {"script_export_invalid", not_mp4, (out.path() / "video.mov").string()}},
      {(out.path() / ".mp4").string(), {"script_export_invalid", not_mp4, (out.path() / ".mp4").string()}},
      {(out.path() / "video").string(), {"script_export_invalid", not_mp4, (out.path() / "video").string()}},
      {(out.path() / "nowhere" / "video.mp4").string(),
       {"script_export_invalid", "書き出し先フォルダが見つかりません。", (out.path() / "nowhere").string()}},
      {(root.run(run_id) / "final.mp4").string(),
       {"script_export_invalid", "書き出し先に完成動画そのものは指定できません。",
        (root.run(run_id) / "final.mp4").string()}},
  };
  // A hard link gives the video a second path. Comparing path texts would miss it, so the refusal
  // shows that the files themselves are compared.
  fs::create_hard_link(root.run(run_id) / "final.mp4", out.path() / "same.mp4");
  for (const auto& c : cases) {
    auto exported = export_video(root.root().string(), "norbia", run_id, c.destination);
    ASSERT_FALSE(exported.has_value()) << c.destination;
    EXPECT_EQ(exported.error(), c.error) << c.destination;
  }
  auto linked = export_to(out.path() / "same.mp4");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().message, "書き出し先に完成動画そのものは指定できません。");
  EXPECT_EQ(read_file(root.run(run_id) / "final.mp4"), "the video");
}

// The body of 3 << 20, or 3,145,728, bytes would expose a copy that stops after a short first
// chunk. The destination has mode 0600 beforehand and must have it after being replaced; under a
// umask of 022 a plainly created file would end up as 0644.
TEST_F(Export, CopiesOverAnExistingFileThroughATemporaryOne) {
  write_file(root.run(run_id) / "final.mp4", std::string(3 << 20, 'v'));
  const fs::path destination = out.path() / "書き出し.mp4";
  write_file(destination, "an older export");
  fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write);
  auto exported = export_to(destination);
  ASSERT_TRUE(exported.has_value()) << exported.error().message;
  EXPECT_EQ(*exported, destination.string());
  EXPECT_EQ(read_file(destination), std::string(3 << 20, 'v'));
  EXPECT_EQ(out.entries(), std::vector<std::string>{"書き出し.mp4"});
  EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A directory where the video should go fails the copy and is left alone.
  fs::create_directory(out.path() / "folder.mp4");
  auto over_directory = export_to(out.path() / "folder.mp4");
  ASSERT_FALSE(over_directory.has_value());
  EXPECT_EQ(over_directory.error().code, "script_export_failed");
  EXPECT_EQ(over_directory.error().message, "完成動画を書き出せません: " + platform::os_error_text(EISDIR));
  EXPECT_EQ(out.entries(), (std::vector<std::string>{"folder.mp4", "書き出し.mp4"}));
}

}  // namespace
