#pragma once
// Account knowledge documents: "accounts/{slug}/knowledge/knowledge.json" (written here) and the
// post analyses beside it (produced elsewhere, only read). Each call re-reads the account catalog;
// the module keeps no state. Every failure is a domain::LibraryError.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"

namespace knowledge {

struct KnowledgePaths {
  std::filesystem::path root;      // canonical, as the account catalog loading returns it
  std::filesystem::path knowledge;  // absolute
  std::filesystem::path analyses;   // absolute
};

// The module's error: `path` as the path's display text, `field` when given, never `assetId`.
domain::LibraryError error(std::string_view code, std::string message,
                           const std::optional<std::filesystem::path>& path = std::nullopt,
                           std::optional<std::string> field = std::nullopt);

// The account rule (slug form, catalog entry, insights tab enabled with workflow
// "post-learning-v1" and the two default file locations), then both paths under the canonical root.
std::expected<KnowledgePaths, domain::LibraryError> configured_paths(
    std::string_view root, std::string_view account, platform::FileOps& ops = platform::system_file_ops());

// One whole file parsed as any JSON value.
std::expected<json::Value, domain::LibraryError> read_json(const std::filesystem::path& path,
                                                           platform::FileOps& ops = platform::system_file_ops());

// {"analyses": ..., "knowledge": ...}; the knowledge file is read first and a failure ends the load.
std::expected<json::Value, domain::LibraryError> load(std::string root, std::string account);

// Checks the document's frame, stamps `updatedAt` with the current UTC time, replaces the
// knowledge file (sorted pretty JSON and "\n") and returns the document as written.
std::expected<json::Value, domain::LibraryError> save(std::string root, std::string account, json::Value document,
                                                      platform::FileOps& ops = platform::system_file_ops());

}  // namespace knowledge
