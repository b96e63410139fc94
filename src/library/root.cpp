/*
 * Turns a chosen root, or one derived from an anchor directory, into a canonical path checked on
 * disk, and holds the naming rules for what lies below it. A default root goes through
 * canonicalize_root too, so it meets the same conditions as a chosen one. Two constant tables
 * decide type directories and media extensions, and the listing of a collection's frames builds on
 * the second. The only shared mutable state is the anchor, guarded by a mutex. File system
 * failures come back as values, except that collection_files folds them into an empty list.
 */
#include "library/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <utility>

#include "library/default_root_anchor.h"
#include "library/error_codes.h"
#include "library/json_file.h"
#include "platform/path_components.h"
#include "platform/sys_error.h"
#include "platform/text.h"

namespace library {

namespace fs = std::filesystem;

namespace {

domain::LibraryError root_error(std::string_view code, std::string message, std::optional<std::string> path) {
  return domain::LibraryError(std::string(code), std::move(message), std::move(path));
}

// The path rebuilt from its names without the last one; none for "/" and "".
std::optional<fs::path> parent_of(const fs::path& path) {
  // Works on the text alone, without asking the file system: "/a/b" gives "/a", "/a" gives "/",
  // and a relative "a" gives an empty path.
  platform::PathComponents parts = platform::split_path(path.native());
  if (parts.names.empty()) return std::nullopt;
  parts.names.pop_back();
  std::string text = parts.absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    if (i > 0) text += '/';
    text += parts.names[i];
  }
  return fs::path(std::move(text));
}

// The given text without trailing "/" and "/." (at least "/"): lstat follows a final link when
// the text ends in one of them, and "link/" would slip past the symbolic-link rule.
std::string final_entry(std::string_view text) {
  // Repeats because the endings can be stacked: "lib/./" becomes "lib/.", then "lib". The size
  // conditions stop the loop before the text could become empty.
  for (;;) {
    if (text.size() > 1 && text.ends_with('/')) {
      text.remove_suffix(1);
    } else if (text.size() > 2 && text.ends_with("/.")) {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  return std::string(text);
}

}  // namespace

std::expected<fs::path, domain::LibraryError> canonicalize_root(std::string_view root, platform::FileOps& ops) {
  if (root.empty()) {
    return std::unexpected(root_error(codes::invalid_root, "素材ライブラリのルートを選択してください。", std::nullopt));
  }
  const fs::path given{std::string(root)};
  const std::string given_text = domain::display_path(given);
  const auto unreadable = [&](const platform::SysError& error) {
    return root_error(codes::invalid_root, domain::with_cause("素材ライブラリのルートを開けません", error.message()),
                      given_text);
  };

  // A NUL would end the text early for the system and name another directory than the one shown;
  // the path calls refuse it.
  auto given_status = ops.lstat_path(final_entry(root));
  if (!given_status) return std::unexpected(unreadable(given_status.error()));
  // This has to come before real_path, which resolves links away and would leave nothing to
  // detect. Only the final name is refused as a link; links among the earlier directories are
  // followed.
  if (S_ISLNK(given_status->st_mode)) {
    return std::unexpected(
        root_error("symlinked_root", "素材ライブラリのルートにはシンボリックリンクを指定できません。", given_text));
  }
  auto resolved = ops.real_path(given.native());
  if (!resolved) return std::unexpected(unreadable(resolved.error()));
  const fs::path canonical(std::move(*resolved));
  auto status = ops.stat_path(canonical.native());
  if (!status) return std::unexpected(unreadable(status.error()));
  if (!S_ISDIR(status->st_mode)) {
    return std::unexpected(root_error(codes::invalid_root, "素材ライブラリのルートにはディレクトリを指定してください。",
                                      domain::display_path(canonical)));
  }

  // Built on the canonical path, so from here on the only name that could still be a link is
  // "public" itself.
  const fs::path public_directory = canonical / "public";
  const std::string public_text = domain::display_path(public_directory);
  auto public_status = ops.lstat_path(public_directory.native());
  if (!public_status) {
    return std::unexpected(root_error(
        codes::invalid_root, domain::with_cause("public ディレクトリを開けません", public_status.error().message()),
        public_text));
  }
  // The status comes from lstat, so a link to a directory fails here just as a plain file does.
  if (!S_ISDIR(public_status->st_mode)) {
    return std::unexpected(root_error(codes::unsafe_write_ancestor,
                                      "public はライブラリ直下の実ディレクトリである必要があります。", public_text));
  }
  auto canonical_public = ops.real_path(public_directory.native());
  if (!canonical_public) {
    return std::unexpected(root_error(
        codes::unsafe_write_ancestor,
        domain::with_cause("public ディレクトリを確認できません", canonical_public.error().message()), public_text));
  }
  // Compares resolved path with resolved path; a "public" that leads elsewhere by the time it is
  // resolved is refused even though it passed the lstat check.
  if (!platform::path_is_child_of(*canonical_public, canonical)) {
    return std::unexpected(root_error(codes::unsafe_write_ancestor, "public がライブラリルートの外を参照しています。",
                                      domain::display_path(*canonical_public)));
  }
  return canonical;
}

std::expected<std::string, domain::LibraryError> resolve_default_root_from(const fs::path& anchor) {
  // Climbs three levels: "/r/a/b/c" ends at "/r". An anchor with too few names runs out, as "/a/b"
  // does after "/a" and "/", and the empty optional ends the loop early.
  std::optional<fs::path> ancestor = anchor;
  for (int level = 0; level < 3 && ancestor; ++level) ancestor = parent_of(*ancestor);
  if (!ancestor) {
    return std::unexpected(root_error(codes::default_root_unavailable, "Velmora の既定ルートを特定できませんでした。",
                                      domain::display_path(anchor)));
  }
  auto root = canonicalize_root(ancestor->native());
  if (!root) {
    // Only the code is replaced, so the caller sees one code for every default root failure while
    // the message still tells the cause.
    domain::LibraryError error = std::move(root.error());
    error.code = codes::default_root_unavailable;
    return std::unexpected(std::move(error));
  }
  return domain::display_path(*root);
}

namespace {

struct DefaultRootAnchor {
  std::mutex mutex;
  fs::path anchor = default_root_anchor;  // guarded by mutex
};

// A function-local static is built on first use, and the language makes that happen once even when
// several threads arrive together.
DefaultRootAnchor& default_anchor() {
  static DefaultRootAnchor instance;
  return instance;
}

}  // namespace

void set_default_root_anchor(fs::path anchor) {
  DefaultRootAnchor& state = default_anchor();
  std::lock_guard lock(state.mutex);
  state.anchor = std::move(anchor);
}

std::expected<std::string, domain::LibraryError> resolve_default_root() {
  DefaultRootAnchor& state = default_anchor();
  // The anchor is copied out so that the lock is released before the file system calls, which may
  // be slow; a concurrent set_default_root_anchor waits only for the copy.
  fs::path anchor;
  {
    std::lock_guard lock(state.mutex);
    anchor = state.anchor;
  }
  return resolve_default_root_from(anchor);
}

namespace {

// Read in both directions: by type in type_directory, by directory in is_type_directory. The size
// must equal the number of rows, since a larger one would add empty pairs and make the empty name
// count as a type directory.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> type_directories = {{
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
}};

}  // namespace

