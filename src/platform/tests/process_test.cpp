#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::ProcessLaunch;
using platform::ProcessStep;
using platform::run_process;

// A shell command run as a program of its own; the runner itself never involves a shell.
ProcessLaunch shell(std::string script, std::optional<std::string> input = std::nullopt) {
  ProcessLaunch launch;
  launch.program = "/bin/sh";
  launch.arguments = {"-c", std::move(script)};
  launch.environment = {"PATH=/usr/bin:/bin"};
  launch.input = std::move(input);
  return launch;
}

struct TempDir : platform::testing::TemporaryDirectory {
  TempDir() : TemporaryDirectory("tolmira-process-") {}
};

TEST(Process, PassesArgumentsEnvironmentAndWorkingDirectoryAsGiven) {
  TempDir dir;
  ProcessLaunch launch = shell(R"sh(printf '%s\n' "$0" "$A" "$(pwd -P)"; env)sh");
  launch.arguments.push_back("two words; $(not run)");
  launch.environment.push_back("A=x y");
  launch.working_directory = dir.path().string();
  auto run = run_process(launch);
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->exit.success());
  const std::string canonical = fs::canonical(dir.path()).string();
  const std::string expected_start = "two words; $(not run)\nx y\n" + canonical + "\n";
  ASSERT_TRUE(run->output.starts_with(expected_start)) << run->output;
  // sh adds PWD of its own; nothing of the parent's environment arrives.
  const std::string env = run->output.substr(expected_start.size());
  EXPECT_NE(env.find("A=x y\n"), std::string::npos) << env;
  EXPECT_NE(env.find("PATH=/usr/bin:/bin\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("HOME="), std::string::npos) << env;
}

TEST(Process, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    platform::ProcessExit exit;
  };
  const Case cases[] = {
      {"exit 0", {0, 0}},
      {"exit 3", {3, 0}},
      {"kill -KILL $$", {0, SIGKILL}},
      {"kill -TERM $$", {0, SIGTERM}},
  };
  for (const auto& c : cases) {
    auto run = run_process(shell(c.script));
    ASSERT_TRUE(run.has_value()) << c.script;
    EXPECT_EQ(run->exit, c.exit) << c.script;
    EXPECT_EQ(run->exit.success(), c.exit.code == 0 && c.exit.signal == 0) << c.script;
  }
}

TEST(Process, GivesTheWholeInputThenItsEndOrTheNullDevice) {
  std::string input(3 * 1024 * 1024 + 17, 'x');
  for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = static_cast<char>('a' + (i / 4096) % 26);
  auto echoed = run_process(shell("cat", input));
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->output, input);

  auto nothing = run_process(shell("cat; test -c /proc/self/fd/0 && echo null"));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->output, "null\n");
}

TEST(Process, DrainsBothStreamsTogetherWhileInputIsStillBeingWritten) {
  // 200 KB on each stream before the child reads a byte of its 1 MB input: a runner that wrote
  // all input first, or read one stream to its end first, would wait for ever.
  const std::string script =
      "head -c 204800 /dev/zero | tr '\\0' o; head -c 204800 /dev/zero | tr '\\0' e >&2; "
      "head -c 100 /dev/zero | tr '\\0' o; wc -c";
  auto run = run_process(shell(script, std::string(1024 * 1024, 'i')));
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_EQ(run->output.size(), 204800u + 100u + 8u);  // "1048576\n"
  EXPECT_EQ(run->output.substr(run->output.size() - 8), "1048576\n");
  EXPECT_EQ(run->errors, std::string(204800, 'e'));
}

