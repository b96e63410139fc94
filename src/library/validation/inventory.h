#pragma once
// What lies under `public`, independently of the catalog: the runtime files (media and presets an
// asset can consist of) and the sidecar files. Walk problems are findings of the caller's
// validation, never errors: an unreadable directory loses only its own subtree.

#include <filesystem>
#include <string>
#include <vector>

#include "domain/library_error.h"
#include "platform/file_ops.h"

namespace library {

struct FilesystemInventory {
  // Both sorted in path order (name by name, byte-wise). Each path is the `public` path the
  // caller gave joined with the names the walk found; none is canonicalized.
  std::vector<std::filesystem::path> runtime_files;
  std::vector<std::filesystem::path> sidecar_files;
};

// Walks the whole tree below `public_directory`. A directory reached through a symbolic link is
// walked when it lies inside the canonical `public` (once, however many links lead to it, which
// also ends link cycles) and reported as unsafe otherwise. A missing `public` gives two empty lists.
// The walk's work grows with the number of entries, not with the depth of the tree: a directory's
// canonical path is its parent's and its name, resolved again only where a link leads.
FilesystemInventory inventory_filesystem(const std::filesystem::path& public_directory,
                                         std::vector<domain::ValidationIssue>& issues,
                                         platform::FileOps& ops = platform::system_file_ops());

// The finding of a directory whose listing failed part-way or could not start
// (`runtime_inventory_unreadable`): its entries are unknown, none of them is taken as listed.
domain::ValidationIssue listing_issue(const platform::SysError& error, const std::filesystem::path& directory);

// A regular file (not a sidecar) with a runtime extension; "catalog.json" and
// "asset.schema.json" directly in `public` are the library's own files, not runtime files.
bool is_runtime_file(const std::filesystem::path& file, const std::filesystem::path& canonical_public);

// A file name that marks a sidecar: valid UTF-8 ending in ".asset.json" (compared exactly).
bool is_sidecar_name(std::string_view file_name);

}  // namespace library
