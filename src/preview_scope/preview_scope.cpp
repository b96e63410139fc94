/*
 * Moves the app's preview access from one library root to another. A root is turned into the
 * directories that may be opened, and the transition closes the old ones before it opens the new.
 * The selection in the shared state records what is open and what has been revoked, and it is
 * changed under the state's mutex. Since a revoked directory cannot be opened again, every new
 * directory is checked against that record first.
 */
#include "preview_scope/preview_scope.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/file_ops.h"
#include "platform/path_components.h"

namespace preview_scope::commands {

namespace {

constexpr std::string_view unavailable_phrase = "素材プレビューの読み取り範囲を設定できません";
constexpr std::string_view restart_message =
    "この素材ライブラリのプレビューは、このアプリの実行中に停止済みです。"
    "再度選択するにはアプリを再起動してください。";

bool contains_directory(const std::vector<std::filesystem::path>& list, const std::filesystem::path& directory) {
  return std::ranges::any_of(list, [&](const auto& entry) { return platform::same_path(entry, directory); });
}

domain::LibraryError restart_required(const std::filesystem::path& directory) {
  return domain::LibraryError("preview_scope_restart_required", std::string(restart_message),
                              domain::display_path(directory));
}

}  // namespace

std::vector<std::filesystem::path> preview_directories(const std::filesystem::path& root) {
  return {root / "public", root / "accounts"};
}

// Expects a canonical root, because the resolved accounts path is compared with it. Only accounts
// is checked; public is returned as it is.
std::vector<std::filesystem::path> openable_preview_directories(const std::filesystem::path& canonical_root,
                                                                platform::FileOps& ops) {
  auto directories = preview_directories(canonical_root);
  const std::filesystem::path& accounts = directories.back();
  // lstat does not follow links, so an accounts that is itself a symbolic link is left out.
  const auto status = ops.lstat_path(accounts.native());
  bool real = status && S_ISDIR(status->st_mode);
  if (real) {
    const auto resolved = ops.real_path(accounts.native());
    real = resolved && platform::path_is_child_of(std::filesystem::path(*resolved), canonical_root);
  }
  // `accounts` refers to the element removed here and must not be used afterwards.
  if (!real) directories.pop_back();
  return directories;
}

// The path is set only when a directory is to blame; failures of the shared state carry none.
domain::LibraryError preview_scope_error(const std::optional<std::filesystem::path>& directory,
                                         std::string_view detail) {
  domain::LibraryError error("preview_scope_unavailable", domain::with_cause(unavailable_phrase, detail));
  if (directory) error.path = domain::display_path(*directory);
  return error;
}

std::expected<void, domain::LibraryError> transition_preview_scope(
    PreviewScopeAccess& access, PreviewScopeSelection& selection,
    const std::vector<std::filesystem::path>& directories) {
  // The comparison goes by position, so the same directories in another order take the long way.
  if (std::ranges::equal(selection.allowed, directories, platform::same_path)) return {};

  // A forbid cannot be lifted: a directory at or below a revoked one would be reported open while
  // every request for it is refused.
  for (const auto& directory : directories) {
    for (const auto& revoked : selection.revoked) {
      if (platform::path_within(directory, revoked)) return std::unexpected(restart_required(directory));
    }
  }

  // `allowed` always names exactly what is open on the file scope, so that a transition that
  // fails midway leaves nothing open that a later transition would not close.
  const auto old = selection.allowed;
  for (const auto& directory : old) {
    // Only possible after an earlier transition failed midway: it stays open for the new list.
    if (contains_directory(directories, directory)) continue;
    // On failure the directory stays in `allowed` and out of `revoked`, so a later transition
    // tries to close it again.
    if (auto forbidden = access.forbid_directory(directory); !forbidden) {
      return std::unexpected(preview_scope_error(directory, forbidden.error()));
    }
    selection.revoked.push_back(directory);
    std::erase_if(selection.allowed, [&](const auto& entry) { return platform::same_path(entry, directory); });
  }

  for (const auto& directory : directories) {
    if (contains_directory(selection.allowed, directory)) continue;
    if (auto allowed = access.allow_directory(directory); !allowed) {
      return std::unexpected(preview_scope_error(directory, allowed.error()));
    }
    // Recorded one by one, so if the next directory fails, this one is still known to be open.
    selection.allowed.push_back(directory);
  }

  // Takes over the order and spelling of the given list, so that the same request next time ends
  // at the first comparison.
  selection.allowed = directories;
  return {};
}

std::expected<void, domain::LibraryError> move_preview_scope(PreviewScopeState& state, PreviewScopeAccess& access,
                                                             const std::filesystem::path& canonical_root) {
  // Held through the file checks and the whole transition, so two moves cannot interleave.
  std::lock_guard lock(state.mutex);
  if (state.broken) return std::unexpected(preview_scope_error(std::nullopt, broken_lock_detail));
  try {
    return transition_preview_scope(access, state.selection, openable_preview_directories(canonical_root));
  } catch (...) {
    // An exception may leave the selection out of step with what is open. From then on every move
    // is refused, as nothing here clears the flag.
    state.broken = true;
    return std::unexpected(preview_scope_error(std::nullopt, broken_lock_detail));
  }
}

std::expected<void, domain::LibraryError> scope_after_library_load(
    PreviewScopeState& state, PreviewScopeAccess& access, const std::optional<std::filesystem::path>& healthy_root) {
  // Called before the lock below is taken, because move_preview_scope locks the same mutex.
  if (healthy_root) return move_preview_scope(state, access, *healthy_root);
  // Without a healthy root the open directories stay as they are; only a broken state is reported.
  std::lock_guard lock(state.mutex);
  if (state.broken) return std::unexpected(preview_scope_error(std::nullopt, broken_lock_detail));
  return {};
}

std::expected<void, domain::LibraryError> scope_after_accounts_load(PreviewScopeState& state,
                                                                    PreviewScopeAccess& access,
                                                                    const std::filesystem::path& canonical_root,
                                                                    bool public_catalog_readable) {
  // An unreadable catalog counts as success and leaves the scope alone, without even looking at
  // the broken flag.
  if (!public_catalog_readable) return {};
  return move_preview_scope(state, access, canonical_root);
}

}  // namespace preview_scope::commands
