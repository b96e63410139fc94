#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/ca_bundle.h"
#include "platform/tests/loopback_server.h"
#include "platform/tests/tls_origin.h"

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

// An HTTP/1.1 peer on 127.0.0.1 that keeps its connections open: it answers every request (heads
// only, bodies by their Content-Length) with "ok" and notes which connection it came on, until it
// has answered `requests` of them or a few seconds have passed. With `close_after_each` it closes
// each connection after its answer without saying so, as a server whose idle time-out has run out.
class KeepAliveServer {
 public:
  KeepAliveServer(std::size_t requests, bool close_after_each) : requests_(requests), close_(close_after_each) {
    std::uint16_t port = 0;
    listen_fd_ = platform::testing::listen_on_loopback(8, port);
    origin_ = "http://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { serve(); });
  }
  ~KeepAliveServer() {
    if (thread_.joinable()) thread_.join();
    for (const Connection& connection : connections_) {
      if (connection.fd >= 0) ::close(connection.fd);
    }
    ::close(listen_fd_);
  }
  KeepAliveServer(const KeepAliveServer&) = delete;
  KeepAliveServer& operator=(const KeepAliveServer&) = delete;

  const std::string& origin() const { return origin_; }
  // Once every request has been sent: for each answered request, in order, the number of the
  // connection it came on (from 1).
  std::vector<std::size_t> connection_of_each() {
    thread_.join();
    return seen_;
  }

 private:
  struct Connection {
    int fd;
    std::string pending;
  };

  void serve() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen_.size() < requests_ && std::chrono::steady_clock::now() < give_up) {
      std::vector<pollfd> watched{{listen_fd_, POLLIN, 0}};
      for (const Connection& connection : connections_) watched.push_back({connection.fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
      if ((watched[0].revents & POLLIN) != 0) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections_.push_back({fd, ""});
      }
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if ((watched[i].revents & (POLLIN | POLLHUP)) != 0) read_from(i - 1);
      }
    }
  }

  void read_from(std::size_t index) {
    Connection& connection = connections_[index];
    if (connection.fd < 0) return;
    char buffer[4096];
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(connection.fd);
      connection.fd = -1;
      return;
    }
    connection.pending.append(buffer, static_cast<std::size_t>(n));
    const auto head_end = connection.pending.find("\r\n\r\n");
    if (head_end == std::string::npos) return;
    std::size_t wanted = head_end + 4;
    if (const auto at = connection.pending.find("Content-Length: "); at < head_end) {
      wanted += std::stoul(connection.pending.substr(at + 16));
    }
    if (connection.pending.size() < wanted) return;
    // A HEAD's answer has the head alone, though it says how long the body would be.
    const std::string_view answer = connection.pending.starts_with("HEAD ")
                                        ? std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n")
                                        : std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    connection.pending.erase(0, wanted);
    seen_.push_back(index + 1);
    if (::send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
      std::abort();
    if (close_) {
      ::close(connection.fd);
      connection.fd = -1;
    }
  }

  std::size_t requests_;
  bool close_;
  int listen_fd_ = -1;
  std::string origin_;
  std::vector<Connection> connections_;  // only the server's thread touches these two
  std::vector<std::size_t> seen_;
  std::thread thread_;
};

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

