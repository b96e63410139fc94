#pragma once
// The one way the program starts an external program (node, bun, ffmpeg, ffprobe): posix_spawn of
// an absolute path with an explicit argument list, environment and working directory, never a
// shell. Standard input is a pipe that receives the whole input and is then closed, or the null
// device; standard output (a pipe, or the null device when asked) and standard error are collected
// together, so a child that fills one pipe while we wait on the other cannot stall either side.
//
// The child inherits no descriptor of ours but its three standard streams (the root lock, the
// window's sockets and other tools' pipes must not live on in a tool that waits minutes for a
// browser login), starts with every signal at its default action and none blocked, leads a process
// group of its own, and runs until it ends by itself or, when the launch gives a deadline, until
// that passes: the child's whole group is then ended (SIGKILL) and the result says the run timed
// out. A run answers when the child ends: it is reaped at once, and its output is read for about a
// second more, since a background process it left behind may hold the pipes open for as long as it
// lives. A cap bounds what is kept of one stream, so a chatty child cannot fill memory; the rest is
// read and dropped. Whatever ends a run early (its deadline, a failed wait, the program quitting)
// ends the child's whole group.
//
// The group stays known after the child has ended, for as long as the program holds a member of it,
// so the program's end also ends what a child left running in the background (a daemon that forked
// twice). The program is the subreaper of its tools' descendants (process_groups.h): what a tool
// leaves behind comes to the program when its parent ends, and the program holds it, a zombie at
// worst, until it reaps it, so the group's id cannot be handed to anyone else while it is
// recorded; a group is signalled only while the program holds a member of it. The program reaps
// only the members of its groups and the descendants it adopted outside its own process group; it
// never waits for just any child (GLib's and WebKit's children are theirs to wait for).
//
// Out of reach, since only a cgroup of its own could hold every descendant of a tool and the
// runner makes none:
// - a descendant that calls setsid() (or setpgid() into another group) is never signalled and
//   outlives the program; if it comes to the program, it is reaped once it ends;
// - a member of a group whose every member the program holds none of (a member whose parent left
//   the group and still lives, or one below a descendant that made itself a subreaper) is
//   forgotten with its group and outlives the program;
// - a descendant that ends after the last run is reaped when the next run starts or at the end, so
//   until then it stays a zombie;
// - orphans of the program's other children (a web process that crashed, say) that stay in the
//   program's own process group come to the program too and are not reaped by the runner: only
//   their parents knew them (the opener's launches are handed to GLib's child watch);
// - a wait for any child elsewhere in the program (waitpid(-1)) would take the adopted
//   descendants from the runner; nothing in the program does that.
//
//   auto node = platform::find_executable("node", path_value);
//   auto run = platform::run_process({.program = *node, .arguments = {"tools/x.mjs"},
//                                     .environment = platform::environment_with("PATH", path_value),
//                                     .working_directory = root, .input = std::nullopt});

#include <chrono>
#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"

namespace platform {

// How much of one output stream is kept: at most `bytes`, the first ones or the last ones. The
// default keeps everything.
struct OutputCap {
  enum class Keep { head, tail };
  std::size_t bytes = std::numeric_limits<std::size_t>::max();
  Keep keep = Keep::head;

  static OutputCap first(std::size_t count) { return {count, Keep::head}; }
  static OutputCap last(std::size_t count) { return {count, Keep::tail}; }
};

struct ProcessLaunch {
  std::string program;                   // absolute path of the executable; also argv[0]
  std::vector<std::string> arguments;    // argv[1] onwards
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value" entries
  std::string working_directory;         // empty: the caller's own
  std::optional<std::string> input;      // written whole, then closed; absent: the null device
  bool output_to_null_device = false;    // standard output goes to the null device, not a pipe
  OutputCap output_cap = {};             // of standard output
  OutputCap errors_cap = {};             // of standard error
  // When the run is given up: past it the child's group is ended and the result is marked
  // `timed_out`. Absent: the child runs as long as it likes.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

// How the child ended: its exit code, or the signal that ended it.
struct ProcessExit {
  int code = 0;
  int signal = 0;  // non-zero when the child was ended by this signal (`code` is then 0)
  [[nodiscard]] bool success() const { return signal == 0 && code == 0; }
  friend bool operator==(const ProcessExit&, const ProcessExit&) = default;
};

struct ProcessResult {
  ProcessExit exit;
  std::string output;  // what the child wrote to standard output (all of it, or what its cap kept)
  std::string errors;  // the same of standard error
  bool output_cut = false;  // the child wrote more to standard output than its cap kept
  bool errors_cut = false;
  // The deadline passed before the child ended, and its group was ended: `exit` is then SIGKILL
  // (or how the child ended in the moment between), and the output is what came before.
  bool timed_out = false;
};

// The step that failed: starting the child, handing it its input, or waiting for it. After an
// input or wait failure the child has still been waited for, so no zombie is left behind.
enum class ProcessStep { start, input, wait };

struct ProcessFailure {
  ProcessStep step;
  int error;  // the errno value
  [[nodiscard]] std::string text() const;
};

[[nodiscard]] std::expected<ProcessResult, ProcessFailure> run_process(const ProcessLaunch& launch);

// Ends every child that runs now, with every process of its group (SIGKILL), every group a child
// that has ended left a member in that the program holds, and every child started after this call
// as soon as it starts: for the program's end, so no tool's process group outlives it.
// Their runs answer as children ended by that signal.
void end_running_processes();

// The environment of this process, unchanged: what a child inherits when nothing is set for it.
[[nodiscard]] std::vector<std::string> inherited_environment();

// The environment of this process, with `name` set to `value` (appended when it was absent).
[[nodiscard]] std::vector<std::string> environment_with(std::string_view name, std::string_view value);

// The first regular, executable file called `name` in the absolute entries of a PATH value, in
// order. Empty, "." and other relative entries are skipped: they would name a directory relative
// to wherever the lookup happens, such as a repository that carries a program of the same name.
// The error is ENOENT when no entry holds such a file, EACCES when one does but may not be run.
[[nodiscard]] std::expected<std::string, int> find_executable(std::string_view name, std::string_view path_value,
                                                              FileOps& ops = system_file_ops());

// Ignores SIGPIPE in the whole process (once; later calls do nothing), so a write to a child that
// has stopped reading fails with EPIPE instead of ending the program. run_process calls it.
void ignore_broken_pipes();

}  // namespace platform
