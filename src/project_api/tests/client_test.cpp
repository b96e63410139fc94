/*
 * Tests the rules a project API request must pass before it is sent, the decoding of answers, and
 * the JSON forms of the relayed request and response. Many tests are tables that compare the exact
 * error text, so rewording a message breaks them. Those that depend on the origin set it in the
 * process environment through a guard, which restores it at the end of its scope. No server is
 * needed: requests are either refused early or fail to connect to a loopback port.
 */
#include "project_api/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <tolmira/build_settings.h>
#include "platform/tests/scoped_env.h"

namespace {

using namespace project_api;

// Sets TOLMIRA_PROJECT_API_ORIGIN for one test (nullptr unsets it) and puts the previous state back.
struct OriginGuard : platform::testing::ScopedEnv {
  explicit OriginGuard(const char* value) : ScopedEnv("TOLMIRA_PROJECT_API_ORIGIN", value) {}
};

// The prefix must match in letter case and up to its closing slash, so "/v1/student" and
// "/v1/students/x" both fail. Two dots in a row are refused even inside a name such as "a..b",
// where they would not climb a directory. A query and a doubled slash pass.
TEST(ProjectPathRule, PrefixAndDotsDecide) {
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"/v1/student/", true},       {"/v1/student/posts?x=1", true},
      {"/v1/student//posts", true}, {"/v1/student", false},
      {"/V1/student/posts", false}, {"/v1/students/x", false},
      {"/v1/student/a..b", false},  {"/v1/student/../admin", false},
      {"v1/student/x", false},      {"", false},
  };
  for (const auto& c : cases) {
    auto result = validate_project_path(c.path);
    EXPECT_EQ(result.has_value(), c.allowed) << c.path;
    if (!c.allowed) {
      EXPECT_EQ(result.error().text(), "tolmira_project_api_path_not_allowed") << c.path;
    }
  }
}

// An origin must already be in its serialised form: a closing slash, an upper-case host, the
// default port 443, a path or a user name each make it invalid. Dot segments are judged as the URL
// parser sees them: "/v1/student/%2e%2e/admin" contains no literal "..", yet it resolves to
// "/v1/admin" and is refused, while "/v1/student/%2e/x" resolves to "/v1/student/x", still under
// the prefix, and passes.
TEST(ProjectApiUrl, OriginMustBeSerialisedAndSafe) {
  struct Case {
    const char* origin;
    const char* path;
    const char* result;  // the URL, or the error
  };
  const Case cases[] = {
      {"https://api.example.com", "/v1/student/posts", "https://api.example.com/v1/student/posts"},
      {"http://127.0.0.1:4321", "/v1/student/a b", "http://127.0.0.1:4321/v1/student/a%20b"},
      {"http://localhost:4321", "/v1/student/x", "http://localhost:4321/v1/student/x"},
      {"http://[::1]:4321", "/v1/student/x", "http://[::1]:4321/v1/student/x"},
      {"", "/v1/student/x", "tolmira_project_api_invalid_path"},
      {"https://api.example.com/", "/v1/student/x", "tolmira_project_api_invalid_path"},
      {"https://API.example.com", "/v1/student/x", "tolmira_project_api_invalid_path"},
      {"https://api.example.com:443", "/v1/student/x", "tolmira_project_api_invalid_path"},
      {"https://api.example.com/base", "/v1/student/x", "tolmira_project_api_invalid_path"},
      {"https://user@api.example.com", "/v1/student/x", "tolmira_project_api_invalid_path"},
      // A token must not travel in clear to a host that is not this machine.
      {"http://api.example.com", "/v1/student/x", "tolmira_project_api_invalid_path"},
      {"http://10.0.0.1:80", "/v1/student/x", "tolmira_project_api_invalid_path"},
      {"https://api.example.com", "/v1/student/%2e%2e/admin", "tolmira_project_api_path_not_allowed"},
      {"https://api.example.com", "/v1/student/.%2E/.%2e/x", "tolmira_project_api_path_not_allowed"},
      {"https://api.example.com", "/v1/student/%2e/x", "https://api.example.com/v1/student/x"},
      {"https://api.example.com", "/v1/studentx", "tolmira_project_api_path_not_allowed"},
  };
  for (const auto& c : cases) {
    OriginGuard origin(c.origin);
    auto url = project_api_url(c.path);
    const std::string got = url ? url->href() : url.error().text();
    EXPECT_EQ(got, c.result) << c.origin << " + " << c.path;
  }
}

TEST(ProjectApiOrigin, EnvironmentIsReadAtEveryCallElseTheBuiltInOne) {
  {
    OriginGuard unset(nullptr);
    EXPECT_EQ(project_api_origin(), tolmira::settings::project_api_origin);
  }
  {
    // A variable that is set but empty is not the same as an unset one: it is returned as it is,
    // with no fall back to the built-in origin.
    OriginGuard empty("");
    EXPECT_EQ(project_api_origin(), "");
  }
  // This guard restores the state from before it, so the direct setenv below needs no cleanup of
  // its own. The second value being seen at once shows that the origin is not cached.
  OriginGuard first("http://127.0.0.1:1");
  EXPECT_EQ(project_api_origin(), "http://127.0.0.1:1");
  ::setenv("TOLMIRA_PROJECT_API_ORIGIN", " https://x ", 1);
  // The surrounding spaces come back too: reading the origin trims nothing, and judging it is left
  // to project_api_url.
  EXPECT_EQ(project_api_origin(), " https://x ");
}

