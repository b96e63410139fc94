// A stranger's process group at the program's end, in a PID namespace of its own (the process tests
// start this under `unshare --user --map-root-user --pid --fork --mount-proc`):
//
//   process-stranger-scenario init
//
// The first process of the namespace ("init") starts the program ("program", this file again),
// which runs a tool that leaves a short-lived process in its group and ends. Once that process has
// ended and another run has come and gone, init reaps what came to it, so the group has emptied,
// and hands the group's id on purpose (ns_last_pid) to a stranger that makes it its own group's
// (setsid); the program then ends its runs as it does at its end. The stranger must survive: init
// says "the stranger survived" and exits 0, or says what happened and exits 1.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
  std::_Exit(1);
}

void write_line(int fd, const std::string& text) {
  const std::string line = text + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("a pipe write failed");
}

// One line from `fd`, waiting at most `limit`; meanwhile `idle` runs every few milliseconds.
template <class Idle>
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit, Idle idle) {
  std::string line;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < give_up) {
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got == 1) {
      if (c == '\n') return line;
      line.push_back(c);
      continue;
    }
    if (got == 0) return std::nullopt;
    idle();
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

platform::ProcessLaunch shell(std::string script) {
  platform::ProcessLaunch launch;
  launch.program = "/bin/sh";
  launch.arguments = {"-c", std::move(script)};
  launch.environment = {"PATH=/usr/bin:/bin"};
  return launch;
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when there is no such process.
char state_of(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return 0;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* name_end = read ? std::strrchr(line, ')') : nullptr;
  return name_end != nullptr && name_end[1] == ' ' ? name_end[2] : 0;
}

int program(int to_init, int from_init) {
  // The tool ends at once; the sleep it leaves in its group ends a moment later.
  auto tool = platform::run_process(shell("sleep 0.3 </dev/null >/dev/null 2>&1 & echo $! $$"));
  if (!tool || !tool->exit.success()) fail("the tool did not run");
  const pid_t left = static_cast<pid_t>(std::atol(tool->output.c_str()));
  const pid_t group = static_cast<pid_t>(std::atol(tool->output.c_str() + tool->output.find(' ')));
  // Until what the tool left has ended. Whoever it came to (this program, or init, which reaps
  // nothing until it is told to) holds it as a zombie, which keeps the group's id in use.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (state_of(left) != 'Z' && state_of(left) != 0) {
    if (std::chrono::steady_clock::now() > give_up) fail("what the tool left never ended");
    std::this_thread::sleep_for(5ms);
  }
  // Another run starts and ends: the program looks at its groups.
  if (auto quick = platform::run_process(shell("exit 0")); !quick) fail("a quick tool did not run");
  write_line(to_init, std::to_string(group));
  if (read_line(from_init, 20s, [] {}) != "go") fail("init never said go");
  platform::end_running_processes();
  write_line(to_init, "ended");
  return 0;
}

int init(const char* self) {
  if (::getpid() != 1) fail("init must be the first process of a PID namespace");
  int up[2];
  int down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) fail("no pipes");
  const pid_t program_pid = ::fork();
  if (program_pid < 0) fail("fork failed");
  if (program_pid == 0) {
    ::close(up[0]);
    ::close(down[1]);
    const std::string to = std::to_string(up[1]);
    const std::string from = std::to_string(down[0]);
    ::execl(self, self, "program", to.c_str(), from.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(up[1]);
  ::close(down[0]);
  auto group_text = read_line(up[0], 30s, [] {});
  if (!group_text) fail("the program never named its tool's group");
  const pid_t group = static_cast<pid_t>(std::atol(group_text->c_str()));
  // The orphans that came to init (none, where the program adopts what its tools leave) are
  // reaped now, which empties the tool's group where one was init's.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  if (::kill(-group, 0) == 0 || errno != ESRCH) fail("the tool's group has not emptied");

  // The next process of the namespace gets the emptied group's id.
  const int last_pid = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
  const std::string before = std::to_string(group - 1);
  if (last_pid < 0 || ::write(last_pid, before.data(), before.size()) != static_cast<ssize_t>(before.size())) {
    fail("ns_last_pid cannot be written");
  }
  ::close(last_pid);
  int ready[2];
  if (::pipe(ready) != 0) fail("no pipe");
  const pid_t stranger = ::fork();
  if (stranger < 0) fail("fork failed");
  if (stranger == 0) {
    if (::setsid() != getpid()) std::_Exit(3);
    if (::write(ready[1], "s", 1) != 1) std::_Exit(4);
    for (;;) ::pause();
  }
  if (stranger != group) {
    ::kill(stranger, SIGKILL);
    std::printf("the stranger got %d, not the group's id %d\n", stranger, group);
    std::fflush(stdout);
    std::_Exit(1);
  }
  char c = 0;
  if (::read(ready[0], &c, 1) != 1) fail("the stranger did not make its group");

  write_line(down[1], "go");
  if (read_line(up[0], 30s, [] {}) != "ended") fail("the program did not end its runs");
  ::waitpid(program_pid, nullptr, 0);
  const bool survived = ::waitpid(stranger, nullptr, WNOHANG) == 0;
  ::kill(stranger, SIGKILL);
  std::printf(survived ? "the stranger survived\n" : "the program's end killed the stranger\n");
  std::fflush(stdout);
  return survived ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "init") == 0) return init(argv[0]);
  if (argc == 4 && std::strcmp(argv[1], "program") == 0) return program(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: %s init\n", argv[0]);
  return 2;
}