// A read that asks takes the connection an earlier one left open; a write never takes one nor
// leaves one, since a request sent again on a fresh connection after a kept one failed could be
// carried out twice; a connection the peer closed meanwhile is not taken; and an exchange that does
// not ask has a connection of its own.
TEST(HttpClient, ReadsThatAskKeepTheirConnectionForTheNextAndWritesHaveOneOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<std::string> methods;
    bool keep;
    bool server_closes;
    std::vector<std::size_t> connections;
  };
  const Case cases[] = {
      {"reads one after another", {"GET", "HEAD", "GET"}, true, false, {1, 1, 1}},
      {"writes between reads", {"GET", "POST", "PUT", "GET"}, true, false, {1, 2, 3, 1}},
      {"a write first", {"POST", "GET", "GET"}, true, false, {1, 2, 2}},
      {"the peer closes after each answer", {"GET", "GET", "GET"}, true, true, {1, 2, 3}},
      {"reads that do not ask", {"GET", "GET"}, false, false, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeepAliveServer server(c.methods.size(), c.server_closes);
    for (const std::string& method : c.methods) {
      HttpRequest request = get_request(server.origin() + "/");
      request.method = method;
      request.keep_connection = c.keep;
      if (method == "POST" || method == "PUT") request.body = "x";
      auto response = exchange(request);
      ASSERT_TRUE(response.has_value()) << method << ": " << response.error().text;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, method == "HEAD" ? "" : "ok");
      // The closing peer's end of the connection reaches the client before the next exchange.
      if (c.server_closes) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(server.connection_of_each(), c.connections);
  }
}

// Reads under way at once each have a connection of their own, and afterwards the next ones take
// those connections again instead of opening more.
TEST(HttpClient, ReadsAtOnceEachHaveTheirOwnConnectionAndLeaveItForTheNext) {
  constexpr std::size_t at_once = 4;
  KeepAliveServer server(at_once * 2, false);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> readers;
    std::vector<int> statuses(at_once, 0);
    for (std::size_t i = 0; i < at_once; ++i) {
      readers.emplace_back([&, i] {
        HttpRequest request = get_request(server.origin() + "/");
        request.keep_connection = true;
        auto response = exchange(request);
        statuses[i] = response ? response->status : -1;
      });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(statuses, std::vector<int>(at_once, 200));
  }
  const std::vector<std::size_t> connections = server.connection_of_each();
  ASSERT_EQ(connections.size(), at_once * 2);
  EXPECT_LE(*std::max_element(connections.begin(), connections.end()), at_once);
}

