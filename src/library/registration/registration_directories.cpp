/*
 * Turns the two names of a public asset path, and the name of a working directory, into open
 * handles held by one record. open_root comes first, since the later opens go through its root and
 * public handles; open_asset then fixes the names and opens what exists, and create_type_directory
 * makes the type directory that open_asset noted as missing. The accessors lend out raw
 * descriptors that stay owned by the record, and report an error when the directory asked for is
 * not held. Paths built along the way serve the messages, while the opens after the root use a
 * handle and a single name.
 */
#include "library/registration/registration_directories.h"

#include <cerrno>
#include <utility>

#include "platform/path_components.h"
#include "library/errors.h"
#include "library/registration/registration_files.h"
#include "platform/text.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;

namespace {

LibraryError open_error(std::string_view phrase, const platform::SysError& cause, const fs::path& path) {
  return cause_at(codes::registration_capability_open_failed, phrase, cause, path);
}

// Takes the path after its leading slashes are gone and converts it lossily, so a path with
// invalid UTF-8 can still be shown in the error.
LibraryError unsafe_path(std::string message, std::string_view q) {
  return LibraryError(std::string(codes::unsafe_asset_path), std::move(message)).at_path_text(platform::lossy_utf8(q));
}

// Shares its code with a failed open, so a caller sees one kind of failure whether the directory
// could not be opened or was never held.
LibraryError missing_handle(std::string message, const fs::path& path) {
  return LibraryError(std::string(codes::registration_capability_open_failed), std::move(message)).at_path(path);
}

}  // namespace

std::expected<RegistrationDirectories, LibraryError> RegistrationDirectories::open_root(platform::FileOps& ops,
                                                                                        const fs::path& root) {
  RegistrationDirectories directories(ops, root);
  auto root_fd = ops.open(root.native(), platform::directory_flags);
  if (!root_fd) return std::unexpected(open_error("ライブラリルートを安全に開けません", root_fd.error(), root));
  auto public_fd = ops.openat(root_fd->get(), "public", platform::directory_flags);
  if (!public_fd) {
    return std::unexpected(
        open_error("public を追跡不能なディレクトリとして開けません", public_fd.error(), root / "public"));
  }
  // Both handles move in only after both opens succeeded; on an earlier return the local handle
  // closes by itself and no half-filled record escapes.
  directories.root = std::move(*root_fd);
  directories.public_directory = std::move(*public_fd);
  return directories;
}

std::expected<void, LibraryError> RegistrationDirectories::open_asset(TransactionKind kind,
                                                                      std::string_view asset_path) {
  std::string_view q = asset_path;
  while (q.starts_with('/')) q.remove_prefix(1);
  // "/images/logo.png" has become "images/logo.png" here and splits into "images" and "logo.png".
  // Exactly two names pass: "images" alone fails on the file name, "images/a/b.png" on the depth.
  // Each size check stands before the index it protects.
  const platform::PathComponents parts = platform::walk_path(q);
  if (parts.names.empty() || !platform::is_ordinary_name(parts.names[0])) {
    return std::unexpected(unsafe_path("素材パスのタイプディレクトリが不正です。", q));
  }
  if (parts.names.size() < 2 || !platform::is_ordinary_name(parts.names[1])) {
    return std::unexpected(unsafe_path("素材パスのファイル名が不正です。", q));
  }
  if (parts.names.size() > 2)
    return std::unexpected(unsafe_path("素材パスはタイプディレクトリ直下である必要があります。", q));
  if (!platform::valid_utf8(parts.names[0])) {
    return std::unexpected(unsafe_path("素材タイプディレクトリはUTF-8で指定してください。", q));
  }
  if (!platform::valid_utf8(parts.names[1]))
    return std::unexpected(unsafe_path("素材ファイル名はUTF-8で指定してください。", q));

  type_directory_name = std::string(parts.names[0]);
  file_name = std::string(parts.names[1]);
  sidecar_name = file_name + ".asset.json";

  const fs::path type_path = public_path() / type_directory_name;
  auto opened = ops_->openat(public_directory.get(), type_directory_name, platform::directory_flags);
  // Only ENOENT for a new asset is tolerated. For the other kinds a missing type directory is an
  // error, and so is a link or a plain file at that name for a new asset.
  if (!opened && opened.error().code == ENOENT && kind == TransactionKind::new_asset) {
    type_directory_created = true;
    return {};
  }
  if (!opened)
    return std::unexpected(open_error("素材タイプディレクトリを安全に開けません", opened.error(), type_path));
  type_directory = std::move(*opened);

  // The sidecar name set above, such as "logo.png.asset.json", is replaced here. is_collection()
  // looks at that name alone, so it turns true only once the collection's handle is held.
  if (kind == TransactionKind::collection_metadata_update) {
    auto collection = ops_->openat(type_directory.get(), file_name, platform::directory_flags);
    if (!collection) {
      return std::unexpected(
          open_error("コレクションディレクトリを安全に開けません", collection.error(), type_path / file_name));
    }
    collection_directory = std::move(*collection);
    sidecar_name = std::string(collection_sidecar_name);
  }
  return {};
}

