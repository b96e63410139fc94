/*
 * Splits path text at slashes into lists of names and compares those lists, so doubled or trailing
 * slashes make no difference. The names are views into the caller's text, which must outlive them.
 * `relative_inside` works differently: it walks the library's own path elements and so does not
 * drop an interior ".".
 */
#include "platform/path_components.h"

#include <algorithm>

namespace platform {

namespace {

// A leading "." of a relative path is kept only by the walker's form.
PathComponents split_names(std::string_view text, bool keep_leading_dot) {
  PathComponents parts;
  parts.absolute = text.starts_with('/');
  std::size_t at = 0;
  while (at < text.size()) {
    // After the last slash `find` gives npos, which `min` cuts to the text's end; `at` then passes
    // the end and the loop stops.
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view name = text.substr(at, end - at);
    // Leading, doubled and trailing slashes yield empty names. Offset 0 marks a leading dot, so
    // the walker's form of "./a/./b" is ".", "a", "b", while "/./a" gives just "a".
    if (!name.empty() && (name != "." || (keep_leading_dot && at == 0))) parts.names.push_back(name);
    at = end + 1;
  }
  return parts;
}

}  // namespace

PathComponents split_path(std::string_view text) { return split_names(text, false); }

PathComponents walk_path(std::string_view text) { return split_names(text, true); }

namespace {

PathComponents split(const std::filesystem::path& path) { return split_names(path.native(), false); }

}  // namespace

std::filesystem::path normalized_path(const std::filesystem::path& path) {
  const PathComponents parts = split(path);
  std::filesystem::path out = parts.absolute ? "/" : "";
  for (const std::string_view name : parts.names) out /= name;
  return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const PathComponents left = split(a);
  const PathComponents right = split(b);
  return left.absolute == right.absolute && left.names == right.names;
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& directory) {
  const PathComponents inner = split(path);
  const PathComponents outer = split(directory);
  // The size test must come first: `std::equal` reads as many inner names as the outer list has.
  return inner.absolute == outer.absolute && inner.names.size() >= outer.names.size() &&
         std::equal(outer.names.begin(), outer.names.end(), inner.names.begin());
}

bool path_is_child_of(const std::filesystem::path& path, const std::filesystem::path& directory) {
  const PathComponents inner = split(path);
  const PathComponents outer = split(directory);
  return inner.absolute == outer.absolute && inner.names.size() == outer.names.size() + 1 &&
         std::equal(outer.names.begin(), outer.names.end(), inner.names.begin());
}

std::strong_ordering compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  const PathComponents left = split(a);
  const PathComponents right = split(b);
  if (left.absolute != right.absolute)
    return left.absolute ? std::strong_ordering::greater : std::strong_ordering::less;
  return std::lexicographical_compare_three_way(left.names.begin(), left.names.end(), right.names.begin(),
                                                right.names.end());
}

bool is_plain_name(std::string_view name) {
  // Refusing a leading dot also covers "." and "..".
  return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Steps through both paths together until the base is used up; what is left is the answer, so
// "/r/a/b" under "/r" gives "a/b".
std::optional<std::string> relative_inside(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto at = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // the empty last element of a path with a trailing separator
    if (at == path.end() || *at != part) return std::nullopt;
    ++at;
  }
  std::string relative;
  for (; at != path.end(); ++at) {
    // A trailing separator ends the iteration with an empty element, which would otherwise leave a
    // "/" at the end of the result.
    if (at->empty()) continue;
    if (!relative.empty()) relative.push_back('/');
    relative.append(at->native());
  }
  return relative;
}

}  // namespace platform