TEST(Process, CapsKeepTheFirstOrLastBytesOfEachStreamAndStillDrainIt) {
  // 3 MiB on each stream, numbered lines so the kept part shows where it was cut.
  const std::string script = "seq -f %09g 0 299999 | tee /dev/stderr; echo end";
  ProcessLaunch launch = shell(script);
  launch.output_cap = platform::OutputCap::first(25);
  launch.errors_cap = platform::OutputCap::last(25);
  auto run = run_process(launch);
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->exit.success());
  EXPECT_EQ(run->output, "000000000\n000000001\n00000");
  EXPECT_TRUE(run->output_cut);
  EXPECT_EQ(run->errors, "9997\n000299998\n000299999\n");
  EXPECT_TRUE(run->errors_cut);

  // A stream within its cap is whole and not marked; a cap of nothing keeps nothing.
  ProcessLaunch small = shell("printf abc; printf def >&2");
  small.output_cap = platform::OutputCap::last(3);
  small.errors_cap = platform::OutputCap::first(0);
  auto kept = run_process(small);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->output, "abc");
  EXPECT_FALSE(kept->output_cut);
  EXPECT_EQ(kept->errors, "");
  EXPECT_TRUE(kept->errors_cut);
}

// Whether a process of that id is alive: present and not a zombie.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(Process, AnswersWhenTheChildEndsThoughABackgroundProcessStillHoldsItsOutput) {
  // The background sleep keeps both output pipes open for a minute after the shell has ended.
  auto run = run_process(shell("sleep 60 & echo $!; echo gone >&2; exit 3"));
  ASSERT_TRUE(run.has_value()) << run.error().text();
  const pid_t lingering = static_cast<pid_t>(std::stol(run->output));
  ASSERT_GT(lingering, 1);
  // The answer came while the sleep still runs, so it did not wait for the pipes to close.
  EXPECT_TRUE(alive(lingering));
  EXPECT_EQ(run->exit, (platform::ProcessExit{3, 0}));
  EXPECT_EQ(run->errors, "gone\n");
  // What the child wrote just before its end is all there, at any size a pipe holds.
  auto chatty = run_process(shell("sleep 60 & echo $!; seq 1 20000; echo last >&2"));
  ASSERT_TRUE(chatty.has_value()) << chatty.error().text();
  const pid_t second = static_cast<pid_t>(std::stol(chatty->output));
  ASSERT_GT(second, 1);
  EXPECT_TRUE(chatty->output.ends_with("\n19999\n20000\n"));
  EXPECT_EQ(chatty->errors, "last\n");
  ::kill(lingering, SIGKILL);
  ::kill(second, SIGKILL);
}

// Whether `pid` has stopped being alive within a few seconds (it may linger a moment as a zombie of
// whoever reaps it).
bool gone_soon(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Process, ADeadlineEndsTheWholeGroupOfARunThatOutlastsIt) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> input;
    std::chrono::milliseconds limit;
    bool timed_out;
    platform::ProcessExit exit;
  };
  // Each script first prints the pid of a background sleep it leaves in its group.
  const std::vector<Case> cases = {
      {"a child that sleeps on", "sleep 300 & echo $!; exec sleep 300", std::nullopt, 300ms, true, {0, SIGKILL}},
      {"a child that never reads its input",
       "sleep 300 & echo $!; exec sleep 300",
       std::string(8 << 20, 'i'),
       300ms,
       true,
       {0, SIGKILL}},
      {"a child that has closed its output",
       "sleep 300 >/dev/null 2>&1 & echo $!; exec sleep 300 >&- 2>&-",
       std::nullopt,
       300ms,
       true,
       {0, SIGKILL}},
      {"a child that ends in time", "sleep 300 & echo $!; exit 4", std::nullopt, 30'000ms, false, {4, 0}},
  };
  for (const auto& c : cases) {
    ProcessLaunch launch = shell(c.script, c.input);
    const auto start = std::chrono::steady_clock::now();
    launch.deadline = start + c.limit;
    auto run = run_process(launch);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%s: answered after %lld ms (time limit %lld ms)\n", c.name, static_cast<long long>(took.count()),
                static_cast<long long>(c.limit.count()));
    ASSERT_TRUE(run.has_value()) << c.name << ": " << run.error().text();
    EXPECT_EQ(run->timed_out, c.timed_out) << c.name;
    EXPECT_EQ(run->exit, c.exit) << c.name;
    // What the child wrote before its end is kept.
    const pid_t left_behind = static_cast<pid_t>(std::stol(run->output));
    ASSERT_GT(left_behind, 1) << c.name;
    if (c.timed_out) {
      // Far before the sleeps' 300 s: the group's kill also closed the pipes the background held.
      EXPECT_LT(took, 10s) << c.name;
      EXPECT_TRUE(gone_soon(left_behind)) << c.name;
    } else {
      EXPECT_LT(took, c.limit) << c.name;
      EXPECT_TRUE(alive(left_behind)) << c.name;
      ::kill(left_behind, SIGKILL);
    }
  }
}

