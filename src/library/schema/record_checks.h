#pragma once
// The library's own rules for one asset's metadata, independent of the files on disk, and the
// builder of one validation finding. Both checks append to the caller's list and never fail.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/asset_metadata.h"
#include "domain/library_error.h"

namespace library {

// One finding; the path is kept in its text form (ill-formed UTF-8 replaced).
domain::ValidationIssue issue(std::string_view code, std::string message, std::optional<std::string> asset_id,
                              const std::filesystem::path& path, std::optional<std::string_view> field);

// Groups of ASCII lower-case letters and digits joined by single hyphens ("logo-01").
bool is_slug(std::string_view text);

// At least one hiragana, katakana or CJK ideograph (extension A or the unified block).
bool contains_japanese(std::string_view text);

// The ten record rules, in their order: schema version, id, Japanese label and description, type
// and its directory, account scopes against the known slugs, technical object, provenance,
// origin account and checksum form. Every issue names the record's id and its `path` text.
void validate_metadata(const domain::AssetMetadata& record, const std::set<std::string, std::less<>>& known_accounts,
                       std::vector<domain::ValidationIssue>& issues);

}  // namespace library
