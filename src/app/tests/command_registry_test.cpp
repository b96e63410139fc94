// The registry as start-up builds it: every module's commands once, and a second registration of
// any name ending the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "preview_scope/preview_scope.h"
#include "command_table/command_table.h"
#include "project_api/commands.h"

namespace app {
namespace {

// Both calls succeed and do nothing, which is enough here: the tests register commands and run
// none.
class NoPreview final : public preview_scope::commands::PreviewScopeAccess {
 public:
  std::expected<void, std::string> allow_directory(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> forbid_directory(const std::filesystem::path&) override { return {}; }
};

TEST(CommandRegistry, HoldsEachModulesCommandsInNameOrder) {
  preview_scope::commands::PreviewScopeState state;
  NoPreview access;
  std::vector<std::string> names = make_command_table(state, access)->names();
  // is_sorted accepts equal neighbours, so a repeated name would pass here; the death tests below
  // cover that case.
  EXPECT_TRUE(std::ranges::is_sorted(names));
  for (const char* name :
       {"tolmira_project_sessions", "tolmira_join_project", "tolmira_leave_project", "tolmira_project_api_request",
        "tolmira_upload_project_media", "tolmira_download_project_media"}) {
    EXPECT_TRUE(std::ranges::find(names, name) != names.end()) << name;
  }
}

TEST(CommandRegistryDeathTest, AModuleRegisteredTwiceEndsTheProgram) {
  // The threadsafe style starts the test binary anew for each death statement instead of only
  // forking, so threads already running cannot upset the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first registration must go through and the second must end the child process, whose
  // standard error is matched against the pattern.
  EXPECT_DEATH(
      {
        command_table::CommandTable table;
        project_api::register_commands(table);
        project_api::register_commands(table);
      },
      "duplicate command name `tolmira_project_sessions`");
  preview_scope::commands::PreviewScopeState state;
  NoPreview access;
  // Repeats the check through the function that registers every module. The pattern stops after
  // the prefix, so it does not fix which command collides first.
  EXPECT_DEATH(
      {
        command_table::CommandTable table;
        register_commands(table, state, access);
        register_commands(table, state, access);
      },
      "duplicate command name `tolmira_");
}

}  // namespace
}  // namespace app