TEST(Process, TheChildLeadsAProcessGroupOfItsOwn) {
  // Field 5 of /proc/PID/stat is the process group.
  auto run = run_process(shell("echo $$; cut -d' ' -f5 /proc/$$/stat"));
  ASSERT_TRUE(run.has_value()) << run.error().text();
  const std::size_t newline = run->output.find('\n');
  EXPECT_EQ(run->output.substr(0, newline + 1), run->output.substr(newline + 1)) << run->output;
  EXPECT_NE(run->output.substr(0, newline), std::to_string(::getpgrp()));
}

TEST(Process, StandardOutputCanBeTheNullDevice) {
  // Read before any redirection: the shell moves its own descriptors around while one is in force.
  ProcessLaunch launch = shell("target=$(readlink /proc/$$/fd/1); echo \"$target\" >&2; echo dropped");
  launch.output_to_null_device = true;
  auto run = run_process(launch);
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->exit.success());
  EXPECT_EQ(run->errors, "/dev/null\n");
  EXPECT_EQ(run->output, "");
  EXPECT_FALSE(run->output_cut);
}

// The pid a tool's shell wrote to `file` (written to a temporary name and moved, so it is whole).
pid_t wait_for_pid_in(const fs::path& file) {
  while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// A shell line that starts `sleep 300` as a grandchild nobody waits for: the subshell that starts
// it ends at once, so it is orphaned (and comes to the subreaper) while still in the tool's group;
// its pid goes to `ready`.
std::string orphaned_sleep(const fs::path& dir, const fs::path& ready) {
  const std::string pid = "'" + (dir / "pid").string() + "'";
  return "(sleep 300 </dev/null >/dev/null 2>&1 & echo $! > " + pid + "); mv " + pid + " '" + ready.string() + "'";
}

// Whether `pid` has ended within a few seconds. One still running then is ended here, so a failing
// scenario does not wait out its sleep.
bool ended_soon(pid_t pid) {
  if (gone_soon(pid)) return true;
  ::kill(pid, SIGKILL);
  return false;
}

// Ends every run of the process for good, so it runs in a process of its own. The scenarios return
// their exit code and the child leaves through std::_Exit only after them, so their folders are
// removed: _Exit runs no destructor.
int end_running_runs_scenario() {
  TempDir dir;
  const fs::path ready = dir.path() / "ready";
  std::optional<std::expected<platform::ProcessResult, platform::ProcessFailure>> result;
  std::thread runner([&] { result = run_process(shell(orphaned_sleep(dir.path(), ready) + "; exec sleep 300")); });
  const pid_t descendant = wait_for_pid_in(ready);
  platform::end_running_processes();
  runner.join();
  if (!result || !result->has_value()) return 11;
  if ((*result)->exit != platform::ProcessExit{0, SIGKILL}) return 12;
  if (!ended_soon(descendant)) return 13;
  // A run that starts once the program ends is ended as it starts.
  auto late = run_process(shell("sleep 300"));
  if (!late || late->exit != platform::ProcessExit{0, SIGKILL}) return 15;
  return 0;
}

TEST(ProcessDeathTest, EndingTheRunningProcessesEndsTheirWholeGroupsAndEveryLaterStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(end_running_runs_scenario()), ::testing::ExitedWithCode(0), "");
}

