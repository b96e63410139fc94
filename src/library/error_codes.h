#pragma once
// The error codes of the asset library that its files share, each named once. A code is the
// `code` of a domain::LibraryError or a domain::ValidationIssue; the page tells failures apart
// by it, so each text here is part of the library's contract.

#include <string_view>

namespace library::codes {

// Registration: the transaction, its journal, its recovery and its lock.
inline constexpr std::string_view registration_write_failed = "registration_write_failed";
inline constexpr std::string_view registration_capability_open_failed = "registration_capability_open_failed";
inline constexpr std::string_view registration_recovery_invalid = "registration_recovery_invalid";
inline constexpr std::string_view registration_recovery_conflict = "registration_recovery_conflict";
inline constexpr std::string_view registration_recovery_required = "registration_recovery_required";
inline constexpr std::string_view registration_cleanup_failed = "registration_cleanup_failed";
inline constexpr std::string_view registration_cleanup_conflict = "registration_cleanup_conflict";
inline constexpr std::string_view registration_rollback_failed = "registration_rollback_failed";
inline constexpr std::string_view registration_catalog_rebuild_failed = "registration_catalog_rebuild_failed";
inline constexpr std::string_view registration_lock_failed = "registration_lock_failed";
inline constexpr std::string_view registration_validation_failed = "registration_validation_failed";
inline constexpr std::string_view registration_path_conflict = "registration_path_conflict";
inline constexpr std::string_view registration_checksum_changed = "registration_checksum_changed";
inline constexpr std::string_view metadata_version_conflict = "metadata_version_conflict";

// Paths and files: where an asset may be written, and what its source file holds.
inline constexpr std::string_view unsafe_asset_path = "unsafe_asset_path";
inline constexpr std::string_view unsafe_write_ancestor = "unsafe_write_ancestor";
inline constexpr std::string_view unsafe_write_destination = "unsafe_write_destination";
inline constexpr std::string_view unsafe_filename = "unsafe_filename";
inline constexpr std::string_view source_file_unreadable = "source_file_unreadable";
inline constexpr std::string_view unsupported_file_content = "unsupported_file_content";
inline constexpr std::string_view technical_probe_failed = "technical_probe_failed";
inline constexpr std::string_view file_type_mismatch = "file_type_mismatch";
inline constexpr std::string_view checksum_unreadable = "checksum_unreadable";
inline constexpr std::string_view invalid_asset_type = "invalid_asset_type";
inline constexpr std::string_view source_file_invalid = "source_file_invalid";

// The library's documents and its root. A root that cannot serve is refused as invalid_root by
// every area that is handed one.
inline constexpr std::string_view invalid_root = "invalid_root";
inline constexpr std::string_view account_app_config_invalid = "account_app_config_invalid";
inline constexpr std::string_view runtime_inventory_unreadable = "runtime_inventory_unreadable";
inline constexpr std::string_view catalog_metadata_mismatch = "catalog_metadata_mismatch";
inline constexpr std::string_view asset_catalog_invalid = "asset_catalog_invalid";
inline constexpr std::string_view asset_schema_invalid = "asset_schema_invalid";
inline constexpr std::string_view asset_schema_work_exceeded = "asset_schema_work_exceeded";
inline constexpr std::string_view accounts_catalog_invalid = "accounts_catalog_invalid";
inline constexpr std::string_view sidecar_invalid = "sidecar_invalid";
inline constexpr std::string_view library_invalid = "library_invalid";
inline constexpr std::string_view default_root_unavailable = "default_root_unavailable";
inline constexpr std::string_view validation_issues_truncated = "validation_issues_truncated";

}  // namespace library::codes
