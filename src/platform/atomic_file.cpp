/*
 * Puts new content in place of a target through a temporary file in the same directory. A factory
 * opens that file, unnamed where the file system allows it and under an exclusive name otherwise;
 * writes go to its descriptor, and the commit flushes it, names it if it has no name yet, closes
 * it and renames it over the target. The object's flags and temporary name record how far this has
 * come, and the cleanup reads them to decide what to remove. Errors carry the step that failed,
 * which tells an untouched target from one already replaced.
 */
#include "platform/atomic_file.h"

#include <array>
#include <filesystem>
#include <random>
#include <utility>

#include "platform/text.h"

namespace platform {
namespace {

std::string random_hex16() {
  std::random_device random;
  std::array<unsigned char, 8> bytes{};
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return hex_lower(bytes);
}

// `keep_existing_mode` stays false, so a replacement made with these options takes `mode` and not
// the bits of the old file.
AtomicOptions mode_only(mode_t mode) {
  AtomicOptions options;
  options.mode = mode;
  return options;
}

std::unexpected<AtomicError> failed(AtomicStep step, SysError error) {
  return std::unexpected(AtomicError{step, error});
}

}  // namespace

AtomicFile::AtomicFile(FileOps& ops, UniqueFd owned_directory, int directory, std::string target)
    : ops_(&ops), owned_directory_(std::move(owned_directory)), directory_(directory), target_(std::move(target)) {}

// The source is marked finished and loses its temporary name, so its destructor does not unlink
// the file that the new object now owns. The factories need this when they return their local file
// inside an `expected`.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : ops_(other.ops_),
      owned_directory_(std::move(other.owned_directory_)),
      directory_(std::exchange(other.directory_, -1)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      suffix_(std::move(other.suffix_)),
      unnamed_(other.unnamed_),
      fd_(std::move(other.fd_)),
      renamed_(other.renamed_),
      finished_(std::exchange(other.finished_, true)) {
  other.temporary_.clear();
}

AtomicFile::~AtomicFile() {
  if (!finished_) discard();
}

// An unnamed file has an empty `temporary_`, and closing its last descriptor is enough to free it.
// A named one must be unlinked too, unless the rename has already used up the name. The unlink's
// own result is dropped, so the error that led here is the one reported.
void AtomicFile::discard() {
  finished_ = true;
  fd_.reset();
  if (!renamed_ && !temporary_.empty()) static_cast<void>(ops_->unlinkat(directory_, temporary_, 0));
}

std::expected<AtomicFile, AtomicError> AtomicFile::create_at(FileOps& ops, int directory, std::string name,
                                                             AtomicOptions options) {
  AtomicFile file(ops, UniqueFd(), directory, std::move(name));
  if (auto opened = file.open_temporary(options); !opened) return std::unexpected(opened.error());
  return file;
}

std::expected<AtomicFile, AtomicError> AtomicFile::create(FileOps& ops, const std::string& path,
                                                          AtomicOptions options) {
  const std::filesystem::path target(path);
  // A bare name such as "out.mp4" has no parent path, so the current directory is opened.
  const std::string parent = target.has_parent_path() ? target.parent_path().string() : ".";
  auto directory = ops.open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!directory) return failed(AtomicStep::open_directory, directory.error());
  // Read before the move: arguments of one call are evaluated in no fixed order, so a `get()`
  // beside the `std::move` could see a descriptor already emptied.
  const int held = directory->get();
  AtomicFile file(ops, std::move(*directory), held, target.filename().string());
  if (auto opened = file.open_temporary(options); !opened) return std::unexpected(opened.error());
  return file;
}

std::string AtomicFile::random_name() const { return "." + target_ + "." + random_hex16() + suffix_; }

std::expected<void, AtomicError> AtomicFile::open_temporary(const AtomicOptions& options) {
  std::optional<mode_t> existing_mode;
  if (options.keep_existing_mode) {
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644. When the target is missing or cannot be read, the new file keeps the mode it
    // was created with.
    if (auto existing = ops_->fstatat(directory_, target_, 0)) existing_mode = existing->st_mode & 07777;
  }
  suffix_ = options.temporary_suffix;
  const bool chosen = !options.temporary_name.empty();
  if (!chosen) {
    auto fd = ops_->open_unnamed(directory_, O_WRONLY, options.mode);
    // EOPNOTSUPP: the file system has none; EISDIR: the kernel predates them.
    if (!fd && fd.error().code != EOPNOTSUPP && fd.error().code != EISDIR) {
      finished_ = true;
      return failed(AtomicStep::create, fd.error());
    }
    if (fd) {
      fd_ = std::move(*fd);
      unnamed_ = true;
    }
  }
  // Skipped once an unnamed file is open. A chosen name gets one try and fails if it is taken; a
  // drawn one is replaced by another on EEXIST.
  for (int attempt = 0; !fd_ && attempt < (chosen ? 1 : 16); ++attempt) {
    const std::string name = chosen ? options.temporary_name : random_name();
    auto fd = ops_->openat(directory_, name, exclusive_create_flags, options.mode);
    if (!fd) {
      if (!chosen && fd.error().code == EEXIST) continue;
      finished_ = true;
      return failed(AtomicStep::create, fd.error());
    }
    temporary_ = name;
    fd_ = std::move(*fd);
  }
  if (!fd_) {
    finished_ = true;
    return failed(AtomicStep::create, SysError{"openat", EEXIST});
  }
  // Keeping the mode is a courtesy: a replacement that cannot take it still goes ahead.
  if (existing_mode) static_cast<void>(ops_->fchmod(fd_.get(), *existing_mode));
  return {};
}

// A link cannot replace an existing entry, so the file first gets a drawn name beside the target
// and the rename does the replacing. Recording the name in `temporary_` lets a later failure
// remove it.
std::expected<void, AtomicError> AtomicFile::name_unnamed() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = random_name();
    auto linked = ops_->link_unnamed(fd_.get(), directory_, name);
    if (!linked) {
      if (linked.error().code == EEXIST) continue;
      return failed(AtomicStep::link, linked.error());
    }
    temporary_ = name;
    unnamed_ = false;
    return {};
  }
  return failed(AtomicStep::link, SysError{"linkat", EEXIST});
}

