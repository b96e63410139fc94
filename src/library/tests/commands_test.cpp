/*
 * Tests the library commands from the outside: a call goes in as a name and JSON arguments, and
 * its answer comes back through a callback. The fixture registers the commands in a table, hands
 * that to a handler with its own runtime, and collects answers in arrival order under one mutex
 * and condition variable. A test sends calls, waits for a number of answers, and only then reads
 * them by index. Libraries on disk come from FixtureLibrary, and a recording scope shows which
 * directories the commands allowed or forbade.
 */
#include "library/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json/json.h"
#include "command_table/call.h"
#include "command_table/command_table.h"
#include "command_table/runtime.h"
#include "library/root_lock.h"
#include "library/tests/fixture_library.h"

namespace library::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using library::testing::FixtureLibrary;

// Grants every request and keeps a log of the calls in order, so a test can compare the whole
// sequence.
class RecordingScope final : public preview_scope::commands::PreviewScopeAccess {
 public:
  std::expected<void, std::string> allow_directory(const fs::path& directory) override {
    std::lock_guard lock(mutex);
    calls.push_back("allow " + directory.native());
    return {};
  }
  std::expected<void, std::string> forbid_directory(const fs::path& directory) override {
    std::lock_guard lock(mutex);
    calls.push_back("forbid " + directory.native());
    return {};
  }
  // Hands over the log and leaves it empty, so a second call returns only what was recorded since
  // the first.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }

 private:
  std::mutex mutex;
  std::vector<std::string> calls;  // guarded by mutex
};

// The commands as the shell serves them: through the table's handler, on a runtime of their own.
class LibraryCommands : public ::testing::Test {
 protected:
  LibraryCommands() {
    auto built = std::make_shared<command_table::CommandTable>();
    library::register_commands(*built, state, scope);
    handler =
        std::make_unique<command_table::TableHandler>(std::move(built), std::make_shared<command_table::Runtime>());
  }

  // Sends a call; its answer is recorded under `label` when it comes, in the order answers come.
  void send(const std::string& label, const std::string& name, const json::Value& args) {
    // The callback may run on another thread, so it appends and notifies under the mutex that
    // wait_for sleeps on. The label is captured by value because the answer can come after send
    // has returned.
    command_table::Call call{name, json::write(args), "main", [this, label](bool ok, std::string text) {
                               std::lock_guard lock(mutex);
                               answers.push_back({label, ok, std::move(text)});
                               answered.notify_all();
                             }};
    // A fatal assertion leaves only send, not the test that called it; the test then goes on to
    // its own wait.
    ASSERT_TRUE(handler->handle(std::move(call)));
  }
  // Waits (generously, for a busy machine) until `count` answers have come.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so answers that came earlier count at once. It
    // tests for at least `count`, and a timeout returns false.
    return answered.wait_for(lock, limit, [&] { return answers.size() >= count; });
  }
  std::vector<std::string> labels() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& answer : answers) out.push_back(answer.label);
    return out;
  }
  // Takes the mutex itself, so it must not be called while the test holds it. An index with no
  // answer yet throws from at(), which is why tests wait first. A failed answer is reported with
  // its text, and parsing still goes ahead.
  json::Value value(std::size_t index) {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.at(index).ok) << answers.at(index).json;
    return json::parse(answers.at(index).json).value();
  }

  struct Answer {
    std::string label;
    bool ok;
    std::string json;
  };
  preview_scope::commands::PreviewScopeState state;
  RecordingScope scope;
  std::unique_ptr<command_table::TableHandler> handler;
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Answer> answers;  // guarded by mutex
};

json::Value root_args(const FixtureLibrary& lib) { return json::Value::object({{"root", lib.root().native()}}); }

TEST_F(LibraryCommands, LoadingMovesThePreviewScopeOnlyToAHealthyLibrary) {
  FixtureLibrary healthy;
  healthy.add(FixtureLibrary::single("logo", "image", "logo.png"));
  healthy.write_catalog();
  healthy.make_directory("accounts");
  FixtureLibrary broken;
  broken.write("public/images/orphan.png", "x");

  // Both loads share one scope, so a directory allowed for the broken library would show up ahead
  // of the healthy one's entries below.
  send("broken", "load_library", root_args(broken));
  send("healthy", "load_library", root_args(healthy));
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(labels(), (std::vector<std::string>{"broken", "healthy"}));
  // An unhealthy library is still a successful answer: value() expects ok, and the trouble is
  // reported inside the result under health.
  const json::Value unhealthy = value(0);
  EXPECT_FALSE(unhealthy["health"]["ok"].get<bool>());
  EXPECT_EQ(unhealthy["root"], broken.root().native());
  const json::Value snapshot = value(1);
  EXPECT_TRUE(snapshot["health"]["ok"].get<bool>());
  EXPECT_EQ(snapshot["assets"].size(), 1u);
  EXPECT_EQ(scope.taken(),
            (std::vector<std::string>{"allow " + healthy.text("public"), "allow " + healthy.text("accounts")}));
}