// The returned view points into the constant table, so it stays valid for the whole run.
std::optional<std::string_view> type_directory(std::string_view asset_type) {
  for (const auto& [type, directory] : type_directories) {
    if (type == asset_type) return directory;
  }
  return std::nullopt;
}

bool is_type_directory(std::string_view name) {
  return std::ranges::any_of(type_directories, [&](const auto& entry) { return entry.second == name; });
}

fs::path sidecar_path(const fs::path& media_or_directory, bool collection) {
  if (collection) return media_or_directory / "collection.asset.json";
  // Appended to the whole name instead of replacing the extension, so "a.png" and "a.jpg" get
  // separate sidecars: "a.png.asset.json" and "a.jpg.asset.json".
  return fs::path(media_or_directory.native() + ".asset.json");
}

bool is_media_extension(std::string_view lower_extension) {
  // Entries have no leading dot. "json" is among them, which is why is_frame_name has to rule out
  // sidecars before it asks about the extension.
  static constexpr std::array<std::string_view, 12> extensions = {"png",  "jpg", "jpeg", "mp3",  "wav",   "mp4",
                                                                  "webm", "ttf", "otf",  "woff", "woff2", "json"};
  return std::ranges::find(extensions, lower_extension) != extensions.end();
}

bool has_media_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // no extension; ".png" is a hidden name
  // "clip.PNG" yields "PNG", matched as "png" after lowering; "clip." yields an empty text, which
  // is not in the table. Only this part must be valid UTF-8, not the name before the dot.
  const std::string_view extension = file_name.substr(dot + 1);
  if (!platform::valid_utf8(extension)) return false;
  return is_media_extension(platform::ascii_lowered(extension));
}

