/*
 * Answers three path queries by handing the path's native string to the shared system file
 * operations and passing any failure back unchanged as a value.
 */
#include "library/path_status.h"

#include <utility>

#include "platform/file_ops.h"

namespace library {

platform::SysResult<struct stat> lstat_path(const std::filesystem::path& path) {
  return platform::system_file_ops().lstat_path(path.native());
}

platform::SysResult<struct stat> stat_path(const std::filesystem::path& path) {
  return platform::system_file_ops().stat_path(path.native());
}

platform::SysResult<std::filesystem::path> real_path(const std::filesystem::path& path) {
  auto resolved = platform::system_file_ops().real_path(path.native());
  if (!resolved) return std::unexpected(resolved.error());
  // The resolved string is moved, not copied, into the returned path.
  return std::filesystem::path(std::move(*resolved));
}

}  // namespace library