// A tool that ended after leaving a process in its group behind (a daemon that forked twice): the
// run has answered, and the program's end still ends what it left.
int ended_tool_leftover_scenario() {
  TempDir dir;
  const fs::path ready = dir.path() / "ready";
  auto run = run_process(shell(orphaned_sleep(dir.path(), ready) + "; exit 0"));
  if (!run || !run->exit.success()) return 11;
  const pid_t descendant = wait_for_pid_in(ready);
  // Still running after its tool was reaped, and adopted by this process, the subreaper of its
  // tools' descendants: it holds the group's id for as long as it is not reaped.
  if (::kill(descendant, 0) != 0) return 12;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(descendant), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
    return 13;
  }
  // Runs of tools that leave nothing behind come and go meanwhile.
  for (int i = 0; i < 3; ++i) {
    if (auto quick = run_process(shell("exit 0")); !quick || !quick->exit.success()) return 14;
  }
  platform::end_running_processes();
  if (!ended_soon(descendant)) return 15;
  return 0;
}

TEST(ProcessDeathTest, TheProgramsEndAlsoEndsWhatAnEndedToolLeftInItsGroup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(ended_tool_leftover_scenario()), ::testing::ExitedWithCode(0), "");
}

// A tool's group that has emptied after its run answered, its id handed on purpose to a stranger
// that makes it its own group's: the program's end must not touch the stranger. Staged in a user
// and PID namespace of its own, where the next process id can be chosen.
TEST(ProcessNamespace, AStrangerGivenAnEmptiedGroupsIdSurvivesTheProgramsEnd) {
  const std::string unshare = "/usr/bin/unshare";
  if (!fs::exists(unshare)) GTEST_SKIP() << "util-linux's unshare is not installed";
  const auto in_namespace = [&](std::vector<std::string> command) {
    ProcessLaunch launch;
    launch.program = unshare;
    launch.arguments = {"--user", "--map-root-user", "--pid", "--fork", "--mount-proc"};
    launch.arguments.insert(launch.arguments.end(), command.begin(), command.end());
    launch.environment = {"PATH=/usr/bin:/bin"};
    launch.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    return run_process(launch);
  };
  auto probe = in_namespace({"/bin/true"});
  ASSERT_TRUE(probe.has_value()) << probe.error().text();
  if (!probe->exit.success()) {
    GTEST_SKIP() << "user namespaces are disabled here, so the stranger cannot be staged: " << probe->errors;
  }
  auto scenario = in_namespace({TOLMIRA_STRANGER_SCENARIO, "init"});
  ASSERT_TRUE(scenario.has_value()) << scenario.error().text();
  EXPECT_FALSE(scenario->timed_out);
  EXPECT_EQ(scenario->output, "the stranger survived\n") << scenario->errors;
  EXPECT_TRUE(scenario->exit.success());
}

// The ended children of this process that are zombies, but `except`.
std::vector<pid_t> zombie_children(pid_t except) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (state == 'Z' && parent == ::getpid() && pid != except) out.push_back(pid);
  }
  return out;
}

// Tools that leave short-lived processes behind, in their group and out of it (setsid), run side by
// side: each run reads its own child's end, what they leave is adopted and reaped, and a child the
// rest of the program started (as GLib starts WebKit's) is left for its owner to reap.
TEST(Process, WhatToolsLeaveIsReapedAndOtherChildrenAreLeftToTheirOwners) {
  pid_t foreign = -1;
  char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("exit 7"), nullptr};
  char* const envp[] = {nullptr};
  ASSERT_EQ(::posix_spawn(&foreign, "/bin/sh", nullptr, nullptr, argv, envp), 0);

  constexpr int threads = 4;
  constexpr int runs = 15;
  std::vector<std::thread> runners;
  std::vector<int> wrong(threads, 0);
  for (int t = 0; t < threads; ++t) {
    runners.emplace_back([&, t] {
      for (int i = 0; i < runs; ++i) {
        const int code = (t * runs + i) % 100;
        auto run =
            run_process(shell("sleep 0.05 </dev/null >/dev/null 2>&1 & setsid sleep 0.05 </dev/null >/dev/null "
                              "2>&1 & exit " +
                              std::to_string(code)));
        if (!run || run->exit != platform::ProcessExit{code, 0}) ++wrong[t];
      }
    });
  }
  for (auto& runner : runners) runner.join();
  EXPECT_EQ(wrong, std::vector<int>(threads, 0));
  // Whatever ended since the last runs is reaped when the next one starts and ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(run_process(shell("exit 0")).has_value());
  EXPECT_EQ(zombie_children(foreign), std::vector<pid_t>{});

  int status = 0;
  EXPECT_EQ(::waitpid(foreign, &status, WNOHANG), foreign);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST(Process, AChildThatEndsWithoutReadingItsInputIsAnInputFailureNotADeadCaller) {
  auto run = run_process(shell("exit 0", std::string(8 * 1024 * 1024, 'i')));
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().step, ProcessStep::input);
  EXPECT_EQ(run.error().error, EPIPE);
  EXPECT_EQ(run.error().text(), "Broken pipe (os error 32)");
}

