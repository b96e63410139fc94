#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/file_ops.h"
#include "platform/process_groups.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform {

namespace {

constexpr std::size_t read_chunk = 64 * 1024;
// How long the output of a child that has ended is still read: what it wrote just before its end
// is in the pipes by then, and only a descendant it left behind writes after it.
constexpr std::chrono::milliseconds exit_grace{1000};
// How often the end of a child is looked for where the kernel cannot tell it (no pidfd).
constexpr int exit_check_interval_ms = 50;

// A pipe whose ends are close-on-exec and numbered 3 or above. A program started with a closed
// standard stream would otherwise get one of 0, 1 or 2 back from pipe2, and the child's dup2 onto
// that very number would leave it close-on-exec, so the child would start without it.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<UniqueFd, int> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(errno);
  return UniqueFd(moved);
}

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd read(ends[0]);
  UniqueFd write(ends[1]);
  auto read_end = above_standard_streams(std::move(read));
  if (!read_end) return std::unexpected(read_end.error());
  auto write_end = above_standard_streams(std::move(write));
  if (!write_end) return std::unexpected(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The error number of the first failing step, or 0.
  int prepare(int input_fd, int output_fd, int errors_fd, const std::string& working_directory) {
    if (!attributes_ok_ || !actions_ok_) return ENOMEM;
    // Signals we ignore (SIGPIPE) would stay ignored across exec; the child starts clean.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    int error = ::posix_spawnattr_setsigdefault(&attributes_, &all);
    if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes_, &none);
    // A group of its own, so that ending a run ends whatever the child started too.
    if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes_, 0);
    if (error == 0) {
      error = ::posix_spawnattr_setflags(&attributes_,
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
    if (error == 0) {
      error = input_fd >= 0 ? ::posix_spawn_file_actions_adddup2(&actions_, input_fd, STDIN_FILENO)
                            : ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (error == 0) {
      error = output_fd >= 0 ? ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO)
                             : ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, errors_fd, STDERR_FILENO);
    // Descriptors opened without O_CLOEXEC (by a library, or by another thread racing a fork of
    // its own) must not reach the child either.
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    if (error == 0 && !working_directory.empty()) {
      error = ::posix_spawn_file_actions_addchdir_np(&actions_, working_directory.c_str());
    }
    return error;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributes_ok_ = false;
  bool actions_ok_ = false;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

ProcessExit exit_of(int status) {
  if (WIFSIGNALED(status)) return ProcessExit{0, WTERMSIG(status)};
  return ProcessExit{WEXITSTATUS(status), 0};
}

// Reaps the child (only ever one the runner started: never any other process of the program's);
// its group stays recorded while the program holds a member of it.
std::expected<ProcessExit, int> reap(pid_t pid) {
  auto status = ProcessGroups::instance().reap_leader(pid);
  if (!status) return std::unexpected(status.error());
  return exit_of(*status);
}

// Whether the child has ended, without reaping it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // ECHILD: nothing left to wait for
  }
  return info.si_pid == pid;
}

// A descriptor that becomes readable when the child ends (close-on-exec, as every pidfd is); none
// where the kernel has no pidfd_open.
UniqueFd exit_notice(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return UniqueFd();
  auto above = above_standard_streams(UniqueFd(static_cast<int>(fd)));
  return above ? std::move(*above) : UniqueFd();
}

// Feeds the input and collects both output streams in one poll loop, and reaps the child as soon
// as it ends. Its output is then read for a short grace only: a descendant the child left behind
// may hold the pipes open for as long as it lives, and the answer must not wait for it. A failed
// input write closes the input (the child sees the end of it) and is reported after the outputs
// have been read; a failed poll or read is reported at once.
struct Exchange {
  pid_t pid;
  UniqueFd input;
  UniqueFd output;  // absent when standard output is the null device
  UniqueFd errors;
  std::string_view pending;
  std::optional<int> input_error;
  OutputCap output_cap;
  OutputCap errors_cap;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<ProcessExit> exit;  // set once the child has been reaped
  bool timed_out = false;           // the deadline passed and the child's group was ended

