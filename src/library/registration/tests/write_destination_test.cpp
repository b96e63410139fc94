/*
 * Pins down the checks made before anything is written to the library: which public paths are
 * accepted as text, which directories and files may stand at the destination, and when a path
 * counts as present. The path tests use a root they never create, while the others build real
 * trees in a temporary directory. Expected errors are mostly compared whole, with code, message
 * and path, so rewording a message or reporting another path breaks them.
 */
#include "library/registration/write_destination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/path_components.h"
#include "library/public_path.h"
#include "library/tests/media_files.h"
#include "platform/sys_error.h"

namespace library {
namespace {

namespace fs = std::filesystem;

// The first message is for a path that does not begin with a slash, the empty one included; the
// second covers the other refusals.
constexpr std::string_view leading = "公開パスは / から始めてください。";
constexpr std::string_view unsafe = "公開パスに安全でない要素が含まれています。";

// The path is compared as text, so it has to be spelled just as the checked code reports it.
domain::LibraryError error_at(std::string code, std::string message, const fs::path& path) {
  return domain::LibraryError(std::move(code), std::move(message), path.string());
}

// Doubled slashes, a "." and a trailing slash are harmless after the first component, and names
// need not be ASCII.
TEST(SafeAssetTarget, AcceptsOrdinaryNamesBelowPublic) {
  const fs::path pub = "/r/public";
  const std::pair<std::string, std::string> accepted[] = {
      {"/images/logo.png", "/r/public/images/logo.png"},   {"/images//logo.png", "/r/public/images/logo.png"},
      {"/images/./logo.png", "/r/public/images/logo.png"}, {"/images/logo.png/", "/r/public/images/logo.png"},
      {"/画像/ロゴ.png", "/r/public/画像/ロゴ.png"},
  };
  for (const auto& [path, target] : accepted) {
    SCOPED_TRACE(path);
    auto got = safe_asset_target(pub, path);
    ASSERT_TRUE(got) << got.error();
    // Both sides are compared in normalized form: the test fixes where the target leads, not
    // whether the function itself removes the extra slashes and dots.
    EXPECT_EQ(platform::normalized_path(*got).native(), target);
  }
}

// Position matters: "/images//logo.png" passes above, but "//images/logo.png" is refused, and
// likewise for "." as the first component. A ".." is refused even where it would stay inside, as
// "/images/../logo.png" would.
TEST(SafeAssetTarget, RefusesWhatCouldLeaveOrHideInPublic) {
  // The last entry gives its length because a plain literal would end at the null: 8 characters
  // for "/images/", then "a", the null and "b.png" make 15.
  const std::pair<std::string, std::string_view> refused[] = {
      {"", leading},
      {"images/logo.png", leading},
      {"/", unsafe},
      {"//images/logo.png", unsafe},
      {"/images/../logo.png", unsafe},
      {"/..", unsafe},
      {"/./images/logo.png", unsafe},
      {"/images\\logo.png", unsafe},
      {"/images/\tlogo.png", unsafe},
      {"/images/logo\x7f.png", unsafe},
      {"/images/logo\xc2\x85.png", unsafe},  // U+0085
      {"/images/logo\xc2\x9f.png", unsafe},  // U+009F
      {std::string("/images/a\0b.png", 15), unsafe},
  };
  for (const auto& [path, message] : refused) {
    SCOPED_TRACE(path);
    auto got = safe_asset_target("/r/public", path);
    ASSERT_FALSE(got) << got->native();
    EXPECT_EQ(got.error(), message);
  }
  // U+00A0 is no control character.
  EXPECT_TRUE(safe_asset_target("/r/public", "/images/a\xc2\xa0.png"));
}

// The root is one level below the temporary directory, which leaves room beside it for the
// malformed roots some tests build. Paths given to temp.write start at the temporary directory,
// hence their "lib/" prefix.
class Destination : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first, so that a symlink on the way to the temporary directory cannot make the
    // expected error paths differ from the real ones.
    base = fs::canonical(temp.path());
    root = base / "lib";
    fs::create_directories(root / "public" / "images");
    fs::create_directories(root / "public" / "vfx" / "sparkles");
  }
  // By default the type directory may be missing and the target is a single file.
  std::expected<void, domain::LibraryError> check(std::string_view path, bool missing_allowed = true,
                                                  bool collection = false) {
    return validate_write_destination(root, path, missing_allowed, collection);
  }

  testing::TempDir temp;
  fs::path base;
  fs::path root;
};

TEST_F(Destination, ANewFileInAnExistingOrMissingTypeDirectoryPasses) {
  EXPECT_TRUE(check("/images/new.png"));
  // There is no fonts directory; this passes because a missing one is allowed by default. The same
  // directory is refused further down when the flag is false.
  EXPECT_TRUE(check("/fonts/new.ttf"));
  temp.write("lib/public/images/old.png", "x");
  temp.write("lib/public/images/old.png.asset.json", "{}");
  EXPECT_TRUE(check("/images/old.png")) << "an existing regular file and sidecar are for the caller to judge";
  EXPECT_TRUE(check("/vfx/sparkles", false, true));
}

