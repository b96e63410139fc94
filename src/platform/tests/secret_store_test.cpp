/*
 * Exercises the system secret store by storing, looking up and clearing items in a running Secret
 * Service. Items are keyed by a service name and an account; the fixture builds the service name
 * from the process id and the test's name, so runs and tests do not meet each other's items. One
 * test also talks to libsecret directly, to plant an item the store did not write and to count
 * what is really there.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <libsecret/secret.h>

#include "platform/glib_ptr.h"
#include <initializer_list>
#include <string>

namespace {

// Runs against the real Secret Service of the private test session (scripts/with-test-session.sh).
// Outside such a session the store is unavailable and the cases are skipped rather than touching a
// developer's own keyring.
class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from here, so `service_` stays empty. GoogleTest still calls TearDown
    // after a skip, and the empty name is what keeps it from reaching the store.
    if (std::getenv("TOLMIRA_TEST_SESSION") == nullptr) GTEST_SKIP() << "needs scripts/with-test-session.sh";
    service_ = "TOLMIRA Test " + std::to_string(::getpid()) + " " +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    // Runs after a failed test too, so no item under "account" is left for later. The result is
    // dropped because the test has already given its verdict.
    if (!service_.empty()) static_cast<void>(store().clear(service_, "account"));
  }
  static platform::SecretStore& store() { return platform::system_secret_store(); }
  std::string service_;
};

TEST_F(SecretStoreTest, AbsentItemReadsAsNothingAndClearsWithoutError) {
  auto found = store().lookup(service_, "account");
  ASSERT_TRUE(found.has_value()) << found.error().text;
  // A lookup answers in two layers: the outer one holds an error if the lookup failed, the inner
  // one is empty if there is no such item.
  EXPECT_FALSE(found->has_value());
  EXPECT_TRUE(store().clear(service_, "account").has_value());
}

TEST_F(SecretStoreTest, StoreReplacesAndClearRemoves) {
  ASSERT_TRUE(store().store(service_, "account", "label", "first").has_value());
  // The escapes are the three UTF-8 bytes of one character, so the comparison below also shows
  // that non-ASCII text comes back unchanged.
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
  // Both layers must hold a value before the double dereference below.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, "");
}

// A schema of string attributes.
SecretSchema string_schema(const char* name, SecretSchemaFlags flags, std::initializer_list<const char*> attributes) {
  // Zeroing the struct leaves a null name after the last attribute filled in, which is where
  // libsecret stops reading. The schema keeps the `name` pointer itself, so callers pass string
  // literals.
  SecretSchema schema{};
  schema.name = name;
  schema.flags = flags;
  int at = 0;
  for (const char* attribute : attributes) schema.attributes[at++] = {attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// How many items carry these two attributes, whatever schema name or further attributes they have.
int items_with(const std::string& service, const std::string& account) {
  static const SecretSchema any =
      string_schema("org.tolmira.Test.Any", SECRET_SCHEMA_DONT_MATCH_NAME, {"service", "account"});
  GError* raw = nullptr;
  // SECRET_SEARCH_ALL is needed for counting: without it the search returns at most one match, and
  // a duplicate would go unseen. The attribute pairs end with a null pointer.
  const platform::GObjectListPtr found(secret_password_search_sync(
      &any, SECRET_SEARCH_ALL, nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr));
  platform::GErrorPtr error(raw);
  // The message is evaluated only when the expectation fails, so `error` is not dereferenced while
  // null.
  EXPECT_FALSE(error) << error->message;
  return static_cast<int>(g_list_length(found.get()));
}

TEST_F(SecretStoreTest, ReplacesAnItemWrittenUnderAnotherSchemaName) {
  // What another tool leaves: the same two attributes, its own schema name, one more attribute.
  static const SecretSchema foreign =
      string_schema("org.example.OtherTool", SECRET_SCHEMA_NONE, {"service", "account", "origin"});
  GError* raw = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "foreign", "theirs", nullptr, &raw,
                                         "service", service_.c_str(), "account", "account", "origin", "elsewhere",
                                         nullptr));
  platform::GErrorPtr error(raw);
  ASSERT_FALSE(error);
  ASSERT_EQ(items_with(service_, "account"), 1);
  EXPECT_EQ(store().lookup(service_, "account").value_or(std::nullopt).value_or("<none>"), "theirs");

  ASSERT_TRUE(store().store(service_, "account", "label", "ours").has_value());
  // The count matters as much as the value: a store that added its own item beside the foreign one
  // could still read back "ours", but would leave two here.
  EXPECT_EQ(items_with(service_, "account"), 1);
  EXPECT_EQ(store().lookup(service_, "account").value_or(std::nullopt).value_or("<none>"), "ours");
  ASSERT_TRUE(store().store(service_, "account", "label", "again").has_value());
  EXPECT_EQ(items_with(service_, "account"), 1);
  EXPECT_EQ(store().lookup(service_, "account").value_or(std::nullopt).value_or("<none>"), "again");

  ASSERT_TRUE(store().clear(service_, "account").has_value());
  EXPECT_EQ(items_with(service_, "account"), 0);
}

}  // namespace
