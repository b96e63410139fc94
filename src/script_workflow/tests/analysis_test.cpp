#include "script_workflow/analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/asset_inputs.h"
#include "platform/process.h"
#include "script_workflow/tests/workflow_fixture.h"

namespace {

using namespace script_workflow;
using namespace script_workflow::testing;

// The expected library names start with this id, as in "norbia-20240501-take-01.mp4".
constexpr const char* run_id = "norbia-20240501";

// A plan the analysis accepts. It is built anew for each call, so a test can spoil its copy
// without touching another's.
json::Value plan() {
  return json::Value{{"schemaVersion", 1},
                     {"candidateId", "c1"},
                     {"tracks", {{{"id", "t1"}}}},
                     {"dialogue", {{{"line", "こんにちは"}}}},
                     {"coverageSubjects", json::Value::array()}};
}

// One call the analysis made of the library, with what the source file held at that moment.
struct LibraryCall {
  std::string kind;  // "preflight" or "register"
  domain::RegistrationInput input;
  // Read during the call, since a converted take no longer exists when the test looks at the
  // record.
  std::string source_bytes;
  // Filled by a preflight; a registration leaves it unknown.
  fs::perms directory_permissions = fs::perms::unknown;  // of the source's directory
  // The checksum and the catalog version stay empty for a preflight; a registration records what
  // the analysis handed over.
  std::string checksum;
  std::string catalog_version;
  bool merge = false;
};

// A library that answers by a rule of the test and remembers every call.
struct FakeLibrary {
  std::vector<LibraryCall> calls;
  // The preflight's findings for a source path; default: a new asset.
  std::function<std::expected<FootagePreflight, domain::LibraryError>(const domain::RegistrationInput&)> decide =
      [](const domain::RegistrationInput& input) {
        // The checksum carries the file name, so a test can see that a registration got the
        // findings of its own take. With the three flags false, the take is registered without a
        // merge.
        return FootagePreflight{"sum:" + input.filename, "catalog-1", false, false, false};
      };
  // When set, a registration is recorded first and then fails with this error.
  std::optional<domain::LibraryError> register_error;

  // The returned functions hold a pointer to this object, so it must outlive the analysis that
  // uses them.
  FootageLibrary entries() {
    return FootageLibrary{
        [this](const std::string& root, const domain::RegistrationInput& input) {
          // The root has to arrive resolved: a symbolic link left in it would make the two texts
          // differ.
          EXPECT_EQ(root, fs::canonical(root).string());
          // Recorded before the rule is asked, so decide already counts this call: calls.size() is
          // 1 during the first preflight. The mask drops the set-id and sticky bits, leaving a
          // mode that compares directly with owner_all.
          calls.push_back({"preflight", input, source_of(input),
                           fs::status(fs::path(input.source_path).parent_path()).permissions() & fs::perms::all, "", "",
                           false});
          return decide(input);
        },
        [this](const std::string&, const domain::RegistrationInput& input, const std::string& checksum,
               const std::string& catalog_version,
               bool merge) -> std::expected<domain::AssetMetadata, domain::LibraryError> {
          calls.push_back({"register", input, source_of(input), fs::perms::unknown, checksum, catalog_version, merge});
          if (register_error) return std::unexpected(*register_error);
          domain::AssetMetadata metadata;
          metadata.id = "video-" + input.filename;
          // A merge answers the duplicate's own path: the first take's file.
          metadata.path = "//videos/" + (merge ? calls.front().input.filename : input.filename);
          return metadata;
        },
    };
  }

