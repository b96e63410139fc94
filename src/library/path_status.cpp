#include "library/path_status.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace library {

namespace {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

platform::SysResult<struct stat> lstat_path(const std::filesystem::path& path) {
  if (has_nul(path)) return std::unexpected(platform::SysError{"lstat", EINVAL});
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(platform::last_error("lstat"));
  return status;
}

platform::SysResult<struct stat> stat_path(const std::filesystem::path& path) {
  if (has_nul(path)) return std::unexpected(platform::SysError{"stat", EINVAL});
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(platform::last_error("stat"));
  return status;
}

platform::SysResult<std::filesystem::path> real_path(const std::filesystem::path& path) {
  if (has_nul(path)) return std::unexpected(platform::SysError{"realpath", EINVAL});
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::unexpected(platform::last_error("realpath"));
  return std::filesystem::path(resolved.get());
}

}  // namespace library
