/*
 * Decides whether an asset file or a collection directory, together with its sidecar, may be
 * written under a library's public directory. validate_write_destination works from the outside
 * in: public, the type directory, the target and last the sidecar. It combines lstat, which shows
 * a link as a link, with the resolved path, which shows where a name really leads. Nothing is
 * created, and the answer describes the moment of the call. path_exists_no_follow separately tells
 * whether a path is taken.
 */
#include "library/registration/write_destination.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "platform/path_components.h"
#include "library/errors.h"
#include "library/public_path.h"
#include "library/root.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;

// root must already be canonical: the resolved public path is compared with it as given, so a root
// spelled through a link would not match.
std::expected<void, LibraryError> validate_write_destination(const fs::path& root, std::string_view public_path,
                                                             bool missing_type_directory_allowed, bool collection,
                                                             platform::FileOps& ops) {
  const fs::path public_directory = root / "public";
  auto public_status = ops.lstat_path(public_directory.native());
  if (!public_status) {
    return std::unexpected(cause_at(codes::unsafe_write_ancestor, "public ディレクトリを確認できません",
                                    public_status.error(), public_directory));
  }
  if (!S_ISDIR(public_status->st_mode)) {
    return std::unexpected(error_at(codes::unsafe_write_ancestor, "public は安全な実ディレクトリである必要があります。",
                                    public_directory));
  }
  auto canonical_public = ops.real_path(public_directory.native());
  if (!canonical_public) {
    return std::unexpected(cause_at(codes::unsafe_write_ancestor, "public ディレクトリを確認できません",
                                    canonical_public.error(), public_directory));
  }
  if (!platform::path_is_child_of(*canonical_public, root)) {
    return std::unexpected(
        error_at(codes::unsafe_write_ancestor, "public がライブラリルートの外を参照しています。", *canonical_public));
  }

  auto written = safe_asset_target(public_directory, public_path);
  if (!written) {
    return std::unexpected(LibraryError(std::string(codes::unsafe_asset_path), std::string(written.error())));
  }
  // The names the rule accepted, without the repeated "/", inner "." and final "/" it lets stand:
  // the parent of "/images/./logo.png/" is the type directory.
  const fs::path target = platform::normalized_path(*written);

  if (!target.has_parent_path()) {
    return std::unexpected(error_at(codes::unsafe_asset_path, "保存先ディレクトリがありません。", target));
  }
  const fs::path type_directory = target.parent_path();
  constexpr std::string_view type_unreadable = "素材タイプの保存先を確認できません";
  // A real directory must also resolve to a place under public. Anything else at the name, a link
  // included, is refused. A missing directory passes only with missing_type_directory_allowed,
  // which covers ENOENT alone: EACCES, for instance, is still an error.
  auto type_status = ops.lstat_path(type_directory.native());
  if (type_status && S_ISDIR(type_status->st_mode)) {
    auto canonical_type = ops.real_path(type_directory.native());
    if (!canonical_type) {
      return std::unexpected(
          cause_at(codes::unsafe_write_ancestor, type_unreadable, canonical_type.error(), type_directory));
    }
    if (!platform::path_is_child_of(*canonical_type, *canonical_public)) {
      return std::unexpected(
          error_at(codes::unsafe_write_ancestor, "素材タイプの保存先が public 直下ではありません。", *canonical_type));
    }
  } else if (type_status) {
    return std::unexpected(error_at(codes::unsafe_write_ancestor,
                                    "素材タイプの保存先は安全な実ディレクトリである必要があります。", type_directory));
  } else if (!(missing_type_directory_allowed && type_status.error().code == ENOENT)) {
    return std::unexpected(
        cause_at(codes::unsafe_write_ancestor, type_unreadable, type_status.error(), type_directory));
  }

  // A target that does not exist yet passes. So does an existing regular file: whether it may be
  // replaced is not decided here.
  if (auto target_status = ops.lstat_path(target.native()); target_status) {
    if (!collection && !S_ISREG(target_status->st_mode)) {
      return std::unexpected(
          error_at(codes::unsafe_write_destination, "保存先は安全な通常ファイルである必要があります。", target));
    }
    if (collection) {
      if (!S_ISDIR(target_status->st_mode)) {
        return std::unexpected(error_at(codes::unsafe_write_destination,
                                        "コレクション保存先は安全な実ディレクトリである必要があります。", target));
      }
      auto canonical_target = ops.real_path(target.native());
      if (!canonical_target) {
        return std::unexpected(cause_at(codes::unsafe_write_destination, "コレクション保存先を確認できません",
                                        canonical_target.error(), target));
      }
      // This compares with type_directory and not with its resolved form. The type directory was
      // found above to be a real directory under public, so with a canonical root the two agree.
      if (!platform::path_is_child_of(*canonical_target, type_directory)) {
        return std::unexpected(error_at(codes::unsafe_write_destination,
                                        "コレクション保存先が素材タイプディレクトリ直下ではありません。",
                                        *canonical_target));
      }
    }
  }

  // Checked whether or not the target exists: a link or directory at the sidecar's name is refused
  // even for a new target.
  const fs::path sidecar = sidecar_path(target, collection);
  if (auto sidecar_status = ops.lstat_path(sidecar.native()); sidecar_status && !S_ISREG(sidecar_status->st_mode)) {
    return std::unexpected(
        error_at(codes::unsafe_write_destination, "保存先は安全な通常ファイルである必要があります。", sidecar));
  }
  return {};
}

// A dangling link counts as existing, because lstat looks at the link itself. Only ENOENT means
// false; after any other error the answer is unknown, and it is returned as an error so that a
// taken path is not reported as free.
std::expected<bool, LibraryError> path_exists_no_follow(const fs::path& path, platform::FileOps& ops) {
  auto status = ops.lstat_path(path.native());
  if (status) return true;
  if (status.error().code == ENOENT) return false;
  return std::unexpected(cause_at("registration_path_unreadable", "保存先を確認できません", status.error(), path));
}

}  // namespace library
