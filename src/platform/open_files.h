#pragma once
// The process's limit on open descriptors. The usual soft limit (1,024) is far below what the
// hard limit allows, and GLib aborts when it cannot make the pipes of a wakeup; the program raises
// its own soft limit to the hard one at start-up, so that busy loopback clients, downloads and
// child processes share the descriptors the system grants rather than the default's sliver.

#include <cstdint>

#include "platform/sys_error.h"

namespace platform {

// Sets the soft RLIMIT_NOFILE to the hard one; the value is the soft limit in force afterwards.
[[nodiscard]] SysResult<std::uint64_t> raise_open_file_limit();

}  // namespace platform
