#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/ca_bundle.h"
#include "platform/tests/loopback_server.h"

namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpStage;
using platform::testing::LoopbackServer;

std::expected<platform::HttpResponse, platform::HttpError> exchange(const HttpRequest& request,
                                                                    const platform::BodySink* sink = nullptr) {
  auto client = HttpClient::create();
  EXPECT_TRUE(client.has_value());
  return client->send(request, sink);
}

HttpRequest get_request(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

std::string head_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

TEST(HttpClient, SendsExactlyTheCallersHeadersAndTargetAsIs) {
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Multi: a\r\nX-Multi:  b \r\n\r\nhi");
  HttpRequest request;
  request.method = "POST";
  request.url = server.origin() + "/v1/student/%2e%2e/a%20b?q=1";
  request.headers = {{"x-empty", ""}, {"x-twice", "1"}, {"x-twice", "2"}};
  request.body = std::string(2 * 1024 * 1024, 'z');  // over curl's 1 MiB Expect threshold
  auto response = exchange(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hi");
  EXPECT_EQ(response->url, request.url);
  const platform::HttpHeaders expected_headers = {{"Content-Length", "2"}, {"X-Multi", "a"}, {"X-Multi", "b"}};
  EXPECT_EQ(response->headers, expected_headers);

  const std::string head = head_of(server.received());
  EXPECT_TRUE(head.starts_with("POST /v1/student/%2e%2e/a%20b?q=1 HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nx-empty:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nx-twice: 1\r\nx-twice: 2\r\n"), std::string::npos) << head;
  for (const char* absent : {"Accept:", "Content-Type:", "Expect:", "User-Agent:"}) {
    EXPECT_EQ(head.find(absent), std::string::npos) << absent << " in " << head;
  }
  EXPECT_EQ(server.received().size(), head.size() + 2 + request.body->size());
}

TEST(HttpClient, BodylessAndEmptyBodiesDiffer) {
  enum class Body { none, owned_empty, borrowed_empty };
  for (const Body kind : {Body::none, Body::owned_empty, Body::borrowed_empty}) {
    const bool with_empty_body = kind != Body::none;
    LoopbackServer server("HTTP/1.1 204 No Content\r\n\r\n");
    HttpRequest request;
    request.method = "PUT";
    request.url = server.origin() + "/x";
    if (kind == Body::owned_empty) request.body = "";
    // A view of an empty vector has no data pointer; it must still be an empty body, not stdin.
    if (kind == Body::borrowed_empty) request.borrowed_body = std::string_view();
    auto response = exchange(request);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    const std::string head = head_of(server.received());
    EXPECT_TRUE(head.starts_with("PUT /x HTTP/1.1\r\n")) << head;
    EXPECT_EQ(head.find("Content-Length: 0") != std::string::npos, with_empty_body) << head;
  }
}

TEST(HttpClient, RedirectIsAnAnswerAndInterimHeadsAreDropped) {
  LoopbackServer server(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 302 Found\r\nLocation: http://example.invalid/\r\nContent-Length: 0\r\n\r\n");
  HttpRequest request = get_request(server.origin() + "/r");
  auto response = exchange(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 302);
  const platform::HttpHeaders expected_headers = {{"Location", "http://example.invalid/"}, {"Content-Length", "0"}};
  EXPECT_EQ(response->headers, expected_headers);
  EXPECT_EQ(response->url, request.url);
}

TEST(HttpClient, StreamsTheBodyToASinkAndStopsWhenItRefuses) {
  const std::string body(300'000, 'b');
  {
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body);
    std::string streamed;
    platform::BodySink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
      streamed.append(chunk);
      return {};
    };
    auto response = exchange(get_request(server.origin() + "/d"), &sink);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(streamed, body);
    EXPECT_TRUE(response->body.empty());
  }
  {
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body);
    platform::BodySink sink = [](std::string_view) -> std::expected<void, std::string> {
      return std::unexpected(std::string("disk full"));
    };
    auto response = exchange(get_request(server.origin() + "/d"), &sink);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, HttpStage::sink);
    EXPECT_EQ(response.error().text, "disk full");
  }
}

// A source over a text that hands out at most `piece` bytes a call, like a file read.
platform::BodySource source_of(const std::string& text, std::size_t piece, std::size_t* calls = nullptr) {
  auto offset = std::make_shared<std::size_t>(0);
  return [&text, piece, calls, offset](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    if (calls != nullptr) ++*calls;
    const std::size_t n = std::min({piece, buffer.size(), text.size() - *offset});
    std::copy_n(text.data() + *offset, n, buffer.data());
    *offset += n;
    return n;
  };
}

