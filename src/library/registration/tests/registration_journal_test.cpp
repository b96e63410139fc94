/*
 * Checks the text form of the registration journal and the way it is put on disk. The text tests
 * compare journals by serialising them again with journal_bytes, so the exact layout pinned by one
 * test underpins the round trips of the others. The disk tests call persist_transaction_journal in
 * a temporary root through a FaultyFileOps, which counts calls and can fail a chosen one. Journals
 * come from prepared_new with single members changed, so altering its values shifts expectations
 * throughout.
 */
#include "library/registration/registration_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "library/registration/registration_directories.h"
#include "library/registration/registration_files.h"
#include "library/tests/media_files.h"
#include "platform/file_ops_twin.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileOps;
using platform::FileOp;
using ::testing::ElementsAre;

// Leaves phase and sidecar_before_hash at their defaults, which the tests expect to serialise as
// "prepared" and null. The four hashes use different letters, so two members swapped by the writer
// or the parser would show up.
RegistrationJournal prepared_new() {
  RegistrationJournal journal;
  journal.kind = TransactionKind::new_asset;
  journal.transaction_directory = ".velmora-asset-manager-registration-7-0";
  journal.asset_path = "/images/logo.png";
  journal.directory_created = true;
  journal.media_hash = std::string(64, 'a');
  journal.sidecar_after_hash = std::string(64, 'b');
  journal.catalog_before_hash = std::string(64, 'c');
  journal.catalog_after_hash = std::string(64, 'd');
  return journal;
}

TEST(JournalText, ReadsWhatItWritesInAnyOrderAndIgnoresUnknownMembers) {
  RegistrationJournal written = prepared_new();
  written.kind = TransactionKind::metadata_update;
  written.phase = TransactionPhase::catalog_published;
  written.sidecar_before_hash = std::string(64, 'e');
  auto read = parse_transaction_journal(journal_bytes(written));
  ASSERT_TRUE(read) << read.error();
  // Comparing the serialised text covers every member that the writer emits, without an equality
  // operator on the journal.
  EXPECT_EQ(journal_bytes(*read), journal_bytes(written));

  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  // Leaves out sidecar_before_hash, which must read the same as an explicit null. The nested value
  // under "extra" has to be skipped whole, and the spaces after the closing brace are accepted.
  const std::string reordered = R"({"catalog_after_hash": ")" + d + R"(", "extra": [1, {"x": null}],
    "phase": "prepared", "kind": "new", "version": 1, "asset_path": "/images/logo.png",
    "transaction_directory": ".velmora-asset-manager-registration-7-0", "directory_created": true,
    "media_hash": ")" + a + R"(", "sidecar_after_hash": ")" +
                                b + R"(", "catalog_before_hash": ")" + c + R"("}  )";
  read = parse_transaction_journal(reordered);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(journal_bytes(*read), journal_bytes(prepared_new()));
}

TEST(JournalText, RefusesWhatRecoveryCannotTrust) {
  const std::string good = journal_bytes(prepared_new());
  // The pattern must occur in the good text. If the layout changes and find returns npos, replace
  // throws std::out_of_range, so a stale pattern fails the test and cannot pass on unchanged text.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each edit of the good text breaks one rule: an unknown phase, a kind in the wrong case, a
  // version below zero or at 2^32, one past the unsigned 32-bit range, a repeated member, a
  // missing one. Removing directory_created takes its comma along, so the text is still valid JSON
  // and the refusal is about the member. The last two are trailing text and a root that is not an
  // object.
  const std::string refused[] = {
      replaced(R"("phase": "prepared")", R"("phase": "published")"),
      replaced(R"("kind": "new")", R"("kind": "New")"),
      replaced(R"("version": 1)", R"("version": -1)"),
      replaced(R"("version": 1)", R"("version": 4294967296)"),
      replaced(R"("version": 1)", R"("version": 1, "version": 1)"),
      replaced(R"("directory_created": true,)", ""),
      good + "x",
      "[]",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_transaction_journal(text));
  }
}

TEST(JournalBytes, AFreshJournalOfANewAssetHasANullBeforeHash) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  // Pins member order, two-space indentation and the final newline. An absent before-hash is
  // written as null and not left out.
  EXPECT_EQ(journal_bytes(prepared_new()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"kind\": \"new\",\n"
            "  \"phase\": \"prepared\",\n"
            "  \"transaction_directory\": \".velmora-asset-manager-registration-7-0\",\n"
            "  \"asset_path\": \"/images/logo.png\",\n"
            "  \"directory_created\": true,\n"
            "  \"media_hash\": \"" +
                a +
                "\",\n"
                "  \"sidecar_before_hash\": null,\n"
                "  \"sidecar_after_hash\": \"" +
                b +
                "\",\n"
                "  \"catalog_before_hash\": \"" +
                c +
                "\",\n"
                "  \"catalog_after_hash\": \"" +
                d +
                "\"\n"
                "}\n");
  RegistrationJournal update = prepared_new();
  update.kind = TransactionKind::collection_metadata_update;
  update.phase = TransactionPhase::catalog_published;
  update.sidecar_before_hash = std::string(64, 'e');
  const std::string text = journal_bytes(update);
  EXPECT_THAT(text, ::testing::HasSubstr("\"kind\": \"collection_metadata_update\",\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\"phase\": \"catalog_published\",\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\"sidecar_before_hash\": \"" + std::string(64, 'e') + "\",\n"));
}

