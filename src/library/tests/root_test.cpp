/*
 * Checks how a path given as text is turned into the library's root, and the helpers that derive
 * locations from it or read what lies below it. The Root fixture gives each of its tests a fresh
 * temporary tree holding an acceptable root, and the tests add links, files and directories to it
 * to provoke one outcome at a time. Refusals of a root are mostly compared as whole values (code,
 * message and path), so the order of the checks and the path being blamed are part of what is
 * fixed here. System failures come either from real file system states or from injected call
 * failures.
 */
#include "library/root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "library/tests/media_files.h"
#include "platform/file_ops_twin.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

// ENOENT as the library words it. It ends the longer root messages, but it is the whole error when
// read_catalog_values finds no file.
const std::string not_found = "No such file or directory (os error 2)";

// The path is optional because a refusal of the empty text has no path to name; passing nullopt
// asserts that none is reported.
domain::LibraryError error_of(std::string code, std::string message, std::optional<std::string> path) {
  return domain::LibraryError(std::move(code), std::move(message), std::move(path));
}

// The tree is built on disk anew for each test, so links and files left by one test cannot
// influence another.
class Root : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory itself may be reached through a link (macOS-like /tmp): every
    // expectation names the canonical form.
    base = fs::canonical(temp.path());
    // This also creates lib itself. A real public directory is a condition for accepting a root,
    // so without it canonicalize_root would refuse lib.
    fs::create_directories(base / "lib" / "public");
    fs::create_directories(base / "lib" / "accounts");
  }
  // Names given to temp.write are relative to this directory: writing "file" here yields base /
  // "file" in the expectations.
  TempDir temp;
  fs::path base;
};

// A link is refused only as the last component of the given path. One further up, as in
// link-to-base/lib, is resolved, and the answer names the real location.
TEST_F(Root, AcceptsARealDirectoryAndAnswersItsCanonicalForm) {
  fs::create_symlink(base, base / "link-to-base");
  // The directory must exist for "sub/.." to be usable, since the system looks up sub before
  // stepping back out of it.
  fs::create_directories(base / "lib" / "sub");
  for (const fs::path& given : {base / "lib", base / "lib" / "", base / "lib" / "." / "", base / "lib" / "sub" / "..",
                                base / "link-to-base" / "lib"}) {
    SCOPED_TRACE(given.string());
    auto root = canonicalize_root(given.native());
    ASSERT_TRUE(root) << root.error().message;
    // The texts are compared because path equality works by component and would let a doubled
    // separator through.
    EXPECT_EQ(root->native(), (base / "lib").native());
  }
}

// Each input passes the checks before the one that refuses it: empty text, existence, final link,
// directory, then public's existence and kind. Failures at the given path report it exactly as it
// was typed, trailing slash included; failures at public report public's own path.
TEST_F(Root, RefusalsFollowTheStepsInOrder) {
  fs::create_symlink(base / "lib", base / "link");
  temp.write("file", "x");
  fs::create_directories(base / "no-public");
  fs::create_directories(base / "public-file");
  temp.write("public-file/public", "x");
  fs::create_directories(base / "public-link");
  // The link leads to a real directory within the same root and is still refused, so what counts
  // is that public is a link, not where it goes.
  fs::create_directories(base / "public-link" / "real");
  fs::create_symlink(base / "public-link" / "real", base / "public-link" / "public");
  fs::create_directories(base / "dangling");
  // A dangling link exists as an entry. It is therefore refused for its kind, as
  // unsafe_write_ancestor, and not with the "No such file" text that a missing public gets.
  fs::create_symlink(base / "nowhere", base / "dangling" / "public");

  const std::string b = base.native();
  struct Case {
    std::string given;
    domain::LibraryError expected;
  };
  const Case cases[] = {
      {"", error_of("invalid_root", "素材ライブラリのルートを選択してください。", std::nullopt)},
      {b + "/missing", error_of("invalid_root", "素材ライブラリのルートを開けません: " + not_found, b + "/missing")},
      {b + "/link",
       error_of("symlinked_root", "素材ライブラリのルートにはシンボリックリンクを指定できません。", b + "/link")},
      // A trailing "/" or "/." would make lstat follow the final link; the rule still holds.
      {b + "/link/",
       error_of("symlinked_root", "素材ライブラリのルートにはシンボリックリンクを指定できません。", b + "/link/")},
      {b + "/link/.",
       error_of("symlinked_root", "素材ライブラリのルートにはシンボリックリンクを指定できません。", b + "/link/.")},
      {b + "/file",
       error_of("invalid_root", "素材ライブラリのルートにはディレクトリを指定してください。", b + "/file")},
      {b + "/no-public",
       error_of("invalid_root", "public ディレクトリを開けません: " + not_found, b + "/no-public/public")},
      {b + "/public-file",
       error_of("unsafe_write_ancestor", "public はライブラリ直下の実ディレクトリである必要があります。",
                b + "/public-file/public")},
      {b + "/public-link",
       error_of("unsafe_write_ancestor", "public はライブラリ直下の実ディレクトリである必要があります。",
                b + "/public-link/public")},
      {b + "/dangling",
       error_of("unsafe_write_ancestor", "public はライブラリ直下の実ディレクトリである必要があります。",
                b + "/dangling/public")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto root = canonicalize_root(c.given);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), c.expected);
  }
}