// A failed write leaves the file open and is not remembered, so the caller must drop the file then
// and not commit it.
std::expected<void, AtomicError> AtomicFile::write(std::string_view bytes) {
  if (finished_ || !fd_) return failed(AtomicStep::write, SysError{"write", EBADF});
  if (auto written = write_all(*ops_, fd_.get(), bytes); !written) return failed(AtomicStep::write, written.error());
  return {};
}

std::expected<void, AtomicError> AtomicFile::commit() {
  if (finished_ || !fd_) return failed(AtomicStep::write, SysError{"write", EBADF});
  // On every early return the destructor removes the temporary file.
  if (auto flushed = ops_->fsync(fd_.get()); !flushed) {
    discard();
    return failed(AtomicStep::flush, flushed.error());
  }
  // Named only now that it is whole and flushed; the rename follows at once.
  if (unnamed_) {
    if (auto named = name_unnamed(); !named) {
      discard();
      return named;
    }
  }
  // Closed before the rename because some file systems report a write error only at close, and the
  // target is still the old file at this point.
  if (auto closed = ops_->close(std::move(fd_)); !closed) {
    discard();
    return failed(AtomicStep::close, closed.error());
  }
  if (auto moved = ops_->renameat(directory_, temporary_, directory_, target_); !moved) {
    discard();
    return failed(AtomicStep::rename, moved.error());
  }
  // Set before the directory flush: the temporary name is gone by now, so a failure of that flush
  // must not lead to an unlink.
  renamed_ = true;
  finished_ = true;
  if (auto flushed = ops_->fsync(directory_); !flushed) return failed(AtomicStep::flush_directory, flushed.error());
  return {};
}

std::expected<void, AtomicError> replace_file_at(FileOps& ops, int directory, std::string name, std::string_view bytes,
                                                 mode_t mode) {
  auto file = AtomicFile::create_at(ops, directory, std::move(name), mode_only(mode));
  if (!file) return std::unexpected(file.error());
  // Returning here destroys `file` uncommitted, which removes its temporary file.
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

std::expected<void, AtomicError> replace_file(FileOps& ops, const std::string& path, std::string_view bytes,
                                              mode_t mode) {
  auto file = AtomicFile::create(ops, path, mode_only(mode));
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace platform
