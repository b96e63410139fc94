/*
 * Lifts the soft descriptor limit to the hard one, which needs no privilege, and skips the second
 * system call when they already match.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

namespace platform {

SysResult<std::uint64_t> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(last_error("getrlimit"));
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(last_error("setrlimit"));
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace platform
