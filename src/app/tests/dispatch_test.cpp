// The tolmira-dispatch loop against test-only entries, and the program itself as later command
// tests run it: lines in, one answer line each.

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "command_table/command_table.h"
#include "command_table/runtime.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>
#include <string>

extern char** environ;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Five call lines go through one handler and must give five answers in the same order, compared
// byte for byte.
TEST(DispatchLoop, WrapsTheExactAnswerBytesOfBothModesAndFamilies) {
  auto table = std::make_shared<command_table::CommandTable>();
  // Echo takes and returns raw JSON, so its answer shows the writer's own form: keys come out
  // sorted, "a" before "b", while 1.0 stays 1.0 beside the integer 1.
  ASSERT_TRUE(table->try_add(
      "echo", command_table::Mode::sync,
      [](json::Value value) -> std::expected<json::Value, domain::LibraryError> { return value; }, "value"));
  ASSERT_TRUE(table->try_add(
      "later", command_table::Mode::async,
      [](std::string text) -> std::expected<std::string, std::string> {
        // A command whose error type is a string answers with that text as a plain JSON string,
        // unlike the object that "refuse" gives.
        if (text.empty()) return std::unexpected(std::string("central_api_credential_empty"));
        return command_table::run_blocking([text] { return text + "!"; }).value();
      },
      "text"));
  ASSERT_TRUE(
      table->try_add("refuse", command_table::Mode::sync, []() -> std::expected<std::monostate, domain::LibraryError> {
        // The quotes in the message check escaping inside an error object, and at_field supplies
        // its "field" member.
        return std::unexpected(domain::LibraryError("knowledge_invalid", "知見\"不正\"").at_field("account"));
      }));
  command_table::TableHandler handler(table, std::make_shared<command_table::Runtime>(2, 2, std::chrono::seconds(1)));
  std::istringstream in(R"({"cmd":"echo","args":{"value":{"b":[1,1.0,-1],"a":"日本"}}})"
                        "\n"
                        R"({"cmd":"later","args":{"text":"x"}})"
                        "\n"
                        R"({"cmd":"later","args":{"text":""}})"
                        "\n"
                        R"({"cmd":"later"})"
                        "\n"
                        R"({"cmd":"refuse","args":null})"
                        "\n");
  std::ostringstream out;
  EXPECT_EQ(app::run_dispatch(handler, in, out), 0);
  EXPECT_EQ(
      lines_of(out.str()),
      (std::vector<std::string>{
          R"({"ok":true,"value":{"a":"日本","b":[1,1.0,-1]}})",
          R"({"ok":true,"value":"x!"})",
          R"({"ok":false,"error":"central_api_credential_empty"})",
          R"({"ok":false,"error":"invalid args `text` for command `later`: command later missing required key text"})",
          R"({"ok":false,"error":{"code":"knowledge_invalid","field":"account","message":"知見\"不正\""}})",
      }));
}

// The status stays -1 unless the program was started and exited by itself; death by a signal also
// gives -1.
struct DispatchRun {
  int status = -1;
  std::string out;
};

// Runs the built program once: the input goes into a temporary file that becomes its standard
// input, and its standard output is read through a pipe until end of file.
DispatchRun run_dispatch(const std::string& input) {
  char input_path[] = "/tmp/tolmira-dispatch-test-XXXXXX";
  const int input_fd = mkstemp(input_path);
  EXPECT_GE(input_fd, 0);
  if (input_fd < 0) return {};
  EXPECT_EQ(write(input_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(input_fd);

  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the duplicate made on descriptor 1 does
  // not carry the flag and stays open there.
  EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the file by path, so it reads from the first byte and the file must stay in
  // place until it has started.
  posix_spawn_file_actions_addopen(&actions, 0, input_path, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  char program[] = TOLMIRA_DISPATCH_PATH;
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the read loop, or read would never report end of file.
  close(pipe_fds[1]);
  DispatchRun run;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    // Waiting comes after the output is drained: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipe_fds[0]);
  unlink(input_path);
  EXPECT_EQ(spawned, 0);
  return run;
}

// Six lines go in and five answers come out, because the blank second line gets none.
TEST(TolmiraDispatch, AnswersEachLineAndRefusesUnknownNamesAsTheShellDoes) {
  const DispatchRun run = run_dispatch(
      "{\"cmd\":\"Load_Library\",\"args\":{\"root\":\"/r\"}}\n"
      "\n"
      "not json\n"
      "{\"args\":{}}\n"
      "{\"cmd\":\"plugin:dialog|open\"}\n"
      "{\"cmd\":\"名前\\\"x\",\"args\":{}}");  // last line without a line break
  EXPECT_EQ(run.status, 0);
  const auto got = lines_of(run.out);
  // Stops the test here on a wrong count, since the lines below index up to got[4].
  ASSERT_EQ(got.size(), 5u) << run.out;
  EXPECT_EQ(got[0], R"({"ok":false,"error":"Command Load_Library not found"})");
  // In "not json" the "n" could begin null, so the error falls on the "o" in column 2.
  EXPECT_EQ(got[1], R"({"ok":false,"error":"invalid call line: expected ident at line 1 column 2"})");
  EXPECT_EQ(got[2], R"({"ok":false,"error":"invalid call line: \"cmd\" must be a string"})");
  EXPECT_EQ(got[3], R"({"ok":false,"error":"Command plugin:dialog|open not found"})");
  EXPECT_EQ(got[4], R"({"ok":false,"error":"Command 名前\"x not found"})");
}

TEST(TolmiraDispatch, EmptyInputEndsAtOnce) {
  const DispatchRun run = run_dispatch("");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

}  // namespace
