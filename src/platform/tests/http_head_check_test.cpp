/*
 * Runs HttpClient against a scripted loopback peer to pin down when the head check runs relative
 * to the body sink. Each test hands raw reply bytes to a LoopbackServer, sends one GET through
 * fetch, then inspects both the returned result and what the two callbacks recorded in a Seen. The
 * server closes after its scripted bytes, so a reply cut short reaches the client as a lost
 * connection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/tests/loopback_server.h"

namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpStage;
using platform::testing::LoopbackServer;

// Written by both callbacks of fetch. One entry goes into heads per check, so a repeated check
// would show as a second element.
struct Seen {
  std::vector<std::uint16_t> heads;
  std::string body;
};

std::expected<platform::HttpResponse, platform::HttpError> fetch(LoopbackServer& server, Seen& seen,
                                                                 bool refuse_errors) {
  HttpRequest request;
  request.method = "GET";
  request.url = server.origin() + "/file";
  const platform::HeadCheck check = [&](std::uint16_t status,
                                        std::string_view url) -> std::expected<void, std::string> {
    seen.heads.push_back(status);
    EXPECT_EQ(url, request.url);
    // The text must come back unchanged as the error: a 404 yields "refused 404".
    if (refuse_errors && status >= 300) return std::unexpected("refused " + std::to_string(status));
    return {};
  };
  const platform::BodySink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
    EXPECT_EQ(seen.heads.size(), 1u) << "the head is checked before the body";
    seen.body += chunk;
    return {};
  };
  auto client = HttpClient::create();
  EXPECT_TRUE(client.has_value());
  return client->send(request, &sink, &check);
}

TEST(HttpHeadCheck, SeesTheFinalHeadOnceBeforeTheBody) {
  // The interim 100 head must not reach the check, so heads holds 200 alone.
  LoopbackServer server("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  Seen seen;
  auto answer = fetch(server, seen, true);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(seen.heads, std::vector<std::uint16_t>{200});
  EXPECT_EQ(seen.body, "hello");
  EXPECT_EQ(answer->status, 200);
}

TEST(HttpHeadCheck, ARefusedHeadEndsTheExchangeBeforeAnyBody) {
  LoopbackServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  Seen seen;
  auto answer = fetch(server, seen, true);
  ASSERT_FALSE(answer.has_value());
  // A refusal carries the sink stage, which tells it apart from a connection lost during the
  // exchange.
  EXPECT_EQ(answer.error().stage, HttpStage::sink);
  EXPECT_EQ(answer.error().text, "refused 404");
  EXPECT_EQ(seen.body, "");
}

TEST(HttpHeadCheck, AnEmptyBodyIsCheckedToo) {
  LoopbackServer server("HTTP/1.1 204 No Content\r\n\r\n");
  Seen seen;
  auto answer = fetch(server, seen, false);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(seen.heads, std::vector<std::uint16_t>{204});
}

TEST(HttpHeadCheck, AConnectionLostInTheHeadIsASendFailureWithoutACheck) {
  // The status line is whole but no blank line ends the head, so there is no complete head to
  // check.
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Le");
  Seen seen;
  auto answer = fetch(server, seen, false);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpStage::send);
  EXPECT_TRUE(seen.heads.empty());
}

}  // namespace
