#pragma once
// The path-based calls of the asset library's reads, each wrapped once with its errno kept as a
// value. Loading, search and validation go by path (the registration work goes through held
// directory handles instead); a path holding a NUL byte is refused with EINVAL, since the system
// would stop reading it there and examine another entry than the one named.

#include <sys/stat.h>

#include <filesystem>

#include "platform/sys_error.h"

namespace library {

// lstat(2): the entry itself, a final symbolic link not followed.
platform::SysResult<struct stat> lstat_path(const std::filesystem::path& path);
// stat(2): what the path leads to, every link followed.
platform::SysResult<struct stat> stat_path(const std::filesystem::path& path);
// realpath(3): the path with every link resolved and "." and ".." removed.
platform::SysResult<std::filesystem::path> real_path(const std::filesystem::path& path);

}  // namespace library