// The part before the NUL is a valid root, so a conversion to a C string that stopped there would
// accept a different path from the one given.
TEST_F(Root, ATextWithANulIsRefusedRatherThanCutShort) {
  // The explicit length of 11 counts the NUL and the ten characters of "/elsewhere"; without it
  // the literal would be read as an empty string.
  const std::string given = (base / "lib").native() + std::string("\0/elsewhere", 11);
  auto root = canonicalize_root(given);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().code, "invalid_root");
  EXPECT_EQ(root.error().message, "素材ライブラリのルートを開けません: Invalid argument (os error 22)");
  // The catalog reader keeps to the same rule for the path it is given.
  EXPECT_FALSE(read_catalog_values(given + "/catalog.json"));
}

TEST_F(Root, AnUnreadableGivenPathIsRefusedWithTheSystemText) {
  // A path through a regular file cannot be examined: ENOTDIR, whoever runs the test.
  temp.write("file", "x");
  auto root = canonicalize_root((base / "file" / "lib").native());
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().code, "invalid_root");
  EXPECT_EQ(root.error().message, "素材ライブラリのルートを開けません: Not a directory (os error 20)");
  EXPECT_EQ(root.error().path, (base / "file" / "lib").native());
}

// Each path call of the root check made through the given operations: a failure of any of them
// is the refusal of its step, worded with the system's text.
TEST_F(Root, EveryFailedPathCallIsTheRefusalOfItsStep) {
  using platform::FileOp;
  // The root is already canonical here, so the path in the refusal is the same whether it comes
  // from the given text or the resolved one.
  const std::string lib = (base / "lib").native();
  const std::string public_dir = lib + "/public";
  const std::string io = "Input/output error (os error 5)";
  struct Case {
    FileOp op;
    // Counted from 1 for each operation separately, not over all calls.
    int nth;
    domain::LibraryError expected;
  };
  // The first call of an operation concerns the root and the second concerns public. With
  // {lstat_path, 2} the root's lstat succeeds and public's fails. The code differs within public's
  // step: a failed lstat is invalid_root, while a failed real_path is unsafe_write_ancestor.
  const Case cases[] = {
      {FileOp::lstat_path, 1, error_of("invalid_root", "素材ライブラリのルートを開けません: " + io, lib)},
      {FileOp::real_path, 1, error_of("invalid_root", "素材ライブラリのルートを開けません: " + io, lib)},
      {FileOp::stat_path, 1, error_of("invalid_root", "素材ライブラリのルートを開けません: " + io, lib)},
      {FileOp::lstat_path, 2, error_of("invalid_root", "public ディレクトリを開けません: " + io, public_dir)},
      {FileOp::real_path, 2,
       error_of("unsafe_write_ancestor", "public ディレクトリを確認できません: " + io, public_dir)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::file_op_name(c.op)) + " #" + std::to_string(c.nth));
    // A new object for each case starts the call counts over, so nth refers to this call of
    // canonicalize_root alone.
    platform::FaultyFileOps ops;
    ops.fail(c.op, c.nth, EIO);
    auto root = canonicalize_root(lib, ops);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), c.expected);
  }
  // The same root passes when no failure is set, which ties the refusals above to the injected
  // errors.
  platform::FaultyFileOps untouched;
  EXPECT_TRUE(canonicalize_root(lib, untouched));
}

