/*
 * Checks the relay's rules for paths, methods, headers and tokens, and the way its command decodes
 * arguments, without contacting a server. The fixture points the relay at a test origin through
 * the environment before each test. The single validators are called directly first;
 * central_api_request and central_api_connect then run against a MemoryStore, whose call log shows
 * whether the token was read or stored. The last test goes through the command table, where errors
 * come back as JSON strings.
 */
#include "central_api/relay.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "central_api/commands.h"
#include "central_api/endpoint.h"
#include "central_api/tests/fake_store.h"
#include "json/json.h"
#include "command_table/command_table.h"

namespace {

using central_api::CentralApiRequest;
using central_api::testing::MemoryStore;

// The explicit port matters to the path cases: text appended without a leading slash runs into it.
constexpr const char* origin = "https://orchestrator.test:8443";

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TOLMIRA_CENTRAL_API_ORIGIN", origin, 1);
    ::unsetenv("TOLMIRA_CENTRAL_API_CA_FILE");
    // Has to follow the setenv calls, since it takes the endpoint from the environment. Running
    // before each test, it also undoes the origin that another test has set.
    central_api::use_test_endpoint_from_environment();
  }
};

TEST_F(RelayTest, PathsStayOnTheOriginUnderV1) {
  struct Case {
    std::string path;
    std::string url;  // empty: refused
  };
  // The path is appended to the origin and the parsed result is judged. "/v1/a/../b" resolves to
  // "/v1/b" and passes, while "/v1/../admin" resolves to "/admin" and is refused.
  // "@evil.test/v1/x" would turn the orchestrator's host and port into user information and make
  // evil.test the host. "//evil.test/v1/x" keeps the origin, but its path does not begin with
  // "/v1/".
  const Case cases[] = {
      {"/v1/session", "https://orchestrator.test:8443/v1/session"},
      {"/v1/accounts/a%20b/template?x=1#f", "https://orchestrator.test:8443/v1/accounts/a%20b/template?x=1#f"},
      {"/v1/./accounts", "https://orchestrator.test:8443/v1/accounts"},
      {"/v1/a/../b", "https://orchestrator.test:8443/v1/b"},
      {"/v1/", "https://orchestrator.test:8443/v1/"},
      {"/v1", ""},
      {"v1/session", ""},
      {"/v2/session", ""},
      {"/v1/../admin", ""},
      {"/v1/%2e%2e/admin", ""},
      {"/v1/.%2E/admin", ""},
      {"/v1/%2E./admin", ""},
      {"/v1\\..\\admin", ""},
      {"/v1/a\\b", ""},
      {"/v1/a\tb", ""},
      {"/v1/a\nb", ""},
      {"/v1/a\x7F", ""},
      {"@evil.test/v1/x", ""},
      {"//evil.test/v1/x", ""},
      {".evil.test/v1/x", ""},
      {":9/v1/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto url = central_api::central_api_url(c.path);
    if (c.url.empty()) {
      EXPECT_EQ(url, std::unexpected(central_api::ServiceError("central_api_invalid_path"))) << c.path;
    } else {
      ASSERT_TRUE(url.has_value()) << c.path;
      EXPECT_EQ(url->href(), c.url);
    }
  }
}

TEST_F(RelayTest, AnOriginThatIsNotHttpsServesNoPath) {
  ::setenv("TOLMIRA_CENTRAL_API_ORIGIN", "http://127.0.0.1:9", 1);
  // The changed variable counts only once the endpoint is taken from the environment again.
  central_api::use_test_endpoint_from_environment();
  EXPECT_FALSE(central_api::central_api_url("/v1/session").has_value());
}

TEST_F(RelayTest, MethodsAndHeaderNamesFollowTheirAllowLists) {
  EXPECT_EQ(central_api::validate_method("patch"), "PATCH");
  EXPECT_EQ(central_api::validate_method("Delete"), "DELETE");
  // "GET " is refused because of its trailing space: letter case is forgiven, blanks are not
  // trimmed.
  for (const char* refused : {"HEAD", "OPTIONS", "TRACE", "CONNECT", "GET ", ""}) {
    EXPECT_EQ(central_api::validate_method(refused),
              std::unexpected(central_api::ServiceError("central_api_method_not_allowed")))
        << refused;
  }
  for (const char* name : {"Content-Type", "x-actor-id", "X-Identity-Kind", "x-identity-label", "x-identity-metadata",
                           "x-content-length", "X-CONTENT-SHA256"}) {
    EXPECT_TRUE(central_api::validate_header_name(name).has_value()) << name;
  }
  // The detail repeats the name exactly as sent, capitals and trailing space included.
  for (const char* name : {"Authorization", "accept-encoding", "host", "content-type ", "cookie"}) {
    EXPECT_EQ(central_api::validate_header_name(name).error().text(),
              std::string("central_api_header_not_allowed: ") + name);
  }
}

TEST_F(RelayTest, ByteArraysAreWrittenAsTheRecordFrameworkWouldWriteThem) {
  std::string all;
  // All 256 values cover numbers of one, two and three digits. Where char is signed, those from
  // 128 up are negative here, so the writer has to read them as unsigned to match the vector of
  // uint8_t.
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  std::string fast;
  central_api::append_byte_array(fast, all);
  std::vector<std::uint8_t> as_vector(all.begin(), all.end());
  EXPECT_EQ(fast, json::write_record(as_vector, json::Form::compact));
  std::string empty;
  central_api::append_byte_array(empty, "");
  EXPECT_EQ(empty, "[]");
}

// Builds a request with no body at all, which differs from an empty one.
CentralApiRequest request(std::string path, std::string method, std::vector<central_api::HeaderPair> headers = {}) {
  return CentralApiRequest{std::move(path), std::move(method), std::move(headers), std::nullopt};
}

// Everything below fails before a connection is made: the origin is not reachable from tests.
TEST_F(RelayTest, ChecksRunInOrderAndTheTokenIsReadOnlyForAnAcceptedRequest) {
  struct Case {
    CentralApiRequest call;
    std::optional<std::string> token;
    std::string error;
    bool reads_token;
  };
  // Several cases break two rules, and the error shows which check comes first: a bad path hides
  // the bad method, and a missing token hides the forbidden header. The path and method are thus
  // judged before the store is read, the headers after it. In the POST case with two headers the
  // first is accepted and the error names the second.
  const Case cases[] = {
      {request("/v2/x", "HEAD"), "tok", "central_api_invalid_path", false},
      {request("/v1/x", "HEAD"), "tok", "central_api_method_not_allowed", false},
      {request("/v1/x", "GET", {{"Authorization", "x"}}), std::nullopt, "central_api_credential_missing", true},
      {request("/v1/x", "GET", {{"Authorization", "Bearer other"}}), "tok",
       "central_api_header_not_allowed: Authorization", true},
      {request("/v1/x", "GET", {{"Accept-Encoding", "gzip"}}), "tok", "central_api_header_not_allowed: Accept-Encoding",
       true},
      {request("/v1/x", "POST", {{"content-type", "a"}, {"X-Actor-Id", "a\nInjected: 1"}}), "tok",
       "central_api_invalid_header_value: X-Actor-Id", true},
      {request("/v1/x", "POST", {{"x-identity-label", "a\x7F"}}), "tok",
       "central_api_invalid_header_value: x-identity-label", true},
      {request("/v1/x", "GET"), "tok en", "central_api_request_failed: the stored token is not a valid header value",
       true},
      {request("/v1/x", "GET"), "tok\x7F", "central_api_request_failed: the stored token is not a valid header value",
       true},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    store.value = c.token;
    auto answer = central_api::central_api_request(c.call, store);
    ASSERT_FALSE(answer.has_value()) << c.error;
    EXPECT_EQ(answer.error().text(), c.error);
    // A new store for each case makes the size an exact count: one lookup once path and method
    // have passed, otherwise none.
    EXPECT_EQ(store.calls.size(), c.reads_token ? 1u : 0u) << c.error;
    if (c.token) {
      // The whole token is searched for: "tok en" does not occur in its message, although the word
      // "token" does.
      EXPECT_EQ(answer.error().text().find(*c.token), std::string::npos)
          << "the token leaked into " << answer.error().text();
    }
  }
}

TEST_F(RelayTest, ConnectRefusesBlankAndUnsendableTokensWithoutStoringThem) {
  MemoryStore store;
  EXPECT_EQ(central_api::central_api_connect(" \t\u3000", store).error().text(), "central_api_credential_empty");
  EXPECT_EQ(central_api::central_api_connect("two words", store).error().text(),
            "central_api_connection_failed: the token is not a valid header value");
  // Both tokens are refused before any store operation, so not even ready_to_store has been
  // called.
  EXPECT_TRUE(store.calls.empty());
}

TEST_F(RelayTest, TheTableDecodesTheRequestRecordAndAnswersErrorsAsStrings) {
  command_table::CommandTable table;
  central_api::register_commands(table);
  auto missing = table.invoke("central_api_request", R"({})");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(
      *missing,
      (command_table::Answer{
          false,
          R"("invalid args `request` for command `central_api_request`: command central_api_request missing required key request")"}));
  auto no_method = table.invoke("central_api_request", R"({"request": {"path": "/v1/x"}})");
  EXPECT_FALSE(no_method->ok);
  EXPECT_EQ(no_method->json, R"("invalid args `request` for command `central_api_request`: missing field `method`")");
  // 256 is one more than a byte can hold; decoding fails on it before the relay sees the request.
  auto bad_byte =
      table.invoke("central_api_request", R"({"request": {"path": "/v1/x", "method": "GET", "body": [256]}})");
  EXPECT_FALSE(bad_byte->ok);
  EXPECT_EQ(bad_byte->json,
            R"("invalid args `request` for command `central_api_request`: invalid value: integer `256`, expected u8")");
  // The array form of the record, with a path the relay refuses before anything else.
  auto as_array = table.invoke("central_api_request", R"({"request": ["/v2/x", "GET", [], null]})");
  // The array gives path, method, headers and body by position. Getting the relay's own error
  // instead of an "invalid args" message shows that decoding succeeded.
  EXPECT_EQ(*as_array, (command_table::Answer{false, R"("central_api_invalid_path")"}));
}

}  // namespace
