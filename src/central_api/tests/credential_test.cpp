/*
 * Checks how the credential functions choose the account name, trim and judge a stored token, and
 * turn store failures into error codes. Most tests hand in a MemoryStore, set its value or fail
 * field and compare the result; the fixture pins USER so that the account in the recorded calls is
 * predictable. The last test passes a store that blocks instead, to show that the calls with a
 * deadline return while the store is still waiting. Stores go in by reference, so one must outlive
 * any call still running on it.
 */
#include "central_api/credential.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "central_api/tests/fake_store.h"

namespace {

using central_api::testing::MemoryStore;
using platform::SecretError;
using platform::SecretErrorKind;

// Restores the two login variables after each test.
class CredentialTest : public ::testing::Test {
 protected:
  // Both variables are saved but only USER is set: it is consulted before LOGNAME, so that alone
  // fixes the account.
  void SetUp() override {
    for (const char* name : {"USER", "LOGNAME"}) {
      const char* value = ::getenv(name);
      // The text is copied because a later setenv or unsetenv may invalidate the pointer from
      // getenv. nullopt marks a variable that was not set, as distinct from an empty one.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("USER", "ayumi", 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CredentialTest, AccountNameComesFromUserThenLognameThenAFixedName) {
  EXPECT_EQ(central_api::credential_account(), "ayumi");
  ::setenv("USER", "\xFF\xFE", 1);  // not UTF-8: the next source counts
  ::setenv("LOGNAME", "kei", 1);
  EXPECT_EQ(central_api::credential_account(), "kei");
  ::unsetenv("USER");
  ::unsetenv("LOGNAME");
  EXPECT_EQ(central_api::credential_account(), "velmora");
}

TEST_F(CredentialTest, ReadingMapsEveryStoreAnswer) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<SecretError> fail;
    std::string expected;  // the token, or the error
    bool ok;
  };
  // The first token loses its blanks at both ends, the ideographic space U+3000 included. Two
  // spaces trim down to nothing, which is reported as empty, not as missing. Only the read
  // failures carry the store's own detail.
  const Case cases[] = {
      {" \t tok-1 \u3000\n", std::nullopt, "tok-1", true},
      {std::nullopt, std::nullopt, "central_api_credential_missing", false},
      {"  ", std::nullopt, "central_api_credential_empty", false},
      {std::nullopt, SecretError{SecretErrorKind::not_text, "not UTF-8"}, "central_api_credential_invalid_encoding",
       false},
      {std::nullopt, SecretError{SecretErrorKind::unavailable, "no bus"}, "central_api_keychain_read_failed: no bus",
       false},
      {std::nullopt, SecretError{SecretErrorKind::other, "locked"}, "central_api_keychain_read_failed: locked", false},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    store.value = c.stored;
    store.fail = c.fail;
    auto token = central_api::read_stored_credential(store);
    EXPECT_EQ(token.has_value(), c.ok) << c.expected;
    EXPECT_EQ(token ? *token : token.error().text(), c.expected);
    // A new store for each case makes this an exact count: one lookup, whatever its outcome.
    EXPECT_EQ(store.calls, std::vector<std::string>{"lookup Velmora Orchestrator Service Token / ayumi"});
  }
}

TEST_F(CredentialTest, StatusIsFalseOnlyForAMissingItem) {
  MemoryStore store;
  EXPECT_EQ(central_api::central_api_credential_status(store), false);
  store.value = "t";
  EXPECT_EQ(central_api::central_api_credential_status(store), true);
  store.value = " ";
  EXPECT_EQ(central_api::central_api_credential_status(store),
            std::unexpected(central_api::ServiceError("central_api_credential_empty")));
  // The blank value is still stored, but fail is looked at first, so the result changes from the
  // empty error to the read failure.
  store.fail = SecretError{SecretErrorKind::other, "refused"};
  EXPECT_EQ(central_api::central_api_credential_status(store),
            std::unexpected(central_api::ServiceError("central_api_keychain_read_failed", "refused")));
}

TEST_F(CredentialTest, SavingAndClearingWordTheirFailures) {
  MemoryStore store;
  ASSERT_TRUE(central_api::save_stored_credential("tok", store).has_value());
  EXPECT_EQ(store.value, "tok");
  ASSERT_TRUE(central_api::central_api_clear_credential(store).has_value());
  ASSERT_TRUE(central_api::central_api_clear_credential(store).has_value());  // nothing left: still fine
  store.fail = SecretError{SecretErrorKind::other, "denied"};
  EXPECT_EQ(central_api::save_stored_credential("tok", store).error().text(),
            "central_api_keychain_write_failed: denied");
  EXPECT_EQ(central_api::central_api_clear_credential(store).error().text(),
            "central_api_keychain_delete_failed: denied");
}

// A keyring that never answers until released, like a locked one waiting on a prompt.
class HangingStore final : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, SecretError> lookup(std::string_view, std::string_view) override {
    wait();
    return std::optional<std::string>("late");
  }
  std::expected<void, SecretError> store(std::string_view, std::string_view, std::string_view,
                                         std::string_view) override {
    wait();
    return {};
  }
  std::expected<void, SecretError> ready_to_store(std::string_view, std::string_view) override {
    wait();
    return {};
  }
  std::expected<void, SecretError> clear(std::string_view, std::string_view) override {
    wait();
    return {};
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate lets a call that arrives after release pass at once and sends a spurious
    // wake-up back to waiting.
    changed_.wait(lock, [this] { return released_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

TEST_F(CredentialTest, ASilentKeyringEndsTheSynchronousCommandsAtTheDeadline) {
  // Static: the abandoned calls finish after the test, once released.
  static HangingStore store;
  using std::chrono::milliseconds;
  // Nothing has been released yet, so this lookup is still blocked when the clear below starts;
  // each call has to run into its own deadline.
  EXPECT_EQ(central_api::credential_status_within(milliseconds(200), store).error().text(),
            "central_api_keychain_read_failed: the keyring did not answer within 200 ms");
  EXPECT_EQ(central_api::clear_credential_within(milliseconds(200), store).error().text(),
            "central_api_keychain_delete_failed: the keyring did not answer within 200 ms");
  // Lets the two abandoned calls leave their wait; without it they would stay blocked on the
  // static store.
  store.release();
  MemoryStore answering;
  // An answer that comes in time is passed through: the empty store gives false, long before the
  // ten seconds are up.
  EXPECT_EQ(central_api::credential_status_within(milliseconds(10'000), answering), false);
}

}  // namespace
