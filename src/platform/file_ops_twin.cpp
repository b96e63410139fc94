/*
 * Wraps the real file operations so that a test can record, fail, interrupt or crash them at a
 * chosen call. Each operation goes through run, which counts it in enter, runs the actions due,
 * then either reports an injected error or makes the real call, and records the outcome. Named
 * points take a shorter path with counters of their own. The armed faults, actions, counters,
 * descriptor labels and the record share one mutex, which is released while actions and real calls
 * run.
 */
#include "platform/file_ops_twin.h"

#include <unistd.h>

#include <utility>

namespace platform {

// An error of 0 is stored as EIO, because a Fault with error 0 means a crash in enter. The count
// starts at 1 and covers all calls of that kind on this object, including those made before the
// fault was armed.
void FaultyFileOps::fail(FileOp op, int nth, int error) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, nth, error == 0 ? EIO : error});
}

void FaultyFileOps::crash_at(std::string_view point_name, int nth) {
  std::lock_guard lock(mutex_);
  // The pair is the pass to crash at and the passes seen so far. Arming the same name again
  // replaces the target and restarts its count, so passes count from the arming, unlike the
  // operation counts.
  crash_points_[std::string(point_name)] = {nth, 0};
}

void FaultyFileOps::crash_before(FileOp op, int nth) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, nth, 0});
}

void FaultyFileOps::before(FileOp op, int nth, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  // The action runs once, just before the chosen call, for example to change the directory tree
  // between two steps of the code under test.
  actions_.push_back(Action{op, nth, std::move(action)});
}

void FaultyFileOps::label(int fd, std::string name) {
  std::lock_guard lock(mutex_);
  // Overwrites an older label, because the kernel hands out closed descriptor numbers again and
  // the newest open must win.
  names_[fd] = std::move(name);
}