class Persist : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first, because error paths are later compared with root as text and a symlink in
    // the temporary path could make them differ.
    root = fs::canonical(temp.path());
    fs::create_directory(root / "public");
  }
  // Opens the root through the same ops as the write, so counts and injected failures cover both
  // steps, and each call starts from a new handle.
  std::expected<void, JournalWriteError> persist(platform::FileOps& ops, const RegistrationJournal& journal) {
    auto directories = RegistrationDirectories::open_root(ops, root);
    EXPECT_TRUE(directories);
    return persist_transaction_journal(root, *directories, journal);
  }
  fs::path journal_path() const { return root / std::string(registration_journal_name); }

  testing::TempDir temp;
  fs::path root;
};

TEST_F(Persist, ReplacesTheJournalWithAPrivateFlushedFile) {
  FaultyFileOps ops;
  ASSERT_TRUE(persist(ops, prepared_new()));
  RegistrationJournal later = prepared_new();
  later.phase = TransactionPhase::media_published;
  ASSERT_TRUE(persist(ops, later));
  EXPECT_EQ(testing::file_content(journal_path()), journal_bytes(later));
  struct stat info{};
  ASSERT_EQ(::stat(journal_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_THAT(testing::entry_names(root), ElementsAre(std::string(registration_journal_name), "public"));
  // Temporary written and flushed, root flushed, renamed, journal and root flushed again.
  EXPECT_EQ(ops.count(FileOp::fsync), 8);
  // Two journals were persisted, so this is one rename for each, beside four flushes for each.
  EXPECT_EQ(ops.count(FileOp::renameat), 2);
}

TEST_F(Persist, TheTemporaryNameStartsWithTwoDotsAndSkipsATakenName) {
  // Reads the counter without advancing it, so the name built from it is the first one the next
  // persist will try.
  const std::uint64_t next = REGISTRATION_TEMP_NUMBER.load();
  const std::string taken = registration_temporary_name(registration_journal_name, next);
  EXPECT_THAT(taken, ::testing::StartsWith("..velmora-asset-manager-registration-journal.json.registration-" +
                                           std::to_string(::getpid()) + "-"));
  // The link dangles on purpose: a writer that followed it while creating its file would bring
  // "planted" into being, which is checked below.
  fs::create_symlink(root / "planted", root / taken);
  FaultyFileOps ops;
  ASSERT_TRUE(persist(ops, prepared_new()));
  EXPECT_EQ(testing::file_content(journal_path()), journal_bytes(prepared_new()));
  EXPECT_FALSE(fs::exists(root / "planted")) << "the planted link was not followed";
  EXPECT_TRUE(fs::is_symlink(root / taken));
}

TEST_F(Persist, AFailureSaysWhetherTheNewJournalIsAlreadyInPlace) {
  // nth counts calls of that one operation within a single persist, starting at 1. The replaced
  // member says whether the failure comes after the rename.
  struct Case {
    FileOp op;
    int nth;
    std::string message;
    std::string path;  // relative to the root; empty: the root
    bool replaced;
  };
  const std::string journal(registration_journal_name);
  // The flush order is temporary file, root, then after the rename the journal and the root again.
  // Flush 2 therefore fails with the old journal in place, while flushes 3 and 4 fail with the new
  // one already there.
  const Case cases[] = {
      {FileOp::write, 1, "ファイル内容を保存できません: ", "", false},
      {FileOp::fsync, 2, "保存先ディレクトリを同期できません: ", "", false},
      {FileOp::renameat, 1, "保持中のディレクトリ内でファイルを原子的に置き換えられません: ", journal, false},
      {FileOp::fsync, 3, "保存ファイルを同期できません: ", journal, true},
      {FileOp::fsync, 4, "保存先ディレクトリを同期できません: ", "", true},
  };
  // Kept apart from the ops of the cases, so that preparing the old journal does not use up the
  // calls they count.
  FaultyFileOps setup;
  ASSERT_TRUE(persist(setup, prepared_new()));
  RegistrationJournal later = prepared_new();
  later.phase = TransactionPhase::sidecar_published;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FaultyFileOps ops;
    ops.fail(c.op, c.nth, EIO);
    auto written = persist(ops, later);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().error.code, "registration_write_failed");
    EXPECT_EQ(written.error().error.message, c.message + platform::os_error_text(EIO));
    EXPECT_EQ(written.error().replaced, c.replaced);
    if (c.op == FileOp::write) {
      // The journal's temporary file at the root, named with this process and a counter.
      const fs::path temporary = written.error().error.path.value_or("");
      EXPECT_EQ(temporary.parent_path(), root);
      EXPECT_THAT(temporary.filename().string(),
                  ::testing::MatchesRegex("\\.\\.velmora-asset-manager-registration-journal\\.json\\.registration-" +
                                          std::to_string(::getpid()) + "-[0-9]+\\.tmp"));
    } else {
      EXPECT_EQ(written.error().error.path, (c.path.empty() ? root : root / c.path).string());
    }
    // The content on disk has to agree with the replaced flag, since a caller learns from that
    // flag which journal a later recovery would read.
    EXPECT_EQ(testing::file_content(journal_path()), journal_bytes(c.replaced ? later : prepared_new()));
    EXPECT_THAT(testing::entry_names(root), ElementsAre(journal, "public")) << "no temporary file is left";
    // Puts the prepared journal back, because the cases that fail after the rename leave the later
    // one behind.
    ASSERT_TRUE(persist(setup, prepared_new()));
  }
}

}  // namespace
}  // namespace library
