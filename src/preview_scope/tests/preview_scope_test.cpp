/*
 * Drives the preview scope through moves between library roots and checks each move against a fake
 * that imitates the shell's allow and forbid lists. The transition tests use invented roots under
 * /r, which need not exist because preview_directories does not look at the disk. The load tests
 * go through with_library_scope and with_accounts_scope on real temporary directories, since there
 * the state of accounts on disk decides what opens. The usual pattern is to clear the call log,
 * make one move, then compare the logged calls, the selection and what the fake would still serve.
 */
#include "preview_scope/preview_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>

#include "platform/path_components.h"
#include "platform/tests/temp_dir.h"

namespace preview_scope::commands {
namespace {

using std::filesystem::path;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Expected when a wanted directory is, or lies inside, one forbidden earlier: no call can reopen
// it in this run.
constexpr std::string_view restart_code = "preview_scope_restart_required";
// Expected when the scope refuses an operation and when the state's lock is broken.
constexpr std::string_view unavailable_code = "preview_scope_unavailable";

// A file scope like the shell's: allow and forbid lists, a forbid wins and is never lifted.
// Records every call so that the order of the operations can be checked.
class FakeScope : public PreviewScopeAccess {
 public:
  // The call is logged before it can fail, so a refused or throwing call still appears in the log,
  // but the directory does not become allowed.
  std::expected<void, std::string> allow_directory(const path& directory) override {
    calls.push_back("allow " + directory.string());
    if (refuse.contains(directory.string())) return std::unexpected("allow refused");
    // An exception instead of a returned error is what breaks the lock in move_preview_scope; a
    // plain refusal does not.
    if (throw_on == directory.string()) throw std::runtime_error("shell failed");
    allowed.push_back(directory);
    return {};
  }
  std::expected<void, std::string> forbid_directory(const path& directory) override {
    calls.push_back("forbid " + directory.string());
    if (refuse.contains(directory.string())) return std::unexpected("forbid refused");
    forbidden.push_back(directory);
    return {};
  }
  // The directories from which the web view can read right now.
  std::vector<path> open() const {
    // Derived from both lists at each call. An allowed directory is closed when it equals or lies
    // inside a forbidden one, but a forbidden child does not close its parent: with
    // /r/x/public/y/public forbidden and /r/x/public allowed, /r/x/public counts as open.
    std::vector<path> result;
    for (const auto& directory : allowed) {
      const bool closed =
          std::ranges::any_of(forbidden, [&](const path& f) { return platform::path_within(directory, f); });
      // The same directory allowed twice, or in two spellings, is listed once, so the result can
      // be compared with a selection that holds it once.
      if (!closed && !std::ranges::any_of(result, [&](const path& r) { return platform::same_path(r, directory); })) {
        result.push_back(directory);
      }
    }
    return result;
  }

  // Tests clear this between moves, so that an expectation covers one move alone.
  std::vector<std::string> calls;
  // Matched as exact text and not by components, and applied to both allow and forbid.
  std::set<std::string> refuse;
  // Only allow_directory looks at this; a forbid does not throw.
  std::string throw_on;

 private:
  // Neither list shrinks. A forbid leaves the entry here, and open() works out that it no longer
  // counts.
  std::vector<path> allowed;
  std::vector<path> forbidden;
};

// Sorted, so these comparisons ignore order: accounts comes out before public although public is
// opened first. Where order matters, the tests compare the call log or the paths themselves.
std::vector<std::string> texts(const std::vector<path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  std::ranges::sort(out);
  return out;
}

// One move and its expected outcome. An empty call list is a real expectation: the move must ask
// nothing of the scope.
struct Step {
  std::string root;
  std::string code;        // empty: success
  std::string error_path;  // the `path` of the error
  std::vector<std::string> calls;
};

// The steps share one scope and one selection, so each starts from the state the step before it
// left, revoked directories included.
struct Lifecycle {
  std::string name;
  std::vector<Step> steps;
};

class TransitionLifecycle : public ::testing::TestWithParam<Lifecycle> {};

// Runs each step with the same checks after it, so a row needs only the root, the error if there
// is one, and the calls.
TEST_P(TransitionLifecycle, FollowsTheTable) {
  FakeScope scope;
  PreviewScopeSelection selection;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + step.root);
    scope.calls.clear();
    // A copy, because the transition changes the selection in place.
    const auto before = selection.allowed;
    const auto result = transition_preview_scope(scope, selection, preview_directories(step.root));
    if (step.code.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().code << " " << result.error().message;
      // Compared by components and in order, so a selection that still holds /r/a passes for a
      // root given as /r//a/.
      EXPECT_TRUE(std::ranges::equal(selection.allowed, preview_directories(step.root), platform::same_path));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, step.code);
      EXPECT_EQ(result.error().path, step.error_path);
      EXPECT_FALSE(result.error().asset_id.has_value());
      EXPECT_FALSE(result.error().field.has_value());
      // The failures in the table are restart refusals. They are decided before the first forbid,
      // so the old root must stay open and recorded exactly as it was.
      EXPECT_EQ(selection.allowed, before);
    }
    // The order counts here: this is what proves that the old directories are forbidden before the
    // new ones are allowed.
    EXPECT_THAT(scope.calls, ElementsAreArray(step.calls));
    // Checked after failures too: what the selection records as open must be what the web view can
    // read, or a later move would leave something open.
    EXPECT_EQ(texts(scope.open()), texts(selection.allowed));
  }
}