std::vector<FileCall> FaultyFileOps::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FaultyFileOps::call_lines() const {
  std::vector<std::string> lines;
  // calls() returns a copy taken under the lock, so the lines are built without holding it. A
  // rename that failed with error 5 reads "renameat old -> new !5".
  for (const auto& call : calls()) {
    std::string line(file_op_name(call.op));
    line += " " + call.subject;
    if (!call.target.empty()) line += " -> " + call.target;
    if (call.error != 0) line += " !" + std::to_string(call.error);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Includes calls that were made to fail, since enter counts before it looks for a fault. Points do
// not pass through enter, so they are not counted here.
int FaultyFileOps::count(FileOp op) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(static_cast<int>(op));
  return found == counts_.end() ? 0 : found->second;
}

// Returns the error to inject, or nothing when the real call should go ahead. The order is count,
// actions, faults: an action can still arm a fault for the very call it precedes.
std::optional<int> FaultyFileOps::enter(FileOp op) {
  std::vector<std::function<void()>> due;
  int nth = 0;
  {
    std::lock_guard lock(mutex_);
    nth = ++counts_[static_cast<int>(op)];
    for (auto& action : actions_) {
      // Moving the function out and leaving null behind makes it run once even if several threads
      // enter together.
      if (action.op == op && action.nth == nth && action.run) due.push_back(std::exchange(action.run, nullptr));
    }
  }
  // Runs without the lock, so an action may itself use this object; such calls are counted and
  // recorded before the one that triggered them.
  for (auto& run : due) run();
  std::lock_guard lock(mutex_);
  for (const auto& fault : faults_) {
    // With several faults armed for the same call, the first one armed decides.
    if (fault.op != op || fault.nth != nth) continue;
    // No destructor, no atexit handler, no stdio flush: what a crash leaves is what the
    // system calls so far have left.
    if (fault.error == 0) ::_exit(crash_status);
    return fault.error;
  }
  return std::nullopt;
}

// Gives the label from the last open, or "fd 5" for a descriptor 5 opened elsewhere and never
// labelled. The operations call it while building the arguments of run, before enter takes the
// lock.
std::string FaultyFileOps::describe(int fd) const {
  if (fd == AT_FDCWD) return ".";
  std::lock_guard lock(mutex_);
  const auto found = names_.find(fd);
  return found != names_.end() ? found->second : "fd " + std::to_string(fd);
}

void FaultyFileOps::record(FileOp op, std::string subject, std::string target, int error, bool injected) {
  std::lock_guard lock(mutex_);
  calls_.push_back(FileCall{op, std::move(subject), std::move(target), error, injected});
}

template <class T, class Call>
SysResult<T> FaultyFileOps::run(FileOp op, std::string_view call_name, std::string subject, std::string target,
                                Call call) {
  // An injected failure skips the real call, so the disk stays as it was, and the error carries
  // the same call name a real failure would. A crash inside enter ends the process before anything
  // is recorded.
  if (const auto injected = enter(op)) {
    record(op, std::move(subject), std::move(target), *injected, true);
    return std::unexpected(SysError{call_name, *injected});
  }
  SysResult<T> result = call();
  // Recorded after the call returns, so the record follows the order of completion when threads
  // overlap.
  record(op, std::move(subject), std::move(target), result ? 0 : result.error().code, false);
  return result;
}

SysResult<UniqueFd> FaultyFileOps::open(const std::string& path, int flags, mode_t mode) {
  auto result = run<UniqueFd>(FileOp::open, "open", path, "", [&] { return real_.open(path, flags, mode); });
  // Labelled only on success, when there is a descriptor to name; later calls such as fsync then
  // appear under this path instead of a number.
  if (result) label(result->get(), path);
  return result;
}

SysResult<UniqueFd> FaultyFileOps::openat(int directory, std::string_view name, int flags, mode_t mode) {
  auto result = run<UniqueFd>(FileOp::openat, "openat", std::string(name), "",
                              [&] { return real_.openat(directory, name, flags, mode); });
  if (result) label(result->get(), std::string(name));
  return result;
}

SysResult<void> FaultyFileOps::mkdirat(int directory, std::string_view name, mode_t mode) {
  return run<void>(FileOp::mkdirat, "mkdirat", std::string(name), "",
                   [&] { return real_.mkdirat(directory, name, mode); });
}

SysResult<void> FaultyFileOps::renameat(int from_directory, std::string_view from, int to_directory,
                                        std::string_view to) {
  return run<void>(FileOp::renameat, "renameat", std::string(from), std::string(to),
                   [&] { return real_.renameat(from_directory, from, to_directory, to); });
}

SysResult<void> FaultyFileOps::renameat2(int from_directory, std::string_view from, int to_directory,
                                         std::string_view to, unsigned flags) {
  return run<void>(FileOp::renameat2, "renameat2", std::string(from), std::string(to),
                   [&] { return real_.renameat2(from_directory, from, to_directory, to, flags); });
}

SysResult<void> FaultyFileOps::linkat(int from_directory, std::string_view from, int to_directory, std::string_view to,
                                      int flags) {
  return run<void>(FileOp::linkat, "linkat", std::string(from), std::string(to),
                   [&] { return real_.linkat(from_directory, from, to_directory, to, flags); });
}

SysResult<UniqueFd> FaultyFileOps::open_unnamed(int directory, int flags, mode_t mode) {
  auto result = run<UniqueFd>(FileOp::open_unnamed, "openat", describe(directory), "",
                              [&] { return real_.open_unnamed(directory, flags, mode); });
  // The label stays after link_unnamed gives the file a name, so later writes and flushes through
  // this descriptor still show as "(unnamed)".
  if (result) label(result->get(), "(unnamed)");
  return result;
}

SysResult<void> FaultyFileOps::link_unnamed(int fd, int to_directory, std::string_view to) {
  return run<void>(FileOp::link_unnamed, "linkat", describe(fd), std::string(to),
                   [&] { return real_.link_unnamed(fd, to_directory, to); });
}

SysResult<void> FaultyFileOps::unlinkat(int directory, std::string_view name, int flags) {
  return run<void>(FileOp::unlinkat, "unlinkat", std::string(name), "",
                   [&] { return real_.unlinkat(directory, name, flags); });
}

SysResult<struct stat> FaultyFileOps::fstat(int fd) {
  return run<struct stat>(FileOp::fstat, "fstat", describe(fd), "", [&] { return real_.fstat(fd); });
}

SysResult<struct stat> FaultyFileOps::fstatat(int directory, std::string_view name, int flags) {
  return run<struct stat>(FileOp::fstatat, "fstatat", std::string(name), "",
                          [&] { return real_.fstatat(directory, name, flags); });
}

// Overridden although the base class already works, because the inherited version would bypass the
// counting, the faults and the record.
SysResult<struct stat> FaultyFileOps::stat_path(const std::string& path) {
  return run<struct stat>(FileOp::stat_path, "stat", path, "", [&] { return real_.stat_path(path); });
}

SysResult<struct stat> FaultyFileOps::lstat_path(const std::string& path) {
  return run<struct stat>(FileOp::lstat_path, "lstat", path, "", [&] { return real_.lstat_path(path); });
}

SysResult<std::string> FaultyFileOps::real_path(const std::string& path) {
  return run<std::string>(FileOp::real_path, "realpath", path, "", [&] { return real_.real_path(path); });
}

SysResult<void> FaultyFileOps::fchmod(int fd, mode_t mode) {
  return run<void>(FileOp::fchmod, "fchmod", describe(fd), "", [&] { return real_.fchmod(fd, mode); });
}

SysResult<void> FaultyFileOps::fsync(int fd) {
  return run<void>(FileOp::fsync, "fsync", describe(fd), "", [&] { return real_.fsync(fd); });
}

SysResult<void> FaultyFileOps::flock(int fd, int operation) {
  return run<void>(FileOp::flock, "flock", describe(fd), "", [&] { return real_.flock(fd, operation); });
}

SysResult<std::size_t> FaultyFileOps::read(int fd, std::span<char> buffer) {
  return run<std::size_t>(FileOp::read, "read", describe(fd), "", [&] { return real_.read(fd, buffer); });
}

SysResult<std::size_t> FaultyFileOps::pread(int fd, std::span<char> buffer, std::uint64_t offset) {
  return run<std::size_t>(FileOp::pread, "pread", describe(fd), "", [&] { return real_.pread(fd, buffer, offset); });
}

SysResult<std::size_t> FaultyFileOps::write(int fd, std::string_view bytes) {
  return run<std::size_t>(FileOp::write, "write", describe(fd), "", [&] { return real_.write(fd, bytes); });
}

SysResult<std::uint64_t> FaultyFileOps::lseek(int fd, std::int64_t offset, int whence) {
  return run<std::uint64_t>(FileOp::lseek, "lseek", describe(fd), "", [&] { return real_.lseek(fd, offset, whence); });
}

// An injected failure appears as "readdir", while the real operation can also fail as "fdopendir".
SysResult<std::vector<DirectoryEntry>> FaultyFileOps::list(int directory) {
  return run<std::vector<DirectoryEntry>>(FileOp::list, "readdir", describe(directory), "",
                                          [&] { return real_.list(directory); });
}

SysResult<void> FaultyFileOps::close(UniqueFd fd) {
  // The number is read before the move, which empties fd. The lambda moves it only when the real
  // call is made; otherwise fd still owns the descriptor and its destructor closes it on return.
  const int number = fd.get();
  // An injected failure still closes the descriptor, as close(2) does on Linux.
  return run<void>(FileOp::close, "close", describe(number), "", [&] { return real_.close(std::move(fd)); });
}

void FaultyFileOps::point(std::string_view name) {
  {
    // The inner block releases the lock before record takes it again.
    std::lock_guard lock(mutex_);
    const auto found = crash_points_.find(std::string(name));
    // Armed with nth 2, the first pass raises the count to 1 and is recorded, and the second ends
    // the process before it is recorded. Names that were not armed are only recorded.
    if (found != crash_points_.end() && ++found->second.second == found->second.first) ::_exit(crash_status);
  }
  record(FileOp::point, std::string(name), "", 0, false);
}

}  // namespace platform