TEST(Process, AProgramThatCannotStartIsAStartFailure) {
  ProcessLaunch missing = shell("");
  missing.program = "/nonexistent/node";
  auto run = run_process(missing);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().step, ProcessStep::start);
  EXPECT_EQ(run.error().text(), "No such file or directory (os error 2)");

  ProcessLaunch nowhere = shell("");
  nowhere.working_directory = "/nonexistent-directory";
  EXPECT_EQ(run_process(nowhere).error().step, ProcessStep::start);
}

TEST(Process, TheChildInheritsNoDescriptorAndNoIgnoredSignal) {
  TempDir dir;
  // Opened without O_CLOEXEC, as a library might: it must still not reach the child.
  const int leaked = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(leaked, 0);
  platform::ignore_broken_pipes();
  // No pipeline in the script: while one runs, the shell itself holds the pipe's ends.
  auto run = run_process(shell("ls /proc/$$/fd; grep SigIgn /proc/$$/status"));
  ::close(leaked);
  ASSERT_TRUE(run.has_value());
  std::string fds = run->output.substr(0, run->output.find("SigIgn"));
  std::replace(fds.begin(), fds.end(), '\n', ' ');
  // sh's three standard streams and nothing else.
  EXPECT_EQ(fds, "0 1 2 ");
  const std::string mask = run->output.substr(run->output.find(':') + 1);
  const unsigned long long ignored = std::strtoull(mask.c_str(), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << mask;
}

TEST(Process, FindsExecutablesOnlyInAbsoluteEntries) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path other = dir.path() / "other";
  fs::create_directories(bin);
  fs::create_directories(other / "tool");  // a directory of the name is no program
  const auto make = [](const fs::path& file, fs::perms perms) {
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, perms);
  };
  make(bin / "tool", fs::perms::owner_all);
  make(dir.path() / "plain", fs::perms::owner_read);
  const std::string b = bin.string();
  const std::string o = other.string();
  const std::string d = dir.path().string();

  struct Case {
    std::string path_value;
    std::string name;
    std::expected<std::string, int> found;
  };
  const std::vector<Case> cases = {
      {o + ":" + b, "tool", b + "/tool"},    {o + "/:" + b + "/", "tool", b + "/tool"},
      {"", "tool", std::unexpected(ENOENT)}, {"bin:.:" + o, "tool", std::unexpected(ENOENT)},
      {d, "plain", std::unexpected(EACCES)}, {d + ":" + b, "tool", b + "/tool"},
  };
  // "." and "bin" would find the tool from this directory; relative entries are never looked at.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  for (const auto& c : cases) EXPECT_EQ(platform::find_executable(c.name, c.path_value), c.found) << c.path_value;
  fs::current_path(before);
}

TEST(Process, EnvironmentWithReplacesOneVariableAndKeepsTheRest) {
  ::setenv("TOLMIRA_PROCESS_TEST", "old", 1);
  const auto env = platform::environment_with("TOLMIRA_PROCESS_TEST", "new");
  ::unsetenv("TOLMIRA_PROCESS_TEST");
  int found = 0;
  for (const auto& entry : env) {
    if (entry.starts_with("TOLMIRA_PROCESS_TEST=")) {
      ++found;
      EXPECT_EQ(entry, "TOLMIRA_PROCESS_TEST=new");
    }
  }
  EXPECT_EQ(found, 1);
  const auto added = platform::environment_with("TOLMIRA_PROCESS_ABSENT", "v");
  EXPECT_EQ(added.back(), "TOLMIRA_PROCESS_ABSENT=v");
}

}  // namespace