TEST_F(Root, DefaultRootIsTheThirdAncestorOfTheAnchor) {
  // Three steps up from native are studio, apps and lib. None of the directories below lib is
  // created.
  auto found = resolve_default_root_from(base / "lib" / "apps" / "studio" / "native");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, (base / "lib").native());

  // The anchor need not exist; only its ancestor is examined.
  auto missing = resolve_default_root_from(base / "absent" / "a" / "b" / "c");
  ASSERT_FALSE(missing);
  // The root check's message and path are kept, but its code is replaced, so a caller can tell a
  // bad default from a bad choice by the user.
  EXPECT_EQ(missing.error(), error_of("default_root_unavailable", "素材ライブラリのルートを開けません: " + not_found,
                                      (base / "absent").native()));

  // The third ancestor is base itself, which exists but has no public directory, so the path
  // reported is base/public.
  auto no_public = resolve_default_root_from(base / "a" / "b" / "c");
  ASSERT_FALSE(no_public);
  EXPECT_EQ(no_public.error().code, "default_root_unavailable");
  EXPECT_EQ(no_public.error().path, (base / "public").native());

  // These have fewer than three components. The trailing slash of "/a/b/" must not count as one:
  // its plain parent path is "/a/b", and three such steps would arrive at "/" instead of being
  // refused.
  for (const fs::path& short_anchor : {fs::path("/"), fs::path("/a"), fs::path("/a/b/")}) {
    auto refused = resolve_default_root_from(short_anchor);
    ASSERT_FALSE(refused) << short_anchor;
    EXPECT_EQ(refused.error(), error_of("default_root_unavailable", "Velmora の既定ルートを特定できませんでした。",
                                        short_anchor.native()));
  }
}

TEST(TypeDirectory, MapsEveryTypeExactly) {
  // The directory names follow no single rule: audio, music, sfx and vfx stay as they are, others
  // take an "s", and underscores become hyphens. A new type therefore needs its own entry.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"image", "images"},
      {"video", "videos"},
      {"audio", "audio"},
      {"music", "music"},
      {"sfx", "sfx"},
      {"vfx", "vfx"},
      {"font", "fonts"},
      {"font_effect", "font-effects"},
      {"transition", "transitions"},
      {"character", "characters"},
      {"soul", "souls"},
      {"motion_element", "motion-elements"},
      {"higgsfield_element", "higgsfield-elements"},
  };
  for (const auto& [type, directory] : table) EXPECT_EQ(type_directory(type), directory) << type;
  // Near misses get no answer: neither case, nor a directory name, nor a hyphen, nor a trailing
  // space is adjusted to make a match.
  for (std::string_view other : {"Image", "images", "font-effect", "", "image "}) {
    EXPECT_FALSE(type_directory(other).has_value()) << other;
  }
}

// Keeping the media file's extension lets logo.png and logo.jpg in one directory have separate
// sidecars. A collection keeps its sidecar inside its own directory.
TEST(SidecarPath, AppendsToTheWholeNameOrNamesTheCollectionFile) {
  EXPECT_EQ(sidecar_path("/r/public/fonts/a.b.ttf", false), fs::path("/r/public/fonts/a.b.ttf.asset.json"));
  EXPECT_EQ(sidecar_path("/r/public/images/logo.png", false), fs::path("/r/public/images/logo.png.asset.json"));
  EXPECT_EQ(sidecar_path("/r/public/vfx/sparkles", true), fs::path("/r/public/vfx/sparkles/collection.asset.json"));
}

