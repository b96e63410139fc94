/*
 * Checks how a registration takes hold of the directories it works in, as open handles gained step
 * by step. open_root yields the root and its public directory, open_asset splits a public path and
 * opens what lies below, create_type_directory makes a type directory that open_asset found
 * missing, and open_transaction opens a working directory under the root. The accessors then hand
 * out a handle or an error naming the path that lacks one. Tests run on a real temporary tree,
 * with system call failures injected where the disk cannot easily produce them.
 */
#include "library/registration/registration_directories.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "library/tests/media_files.h"
#include "platform/file_ops_twin.h"
#include "platform/text.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileOps;
using platform::FileOp;

// Expected messages take the system's own text for an errno, so they do not depend on its wording.
std::string os_text(int code) { return platform::os_error_text(code); }

domain::LibraryError error_at(std::string code, std::string message, std::string path) {
  return domain::LibraryError(std::move(code), std::move(message), std::move(path));
}

class Directories : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolving the temporary path first keeps links out of it, so the links a test meets are
    // those it made, and the expected error paths can be built from root.
    root = fs::canonical(temp.path());
    fs::create_directories(root / "public" / "images");
    fs::create_directories(root / "public" / "vfx" / "sparkles");
  }
  // Each call opens a fresh object on the same tree, which lets one test compare several starting
  // states without fields left over from an earlier step.
  RegistrationDirectories open() {
    auto opened = RegistrationDirectories::open_root(ops, root);
    EXPECT_TRUE(opened) << opened.error().message;
    return std::move(*opened);
  }

  testing::TempDir temp;
  fs::path root;
  // Opened directories go on using this object: a failure set after open() still reaches their
  // later calls. It must therefore outlive them.
  FaultyFileOps ops;
};

TEST_F(Directories, OpensTheRootAndItsPublicWithoutFollowingLinks) {
  RegistrationDirectories directories = open();
  EXPECT_TRUE(directories.root);
  EXPECT_TRUE(directories.public_directory);
  // The type directory is unknown until open_asset has been given a path.
  EXPECT_FALSE(directories.type_directory);

  fs::create_directories(root / "elsewhere" / "real");
  // The link leads to a real directory, so following it would succeed; the refusal is due to the
  // link itself.
  fs::create_directory_symlink(root / "elsewhere" / "real", root / "elsewhere" / "public");
  auto linked = RegistrationDirectories::open_root(ops, root / "elsewhere");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), error_at("registration_capability_open_failed",
                                     "public を追跡不能なディレクトリとして開けません: " + os_text(ENOTDIR),
                                     (root / "elsewhere" / "public").string()));
  // The root opens under its own name but not through a link to it, so the last component of the
  // root path is held to the same rule as public.
  fs::create_directory_symlink(root, root / "link");
  EXPECT_EQ(RegistrationDirectories::open_root(ops, root / "link").error(),
            error_at("registration_capability_open_failed", "ライブラリルートを安全に開けません: " + os_text(ENOTDIR),
                     (root / "link").string()));
}

TEST_F(Directories, APublicPathNamesExactlyATypeDirectoryAndAFile) {
  // Repeated slashes count as one separator: all three forms split into "images" and "logo.png".
  for (const char* accepted : {"/images/logo.png", "///images/logo.png", "/images//logo.png"}) {
    SCOPED_TRACE(accepted);
    RegistrationDirectories directories = open();
    ASSERT_TRUE(directories.open_asset(TransactionKind::metadata_update, accepted));
    EXPECT_EQ(directories.type_directory_name, "images");
    EXPECT_EQ(directories.file_name, "logo.png");
    EXPECT_EQ(directories.sidecar_name, "logo.png.asset.json");
    EXPECT_TRUE(directories.asset());
    // A single file's sidecar lies beside it, so both accessors give the type directory's handle.
    EXPECT_EQ(*directories.sidecar(), *directories.asset());
    EXPECT_EQ(directories.sidecar_parent_path(), root / "public" / "images");
  }
  // The message depends on which component fails first. "/logo.png" uses up its sole component as
  // the type directory and so lacks a file name. "/images/../logo.png" has three components, but
  // the ".." in the file name's place is reported before the surplus one. "." is refused too, not
  // skipped. In the last row 0xC3 opens a two-byte UTF-8 sequence that "(" cannot complete.
  const std::pair<std::string, std::string> refused[] = {
      {"/logo.png", "素材パスのファイル名が不正です。"},
      {"/images/a/logo.png", "素材パスはタイプディレクトリ直下である必要があります。"},
      {"/", "素材パスのタイプディレクトリが不正です。"},
      {"/../images/logo.png", "素材パスのタイプディレクトリが不正です。"},
      {"/./images/logo.png", "素材パスのタイプディレクトリが不正です。"},
      {"/images/../logo.png", "素材パスのファイル名が不正です。"},
      {"/\xff/logo.png", "素材タイプディレクトリはUTF-8で指定してください。"},
      {"/images/\xc3(.png", "素材ファイル名はUTF-8で指定してください。"},
  };
  for (const auto& [path, message] : refused) {
    SCOPED_TRACE(path);
    RegistrationDirectories directories = open();
    auto opened = directories.open_asset(TransactionKind::new_asset, path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "unsafe_asset_path");
    EXPECT_EQ(opened.error().message, message);
    // The error path drops the leading slash and replaces invalid bytes, so it can be shown as
    // UTF-8 even when the input could not. For "/" it is empty.
    EXPECT_EQ(opened.error().path, platform::lossy_utf8(std::string_view(path).substr(1)));
  }
}