  static std::string source_of(const domain::RegistrationInput& input) {
    std::error_code missing;
    if (!fs::is_regular_file(input.source_path, missing)) return "<none>";
    return read_file(input.source_path);
  }
};

// The ffmpeg stand-in of tests/fixtures/media-tools first on PATH, its control directory (outside
// the TMPDIR the analysis must leave empty) writing "converted" as each conversion's output.
struct MediaTools {
  // PATH must already be set, as its old value is appended. The members are initialised in the
  // order they are declared, so control has to stay ahead of fake_media, which is built from it.
  explicit MediaTools(fs::path directory)
      : control(std::move(directory)),
        fake_media("TOLMIRA_FAKE_MEDIA", control.string()),
        path("PATH", media_tools().string() + ":" + std::string(std::getenv("PATH"))) {
    write_file(control / "still.jpg", "converted");
  }
  fs::path control;
  ScopedVariable fake_media;
  ScopedVariable path;
};

// GoogleTest makes a new object for each test, so calls, picked files and runs do not carry over.
// Within one test they do, which is why repeated analyses there often use new run ids.
class Analysis : public ::testing::Test {
 protected:
  // The default bytes are no real video, which is enough as long as no real ffmpeg has to read
  // them.
  fs::path footage(const std::string& name, std::string_view bytes = "video bytes") {
    const fs::path file = picked.path() / name;
    write_file(file, bytes);
    return file;
  }
  // The default script has spaces before it and two line feeds after it, so a plain call also
  // exercises the trimming: "script.txt" must hold the sentence and one line feed.
  std::expected<json::Value, domain::LibraryError> analyze_with(const std::vector<std::string>& files,
                                                                std::string_view script = "  台本です。\n\n",
                                                                const json::Value& production_plan = plan(),
                                                                std::string_view id = run_id) {
    return analyze(root.root().string(), "norbia", id, script, files, production_plan, library_fake.entries());
  }
  WorkflowRoot root;
  TempDir picked;
  FakeBun bun;
  FakeLibrary library_fake;
};

TEST_F(Analysis, ScriptFootageAndRunRefusalsComeBeforeAnyTake) {
  const std::string mp4 = footage("a.mp4").string();
  // The character takes three bytes in UTF-8, so this text is 300,000 bytes long. That it passes
  // shows the limit counts characters and not bytes.
  const std::string japanese_100000 = [] {
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "語";
    return text;
  }();
  EXPECT_TRUE(check_script(japanese_100000).has_value());
  const domain::LibraryError script_error("script_text_invalid", "台本は1文字以上100,000文字以内で入力してください。");
  // One character too many, white space including the ideographic space, no text at all, and a NUL
  // inside. The explicit length 3 keeps the last string from ending at its NUL.
  for (const std::string& script :
       {japanese_100000 + "語", std::string(" \n\t\u3000"), std::string(""), std::string("a\0b", 3)}) {
    auto refused = analyze_with({mp4}, script);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), script_error);
  }
  const domain::LibraryError count_error("script_footage_invalid", "撮影動画は1〜50本を指定してください。");
  EXPECT_EQ(analyze_with({}).error(), count_error);
  // One above the limit. The same path repeated is enough, because the number of takes is what is
  // refused; the test with fifty takes covers the limit itself.
  EXPECT_EQ(analyze_with(std::vector<std::string>(51, mp4)).error(), count_error);
  EXPECT_EQ(analyze_with({mp4}, "台本", plan(), "norbia_1").error().code, "invalid_script_run_id");

  fs::create_directories(root.client() / "runs");
  // The link leads nowhere, so a check that followed it would find the id free. The entry itself
  // must count as an existing run.
  fs::create_directory_symlink("/nonexistent", root.run(run_id));
  EXPECT_EQ(analyze_with({mp4}).error(),
            domain::LibraryError("script_run_exists",
                                 "同じ実行IDの台本処理がすでに存在します。もう一度解析を開始してください。",
                                 root.run(run_id).string()));
  // After all these refusals the library must not have been asked and the pipeline must not have
  // started.
  EXPECT_TRUE(library_fake.calls.empty());
  EXPECT_TRUE(bun.runs().empty());
}