  std::expected<void, int> run(ProcessResult& result) {
    using clock = std::chrono::steady_clock;
    if (input && ::fcntl(input.get(), F_SETFL, O_NONBLOCK) != 0) return std::unexpected(errno);
    if (input && pending.empty()) input.reset();
    UniqueFd notice = exit_notice(pid);
    clock::time_point grace_end{};
    std::array<char, read_chunk> buffer{};
    // Until the child has ended, even once it has closed its output: the deadline still holds.
    while (output || errors || !exit) {
      int timeout = -1;
      if (exit) {
        timeout = milliseconds_until(grace_end);
        if (timeout <= 0) break;
      } else {
        if (!notice) timeout = exit_check_interval_ms;
        if (deadline && !timed_out) {
          // The child is not yet reaped, so its id still names its group: nobody else's is hit.
          const int left = milliseconds_until(*deadline);
          if (left <= 0) {
            ::kill(-pid, SIGKILL);
            timed_out = true;
          } else if (timeout < 0 || left < timeout) {
            timeout = left;
          }
        }
      }
      std::array<pollfd, 4> watched{};
      nfds_t count = 0;
      const auto watch = [&](const UniqueFd& fd, short events) {
        if (fd) watched[count++] = pollfd{fd.get(), events, 0};
      };
      watch(output, POLLIN);
      watch(errors, POLLIN);
      watch(input, POLLOUT);
      if (!exit) watch(notice, POLLIN);
      if (::poll(watched.data(), count, timeout) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      bool ended = false;
      for (nfds_t i = 0; i < count; ++i) {
        if (watched[i].revents == 0) continue;
        const int fd = watched[i].fd;
        if (notice && fd == notice.get()) {
          ended = true;
          continue;
        }
        if (input && fd == input.get()) {
          feed();
          continue;
        }
        const bool is_output = output && fd == output.get();
        UniqueFd& source = is_output ? output : errors;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
          keep(is_output ? output_cap : errors_cap, is_output ? result.output : result.errors,
               is_output ? result.output_cut : result.errors_cut,
               std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        } else if (got == 0) {
          source.reset();
        } else if (errno != EINTR && errno != EAGAIN) {
          return std::unexpected(errno);
        }
      }
      if (!exit && (ended || (!notice && has_ended(pid)))) {
        auto reaped = reap(pid);
        if (!reaped) return std::unexpected(reaped.error());
        exit = *reaped;
        grace_end = clock::now() + exit_grace;
        // Input the child left unread can no longer reach it.
        if (input) {
          if (!input_error) input_error = EPIPE;
          input.reset();
        }
      }
    }
    // What a lingering descendant still holds open is given up.
    output.reset();
    errors.reset();
    finish_tail(output_cap, result.output);
    finish_tail(errors_cap, result.errors);
    return {};
  }

  // What is left until `when`, rounded up, as a poll time-out.
  static int milliseconds_until(std::chrono::steady_clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
  }

  // Appends what the cap allows. A tail is trimmed only once it holds twice its cap, so keeping
  // the last bytes of a long stream costs a copy per cap's worth of output, not one per read, and
  // never more than twice the cap (and one read) of memory.
  static void keep(const OutputCap& cap, std::string& sink, bool& cut, std::string_view chunk) {
    if (cap.keep == OutputCap::Keep::head) {
      const std::size_t room = cap.bytes - std::min(cap.bytes, sink.size());
      if (chunk.size() > room) cut = true;
      sink.append(chunk.substr(0, room));
      return;
    }
    sink.append(chunk);
    if (sink.size() > cap.bytes) {
      cut = true;
      if (sink.size() - cap.bytes >= cap.bytes) sink.erase(0, sink.size() - cap.bytes);
    }
  }

  static void finish_tail(const OutputCap& cap, std::string& sink) {
    if (cap.keep == OutputCap::Keep::tail && sink.size() > cap.bytes) sink.erase(0, sink.size() - cap.bytes);
  }

  void feed() {
    const ssize_t wrote = ::write(input.get(), pending.data(), pending.size());
    if (wrote >= 0) {
      pending.remove_prefix(static_cast<std::size_t>(wrote));
      if (pending.empty()) finish_input();
    } else if (errno != EINTR && errno != EAGAIN) {
      input_error = errno;  // EPIPE when the child ended or closed its input early
      input.reset();
    }
  }

  void finish_input() {
    if (input.close() != 0 && !input_error) input_error = errno;
  }
};

}  // namespace

