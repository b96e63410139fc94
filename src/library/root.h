#pragma once
// The repository root and the naming rules of the library's directory tree. Every library
// command starts from `canonicalize_root`; the other helpers name the files below it. None of
// them keeps state or takes a lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"
#include "platform/sys_error.h"

namespace library {

// The canonical root of the text the user chose: a real directory (the given path itself no
// symbolic link) holding a real `public` directory.
std::expected<std::filesystem::path, domain::LibraryError> canonicalize_root(
    std::string_view root, platform::FileOps& ops = platform::system_file_ops());

// The default root: the third ancestor of the build-time anchor directory, canonicalized. A
// refusal of the root keeps its message and path under codes::default_root_unavailable.
std::expected<std::string, domain::LibraryError> resolve_default_root();
std::expected<std::string, domain::LibraryError> resolve_default_root_from(const std::filesystem::path& anchor);
// Points `resolve_default_root` at another anchor for the rest of the run. Only the automation
// test build calls it, at start-up, so end-to-end tests can give the program a default root of
// their own; the shipped program keeps the build setting.
void set_default_root_anchor(std::filesystem::path anchor);

// The directory below `public` of an asset type ("font_effect" -> "font-effects"); none for a
// text outside the table (matched exactly).
std::optional<std::string_view> type_directory(std::string_view asset_type);

// Whether a name is one of the thirteen type directories ("images", "font-effects", ...).
bool is_type_directory(std::string_view name);

// The sidecar of a media file (its whole name followed by ".asset.json") or of a collection
// directory (its "collection.asset.json").
std::filesystem::path sidecar_path(const std::filesystem::path& media_or_directory, bool collection);

// The frame files directly inside a collection directory, in path order. A directory that cannot
// be listed whole, or an entry that cannot be looked at, gives no frames at all: never a shorter
// list that would read as complete.
std::vector<std::filesystem::path> collection_files(const std::filesystem::path& directory,
                                                    platform::FileOps& ops = platform::system_file_ops());
// The same, with the failure: the call that failed ("open", "fdopendir", "readdir", "fstatat").
platform::SysResult<std::vector<std::filesystem::path>> list_collection_files(
    const std::filesystem::path& directory, platform::FileOps& ops = platform::system_file_ops());

// The cap on reading the aggregate catalog of a library whole.
inline constexpr std::uint64_t catalog_read_limit = 1ull << 30;

// The elements of the JSON array in the aggregate catalog file, or the failure's text (the
// system's error, the JSON reader's error, or the message for a value that is no array). A catalog
// whose links lead out of its directory (`public`) is not read.
std::expected<json::Array, std::string> read_catalog_values(const std::filesystem::path& catalog,
                                                            platform::FileOps& ops = platform::system_file_ops());
// The same for the catalog's bytes read already.
std::expected<json::Array, std::string> catalog_values_of(std::string_view bytes);

// True for the extensions of runtime media files and collection frames (lower-case ASCII).
bool is_media_extension(std::string_view lower_extension);
// Whether a file name ends in one of those extensions: the text after its last "." (a leading "."
// starts a hidden name, no extension), valid UTF-8, lower-cased in ASCII.
bool has_media_extension(std::string_view file_name);

}  // namespace library
