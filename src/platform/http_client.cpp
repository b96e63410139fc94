#include "platform/http_client.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ca_bundle.h"
#include "platform/owned_ptr.h"
#include "platform/text.h"

namespace platform {
namespace {

using SlistPtr = OwnedPtr<curl_slist, curl_slist_free_all>;
using CurlPtr = OwnedPtr<CURL, curl_easy_cleanup>;

// A name or value that could end the header line early would let a caller inject headers.
bool header_text_ok(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == ':') return false;
  }
  return true;
}

// A header line's value without the blanks around it and the line's own end.
std::string_view trim_blanks(std::string_view text) { return trim(text, " \t\r\n"); }

// What the curl callbacks collect during one exchange.
struct Exchange {
  HttpResponse response;
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const HeadCheck* head_check = nullptr;
  const HeadReader* head_reader = nullptr;
  bool head_checked = false;
  std::string sink_error;
  bool sink_failed = false;
  bool head_complete = false;  // the final (non-1xx) head has ended
  bool interim = false;        // the head being read is a 1xx head
  const StreamedBody* upload = nullptr;
  std::uint64_t uploaded = 0;
  std::string source_error;
  bool source_failed = false;
  std::string head_error;  // the final head itself is malformed
};

// RFC 9110 (8.6): an answer whose Content-Length headers (or the members of one list) disagree
// cannot be framed; curl would take the first, so the answer is refused.
bool lengths_agree(const HttpHeaders& headers) {
  std::optional<std::string_view> first;
  for (const auto& [name, value] : headers) {
    if (!ascii_iequals(name, "content-length")) continue;
    std::string_view rest = value;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view member = trim_blanks(rest.substr(0, comma));
      if (!first) first = member;
      if (member != *first) return false;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return true;
}

// Runs the caller's head check once; false when it refused the answer.
bool check_head(Exchange& exchange) {
  if ((exchange.head_check == nullptr && exchange.head_reader == nullptr) || exchange.head_checked) return true;
  exchange.head_checked = true;
  long status = 0;
  char* url = nullptr;
  curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(exchange.curl, CURLINFO_EFFECTIVE_URL, &url);
  const std::string_view url_text = url != nullptr ? url : "";
  std::expected<void, std::string> accepted;
  if (exchange.head_check != nullptr) accepted = (*exchange.head_check)(static_cast<std::uint16_t>(status), url_text);
  if (accepted && exchange.head_reader != nullptr) {
    accepted =
        (*exchange.head_reader)(ResponseHead{static_cast<std::uint16_t>(status), url_text, exchange.response.headers});
  }
  if (!accepted) {
    exchange.sink_failed = true;
    exchange.sink_error = std::move(accepted.error());
    return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // Every status line starts a new head: 1xx interim heads must not leak into the final one.
    exchange->response.headers.clear();
    exchange->head_complete = false;
    const auto space = line.find(' ');
    exchange->interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    if (!exchange->interim) {
      if (!lengths_agree(exchange->response.headers)) {
        exchange->head_error = "the answer has Content-Length headers that disagree";
        return 0;  // curl aborts the transfer with CURLE_WRITE_ERROR
      }
      exchange->head_complete = true;
      if (!check_head(*exchange)) return 0;  // curl aborts the transfer with CURLE_WRITE_ERROR
    }
    return length;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation belongs to the previous value.
    if (!exchange->response.headers.empty()) {
      auto& value = exchange->response.headers.back().second;
      value += ' ';
      value += trim_blanks(line);
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  exchange->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                          std::string(trim_blanks(line.substr(colon + 1))));
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  exchange->head_complete = true;
  if (!check_head(*exchange)) return 0;
  if (exchange->sink == nullptr) {
    exchange->response.body.append(data, length);
    return length;
  }
  auto accepted = (*exchange->sink)(std::string_view(data, length));
  if (!accepted) {
    exchange->sink_failed = true;
    exchange->sink_error = std::move(accepted.error());
    return 0;  // curl aborts the transfer with CURLE_WRITE_ERROR
  }
  return length;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::uint64_t left = exchange->upload->size - exchange->uploaded;
  if (left == 0) return 0;
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
  auto given = exchange->upload->source(std::span<char>(buffer, room));
  if (!given || *given == 0 || *given > room) {
    exchange->source_failed = true;
    exchange->source_error = !given ? std::move(given.error())
                                    : std::string("the request body did not give its declared length");
    return CURL_READFUNC_ABORT;
  }
  exchange->uploaded += *given;
  return *given;
}

// The caller's headers as curl's list, with curl's own Accept, Content-Type and Expect taken out
// where the caller gives none of them.
std::expected<SlistPtr, HttpError> header_list(const HttpRequest& request) {
  SlistPtr headers;
  auto append = [&headers](const std::string& line) -> bool {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    static_cast<void>(headers.release());
    headers.reset(grown);
    return true;
  };
  bool has_accept = false;
  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (!header_name_ok(name) || !header_text_ok(value)) {
      return std::unexpected(HttpError{HttpStage::client, "a request header is not a valid header line"});
    }
    has_accept = has_accept || ascii_iequals(name, "accept");
    has_content_type = has_content_type || ascii_iequals(name, "content-type");
    has_expect = has_expect || ascii_iequals(name, "expect");
    // "Name:" would delete curl's header of that name; "Name;" sends it with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected(HttpError{HttpStage::client, "out of memory"});
    }
  }
  bool removed = true;
  if (!has_accept) removed = removed && append("Accept:");
  if (!has_content_type) removed = removed && append("Content-Type:");
  if (!has_expect) removed = removed && append("Expect:");
  if (!removed) return std::unexpected(HttpError{HttpStage::client, "out of memory"});
  return headers;
}

