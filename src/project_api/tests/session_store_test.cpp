/*
 * Checks how the list of project sessions is kept as one JSON text in a secret store. Most tests
 * hand an in-memory store to read_sessions, save_sessions and ready_to_save_sessions, then look at
 * the raw item, plant a raw item, or make the store fail and compare the resulting error text. The
 * in-memory store shares the key function with the tests, so a planted text lands where
 * read_sessions looks for it. The last test repeats the round trip against the system's store and
 * runs only when an environment variable is set.
 */
#include "project_api/session_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace {

using namespace project_api;
using platform::SecretError;
using platform::SecretErrorKind;

// An in-memory store that can be told to fail, for the mapping of store errors to codes.
class MemoryStore final : public platform::SecretStore {
 public:
  // Each override looks at this first, so while it is set no call reads or changes items.
  std::optional<SecretError> fail;
  std::optional<SecretError> fail_ready;  // only ready_to_store fails with it
  std::map<std::string, std::string> items;

  std::expected<std::optional<std::string>, SecretError> lookup(std::string_view service,
                                                                std::string_view account) override {
    // A failure and an absent item are different answers: the first is an unexpected value, the
    // second a success holding an empty optional. read_sessions turns the absent item into an
    // empty list, so mixing the two would make a failing store look like one without sessions.
    if (fail) return std::unexpected(*fail);
    auto found = items.find(key(service, account));
    if (found == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
  }
  // The third argument is left unnamed and dropped; no test here checks what it carries.
  std::expected<void, SecretError> store(std::string_view service, std::string_view account, std::string_view,
                                         std::string_view secret) override {
    if (fail) return std::unexpected(*fail);
    items[key(service, account)] = std::string(secret);
    return {};
  }
  std::expected<void, SecretError> ready_to_store(std::string_view, std::string_view) override {
    if (fail) return std::unexpected(*fail);
    if (fail_ready) return std::unexpected(*fail_ready);
    return {};
  }
  std::expected<void, SecretError> clear(std::string_view service, std::string_view account) override {
    if (fail) return std::unexpected(*fail);
    // Erasing a key that is not there does nothing and still succeeds, which is what saving an
    // empty list over an empty store relies on.
    items.erase(key(service, account));
    return {};
  }
  // The newline keeps the pair apart: without a separator, "ab" with "c" and "a" with "bc" would
  // share one item. It is static so that a test can plant a text without going through store.
  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + "\n" + std::string(account);
  }
  // Reads the map directly, past lookup and its failure switch, so a test sees exactly what was
  // written.
  std::optional<std::string> sessions_item() const {
    auto found = items.find(key(sessions_service, sessions_account));
    return found == items.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

TEST(SessionStore, WritesCompactJsonAndDeletesTheItemForAnEmptyList) {
  MemoryStore store;
  auto empty = read_sessions(store);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(save_sessions(store, {}).has_value());  // nothing stored: still a success

  // The second time has a fraction and the first has none: both must come back as the same text,
  // not reformatted.
  const std::vector<StoredProjectSession> list = {{"p1", "t1", "2024-05-01T10:00:00Z"},
                                                  {"p2", "t2", "2024-05-02T10:00:00.5Z"}};
  ASSERT_TRUE(save_sessions(store, list).has_value());
  // Compared as text, so member order and the lack of spaces are part of what is checked, not only
  // the values.
  EXPECT_EQ(store.sessions_item().value_or(""),
            R"({"sessions":[{"projectId":"p1","token":"t1","joinedAt":"2024-05-01T10:00:00Z"},)"
            R"({"projectId":"p2","token":"t2","joinedAt":"2024-05-02T10:00:00.5Z"}]})");
  auto back = read_sessions(store);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, list);

  // Saving an empty list over a stored one must remove the item itself; a stored empty "sessions"
  // array would fail the next check.
  ASSERT_TRUE(save_sessions(store, {}).has_value());
  EXPECT_FALSE(store.sessions_item().has_value());
}

// Columns count from 1 and point at where the reader stood. In the second failing case the inner
// object starts at column 14 and is 29 characters long, so its closing brace, where the missing
// field is noticed, is column 42. The first case is the one that reads: members in another order,
// unknown members at both levels and trailing spaces are all accepted.
TEST(SessionStore, StoredTextMustBeTheRecord) {
  struct Case {
    const char* stored;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"sessions":[{"joinedAt":"j","token":"t","projectId":"p","extra":1}],"more":true}  )", nullptr},
      {R"({})", "tolmira_project_sessions_invalid: missing field `sessions` at line 1 column 2"},
      {R"({"sessions":[{"projectId":"p","token":"t"}]})",
       "tolmira_project_sessions_invalid: missing field `joinedAt` at line 1 column 42"},
      {R"({"sessions":[],"sessions":[]})",
       "tolmira_project_sessions_invalid: duplicate field `sessions` at line 1 column 26"},
      {R"({"sessions":[1]})",
       "tolmira_project_sessions_invalid: invalid type: integer, expected struct StoredProjectSession at line 1 column 14"},
      {R"("x")",
       "tolmira_project_sessions_invalid: invalid type: string, expected struct StoredProjectSessions at line 1 column 3"},
  };
  for (const auto& c : cases) {
    // A new store for each case, so no text is left over from the one before.
    MemoryStore store;
    store.items[MemoryStore::key(sessions_service, sessions_account)] = c.stored;
    auto read = read_sessions(store);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.stored << ": " << read.error().text();
      EXPECT_EQ(*read, (std::vector<StoredProjectSession>{{"p", "t", "j"}}));
    } else {
      ASSERT_FALSE(read.has_value()) << c.stored;
      EXPECT_EQ(read.error().text(), c.error);
    }
  }
}