TEST_F(LibraryCommands, ResultsKeepTheirKeyOrder) {
  FixtureLibrary lib;
  lib.add(FixtureLibrary::single("logo", "image", "logo.png"));
  lib.write_catalog();
  send("load", "load_library", root_args(lib));
  send("validate", "validate_library", root_args(lib));
  send("search", "search_assets",
       json::Value::object({{"root", lib.root().native()}, {"query", {{"audience", "common"}, {"page", 1u}}}}));
  ASSERT_TRUE(wait_for(3));
  // Held to the end of the test because the raw answers are read directly. The checks work on
  // text, since key order is a property of the text, and they skip the parts that vary, such as
  // the root and the timestamp.
  std::lock_guard lock(mutex);
  EXPECT_TRUE(answers[0].json.starts_with(R"({"root":")")) << answers[0].json;
  EXPECT_NE(answers[0].json.find(R"(","accounts":[{"slug":"acme")"), std::string::npos);
  EXPECT_TRUE(answers[1].json.starts_with(R"({"ok":true,"assetCount":1,"validatedAt":")")) << answers[1].json;
  EXPECT_TRUE(answers[1].json.ends_with(R"(","errors":[]})")) << answers[1].json;
  EXPECT_TRUE(answers[2].json.starts_with(R"({"items":[{"schemaVersion":1,"id":"logo",)")) << answers[2].json;
  // The query gives no page size, so the 10 here is filled in on the command's side.
  EXPECT_TRUE(answers[2].json.ends_with(R"(],"total":1,"page":1,"pageSize":10})")) << answers[2].json;
}

// A validation that waits for the root's lock holds neither the calling thread nor the answers
// of calls made before it; the calls after it are answered after it, in order.
TEST_F(LibraryCommands, AWaitForTheLockLeavesTheCallerFreeAndKeepsTheOrder) {
  FixtureLibrary lib;
  lib.write_catalog();
  // The test itself holds the root's lock, so a validation sent now has to wait until the reset
  // below.
  std::optional<library::RootLock> held = library::lock_registration_root(lib.root(), false).value();

  send("search", "search_assets",
       json::Value::object({{"root", lib.root().native()}, {"query", {{"audience", "common"}, {"page", 1u}}}}));
  send("accounts", "load_accounts", root_args(lib));
  ASSERT_TRUE(wait_for(2)) << "search and account loading take no lock";

  const auto before = std::chrono::steady_clock::now();
  send("validate", "validate_library", root_args(lib));
  send("root", "resolve_default_root", json::Value::object());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the calls return before they are answered";
  // Counts both later calls: a third answer from either would fail here. So resolve_default_root,
  // sent after the validation, must not overtake it.
  EXPECT_FALSE(wait_for(3, 500ms)) << "the validation waits for the lock";
  // Releasing the lock lets the validation finish, and the call queued behind it follows, making
  // four answers.
  held.reset();
  ASSERT_TRUE(wait_for(4));
  EXPECT_EQ(labels(), (std::vector<std::string>{"search", "accounts", "validate", "root"}));
  EXPECT_TRUE(value(2)["ok"].get<bool>());
}

// The first call lacks the query altogether, while the second has one without its audience, and
// each gets its own message. The expected texts carry their own quotes because an error is
// answered as a JSON string.
TEST_F(LibraryCommands, DecodingErrorsComeBeforeTheCommandRuns) {
  send("no query", "search_assets", json::Value::object({{"root", "/x"}}));
  send("bad query", "search_assets", json::Value::object({{"root", "/x"}, {"query", {{"page", 1u}}}}));
  ASSERT_TRUE(wait_for(2));
  std::lock_guard lock(mutex);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json,
            R"("invalid args `query` for command `search_assets`: command search_assets missing required key query")");
  EXPECT_EQ(answers[1].json, R"("invalid args `query` for command `search_assets`: missing field `audience`")");
}

}  // namespace
}  // namespace library::commands