TEST_F(Root, CollectionFramesAreMediaFilesInByteOrder) {
  const fs::path dir = base / "frames";
  // Z.json counts as a frame while names ending in .asset.json do not, so sidecars are left out by
  // their full ending. ".png" is a name without an extension, and "c.\xFF" has an unknown one.
  for (const char* name : {"002.PNG", "001.png", "notes.txt", "collection.asset.json", "001.png.asset.json", "b.WebM",
                           "a.jpeg", "noext", ".png", "c.\xFF", "\xFF.png", "Z.json"}) {
    temp.write(fs::path("frames") / name, "x");
  }
  // Entries are judged by what they lead to: a directory is left out despite its name, a link to a
  // regular file is kept, and a link to nothing is dropped.
  fs::create_directories(dir / "x.png");
  fs::create_symlink(dir / "001.png", dir / "link.mp3");
  fs::create_symlink(dir / "nowhere", dir / "dangling.mp3");
  // Byte order puts digits before capitals and capitals before small letters. The byte 0xFF comes
  // last because it is compared as 255; as a signed char it would come first.
  EXPECT_THAT(collection_files(dir), ElementsAre(dir / "001.png", dir / "002.PNG", dir / "Z.json", dir / "a.jpeg",
                                                 dir / "b.WebM", dir / "link.mp3", dir / "\xFF.png"));
  // A missing directory and a regular file both give an empty list, so a caller cannot distinguish
  // them from a directory without frames.
  EXPECT_THAT(collection_files(base / "absent"), IsEmpty());
  EXPECT_THAT(collection_files(dir / "001.png"), IsEmpty());
}

TEST_F(Root, CatalogValuesAreTheArrayElementsOrTheFailureText) {
  struct Case {
    std::string bytes;
    std::string error;  // empty: the array [1, {"a": 2}]
  };
  // Columns count from 1. In the duplicate-key case the second "a" ends at column 13 and the error
  // is placed at the colon after it, 14. A byte order mark is not skipped, so that text already
  // fails at column 1.
  const Case cases[] = {
      {"[1, {\"a\": 2}]\n", ""},
      {"{\"assets\": []}", "catalog.json のトップレベルは配列である必要があります"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[{\"a\": 1, \"a\": 2}]", "duplicate key `a` at line 1 column 14"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The same file is rewritten for each case, so each read has to reflect the new bytes.
    const fs::path file = temp.write("catalog.json", c.bytes);
    auto values = read_catalog_values(file);
    if (c.error.empty()) {
      ASSERT_TRUE(values) << values.error();
      // Writing the values back in compact form compares content without depending on the spacing
      // of the input.
      EXPECT_EQ(json::write(json::Value(*values)), R"([1,{"a":2}])");
    } else {
      ASSERT_FALSE(values);
      EXPECT_EQ(values.error(), c.error);
    }
  }
  auto missing = read_catalog_values(base / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), not_found);
  auto directory = read_catalog_values(base / "lib");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}

TEST_F(Root, ACatalogLinkedOutOfItsDirectoryIsNotRead) {
  const fs::path public_directory = base / "lib" / "public";
  // The target holds a valid array, so its location is the only reason left for refusing it.
  const fs::path outside = temp.write("copy.json", "[1]");
  fs::create_symlink(outside, public_directory / "catalog.json");
  auto values = read_catalog_values(public_directory / "catalog.json");
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error(), "public ディレクトリの外を参照しています");

  // A link that stays inside is read as the file it leads to.
  fs::remove(public_directory / "catalog.json");
  temp.write("lib/public/images/copy.json", "[2]");
  fs::create_symlink(public_directory / "images" / "copy.json", public_directory / "catalog.json");
  values = read_catalog_values(public_directory / "catalog.json");
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(json::write(json::Value(*values)), "[2]");
}

// A plain open of a FIFO for reading blocks until a writer appears, and none does here. The read
// has to return with an error instead of hanging or giving an empty catalog.
TEST_F(Root, CatalogReadNeverWaitsOnAFifo) {
  const fs::path fifo = base / "catalog.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto values = read_catalog_values(fifo);
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error(), "Invalid argument (os error 22)");
}

}  // namespace
}  // namespace library
