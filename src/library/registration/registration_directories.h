#pragma once
// The directory handles of one registration transaction. Every registration, merge, update,
// recovery and rollback reaches the files under the root only through these: each directory is
// opened once, never through a symbolic link, and afterwards every name is taken relative to its
// handle, so a directory swapped or a link planted after the checks cannot redirect a write.
//
//   auto dirs = library::RegistrationDirectories::open_root(ops, root);
//   dirs->open_asset(library::TransactionKind::new_asset, "/images/logo.png");
//   int type_dir = *dirs->asset();
//
// All handles close when the record is dropped; a handle stored over another closes that one.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/library_error.h"
#include "library/registration/registration_journal.h"
#include "platform/file_ops.h"
#include "platform/unique_fd.h"

namespace library {

// Working directories of transactions sit directly under the root and carry this prefix; recovery
// accepts no other name.
inline constexpr std::string_view registration_directory_prefix = ".velmora-asset-manager-registration-";

// The sidecar name of a collection's metadata, inside the collection directory.
inline constexpr std::string_view collection_sidecar_name = "collection.asset.json";

class RegistrationDirectories {
 public:
  // The root and its `public`, both opened without following a link.
  static std::expected<RegistrationDirectories, domain::LibraryError> open_root(platform::FileOps& ops,
                                                                                const std::filesystem::path& root);

  // Resolves the public path "/<type>/<file>" into its two names and opens the type directory.
  // For a new asset a missing type directory is only noted (`type_directory_created`, no handle):
  // nothing may appear under `public` before a journal names it, so the transaction makes it with
  // create_type_directory() when it publishes. A collection update also opens the collection
  // directory and names "collection.asset.json".
  std::expected<void, domain::LibraryError> open_asset(TransactionKind kind, std::string_view asset_path);

  // Makes the type directory noted as missing (mode 0755), records its identity, holds it and
  // flushes `public`. A directory that appeared at the name meanwhile is not this transaction's:
  // the creation fails and the note is withdrawn.
  std::expected<void, domain::LibraryError> create_type_directory();

  // Takes the working directory of a recorded transaction by its name; when `missing_allowed`,
  // a name that no longer exists leaves no handle.
  std::expected<void, domain::LibraryError> open_transaction(std::string_view name, bool missing_allowed);

  // The held working directory, type directory, or the directory that holds the sidecar.
  std::expected<int, domain::LibraryError> transaction() const;
  std::expected<int, domain::LibraryError> asset() const;
  std::expected<int, domain::LibraryError> sidecar() const;

  // R/public/<type>, or R/public/<type>/<collection> for a collection; for messages.
  std::filesystem::path sidecar_parent_path() const;

  platform::FileOps& ops() const { return *ops_; }
  const std::filesystem::path& root_path() const { return root_path_; }
  std::filesystem::path public_path() const { return root_path_ / "public"; }
  bool is_collection() const { return sidecar_name == collection_sidecar_name; }

  platform::UniqueFd root;
  platform::UniqueFd public_directory;
  platform::UniqueFd type_directory;
  platform::UniqueFd collection_directory;
  platform::UniqueFd working_directory;
  // Recorded when this transaction created the directory; what a removal checks it against.
  std::optional<platform::FileIdentity> working_directory_identity;
  std::optional<platform::FileIdentity> created_type_directory_identity;
  std::string type_directory_name;
  std::string file_name;  // the media file, or the collection directory
  std::string sidecar_name;
  std::optional<std::string> working_directory_name;
  // The type directory of a new asset was missing: this transaction makes it (the journal's
  // `directory_created`), and a new asset's type directory without a handle has not been made yet.
  bool type_directory_created = false;

 private:
  RegistrationDirectories(platform::FileOps& ops, std::filesystem::path root_path)
      : ops_(&ops), root_path_(std::move(root_path)) {}

  platform::FileOps* ops_;
  std::filesystem::path root_path_;
};

}  // namespace library