// A link is refused although it leads to a real directory. A missing public is refused even with
// missing_allowed set, so that flag does not extend to public itself.
TEST_F(Destination, RefusesAPublicThatIsNoRealDirectoryOfTheRoot) {
  fs::create_directories(base / "other" / "real");
  fs::create_directory_symlink(base / "other" / "real", base / "other" / "public");
  EXPECT_EQ(validate_write_destination(base / "other", "/images/a.png", true, false).error(),
            error_at("unsafe_write_ancestor", "public は安全な実ディレクトリである必要があります。",
                     base / "other" / "public"));
  fs::create_directories(base / "bare");
  EXPECT_EQ(validate_write_destination(base / "bare", "/images/a.png", true, false).error(),
            error_at("unsafe_write_ancestor", "public ディレクトリを確認できません: " + platform::os_error_text(ENOENT),
                     base / "bare" / "public"));
}

// The type directory is the parent of the target, and its own parent must be public. Being a link,
// being a file, lying at the wrong depth and being absent each have their own case here.
TEST_F(Destination, TheTypeDirectoryMustBeARealDirectoryDirectlyInPublic) {
  fs::create_directory_symlink(root / "public" / "images", root / "public" / "linked");
  EXPECT_EQ(check("/linked/a.png").error(),
            error_at("unsafe_write_ancestor", "素材タイプの保存先は安全な実ディレクトリである必要があります。",
                     root / "public" / "linked"));
  temp.write("lib/public/plain", "x");
  EXPECT_EQ(check("/plain/a.png").error(),
            error_at("unsafe_write_ancestor", "素材タイプの保存先は安全な実ディレクトリである必要があります。",
                     root / "public" / "plain"));
  // A file directly in public has public itself as its "type directory", whose parent is the root.
  EXPECT_EQ(check("/logo.png").error(),
            error_at("unsafe_write_ancestor", "素材タイプの保存先が public 直下ではありません。", root / "public"));
  // Here the parent is public/vfx/sparkles, a real directory but one level too deep.
  EXPECT_EQ(check("/vfx/sparkles/a.png").error(),
            error_at("unsafe_write_ancestor", "素材タイプの保存先が public 直下ではありません。",
                     root / "public" / "vfx" / "sparkles"));
  EXPECT_EQ(check("/fonts/a.ttf", false).error(),
            error_at("unsafe_write_ancestor", "素材タイプの保存先を確認できません: " + platform::os_error_text(ENOENT),
                     root / "public" / "fonts"));
  // A path refused as text keeps the message of safe_asset_target, under its own code and without
  // a file system path.
  EXPECT_EQ(check("images/a.png").error(), domain::LibraryError("unsafe_asset_path", std::string(leading)));
}

// A destination that exists must have the right type, and so must its sidecar; the error names
// whichever of the two is wrong.
TEST_F(Destination, TheTargetAndItsSidecarMustBeOfTheirKind) {
  fs::create_directory(root / "public" / "images" / "dir.png");
  EXPECT_EQ(check("/images/dir.png").error(),
            error_at("unsafe_write_destination", "保存先は安全な通常ファイルである必要があります。",
                     root / "public" / "images" / "dir.png"));
  fs::create_directory(root / "public" / "images" / "a.png.asset.json");
  // The link's target does not exist, so this also shows that a dangling link is not taken for a
  // free place.
  fs::create_symlink(root / "public" / "images" / "x", root / "public" / "images" / "b.png.asset.json");
  // Neither a.png nor b.png exists, so the refusal can only come from the sidecar.
  for (const char* name : {"a.png", "b.png"}) {
    EXPECT_EQ(check(std::string("/images/") + name).error(),
              error_at("unsafe_write_destination", "保存先は安全な通常ファイルである必要があります。",
                       root / "public" / "images" / (std::string(name) + ".asset.json")));
  }

  temp.write("lib/public/vfx/flat", "x");
  EXPECT_EQ(check("/vfx/flat", false, true).error(),
            error_at("unsafe_write_destination", "コレクション保存先は安全な実ディレクトリである必要があります。",
                     root / "public" / "vfx" / "flat"));
  // A collection keeps its sidecar inside its own directory, and that must be a regular file
  // although the target is a directory.
  fs::create_directory(root / "public" / "vfx" / "sparkles" / "collection.asset.json");
  EXPECT_EQ(check("/vfx/sparkles", false, true).error(),
            error_at("unsafe_write_destination", "保存先は安全な通常ファイルである必要があります。",
                     root / "public" / "vfx" / "sparkles" / "collection.asset.json"));
}

// The link itself is what counts, not its target. A path below a regular file cannot exist either,
// yet it gives ENOTDIR and is reported as an error, not as absent.
TEST(PathExistsNoFollow, ADanglingLinkExistsAndOnlyNotFoundMeansAbsent) {
  testing::TempDir temp;
  const fs::path base = fs::canonical(temp.path());
  fs::create_symlink(base / "nowhere", base / "dangling");
  temp.write("file", "x");
  EXPECT_EQ(path_exists_no_follow(base / "dangling").value(), true);
  EXPECT_EQ(path_exists_no_follow(base / "file").value(), true);
  EXPECT_EQ(path_exists_no_follow(base / "absent").value(), false);
  EXPECT_EQ(path_exists_no_follow(base / "file" / "below").error(),
            error_at("registration_path_unreadable", "保存先を確認できません: " + platform::os_error_text(ENOTDIR),
                     base / "file" / "below"));
}

}  // namespace
}  // namespace library