TEST_F(Analysis, EachTakeMustBeAReadableVideoFile) {
  // A directory with a video's extension, so the name alone cannot let it through.
  fs::create_directory(picked.path() / "folder.mp4");
  // The byte 0xff occurs nowhere in valid UTF-8, so this name has no text form.
  const fs::path bad_name = picked.path() / "take-\xff.mp4";
  write_file(bad_name, "video");
  // The link's own name is plain ASCII. Its refusal shows that the name it resolves to is judged
  // as well.
  fs::create_symlink(bad_name, picked.path() / "link.mp4");
  struct Case {
    std::string given;
    domain::LibraryError error;
  };
  const std::string missing = (picked.path() / "missing.mp4").string();
  // The errors name the path as it was given, even for the link whose target is at fault. A file
  // called just ".mp4" is refused because std::filesystem sees a leading dot as part of the stem
  // and finds no extension.
  const std::vector<Case> cases = {
      {missing,
       {"script_footage_unreadable", "撮影動画を確認できません: No such file or directory (os error 2)", missing}},
      {(picked.path() / "folder.mp4").string(),
       {"script_footage_unreadable", "撮影動画がファイルではありません。", (picked.path() / "folder.mp4").string()}},
      {footage("clip.mkv").string(),
       {"script_footage_invalid", "MP4 / MOV / WebM の撮影動画だけを追加できます。",
        (picked.path() / "clip.mkv").string()}},
      {footage("clip").string(),
       {"script_footage_invalid", "MP4 / MOV / WebM の撮影動画だけを追加できます。",
        (picked.path() / "clip").string()}},
      {footage(".mp4").string(),
       {"script_footage_invalid", "MP4 / MOV / WebM の撮影動画だけを追加できます。",
        (picked.path() / ".mp4").string()}},
      // The library reopens a take from its text, which a path that is not UTF-8 does not have.
      {(picked.path() / "link.mp4").string(),
       {"script_footage_unreadable",
        "撮影動画を確認できません: Invalid or incomplete multibyte or wide character (os error 84)",
        (picked.path() / "link.mp4").string()}},
  };
  for (const auto& c : cases) {
    // A good take goes first, so the refusal must come from the second and still stop the whole
    // run.
    auto refused = analyze_with({footage("first.mp4").string(), c.given});
    ASSERT_FALSE(refused.has_value()) << c.given;
    EXPECT_EQ(refused.error(), c.error) << c.given;
  }
  EXPECT_FALSE(fs::exists(root.run(run_id)));
  EXPECT_TRUE(bun.runs().empty());
}

TEST_F(Analysis, RegistersEveryTakeThenRunsThePipelineOnTheLibraryFiles) {
  // Capital extensions and a space in the name: the library names below have the extension in
  // lower case and keep nothing else of the picked name.
  const fs::path mp4 = footage("first take.MP4", "mp4 bytes");
  const fs::path webm = footage("second.WEBM", "webm bytes");
  // The pipeline leaves a draft and exits with 3, which counts as finished; with no video and no
  // failed stage, the draft makes the status "review".
  bun.control(R"(import { writeFileSync } from 'node:fs';
export default ({ runDirectory }) => {
  writeFileSync(runDirectory + '/edl.draft.json', '{"entries":[]}');
  process.stderr.write('needs review');
  return 3;
};
)");
  auto analysed = analyze_with({mp4.string(), webm.string()});
  ASSERT_TRUE(analysed.has_value()) << analysed.error().message;
  // Compared as a whole, so an additional key, such as a message, would fail the test too.
  EXPECT_EQ(*analysed, (json::Value{{"runId", run_id},
                                    {"status", "review"},
                                    {"stage", "edl"},
                                    {"edlDraft", {{"entries", json::Value::array()}}}}));

  // Two takes give preflight, register, preflight, register, so the second take starts at index 2.
  ASSERT_EQ(library_fake.calls.size(), 4u);
  const LibraryCall& first = library_fake.calls[0];
  EXPECT_EQ(first.kind, "preflight");
  EXPECT_EQ(first.input.source_path, mp4.string());
  EXPECT_EQ(first.input.type, "video");
  EXPECT_EQ(first.input.filename, std::string(run_id) + "-take-01.mp4");
  EXPECT_EQ(first.input.label, "ノルビア撮影テイク 01");
  EXPECT_EQ(first.input.description, "話者がカメラに向かって話す、音声付きの撮影映像です。");
  EXPECT_EQ(first.input.account_scopes, std::vector<std::string>{"norbia"});
  EXPECT_EQ(first.input.tags, (std::vector<std::string>{"話者", "撮影動画", "トーク"}));
  EXPECT_EQ(first.input.recommended_uses, std::vector<std::string>{"台本動画の編集"});
  EXPECT_TRUE(first.input.avoid_uses.empty());
  EXPECT_TRUE(first.input.aliases.empty());
  EXPECT_EQ(first.input.provenance.source_type, "client_provided");
  EXPECT_EQ(first.input.provenance.source, "ノルビア撮影アップロード");
  EXPECT_EQ(first.input.provenance.license_status, "verified");
  // What the user did not state about the source must stay unset.
  EXPECT_FALSE(first.input.provenance.creator || first.input.provenance.license || first.input.provenance.landing_url);
  EXPECT_TRUE(first.input.provenance.further.empty());
  EXPECT_EQ(first.input.origin.account, "norbia");
  EXPECT_TRUE(first.input.origin.episode_ids.empty());
  EXPECT_EQ(json::Value(first.input.origin.further), (json::Value{{"runId", run_id}}));
  const LibraryCall& registered = library_fake.calls[1];
  EXPECT_EQ(registered.kind, "register");
  // The checksum and version come back from this take's own preflight, which ties the registration
  // to what was checked.
  EXPECT_EQ(registered.checksum, "sum:" + std::string(run_id) + "-take-01.mp4");
  EXPECT_EQ(registered.catalog_version, "catalog-1");
  EXPECT_FALSE(registered.merge);
  EXPECT_EQ(library_fake.calls[2].input.filename, std::string(run_id) + "-take-02.webm");
  EXPECT_EQ(library_fake.calls[2].input.label, "ノルビア撮影テイク 02");

  const fs::path run = root.run(run_id);
  EXPECT_EQ(read_file(run / "script.txt"), "台本です。\n");
  EXPECT_EQ(read_file(run / "production-plan.json"), json::to_pretty_file_text(plan()));
  const auto runs = bun.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["cwd"], root.client().string());
  const std::string library_dir = (root.root() / "public" / "videos").string();
  // The pipeline is given the library's files and not the picked ones: "//videos/" in the metadata
  // stands for "public/videos" under the root. The takes keep their order.
  EXPECT_EQ(runs[0]["argv"],
            (json::Value{"src/cli.ts", "run", "--run-id", run_id, "--purpose", "publication", "--script",
                         (run / "script.txt").string(), "--footage", library_dir + "/" + run_id + "-take-01.mp4",
                         "--footage", library_dir + "/" + run_id + "-take-02.webm"}));
}

