#pragma once
// The preview scope: which directories of the loaded library root the web view may read media
// from. The shell's file protocol offers only allow and forbid, and a forbid can never be lifted,
// so a directory closed once stays closed for the rest of the run.

#include <concepts>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/library_error.h"
#include "platform/file_ops.h"

namespace preview_scope::commands {

// The program's view of the shell's file scope. Both operations are recursive (the directory and
// everything below it) and return the shell's error text on failure. A forbidden path is never
// served, whatever the allow-list says. Implementations must be safe to call from any thread.
class PreviewScopeAccess {
 public:
  virtual ~PreviewScopeAccess() = default;
  virtual std::expected<void, std::string> allow_directory(const std::filesystem::path& directory) = 0;
  virtual std::expected<void, std::string> forbid_directory(const std::filesystem::path& directory) = 0;
};

struct PreviewScopeSelection {
  // Directories open on the file scope right now, in the order they were opened.
  std::vector<std::filesystem::path> allowed;
  // Directories forbidden earlier in this run; only grows. Membership compares by components.
  std::vector<std::filesystem::path> revoked;
};

// One per run, made by the program's entry (and by the command driver's) before the command table,
// which it outlives; the library's commands move it.
struct PreviewScopeState {
  std::mutex mutex;
  // Guarded by `mutex`. Set when a transition failed by an exception while holding the lock: the
  // selection may then no longer match the file scope, so every later use is refused (the lock is
  // "broken" for the rest of the run).
  bool broken = false;
  // Guarded by `mutex`.
  PreviewScopeSelection selection;
};

inline constexpr std::string_view broken_lock_detail = "状態ロックが破損しています";

// [root/"public", root/"accounts"]; existence is not checked.
std::vector<std::filesystem::path> preview_directories(const std::filesystem::path& root);
// The preview directories that a move to `canonical_root` opens: `public` (the root rule has
// checked it), and `accounts` only when it is a real directory directly inside the root. The
// shell's scope also serves a directory as it resolves, so an `accounts` link would open its
// target (the user's home, say) to the web view.
std::vector<std::filesystem::path> openable_preview_directories(const std::filesystem::path& canonical_root,
                                                                platform::FileOps& ops = platform::system_file_ops());

// "preview_scope_unavailable" with the detail appended to the message; `path` in display form.
domain::LibraryError preview_scope_error(const std::optional<std::filesystem::path>& directory,
                                         std::string_view detail);

// Moves the file scope from `selection.allowed` to `directories`. The caller holds the state's
// lock throughout.
std::expected<void, domain::LibraryError> transition_preview_scope(
    PreviewScopeAccess& access, PreviewScopeSelection& selection,
    const std::vector<std::filesystem::path>& directories);

// Takes the lock and moves the scope to the openable directories of `canonical_root`; a broken lock or a
// failed transition gives the error. An exception from the access breaks the lock.
std::expected<void, domain::LibraryError> move_preview_scope(PreviewScopeState& state, PreviewScopeAccess& access,
                                                             const std::filesystem::path& canonical_root);

// The scope step of `load_library`, called after the library load whatever its outcome.
// `healthy_root` is the snapshot's canonical root when the load succeeded and its health is ok,
// nullopt otherwise (then only the lock is checked: a broken lock fails even a failed load).
// An error returned here replaces the command's result.
std::expected<void, domain::LibraryError> scope_after_library_load(
    PreviewScopeState& state, PreviewScopeAccess& access, const std::optional<std::filesystem::path>& healthy_root);

// The scope step of `load_accounts`, called only after a successful account load. Without a
// readable public catalog nothing is locked or changed. An error returned here replaces the probe.
std::expected<void, domain::LibraryError> scope_after_accounts_load(PreviewScopeState& state,
                                                                    PreviewScopeAccess& access,
                                                                    const std::filesystem::path& canonical_root,
                                                                    bool public_catalog_readable);

// Adapters for the two commands: `return with_library_scope(state, access, library::load_library(root));`
template <class Snapshot>
  requires requires(const Snapshot& s) {
    std::filesystem::path(s.root);
    { s.health.ok } -> std::convertible_to<bool>;
  }
std::expected<Snapshot, domain::LibraryError> with_library_scope(PreviewScopeState& state, PreviewScopeAccess& access,
                                                                 std::expected<Snapshot, domain::LibraryError> loaded) {
  std::optional<std::filesystem::path> healthy_root;
  if (loaded && loaded->health.ok) healthy_root = std::filesystem::path(loaded->root);
  if (auto moved = scope_after_library_load(state, access, healthy_root); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  return loaded;
}

template <class Probe>
  requires requires(const Probe& p) {
    std::filesystem::path(p.root);
    { p.public_catalog_readable } -> std::convertible_to<bool>;
  }
std::expected<Probe, domain::LibraryError> with_accounts_scope(PreviewScopeState& state, PreviewScopeAccess& access,
                                                               std::expected<Probe, domain::LibraryError> loaded) {
  if (!loaded) return loaded;
  if (auto moved = scope_after_accounts_load(state, access, std::filesystem::path(loaded->root),
                                             loaded->public_catalog_readable);
      !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  return loaded;
}

}  // namespace preview_scope::commands
