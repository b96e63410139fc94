#pragma once
// Path rules on components. `std::filesystem::path` iteration keeps an interior "." and turns a
// trailing "/" into an empty name, and a text prefix takes "/r/public2" to lie inside "/r/public",
// so the library's rules (and the preview scope's) compare paths as lists of names instead. Pure
// text: nothing here touches the file system, so ".." stays a name of its own, and the rules
// mean what they say only for canonical paths ("/r/../x" lies within "/r" by its names).

#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct PathComponents {
  bool absolute = false;
  // Views into the text split; separators collapse and "." names are dropped.
  std::vector<std::string_view> names;
};

// "/a//./b/" gives {absolute, {"a", "b"}}; "" and "." give {relative, {}}.
PathComponents split_path(std::string_view text);

// The names as a path walker meets them: like `split_path`, except that a "." standing first in a
// relative path is kept (as "."), so "./a" and "a" differ. The public-path rules refuse both that
// "." and ".." and accept every other name as ordinary.
PathComponents walk_path(std::string_view text);
inline bool is_ordinary_name(std::string_view name) { return name != "." && name != ".."; }

// The path spelled by its names alone: "/a//./b/" gives "/a/b".
std::filesystem::path normalized_path(const std::filesystem::path& path);

// The same list of names, both absolute or both relative.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// `path` is `directory` or lies below it.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& directory);
// `path` has at least one name and without its last name is `directory`.
bool path_is_child_of(const std::filesystem::path& path, const std::filesystem::path& directory);
// Name by name, byte-wise; a path that is a prefix of another orders first. Relative paths order
// before absolute ones.
std::strong_ordering compare_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` relative to `base` as "/"-joined components ("" for `base` itself), when it lies there.
// Both must be canonical: then comparing components is the whole test.
[[nodiscard]] std::optional<std::string> relative_inside(const std::filesystem::path& path,
                                                         const std::filesystem::path& base);

// One plain name that can only mean an entry of the directory it is joined to: not empty, no "/"
// or NUL, not "." or ".." and not hidden (a leading ".").
bool is_plain_name(std::string_view name);

}  // namespace platform
