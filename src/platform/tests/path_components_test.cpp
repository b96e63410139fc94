/*
 * Pins down the lexical rules for paths: split_path breaks text into names, the comparison helpers
 * judge paths by those names, and is_plain_name accepts a single entry name. The paths are plain
 * strings, and the tests create nothing on disk.
 */
#include "platform/path_components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

using std::filesystem::path;

// The ".." stays because folding "r/../public" into "public" could name another directory when r
// is a symlink.
TEST(PathComponents, SplitDropsEmptyAndDotNamesButKeepsDotDot) {
  struct Case {
    std::string_view text;
    bool absolute;
    std::vector<std::string_view> names;
  };
  const Case cases[] = {
      {"", false, {}},
      {".", false, {}},
      {"/", true, {}},
      {"//", true, {}},
      {"/r/public/", true, {"r", "public"}},
      {"/r/./public", true, {"r", "public"}},
      {"/r//public/.", true, {"r", "public"}},
      {"r/../public", false, {"r", "..", "public"}},
      {"./a", false, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PathComponents parts = split_path(c.text);
    EXPECT_EQ(parts.absolute, c.absolute);
    EXPECT_EQ(parts.names, c.names);
  }
}

TEST(PathComponents, ComparisonsAreByNameNotByText) {
  EXPECT_TRUE(same_path("/r/public/", "/r/./public"));
  // The names are equal here; the leading slash alone makes the paths differ.
  EXPECT_FALSE(same_path("/r/public", "r/public"));
  EXPECT_FALSE(same_path("/r/public2", "/r/public"));

  EXPECT_TRUE(path_within("/r/public/a.png", "/r/public/"));
  EXPECT_TRUE(path_within("/r/public", "/r/./public"));
  // A text prefix test would wrongly accept this, since "/r/public2/a.png" begins with
  // "/r/public".
  EXPECT_FALSE(path_within("/r/public2/a.png", "/r/public"));
  EXPECT_FALSE(path_within("/r", "/r/public"));
  EXPECT_TRUE(path_within("/anything", "/"));

  EXPECT_TRUE(path_is_child_of("/r/public/", "/r"));
  EXPECT_TRUE(path_is_child_of("/r/./public", "/r/"));
  EXPECT_FALSE(path_is_child_of("/r/public/x", "/r"));
  // Unlike path_within, which accepts the path itself, a child needs exactly one name more than
  // its parent.
  EXPECT_FALSE(path_is_child_of("/r", "/r"));
  EXPECT_FALSE(path_is_child_of("/rr/public", "/r"));
}

TEST(PathComponents, OrderIsNameByNameAndByteWise) {
  // Bytes must compare as unsigned: 'B' (0x42) comes before 'a' (0x61), and the 0xC3 that opens
  // the last name sorts after all ASCII rather than as a negative char.
  std::vector<path> paths = {"/c/b", "/c/a.png/x", "/c/a", "/c/a.png", "/c/B", "/c/\xC3\xA9", "/c/a/z"};
  std::ranges::sort(paths, [](const path& a, const path& b) { return compare_paths(a, b) < 0; });
  // "/c/a/z" sorts before "/c/a.png": names compare whole, and "a" < "a.png".
  const std::vector<path> expected = {"/c/B", "/c/a", "/c/a/z", "/c/a.png", "/c/a.png/x", "/c/b", "/c/\xC3\xA9"};
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(compare_paths("/c/a/", "/c/./a"), std::strong_ordering::equal);
}

TEST(PathComponents, PlainNamesAreOneEntryOfTheirDirectory) {
  for (std::string_view name : {"norbia", "a.b", "アカウント", "x..y"}) EXPECT_TRUE(is_plain_name(name)) << name;
  // The explicit length of 3 keeps the NUL inside the view; without it the view would end at "a",
  // which is a plain name.
  for (std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view(".hidden"),
        std::string_view("a/b"), std::string_view("/a"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_name(name)) << name;
  }
}

}  // namespace
}  // namespace platform
