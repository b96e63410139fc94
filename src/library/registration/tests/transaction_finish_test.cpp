// Finishing and clean-up of a transaction, the errors every step builds, and the preparation's
// own refusals: each leaves nothing of the transaction behind and never removes what it cannot
// prove it created.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "library/registration/registration_directories.h"
#include "library/registration/registration_files.h"
#include "library/registration/registration_transaction.h"
#include "library/registration/tests/transaction_fixture.h"
#include "library/validation/validation.h"
#include "platform/file_ops_twin.h"
#include "platform/sha256.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileOps;
using testing::TransactionLibrary;
using testing::Tree;

// Fixed, so that the tests can create the directory themselves and work out its path.
constexpr std::string_view working_name = ".velmora-asset-manager-registration-4242-0";

TEST(PostValidationError, CarriesTheFirstIssueOrSaysNoCauseWasFound) {
  const fs::path fallback = "/r/public/catalog.json";
  // The issue lists asset id before path, while the expected error lists path before asset id, so
  // the values must not be copied across by position.
  const domain::ValidationIssue with_path{"duplicate_asset_id", "素材IDが重複しています。", "logo", "/r/x.asset.json",
                                          "id"};
  const domain::ValidationIssue without_path{"catalog_missing", "カタログがありません。", std::nullopt, std::nullopt,
                                             std::nullopt};
  struct Case {
    const domain::ValidationIssue* issue;
    domain::LibraryError expected;
  };
  const std::string phrase = "保存後のライブラリ検証に失敗したため、変更を取り消しました: ";
  // With no issue the error still has the full phrase and the fallback path. An issue without a
  // path also takes the fallback, and its asset id and field stay unset.
  const std::vector<Case> cases = {
      {nullptr, {"registration_validation_failed", phrase + "原因を特定できませんでした。", fallback.native()}},
      {&with_path,
       {"registration_validation_failed", phrase + "素材IDが重複しています。", "/r/x.asset.json", "logo", "id"}},
      {&without_path, {"registration_validation_failed", phrase + "カタログがありません。", fallback.native()}},
  };
  for (const Case& c : cases) {
    // The code is the one passed in; the issue's own code, such as duplicate_asset_id, does not
    // reach the error.
    EXPECT_EQ(post_validation_error("registration_validation_failed", c.issue, fallback), c.expected);
  }
}

// A library with a held working directory holding one staged file, and a journal.
struct Held {
  explicit Held(platform::FileOps& ops) : directories(*RegistrationDirectories::open_root(ops, library.root())) {
    // Written before open_transaction, so the working directory already exists when it is opened
    // and held.
    library.lib.write(std::string(working_name) + "/catalog.new", "staged");
    library.lib.write(registration_journal_name, "{}");
    EXPECT_TRUE(directories.open_transaction(working_name, false));
  }
  fs::path working() const { return library.root() / std::string(working_name); }
  fs::path journal() const { return library.root() / std::string(registration_journal_name); }
  // Must stay declared before directories, whose initialiser uses library.root(). Members are
  // built in declaration order and destroyed in reverse, so the handles also go before the library
  // does.
  TransactionLibrary library;
  RegistrationDirectories directories;
};

TEST(FinishTransaction, RemovesWorkingDirectoryThenJournalThenFlushesTheRoot) {
  FaultyFileOps ops;
  Held held(ops);
  ASSERT_TRUE(finish_transaction(held.library.root(), held.directories));
  EXPECT_FALSE(fs::exists(held.working()));
  EXPECT_FALSE(fs::exists(held.journal()));
  const std::vector<std::string> lines = ops.call_lines();
  // Guards the index arithmetic below, where size() - 2 would wrap around on a shorter list.
  ASSERT_GE(lines.size(), 3u);
  // With the journal's unlink and one flush as the last two calls, the working directory must have
  // been dealt with earlier. That order matters: as long as the working directory may exist, the
  // journal is still there to name it for recovery.
  EXPECT_EQ(lines[lines.size() - 2], "unlinkat " + std::string(registration_journal_name));
  EXPECT_TRUE(lines.back().starts_with("fsync ")) << lines.back();
}