// With nothing open yet there is nothing to forbid, and public goes before accounts.
const std::vector<std::string> open_a = {"allow /r/a/public", "allow /r/a/accounts"};
// Both old directories are closed before either new one opens, so at no moment are two roots
// readable together.
const std::vector<std::string> a_to_b = {"forbid /r/a/public", "forbid /r/a/accounts", "allow /r/b/public",
                                         "allow /r/b/accounts"};

// Each step reads root, code, error path, calls. In BackToTheFirstNeedsARestart the second step
// revokes /r/a/public, so the third is refused with no calls at all, and the fourth finds /r/b
// still open and has nothing to do.
INSTANTIATE_TEST_SUITE_P(
    PreviewScope, TransitionLifecycle,
    ::testing::Values(
        Lifecycle{"FirstRoot", {{"/r/a", "", "", open_a}}},
        Lifecycle{"SameRootAgain", {{"/r/a", "", "", open_a}, {"/r/a", "", "", {}}}},
        Lifecycle{"SameRootSpelledWithExtraSeparators", {{"/r/a", "", "", open_a}, {"/r//a/", "", "", {}}}},
        Lifecycle{"SecondRoot", {{"/r/a", "", "", open_a}, {"/r/b", "", "", a_to_b}}},
        Lifecycle{"BackToTheFirstNeedsARestart",
                  {{"/r/a", "", "", open_a},
                   {"/r/b", "", "", a_to_b},
                   {"/r/a", std::string(restart_code), "/r/a/public", {}},
                   {"/r/b", "", "", {}}}},
        Lifecycle{"ThirdRootThenTheSecondAgain",
                  {{"/r/a", "", "", open_a},
                   {"/r/b", "", "", a_to_b},
                   {"/r/c",
                    "",
                    "",
                    {"forbid /r/b/public", "forbid /r/b/accounts", "allow /r/c/public", "allow /r/c/accounts"}},
                   {"/r/b", std::string(restart_code), "/r/b/public", {}}}},
        // A root inside a closed directory would be reported open while nothing under it is served.
        Lifecycle{"RootInsideAClosedDirectory",
                  {{"/r/a", "", "", open_a},
                   {"/r/b", "", "", a_to_b},
                   {"/r/a/accounts/x", std::string(restart_code), "/r/a/accounts/x/public", {}}}},
        // Opening a parent of a closed directory is fine: the closed part stays closed.
        Lifecycle{"RootAboveAClosedDirectory",
                  {{"/r/x/public/y", "", "", {"allow /r/x/public/y/public", "allow /r/x/public/y/accounts"}},
                   {"/r/b",
                    "",
                    "",
                    {"forbid /r/x/public/y/public", "forbid /r/x/public/y/accounts", "allow /r/b/public",
                     "allow /r/b/accounts"}},
                   {"/r/x",
                    "",
                    "",
                    {"forbid /r/b/public", "forbid /r/b/accounts", "allow /r/x/public", "allow /r/x/accounts"}}}}),
    [](const auto& test_case) { return test_case.param.name; });

