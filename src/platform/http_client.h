#pragma once
// One HTTP exchange over libcurl, made with a client built for that exchange alone: HTTP/1.1, no
// redirect followed, trust only in the root certificates compiled into the program, the caller's
// headers exactly as given and nothing else of curl's defaults that a peer could notice (no
// Accept, no form Content-Type, no Expect: 100-continue). Nothing is logged: header values are
// session tokens.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Gives the next bytes of a streamed request body: fills the front of `buffer` and returns how
// many bytes it put there, at least one while any of the declared size is left. An error aborts
// the exchange, which then fails as `HttpStage::source` with the error's text.
using BodySource = std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)>;

// A request body read piece by piece while it is sent, so a body of any size costs one small
// buffer. `size` is sent as the Content-Length; the source must give exactly that many bytes.
struct StreamedBody {
  std::uint64_t size = 0;
  BodySource source;
};

// The final head of an answer as a head reader sees it, before any of its body.
struct ResponseHead {
  std::uint16_t status = 0;
  std::string_view url;
  const HttpHeaders& headers;  // names as the server wrote them, values without surrounding blanks
};

// Reads the final head once, after any `HeadCheck`; an error aborts the exchange as `sink`.
using HeadReader = std::function<std::expected<void, std::string>(const ResponseHead& head)>;

struct HttpRequest {
  std::string method;  // sent as written ("GET", "PATCH" ...)
  std::string url;     // absolute http(s) URL; its target is sent byte for byte, dot segments included
  HttpHeaders headers;  // sent in order; an empty value is sent as an empty header
  std::optional<std::string> body;  // nullopt: no body at all; "" an empty body
  // Sent instead of `body` when set, without a copy. The bytes must outlive `send`.
  std::optional<std::string_view> borrowed_body;
  // Sent instead of both when set.
  std::optional<StreamedBody> streamed_body;
  // Sees the final head's headers before any of the body (a size limit, a buffer reservation).
  const HeadReader* head_reader = nullptr;
  // PEM roots trusted instead of the compiled-in bundle; empty: the bundle. Only the test builds
  // set it (a throw-away CA of a loopback fake). The text must outlive `send`.
  std::string_view trusted_roots_pem;
  // The exchange may take a connection to the same origin that an earlier one left open, and leave
  // its own open for the next: a new connection costs tens of milliseconds before the answer's
  // first byte. Only a GET or HEAD without a streamed body keeps one, since curl sends a request
  // again on a fresh connection when a kept one turns out closed before any answer; only after an
  // exchange that ended cleanly (its head accepted, its body read to its end, nothing refused, no
  // time-out), and it is taken again only while nothing has arrived on it since. Off: the exchange
  // has a connection of its own, closed after it.
  bool keep_connection = false;
  std::chrono::milliseconds connect_timeout{15'000};  // TCP and TLS handshake
  std::chrono::milliseconds total_timeout{300'000};   // the whole exchange, body read included
};

struct HttpResponse {
  std::uint16_t status = 0;
  // The final head's headers in arrival order (the heads of 1xx interim answers are dropped),
  // names as the server wrote them, values without surrounding blanks.
  HttpHeaders headers;
  std::string url;   // the final URL; without redirects, the request URL
  std::string body;  // empty when the body went to a sink
};

enum class HttpStage {
  client,   // no client could be built, or the request itself is malformed
  send,     // connecting, TLS, sending, or waiting for the answer's head failed
  receive,  // the head arrived, reading the body failed (the total time-out included)
  sink,     // the body sink refused a chunk; `text` is the sink's own error
  source,   // the streamed request body failed; `text` is the source's own error
};

struct HttpError {
  HttpStage stage = HttpStage::send;
  std::string text;
};

// Takes each chunk of the answer body as it arrives; an error aborts the exchange.
using BodySink = std::function<std::expected<void, std::string>(std::string_view chunk)>;

// Sees the final head (status and final URL) once, before any byte of the body reaches the sink;
// an error aborts the exchange there, so a refused answer's body is never read. Fails as `sink`.
using HeadCheck = std::function<std::expected<void, std::string>(std::uint16_t status, std::string_view url)>;

// A client for one exchange. Building it is where libcurl's own set-up can fail.
class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // The body is collected into the response, or, with a sink, handed to it chunk by chunk. The
  // status is not judged: a 404 or a 302 is an answer, unless `head_check` refuses it.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request, const BodySink* sink = nullptr,
                                              const HeadCheck* head_check = nullptr);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A header value that cannot end or split the header line: no byte below 0x20 but tab, no DEL.
// Bytes above 0x7F are allowed.
bool valid_header_value(std::string_view value);
// A value an answer's header list keeps: visible ASCII and tab only.
bool visible_ascii_header_value(std::string_view value);
// The five methods a relay sends, upper-cased ("patch" is PATCH); nullopt for any other.
std::optional<std::string> relay_method(std::string_view method);

// The standard reason phrase of a status ("Not Found", "Locked"); empty for one without.
std::string_view reason_phrase(std::uint16_t status);

}  // namespace platform