TEST(FinishTransaction, JournalAlreadyGoneSucceedsWithoutFlushingTheRoot) {
  FaultyFileOps ops;
  Held held(ops);
  fs::remove(held.journal());
  ASSERT_TRUE(finish_transaction(held.library.root(), held.directories));
  EXPECT_FALSE(fs::exists(held.working()));
  const std::vector<std::string> lines = ops.call_lines();
  // A failed call is recorded with "!" and its errno. As this is the last line, no flush followed,
  // and ENOENT counted as success.
  EXPECT_EQ(lines.back(), "unlinkat " + std::string(registration_journal_name) + " !" + std::to_string(ENOENT));
}

TEST(FinishTransaction, WorkingDirectoryMovedOrReplacedIsLeftAndTheJournalStays) {
  // Both cases report the same code, so the message is what tells a missing name from a name that
  // now leads to another directory.
  struct Case {
    std::string name;
    bool replace;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"moved away", false, "保持中の登録用作業ディレクトリが元の位置から移動されたため削除しません。"},
      {"replaced", true, "登録用作業ディレクトリが確認後に差し替えられたため削除しません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held held(platform::system_file_ops());
    // The rename leaves the held handle on the original directory, while its recorded name no
    // longer leads there.
    const fs::path moved = held.library.root() / "moved-away";
    fs::rename(held.working(), moved);
    // Gives the old name to a different, empty directory. Removing by name alone would delete it,
    // so finishing has to compare identities.
    if (c.replace) fs::create_directory(held.working());
    auto finished = finish_transaction(held.library.root(), held.directories);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().code, "registration_cleanup_conflict");
    EXPECT_EQ(finished.error().message, c.message);
    EXPECT_EQ(finished.error().path, held.working().native());
    EXPECT_TRUE(fs::exists(moved / "catalog.new"));
    // The journal stays whenever the working directory could not be removed, so the unfinished
    // clean-up is still on record.
    EXPECT_TRUE(fs::exists(held.journal()));
  }
}

TEST(CleanupTransactionDirectory, WithoutHandleRemovesOnlyTheRecordedEmptyDirectory) {
  TransactionLibrary library;
  auto directories = *RegistrationDirectories::open_root(platform::system_file_ops(), library.root());
  const fs::path working = library.root() / std::string(working_name);
  // Sets the name without calling open_transaction, so the clean-up has neither a handle nor an
  // identity to go by.
  directories.working_directory_name = std::string(working_name);
  ASSERT_TRUE(cleanup_transaction_directory(library.root(), directories)) << "a missing directory is done";

  // Set again so that this step does not depend on what the successful clean-up left in the
  // member.
  directories.working_directory_name = std::string(working_name);
  fs::create_directory(working);
  auto unknown = cleanup_transaction_directory(library.root(), directories);
  ASSERT_FALSE(unknown);
  // A directory under the right name but with no recorded identity cannot be shown to belong to
  // the transaction, so even an empty one is refused.
  EXPECT_EQ(unknown.error().message, "登録用作業ディレクトリが確認後に作成されたため削除しません。");
  EXPECT_TRUE(fs::exists(working));

  struct stat info{};
  // lstat does not follow a link, so the identity is that of the entry under this name.
  ASSERT_EQ(::lstat(working.c_str(), &info), 0);
  directories.working_directory_identity = platform::identity_of(info);
  // Relies on the refusal above having kept the recorded name. Now that the identity matches as
  // well, the empty directory may go.
  ASSERT_TRUE(cleanup_transaction_directory(library.root(), directories));
  EXPECT_FALSE(fs::exists(working));
}

TEST(RemoveCreatedAssetDirectory, LeavesADirectoryAnotherAssetFilled) {
  for (const bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "filled" : "empty");
    TransactionLibrary library;
    auto directories = *RegistrationDirectories::open_root(platform::system_file_ops(), library.root());
    ASSERT_TRUE(directories.open_asset(TransactionKind::new_asset, "/audio/chime.mp3"));
    // Opening the asset already sets type_directory_created, before anything is on disk;
    // create_type_directory then makes the directory.
    ASSERT_TRUE(directories.type_directory_created);
    ASSERT_TRUE(directories.create_type_directory());
    // The process mask can be read only by setting it, so it is put back at once. With a mask of
    // 022 the expected mode is 0755, with 077 it is 0700.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(library.root() / "public/audio").permissions() & fs::perms::all, fs::perms(0755 & ~mask));
    if (filled) library.lib.write("public/audio/other.mp3", "other");
    // Succeeds in both rounds: a directory that another asset has started to use is left alone and
    // is not an error.
    ASSERT_TRUE(remove_created_asset_directory(library.root(), directories));
    EXPECT_EQ(fs::exists(library.root() / "public/audio"), filled);
  }
}

