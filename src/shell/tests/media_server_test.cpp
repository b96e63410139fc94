#include "shell/media_server.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "platform/preview_cache.h"
#include "platform/sha256.h"
#include "platform/tests/pictures.h"
#include "platform/tests/temp_dir.h"
#include "platform/text.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* app_origin = "tolmira://localhost";

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789abcdefghij";
const std::string secret_bytes = "not for the web view";

struct Response {
  int status = 0;  // 0: no answer within the time limit
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  bool has(const std::string& name) const { return headers.contains(name); }
};

// A tiny HTTP/1.1 client on a raw socket, so that request targets reach the server exactly as
// written (no client-side normalization of "..", "%2F" or the Host header).
Response http_exchange(std::uint16_t port, const std::string& request) {
  Response response;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return response;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);

  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || !raw.starts_with("HTTP/1.1 ")) return response;
  response.status = std::atoi(raw.c_str() + 9);
  std::size_t at = raw.find("\r\n") + 2;
  while (at < end) {
    const auto line_end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, line_end - at);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    response.headers[name] = std::string(g_strstrip(std::string(line.substr(colon + 1)).data()));
    at = line_end + 2;
  }
  response.body = raw.substr(end + 4);
  return response;
}

// A raw client connection that has sent `bytes` and stays open; -1 when it cannot connect.
int open_client(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server ends the connection within `milliseconds`: an end of stream or a reset,
// after any answer it sends first.
bool closed_within(int fd, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// The media server on its own main loop in a thread, over a small fixture tree:
//   root/public/{image.png, clip.mp4, big.bin, 名前 a (1).json, link-in, link-out, fifo, sub/, closed/}
//   root/accounts/x.png, root/secret.txt, other/image.png
class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made_.emplace("media-server-test-");
    tree = made_->path();
    root = tree / "root";
    publics = root / "public";
    write_file(publics / "image.png", png_bytes);
    write_file(publics / "clip.mp4", std::string("\0\0\0\x18"
                                                 "ftypisom",
                                                 12) +
                                         std::string(100, 'v'));
    big.resize(3 * 1024 * 1024 + 123);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    write_file(publics / "big.bin", big);
    write_file(publics / "名前 a (1).json", "[1]");
    write_file(publics / "sub" / "keep.txt", "x");
    write_file(publics / "closed" / "inside.png", png_bytes);
    write_file(root / "accounts" / "x.png", png_bytes);
    write_file(root / "secret.txt", secret_bytes);
    write_file(tree / "other" / "image.png", png_bytes);
    fs::create_symlink(root / "secret.txt", publics / "link-out");
    fs::create_symlink("image.png", publics / "link-in");
    ASSERT_EQ(::mkfifo((publics / "fifo").c_str(), 0600), 0);

    worker = std::thread([this] { run_loop(); });
    std::unique_lock lock(mutex);
    ready_changed.wait(lock, [this] { return ready; });
    ASSERT_TRUE(started) << start_error;
    const std::string base = server->base_url();
    port = static_cast<std::uint16_t>(std::stoi(base.substr(std::string("http://127.0.0.1:").size())));
    base_path = base.substr(base.find('/', std::string("http://").size()));
  }

  void TearDown() override {
    // Through the loop's own context: a quit called before the loop runs would be lost.
    if (started && loop != nullptr) {
      g_main_context_invoke(
          context,
          [](gpointer running) {
            g_main_loop_quit(static_cast<GMainLoop*>(running));
            return G_SOURCE_REMOVE;
          },
          loop);
    }
    if (worker.joinable()) worker.join();
    made_.reset();
  }

  void run_loop() {
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop = g_main_loop_new(context, FALSE);
    server = std::make_unique<MediaServer>(app_origin, limits);
    auto outcome = server->start();
    // Bounded in time: the loop ends by itself even if a test never stops it.
    GSource* deadline = g_timeout_source_new_seconds(120);
    g_source_set_callback(
        deadline,
        [](gpointer data) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(deadline, context);
    g_source_unref(deadline);
    {
      std::lock_guard lock(mutex);
      started = outcome.has_value();
      if (!outcome) start_error = outcome.error();
      ready = true;
    }
    ready_changed.notify_all();
    if (started) g_main_loop_run(loop);
    server.reset();
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void open_scope() {
    ASSERT_TRUE(server->allow_directory(publics));
    ASSERT_TRUE(server->allow_directory(root / "accounts"));
    ASSERT_TRUE(server->forbid_directory(publics / "closed"));
  }

  // The request target under which the page asks for a local file.
  std::string target(const fs::path& file) const { return base_path + media_url("", file); }

  Response request(const std::string& request_target, const std::string& method = "GET",
                   const std::string& extra_headers = "", const std::string& host = "") {
    const std::string host_line = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
    return http_exchange(port, method + " " + request_target + " HTTP/1.1\r\nHost: " + host_line +
                                   "\r\nConnection: close\r\n" + extra_headers + "\r\n");
  }

  // Runs `work` on the server's loop and waits for it (the gate is the loop's alone).
  template <class F>
  auto on_loop(F work) {
    using Result = decltype(work());
    struct Job {
      F work;
      std::promise<Result> done;
    } job{std::move(work), {}};
    auto future = job.done.get_future();
    g_main_context_invoke(
        context,
        [](gpointer data) {
          auto* pending = static_cast<Job*>(data);
          pending->done.set_value(pending->work());
          return G_SOURCE_REMOVE;
        },
        &job);
    return future.get();
  }

  ConnectionLimits limits;
  std::optional<platform::testing::TemporaryDirectory> made_;
  fs::path tree, root, publics;
  std::string big;
  std::unique_ptr<MediaServer> server;
  std::uint16_t port = 0;
  std::string base_path;  // "/TOKEN/"

 private:
  std::thread worker;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::mutex mutex;
  std::condition_variable ready_changed;
  bool ready = false;
  bool started = false;
  std::string start_error;
};

TEST_F(MediaServerTest, ServesAFileOfTheOpenScopeWithItsHeaders) {
  open_scope();
  EXPECT_TRUE(server->base_url().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(base_path.size(), 1 + 64 + 1);

  const auto image = request(target(publics / "image.png"));
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, png_bytes);
  EXPECT_EQ(image.header("content-type"), "image/png");
  EXPECT_EQ(image.header("content-length"), std::to_string(png_bytes.size()));
  EXPECT_EQ(image.header("cache-control"), "no-store");
  EXPECT_EQ(image.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(image.header("accept-ranges"), "bytes");
  EXPECT_FALSE(image.has("access-control-allow-origin"));

  EXPECT_EQ(request(target(root / "accounts" / "x.png")).status, 200);
  EXPECT_EQ(request(target(publics / "clip.mp4")).header("content-type"), "video/mp4");
  // A link that stays inside the scope is served as its target.
  EXPECT_EQ(request(target(publics / "link-in")).body, png_bytes);

  const auto named = request(target(publics / "名前 a (1).json"));
  EXPECT_EQ(named.status, 200);
  EXPECT_EQ(named.body, "[1]");
  EXPECT_EQ(named.header("content-type"), "application/json");
}

TEST_F(MediaServerTest, SendsTheCorsHeaderToTheAppOriginOnly) {
  open_scope();
  const auto from_app = request(target(publics / "image.png"), "GET", std::string("Origin: ") + app_origin + "\r\n");
  EXPECT_EQ(from_app.header("access-control-allow-origin"), app_origin);
  const auto from_elsewhere = request(target(publics / "image.png"), "GET", "Origin: http://evil.example\r\n");
  EXPECT_EQ(from_elsewhere.status, 200);
  EXPECT_FALSE(from_elsewhere.has("access-control-allow-origin"));
}

struct Refusal {
  Refusal(std::string name_, std::string target_, int status_, std::string method_ = "GET", std::string host_ = "")
      : name(std::move(name_)),
        target(std::move(target_)),
        status(status_),
        method(std::move(method_)),
        host(std::move(host_)) {}
  std::string name;
  std::string target;  // "{base}" stands for "/TOKEN/", "{root}" for the encoded root path
  int status;
  std::string method;
  std::string host;  // empty: the right one; "{port}" is replaced
  friend void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }
};

class MediaServerRefusal : public MediaServerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MediaServerRefusal, NeverServesTheFile) {
  open_scope();
  const Refusal& refusal = GetParam();
  auto fill = [&](std::string text) {
    const std::map<std::string, std::string> values = {
        {"{base}", base_path}, {"{root}", media_url("", root)}, {"{port}", std::to_string(port)}};
    for (const auto& [key, value] : values) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
    }
    return text;
  };
  const auto response = request(fill(refusal.target), refusal.method, "", fill(refusal.host));
  EXPECT_EQ(response.status, refusal.status);
  EXPECT_EQ(response.body.find(secret_bytes), std::string::npos);
  EXPECT_EQ(response.body.find("PNG"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    MediaServer, MediaServerRefusal,
    ::testing::Values(Refusal{"WrongToken", "/" + std::string(64, '0') + "/{root}/public/image.png", 404},
                      Refusal{"NoToken", "/{root}/public/image.png", 404},
                      Refusal{"OtherHost", "{base}{root}/public/image.png", 403, "GET", "rebound.example:{port}"},
                      Refusal{"LocalhostByName", "{base}{root}/public/image.png", 403, "GET", "localhost:{port}"},
        // In absolute form the target's authority names the server, whatever Host says.
                      Refusal{"AbsoluteFormOtherHost", "http://other.example{base}{root}/public/image.png", 403},
                      Refusal{"AbsoluteFormOtherPort", "http://127.0.0.1:1{base}{root}/public/image.png", 403},
                      Refusal{"AbsoluteFormLocalhostByName", "http://localhost:{port}{base}{root}/public/image.png",
                              403},
                      Refusal{"AbsoluteFormWithUser", "http://user@127.0.0.1:{port}{base}{root}/public/image.png", 403},
                      Refusal{"Post", "{base}{root}/public/image.png", 405, "POST"},
                      Refusal{"Delete", "{base}{root}/public/image.png", 405, "DELETE"},
                      Refusal{"DotDotSegment", "{base}{root}/public/../secret.txt", 403},
                      Refusal{"EncodedDotDot", "{base}{root}/public/%2e%2e/secret.txt", 403},
                      Refusal{"EncodedSeparator", "{base}{root}/public%2F..%2Fsecret.txt", 400},
                      Refusal{"EncodedSeparatorInsideScope", "{base}{root}/public%2Fimage.png", 400},
                      Refusal{"EncodedNul", "{base}{root}/public/image.png%00.txt", 400},
                      Refusal{"MalformedEscape", "{base}{root}/public/%zzimage.png", 400},
                      Refusal{"EmptySegment", "{base}{root}/public//image.png", 400},
                      Refusal{"SymlinkOutOfScope", "{base}{root}/public/link-out", 403},
                      Refusal{"OutsideTheOpenDirectories", "{base}{root}/secret.txt", 403},
                      Refusal{"Fifo", "{base}{root}/public/fifo", 403},
                      Refusal{"Directory", "{base}{root}/public/sub", 403},
                      Refusal{"MissingFile", "{base}{root}/public/missing.png", 404},
                      Refusal{"ClosedInsideOpen", "{base}{root}/public/closed/inside.png", 403}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(MediaServerTest, ServesNothingBeforeTheScopeOpensAndACloseIsNeverLifted) {
  EXPECT_EQ(request(target(publics / "image.png")).status, 403);
  EXPECT_FALSE(server->in_scope(publics / "image.png"));

  ASSERT_TRUE(server->allow_directory(publics));
  EXPECT_EQ(request(target(publics / "image.png")).status, 200);
  ASSERT_TRUE(server->forbid_directory(publics / ""));
  EXPECT_EQ(request(target(publics / "image.png")).status, 403);
  ASSERT_TRUE(server->allow_directory(publics));
  EXPECT_EQ(request(target(publics / "image.png")).status, 403);
  EXPECT_FALSE(server->in_scope(publics / "image.png"));

  EXPECT_FALSE(server->allow_directory("relative/public"));
}

// The attack: the page's scope is opened, then the name it was opened by is pointed elsewhere.
TEST_F(MediaServerTest, AnOpenDirectoryIsItsCanonicalPathWhenOpenedAndNothingElse) {
  open_scope();
  ASSERT_EQ(request(target(publics / "image.png")).status, 200);

  // `public` swapped for a link to its parent, and to "/": neither widens the scope.
  fs::rename(publics, root / "public-real");
  fs::create_symlink(root, publics);
  EXPECT_EQ(request(target(publics / "secret.txt")).status, 403);
  EXPECT_EQ(request(target(root / "secret.txt")).status, 403);
  fs::remove(publics);
  fs::create_symlink("/", publics);
  const auto passwd = request(target(publics / "etc" / "passwd"));
  EXPECT_EQ(passwd.status, 403);
  EXPECT_EQ(passwd.body.find("root:"), std::string::npos);
  // The directory itself moved away: it is no longer the path that was opened either.
  EXPECT_EQ(request(target(root / "public-real" / "image.png")).status, 403);

  // A link put in place of a directory above an open one, the same.
  fs::rename(root / "accounts", root / "accounts-real");
  fs::create_symlink(tree / "other", root / "accounts");
  EXPECT_EQ(request(target(root / "accounts" / "image.png")).status, 403);

  // Put back as it was, the recorded path serves again.
  fs::remove(publics);
  fs::rename(root / "public-real", publics);
  EXPECT_EQ(request(target(publics / "image.png")).status, 200);
}

TEST_F(MediaServerTest, AForbidClosesWhatTheAllowOpenedEvenAfterASwap) {
  ASSERT_TRUE(server->allow_directory(publics));
  fs::rename(publics, root / "public-real");
  fs::create_symlink(tree / "other", publics);
  ASSERT_TRUE(server->forbid_directory(publics));
  fs::remove(publics);
  fs::rename(root / "public-real", publics);
  EXPECT_EQ(request(target(publics / "image.png")).status, 403);
  EXPECT_FALSE(server->in_scope(publics / "image.png"));
  EXPECT_FALSE(server->in_scope(tree / "other" / "image.png"));
}

TEST_F(MediaServerTest, RefusesToOpenWhatIsNotADirectory) {
  EXPECT_FALSE(server->allow_directory(root / "missing"));
  EXPECT_FALSE(server->allow_directory(publics / "image.png"));
  EXPECT_TRUE(server->forbid_directory(root / "missing"));
}

TEST_F(MediaServerTest, AnAbsoluteFormTargetNamingThisServerIsServed) {
  open_scope();
  const std::string own = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(request("http://" + own + target(publics / "image.png")).status, 200);
  // Both must be ours: Host still guards against a rebinding page.
  EXPECT_EQ(request("http://" + own + target(publics / "image.png"), "GET", "", "rebound.example").status, 403);
}

TEST_F(MediaServerTest, TwoHostHeadersAreABadRequest) {
  open_scope();
  const std::string own = "127.0.0.1:" + std::to_string(port);
  for (const std::string& second : {own, std::string("rebound.example")}) {
    const auto response = request(target(publics / "image.png"), "GET", "Host: " + second + "\r\n");
    EXPECT_EQ(response.status, 400) << second;
    EXPECT_EQ(response.body.find("PNG"), std::string::npos);
  }
  EXPECT_EQ(request(target(publics / "image.png")).status, 200);
}

std::string read_answer(int fd, std::size_t length);

// Silent newcomers are let in at once here, so that the tests see them held and given way.
class MediaServerLimits : public MediaServerTest {
 public:
  MediaServerLimits() { limits = ConnectionLimits{4, 2, 32, 2, 0}; }

  std::size_t open_connections() {
    return on_loop([this] { return server->open_connections(); });
  }
  // Waits (bounded) until the gate counts `count` connections.
  bool settles_at(std::size_t count) {
    for (int i = 0; i < 100; ++i) {
      if (open_connections() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// The attack: local clients that start requests and never finish them, more of them than the
// server lets in. Each newcomer takes the place of the one that has waited longest, the rest go
// once their head is overdue, and the server then serves again; when every place is the page's,
// a newcomer is shut out at once.
TEST_F(MediaServerLimits, HalfSentRequestsAreBoundedInNumberAndTime) {
  open_scope();
  const std::string half = "GET /x HTTP/1.1\r\nHo";
  std::vector<int> held;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    held.push_back(open_client(port, half));
    ASSERT_GE(held.back(), 0);
  }
  ASSERT_TRUE(settles_at(limits.max_connections));

  const int surplus = open_client(port, half);
  ASSERT_GE(surplus, 0);
  EXPECT_TRUE(closed_within(held[0], 1000));
  EXPECT_FALSE(closed_within(surplus, 300));
  EXPECT_TRUE(settles_at(limits.max_connections));
  held[0] = surplus;

  // A trickle of header bytes does not keep a head alive past the limit.
  bool trickle_closed = false;
  for (int i = 0; i < 16 && !trickle_closed; ++i) {
    ::send(held[1], "s", 1, MSG_NOSIGNAL);
    trickle_closed = closed_within(held[1], 400);
  }
  EXPECT_TRUE(trickle_closed);
  for (int fd : held) {
    EXPECT_TRUE(closed_within(fd, 4000));
    ::close(fd);
  }
  EXPECT_TRUE(settles_at(0));
  EXPECT_EQ(request(target(publics / "image.png")).status, 200);

  // Every place held by the page's kept connections: a newcomer has no stranger to take the place of.
  const std::string whole = "GET " + target(publics / "image.png") +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> page;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    page.push_back(open_client(port, whole));
    ASSERT_GE(page.back(), 0);
    EXPECT_TRUE(read_answer(page.back(), png_bytes.size()).starts_with("HTTP/1.1 200"));
  }
  const int shut = open_client(port, half);
  ASSERT_GE(shut, 0);
  EXPECT_TRUE(closed_within(shut, 1000));
  ::close(shut);
  for (int fd : page) {
    EXPECT_FALSE(closed_within(fd, 50));
    ::close(fd);
  }
}

// Strangers (connections without a request that names the token) hold only their own places,
// and only briefly; a refused request ends its connection.
class MediaServerStrangers : public MediaServerLimits {
 public:
  MediaServerStrangers() { limits = ConnectionLimits{6, 10, 3, 1, 0}; }
};

// The door as the program keeps it: a connection that has sent nothing comes in only after a while.
class MediaServerSilentDoor : public MediaServerLimits {
 public:
  MediaServerSilentDoor() { limits = ConnectionLimits{6, 10, 3, 1, 1}; }
};

// Silent strangers that reconnect as soon as they are cut, while the page makes new connections
// whose requests come a moment after the connection (its network process need not run at once):
// the page's requests are answered, and the strangers still come in and go.
TEST_F(MediaServerSilentDoor, APageRequestAMomentAfterItsConnectionIsAnsweredThroughABurst) {
  open_scope();
  std::atomic<bool> storming = true;
  std::atomic<int> cuts = 0;
  const auto ended = [](int fd) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
  };
  std::thread storm([&] {
    std::vector<int> silent(40, -1);
    while (storming) {
      for (int& fd : silent) {
        if (fd >= 0 && !ended(fd)) continue;
        if (fd >= 0) {
          ::close(fd);
          ++cuts;
        }
        fd = open_client(port, "");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int fd : silent) ::close(fd);
  });
  const std::string whole = "GET " + target(publics / "image.png") +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  for (int round = 0; round < 12; ++round) {
    const int page = open_client(port, "");
    ASSERT_GE(page, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_EQ(::send(page, whole.data(), whole.size(), MSG_NOSIGNAL), static_cast<ssize_t>(whole.size()));
    const std::string answer = read_answer(page, png_bytes.size());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << round << ": " << answer;
    ::close(page);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  storming = false;
  storm.join();
  EXPECT_GT(cuts, 0);
}

TEST_F(MediaServerStrangers, GiveWayToThePageAndToEachOtherAndGoSoon) {
  open_scope();
  const std::string whole = "GET " + target(publics / "image.png") +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const int kept = open_client(port, whole);
  ASSERT_GE(kept, 0);
  EXPECT_TRUE(read_answer(kept, png_bytes.size()).starts_with("HTTP/1.1 200"));

  std::vector<int> strangers;
  for (int i = 0; i < 3; ++i) {
    strangers.push_back(open_client(port, ""));
    ASSERT_GE(strangers.back(), 0);
    ASSERT_TRUE(settles_at(2 + static_cast<std::size_t>(i)));
  }
  // A fourth stranger takes the place of the one that has waited longest.
  strangers.push_back(open_client(port, ""));
  ASSERT_GE(strangers.back(), 0);
  EXPECT_TRUE(closed_within(strangers[0], 1000));
  EXPECT_FALSE(closed_within(strangers[1], 100));
  EXPECT_TRUE(settles_at(4));

  // The page gets in while strangers hold every place of theirs, on a new connection and on its
  // kept one.
  EXPECT_EQ(request(target(publics / "image.png")).status, 200);
  ASSERT_EQ(::send(kept, whole.data(), whole.size(), MSG_NOSIGNAL), static_cast<ssize_t>(whole.size()));
  EXPECT_TRUE(read_answer(kept, png_bytes.size()).starts_with("HTTP/1.1 200"));

  // A stranger's request is answered, and its connection then ends; so does the page's after a
  // refusal.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  for (const std::string& refused :
       {"GET /x HTTP/1.1\r\n" + host, "GET " + target(publics / "missing.png") + " HTTP/1.1\r\n" + host}) {
    const int asker = open_client(port, refused);
    ASSERT_GE(asker, 0);
    EXPECT_TRUE(read_answer(asker, 0).starts_with("HTTP/1.1 404")) << refused;
    EXPECT_TRUE(closed_within(asker, 1000)) << refused;
    ::close(asker);
  }

  // Strangers that send nothing go after their short wait; the page's kept connection idles on.
  for (std::size_t i = 1; i < strangers.size(); ++i) EXPECT_TRUE(closed_within(strangers[i], 3000)) << i;
  EXPECT_FALSE(closed_within(kept, 200));
  for (int fd : strangers) ::close(fd);
  ::close(kept);
}

// Strangers that keep asking are answered only a few a second; the rest are closed unanswered,
// and the page is served meanwhile.
TEST_F(MediaServerStrangers, AskingOverAndOverIsAnsweredOnlyAFewTimesASecond) {
  open_scope();
  const std::string ask = "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> askers;
  for (int i = 0; i < 12; ++i) {
    askers.push_back(open_client(port, ask));
    ASSERT_GE(askers.back(), 0);
  }
  std::size_t answered = 0;
  for (int fd : askers) {
    const std::string answer = read_answer(fd, 0);
    if (!answer.empty()) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << answer;
      ++answered;
    }
    EXPECT_TRUE(closed_within(fd, 3000));
    ::close(fd);
  }
  EXPECT_GE(answered, 1u);
  EXPECT_LT(answered, askers.size());
  EXPECT_EQ(request(target(publics / "image.png")).status, 200);
}

// Reads one answer with a body of `length` bytes from a kept connection; "" when none came.
std::string read_answer(int fd, std::size_t length) {
  std::string answer;
  for (int i = 0; i < 100; ++i) {
    const auto end = answer.find("\r\n\r\n");
    if (end != std::string::npos && answer.size() >= end + 4 + length) return answer;
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return "";
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return "";
}

TEST_F(MediaServerTest, AKeptConnectionServesOneRequestAfterAnother) {
  open_scope();
  const std::string whole = "GET " + target(publics / "image.png") +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const int kept = open_client(port, whole);
  ASSERT_GE(kept, 0);
  for (int round = 0; round < 3; ++round) {
    if (round > 0) {
      ASSERT_EQ(::send(kept, whole.data(), whole.size(), MSG_NOSIGNAL), static_cast<ssize_t>(whole.size()));
    }
    const std::string answer = read_answer(kept, png_bytes.size());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << round << ": " << answer;
    EXPECT_TRUE(answer.ends_with(png_bytes)) << round;
  }
  ::close(kept);
}

TEST_F(MediaServerLimits, AnIdleConnectionIsClosedAndAKeptOneAfterItsAnswer) {
  open_scope();
  const int silent = open_client(port, "");
  ASSERT_GE(silent, 0);
  const std::string whole = "GET " + target(publics / "image.png") +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const int kept = open_client(port, whole);
  ASSERT_GE(kept, 0);
  std::string answer;
  for (int i = 0; i < 50 && answer.find("0123456789abcdefghij") == std::string::npos; ++i) {
    pollfd watched{kept, POLLIN, 0};
    if (::poll(&watched, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(kept, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(closed_within(silent, 4000));
  EXPECT_TRUE(closed_within(kept, 4000));
  ::close(silent);
  ::close(kept);
  EXPECT_TRUE(settles_at(0));
}

// The page's next request on a kept connection arrives while the server's loop is held past the
// connection's idle time (strangers at the door can keep it that busy): it is answered, not cut.
TEST_F(MediaServerLimits, APageRequestThatArrivedWhileTheLoopWasBusyIsAnswered) {
  open_scope();
  const std::string whole = "GET " + target(publics / "image.png") +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const int kept = open_client(port, whole);
  ASSERT_GE(kept, 0);
  EXPECT_TRUE(read_answer(kept, png_bytes.size()).ends_with(png_bytes));
  on_loop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // past the 2 s of idling
    return ::send(kept, whole.data(), whole.size(), MSG_NOSIGNAL);
  });
  const std::string answer = read_answer(kept, png_bytes.size());
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with(png_bytes));
  EXPECT_TRUE(closed_within(kept, 4000));
  ::close(kept);
}

struct RangeCase {
  std::string name;
  std::string range;
  int status;
  std::string content_range;  // empty: no such header
  std::size_t first;          // the body is big[first, first + length)
  std::size_t length;
  friend void PrintTo(const RangeCase& range, std::ostream* out) { *out << range.name; }
};

class MediaServerRange : public MediaServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(MediaServerRange, AnswersOneRange) {
  open_scope();
  const RangeCase& c = GetParam();
  const std::string size = std::to_string(big.size());
  auto fill = [&](std::string text) {
    if (const auto at = text.find("{size}"); at != std::string::npos) text.replace(at, 6, size);
    return text;
  };
  const auto response = request(target(publics / "big.bin"), "GET", "Range: " + fill(c.range) + "\r\n");
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.header("content-range"), fill(c.content_range));
  if (c.status == 416) {
    EXPECT_TRUE(response.body.empty());
  } else {
    EXPECT_EQ(response.header("content-length"), std::to_string(c.length));
    ASSERT_EQ(response.body.size(), c.length);
    EXPECT_TRUE(response.body == big.substr(c.first, c.length));
  }
}

constexpr std::size_t big_size = 3 * 1024 * 1024 + 123;

INSTANTIATE_TEST_SUITE_P(
    MediaServer, MediaServerRange,
    ::testing::Values(
        RangeCase{"Closed", "bytes=2-5", 206, "bytes 2-5/{size}", 2, 4},
        RangeCase{"Open", "bytes=3145700-", 206, "bytes 3145700-3145850/{size}", 3145700, 151},
        RangeCase{"Suffix", "bytes=-3", 206, "bytes 3145848-3145850/{size}", big_size - 3, 3},
        RangeCase{"AcrossChunks", "bytes=262000-600000", 206, "bytes 262000-600000/{size}", 262000, 338001},
        RangeCase{"EndBeyondTheFile", "bytes=10-99999999", 206, "bytes 10-3145850/{size}", 10, big_size - 10},
        RangeCase{"StartAtTheEnd", "bytes={size}-", 416, "bytes */{size}", 0, 0},
        RangeCase{"EmptySuffix", "bytes=-0", 416, "bytes */{size}", 0, 0},
        RangeCase{"SeveralRangesGiveTheWhole", "bytes=1-2,4-5", 200, "", 0, big_size},
        RangeCase{"BackwardsIsIgnored", "bytes=5-2", 200, "", 0, big_size},
        RangeCase{"OtherUnitIsIgnored", "items=1-2", 200, "", 0, big_size}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(MediaServerTest, HeadAnswersTheHeadersWithoutABody) {
  open_scope();
  const auto whole = request(target(publics / "big.bin"), "HEAD");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-length"), std::to_string(big.size()));
  EXPECT_TRUE(whole.body.empty());

  const auto part = request(target(publics / "big.bin"), "HEAD", "Range: bytes=0-9\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("content-length"), "10");
  EXPECT_TRUE(part.body.empty());
}

TEST_F(MediaServerTest, StreamsALargeFileWhole) {
  open_scope();
  const auto response = request(target(publics / "big.bin"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "application/octet-stream");
  ASSERT_EQ(response.body.size(), big.size());
  EXPECT_TRUE(response.body == big);
}

// The byte lists of the bridge's answers under their own route, from a source that lends each list
// to one answer at a time and keeps it until an answer has written it whole, as the shell's byte
// store does.
class MediaServerByteLists : public MediaServerTest {
 protected:
  void SetUp() override {
    MediaServerTest::SetUp();
    if (HasFatalFailure()) return;
    on_loop([this] {
      server->serve_byte_lists({[this](std::string_view handle) { return lend(handle); },
                                [this](std::string_view handle, bool delivered) { give_back(handle, delivered); }});
      return true;
    });
    const std::string base = server->byte_list_base();
    lists_path = base.substr(base.find('/', std::string("http://").size()));
  }

  std::string keep(std::string_view bytes) {
    // Letters in it, as in the store's random ones, so that its capitals spell another handle.
    char count[9];
    std::snprintf(count, sizeof count, "%08x", ++made);
    const std::string handle = "abcdef0123456789abcdef01" + std::string(count);
    std::lock_guard lock(lists_mutex);
    lists[handle] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return handle;
  }

  std::shared_ptr<const std::vector<std::uint8_t>> lend(std::string_view handle) {
    std::lock_guard lock(lists_mutex);
    auto found = lists.find(std::string(handle));
    if (found == lists.end() || out.contains(found->first)) return nullptr;
    out.insert(found->first);
    return std::make_shared<const std::vector<std::uint8_t>>(found->second);
  }

  void give_back(std::string_view handle, bool delivered) {
    std::lock_guard lock(lists_mutex);
    out.erase(std::string(handle));
    if (delivered) lists.erase(std::string(handle));
    returns.emplace_back(handle, delivered);
    returns_changed.notify_all();
  }

  // The deliveries given back so far, once `count` have been (bounded in time).
  std::vector<std::pair<std::string, bool>> given_back(std::size_t count) {
    std::unique_lock lock(lists_mutex);
    returns_changed.wait_for(lock, std::chrono::seconds(10), [&] { return returns.size() >= count; });
    return returns;
  }

  std::size_t held_bytes() {
    std::lock_guard lock(lists_mutex);
    std::size_t sum = 0;
    for (const auto& [handle, list] : lists) sum += list.size();
    return sum;
  }

  Response fetch(const std::string& handle, const std::string& method = "GET", const std::string& origin = app_origin) {
    return request(lists_path + handle, method, origin.empty() ? "" : "Origin: " + origin + "\r\n");
  }

  std::mutex lists_mutex;
  std::condition_variable returns_changed;
  std::map<std::string, std::vector<std::uint8_t>> lists;  // guarded by lists_mutex
  std::set<std::string> out;                               // guarded by lists_mutex: lent, not given back
  std::vector<std::pair<std::string, bool>> returns;       // guarded by lists_mutex
  unsigned made = 0;
  std::string lists_path;  // "/bytes/TOKEN/"
};

TEST_F(MediaServerByteLists, ServesEachListWholeOnceAndWithItsHeaders) {
  EXPECT_EQ(lists_path, "/bytes/" + base_path.substr(1));
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024},
                                 std::size_t{300'000}, std::size_t{9 * 1024 * 1024 + 5}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string handle = keep(bytes);
    const auto answer = fetch(handle);
    EXPECT_EQ(answer.status, 200) << size;
    EXPECT_EQ(answer.header("content-length"), std::to_string(size));
    EXPECT_EQ(answer.header("content-type"), "application/octet-stream");
    EXPECT_EQ(answer.header("cache-control"), "no-store");
    EXPECT_EQ(answer.header("access-control-allow-origin"), app_origin);
    ASSERT_EQ(answer.body.size(), size);
    EXPECT_TRUE(answer.body == bytes) << size;
    EXPECT_EQ(fetch(handle).status, 404) << "a second fetch of " << size;
  }
  EXPECT_EQ(held_bytes(), 0u);
}

// A delivery cut off by its peer gives the list back whole, for the page to fetch again; one written
// out whole takes it away.
TEST_F(MediaServerByteLists, AListWhoseAnswerBrokeOffIsGivenBackAndServedAgain) {
  // Far more than the sockets' buffers hold, so that the answer is still being written when it breaks.
  std::string bytes(48 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string handle = keep(bytes);
  const int reader = open_client(port, "GET " + lists_path + handle + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(port) + "\r\nOrigin: " + app_origin + "\r\n\r\n");
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(read_answer(reader, 0).starts_with("HTTP/1.1 200"));
  // While the first answer runs, the list is not lent twice.
  EXPECT_EQ(fetch(handle).status, 404);
  ::close(reader);
  const auto broken = given_back(1);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0], std::make_pair(handle, false));
  EXPECT_EQ(held_bytes(), bytes.size());

  const auto again = fetch(handle);
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.body == bytes);
  const auto delivered = given_back(2);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1], std::make_pair(handle, true));
  EXPECT_EQ(held_bytes(), 0u);
}

// Every refusal leaves the list where it was, for the window's own fetch.
TEST_F(MediaServerByteLists, RefusesWhatIsNotThePagesFetchOfAKnownListAndKeepsTheList) {
  const std::string bytes = "the answer's bytes";
  const std::string handle = keep(bytes);
  struct Case {
    const char* what;
    std::string target;
    std::string method;
    std::string origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"a wrong token", "/bytes/" + std::string(64, '0') + "/" + handle, "GET", app_origin, 404},
      {"no token", "/bytes/" + handle, "GET", app_origin, 404},
      {"the file route's place", base_path + "bytes/" + handle, "GET", app_origin, 404},
      {"an unknown handle", lists_path + std::string(32, 'a'), "GET", app_origin, 404},
      {"a handle in capitals", lists_path + platform::ascii_uppered(handle), "GET", app_origin, 404},
      {"a handle with more after it", lists_path + handle + "/x", "GET", app_origin, 404},
      {"an encoded handle", lists_path + "%" + handle, "GET", app_origin, 404},
      {"no handle", lists_path, "GET", app_origin, 404},
      {"no Origin (an element's request)", lists_path + handle, "GET", "", 403},
      {"another site's page", lists_path + handle, "GET", "http://evil.example", 403},
      {"an opaque origin", lists_path + handle, "GET", "null", 403},
      {"the page origin with a path", lists_path + handle, "GET", std::string(app_origin) + "/", 403},
      {"HEAD", lists_path + handle, "HEAD", app_origin, 405},
      {"POST", lists_path + handle, "POST", app_origin, 405},
      {"DELETE", lists_path + handle, "DELETE", app_origin, 405},
  };
  for (const Case& c : cases) {
    const auto answer = request(c.target, c.method, c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n");
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body.find(bytes), std::string::npos) << c.what;
    if (c.status == 405) {
      EXPECT_EQ(answer.header("allow"), "GET") << c.what;
    }
    if (c.origin != app_origin) {
      EXPECT_FALSE(answer.has("access-control-allow-origin")) << c.what;
    }
  }
  // Named by another Host, the request is a rebinding page's, whatever Origin it claims.
  EXPECT_EQ(request(lists_path + handle, "GET", std::string("Origin: ") + app_origin + "\r\n",
                    "localhost:" + std::to_string(port))
                .status,
            403);
  EXPECT_EQ(held_bytes(), bytes.size());

  const auto answer = fetch(handle);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, bytes);
}

// Without a source (the shell not running yet, or gone) nothing is served.
TEST_F(MediaServerByteLists, ServesNothingWithoutASource) {
  const std::string kept = keep("kept");
  on_loop([this] {
    server->serve_byte_lists({});
    return true;
  });
  EXPECT_EQ(fetch(kept).status, 404);
  EXPECT_EQ(held_bytes(), 4u);
}

// Lists that the program still fills, from a source that gives each once, as the byte store does.
class MediaServerFillingLists : public MediaServerByteLists {
 protected:
  void SetUp() override {
    MediaServerByteLists::SetUp();
    if (HasFatalFailure()) return;
    on_loop([this] {
      server->serve_filling_lists([this](std::string_view handle) { return take_filling(handle); });
      return true;
    });
  }

  std::pair<std::string, std::shared_ptr<FillingList>> begin_filling(std::size_t length) {
    const std::string handle = keep("");
    auto list = std::make_shared<FillingList>(length);
    std::lock_guard lock(lists_mutex);
    lists.erase(handle);
    filling[handle] = list;
    return {handle, list};
  }

  std::shared_ptr<FillingList> take_filling(std::string_view handle) {
    std::lock_guard lock(lists_mutex);
    auto found = filling.find(std::string(handle));
    if (found == filling.end()) return nullptr;
    auto list = std::move(found->second);
    filling.erase(found);
    return list;
  }

  // The page's fetch of a list, left open to read from.
  int open_fetch(const std::string& handle) {
    return open_client(port, "GET " + lists_path + handle + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nOrigin: " + app_origin + "\r\n\r\n");
  }

  std::map<std::string, std::shared_ptr<FillingList>> filling;  // guarded by lists_mutex
};

// Reads from `fd` into `raw` until its body (after the head) holds `body_bytes`, the peer ends
// the connection, or nothing more comes for a while; whether the connection is still open.
bool read_body(int fd, std::string& raw, std::size_t body_bytes) {
  char buffer[65536];
  for (;;) {
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end != std::string::npos && raw.size() - head_end - 4 >= body_bytes) return true;
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 5000) <= 0) return true;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    raw.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string body_of(const std::string& raw) {
  const auto head_end = raw.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
}

std::vector<std::uint8_t> patterned(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return bytes;
}

// The answer's head and the bytes that have come are written at once, and the rest as it arrives,
// appended from another thread as the relay does.
TEST_F(MediaServerFillingLists, WritesAFillingListOutAsItsBytesArrive) {
  const std::vector<std::uint8_t> bytes = patterned(300'000);
  auto [handle, list] = begin_filling(bytes.size());
  ASSERT_TRUE(list->append(std::span(bytes).first(100'000)));
  const int fd = open_fetch(handle);
  ASSERT_GE(fd, 0);
  std::string raw;
  ASSERT_TRUE(read_body(fd, raw, 100'000));
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 "));
  EXPECT_NE(raw.find("Content-Length: 300000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(raw), std::string(bytes.begin(), bytes.begin() + 100'000));

  std::thread producer([&] {
    for (std::size_t at = 100'000; at < bytes.size(); at += 16'384) {
      if (!list->append(std::span(bytes).subspan(at, std::min<std::size_t>(16'384, bytes.size() - at)))) return;
    }
  });
  producer.join();
  EXPECT_TRUE(read_body(fd, raw, bytes.size()));
  ::close(fd);
  EXPECT_TRUE(body_of(raw) == std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(list->progress().state, FillingList::State::whole);
  EXPECT_EQ(fetch(handle).status, 404) << "a second fetch";
}

// A list that fails ends the answer before its announced length, so the fetch cannot complete; a
// fetch that goes away gives its list up, so that the producer stops; refusals leave the list.
TEST_F(MediaServerFillingLists, EndsTheAnswerEarlyWhenTheListFailsAndGivesUpAListNobodyReads) {
  const std::vector<std::uint8_t> bytes = patterned(50'000);
  auto [handle, list] = begin_filling(bytes.size());
  EXPECT_EQ(fetch(handle, "GET", "").status, 403);
  EXPECT_EQ(fetch(handle, "HEAD").status, 405);
  ASSERT_TRUE(list->append(std::span(bytes).first(1000)));
  const int fd = open_fetch(handle);
  ASSERT_GE(fd, 0);
  std::string raw;
  ASSERT_TRUE(read_body(fd, raw, 1000));
  list->fail("\"cut\"");
  EXPECT_FALSE(read_body(fd, raw, bytes.size()));
  ::close(fd);
  EXPECT_EQ(body_of(raw), std::string(bytes.begin(), bytes.begin() + 1000));

  auto [left, unread] = begin_filling(bytes.size());
  ASSERT_TRUE(unread->append(std::span(bytes).first(10)));
  const int gone = open_fetch(left);
  ASSERT_GE(gone, 0);
  std::string head;
  ASSERT_TRUE(read_body(gone, head, 10));
  ::close(gone);
  // The server notices the closed connection on its next write.
  for (int turn = 0; turn < 500 && unread->progress().state == FillingList::State::filling; ++turn) {
    if (!unread->append(std::span(bytes).subspan(10 + static_cast<std::size_t>(turn), 1))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(unread->progress().state, FillingList::State::abandoned);
}

TEST(MediaUrl, EncodesEachSegmentLikeEncodeUriComponent) {
  const std::string base = "http://127.0.0.1:1/t/";
  EXPECT_EQ(media_url(base, "/a b/c.png"), base + "a%20b/c.png");
  EXPECT_EQ(media_url(base, "/r/名/x%2F#?.mp4"), base + "r/%E5%90%8D/x%252F%23%3F.mp4");
  EXPECT_EQ(media_url(base, "/keep/-_.!~*'()/a+b&c"), base + "keep/-_.!~*'()/a%2Bb%26c");
  EXPECT_EQ(media_url(base, "//r//x/"), base + "r/x");

  const std::string script = media_page_script(base);
  EXPECT_NE(script.find("\"" + base + "\""), std::string::npos);
  EXPECT_NE(script.find("encodeURIComponent"), std::string::npos);
}

TEST(MediaType, ByLeadingBytesThenExtension) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view head;
    std::string name;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"\x89PNG\r\n\x1a\n"sv, "x.bin", "image/png"},
      {"\xFF\xD8\xFF\xE0"sv, "x.png", "image/jpeg"},  // the bytes win over a wrong extension
      {"GIF89a"sv, "x", "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, "x", "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "sv, "x", "audio/wav"},
      {"\0\0\0\x18"
       "ftypisom"sv,
       "x", "video/mp4"},
      {"\0\0\0\x14"
       "ftypqt  "sv,
       "x", "video/quicktime"},
      {"\0\0\0\x20"
       "ftypM4A "sv,
       "x", "audio/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"sv, "x", "video/webm"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"sv, "x", "video/x-matroska"},
      {"ID3\x04"sv, "x", "audio/mpeg"},
      {"\xFF\xFB\x90\x00"sv, "x", "audio/mpeg"},
      {"OggS\0"sv, "x.ogg", "audio/ogg"},
      {"fLaC"sv, "x", "audio/flac"},
      {"wOFF"sv, "x", "font/woff"},
      {"wOF2"sv, "x", "font/woff2"},
      {"OTTO"sv, "x", "font/otf"},
      {"\0\x01\0\0"sv, "x", "font/ttf"},
      {"<svg xmlns="sv, "x.SVG", "image/svg+xml"},
      {"{\"a\":1}"sv, "x.json", "application/json"},
      {"plain words"sv, "x.webm", "video/webm"},
      {"plain words"sv, "x.unknown", "application/octet-stream"},
      {""sv, "x", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_type(c.head, c.name), c.type) << c.name << " " << c.head;
  }
}

// The "?preview" addresses, with a preview cache whose work runs on threads of its own, and real
// photos made by ImageMagick at test time.
class MediaServerPreviews : public MediaServerTest {
 protected:
  void SetUp() override {
    MediaServerTest::SetUp();
    if (HasFatalFailure()) return;
    cache_dir = tree / "cache" / "previews";
    photo = publics / "images" / "photo.jpg";
    make_photo(photo);
    make_photo(root / "private.jpg");
    make_photo(publics / "closed" / "photo.jpg");
    fs::create_symlink(root / "private.jpg", publics / "link-photo.jpg");
    on_loop([this] {
      const auto on_a_thread = [](std::function<void()> job) {
        std::thread(std::move(job)).detach();
        return true;
      };
      server->serve_previews(std::make_shared<platform::PreviewCache>(cache_options()), on_a_thread);
      server->serve_posters(on_a_thread);
      return true;
    });
  }

  static void make_photo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    const std::string command = "convert -size 2000x1500 gradient:red-blue '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  platform::PreviewCacheOptions cache_options() const {
    return platform::PreviewCacheOptions{.home = tree / "cache", .below = {"previews"}};
  }

  std::size_t previews_made() const {
    if (!fs::exists(cache_dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(cache_dir), fs::directory_iterator()));
  }

  fs::path cache_dir, photo;
};

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

PictureSize picture_size(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  PictureSize size;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    size = {gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  }
  g_object_unref(loader);
  return size;
}

TEST_F(MediaServerPreviews, ServesAPhotoAsItsSmallPreviewMadeOnce) {
  open_scope();
  const auto first = request(target(photo) + "?preview");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("content-type"), "image/jpeg");
  EXPECT_EQ(first.header("content-length"), std::to_string(first.body.size()));
  EXPECT_LT(first.body.size(), fs::file_size(photo));
  EXPECT_EQ(picture_size(first.body), (PictureSize{480, 360}));
  EXPECT_EQ(previews_made(), 1u);

  const auto again = request(target(photo) + "?preview=1");
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.body == first.body);
  EXPECT_EQ(previews_made(), 1u);

  // The file itself is still what its plain address serves.
  const auto original = request(target(photo));
  EXPECT_EQ(original.body.size(), fs::file_size(photo));
}

TEST_F(MediaServerPreviews, ServesAFileThatNeedsNoPreviewAsItIs) {
  const fs::path small = publics / "images" / "small.png";
  platform::testing::make_picture(small, "320x200", "gradient:red-blue", "");
  open_scope();
  for (const fs::path& file : {small, publics / "clip.mp4"}) {
    SCOPED_TRACE(file);
    const auto response = request(target(file) + "?preview");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), fs::file_size(file));
  }
  EXPECT_EQ(previews_made(), 0u);
}

TEST_F(MediaServerPreviews, AnswersARefusedPictureWithAnErrorNeverWithTheFile) {
  // A real one-pixel PNG whose IHDR states 65535 x 65535, its CRC made right.
  const fs::path dot = tree / "dot.png";
  platform::testing::make_picture(dot, "1x1", "xc:red", "");
  const std::string bomb = platform::testing::png_stating(platform::testing::file_bytes(dot), 65535, 65535);
  std::ofstream(publics / "images" / "bomb.png", std::ios::binary) << bomb;
  open_scope();

  for (int ask = 0; ask < 2; ++ask) {  // refused again, from what the cache remembers
    const auto refused = request(target(publics / "images" / "bomb.png") + "?preview");
    EXPECT_EQ(refused.status, 422);
    EXPECT_TRUE(refused.body.empty());
  }
  // The file's own address still serves the file: only its preview is refused.
  EXPECT_EQ(request(target(publics / "images" / "bomb.png")).body.size(), bomb.size());

  // A cache that cannot be written (here, one behind a planted link) gives the photo as it is, but
  // still never the refused picture.
  on_loop([this] {
    fs::create_directories(tree / "home" / "elsewhere");
    fs::create_directory_symlink(tree / "home" / "elsewhere", tree / "home" / "previews");
    server->serve_previews(std::make_shared<platform::PreviewCache>(
                               platform::PreviewCacheOptions{.home = tree / "home", .below = {"previews"}}),
                           [](std::function<void()> job) {
                             std::thread(std::move(job)).detach();
                             return true;
                           });
    return true;
  });
  EXPECT_EQ(request(target(photo) + "?preview").body.size(), fs::file_size(photo));
  EXPECT_EQ(request(target(publics / "images" / "bomb.png") + "?preview").status, 422);
  EXPECT_TRUE(fs::is_empty(tree / "home" / "elsewhere"));
}

TEST_F(MediaServerPreviews, AnswersWithAnErrorWhenNoWorkerCanTakeThePicture) {
  open_scope();
  on_loop([this] {
    server->serve_previews(std::make_shared<platform::PreviewCache>(cache_options()),
                           [](std::function<void()>) { return false; });
    return true;
  });
  const auto response = request(target(photo) + "?preview");
  EXPECT_EQ(response.status, 503);
  EXPECT_TRUE(response.body.empty());
}

TEST_F(MediaServerPreviews, ServesAClipsPosterUnderItsChecksumNeverTheClip) {
  const fs::path clip = publics / "videos" / "phone.mp4";
  fs::create_directories(clip.parent_path());
  platform::testing::make_clip(clip, "320x180", 90);
  platform::testing::make_clip(root / "private.mp4", "320x180");
  const std::string key = platform::sha256_hex(platform::testing::file_bytes(clip));
  open_scope();

  const auto still = request(target(clip) + "?poster=" + key);
  ASSERT_EQ(still.status, 200);
  EXPECT_EQ(still.header("content-type"), "image/jpeg");
  EXPECT_EQ(picture_size(still.body), (PictureSize{180, 320}));
  EXPECT_EQ(previews_made(), 1u);

  std::string upper = key;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    std::string name;
    std::string target;
    int status;
  };
  const std::vector<Case> cases = {
      {"NoKey", target(clip) + "?poster", 400},
      {"ShortKey", target(clip) + "?poster=" + key.substr(1), 400},
      {"UpperCaseKey", target(clip) + "?poster=" + upper, 400},
      {"NoVideo", target(photo) + "?poster=" + key, 422},
      {"OutsideTheOpenDirectories", target(root / "private.mp4") + "?poster=" + key, 403},
      {"WrongToken", "/" + std::string(64, '0') + media_url("", clip) + "?poster=" + key, 404},
      {"Missing", target(publics / "videos" / "gone.mp4") + "?poster=" + key, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = request(c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(response.body.empty());
  }
  EXPECT_EQ(previews_made(), 1u);
}

TEST_F(MediaServerPreviews, RefusesAPreviewWhereverTheFileIsRefused) {
  struct Case {
    std::string name;
    std::string target;
    int status;
    std::string host;
  };
  auto before_scope = request(target(photo) + "?preview");
  EXPECT_EQ(before_scope.status, 403);
  open_scope();
  const std::string local = "127.0.0.1:" + std::to_string(port);
  const std::vector<Case> cases = {
      {"WrongToken", "/" + std::string(64, '0') + media_url("", photo), 404, local},
      {"OtherHost", target(photo), 403, "rebound.example:" + std::to_string(port)},
      {"OutsideTheOpenDirectories", target(root / "private.jpg"), 403, local},
      {"SymlinkOutOfScope", target(publics / "link-photo.jpg"), 403, local},
      {"ClosedInsideOpen", target(publics / "closed" / "photo.jpg"), 403, local},
      {"DotDot", base_path + media_url("", publics) + "/../private.jpg", 403, local},
      {"Missing", target(publics / "images" / "gone.jpg"), 404, local},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = request(c.target + "?preview", "GET", "", c.host);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body.find("\xFF\xD8\xFF"), std::string::npos);
  }
  EXPECT_EQ(previews_made(), 0u);
}

// At the program's end the preview workers drop the jobs still queued, each holding a paused
// answer: the server lets go of them on its context, and its peers may still come and go.
TEST_F(MediaServerPreviews, APreviewDroppedUnmadeLeavesTheServerWhole) {
  auto queued = std::make_shared<std::vector<std::function<void()>>>();  // the server's loop only
  on_loop([&] {
    server->serve_previews(std::make_shared<platform::PreviewCache>(cache_options()),
                           [queued](std::function<void()> job) {
                             queued->push_back(std::move(job));
                             return true;
                           });
    return true;
  });
  open_scope();
  const std::string asked = "GET " + target(photo) + "?preview HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n";
  std::vector<int> peers;
  for (int i = 0; i < 3; ++i) {
    const int fd = open_client(port, asked);
    ASSERT_GE(fd, 0);
    peers.push_back(fd);
  }
  for (int i = 0; i < 1000 && on_loop([&] { return queued->size(); }) < peers.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(on_loop([&] { return queued->size(); }), peers.size());
  on_loop([&] {
    queued->clear();
    return true;
  });
  // The peers of the dropped answers leave; the server, told on its context, carries on.
  for (int fd : peers) ::close(fd);
  const auto file = request(target(publics / "image.png"));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, png_bytes);
  EXPECT_EQ(previews_made(), 0u);
}

}  // namespace
}  // namespace shell