// An answer of `body` framed by its Content-Length.
std::string framed(const std::string& body, const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An origin that lies on a connection the client keeps: with an answer too many, more body than
// its Content-Length, a body to a HEAD, an answer after one the client refused at its head or
// whose body it could not take in time. Calls of every kind interleave with honest ones, and each
// must get its own answer: none may read what an earlier exchange left on its connection.
TEST(HttpClient, AConnectionIsKeptOnlyWhenItsExchangeEndedCleanly) {
  using namespace std::chrono_literals;
  using platform::testing::Answer;
  struct Kind {
    const char* name;
    std::function<Answer(const std::string& own, const std::string& stale)> answer;
    std::string method = "GET";
    std::optional<HttpStage> fails = std::nullopt;  // the call itself fails at this stage; else it gets its own answer
  };
  const std::string more = "more body the length did not announce";
  const std::vector<Kind> kinds = {
      {"honest", [](auto& own, auto&) { return Answer{{{0ms, framed(own)}}}; }},
      {"an extra answer in the same write",
       [](auto& own, auto& stale) { return Answer{{{0ms, framed(own) + framed(stale)}}}; }},
      {"an extra answer after a pause",
       [](auto& own, auto& stale) { return Answer{{{0ms, framed(own)}, {20ms, framed(stale)}}}; }},
      {"more body in the same write", [&](auto& own, auto&) { return Answer{{{0ms, framed(own) + more}}}; }},
      {"more body after a pause", [&](auto& own, auto&) { return Answer{{{0ms, framed(own)}, {20ms, more}}}; }},
      {"a chunked answer and an extra one in the same write",
       [](auto& own, auto& stale) {
         char size[16];
         std::snprintf(size, sizeof size, "%zx", own.size());
         return Answer{{{0ms, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
                                  own + "\r\n0\r\n\r\n" + framed(stale)}}};
       }},
      {"a body to a HEAD in the same write", [](auto& own, auto&) { return Answer{{{0ms, framed(own)}}}; }, "HEAD"},
      {"a body to a HEAD after a pause",
       [](auto& own, auto& stale) {
         const std::string whole = framed(own);
         const std::size_t body_at = whole.find("\r\n\r\n") + 4;
         return Answer{{{0ms, whole.substr(0, body_at)}, {20ms, whole.substr(body_at) + framed(stale)}}};
       },
       "HEAD"},
      {"an answer after a head the client refused",
       [](auto&, auto& stale) { return Answer{{{0ms, framed("teapot", "418 I'm a teapot")}, {20ms, framed(stale)}}}; },
       "GET", HttpStage::sink},
      {"an answer after a body the sink refused",
       [](auto& own, auto& stale) { return Answer{{{0ms, framed("refuse " + own)}, {20ms, framed(stale)}}}; }, "GET",
       HttpStage::sink},
      {"the rest of a body that came after the time-out",
       [](auto& own, auto& stale) {
         const std::string whole = framed(own);
         return Answer{
             {{0ms, whole.substr(0, whole.size() - 3)}, {250ms, whole.substr(whole.size() - 3) + framed(stale)}}};
       },
       "GET", HttpStage::receive},
  };

  platform::testing::TlsOrigin origin([&](const std::string& head) {
    // The target is /KIND/CALL.
    const std::size_t first = head.find('/');
    const std::size_t second = head.find('/', first + 1);
    const std::size_t kind = std::stoul(head.substr(first + 1, second - first - 1));
    const std::string call = head.substr(second + 1, head.find(' ', second) - second - 1);
    return kinds[kind].answer("answer " + call, "stale answer of " + call);
  });
  const platform::HeadCheck refuse_teapots = [](std::uint16_t status,
                                                std::string_view) -> std::expected<void, std::string> {
    if (status == 418) return std::unexpected(std::string("refused"));
    return {};
  };
  constexpr int calls = 200;
  int lies = 0;
  for (int call = 0; call < calls; ++call) {
    // Every other call honest, the others each kind in turn.
    const std::size_t kind = call % 2 == 0 ? 0 : 1 + static_cast<std::size_t>(call / 2) % (kinds.size() - 1);
    const Kind& k = kinds[kind];
    lies += kind == 0 ? 0 : 1;
    HttpRequest request = get_request(origin.url("/" + std::to_string(kind) + "/" + std::to_string(call)));
    request.method = k.method;
    request.keep_connection = true;
    request.trusted_roots_pem = origin.certificate_pem();
    if (k.fails == HttpStage::receive) request.total_timeout = 150ms;
    std::string body;
    const platform::BodySink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
      if (chunk.starts_with("refuse ")) return std::unexpected(std::string("refused"));
      body += chunk;
      return {};
    };
    auto client = HttpClient::create();
    ASSERT_TRUE(client.has_value());
    auto response = client->send(request, &sink, &refuse_teapots);
    if (k.fails) {
      ASSERT_FALSE(response.has_value()) << k.name << ", call " << call << ": " << body;
      EXPECT_EQ(response.error().stage, *k.fails) << k.name << ", call " << call << ": " << response.error().text;
    } else {
      ASSERT_TRUE(response.has_value()) << k.name << ", call " << call << ": " << response.error().text;
      EXPECT_EQ(response->status, 200) << k.name << ", call " << call;
      EXPECT_EQ(body, k.method == "HEAD" ? "" : "answer " + std::to_string(call)) << k.name << ", call " << call;
    }
    // What the origin sends a moment later is in before the next call; what may come while the
    // next request is on its way cannot be told from its answer.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (origin.answers_ended() <= static_cast<std::size_t>(call) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(5ms);
  }
  std::printf("%d calls, %d of them lies, took %zu connections\n", calls, lies, origin.connections());
  // Each lie costs its connection; honest calls one after another still take the kept one.
  const std::size_t before = origin.connections();
  for (int call = calls; call < calls + 10; ++call) {
    HttpRequest request = get_request(origin.url("/0/" + std::to_string(call)));
    request.keep_connection = true;
    request.trusted_roots_pem = origin.certificate_pem();
    auto response = exchange(request);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->body, "answer " + std::to_string(call));
  }
  EXPECT_LE(origin.connections() - before, 1u);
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