// Letter case is folded to upper case but nothing is trimmed, so "GET " fails. HEAD, OPTIONS and
// TRACE are real HTTP methods and are refused all the same. A null result in the table marks a
// refusal.
TEST(MethodRule, AnyCaseOfTheFiveMethods) {
  struct Case {
    const char* input;
    const char* result;
  };
  const Case cases[] = {{"get", "GET"}, {"Patch", "PATCH"}, {"DELETE", "DELETE"}, {"post", "POST"},
                        {"pUt", "PUT"}, {"HEAD", nullptr},  {"OPTIONS", nullptr}, {"GET ", nullptr},
                        {"", nullptr},  {"TRACE", nullptr}};
  for (const auto& c : cases) {
    auto method = validate_method(c.input);
    if (c.result != nullptr) {
      // ASSERT, not EXPECT, here and in the other branch: dereferencing an expected that holds an
      // error, or reading the error of one that holds a value, is undefined, so the test has to
      // stop first.
      ASSERT_TRUE(method.has_value()) << c.input;
      EXPECT_EQ(*method, c.result);
    } else {
      ASSERT_FALSE(method.has_value()) << c.input;
      EXPECT_EQ(method.error().text(), "tolmira_project_api_method_not_allowed");
    }
  }
}

TEST(HeaderNameRule, FiveNamesInAnyCase) {
  for (const char* name :
       {"content-type", "Content-Type", "X-FILE-NAME", "idempotency-key", "x-content-length", "x-content-sha256"}) {
    EXPECT_TRUE(validate_header_name(name).has_value()) << name;
  }
  // The match is on the whole name, so a trailing space or "sha512" in place of "sha256" is enough
  // to fail, and the error repeats the name exactly as it was given.
  for (const char* name : {"Authorization", "accept-encoding", "host", "content-type ", "x-content-sha512", ""}) {
    auto result = validate_header_name(name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().text(), std::string("tolmira_project_api_header_not_allowed: ") + name);
  }
}

// An empty code is still a code and stays distinct from none. A number, a bare string, a code
// outside the error object or a body that is not JSON gives nullopt instead of a failure, which
// lets callers fall back to an error of their own.
TEST(ResponseErrorCode, OnlyAStringCodeInsideAnErrorObject) {
  struct Case {
    const char* body;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {R"({"error":{"code":"device_limit_reached","message":"x"}})", "device_limit_reached"},
      {R"({"error":{"code":""}})", ""},
      {R"({"error":{"code":5}})", std::nullopt},
      {R"({"error":"device_limit_reached"})", std::nullopt},
      {R"({"code":"x"})", std::nullopt},
      {R"([{"error":{"code":"x"}}])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(response_error_code(std::string_view(c.body)), c.code) << c.body;
}

// A record with a single required string, enough to try decode_success with a good body, a missing
// field and an empty array.
struct Probe {
  std::string id;
};

}  // namespace

// A specialisation must stand in a namespace that encloses json, so the unnamed namespace is
// closed around it and reopened after. It also has to come before the first use of decode_success
// with Probe.
template <>
struct json::Record<Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto members = std::make_tuple(json::field("id", &Probe::id));
};

namespace {

ProjectApiResponse answer(std::uint16_t status, std::string_view body) {
  ProjectApiResponse response;
  response.status = status;
  response.body = to_bytes(body);
  return response;
}

// The status is judged first: outside 2xx, a redirect included, the body serves only to supply the
// service's error code, and the passed code stands in when there is none. A 2xx body must be one
// whole record. White space may follow it but other text may not: in the case with a stray x, the
// record ends at column 11 and the x at column 13 is the one reported. An empty array is read as a
// record by position and fails for having no elements.
TEST(DecodeSuccess, StatusThenRecord) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* result;  // the id read, or the error
  };
  const Case cases[] = {
      {200, R"({"id":"m1"})", "m1"},
      {201, "{\"id\":\"m1\"}\n  ", "m1"},
      {500, R"({"error":{"code":"project_storage_limit_reached"}})", "project_storage_limit_reached"},
      {500, "", "step_failed"},
      {302, "", "step_failed"},
      {200, "", "step_failed: EOF while parsing a value at line 1 column 0"},
      {200, R"({"id":"m1"} x)", "step_failed: trailing characters at line 1 column 13"},
      {200, "[]", "step_failed: invalid length 0, expected struct Probe with 1 elements at line 1 column 2"},
      {200, "{}", "step_failed: missing field `id` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_success<Probe>(answer(c.status, c.body), "step_failed");
    const std::string got = decoded ? decoded->id : decoded.error().text();
    EXPECT_EQ(got, c.result) << c.status << " " << c.body;
  }
}