TEST_F(Directories, ANewAssetNotesItsMissingTypeDirectoryAndMakesItOnlyWhenAsked) {
  RegistrationDirectories directories = open();
  ASSERT_TRUE(directories.open_asset(TransactionKind::new_asset, "/fonts/title.ttf"));
  // The flag is set as soon as the directory is found missing, before it exists. To learn whether
  // it is there, look at the type_directory handle instead.
  EXPECT_TRUE(directories.type_directory_created);
  EXPECT_FALSE(directories.type_directory);
  EXPECT_FALSE(fs::exists(root / "public" / "fonts")) << "made before any journal could name it";

  ASSERT_TRUE(directories.create_type_directory());
  // lstat looks at the entry itself, so a link in its place would fail the check. The recorded
  // identity must match this entry, which lets the directory be told apart from another one put
  // under the same name later.
  struct stat info{};
  ASSERT_EQ(::lstat((root / "public" / "fonts").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(directories.created_type_directory_identity, platform::identity_of(info));
  EXPECT_TRUE(directories.asset());
  EXPECT_TRUE(directories.type_directory_created);

  RegistrationDirectories existing = open();
  ASSERT_TRUE(existing.open_asset(TransactionKind::new_asset, "/images/logo.png"));
  EXPECT_FALSE(existing.type_directory_created);
  EXPECT_FALSE(existing.created_type_directory_identity);
  EXPECT_TRUE(existing.asset());

  // Only a new asset may go without it; any other kind needs it to exist.
  RegistrationDirectories update = open();
  EXPECT_EQ(update.open_asset(TransactionKind::duplicate, "/audio/a.mp3").error(),
            error_at("registration_capability_open_failed",
                     "素材タイプディレクトリを安全に開けません: " + os_text(ENOENT),
                     (root / "public" / "audio").string()));
  EXPECT_FALSE(fs::exists(root / "public" / "audio"));
}

TEST_F(Directories, ATypeDirectoryThatAppearedMeanwhileIsNotTaken) {
  RegistrationDirectories directories = open();
  ASSERT_TRUE(directories.open_asset(TransactionKind::new_asset, "/fonts/title.ttf"));
  // Another actor makes the directory between the two calls, so creating it fails with EEXIST
  // rather than adopting what is there.
  fs::create_directory(root / "public" / "fonts");
  EXPECT_EQ(directories.create_type_directory().error(),
            error_at("registration_capability_open_failed",
                     "素材タイプディレクトリを安全に作成できません: " + os_text(EEXIST),
                     (root / "public" / "fonts").string()));
  // The flag set by open_asset is taken back, because a directory made by someone else must not
  // pass for one this registration created.
  EXPECT_FALSE(directories.type_directory_created);
  EXPECT_FALSE(directories.type_directory);
  EXPECT_FALSE(directories.created_type_directory_identity);
}

TEST_F(Directories, ATypeDirectoryThatCannotBeConfirmedIsRemovedAgain) {
  RegistrationDirectories directories = open();
  ASSERT_TRUE(directories.open_asset(TransactionKind::new_asset, "/fonts/title.ttf"));
  // By the time this check fails the directory has already been made, so the error path has to
  // remove it again, or an unrecorded empty directory would stay in public.
  ops.fail(FileOp::fstatat, 1, EIO);
  auto made = directories.create_type_directory();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            error_at("registration_capability_open_failed", "作成したディレクトリを確認できません: " + os_text(EIO),
                     (root / "public" / "fonts").string()));
  EXPECT_FALSE(fs::exists(root / "public" / "fonts"));

  // The second half needs "fonts" to be missing again, which the removal above provides, and it
  // uses its own ops so that the first failure plays no part.
  FaultyFileOps faulty;
  auto reopened = RegistrationDirectories::open_root(faulty, root);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(reopened->open_asset(TransactionKind::new_asset, "/fonts/title.ttf"));
  // The new entry is recorded in public, so public is what gets flushed and what the error names,
  // not "fonts".
  faulty.fail(FileOp::fsync, 1, EIO);
  EXPECT_EQ(reopened->create_type_directory().error(),
            error_at("registration_write_failed", "public ディレクトリを同期できません: " + os_text(EIO),
                     (root / "public").string()));
}

// Linux answers a directory open through a final link with ENOTDIR (O_DIRECTORY is checked first).
TEST_F(Directories, ALinkedTypeDirectoryIsNeverOpened) {
  // The link sits inside public and leads to a proper type directory. With new_asset a missing
  // directory would be accepted, so this also shows that a link is not mistaken for a missing one.
  fs::create_directory_symlink(root / "public" / "images", root / "public" / "motion-elements");
  RegistrationDirectories directories = open();
  EXPECT_EQ(directories.open_asset(TransactionKind::new_asset, "/motion-elements/a.png").error(),
            error_at("registration_capability_open_failed",
                     "素材タイプディレクトリを安全に開けません: " + os_text(ENOTDIR),
                     (root / "public" / "motion-elements").string()));
}

TEST_F(Directories, ACollectionUpdateHoldsTheCollectionDirectory) {
  RegistrationDirectories directories = open();
  // For a collection the second component is itself a directory and the sidecar lies inside it.
  // asset() still gives "vfx", while sidecar() gives "sparkles", so the two handles differ.
  ASSERT_TRUE(directories.open_asset(TransactionKind::collection_metadata_update, "/vfx/sparkles"));
  EXPECT_EQ(directories.sidecar_name, "collection.asset.json");
  EXPECT_TRUE(directories.is_collection());
  ASSERT_TRUE(directories.sidecar());
  EXPECT_NE(*directories.sidecar(), *directories.asset());
  EXPECT_EQ(directories.sidecar_parent_path(), root / "public" / "vfx" / "sparkles");

  // "vfx" exists and opens, so the failure and its path belong to the collection below it.
  RegistrationDirectories missing = open();
  EXPECT_EQ(missing.open_asset(TransactionKind::collection_metadata_update, "/vfx/absent").error(),
            error_at("registration_capability_open_failed",
                     "コレクションディレクトリを安全に開けません: " + os_text(ENOENT),
                     (root / "public" / "vfx" / "absent").string()));
}

TEST_F(Directories, AccessorsSayWhichHandleIsMissing) {
  RegistrationDirectories directories = open();
  // With no working directory name set, the error falls back to the placeholder
  // "unknown-transaction" under the root.
  EXPECT_EQ(directories.transaction().error(),
            error_at("registration_capability_open_failed", "登録用作業ディレクトリの capability がありません。",
                     (root / "unknown-transaction").string()));
  // Names are set by hand without opening anything, to reach the state where a path is known but
  // its handle is absent.
  directories.type_directory_name = "images";
  EXPECT_EQ(directories.asset().error(),
            error_at("registration_capability_open_failed", "素材タイプディレクトリの capability がありません。",
                     (root / "public" / "images").string()));
  // These names are enough to make sidecar() ask for the collection's handle: the type directory
  // is missing as well, yet the error speaks of the collection.
  directories.file_name = "sparkles";
  directories.sidecar_name = "collection.asset.json";
  EXPECT_EQ(directories.sidecar().error(),
            error_at("registration_capability_open_failed", "コレクションディレクトリの capability がありません。",
                     (root / "public" / "images" / "sparkles").string()));
}

TEST_F(Directories, ATransactionDirectoryIsOneNameWithTheRegistrationPrefix) {
  const std::string name = ".velmora-asset-manager-registration-42-0";
  fs::create_directory(root / name);
  RegistrationDirectories directories = open();
  // The second argument says whether the directory may be missing. With false a missing one is an
  // ENOENT error; with true the call succeeds and leaves the handle empty, as shown below.
  ASSERT_TRUE(directories.open_transaction(name, false));
  EXPECT_TRUE(directories.transaction());
  EXPECT_EQ(directories.working_directory_name, name);
  // Opening a directory that was already there records no identity for it.
  EXPECT_FALSE(directories.working_directory_identity);

  RegistrationDirectories gone = open();
  ASSERT_TRUE(gone.open_transaction(".velmora-asset-manager-registration-42-1", true));
  EXPECT_FALSE(gone.working_directory);
  // The name is kept although nothing was opened, so the accessor can report the full path.
  EXPECT_EQ(gone.transaction().error().path, (root / ".velmora-asset-manager-registration-42-1").string());
  EXPECT_EQ(gone.open_transaction(".velmora-asset-manager-registration-42-1", false).error(),
            error_at("registration_capability_open_failed",
                     "登録用作業ディレクトリを安全に開けません: " + os_text(ENOENT),
                     (root / ".velmora-asset-manager-registration-42-1").string()));

  // These are refused for their form even though a missing directory is allowed. The prefix must
  // start the name and no slash may occur: name + "/" would lead to the existing directory and is
  // still refused. The error path repeats the input as given, not joined to the root.
  for (const std::string& bad : std::vector<std::string>{"public", "../.velmora-asset-manager-registration-1",
                                                         name + "/sub", name + "/", "/" + name, ""}) {
    SCOPED_TRACE(bad);
    RegistrationDirectories refused = open();
    EXPECT_EQ(refused.open_transaction(bad, true).error(),
              error_at("registration_recovery_invalid", "登録復旧情報の作業ディレクトリが不正です。", bad));
  }
}

}  // namespace
}  // namespace library
