/*
 * Checks how drafts are added to the local schedule file and how that file is read back. Each test
 * works in its own temporary root, adds drafts through the public call or writes the file by hand,
 * then compares what the loader returns. Concurrent writers, leftovers under the temporary name
 * and malformed contents are covered.
 */
#include "posting/posting_schedule.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "posting_test_root.h"

namespace {

namespace fs = std::filesystem;
using posting::testing::read_file;
using posting::testing::Root;
using posting::testing::write_file;

json::Value draft(const std::string& id) {
  return json::Value{{"id", id},
                     {"account", "acme"},
                     {"title", "告知"},
                     {"scheduledAt", "2025-03-02T10:00:00.000Z"},
                     {"platforms", {"instagram"}}};
}

// Gives the ids in file order. A schedule that cannot be loaded makes value() throw, which fails
// the test.
std::vector<std::string> stored_ids(const Root& root) {
  auto document = posting::commands::load_local_posting_schedule(root.path());
  std::vector<std::string> ids;
  for (const auto& post : document.value()["posts"]) ids.push_back(post["id"].get<std::string>());
  return ids;
}

// Without cloud.mjs the tools answer nothing and every insertion is local.
TEST(PostingSchedule, InsertionsOfOneProcessNeverLoseEachOther) {
  Root root;
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&root, i] {
      auto added =
          posting::commands::add_posting_calendar_draft(root.path().string(), draft("post-" + std::to_string(i)));
      EXPECT_TRUE(added.has_value()) << added.error().message;
    });
  }
  for (auto& writer : writers) writer.join();
  auto ids = stored_ids(root);
  // The threads finish in no fixed order, so only the set of ids can be compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids,
            (std::vector<std::string>{"post-0", "post-1", "post-2", "post-3", "post-4", "post-5", "post-6", "post-7"}));
}

TEST(PostingSchedule, ATemporaryFileLeftBehindOrPlantedIsNeverWrittenThrough) {
  Root root;
  // The name carries the process id. The insertion runs inside the test process, so getpid gives
  // the same number here.
  const fs::path temporary = root.path() / "posting" / ("schedule.tmp-" + std::to_string(::getpid()));
  const fs::path outside = root.path() / "outside.txt";
  write_file(outside, "keep me");
  fs::create_symlink(outside, temporary);
  ASSERT_TRUE(posting::commands::add_posting_calendar_draft(root.path().string(), draft("first")).has_value());
  EXPECT_EQ(read_file(outside), "keep me");

  // A plain file this time: the insertion must get past it and leave nothing under that name.
  write_file(temporary, "left by a rename that failed");
  ASSERT_TRUE(posting::commands::add_posting_calendar_draft(root.path().string(), draft("second")).has_value());
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(stored_ids(root), (std::vector<std::string>{"first", "second"}));
}

TEST(PostingSchedule, LocalReadingKeepsEveryMemberAndRefusesTextThatIsNotUtf8) {
  Root root;
  // A missing file reads as an empty schedule, and reading does not create it.
  EXPECT_EQ(posting::commands::load_local_posting_schedule(root.path()),
            json::Value({{"posts", json::Value::array()}, {"schemaVersion", 1u}}));
  EXPECT_FALSE(fs::exists(root.schedule()));

  write_file(root.schedule(), R"({"extra": {"z": 1, "a": [1.5]}, "posts": "not a list"})");
  // A "posts" that is no list comes back as it stands, and no schemaVersion is added to a file
  // that lacks one.
  EXPECT_EQ(posting::commands::load_local_posting_schedule(root.path()),
            json::Value({{"extra", {{"z", 1u}, {"a", {1.5}}}}, {"posts", "not a list"}}));

  // The byte 0xFF cannot occur in UTF-8, so the whole file is refused rather than repaired.
  write_file(root.schedule(), "{\"posts\": [], \"note\": \"\xFF\"}");
  auto unreadable = posting::commands::load_local_posting_schedule(root.path());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(),
            domain::LibraryError("posting_schedule_unreadable",
                                 "投稿スケジュールを読み込めませんでした: stream did not contain valid UTF-8",
                                 root.schedule().string()));
}

}  // namespace