TEST(RemoveCreatedAssetDirectory, DirectoryPutInItsPlaceStays) {
  TransactionLibrary library;
  auto directories = *RegistrationDirectories::open_root(platform::system_file_ops(), library.root());
  ASSERT_TRUE(directories.open_asset(TransactionKind::new_asset, "/audio/chime.mp3"));
  ASSERT_TRUE(directories.create_type_directory());
  fs::rename(library.root() / "public/audio", library.root() / "public-audio-moved");
  // The replacement is empty, so emptiness alone would allow its removal; it stays because it is
  // not the directory that was created.
  fs::create_directory(library.root() / "public/audio");
  // Reports success, unlike a replaced working directory, which ends in
  // registration_cleanup_conflict.
  ASSERT_TRUE(remove_created_asset_directory(library.root(), directories));
  EXPECT_TRUE(fs::exists(library.root() / "public/audio"));
}

// Writes the source file and hands its path back through source. The checksum is taken from the
// metadata and not worked out from media, which lets a caller make the two disagree.
domain::RegistrationPreflight preflight_for(TransactionLibrary& library, const domain::AssetMetadata& metadata,
                                            std::string_view media, std::string& source) {
  domain::RegistrationPreflight preflight;
  preflight.proposed_metadata = domain::copy_asset_metadata(metadata);
  preflight.proposed_path = metadata.path;
  preflight.checksum = metadata.checksum;
  source = library.sources.write(fs::path(metadata.path).filename(), media).native();
  return preflight;
}

TEST(WriteNewRegistration, PublishesTheAssetAndLeavesNothingOfTheTransaction) {
  TransactionLibrary library;
  const auto badge = testing::new_asset("badge", "audio", "badge.mp3", "badge bytes");
  std::string source;
  auto result = write_new_registration(library.root(), source, preflight_for(library, badge, "badge bytes", source));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->deduplicated);
  EXPECT_EQ(result->asset_count, 4u);
  EXPECT_EQ(result->metadata.id, "badge");
  const Tree tree = testing::snapshot_tree(library.root());
  // A snapshot entry holds kind, mode and content, so this one line also checks that the published
  // media is private to its owner.
  EXPECT_EQ(tree.at("public/audio/badge.mp3"), "file 0600 badge bytes");
  EXPECT_TRUE(tree.at("public/audio/badge.mp3.asset.json").starts_with("file 0600 {"));
  bool leftovers = false;
  (void)testing::without_unjournaled_leftovers(tree, leftovers);
  EXPECT_FALSE(leftovers);
  for (const auto& [path, entry] : tree) EXPECT_FALSE(path.find(".tmp") != std::string::npos) << path;
  EXPECT_TRUE(validate_canonical_library(library.root()).ok);
}

TEST(WriteNewRegistration, RefusalsLeaveTheLibraryAsItWas) {
  struct Case {
    std::string name;
    domain::AssetMetadata metadata;
    std::string media;  // the source's bytes; the metadata's checksum is of "badge bytes"
    std::string code;
    std::string message;
  };
  // Serves just to supply the logo's metadata for the table; each case runs in a library of its
  // own.
  TransactionLibrary shape;
  // Reuses the logo's path, which is already occupied in every fresh library, and so stands for a
  // target that appeared after the preflight.
  auto taken = domain::copy_asset_metadata(shape.logo);
  // Has a free path but an id already in use. Nothing stops it before publishing, so the
  // validation afterwards has to catch it and the published files have to be taken back.
  auto duplicate_id = testing::new_asset("logo", "audio", "badge.mp3", "badge bytes");
  const std::vector<Case> cases = {
      {"the source changed since the preflight", testing::new_asset("badge", "audio", "badge.mp3", "badge bytes"),
       "other bytes", "registration_checksum_changed",
       "登録用に取り込んだ素材が事前確認時の内容と一致しません。もう一度事前確認してください。"},
      {"the target was created since the preflight", std::move(taken), "logo bytes", "registration_path_conflict",
       "保存先が事前確認後に作成されました。ファイル名を変更してやり直してください。"},
      {"the library does not validate after publishing", std::move(duplicate_id), "badge bytes",
       "registration_validation_failed",
       "保存後のライブラリ検証に失敗したため、変更を取り消しました: 素材ID「logo」が重複しています。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransactionLibrary library;
    // Taken before preflight_for, and compared as a whole tree at the end. For the duplicate id
    // this means that the media, its sidecar, the catalog change and the new audio directory must
    // all be undone.
    const Tree before = testing::snapshot_tree(library.root());
    std::string source;
    auto preflight = preflight_for(library, c.metadata, c.media, source);
    auto result = write_new_registration(library.root(), source, preflight);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_TRUE(testing::snapshot_tree(library.root()) == before) << "the library changed";
  }
}

TEST(PrepareTransaction, StaleMetadataVersionChangesNothing) {
  TransactionLibrary library;
  const Tree before = testing::snapshot_tree(library.root());
  auto directories = *RegistrationDirectories::open_root(platform::system_file_ops(), library.root());
  const std::string stale_version(64, '0');
  // The checksum is the clip's real one and only the sidecar version is stale, so the refusal can
  // be put down to the version. An update names no media.
  auto prepared = prepare_transaction(library.root(), directories,
                                      {.kind = TransactionKind::metadata_update,
                                       .asset_path = library.clip.path,
                                       .expected_checksum = library.clip.checksum.value,
                                       .expected_sidecar_version = stale_version,
                                       .sidecar_bytes = "{}\n",
                                       .catalog_bytes = "[]\n"});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().code, "metadata_version_conflict");
  // The error points at the sidecar file, whose version was compared, and not at the media path.
  EXPECT_EQ(prepared.error().path, library.lib.text(testing::FixtureLibrary::sidecar_of(library.clip)));
  EXPECT_TRUE(testing::snapshot_tree(library.root()) == before);
}