TEST(HttpClient, StreamsTheRequestBodyFromASource) {
  const std::string body(3 * 1024 * 1024 + 5, 's');  // past curl's 1 MiB Expect threshold
  LoopbackServer server("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  HttpRequest request;
  request.method = "PUT";
  request.url = server.origin() + "/part";
  std::size_t calls = 0;
  request.streamed_body = platform::StreamedBody{body.size(), source_of(body, 100'000, &calls)};
  auto response = exchange(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 201);
  const std::string head = head_of(server.received());
  EXPECT_TRUE(head.starts_with("PUT /part HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 3145733\r\n"), std::string::npos) << head;
  for (const char* absent : {"Expect:", "Content-Type:", "Transfer-Encoding:"}) {
    EXPECT_EQ(head.find(absent), std::string::npos) << absent << " in " << head;
  }
  EXPECT_EQ(server.received().substr(head.size() + 2), body);
  EXPECT_GE(calls, body.size() / 100'000);
}

TEST(HttpClient, AFailingOrShortSourceAbortsTheExchangeAsSourceFailure) {
  const std::string body(200'000, 'x');
  struct Case {
    const char* name;
    std::uint64_t declared;
    platform::BodySource source;
    const char* text;
  };
  const Case cases[] = {
      {"the source fails", body.size(),
       [](std::span<char>) -> std::expected<std::size_t, std::string> { return std::unexpected(std::string("gone")); },
       "gone"},
      {"the source ends early", body.size() + 10, source_of(body, 65'536),
       "the request body did not give its declared length"},
  };
  for (const auto& c : cases) {
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    HttpRequest request;
    request.method = "PUT";
    request.url = server.origin() + "/part";
    request.streamed_body = platform::StreamedBody{c.declared, c.source};
    auto response = exchange(request);
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error().stage, HttpStage::source) << c.name;
    EXPECT_EQ(response.error().text, c.text) << c.name;
  }
}

TEST(HttpClient, FailuresAreTaggedWithTheStageTheyHappenedIn) {
  struct Case {
    const char* name;
    std::string reply;
    bool close_before_reply;
    HttpStage stage;
  };
  const Case cases[] = {
      {"dropped before any answer", "", true, HttpStage::send},
      {"dropped inside the head", "HTTP/1.1 200 OK\r\nContent-Le", false, HttpStage::send},
      {"dropped inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, HttpStage::receive},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.reply, c.close_before_reply);
    auto response = exchange(get_request(server.origin() + "/x"));
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error().stage, c.stage) << c.name << ": " << response.error().text;
    EXPECT_FALSE(response.error().text.empty()) << c.name;
  }
}

// Two lengths that disagree leave it open where the answer ends: such an answer is refused, while
// a length repeated with the same value frames the body as one would.
TEST(HttpClient, RefusesAnAnswerWhoseContentLengthsDisagree) {
  struct Case {
    const char* name;
    const char* lengths;
    bool accepted;
  };
  const Case cases[] = {
      {"one length", "Content-Length: 3\r\n", true},
      {"the same length twice", "Content-Length: 3\r\ncontent-length: 3\r\n", true},
      {"the same length listed twice", "Content-Length: 3, 3\r\n", true},
      {"two lengths", "Content-Length: 3\r\nContent-Length: 5\r\n", false},
      {"two lengths in one list", "Content-Length: 3, 5\r\n", false},
  };
  for (const auto& c : cases) {
    LoopbackServer server(std::string("HTTP/1.1 200 OK\r\n") + c.lengths + "\r\nabcde");
    auto response = exchange(get_request(server.origin() + "/x"));
    if (c.accepted) {
      ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().text;
      EXPECT_EQ(response->body, "abc") << c.name;
    } else {
      ASSERT_FALSE(response.has_value()) << c.name;
      EXPECT_EQ(response.error().stage, HttpStage::send) << c.name;
      EXPECT_EQ(response.error().text, "the answer has Content-Length headers that disagree") << c.name;
    }
  }
}

TEST(HttpClient, RefusesHeaderLinesThatCouldInjectHeaders) {
  for (const auto& [name, value] : platform::HttpHeaders{{"x-a", "1\r\nx-b: 2"}, {"x a", "1"}, {"", "1"}}) {
    HttpRequest request = get_request("http://127.0.0.1:9/x");
    request.headers = {{name, value}};
    auto response = exchange(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, HttpStage::client);
  }
}

TEST(HttpClient, ConnectionRefusedIsASendFailure) {
  std::uint16_t port = 0;
  {
    LoopbackServer closed("", true);
    port = closed.port();
    // Connect once so the server thread ends; afterwards nothing listens on the port.
    auto first = exchange(get_request(closed.origin() + "/"));
    static_cast<void>(first);
  }
  auto response = exchange(get_request("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().stage, HttpStage::send);
}

TEST(HttpClient, ReasonPhrasesComeFromTheStandardTable) {
  EXPECT_EQ(platform::reason_phrase(200), "OK");
  EXPECT_EQ(platform::reason_phrase(404), "Not Found");
  EXPECT_EQ(platform::reason_phrase(423), "Locked");
  EXPECT_EQ(platform::reason_phrase(299), "");
  EXPECT_EQ(platform::reason_phrase(599), "");
}

TEST(HttpClient, BuiltInRootsAreTheCompiledBundle) {
  const std::string_view bundle = platform::ca_bundle();
  EXPECT_GT(bundle.size(), 10'000u);
  EXPECT_TRUE(bundle.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos);
}

}  // namespace
