#pragma once
// Whether a public path may be written at all, decided on whole paths before any handle is
// opened: the public-path rule and the destination check. The writes themselves then go through
// held directory handles (registration_directories.h), which keep the checked directories even if
// the tree changes afterwards.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "domain/library_error.h"
#include "platform/file_ops.h"

namespace library {

// The destination of a write of `public_path` under the canonical root: `public` a real directory
// of the root, the type directory (when present, or required) a real directory directly in it,
// an existing target a regular file (or, for a collection, a real directory directly in the type
// directory) and an existing sidecar a regular file.
std::expected<void, domain::LibraryError> validate_write_destination(
    const std::filesystem::path& root, std::string_view public_path, bool missing_type_directory_allowed,
    bool collection, platform::FileOps& ops = platform::system_file_ops());

// Whether anything (a file, a directory, a link) is at `path`, the final name not followed.
std::expected<bool, domain::LibraryError> path_exists_no_follow(const std::filesystem::path& path,
                                                                platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
