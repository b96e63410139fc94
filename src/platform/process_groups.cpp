#include "platform/process_groups.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_read.h"

namespace platform {

namespace {

// Far more than the few lines a children list or a stat line of /proc holds.
constexpr std::uint64_t proc_read_limit = 1 << 20;
// How often a leader that was just sent SIGKILL is looked at again until it has ended.
constexpr std::chrono::milliseconds ending_check_interval{5};

// Reaps `pid` if it has ended; whether it was reaped.
bool reap_if_ended(pid_t pid) {
  for (;;) {
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    if (reaped < 0 && errno == EINTR) continue;
    return reaped == pid;
  }
}

// Whether the program has a child in `group`, alive or ended: one it alone can reap, so the
// group's id is still the group's. An ended one is named in `ended` (0 when none has ended).
bool holds_member(pid_t group, pid_t& ended) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      ended = info.si_pid;
      return true;
    }
    if (errno != EINTR) return false;  // ECHILD: no child of the program's is in it
  }
}

// Reaps the ended members of `group` that the program holds, but a leader whose run is under way;
// false when the program holds no member of it.
bool reap_ended_members(pid_t group, bool leader_running) {
  for (;;) {
    pid_t ended = 0;
    if (!holds_member(group, ended)) return false;
    if (ended == 0 || (ended == group && leader_running)) return true;
    if (!reap_if_ended(ended)) return true;
  }
}

std::optional<pid_t> number(std::string_view text) {
  pid_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The children listed under the program's first thread: the kernel hands a process whose parent
// ended to the first thread of its subreaper that is not itself ending, which is the program's
// main thread while it runs (the other threads' lists hold only the children they started).
std::vector<pid_t> adopted_or_started_by_main_thread() {
  std::vector<pid_t> out;
  const std::string list = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
  auto listed = read_whole_file(list, proc_read_limit);
  if (!listed) return out;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    if (auto pid = number(rest.substr(0, space))) out.push_back(*pid);
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return out;
}

struct ChildState {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

// Fields 3 to 5 of /proc/PID/stat: the state, the parent and the process group. The command name
// before them is in brackets and may hold blanks and brackets of its own, so the fields are read
// from after its last closing bracket.
std::optional<ChildState> state_of(pid_t pid) {
  auto line = read_whole_file("/proc/" + std::to_string(pid) + "/stat", proc_read_limit);
  if (!line) return std::nullopt;
  const std::size_t name_end = line->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*line).substr(name_end + 1);
  std::string_view fields[3];
  for (auto& field : fields) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::size_t space = std::min(rest.find(' '), rest.size());
    field = rest.substr(0, space);
    rest.remove_prefix(space);
  }
  auto parent = number(fields[1]);
  auto group = number(fields[2]);
  if (fields[0].size() != 1 || !parent || !group) return std::nullopt;
  return ChildState{fields[0][0], *parent, *group};
}

// Once, before the first tool starts: a descendant whose parent ends comes to the program.
void become_subreaper() {
  static std::once_flag once;
  // Without it (a kernel before 3.4) nothing is adopted, and the held-member rule still holds.
  std::call_once(once, [] { static_cast<void>(::prctl(PR_SET_CHILD_SUBREAPER, 1)); });
}

}  // namespace

ProcessGroups& ProcessGroups::instance() {
  static ProcessGroups* const groups = new ProcessGroups;
  return *groups;
}

std::expected<pid_t, int> ProcessGroups::start(const std::function<std::expected<pid_t, int>()>& spawn) {
  become_subreaper();
  std::lock_guard lock(mutex_);
  sweep();
  auto pid = spawn();
  if (!pid) return pid;
  groups_.push_back(Group{*pid, true});
  // A run that starts while the program ends would outlive it: it ends at once instead.
  if (ending_) ::kill(-*pid, SIGKILL);
  return pid;
}

std::expected<int, int> ProcessGroups::reap_leader(pid_t leader) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      int status = 0;
      const pid_t reaped = ::waitpid(leader, &status, WNOHANG);
      if (reaped == leader || (reaped < 0 && errno != EINTR)) {
        const int error = errno;
        for (Group& group : groups_) {
          if (group.id == leader) group.leader_running = false;
        }
        sweep();
        if (reaped != leader) return std::unexpected(error);
        return status;
      }
    }
    std::this_thread::sleep_for(ending_check_interval);
  }
}

void ProcessGroups::end_all() {
  std::lock_guard lock(mutex_);
  ending_ = true;
  sweep();
  // Under the lock no leader is reaped, so a member found here is still held when it is signalled.
  for (const Group& group : groups_) {
    pid_t ended = 0;
    if (holds_member(group.id, ended)) ::kill(-group.id, SIGKILL);
  }
}

void ProcessGroups::sweep() {
  std::erase_if(groups_, [](const Group& group) {
    return !reap_ended_members(group.id, group.leader_running) && !group.leader_running;
  });
  const auto recorded = [this](pid_t pid) {
    return std::any_of(groups_.begin(), groups_.end(), [pid](const Group& group) { return group.id == pid; });
  };
  const pid_t self = ::getpid();
  const pid_t own_group = ::getpgrp();
  for (pid_t child : adopted_or_started_by_main_thread()) {
    // A leader that moved to a group of its own is still its run's to reap.
    if (recorded(child)) continue;
    auto state = state_of(child);
    if (!state || state->state != 'Z' || state->parent != self) continue;
    // The program's own group holds the children GLib and WebKit started and wait for; a recorded
    // group's members are reaped with it, after its leader.
    if (state->group == own_group || recorded(state->group)) continue;
    static_cast<void>(reap_if_ended(child));
  }
}

}  // namespace platform
