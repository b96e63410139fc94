#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Runs against the real Secret Service of the private test session (scripts/with-test-session.sh).
// Outside such a session the store is unavailable and the cases are skipped rather than touching a
// developer's own keyring.
class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TOLMIRA_TEST_SESSION") == nullptr) GTEST_SKIP() << "needs scripts/with-test-session.sh";
    service_ = "TOLMIRA Test " + std::to_string(::getpid()) + " " +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (!service_.empty()) static_cast<void>(store().clear(service_, "account"));
  }
  static platform::SecretStore& store() { return platform::system_secret_store(); }
  std::string service_;
};

TEST_F(SecretStoreTest, AbsentItemReadsAsNothingAndClearsWithoutError) {
  auto found = store().lookup(service_, "account");
  ASSERT_TRUE(found.has_value()) << found.error().text;
  EXPECT_FALSE(found->has_value());
  EXPECT_TRUE(store().clear(service_, "account").has_value());
}

TEST_F(SecretStoreTest, StoreReplacesAndClearRemoves) {
  ASSERT_TRUE(store().store(service_, "account", "label", "first").has_value());
  ASSERT_TRUE(store().store(service_, "account", "label", "second \xE6\x97\xA5").has_value());
  auto found = store().lookup(service_, "account");
  ASSERT_TRUE(found.has_value()) << found.error().text;
  EXPECT_EQ(found->value_or("<none>"), "second \xE6\x97\xA5");

  // Items are told apart by both attributes.
  auto other_account = store().lookup(service_, "someone-else");
  ASSERT_TRUE(other_account.has_value());
  EXPECT_FALSE(other_account->has_value());

  ASSERT_TRUE(store().clear(service_, "account").has_value());
  auto cleared = store().lookup(service_, "account");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->has_value());
}

TEST_F(SecretStoreTest, EmptySecretIsStoredAsEmpty) {
  ASSERT_TRUE(store().store(service_, "account", "label", "").has_value());
  auto found = store().lookup(service_, "account");
  ASSERT_TRUE(found.has_value()) << found.error().text;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, "");
}

}  // namespace
