#include "library/recovery.h"

#include <cerrno>

#include "library/registration_directories.h"

namespace library {

namespace fs = std::filesystem;

std::expected<void, domain::LibraryError> recover_incomplete_registration(const fs::path& root,
                                                                          platform::FileOps& ops) {
  auto directories = RegistrationDirectories::open_root(ops, root);
  if (!directories) return std::unexpected(std::move(directories.error()));

  const fs::path journal = root / registration_journal_name;
  const auto invalid = [&](std::string message) {
    return domain::LibraryError("registration_recovery_invalid", std::move(message)).at_path(journal);
  };
  auto status = ops.fstatat(directories->root.get(), registration_journal_name, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT) return {};
    return std::unexpected(invalid(domain::with_cause("ファイルの有無を安全に確認できません", status.error().message())));
  }
  if (!S_ISREG(status->st_mode)) return std::unexpected(invalid("復旧情報が安全な通常ファイルではありません。"));
  return std::unexpected(
      invalid("未完了の登録が残っています。この版では自動で完了も取り消しもできないため、ライブラリを開けません。"));
}

}  // namespace library