TEST_F(Analysis, ADuplicateMergesAndAConflictStopsTheRun) {
  const fs::path mp4 = footage("take.mp4");
  library_fake.decide = [this](const domain::RegistrationInput& input) {
    // The second take is the first one's content again.
    const bool again = input.filename.ends_with("-take-02.mp4");
    // The version is the number of calls so far, this one included: "v1" for the first take and,
    // after its registration, "v3" for the second.
    return FootagePreflight{"same", "v" + std::to_string(library_fake.calls.size()), again, again, false};
  };
  auto merged = analyze_with({mp4.string(), mp4.string()});
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  ASSERT_EQ(library_fake.calls.size(), 4u);
  EXPECT_FALSE(library_fake.calls[1].merge);
  EXPECT_TRUE(library_fake.calls[3].merge);
  // "v3" shows that the second take is registered with the version of its own preflight and not
  // with the "v1" of the first.
  EXPECT_EQ(library_fake.calls[3].catalog_version, "v3");
  const std::string first_file = (root.root() / "public" / "videos" / (std::string(run_id) + "-take-01.mp4")).string();
  // Positions 9 and 11 are the values after the two "--footage" options. A merged take is still
  // passed as a take of its own, but both point to the one stored file.
  EXPECT_EQ(bun.runs()[0]["argv"][9], first_file);
  EXPECT_EQ(bun.runs()[0]["argv"][11], first_file);

  // Starts the count afresh, so the size checked below belongs to the conflicting run alone.
  library_fake.calls.clear();
  library_fake.decide = [](const domain::RegistrationInput&) {
    // Here just the last flag is set, the one that stands for a conflict.
    return FootagePreflight{"other", "v", false, false, true};
  };
  auto conflict = analyze_with({mp4.string()}, "台本", plan(), "norbia-2");
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(),
            domain::LibraryError("script_footage_conflict",
                                 "同名の撮影素材がすでに存在します。新しい実行IDでやり直してください。", mp4.string()));
  // The preflight is the sole call: a conflict ends the analysis before a registration and before
  // the run directory is made.
  EXPECT_EQ(library_fake.calls.size(), 1u);
  EXPECT_FALSE(fs::exists(root.run("norbia-2")));

  // The library's own refusals pass unchanged.
  library_fake.decide = [](const domain::RegistrationInput&) -> std::expected<FootagePreflight, domain::LibraryError> {
    return std::unexpected(domain::LibraryError("library_unhealthy", "素材ライブラリに問題があります。", "/x"));
  };
  EXPECT_EQ(analyze_with({mp4.string()}, "台本", plan(), "norbia-3").error(),
            domain::LibraryError("library_unhealthy", "素材ライブラリに問題があります。", "/x"));
}

