#include "library/recovery.h"

#include <cerrno>

namespace library {

namespace fs = std::filesystem;

std::expected<void, domain::LibraryError> recover_incomplete_registration(const fs::path& root,
                                                                          platform::FileOps& ops) {
  const auto capability_error = [](std::string_view phrase, const platform::SysError& cause, const fs::path& path) {
    return domain::LibraryError("registration_capability_open_failed", domain::with_cause(phrase, cause.message()))
        .at_path(path);
  };
  auto root_handle = ops.open(root.native(), platform::directory_flags);
  if (!root_handle) return std::unexpected(capability_error("ライブラリルートを安全に開けません", root_handle.error(), root));
  auto public_handle = ops.openat(root_handle->get(), "public", platform::directory_flags);
  if (!public_handle) {
    return std::unexpected(
        capability_error("public を追跡不能なディレクトリとして開けません", public_handle.error(), root / "public"));
  }

  const fs::path journal = root / registration_journal_name;
  const auto invalid = [&](std::string message) {
    return domain::LibraryError("registration_recovery_invalid", std::move(message)).at_path(journal);
  };
  auto status = ops.fstatat(root_handle->get(), registration_journal_name, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT) return {};
    return std::unexpected(invalid(domain::with_cause("ファイルの有無を安全に確認できません", status.error().message())));
  }
  if (!S_ISREG(status->st_mode)) return std::unexpected(invalid("復旧情報が安全な通常ファイルではありません。"));
  return std::unexpected(
      invalid("未完了の登録が残っています。この版では自動で完了も取り消しもできないため、ライブラリを開けません。"));
}

}  // namespace library
