#include "library/root_lock.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "library/errors.h"
#include "platform/sha256.h"

namespace library {

namespace fs = std::filesystem;

namespace {

constexpr int lock_open_flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
// The root itself, as the transactions' handles open it; read-only is all a flock needs.
constexpr int root_open_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

domain::LibraryError lock_error(std::string message, const fs::path& file) {
  return error_at(codes::registration_lock_failed, std::move(message), file);
}

domain::LibraryError lock_error(std::string_view phrase, const platform::SysError& cause, const fs::path& file) {
  return cause_at(codes::registration_lock_failed, phrase, cause, file);
}

domain::LibraryError not_safe(const fs::path& file) {
  return lock_error("登録ロックが安全な通常ファイルではありません。", file);
}

// Another user's entry at the lock's name is not our lock, whatever it is: opening it would let
// its owner keep us waiting for good, and refusing it would let them stop every operation.
bool foreign(const struct stat& status) { return status.st_uid != ::geteuid(); }

// The lock file, created now or opened as it is: a descriptor of a regular file of this user's,
// or an empty one when the name belongs to another user.
std::expected<platform::UniqueFd, domain::LibraryError> open_lock_file(platform::FileOps& ops, int directory,
                                                                       const std::string& name, const fs::path& file) {
  auto created = ops.openat(directory, name, lock_open_flags | O_CREAT | O_EXCL, 0666);
  if (created) return std::move(*created);
  if (created.error().code != EEXIST)
    return std::unexpected(lock_error("登録ロックを作成できません", created.error(), file));

  auto status = ops.fstatat(directory, name, AT_SYMLINK_NOFOLLOW);
  if (!status) return std::unexpected(lock_error("登録ロックを確認できません", status.error(), file));
  if (foreign(*status)) return platform::UniqueFd();
  if (!S_ISREG(status->st_mode)) return std::unexpected(not_safe(file));
  // The name may have been exchanged since: O_NOFOLLOW refuses a link in its place, fstat anything
  // else that is not a regular file of ours.
  auto opened = ops.openat(directory, name, lock_open_flags);
  if (!opened) {
    if (opened.error().code == ELOOP) return std::unexpected(not_safe(file));
    return std::unexpected(lock_error("登録ロックを開けません", opened.error(), file));
  }
  auto opened_status = ops.fstat(opened->get());
  if (!opened_status) return std::unexpected(lock_error("登録ロックを確認できません", opened_status.error(), file));
  if (foreign(*opened_status)) return platform::UniqueFd();
  if (!S_ISREG(opened_status->st_mode)) return std::unexpected(not_safe(file));
  return std::move(*opened);
}

}  // namespace

fs::path lock_directory() {
  if (auto tmpdir = environment("TMPDIR")) return fs::path(*tmpdir);
  if (auto runtime = environment("XDG_RUNTIME_DIR")) return fs::path(*runtime);
  return fs::path("/tmp");
}

fs::path lock_file_path(const fs::path& canonical_root) {
  const std::string key = platform::sha256_hex(domain::display_path(canonical_root));
  return lock_directory() / ("velmora-asset-manager-" + key + ".lock");
}

std::expected<RootLock, domain::LibraryError> lock_registration_root(const fs::path& canonical_root, bool shared,
                                                                     platform::FileOps& ops) {
  const int mode = shared ? LOCK_SH : LOCK_EX;
  // The lock file comes first and the root's lock second: every caller takes the two in one order,
  // and a program that takes only the lock file never waits for the root's, so no two holders can
  // end up waiting for each other. Waiting for the lock file holds nothing that our own shared
  // operations would queue behind.
  const fs::path file = lock_file_path(canonical_root);
  // The directory is held, so the name is created, examined and opened in one and the same place.
  auto directory = ops.open(file.parent_path().native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!directory) return std::unexpected(lock_error("登録ロックを作成できません", directory.error(), file));
  auto handle = open_lock_file(ops, directory->get(), file.filename().native(), file);
  if (!handle) return std::unexpected(std::move(handle.error()));
  directory->reset();
  // Every descriptor is closed on every way out, which is all a failed lock needs.
  if (*handle) {
    if (auto locked = ops.flock(handle->get(), mode); !locked) {
      return std::unexpected(lock_error("登録ロックを取得できません", locked.error(), file));
    }
  }

  auto root = ops.open(canonical_root.native(), root_open_flags);
  if (!root) {
    return std::unexpected(lock_error("ライブラリルートの登録ロックを開けません", root.error(), canonical_root));
  }
  if (auto locked = ops.flock(root->get(), mode); !locked) {
    return std::unexpected(lock_error("ライブラリルートの登録ロックを取得できません", locked.error(), canonical_root));
  }
  return RootLock(std::move(*handle), std::move(*root), file, shared);
}

}  // namespace library
