#include "library/validation/inventory.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/path_components.h"
#include "library/error_codes.h"
#include "library/schema/record_checks.h"
#include "library/root.h"
#include "platform/file_ops.h"
#include "platform/text.h"

namespace library {

namespace fs = std::filesystem;

namespace {

// The kind of an entry, links followed.
enum class EntryKind { directory, regular, other };

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISREG(mode)) return EntryKind::regular;
  return EntryKind::other;
}

// One entry of a listed directory as the walk needs it.
struct Listed {
  std::string name;
  EntryKind kind = EntryKind::other;
  // A directory met as itself (no link): its identity as the listed directory saw it, so that it
  // is known to be the same directory when it is opened by its path afterwards.
  std::optional<platform::FileIdentity> plain_directory;
};

// A directory opened for the walk: its handle, its canonical path, its identity.
struct OpenDirectory {
  platform::UniqueFd handle;
  fs::path canonical;
  platform::FileIdentity identity;
};

class Walk {
 public:
  Walk(const fs::path& canonical_public, FilesystemInventory& inventory, std::vector<domain::ValidationIssue>& issues,
       platform::FileOps& ops)
      : canonical_public_(canonical_public), inventory_(inventory), issues_(issues), ops_(ops) {}

  // A directory reached by a path that may hold links (`public` as given, or a link below it):
  // canonicalized and checked against `public` by its path.
  void walk_resolved(const fs::path& directory) {
    if (!ops_.stat_path(directory.native())) return;
    auto canonical = ops_.real_path(directory.native());
    if (!canonical) return unreadable("素材ディレクトリを確認できません", canonical.error(), directory);
    if (!platform::path_within(*canonical, canonical_public_)) {
      issues_.push_back(issue("unsafe_runtime_directory", "素材ディレクトリが public の外を参照しています。",
                              std::nullopt, *canonical, std::nullopt));
      return;
    }
    auto opened = open_directory(fs::path(std::move(*canonical)), directory);
    if (!opened) return;
    walk_open(std::move(*opened), directory);
  }

 private:
  void unreadable(std::string_view phrase, const platform::SysError& error, const fs::path& directory) {
    issues_.push_back(issue(codes::runtime_inventory_unreadable, domain::with_cause(phrase, error.message()),
                            std::nullopt, directory, std::nullopt));
  }

  // The canonical directory is the one that was checked; opened without following a link, it
  // cannot be exchanged for one that leads elsewhere before it is listed.
  std::optional<OpenDirectory> open_directory(const fs::path& canonical, const fs::path& directory) {
    auto handle = ops_.open(canonical.native(), platform::directory_flags);
    if (!handle) {
      unreadable("素材ディレクトリを読み込めません", handle.error(), directory);
      return std::nullopt;
    }
    auto status = ops_.fstat(handle->get());
    if (!status) {
      unreadable("素材ディレクトリを読み込めません", status.error(), directory);
      return std::nullopt;
    }
    return OpenDirectory{std::move(*handle), canonical, platform::identity_of(*status)};
  }

  // Lists the held directory, then walks its subdirectories. The directory's handle is closed
  // before the walk goes deeper, so however deep the tree one handle is open at a time.
  void walk_open(OpenDirectory opened, const fs::path& directory) {
    if (!visited_.insert(opened.identity).second) return;
    auto entries = ops_.list(opened.handle.get());
    if (!entries) {
      issues_.push_back(listing_issue(entries.error(), directory));
      return;
    }
    std::vector<Listed> listed;
    listed.reserve(entries->size());
    for (platform::DirectoryEntry& entry : *entries) {
      auto kind = classify(opened.handle.get(), entry);
      if (!kind) {
        unreadable("素材ディレクトリの項目を読み込めません", kind.error(), directory);
        continue;
      }
      listed.push_back(std::move(*kind));
    }
    opened.handle.reset();

    for (const Listed& entry : listed) {
      const fs::path path = directory / entry.name;
      switch (entry.kind) {
        case EntryKind::directory:
          if (entry.plain_directory) {
            walk_plain(opened.canonical / entry.name, *entry.plain_directory, path);
          } else {
            walk_resolved(path);
          }
          break;
        case EntryKind::regular:
          if (is_sidecar_name(entry.name)) {
            inventory_.sidecar_files.push_back(path);
          } else if (is_runtime_file(path, canonical_public_)) {
            inventory_.runtime_files.push_back(path);
          }
          break;
        case EntryKind::other: break;
      }
    }
  }

