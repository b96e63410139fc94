#include "shell/launch.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/tests/temp_dir.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Whether `pid` is an ended child of this process that nobody has reaped.
bool zombie_of_this_process(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  return state == 'Z' && parent == ::getpid();
}

// GIO starts a handler through a child that ends at once, so the handler comes to the program once
// the program is the subreaper of its tools' descendants; it must not stay a zombie there.
TEST(Launch, AHandlerThatCameToTheProgramIsReapedWhenItEnds) {
  platform::testing::TemporaryDirectory dir("tolmira-launch-");
  const fs::path pid_file = dir.path() / "pid";
  const fs::path handler = dir.path() / "handler";
  std::ofstream(handler) << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".part'\nmv '" << pid_file.string()
                         << ".part' '" << pid_file.string() << "'\n";
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(dir.path() / "applications");
  std::ofstream(dir.path() / "applications" / "tolmira-launch-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/tolmira-launch-test;\n";
  std::ofstream(dir.path() / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/tolmira-launch-test=tolmira-launch-test.desktop\n";
  // Only this directory's handlers, read when GIO first looks for one.
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  ::setenv("XDG_DATA_DIRS", dir.path().c_str(), 1);
  // The program becomes the subreaper with its first tool run.
  platform::ProcessLaunch tool;
  tool.program = "/bin/true";
  ASSERT_TRUE(platform::run_process(tool).has_value());

  auto launched = launch_default_handler("tolmira-launch-test:x");
  ASSERT_TRUE(launched.has_value()) << launched.error();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0) << "the handler did not run";
  // The event loop turns meanwhile, as the window's would; the child watch reaps the handler.
  bool lingers = true;
  while (std::chrono::steady_clock::now() < give_up) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    lingers = zombie_of_this_process(pid) || ::kill(pid, 0) == 0;
    if (!lingers) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(lingers) << "the handler " << pid << " stayed a zombie of the program";
}

}  // namespace
}  // namespace shell
