#pragma once
// The test twin of the file operations: it makes the real calls, records every one of them in
// order, fails a chosen call with a chosen errno instead of making it, and can end the process at
// a named point or before a chosen call, with no destructor run and nothing flushed, the way a
// crash or a power cut would. A crash test forks, lets the child die there, and inspects the disk
// in the parent:
//
//   platform::FaultyFileOps ops;
//   ops.fail(platform::FileOp::fsync, 2, EIO);        // the second fsync fails
//   ops.crash_at("catalog-published");                 // _exit at that point
//   ... run the code under test with `ops` ...
//   ops.calls()                                        // what it did, in order
//
// Counting is per kind of call and starts when the twin is made. Thread-safe.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_ops.h"

namespace platform {

// One recorded call. Descriptors are shown by the name they were opened under (the path, the
// name relative to the directory, or "(unnamed)" for an unnamed file), or by a label given with
// `label`; a descriptor the twin did not open and was not told about shows as "fd N".
struct FileCall {
  FileOp op = FileOp::point;
  std::string subject;  // the name, path or descriptor the call acted on; the point's name
  std::string target;   // the second name of renameat, renameat2 and linkat
  int error = 0;        // the errno the call failed with (real or injected); 0 on success
  bool injected = false;
};

class FaultyFileOps final : public FileOps {
 public:
  // The exit status of a process the twin ended.
  static constexpr int crash_status = 86;

  explicit FaultyFileOps(FileOps& real = system_file_ops()) : real_(real) {}

  // The `nth` call of `op` (1 for the first) fails with `error` without being made.
  void fail(FileOp op, int nth, int error);
  // The process ends at the `nth` pass of the named point.
  void crash_at(std::string_view point_name, int nth = 1);
  // The process ends just before the `nth` call of `op` would be made.
  void crash_before(FileOp op, int nth);
  // `action` runs just before the `nth` call of `op` is made: a concurrent actor that swaps a
  // directory or plants a link between two steps of the code under test. It runs without the
  // twin's lock and may use the file system freely (but not this twin).
  void before(FileOp op, int nth, std::function<void()> action);
  // How a descriptor opened elsewhere (a test's own directory) shows in the record.
  void label(int fd, std::string name);

  std::vector<FileCall> calls() const;
  // The record as lines "op subject[ -> target][ !errno]", for readable assertions.
  std::vector<std::string> call_lines() const;
  // How many calls of `op` were made or refused so far.
  int count(FileOp op) const;

  SysResult<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0) override;
  SysResult<UniqueFd> openat(int directory, std::string_view name, int flags, mode_t mode = 0) override;
  SysResult<void> mkdirat(int directory, std::string_view name, mode_t mode) override;
  SysResult<void> renameat(int from_directory, std::string_view from, int to_directory, std::string_view to) override;
  SysResult<void> renameat2(int from_directory, std::string_view from, int to_directory, std::string_view to,
                            unsigned flags) override;
  SysResult<void> linkat(int from_directory, std::string_view from, int to_directory, std::string_view to,
                         int flags) override;
  SysResult<UniqueFd> open_unnamed(int directory, int flags, mode_t mode) override;
  SysResult<void> link_unnamed(int fd, int to_directory, std::string_view to) override;
  SysResult<void> unlinkat(int directory, std::string_view name, int flags) override;
  SysResult<struct stat> fstat(int fd) override;
  SysResult<struct stat> fstatat(int directory, std::string_view name, int flags) override;
  SysResult<struct stat> stat_path(const std::string& path) override;
  SysResult<struct stat> lstat_path(const std::string& path) override;
  SysResult<std::string> real_path(const std::string& path) override;
  SysResult<void> fchmod(int fd, mode_t mode) override;
  SysResult<void> fsync(int fd) override;
  SysResult<void> flock(int fd, int operation) override;
  SysResult<std::size_t> read(int fd, std::span<char> buffer) override;
  SysResult<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset) override;
  SysResult<std::size_t> write(int fd, std::string_view bytes) override;
  SysResult<std::uint64_t> lseek(int fd, std::int64_t offset, int whence) override;
  SysResult<std::vector<DirectoryEntry>> list(int directory) override;
  SysResult<void> close(UniqueFd fd) override;
  void point(std::string_view name) override;

 private:
  struct Fault {
    FileOp op;
    int nth;
    int error;  // 0: crash
  };

  // Counts the call and says whether it is to fail (its errno) or go ahead (nullopt); ends the
  // process for a crash.
  std::optional<int> enter(FileOp op);
  std::string describe(int fd) const;
  void record(FileOp op, std::string subject, std::string target, int error, bool injected);
  // Runs `call` unless a fault is due, and records the outcome.
  template <class T, class Call>
  SysResult<T> run(FileOp op, std::string_view call_name, std::string subject, std::string target, Call call);

  FileOps& real_;
  mutable std::mutex mutex_;
  struct Action {
    FileOp op;
    int nth;
    std::function<void()> run;
  };

  std::vector<Fault> faults_;                              // guarded by mutex_
  std::vector<Action> actions_;                            // guarded
  std::unordered_map<std::string, std::pair<int, int>> crash_points_;  // guarded; name -> (nth, passes)
  std::unordered_map<int, int> counts_;                    // guarded; FileOp -> calls so far
  std::unordered_map<int, std::string> names_;             // guarded; descriptor -> how it shows
  std::vector<FileCall> calls_;                            // guarded
};

}  // namespace platform