std::string ProcessFailure::text() const { return os_error_text(error); }

void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  });
}

void end_running_processes() { ProcessGroups::instance().end_all(); }

std::expected<ProcessResult, ProcessFailure> run_process(const ProcessLaunch& launch) {
  ignore_broken_pipes();
  const auto start_failure = [](int error) { return std::unexpected(ProcessFailure{ProcessStep::start, error}); };

  std::optional<Pipe> input;
  if (launch.input) {
    auto made = make_pipe();
    if (!made) return start_failure(made.error());
    input = std::move(*made);
  }
  std::optional<Pipe> output;
  if (!launch.output_to_null_device) {
    auto made = make_pipe();
    if (!made) return start_failure(made.error());
    output = std::move(*made);
  }
  auto errors = make_pipe();
  if (!errors) return start_failure(errors.error());

  SpawnSetup setup;
  if (int error = setup.prepare(input ? input->read.get() : -1, output ? output->write.get() : -1, errors->write.get(),
                                launch.working_directory);
      error != 0) {
    return start_failure(error);
  }

  std::vector<std::string> argv_texts;
  argv_texts.reserve(launch.arguments.size() + 1);
  argv_texts.push_back(launch.program);
  argv_texts.insert(argv_texts.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> env_texts = launch.environment;
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  auto started = ProcessGroups::instance().start([&]() -> std::expected<pid_t, int> {
    pid_t child = -1;
    // glibc reports a failed exec (no such file, no permission, a bad working directory) here.
    if (int error = ::posix_spawn(&child, launch.program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                                  envp.data());
        error != 0) {
      return std::unexpected(error);
    }
    return child;
  });
  if (!started) return start_failure(started.error());
  const pid_t pid = *started;

  // Our copies of the child's ends go now, or we would never see the end of its output.
  if (input) input->read.reset();
  if (output) output->write.reset();
  errors->write.reset();

  Exchange exchange{pid,
                    input ? std::move(input->write) : UniqueFd(),
                    output ? std::move(output->read) : UniqueFd(),
                    std::move(errors->read),
                    launch.input ? std::string_view(*launch.input) : std::string_view(),
                    std::nullopt,
                    launch.output_cap,
                    launch.errors_cap,
                    launch.deadline,
                    std::nullopt};
  ProcessResult result;
  auto exchanged = exchange.run(result);
  if (!exchanged) {
    // Without a working poll the child could block on a full pipe for ever; end it with all it
    // started, and reap it.
    if (!exchange.exit) {
      ::kill(-pid, SIGKILL);
      static_cast<void>(reap(pid));
    }
    return std::unexpected(ProcessFailure{ProcessStep::wait, exchanged.error()});
  }
  // Input a timed-out child had not read is lost to its end, not a failure of its own.
  if (exchange.input_error && !exchange.timed_out) {
    return std::unexpected(ProcessFailure{ProcessStep::input, *exchange.input_error});
  }
  result.exit = *exchange.exit;
  result.timed_out = exchange.timed_out;
  return result;
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

std::vector<std::string> environment_with(std::string_view name, std::string_view value) {
  std::vector<std::string> out;
  bool replaced = false;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const bool same_name = text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=';
    if (same_name) {
      // A second entry of the same name would leave the child to pick one.
      if (replaced) continue;
      replaced = true;
      out.push_back(std::string(name) + "=" + std::string(value));
    } else {
      out.emplace_back(text);
    }
  }
  if (!replaced) out.push_back(std::string(name) + "=" + std::string(value));
  return out;
}

std::expected<std::string, int> find_executable(std::string_view name, std::string_view path_value, FileOps& ops) {
  int error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path_value.find(':', start);
    const std::string_view entry =
        path_value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      if (auto info = ops.stat_path(candidate); info && S_ISREG(info->st_mode)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        error = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::unexpected(error);
}

}  // namespace platform