// All the headers are checked, not just the first, as the case with a good header before a bad one
// shows. A name that is not allowed is quoted as given, while a bad value is reported under the
// lower-case name and without the value itself.
TEST(ProjectRequest, RefusesBadHeadersAndTokensBeforeSending) {
  // Nothing listens on port 9: a request that were sent would fail differently.
  OriginGuard origin("http://127.0.0.1:9");
  // Shared by the header cases, so that the header is the only thing wrong in them.
  const StoredProjectSession good{"p", "token", "2024-01-01T00:00:00Z"};
  struct Case {
    std::vector<HeaderPair> headers;
    StoredProjectSession session;
    std::string error;
  };
  const Case cases[] = {
      {{{"Authorization", "Bearer x"}}, good, "tolmira_project_api_header_not_allowed: Authorization"},
      {{{"Content-Type", "a\nb"}}, good, "tolmira_project_api_invalid_header_value: content-type"},
      {{{"X-File-Name", "a\x7F"}}, good, "tolmira_project_api_invalid_header_value: x-file-name"},
      {{{"content-type", "ok"}, {"accept-encoding", "gzip"}},
       good,
       "tolmira_project_api_header_not_allowed: accept-encoding"},
      {{},
       {"p", "secret\r\nx-evil: 1", ""},
       "tolmira_project_api_request_failed: the stored session token is not a valid header value"},
  };
  for (const auto& c : cases) {
    auto response = project_request("GET", "/v1/student/x", c.headers, std::nullopt, c.session);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text(), c.error);
    // The token of the last case begins with this word, so this catches an error message that
    // would quote the token.
    EXPECT_EQ(response.error().text().find("secret"), std::string::npos);
  }
}

// The cause comes from the system and its wording can differ, so only the code and the presence of
// a detail are checked.
TEST(ProjectRequest, ConnectionFailureIsARequestFailure) {
  OriginGuard origin("http://127.0.0.1:9");
  auto response = project_request("GET", "/v1/student/x", {}, std::nullopt, {"p", "token", ""});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().code, "tolmira_project_api_request_failed") << response.error().text();
  EXPECT_TRUE(response.error().detail.has_value()) << response.error().text();
}

TEST(RelayRecords, RequestReadsFromObjectOrArrayAndResponseWritesInOrder) {
  // The members stand in a different order from the array form below, and the unknown one,
  // "extra", is ignored.
  auto request = json::read_text<ProjectApiRequest>(
      R"({"method":"get","path":"/v1/student/posts","projectId":"p1","headers":[["content-type","x"]],"body":[1,255],"extra":1})");
  ASSERT_TRUE(request.has_value()) << request.error().message;
  EXPECT_EQ(request->headers, (std::vector<HeaderPair>{{"content-type", "x"}}));
  EXPECT_EQ(request->body, (Bytes{1, 255}));

  // In the array form the position decides: project id, path, method. The headers and the body
  // come after them and may be left off the end.
  auto short_form = json::read_text<ProjectApiRequest>(R"(["p1","/v1/student/posts","GET"])");
  ASSERT_TRUE(short_form.has_value()) << short_form.error().message;
  EXPECT_TRUE(short_form->headers.empty());
  EXPECT_FALSE(short_form->body.has_value());

  // An empty body array gives a body of no bytes, which is not the same as no body at all in the
  // case above.
  auto empty_body = json::read_text<ProjectApiRequest>(R"({"projectId":"p","path":"/","method":"GET","body":[]})");
  ASSERT_TRUE(empty_body.has_value());
  ASSERT_TRUE(empty_body->body.has_value());
  EXPECT_TRUE(empty_body->body->empty());

  struct Bad {
    const char* text;
    const char* message;
  };
  // The columns point to where the fault becomes certain: the missing projectId is known only at
  // the closing brace, column 27, and 256 is found too large for a byte at its last digit, column
  // 54.
  const Bad bad[] = {
      {R"({"path":"/","method":"GET"})", "missing field `projectId` at line 1 column 27"},
      {R"("x")", "invalid type: string \"x\", expected struct ProjectApiRequest at line 1 column 3"},
      {R"({"projectId":"p","path":"/","method":"GET","body":[256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 54"},
      {R"({"projectId":"p","path":"/","method":"GET","headers":[["a"]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 59"},
  };
  for (const auto& b : bad) {
    auto read = json::read_text<ProjectApiRequest>(b.text);
    ASSERT_FALSE(read.has_value()) << b.text;
    EXPECT_EQ(read.error().message, b.message);
  }

  // The result is compared as text, so the order of the members counts. The body is written as an
  // array of byte values, and "{}" becomes 123 and 125.
  ProjectApiResponse response;
  response.status = 404;
  response.status_text = "Not Found";
  response.url = "http://127.0.0.1:1/v1/student/x";
  response.headers = {{"content-type", "application/json"}};
  response.body = to_bytes("{}");
  EXPECT_EQ(json::write_record(response),
            R"({"status":404,"statusText":"Not Found","url":"http://127.0.0.1:1/v1/student/x",)"
            R"("headers":[["content-type","application/json"]],"body":[123,125]})");
}

}  // namespace