namespace {

// A frame is a regular file (links followed) that is no sidecar and has a media extension.
bool is_frame_name(std::string_view name) {
  if (platform::valid_utf8(name) && name.ends_with(".asset.json")) return false;
  return has_media_extension(name);
}

}  // namespace

platform::SysResult<std::vector<fs::path>> list_collection_files(const fs::path& directory, platform::FileOps& ops) {
  // The collection's directory is followed when it is a link, as every read by path is.
  auto handle = ops.open(directory.native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!handle) return std::unexpected(handle.error());
  // Entries are listed and examined through the one open handle, so they all belong to the same
  // directory even if its path is renamed or replaced meanwhile.
  auto entries = ops.list(handle->get());
  if (!entries) return std::unexpected(entries.error());
  std::vector<fs::path> frames;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (!is_frame_name(entry.name)) continue;
    // A regular file needs no further call. A link has to be followed to learn its target's type,
    // and DT_UNKNOWN means the file system did not report one; every other type is skipped.
    if (entry.type != DT_REG) {
      if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) continue;
      // Flags of 0 make fstatat follow a link, so a link to a regular file counts as a frame.
      auto status = ops.fstatat(handle->get(), entry.name, 0);
      if (!status) {
        // A link that leads nowhere is no frame; an entry that cannot be looked at leaves the
        // count of frames unknown.
        if (status.error().code == ENOENT || status.error().code == ELOOP) continue;
        return std::unexpected(status.error());
      }
      if (!S_ISREG(status->st_mode)) continue;
    }
    frames.push_back(directory / entry.name);
  }
  // The system returns directory entries in no fixed order; sorting keeps the frame sequence the
  // same from run to run.
  std::ranges::sort(frames, [](const fs::path& a, const fs::path& b) { return platform::compare_paths(a, b) < 0; });
  return frames;
}

// An empty result can mean no frames or a failure; a caller that must tell them apart needs
// list_collection_files.
std::vector<fs::path> collection_files(const fs::path& directory, platform::FileOps& ops) {
  auto frames = list_collection_files(directory, ops);
  if (!frames) return {};
  return std::move(*frames);
}

std::expected<json::Array, std::string> read_catalog_values(const fs::path& catalog, platform::FileOps& ops) {
  // The directory is passed apart from the name because it is the boundary that the catalog's
  // links may not leave.
  auto bytes = read_public_file(catalog.parent_path(), catalog.filename().native(), catalog_read_limit, ops);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return catalog_values_of(*bytes);
}

std::expected<json::Array, std::string> catalog_values_of(std::string_view bytes) {
  auto value = parse_json_text(bytes);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_array()) return std::unexpected(std::string("catalog.json のトップレベルは配列である必要があります"));
  // The array is moved out of the local parsed value, which saves copying a possibly large
  // catalog.
  return std::move(value->get_ref<json::Array&>());
}

}  // namespace library