TEST(SessionStore, ErrorsOfAStoredTextQuoteNothingOfIt) {
  // The stored text holds tokens: however it is broken, the message names the field and the kind
  // of value, never a value.
  const char* token = "tok-3f9a1c77e2";
  struct Case {
    std::string text;
    std::string detail;
  };
  // For a string, number or boolean the column is that of its last character: 7319 begins at 39
  // and is reported at 42. For an array it is the opening bracket, 39, since the type is already
  // wrong there.
  const Case cases[] = {
      {std::string(R"({"sessions":")") + token + R"("})",
       "invalid type: string, expected a sequence at line 1 column 28"},
      {std::string(R"({"sessions":[{"projectId":"p","token":"t","joinedAt":"j"},")") + token + R"("]})",
       "invalid type: string, expected struct StoredProjectSession at line 1 column 74"},
      {R"({"sessions":[{"projectId":"p","token":["tok-3f9a1c77e2"],"joinedAt":"j"}]})",
       "invalid type: sequence, expected a string at line 1 column 39"},
      {R"({"sessions":[{"projectId":"p","token":7319,"joinedAt":"j"}]})",
       "invalid type: integer, expected a string at line 1 column 42"},
      {R"({"sessions":[{"projectId":"p","token":true,"joinedAt":"j"}]})",
       "invalid type: boolean, expected a string at line 1 column 42"},
      {std::string(R"(")") + token + R"(")",
       "invalid type: string, expected struct StoredProjectSessions at line 1 column 16"},
  };
  for (const auto& [text, detail] : cases) {
    MemoryStore store;
    store.items[MemoryStore::key(sessions_service, sessions_account)] = text;
    auto read = read_sessions(store);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), ServiceError("tolmira_project_sessions_invalid", detail)) << read.error().text();
    // The equality above already fixes the text. These searches state the rule on its own, so a
    // change to the expected details that lets a value through still fails.
    EXPECT_EQ(read.error().text().find("tok-"), std::string::npos) << read.error().text();
    EXPECT_EQ(read.error().text().find("7319"), std::string::npos) << read.error().text();
    EXPECT_EQ(read.error().text().find("true"), std::string::npos) << read.error().text();
  }
}

// An unavailable store gives one code whatever was attempted; the other kinds take the code of the
// operation that failed. Saving an empty list counts as a delete and saving a filled one as a
// write, which is why save_sessions is called both ways.
TEST(SessionStore, StoreErrorsBecomeTheirCodes) {
  MemoryStore store;
  store.fail = SecretError{SecretErrorKind::unavailable, "Cannot autolaunch D-Bus without X11 $DISPLAY"};
  EXPECT_EQ(read_sessions(store).error().text(),
            "tolmira_secure_storage_unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(save_sessions(store, {}).error().text(),
            "tolmira_secure_storage_unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY");
  store.fail = SecretError{SecretErrorKind::other, "refused"};
  EXPECT_EQ(read_sessions(store).error().text(), "tolmira_secure_storage_read_failed: refused");
  EXPECT_EQ(save_sessions(store, {}).error().text(), "tolmira_secure_storage_delete_failed: refused");
  EXPECT_EQ(save_sessions(store, {{"p", "t", "j"}}).error().text(), "tolmira_secure_storage_write_failed: refused");

  // A locked keyring fails the operation, never passes for an empty list.
  store.fail = SecretError{SecretErrorKind::locked, "the keyring is locked and was not unlocked"};
  EXPECT_EQ(read_sessions(store).error().text(),
            "tolmira_secure_storage_read_failed: the keyring is locked and was not unlocked");
  EXPECT_EQ(save_sessions(store, {}).error().text(),
            "tolmira_secure_storage_delete_failed: the keyring is locked and was not unlocked");
  EXPECT_EQ(ready_to_save_sessions(store).error().text(),
            "tolmira_secure_storage_write_failed: the keyring is locked and was not unlocked");

  // The general failure has to go first: ready_to_store tests it before fail_ready and would hide
  // the second error.
  store.fail.reset();
  EXPECT_TRUE(ready_to_save_sessions(store).has_value());
  store.fail_ready = SecretError{SecretErrorKind::unavailable, "the Secret Service has no default keyring"};
  EXPECT_EQ(ready_to_save_sessions(store).error().text(),
            "tolmira_secure_storage_unavailable: the Secret Service has no default keyring");
}

TEST(SessionStore, RoundTripThroughTheRealKeyring) {
  // Without the variable the test is skipped, since it writes to the system's store and ends by
  // emptying the list there.
  if (std::getenv("TOLMIRA_TEST_SESSION") == nullptr) GTEST_SKIP() << "needs scripts/with-test-session.sh";
  auto& store = platform::system_secret_store();
  const std::vector<StoredProjectSession> list = {{"p1", "t1", "2024-05-01T10:00:00Z"}};
  ASSERT_TRUE(save_sessions(store, list).has_value());
  auto back = read_sessions(store);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, list);
  ASSERT_TRUE(save_sessions(store, {}).has_value());
  auto cleared = read_sessions(store);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(cleared->empty());
}

}  // namespace