TEST_F(Analysis, AMovTakeIsConvertedIntoAPrivateTemporaryFileThatIsRemovedAfterwards) {
  // A real second of video with sound, made by the system's ffmpeg.
  const fs::path mov = picked.path() / "clip.MOV";
  platform::ProcessLaunch make;
  make.program = "/usr/bin/ffmpeg";
  if (!fs::exists(make.program)) GTEST_SKIP() << "needs ffmpeg";
  make.arguments = {
      "-v",   "error",     "-f",        "lavfi",           "-i",   "testsrc=duration=1:size=160x120:rate=10",
      "-f",   "lavfi",     "-i",        "sine=duration=1", "-c:v", "mpeg4",
      "-c:a", "pcm_s16le", "-shortest", mov.string()};
  // value() throws if ffmpeg could not be started at all, while the assertion covers a start that
  // ended in failure.
  ASSERT_TRUE(platform::run_process(make).value().exit.success());
  // The system's directories come first, so a search of PATH meets the ffmpeg checked above before
  // one from a later directory.
  const ScopedVariable path("PATH", "/usr/bin:/bin:" + std::string(std::getenv("PATH")));

  auto analysed = analyze_with({mov.string()});
  ASSERT_TRUE(analysed.has_value()) << analysed.error().message;
  ASSERT_EQ(library_fake.calls.size(), 2u);
  const LibraryCall& preflight = library_fake.calls[0];
  EXPECT_EQ(preflight.input.filename, std::string(run_id) + "-take-01.mp4");
  const fs::path converted = preflight.input.source_path;
  // The temporary name ends in the take's position counted from 0, while the library name counts
  // from 1: "-0.mp4" here belongs to "take-01".
  EXPECT_EQ(converted.filename(), "velmora-" + std::string(run_id) + "-" + std::to_string(::getpid()) + "-0.mp4");
  // The conversion lies one level down, in a directory of its own under the temporary directory,
  // and mode 0700 on it keeps other users out.
  EXPECT_EQ(converted.parent_path().parent_path(), bun.temporary());
  EXPECT_EQ(preflight.directory_permissions, fs::perms::owner_all);
  // An MP4 with its index at the front: "ftyp" first, "moov" before "mdat".
  ASSERT_GT(preflight.source_bytes.size(), 1000u);
  // An MP4 box begins with a four-byte size followed by its four-byte type, so the type of the
  // first box stands at offset 4.
  EXPECT_EQ(preflight.source_bytes.substr(4, 4), "ftyp");
  EXPECT_LT(preflight.source_bytes.find("moov"), preflight.source_bytes.find("mdat"));
  // The converted file must survive unchanged until the registration; it may be removed just after
  // that.
  EXPECT_EQ(library_fake.calls[1].source_bytes, preflight.source_bytes);
  EXPECT_TRUE(TempDir::entries_of(bun.temporary()).empty());
}

