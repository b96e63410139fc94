#pragma once
// Replacing a file so that a reader, or the disk after a crash, sees the old content or the new,
// never a part: a temporary file created exclusively beside the target, written, flushed, closed,
// renamed over the target, then the directory flushed. Until the rename the temporary file is
// removed on every failure and the target is not touched. A failed flush fails the whole
// replacement and is never retried (the kernel may have dropped the pages it could not write).
//
// The temporary file is unnamed (O_TMPFILE) while it is written, and given its name only once it
// is complete and flushed, just before the rename: a process killed mid-write, which runs no
// destructor, leaves nothing behind. Where the file system has no unnamed files, and when the
// caller chose the temporary name, it is a named file from the start, as before.
//
//   platform::replace_file(ops, "/path/knowledge.json", bytes, 0644)       // all at once
//   auto file = platform::AtomicFile::create(ops, "/path/out.mp4");        // streamed
//   file->write(chunk) ... file->commit();

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_ops.h"

namespace platform {

// The step of a replacement that failed.
enum class AtomicStep {
  open_directory,   // the target's directory (path form only)
  create,           // the temporary file
  write,
  flush,            // fsync of the temporary file
  link,             // naming the unnamed temporary file
  close,
  rename,           // over the target
  flush_directory,  // after the rename: the new content is already in place
};

struct AtomicError {
  AtomicStep step = AtomicStep::create;
  SysError error;
  // True when only the directory flush failed: the target already holds the new content, though
  // a crash could still bring the old one back.
  [[nodiscard]] bool replaced() const { return step == AtomicStep::flush_directory; }
};

struct AtomicOptions {
  // Permission bits of the new file, before the process's file-creation mask.
  mode_t mode = 0600;
  // The new file takes the permission bits of the file it replaces, when there is one.
  bool keep_existing_mode = false;
  // The temporary file's name, created as a named file from the start. Empty: an unnamed file,
  // named at the commit "." + target + "." + 16 random hexadecimal digits + `temporary_suffix`,
  // drawn again (up to 16 times) while the name is taken.
  std::string temporary_name;
  std::string temporary_suffix = ".tmp";
};

class AtomicFile {
 public:
  // The target is `name` inside the held directory `directory`, which must outlive the file.
  static std::expected<AtomicFile, AtomicError> create_at(FileOps& ops, int directory, std::string name,
                                                          AtomicOptions options = {});
  // The target is a path; its directory is opened (following the path as given) and held.
  static std::expected<AtomicFile, AtomicError> create(FileOps& ops, const std::string& path,
                                                       AtomicOptions options = {});

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Without a commit, the temporary file is closed and removed.
  ~AtomicFile();

  [[nodiscard]] std::expected<void, AtomicError> write(std::string_view bytes);
  // Flush, close, rename over the target, flush the directory. Once it has been called the file
  // takes no more writes, whatever its result.
  [[nodiscard]] std::expected<void, AtomicError> commit();

  // Empty while the temporary file has no name.
  [[nodiscard]] const std::string& temporary_name() const { return temporary_; }

 private:
  AtomicFile(FileOps& ops, UniqueFd owned_directory, int directory, std::string target);
  std::expected<void, AtomicError> open_temporary(const AtomicOptions& options);
  std::expected<void, AtomicError> name_unnamed();
  std::string random_name() const;
  void discard();

  FileOps* ops_;
  UniqueFd owned_directory_;  // held only for the path form
  int directory_ = -1;
  std::string target_;
  std::string temporary_;
  std::string suffix_;   // of a drawn temporary name
  bool unnamed_ = false;  // the temporary file has no name yet
  UniqueFd fd_;
  bool renamed_ = false;
  bool finished_ = false;
};

// The file at `path` (or `name` in a held directory) replaced by `bytes`, created with `mode`.
std::expected<void, AtomicError> replace_file(FileOps& ops, const std::string& path, std::string_view bytes,
                                              mode_t mode);
std::expected<void, AtomicError> replace_file_at(FileOps& ops, int directory, std::string name, std::string_view bytes,
                                                 mode_t mode);

}  // namespace platform