std::expected<void, LibraryError> RegistrationDirectories::create_type_directory() {
  const fs::path type_path = public_path() / type_directory_name;
  if (auto made = ops_->mkdirat(public_directory.get(), type_directory_name, 0755); !made) {
    // Someone else made the directory between open_asset and now. With the note withdrawn, the
    // record no longer claims it as this transaction's own.
    if (made.error().code == EEXIST) type_directory_created = false;
    return std::unexpected(open_error("素材タイプディレクトリを安全に作成できません", made.error(), type_path));
  }
  // If the identity cannot be read, the new directory is taken away at once, because nothing would
  // be left to check a later removal against. AT_REMOVEDIR removes only an empty directory, so
  // files put there meanwhile survive.
  auto identity = directory_identity_at(*ops_, public_directory.get(), type_directory_name, type_path);
  if (!identity) {
    (void)ops_->unlinkat(public_directory.get(), type_directory_name, AT_REMOVEDIR);
    (void)ops_->fsync(public_directory.get());
    return std::unexpected(std::move(identity.error()));
  }
  // Stored before the open and the flush below, so that when either fails the caller can still
  // check the created directory against it.
  created_type_directory_identity = *identity;
  auto opened = ops_->openat(public_directory.get(), type_directory_name, platform::directory_flags);
  if (!opened)
    return std::unexpected(open_error("作成した素材タイプディレクトリを安全に開けません", opened.error(), type_path));
  type_directory = std::move(*opened);
  if (auto flushed = ops_->fsync(public_directory.get()); !flushed) {
    return std::unexpected(
        LibraryError(std::string(codes::registration_write_failed),
                     domain::with_cause("public ディレクトリを同期できません", flushed.error().message()))
            .at_path(public_path()));
  }
  return {};
}

std::expected<void, LibraryError> RegistrationDirectories::open_transaction(std::string_view name,
                                                                            bool missing_allowed) {
  // The name must be one ordinary component with the prefix. Comparing it with the whole input
  // refuses any spelling that the split did not return unchanged.
  const platform::PathComponents parts = platform::walk_path(name);
  if (parts.absolute || parts.names.size() != 1 || !platform::is_ordinary_name(parts.names[0]) ||
      parts.names[0] != name || !name.starts_with(registration_directory_prefix)) {
    return std::unexpected(
        LibraryError(std::string(codes::registration_recovery_invalid), "登録復旧情報の作業ディレクトリが不正です。")
            .at_path_text(platform::lossy_utf8(name)));
  }
  auto opened = ops_->openat(root.get(), name, platform::directory_flags);
  if (!opened) {
    if (!(missing_allowed && opened.error().code == ENOENT)) {
      return std::unexpected(
          open_error("登録用作業ディレクトリを安全に開けません", opened.error(), root_path_ / std::string(name)));
    }
    // Drops a handle from an earlier call, so that transaction() reports a missing directory
    // instead of lending a different one. The name is still recorded below.
    working_directory.reset();
  } else {
    working_directory = std::move(*opened);
  }
  working_directory_name = std::string(name);
  return {};
}

// The descriptor is borrowed: the caller must not close it, and it is valid only while this record
// keeps the handle.
std::expected<int, LibraryError> RegistrationDirectories::transaction() const {
  if (working_directory) return working_directory.get();
  return std::unexpected(missing_handle("登録用作業ディレクトリの capability がありません。",
                                        root_path_ / working_directory_name.value_or("unknown-transaction")));
}

std::expected<int, LibraryError> RegistrationDirectories::asset() const {
  if (type_directory) return type_directory.get();
  return std::unexpected(
      missing_handle("素材タイプディレクトリの capability がありません。", public_path() / type_directory_name));
}

// A media file's sidecar lies beside it in the type directory, a collection's inside the
// collection directory, so the two cases lend different handles.
std::expected<int, LibraryError> RegistrationDirectories::sidecar() const {
  if (!is_collection()) return asset();
  if (collection_directory) return collection_directory.get();
  return std::unexpected(missing_handle("コレクションディレクトリの capability がありません。", sidecar_parent_path()));
}

fs::path RegistrationDirectories::sidecar_parent_path() const {
  fs::path parent = public_path() / type_directory_name;
  if (is_collection()) parent /= file_name;
  return parent;
}

}  // namespace library