// A move that fails halfway must leave a record exact enough for the next move to clean up after
// it.
TEST(PreviewScopeTransition, RefusedAllowRecordsWhatWasOpenedSoALaterMoveClosesIt) {
  FakeScope scope;
  PreviewScopeSelection selection;
  ASSERT_TRUE(transition_preview_scope(scope, selection, preview_directories("/r/a")));
  // Only the last of the four calls fails: both directories of /r/a are forbidden and /r/b/public
  // is allowed before the refusal comes.
  scope.refuse = {"/r/b/accounts"};

  const auto failed = transition_preview_scope(scope, selection, preview_directories("/r/b"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, unavailable_code);
  EXPECT_EQ(failed.error().message, "素材プレビューの読み取り範囲を設定できません: allow refused");
  EXPECT_EQ(failed.error().path, "/r/b/accounts");
  // Neither the old root nor the full new one, but the single directory that did open.
  EXPECT_EQ(texts(selection.allowed), std::vector<std::string>{"/r/b/public"});
  EXPECT_EQ(texts(selection.revoked), (std::vector<std::string>{"/r/a/accounts", "/r/a/public"}));
  EXPECT_EQ(texts(scope.open()), texts(selection.allowed));

  scope.refuse.clear();
  scope.calls.clear();
  ASSERT_TRUE(transition_preview_scope(scope, selection, preview_directories("/r/c")));
  // /r/b/accounts was never opened, so it is not forbidden here. Only what the selection lists as
  // allowed gets closed.
  EXPECT_THAT(scope.calls, ElementsAreArray({"forbid /r/b/public", "allow /r/c/public", "allow /r/c/accounts"}));
  EXPECT_EQ(texts(scope.open()), (std::vector<std::string>{"/r/c/accounts", "/r/c/public"}));
}

// A refused allow must not count as a revocation, or the retry would end in a restart error.
TEST(PreviewScopeTransition, RetryAfterARefusedAllowOpensOnlyWhatIsMissing) {
  FakeScope scope;
  PreviewScopeSelection selection;
  ASSERT_TRUE(transition_preview_scope(scope, selection, preview_directories("/r/a")));
  scope.refuse = {"/r/b/accounts"};
  ASSERT_FALSE(transition_preview_scope(scope, selection, preview_directories("/r/b")));

  scope.refuse.clear();
  scope.calls.clear();
  ASSERT_TRUE(transition_preview_scope(scope, selection, preview_directories("/r/b")));
  // /r/b/public is already open from the failed attempt and is skipped, and the forbids of /r/a
  // are not repeated.
  EXPECT_THAT(scope.calls, ElementsAreArray({"allow /r/b/accounts"}));
  EXPECT_TRUE(std::ranges::equal(selection.allowed, preview_directories("/r/b"), platform::same_path));
  EXPECT_EQ(texts(scope.open()), (std::vector<std::string>{"/r/b/accounts", "/r/b/public"}));
}

// A directory that could not be closed is still readable, so it has to stay in the selection for a
// later attempt.
TEST(PreviewScopeTransition, RefusedForbidKeepsTheStillOpenDirectoriesAndOpensNothingNew) {
  FakeScope scope;
  PreviewScopeSelection selection;
  ASSERT_TRUE(transition_preview_scope(scope, selection, preview_directories("/r/a")));
  scope.refuse = {"/r/a/accounts"};
  scope.calls.clear();

  const auto failed = transition_preview_scope(scope, selection, preview_directories("/r/b"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, unavailable_code);
  EXPECT_EQ(failed.error().message, "素材プレビューの読み取り範囲を設定できません: forbid refused");
  EXPECT_EQ(failed.error().path, "/r/a/accounts");
  // The move stops at the failed forbid. Going on to the allows would leave /r/a/accounts and the
  // new root open side by side.
  EXPECT_THAT(scope.calls, ElementsAreArray({"forbid /r/a/public", "forbid /r/a/accounts"}));
  // The first forbid did take effect and cannot be undone, so it is recorded as revoked even
  // though the move as a whole failed.
  EXPECT_EQ(texts(selection.revoked), std::vector<std::string>{"/r/a/public"});
  EXPECT_EQ(texts(selection.allowed), std::vector<std::string>{"/r/a/accounts"});
  EXPECT_EQ(texts(scope.open()), texts(selection.allowed));

  scope.refuse.clear();
  scope.calls.clear();
  ASSERT_TRUE(transition_preview_scope(scope, selection, preview_directories("/r/b")));
  // The retry picks up where the failure stopped: /r/a/public is not forbidden a second time.
  EXPECT_THAT(scope.calls, ElementsAreArray({"forbid /r/a/accounts", "allow /r/b/public", "allow /r/b/accounts"}));
}

// Pins the path rules the fake scope relies on. A text prefix is not enough: /r/a/public2 starts
// with /r/a/public but is another directory. A directory counts as within itself, and a parent
// does not count as within its child.
TEST(PreviewScopePaths, CompareByComponents) {
  EXPECT_TRUE(platform::same_path("/r/a/", "/r/a"));
  EXPECT_TRUE(platform::same_path("/r//a", "/r/a"));
  EXPECT_FALSE(platform::same_path("/r/ab", "/r/a"));
  EXPECT_TRUE(platform::same_path("/r/./a", "/r/a"));
  EXPECT_FALSE(platform::path_within("/r/a/public2/x.png", "/r/a/public"));
  EXPECT_TRUE(platform::path_within("/r/a/public/x.png", "/r/a/public/"));
  EXPECT_TRUE(platform::path_within("/r/a/public", "/r/a/public"));
  EXPECT_FALSE(platform::path_within("/r/a/publicity/x.png", "/r/a/public"));
  EXPECT_FALSE(platform::path_within("/r/a", "/r/a/public"));
  EXPECT_THAT(texts(preview_directories("/r/a/")), ElementsAreArray({"/r/a/accounts", "/r/a/public"}));
  // The line above compares sorted text, so the real order, public first, needs its own check.
  EXPECT_EQ(preview_directories("/r/a").front(), path("/r/a/public"));
}

TEST(PreviewScopeError, BuildsTheUnavailableRecord) {
  const auto with_path = preview_scope_error(path("/r/a/public"), "denied");
  EXPECT_EQ(with_path, domain::LibraryError("preview_scope_unavailable",
                                            "素材プレビューの読み取り範囲を設定できません: denied", "/r/a/public"));
  // A broken lock concerns no single directory, so the record must carry no path.
  const auto broken = preview_scope_error(std::nullopt, broken_lock_detail);
  EXPECT_EQ(broken.message, "素材プレビューの読み取り範囲を設定できません: 状態ロックが破損しています");
  EXPECT_FALSE(broken.path.has_value());
}

// The records of the two load commands, reduced to what the scope step reads.
struct Snapshot {
  // Has just the shape the requires clause of with_library_scope asks for: a root that makes a
  // path, and health.ok that reads as a bool.
  std::string root;
  struct {
    bool ok;
  } health;
};
// The counterpart for with_accounts_scope, where the flag sits directly on the record.
struct Probe {
  std::string root;
  bool public_catalog_readable;
};

using Loaded = std::expected<Snapshot, domain::LibraryError>;
using Probed = std::expected<Probe, domain::LibraryError>;

// Real roots: the scope opens `accounts` only after looking at it on disk.
class PreviewScopeLoads : public ::testing::Test {
 protected:
  void SetUp() override {
    made_.emplace("tolmira-preview-scope-");
    base = made_->path();
    // Each root gets a public directory, so the roots differ only in what stands at accounts;
    // "none" is left without one.
    for (const char* root : {"a", "b", "link", "file", "none"})
      std::filesystem::create_directories(base / root / "public");
    std::filesystem::create_directories(base / "a" / "accounts");
    std::filesystem::create_directories(base / "b" / "accounts");
    // The link points to a real, existing directory, so a check that follows links would wrongly
    // accept it.
    std::filesystem::create_symlink(base / "a" / "accounts", base / "link" / "accounts");
    std::ofstream(base / "file" / "accounts") << "x";
    a = (base / "a").string();
    b = (base / "b").string();
    opens_a = {"allow " + a + "/public", "allow " + a + "/accounts"};
  }
  void TearDown() override { made_.reset(); }

  std::optional<platform::testing::TemporaryDirectory> made_;
  path base;
  std::string a;
  std::string b;
  std::vector<std::string> opens_a;
};

// Covers the outcomes of a library load in one run: healthy, unhealthy, failed, and healthy for a
// root that was closed before.
TEST_F(PreviewScopeLoads, LibraryLoadMovesOnlyForAHealthyRoot) {
  FakeScope scope;
  PreviewScopeState state;

  ASSERT_TRUE(with_library_scope(state, scope, Loaded(Snapshot{a, {true}})));
  EXPECT_THAT(scope.calls, ElementsAreArray(opens_a));

  scope.calls.clear();
  // An unhealthy snapshot still reaches the caller unchanged, and the scope stays on the earlier
  // root.
  const auto unhealthy = with_library_scope(state, scope, Loaded(Snapshot{b, {false}}));
  ASSERT_TRUE(unhealthy);
  EXPECT_EQ(unhealthy->root, b);
  EXPECT_THAT(scope.calls, IsEmpty());

  // With the lock intact, the load's own error passes through instead of being replaced.
  const auto failed = with_library_scope(state, scope, Loaded(std::unexpected(domain::LibraryError("x", "y"))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "x");
  EXPECT_THAT(scope.calls, IsEmpty());

  ASSERT_TRUE(with_library_scope(state, scope, Loaded(Snapshot{b, {true}})));
  // Moving to b has forbidden a, so this load, successful in itself, is answered with the scope's
  // error.
  const auto back = with_library_scope(state, scope, Loaded(Snapshot{a, {true}}));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().code, restart_code);
  EXPECT_EQ(back.error().path, a + "/public");
}

TEST_F(PreviewScopeLoads, AccountLoadMovesOnlyWithAReadablePublicCatalog) {
  FakeScope scope;
  PreviewScopeState state;

  // An unreadable public catalog is not a failure: the probe is returned and the scope is left
  // alone.
  ASSERT_TRUE(with_accounts_scope(state, scope, Probed(Probe{a, false})));
  EXPECT_THAT(scope.calls, IsEmpty());
  EXPECT_THAT(state.selection.allowed, IsEmpty());

  ASSERT_TRUE(with_accounts_scope(state, scope, Probed(Probe{a, true})));
  EXPECT_THAT(scope.calls, ElementsAreArray(opens_a));

  // The library load of the same root that usually follows changes nothing.
  scope.calls.clear();
  ASSERT_TRUE(with_library_scope(state, scope, Loaded(Snapshot{a, {true}})));
  EXPECT_THAT(scope.calls, IsEmpty());
}

// A link, a file or nothing at all in the place of `accounts` opens only `public`: the shell's scope
// would serve a linked directory's target too.
TEST_F(PreviewScopeLoads, AccountsOpensOnlyAsARealDirectoryOfTheRoot) {
  for (const char* root : {"link", "file", "none"}) {
    SCOPED_TRACE(root);
    const path directory = base / root;
    EXPECT_THAT(texts(openable_preview_directories(directory)), ElementsAreArray({(directory / "public").string()}));
    FakeScope scope;
    PreviewScopeState state;
    ASSERT_TRUE(with_accounts_scope(state, scope, Probed(Probe{directory.string(), true})));
    EXPECT_THAT(scope.calls, ElementsAreArray({"allow " + (directory / "public").string()}));
  }
  // The contrasting case: a real accounts directory is opened together with public.
  EXPECT_THAT(texts(openable_preview_directories(base / "a")),
              ElementsAreArray({(base / "a" / "accounts").string(), (base / "a" / "public").string()}));
}

TEST_F(PreviewScopeLoads, BrokenLockFailsEveryLaterLoadThatTakesIt) {
  FakeScope scope;
  PreviewScopeState state;
  // The very first allow throws, so the lock breaks before any directory has been opened.
  scope.throw_on = a + "/public";

  const auto first = with_library_scope(state, scope, Loaded(Snapshot{a, {true}}));
  ASSERT_FALSE(first);
  // The exception does not reach the caller; it is turned into the same error that later uses of
  // the lock get.
  EXPECT_EQ(first.error(), preview_scope_error(std::nullopt, broken_lock_detail));
  EXPECT_TRUE(state.broken);

  scope.throw_on.clear();
  scope.calls.clear();
  const auto broken = preview_scope_error(std::nullopt, broken_lock_detail);
  // Even a failed library load, and a healthy one of another root, answer the broken lock.
  const auto failed = with_library_scope(state, scope, Loaded(std::unexpected(domain::LibraryError("x", "y"))));
  ASSERT_FALSE(failed);
  // The load failed with "x", yet the broken lock is what gets reported: the library adapter runs
  // its scope step even after a failed load.
  EXPECT_EQ(failed.error(), broken);
  const auto other = with_library_scope(state, scope, Loaded(Snapshot{b, {true}}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), broken);
  const auto accounts = with_accounts_scope(state, scope, Probed(Probe{b, true}));
  ASSERT_FALSE(accounts);
  EXPECT_EQ(accounts.error(), broken);
  // The scope would work again by now, but the broken flag stops the moves before they make a
  // call.
  EXPECT_THAT(scope.calls, IsEmpty());

  // An account load that does not take the lock, and a failed one, are answered as they are.
  EXPECT_TRUE(with_accounts_scope(state, scope, Probed(Probe{b, false})));
  // The accounts adapter returns a failed load before it looks at the state, so "c" survives here
  // where the library adapter would replace it.
  const auto bad_accounts = with_accounts_scope(state, scope, Probed(std::unexpected(domain::LibraryError("c", "m"))));
  ASSERT_FALSE(bad_accounts);
  EXPECT_EQ(bad_accounts.error().code, "c");
}

}  // namespace
}  // namespace preview_scope::commands