TEST_F(Analysis, AConversionWritesItsStandardOutputToTheNullDevice) {
  const MediaTools media(picked.path() / "media");
  if (fs::exists("/opt/homebrew/bin/ffmpeg") || fs::exists("/usr/local/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg installed";
  auto analysed = analyze_with({footage("take.mov").string()});
  ASSERT_TRUE(analysed.has_value()) << analysed.error().message;
  EXPECT_EQ(read_file(media.control / "ffmpeg.stdout"), "/dev/null\n");
}

TEST_F(Analysis, FiftyMovTakesAreNumberedAndConvertedOneAtATime) {
  const MediaTools media(picked.path() / "media");
  if (fs::exists("/opt/homebrew/bin/ffmpeg") || fs::exists("/usr/local/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg installed";
  std::vector<std::string> files;
  // Fifty is the largest number of takes accepted, and it also takes the numbering past one digit.
  for (int i = 0; i < 50; ++i) files.push_back(footage("take" + std::to_string(i) + ".mov").string());
  auto analysed = analyze_with(files);
  ASSERT_TRUE(analysed.has_value()) << analysed.error().message;
  // Fifty takes with a preflight and a registration each.
  ASSERT_EQ(library_fake.calls.size(), 100u);
  const std::string runs = read_file(media.control / "runs.tsv");
  for (int i = 0; i < 50; ++i) {
    // The values 0 to 8 of i become "01" to "09"; from 9 on the number has two digits of its own,
    // up to "50".
    const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
    // The preflights are at the even positions: take 10, with i = 9, is at 18 and its registration
    // at 19.
    const LibraryCall& call = library_fake.calls[2 * i];
    EXPECT_EQ(call.input.label, "ノルビア撮影テイク " + number);
    EXPECT_EQ(call.input.filename, std::string(run_id) + "-take-" + number + ".mp4");
    EXPECT_EQ(call.source_bytes, "converted");
    // Here i is used as it is, without padding, so the last take, "50", has a temporary name
    // ending in "-49.mp4".
    const std::string temporary = "velmora-" + std::string(run_id) + "-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(i) + ".mp4";
    EXPECT_EQ(fs::path(call.input.source_path).filename(), temporary);
    // The search includes the ending, so "-1.mp4" cannot be mistaken for part of "-10.mp4".
    EXPECT_NE(runs.find(temporary), std::string::npos);
  }
  // The arguments of one conversion, in order.
  const std::string first_line = runs.substr(0, runs.find('\n'));
  // The "file:" prefix makes ffmpeg take the rest as a file name whatever it looks like. The
  // question mark in "0:a:0?" makes the sound optional, so a silent take converts too, and
  // "+faststart" puts the index at the front.
  const std::string expected = "ffmpeg\t-y\t-i\tfile:" + files[0] +
                               "\t-map\t0:v:0\t-map\t0:a:0?\t-c:v\tlibx264\t-preset\tmedium\t-crf\t18\t-pix_fmt\t"
                               "yuv420p\t-c:a\taac\t-b:a\t192k\t-movflags\t+faststart\t" +
                               library_fake.calls[0].input.source_path + "\tnone";
  EXPECT_EQ(first_line, expected);
  EXPECT_TRUE(TempDir::entries_of(bun.temporary()).empty());
}

TEST_F(Analysis, AFailedConversionOrRegistrationLeavesNoTemporaryFile) {
  const MediaTools media(picked.path() / "media");
  write_file(media.control / "ffmpeg.plan", "fail");
  if (fs::exists("/opt/homebrew/bin/ffmpeg") || fs::exists("/usr/local/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg installed";
  const fs::path mov = footage("a.mov");
  auto failed = analyze_with({mov.string()});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), domain::LibraryError("script_transcode_failed",
                                                 "動画パイプラインが失敗しました: fake ffmpeg: failed on purpose"));
  // The conversion comes before the preflight, so the library hears nothing of a take that could
  // not be converted.
  EXPECT_TRUE(library_fake.calls.empty());
  EXPECT_EQ(TempDir::entries_of(bun.temporary()), std::vector<std::string>{});

  // Clears the planned failure and the count, so the next conversion succeeds and the registration
  // becomes the step that fails.
  fs::remove(media.control / "ffmpeg.plan");
  fs::remove(media.control / "ffmpeg.count");
  library_fake.register_error = domain::LibraryError("registration_stale", "カタログが変わりました。");
  EXPECT_EQ(analyze_with({mov.string()}).error(), *library_fake.register_error);
  ASSERT_EQ(library_fake.calls.size(), 2u);
  // The converted file was still there when the registration failed, so its removal, checked next,
  // has to happen on the error path.
  EXPECT_EQ(library_fake.calls[1].source_bytes, "converted");
  EXPECT_TRUE(TempDir::entries_of(bun.temporary()).empty());
  EXPECT_FALSE(fs::exists(root.run(run_id)));

  // With an empty directory as the whole of PATH no ffmpeg can be found. This is a failure to
  // start, with its own code and the take's path, unlike the failed conversion above.
  TempDir empty;
  const ScopedVariable no_tools("PATH", empty.path().string());
  auto unavailable = analyze_with({mov.string()});
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error(),
            domain::LibraryError("script_transcode_unavailable",
                                 "MOV変換用のffmpegを起動できません: No such file or directory (os error 2)",
                                 mov.string()));
}

// ffmpeg is found, but the temporary directory its output goes to cannot hold the conversion's
// private directory: that directory is the failure, not a missing ffmpeg.
TEST_F(Analysis, AnUnusableTemporaryDirectoryIsToldAsItself) {
  const MediaTools media(picked.path() / "media");
  if (fs::exists("/opt/homebrew/bin/ffmpeg") || fs::exists("/usr/local/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg installed";
  const fs::path mov = footage("a.mov");
  // A regular file where a directory is needed gives ENOTDIR, while the missing path gives ENOENT;
  // both must lead to the same code with their own cause.
  const fs::path plain_file = footage("not-a-directory");
  const std::pair<fs::path, std::string> cases[] = {
      {picked.path() / "gone", "No such file or directory (os error 2)"},
      {plain_file, "Not a directory (os error 20)"},
  };
  for (const auto& [temporary, cause] : cases) {
    SCOPED_TRACE(temporary.string());
    const ScopedVariable tmpdir("TMPDIR", temporary.string());
    auto refused = analyze_with({mov.string()});
    ASSERT_FALSE(refused.has_value());
    // The path told is the temporary directory and not the take, since the directory is what
    // failed.
    EXPECT_EQ(refused.error(),
              domain::LibraryError("script_run_unwritable", "MOV変換用の一時フォルダを作成できません: " + cause,
                                   temporary.string()));
    EXPECT_FALSE(fs::exists(media.control / "runs.tsv"));  // ffmpeg never ran
    EXPECT_TRUE(library_fake.calls.empty());
    EXPECT_FALSE(fs::exists(root.run(run_id)));
  }
}

// A take whose name ffmpeg could read as something else (a pattern, a protocol, an option) is
// converted from that one file by the real ffmpeg.
TEST_F(Analysis, AMovTakeIsReadAsItselfWhateverItsName) {
  platform::ProcessLaunch make;
  make.program = "/usr/bin/ffmpeg";
  if (!fs::exists(make.program)) GTEST_SKIP() << "needs ffmpeg";
  const ScopedVariable path("PATH", "/usr/bin:/bin:" + std::string(std::getenv("PATH")));
  std::vector<std::string> files;
  // The names bring a leading hyphen, a number pattern, wildcards and a protocol prefix, which
  // ffmpeg could act on if it were handed them bare.
  for (const char* name : {"-take%d [1]?*.MOV", "concat:take.mov", "take1 [1]?*.MOV"}) {
    const fs::path mov = picked.path() / name;
    // The third file is the one a pattern of the first would find: 320 x 240 where the others are 160 x 120.
    const std::string size = files.size() == 2 ? "320x240" : "160x120";
    // Making the files needs the "file:" prefix as well, or "concat:take.mov" would be read as a
    // protocol. The format is named outright, so it does not hang on the file name.
    make.arguments = {"-v",
                      "error",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc=duration=0.5:rate=10:size=" + size,
                      "-c:v",
                      "mpeg4",
                      "-f",
                      "mov",
                      "file:" + mov.string()};
    ASSERT_TRUE(platform::run_process(make).value().exit.success()) << name;
    files.push_back(mov.string());
  }
  // The third file stays on disk as a decoy but is not handed over as a take.
  files.pop_back();
  auto analysed = analyze_with(files);
  ASSERT_TRUE(analysed.has_value()) << analysed.error().message;
  ASSERT_EQ(library_fake.calls.size(), 4u);
  // Positions 0 and 2 are the preflights of the two takes, made while their converted files
  // existed.
  for (const std::size_t call : {0u, 2u}) {
    // The converted take keeps the size of its own source: avc1 with a 160 x 120 visual entry.
    const std::string& bytes = library_fake.calls[call].source_bytes;
    // The search starts at "stsd", the box with the sample descriptions, because "avc1" may also
    // stand among the brands at the head of the file. If "stsd" is missing, the search starts at
    // npos, finds nothing and the assertion fails.
    const std::size_t avc1 = bytes.find("avc1", bytes.find("stsd"));
    ASSERT_NE(avc1, std::string::npos);
    // Reads two bytes as one big-endian number. The casts to unsigned keep a byte above 127 from
    // turning negative: 0x00 and 0xA0 give 160.
    const auto at = [&](std::size_t offset) {
      return (static_cast<unsigned char>(bytes[avc1 + offset]) << 8) |
             static_cast<unsigned char>(bytes[avc1 + offset + 1]);
    };
    EXPECT_EQ(at(28), 160);  // width, 24 bytes into the sample entry after its type
    // The height follows the two bytes of the width, hence 28 + 2.
    EXPECT_EQ(at(30), 120);
  }
}

TEST_F(Analysis, APlanWithoutItsFrameIsRefusedAfterTheScriptIsWritten) {
  const fs::path mp4 = footage("a.mp4");
  // Numbers the run ids, because a refused plan leaves its run directory behind and the same id
  // would then be refused as taken.
  int n = 0;
  // The version must be the integer 1, so 2, 1.0 and the text "1" all fail. The others empty the
  // candidate id, empty the tracks, drop the dialogue and replace the plan with an array.
  for (const std::function<void(json::Value&)>& change : std::vector<std::function<void(json::Value&)>>{
           [](json::Value& p) { p["schemaVersion"] = 2; },
           [](json::Value& p) { p["schemaVersion"] = 1.0; },
           [](json::Value& p) { p["schemaVersion"] = "1"; },
           [](json::Value& p) { p["candidateId"] = ""; },
           [](json::Value& p) { p["tracks"] = json::Value::array(); },
           [](json::Value& p) { p.erase("dialogue"); },
           [](json::Value& p) { p = json::Value::array(); },
       }) {
    json::Value bad = plan();
    change(bad);
    const std::string id = "norbia-plan-" + std::to_string(n++);
    auto refused = analyze_with({mp4.string()}, "台本", bad, id);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error(), domain::LibraryError("script_production_plan_invalid",
                                                    "台本の編集タイムラインが不正です。候補を選び直してください。"));
    // The script is already in place when the plan is refused, while the plan itself is not
    // written.
    EXPECT_EQ(read_file(root.run(id) / "script.txt"), "台本\n");
    EXPECT_FALSE(fs::exists(root.run(id) / "production-plan.json"));
  }
  EXPECT_TRUE(bun.runs().empty());
}

TEST_F(Analysis, OnlyExitCodesZeroAndThreeFinishTheRun) {
  const fs::path mp4 = footage("a.mp4");
  // Exit code 0 without a file written: the run has finished, but with neither video, failed stage
  // nor draft the status stays "processing".
  bun.control("export default () => 0;\n");
  auto processing = analyze_with({mp4.string()}, "台本", plan(), "norbia-ok");
  ASSERT_TRUE(processing.has_value());
  EXPECT_EQ((*processing)["status"], "processing");

  // Longer than the message may be, so the test shows which end of the output is kept.
  std::string long_output(3000, 'o');
  bun.control("export default () => { process.stdout.write('" + long_output +
              "'); process.stderr.write('stopped at alignment'); return 1; };\n");
  auto failed = analyze_with({mp4.string()}, "台本", plan(), "norbia-fail");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "script_analysis_failed");
  // The end of the output is kept, up to 1,200 characters. The error text has 20 and the line feed
  // before it 1, which leaves 1,179 of the 3,000 letters.
  EXPECT_EQ(failed.error().message,
            "動画パイプラインが失敗しました: " + std::string(1200 - 21, 'o') + "\nstopped at alignment");

  // A process ended by a signal has no exit code of its own, and it must count as a failure too.
  bun.control("export default () => { process.kill(process.pid, 'SIGKILL'); };\n");
  EXPECT_EQ(analyze_with({mp4.string()}, "台本", plan(), "norbia-killed").error().code, "script_analysis_failed");
  // The run directory stays: its id is taken.
  EXPECT_EQ(analyze_with({mp4.string()}, "台本", plan(), "norbia-killed").error().code, "script_run_exists");
}

}  // namespace
