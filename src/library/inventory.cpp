/*
 * Walks the public directory and sorts its files into sidecars and runtime files. The walk is
 * recursive and follows links, but each directory is resolved first, must lie within the canonical
 * public directory and is listed once. Problems are appended to the caller's issue list and end
 * only the directory concerned, so the result can be partial and callers need to look at the
 * issues. Both lists are sorted at the end, which makes their order independent of the file
 * system's.
 */
#include "library/inventory.h"

#include <dirent.h>

#include <algorithm>

#include "library/path_components.h"
#include "library/path_status.h"
#include "library/record_checks.h"
#include "library/root.h"
#include "platform/file_ops.h"
#include "platform/text.h"

namespace library {

namespace fs = std::filesystem;

namespace {

void unreadable(std::vector<domain::ValidationIssue>& issues, std::string_view phrase, const platform::SysError& error,
                const fs::path& directory) {
  issues.push_back(issue("runtime_inventory_unreadable", domain::with_cause(phrase, error.message()), std::nullopt,
                         directory, std::nullopt));
}

// The kind of an entry, links followed; the listing's own type spares a stat for plain entries.
enum class EntryKind { directory, regular, other };

EntryKind kind_of(const fs::path& path, unsigned char listed_type) {
  if (listed_type == DT_DIR) return EntryKind::directory;
  if (listed_type == DT_REG) return EntryKind::regular;
  // Only a link or an entry of unknown type needs a stat; sockets, pipes and devices are settled
  // by the listing.
  if (listed_type != DT_LNK && listed_type != DT_UNKNOWN) return EntryKind::other;
  auto status = stat_path(path);
  if (!status) return EntryKind::other;  // a link that leads nowhere
  if (S_ISDIR(status->st_mode)) return EntryKind::directory;
  if (S_ISREG(status->st_mode)) return EntryKind::regular;
  return EntryKind::other;
}

}  // namespace

bool is_sidecar_name(std::string_view file_name) {
  // A name that is not valid UTF-8 is no sidecar even with the right suffix; the walk then tests
  // it as a runtime file.
  return file_name.ends_with(".asset.json") && platform::valid_utf8(file_name);
}

bool is_runtime_file(const fs::path& file, const fs::path& canonical_public) {
  const std::string name = file.filename().native();
  if (!has_media_extension(name)) return false;
  if (name != "catalog.json" && name != "asset.schema.json") return true;
  // The two reserved names are left out only where they are children of the public directory
  // itself; elsewhere they count as ordinary runtime files.
  return !path_is_child_of(file, canonical_public);
}

void collect_inventory_files(const fs::path& canonical_public, const fs::path& directory,
                             std::set<std::string>& visited, FilesystemInventory& inventory,
                             std::vector<domain::ValidationIssue>& issues, platform::FileOps& ops) {
  // A directory that cannot be statted, such as a missing one, adds no files and no issue.
  if (!stat_path(directory)) return;
  auto canonical = real_path(directory);
  if (!canonical) return unreadable(issues, "素材ディレクトリを確認できません", canonical.error(), directory);
  if (!path_within(*canonical, canonical_public)) {
    issues.push_back(issue("unsafe_runtime_directory", "素材ディレクトリが public の外を参照しています。", std::nullopt,
                           *canonical, std::nullopt));
    return;
  }
  // The key is the canonical path, so links cannot cause endless recursion. If public/a/loop links
  // to public/a, the second visit resolves to public/a, finds it in the set and returns.
  if (!visited.insert(canonical->native()).second) return;

  // The canonical directory is the one that was checked; opened without following a link, it
  // cannot be exchanged for one that leads elsewhere before it is listed.
  auto handle = ops.open(canonical->native(), platform::directory_flags);
  if (!handle) return unreadable(issues, "素材ディレクトリを読み込めません", handle.error(), directory);
  auto entries = ops.list(handle->get());
  if (!entries) {
    const bool entry_failed = entries.error().call == "readdir";
    return unreadable(issues, entry_failed ? "素材ディレクトリの項目を読み込めません" : "素材ディレクトリを読み込めません",
                      entries.error(), directory);
  }
  for (const platform::DirectoryEntry& entry : *entries) {
    // The path is built on the directory as it was reached, not on its canonical form, so recorded
    // paths keep any link they came through.
    const fs::path path = directory / entry.name;
    switch (kind_of(path, entry.type)) {
      case EntryKind::directory:
        collect_inventory_files(canonical_public, path, visited, inventory, issues, ops);
        break;
      case EntryKind::regular:
        if (is_sidecar_name(entry.name)) {
          inventory.sidecar_files.push_back(path);
        } else if (is_runtime_file(path, canonical_public)) {
          inventory.runtime_files.push_back(path);
        }
        break;
      case EntryKind::other:
        break;
    }
  }
}

FilesystemInventory inventory_filesystem(const fs::path& public_directory, std::vector<domain::ValidationIssue>& issues,
                                         platform::FileOps& ops) {
  auto canonical = real_path(public_directory);
  // When the public directory cannot be resolved, the given path stands in only so that the walk
  // can start; the walk resolves it again and reports the failure itself.
  const fs::path canonical_public = canonical ? *canonical : public_directory;
  FilesystemInventory inventory;
  std::set<std::string> visited;
  collect_inventory_files(canonical_public, public_directory, visited, inventory, issues, ops);
  const auto by_path = [](const fs::path& a, const fs::path& b) { return compare_paths(a, b) < 0; };
  std::ranges::sort(inventory.runtime_files, by_path);
  std::ranges::sort(inventory.sidecar_files, by_path);
  return inventory;
}

}  // namespace library