  // A subdirectory that is no link, below a canonical directory inside `public`: its canonical
  // path is its parent's joined with its name, so nothing needs resolving again. Should the
  // directory opened at that path not be the one listed (something was moved meanwhile), the
  // path is resolved and checked as a link's would be.
  void walk_plain(const fs::path& canonical, platform::FileIdentity listed, const fs::path& directory) {
    auto opened = open_directory(canonical, directory);
    if (!opened) return;
    if (opened->identity != listed) return walk_resolved(directory);
    walk_open(std::move(*opened), directory);
  }

  // What an entry is, asking the file system only where the listing does not say. A link that
  // leads nowhere (or into a loop of links) is nothing; any other failure to look at the entry is
  // the entry's problem.
  platform::SysResult<Listed> classify(int directory, platform::DirectoryEntry& entry) {
    Listed listed{std::move(entry.name), EntryKind::other, std::nullopt};
    if (entry.type == DT_REG) {
      listed.kind = EntryKind::regular;
      return listed;
    }
    if (entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN) return listed;
    bool link = entry.type == DT_LNK;
    if (entry.type != DT_LNK) {
      auto own = ops_.fstatat(directory, listed.name, AT_SYMLINK_NOFOLLOW);
      if (!own) return std::unexpected(own.error());
      link = S_ISLNK(own->st_mode);
      if (!link) {
        listed.kind = kind_of_mode(own->st_mode);
        if (listed.kind == EntryKind::directory) listed.plain_directory = platform::identity_of(*own);
        return listed;
      }
    }
    auto followed = ops_.fstatat(directory, listed.name, 0);
    if (!followed) {
      if (followed.error().code == ENOENT || followed.error().code == ELOOP) return listed;
      return std::unexpected(followed.error());
    }
    listed.kind = kind_of_mode(followed->st_mode);
    return listed;
  }

  struct IdentityHash {
    std::size_t operator()(const platform::FileIdentity& id) const {
      return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15ull ^
                                        static_cast<std::uint64_t>(id.device));
    }
  };

  const fs::path& canonical_public_;
  FilesystemInventory& inventory_;
  std::vector<domain::ValidationIssue>& issues_;
  platform::FileOps& ops_;
  // The directories walked so far, by identity: each is walked once however many links lead to
  // it, which also ends cycles of links.
  std::unordered_set<platform::FileIdentity, IdentityHash> visited_;
};

}  // namespace

domain::ValidationIssue listing_issue(const platform::SysError& error, const fs::path& directory) {
  // The listing started and one of its entries could not be read, or it could not start at all.
  const bool entry_failed = error.call == "readdir" || error.call == "fstatat";
  return issue(
      codes::runtime_inventory_unreadable,
      domain::with_cause(entry_failed ? "素材ディレクトリの項目を読み込めません" : "素材ディレクトリを読み込めません",
                         error.message()),
      std::nullopt, directory, std::nullopt);
}

bool is_sidecar_name(std::string_view file_name) {
  return file_name.ends_with(".asset.json") && platform::valid_utf8(file_name);
}

bool is_runtime_file(const fs::path& file, const fs::path& canonical_public) {
  const std::string name = file.filename().native();
  if (!has_media_extension(name)) return false;
  if (name != "catalog.json" && name != "asset.schema.json") return true;
  return !platform::path_is_child_of(file, canonical_public);
}

FilesystemInventory inventory_filesystem(const fs::path& public_directory, std::vector<domain::ValidationIssue>& issues,
                                         platform::FileOps& ops) {
  auto canonical = ops.real_path(public_directory.native());
  const fs::path canonical_public = canonical ? fs::path(std::move(*canonical)) : public_directory;
  FilesystemInventory inventory;
  Walk(canonical_public, inventory, issues, ops).walk_resolved(public_directory);
  const auto by_path = [](const fs::path& a, const fs::path& b) { return platform::compare_paths(a, b) < 0; };
  std::ranges::sort(inventory.runtime_files, by_path);
  std::ranges::sort(inventory.sidecar_files, by_path);
  return inventory;
}

}  // namespace library