// Whether a kept connection is as its exchange left it: nothing has arrived on it since, and its
// peer has not closed it. Bytes an origin sent after its answer (an answer too many, more body than
// its Content-Length said) would otherwise be read as the next exchange's answer: curl 7.88 takes
// an idle TLS connection with bytes waiting for a live one.
bool quiet(curl_socket_t socket) {
  pollfd watched{socket, POLLIN | POLLPRI | POLLRDHUP, 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

// Handles kept between exchanges, each with the connection its last exchange left open. A new TCP
// connection and TLS handshake cost each exchange tens of milliseconds before the answer's first
// byte (the handshake, then a congestion window that starts small), so an exchange that may keep
// its connection borrows an idle handle and curl takes that handle's connection again where the
// origin and every TLS setting match (trusted roots included) and the peer has not closed it. A
// handle serves one exchange at a time; curl does not support one connection cache shared by
// threads that run exchanges at once.
//
// Only a connection whose exchange ended cleanly is kept, and only while it stays quiet. Bytes
// beyond an answer that arrived in the same read as it never reach a poll: curl closes the
// connection over them itself when the answer had a Content-Length ("excess found in a read"), and
// drops them after a chunked answer's last chunk or a HEAD's head. What arrives only after the
// handle was taken again, while its request is on its way, cannot be told from that request's
// answer.
class KeptHandles {
 public:
  // A quiet idle handle, or a new one; null when none could be made.
  CurlPtr take() {
    std::vector<CurlPtr> stale;  // closed once the lock is given up: a TLS close writes to the peer
    {
      std::lock_guard lock(mutex_);
      while (!idle_.empty()) {
        Idle idle = std::move(idle_.back());
        idle_.pop_back();
        if (quiet(idle.socket)) return std::move(idle.handle);
        stale.push_back(std::move(idle.handle));
      }
    }
    return CurlPtr(curl_easy_init());
  }
  // After a clean exchange, back among the idle ones with its connection and its options cleared
  // (they point into the exchange that has ended); after any other end (a refused head, a sink's
  // error, a body cut short or late, a time-out), or beyond a few idle handles, it is closed with
  // its connection.
  void give_back(CurlPtr handle, bool clean) {
    // Noted before the reset, which forgets which connection the handle last used.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (clean && curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) socket = CURL_SOCKET_BAD;
    if (socket == CURL_SOCKET_BAD) return;
    curl_easy_reset(handle.get());
    std::lock_guard lock(mutex_);
    if (idle_.size() < most_idle) idle_.push_back(Idle{std::move(handle), socket});
  }

 private:
  struct Idle {
    CurlPtr handle;
    curl_socket_t socket;  // the connection's, which the idle handle keeps open
  };
  static constexpr std::size_t most_idle = 4;
  std::mutex mutex_;
  std::vector<Idle> idle_;  // guarded by mutex_
};

KeptHandles& kept_handles() {
  static KeptHandles handles;
  return handles;
}

// Only an exchange that asks, and that may be sent twice, takes a kept connection or leaves one:
// curl sends a request again on a fresh connection when a kept one turns out closed before any
// answer, which for a write could carry it out twice, and a streamed body cannot be read again.
bool may_keep_connection(const HttpRequest& request) {
  return request.keep_connection && (request.method == "GET" || request.method == "HEAD") && !request.streamed_body;
}

// Every option of one exchange; curl reads `error_buffer` and `ca_blob` until the exchange ends.
std::expected<void, HttpError> set_options(CURL* curl, const HttpRequest& request, bool keep, Exchange& exchange,
                                           curl_slist* headers, char* error_buffer, const curl_blob& ca_blob) {
  bool set = true;
  auto opt = [&set](CURLcode code) { set = set && code == CURLE_OK; };
  opt(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer));
  opt(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  opt(curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L));
  opt(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  opt(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
  opt(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  opt(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  if (!keep) {
    opt(curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L));
    opt(curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L));
  }
  opt(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())));
  opt(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count())));
  // Only the compiled-in roots: drop the CA file and directory curl was built to read at run time.
  opt(curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr));
  opt(curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr));
  opt(curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca_blob));
  opt(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  opt(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  opt(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  std::optional<std::string_view> body = request.borrowed_body;
  if (!body && request.body) body = *request.body;
  if (request.streamed_body) {
    if (!request.streamed_body->source) {
      return std::unexpected(HttpError{HttpStage::client, "the streamed request body has no source"});
    }
    // UPLOAD reads the body through the callback; the method stays the caller's.
    opt(curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L));
    opt(curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.streamed_body->size)));
    opt(curl_easy_setopt(curl, CURLOPT_READFUNCTION, &on_read));
    opt(curl_easy_setopt(curl, CURLOPT_READDATA, &exchange));
  } else if (body) {
    // A null pointer here would make curl read the body from standard input.
    const char* data = body->empty() ? "" : body->data();
    opt(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())));
    opt(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data));
  } else if (request.method == "HEAD") {
    opt(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L));
  }
  opt(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers));
  opt(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header));
  opt(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange));
  opt(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body));
  opt(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange));
  if (!set) {
    return std::unexpected(HttpError{HttpStage::client, error_buffer[0] != '\0' ? std::string(error_buffer)
                                                                                : std::string("client set-up failed")});
  }
  return {};
}

