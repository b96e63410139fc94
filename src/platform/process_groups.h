#pragma once
// The record of the runner's process groups (a part of the child-process runner, process.cpp).
//
// The program is the subreaper of its descendants (PR_SET_CHILD_SUBREAPER): a process a tool
// leaves behind whose parent ends comes to the program instead of to init, and stays a zombie
// until the program reaps it. The kernel gives out no process or group id that a process not yet
// reaped still has, so while the program holds a member of a recorded group (a child of its own in
// that group, alive or a zombie) the group's id cannot have come to name anyone else's group. That
// is what every signal relies on: a group is signalled only while the program holds a member of it,
// and its record ends once its leader is reaped and the program holds none of it.
//
// The program reaps only what is its own: the ended members of recorded groups, each by the pid
// that waitid(P_PGID, group, WNOWAIT) names (never a leader whose run is under way: its run reaps
// it and reads its status), and the descendants it adopted after they left their tool's group, by
// pid: ended children outside the program's own process group that are in no recorded group. It
// never waits for any child (waitpid(-1)): GLib and WebKit wait for the children they start
// themselves, which stay in the program's process group. A sweep reaps what has ended when a run
// starts, when a leader is reaped and at the program's end, so a zombie lasts until the next of
// these at the most.

#include <sys/types.h>

#include <expected>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class ProcessGroups {
 public:
  // The program's one record. Never destroyed, since a pool thread may reap a leader while the
  // program's static objects are destroyed.
  static ProcessGroups& instance();

  // Starts a child through `spawn` (which gives the child's pid, the leader of a new group, or an
  // errno value) and records its group, under the record's lock, so no sweep takes the new child
  // for an adopted descendant before it is recorded. A child started once the program is ending
  // is ended with its group at once. The first start makes the program the subreaper.
  std::expected<pid_t, int> start(const std::function<std::expected<pid_t, int>()>& spawn);

  // Reaps the leader of a run that has ended (or will in a moment, after a SIGKILL) and gives its
  // wait status; then sweeps.
  std::expected<int, int> reap_leader(pid_t leader);

  // For the program's end: ends every recorded group the program still holds a member of
  // (SIGKILL), and every child started after this call as soon as it starts.
  void end_all();

 private:
  struct Group {
    pid_t id = 0;                // the leader's pid
    bool leader_running = true;  // the leader is not yet reaped by its run
  };

  // Reaps what has ended, and forgets the groups the program no longer holds a member of. Called
  // with `mutex_` held.
  void sweep();

  std::mutex mutex_;
  std::vector<Group> groups_;  // guarded by mutex_
  bool ending_ = false;        // guarded by mutex_: set by end_all, never cleared
};

}  // namespace platform
