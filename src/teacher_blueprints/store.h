#pragma once
// The blueprint store: an account's teacher-video blueprint kept as one JSON file in
// "accounts/{slug}/teacher-video-blueprints", named after the blueprint's `id`. The store checks
// the document's frame (identity, account, duration, main sections) and leaves the content to
// the blueprint model of the interface. An account holds at most one blueprint. Every failure
// is a domain::LibraryError.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"

namespace teacher_blueprints {

inline constexpr std::string_view directory_name = "teacher-video-blueprints";

struct AccountDirectory {
  std::filesystem::path root;       // canonical
  std::filesystem::path directory;  // root/accounts/{slug}/teacher-video-blueprints
};

// The module's error: `path` as the path's display text, `field` when given, never `assetId`.
domain::LibraryError blueprint_error(std::string_view code, std::string message,
                                     const std::optional<std::filesystem::path>& path = std::nullopt,
                                     std::optional<std::string> field = std::nullopt);

// The slug form (1 to 120 bytes of ASCII letters, digits, "_" and "-"), then the catalog entry.
std::expected<AccountDirectory, domain::LibraryError> account_directory(
    std::string_view root, std::string_view account, platform::FileOps& ops = platform::system_file_ops());

// The entries of the directory whose extension is exactly "json", in name order; entries whose
// file cannot be looked at (a dangling link) are skipped. A directory that cannot be opened or
// read to its end fails with `blueprint_unreadable`.
std::expected<std::vector<std::filesystem::path>, domain::LibraryError> blueprint_files(
    const std::filesystem::path& directory);

// One whole file parsed as any JSON value.
std::expected<json::Value, domain::LibraryError> read_document(const std::filesystem::path& path,
                                                               platform::FileOps& ops = platform::system_file_ops());

// The frame checks, first failure wins.
std::expected<void, domain::LibraryError> validate_document(const json::Value& document, std::string_view account);

// The file's path relative to the root with "/" separators; the whole path when it lies elsewhere.
std::string relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

// A JSON array of {document, id, sourcePath}, empty or with one record.
std::expected<json::Value, domain::LibraryError> load(std::string_view root, std::string_view account);

// Writes the blueprint (with a new `updatedAt`) and returns its record.
std::expected<json::Value, domain::LibraryError> save(std::string_view root, std::string_view account,
                                                      json::Value document,
                                                      platform::FileOps& ops = platform::system_file_ops());

}  // namespace teacher_blueprints