// The exchange's answer, or the error of the step that failed: the head, the sink, the body's
// source, or curl's own.
std::expected<HttpResponse, HttpError> exchange_outcome(CURLcode result, Exchange& exchange, bool head_refused,
                                                        const char* error_buffer) {
  if (result != CURLE_OK) {
    if (!exchange.head_error.empty()) return std::unexpected(HttpError{HttpStage::send, exchange.head_error});
    if (exchange.sink_failed) return std::unexpected(HttpError{HttpStage::sink, exchange.sink_error});
    if (exchange.source_failed) return std::unexpected(HttpError{HttpStage::source, exchange.source_error});
    std::string text = curl_easy_strerror(result);
    if (error_buffer[0] != '\0') text += std::string(" (") + error_buffer + ")";
    return std::unexpected(HttpError{exchange.head_complete ? HttpStage::receive : HttpStage::send, std::move(text)});
  }
  if (head_refused) return std::unexpected(HttpError{HttpStage::sink, exchange.sink_error});
  // curl takes a connection closed inside the head for a finished answer; it is not one.
  if (!exchange.head_complete) {
    return std::unexpected(HttpError{HttpStage::send, "the connection closed before the answer's head was complete"});
  }
  return std::move(exchange.response);
}

std::once_flag global_init_once;
CURLcode global_init_result = CURLE_OK;

}  // namespace

struct HttpClient::Handle {
  CurlPtr curl;
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create() {
  std::call_once(global_init_once, [] { global_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_init_result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global_init_result)));
  auto handle = std::make_unique<Handle>();
  handle->curl.reset(curl_easy_init());
  if (!handle->curl) return std::unexpected(std::string("the HTTP client could not be initialised"));
  return HttpClient(std::move(handle));
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, const BodySink* sink,
                                                        const HeadCheck* head_check) {
  if (!handle_ || !handle_->curl) {
    return std::unexpected(HttpError{HttpStage::client, "the HTTP client was already used"});
  }
  auto headers = header_list(request);
  if (!headers) return std::unexpected(std::move(headers.error()));
  CurlPtr kept = may_keep_connection(request) ? kept_handles().take() : CurlPtr();
  CURL* curl = kept ? kept.get() : handle_->curl.get();

  Exchange exchange;
  exchange.curl = curl;
  exchange.sink = sink;
  exchange.head_check = head_check;
  exchange.head_reader = request.head_reader;
  if (request.streamed_body) exchange.upload = &*request.streamed_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // curl only reads the blob; the bundle lives in read-only data for the life of the program.
  const std::string_view ca = request.trusted_roots_pem.empty() ? ca_bundle() : request.trusted_roots_pem;
  curl_blob ca_blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};

  if (auto set = set_options(curl, request, static_cast<bool>(kept), exchange, headers->get(), error_buffer, ca_blob);
      !set) {
    return std::unexpected(std::move(set.error()));
  }

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  char* effective_url = nullptr;
  // An answer whose head ended without a blank line the callback saw still passes the check.
  const bool head_refused = result == CURLE_OK && exchange.head_complete && !check_head(exchange);
  if (result == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
    exchange.response.status = static_cast<std::uint16_t>(status);
    exchange.response.url = effective_url != nullptr ? std::string(effective_url) : request.url;
  }
  // The handle is spent: a second send would carry this exchange's options.
  handle_.reset();
  if (kept) kept_handles().give_back(std::move(kept), result == CURLE_OK && !head_refused && exchange.head_complete);
  return exchange_outcome(result, exchange, head_refused, error_buffer);
}

bool valid_header_value(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

bool visible_ascii_header_value(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> relay_method(std::string_view method) {
  std::string upper = ascii_uppered(method);
  if (upper == "GET" || upper == "PUT" || upper == "POST" || upper == "PATCH" || upper == "DELETE") return upper;
  return std::nullopt;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace platform
