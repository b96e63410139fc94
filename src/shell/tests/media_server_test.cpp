#include "shell/media_server.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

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

// The media server on its own main loop in a thread, over a small fixture tree:
//   root/public/{image.png, clip.mp4, big.bin, 名前 a (1).json, link-in, link-out, fifo, sub/, closed/}
//   root/accounts/x.png, root/secret.txt, other/image.png
class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/media-server-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tree = fs::canonical(pattern);
    root = tree / "root";
    publics = root / "public";
    write_file(publics / "image.png", png_bytes);
    write_file(publics / "clip.mp4", std::string("\0\0\0\x18" "ftypisom", 12) + std::string(100, 'v'));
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
    if (loop != nullptr) g_main_loop_quit(loop);
    if (worker.joinable()) worker.join();
    fs::remove_all(tree);
  }

  void run_loop() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop = g_main_loop_new(context, FALSE);
    server = std::make_unique<MediaServer>(app_origin);
    auto outcome = server->start();
    // Bounded in time: the loop ends by itself even if a test never stops it.
    GSource* deadline = g_timeout_source_new_seconds(120);
    g_source_set_callback(
        deadline, [](gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); return G_SOURCE_REMOVE; },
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

  fs::path tree, root, publics;
  std::string big;
  std::unique_ptr<MediaServer> server;
  std::uint16_t port = 0;
  std::string base_path;  // "/TOKEN/"

 private:
  std::thread worker;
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
      : name(std::move(name_)), target(std::move(target_)), status(status_), method(std::move(method_)),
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
    ::testing::Values(
        Refusal{"WrongToken", "/" + std::string(64, '0') + "/{root}/public/image.png", 404},
        Refusal{"NoToken", "/{root}/public/image.png", 404},
        Refusal{"OtherHost", "{base}{root}/public/image.png", 403, "GET", "rebound.example:{port}"},
        Refusal{"LocalhostByName", "{base}{root}/public/image.png", 403, "GET", "localhost:{port}"},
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
    ::testing::Values(RangeCase{"Closed", "bytes=2-5", 206, "bytes 2-5/{size}", 2, 4},
                      RangeCase{"Open", "bytes=3145700-", 206, "bytes 3145700-3145850/{size}", 3145700, 151},
                      RangeCase{"Suffix", "bytes=-3", 206, "bytes 3145848-3145850/{size}", big_size - 3, 3},
                      RangeCase{"AcrossChunks", "bytes=262000-600000", 206, "bytes 262000-600000/{size}", 262000,
                                338001},
                      RangeCase{"EndBeyondTheFile", "bytes=10-99999999", 206, "bytes 10-3145850/{size}", 10,
                                big_size - 10},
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
      {"\0\0\0\x18" "ftypisom"sv, "x", "video/mp4"},
      {"\0\0\0\x14" "ftypqt  "sv, "x", "video/quicktime"},
      {"\0\0\0\x20" "ftypM4A "sv, "x", "audio/mp4"},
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

}  // namespace
}  // namespace shell