TEST(PrepareTransaction, MediaHandleOnlyForANewAsset) {
  TransactionLibrary library;
  const Tree before = testing::snapshot_tree(library.root());
  auto directories = *RegistrationDirectories::open_root(platform::system_file_ops(), library.root());
  const std::string checksum(64, '0');
  // Asks for a new asset without giving a media handle. The placeholder sidecar and catalog bytes
  // do not matter, since the request is refused for its shape.
  auto prepared = prepare_transaction(library.root(), directories,
                                      {.kind = TransactionKind::new_asset,
                                       .asset_path = "/audio/x.mp3",
                                       .expected_checksum = checksum,
                                       .sidecar_bytes = "{}\n",
                                       .catalog_bytes = "[]\n"});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "素材更新トランザクションのバイナリ指定が不正です。");
  EXPECT_TRUE(testing::snapshot_tree(library.root()) == before) << "the created type directory must go again";
}

TEST(PrepareTransaction, JournalRecordsTheCreatedTypeDirectoryAndRollbackRemovesIt) {
  TransactionLibrary library;
  const Tree before = testing::snapshot_tree(library.root());
  const fs::path source = library.sources.write("chime.mp3", "chime");
  auto directories = *RegistrationDirectories::open_root(platform::system_file_ops(), library.root());
  // prepare_transaction takes an open handle and not a path, so the file is opened here and moved
  // into the request.
  auto media = library::open_regular_file(platform::system_file_ops(), source);
  ASSERT_TRUE(media);
  // Must be the hash of exactly the bytes written to the source, because a mismatch is refused as
  // a changed source.
  const std::string checksum = platform::sha256_hex("chime");
  auto journal = prepare_transaction(library.root(), directories,
                                     {.kind = TransactionKind::new_asset,
                                      .asset_path = "/audio/chime.mp3",
                                      .media = std::move(*media),
                                      .expected_checksum = checksum,
                                      .sidecar_bytes = "{}\n",
                                      .catalog_bytes = "[]\n"});
  ASSERT_TRUE(journal) << journal.error().message;
  EXPECT_TRUE(journal->directory_created);
  // The flag is on disk before the directory exists, as the next check shows. A crash right after
  // the directory is made therefore still leaves a journal that says to remove it.
  EXPECT_EQ(testing::journal_on_disk(library.root())->directory_created, true);
  EXPECT_FALSE(fs::exists(library.root() / "public/audio")) << "made before the media is published";
  // The working directory's name carries the process id after the shared prefix.
  EXPECT_TRUE(journal->transaction_directory.starts_with(std::string(registration_directory_prefix) +
                                                         std::to_string(::getpid()) + "-"));
  // Undoes a transaction that was only prepared: the journal and the working directory must both
  // be gone for the snapshots to match.
  ASSERT_TRUE(rollback_transaction(library.root(), directories, *journal));
  EXPECT_TRUE(testing::snapshot_tree(library.root()) == before);
}

}  // namespace
}  // namespace library
