#pragma once
// The file operations of registration, metadata update, recovery and rollback. Each works
// relative to a held directory handle on one name that is never followed as a symbolic link;
// new files are only ever created exclusively (mode 0600), a file that changes is replaced by a
// rename from a temporary file in the same held directory, and every created file is flushed and
// then its directory. Only `open_regular_file` takes a whole path: the registration source, which
// may lie anywhere.
//
// Every call goes through a `platform::FileOps`, so a test can watch it, fail it or end the
// process between two steps. Failures are `domain::LibraryError` values with the registration
// codes; `path` arguments only name the file in those errors.
//
// These differ from the by-path readers of file_read.h, which follow links and serve loading,
// search and probing.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/library_error.h"
#include "platform/file_ops.h"
#include "platform/unique_fd.h"

namespace library {

// Numbers the working directories, the journal's temporary files and the temporary files of
// atomic replacement, so that no two of them in one process share a name (the process id in the
// same names keeps processes apart). Starts at 0; each use takes the value before the addition.
inline std::atomic<std::uint64_t> REGISTRATION_TEMP_NUMBER{0};

inline std::uint64_t next_registration_temp_number() {
  return REGISTRATION_TEMP_NUMBER.fetch_add(1, std::memory_order_relaxed);
}

// A name numbered by the counter may have been left by an earlier run with the same process id;
// the next number is tried then, up to this many names.
inline constexpr int registration_name_tries = 64;

// ".{target}.registration-{pid}-{n}.tmp"
std::string registration_temporary_name(std::string_view target, std::uint64_t number);
// The length of the longest name that can give: the largest process id and counter.
std::size_t longest_registration_temporary_name(std::string_view target);

// The source of a registration: the path opened read-only and non-blocking without following a
// final symbolic link, and judged by fstat of the descriptor.
std::expected<platform::UniqueFd, domain::LibraryError> open_regular_file(platform::FileOps& ops,
                                                                          const std::filesystem::path& path);

// `name` in `dir`, read-only, never through a symbolic link, a regular file; failures carry `code`.
std::expected<platform::UniqueFd, domain::LibraryError> open_regular_file_at(platform::FileOps& ops, int dir,
                                                                             std::string_view name,
                                                                             const std::filesystem::path& path,
                                                                             std::string_view code);

// The whole file (the sidecar, the catalog, the journal, a staged file).
std::expected<std::string, domain::LibraryError> read_file_at(platform::FileOps& ops, int dir, std::string_view name,
                                                              const std::filesystem::path& path);
// The same, when the file holds at most `limit` bytes: a larger one is refused from its fstat size
// before anything is read ("File too large"), and so is one that grows past it while being read.
std::expected<std::string, domain::LibraryError> read_file_at(platform::FileOps& ops, int dir, std::string_view name,
                                                              const std::filesystem::path& path, std::uint64_t limit);

// The SHA-256 of the file, or none when the name does not exist.
std::expected<std::optional<std::string>, domain::LibraryError> path_hash_at(platform::FileOps& ops, int dir,
                                                                             std::string_view name,
                                                                             const std::filesystem::path& path);

// A staged file whose digest still equals `expected_sha256`, positioned at its start.
std::expected<platform::UniqueFd, domain::LibraryError> open_verified_artifact(platform::FileOps& ops, int dir,
                                                                               std::string_view name,
                                                                               std::string_view expected_sha256,
                                                                               const std::filesystem::path& path);

// The device and inode of the directory entry `name` (not followed).
std::expected<platform::FileIdentity, domain::LibraryError> directory_identity_at(platform::FileOps& ops, int dir,
                                                                                  std::string_view name,
                                                                                  const std::filesystem::path& path);

// A new file holding `bytes`, flushed, then `dir` flushed. A failure after the file was created
// removes it again, so no partial file is ever left.
std::expected<void, domain::LibraryError> write_file_exclusive_at(platform::FileOps& ops, int dir,
                                                                  std::string_view name, std::string_view bytes,
                                                                  const std::filesystem::path& path);

// A new file holding the whole of `source` (read from its start), as the exclusive write.
// `source` is closed in every case.
std::expected<void, domain::LibraryError> copy_open_file_exclusive_at(platform::FileOps& ops, platform::UniqueFd source,
                                                                      int dir, std::string_view name,
                                                                      const std::filesystem::path& path);

// `name` in `dir` replaced by the contents of `artifact`: copied into a numbered temporary file
// beside it, renamed over it, then flushed. `directory_path` is the path of `dir`, for errors.
// `artifact` is closed in every case.
std::expected<void, domain::LibraryError> atomic_replace_from_open_artifact_at(
    platform::FileOps& ops, platform::UniqueFd artifact, int dir, std::string_view name,
    const std::filesystem::path& directory_path);

// The existing file flushed (reopened by name, not followed), then `dir`.
std::expected<void, domain::LibraryError> sync_file_at(platform::FileOps& ops, int dir, std::string_view name,
                                                       const std::filesystem::path& path);

// The file unlinked and `dir` flushed; a name already gone counts as done.
std::expected<void, domain::LibraryError> remove_file_at(platform::FileOps& ops, int dir, std::string_view name,
                                                         const std::filesystem::path& path);

// Everything inside the held working directory removed, depth first, without recursion (one
// open handle per level on the way down, the deepest first to go). A subdirectory is removed
// only while its name still leads to the directory that was emptied; one swapped in between
// stops the removal with codes::registration_cleanup_conflict and nothing further is deleted.
std::expected<void, domain::LibraryError> remove_directory_contents_at(platform::FileOps& ops, int dir,
                                                                       const std::filesystem::path& directory_path);

namespace detail {
// The exclusive write under a numbered temporary name beside `target`; the name used.
std::expected<std::string, domain::LibraryError> write_temporary_exclusive_at(
    platform::FileOps& ops, int dir, std::string_view target, std::string_view bytes,
    const std::filesystem::path& directory_path);
// The exclusive copy of the whole of `source` under a numbered temporary name beside `target`;
// the name used. `source` is closed in every case.
std::expected<std::string, domain::LibraryError> copy_temporary_exclusive_at(
    platform::FileOps& ops, platform::UniqueFd source, int dir, std::string_view target,
    const std::filesystem::path& directory_path);
}  // namespace detail

}  // namespace library
