#include "shell/app_scheme.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glib_ptr.h"
#include "shell/byte_store.h"
#include "shell/rules.h"
#include "shell/shell.h"

namespace shell {

using platform::adopt;
using platform::GBytesPtr;
using platform::GObjectPtr;

namespace {

// The asset of a request on the app origin; anything else is not found.
std::expected<Asset, AssetError> asset_for(WebKitURISchemeRequest* request, const AssetTable* assets) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto origin = parse_origin(uri != nullptr ? uri : "");
  auto app = parse_origin(app_origin);
  if (assets == nullptr || !origin || !app || *origin != *app) return std::unexpected(AssetError::not_found);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto key = asset_key_for_path(raw_path != nullptr ? raw_path : "");
  if (!key) return std::unexpected(AssetError::not_found);
  return load_asset(*assets, *key);
}

GObjectPtr<WebKitURISchemeResponse> found_response(Asset& asset) {
  // The bytes move into the stream's GBytes and are freed with it.
  auto* owner = new std::string(std::move(asset.bytes));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owner->data(), owner->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owner));
  gsize length = g_bytes_get_size(bytes.get());
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset.mime_type).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  return response;
}

GObjectPtr<WebKitURISchemeResponse> failed_response(AssetError error) {
  static constexpr char body[] = "not found";
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr));
  GObjectPtr<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(stream.get(), sizeof body - 1));
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  bool corrupt = error == AssetError::corrupt;
  webkit_uri_scheme_response_set_status(response.get(), corrupt ? 500 : 404,
                                        corrupt ? "Internal Server Error" : "Not Found");
  return response;
}

// What the scheme serves: the embedded page, and the byte lists on their way to and from it.
struct SchemeSources {
  const AssetTable* assets;
  ByteStore* byte_lists;
};

GObjectPtr<WebKitURISchemeResponse> bytes_response(std::vector<std::uint8_t> bytes) {
  auto* owner = new std::vector<std::uint8_t>(std::move(bytes));
  GBytesPtr wrapped(g_bytes_new_with_free_func(
      owner->data(), owner->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
      owner));
  const gsize length = g_bytes_get_size(wrapped.get());
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(wrapped.get()));
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  return response;
}

GObjectPtr<WebKitURISchemeResponse> text_response(guint status, const char* reason, std::string text) {
  auto* owner = new std::string(std::move(text));
  GBytesPtr wrapped(g_bytes_new_with_free_func(
      owner->data(), owner->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owner));
  const gsize length = g_bytes_get_size(wrapped.get());
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(wrapped.get()));
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  return response;
}

// The size of a body WebKit holds whole (a memory stream), or -1; the stream is left at its start.
goffset known_size(GInputStream* body) {
  if (!G_IS_SEEKABLE(body) || !g_seekable_can_seek(G_SEEKABLE(body))) return -1;
  GSeekable* seekable = G_SEEKABLE(body);
  if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return -1;
  const goffset size = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, 0, G_SEEK_SET, nullptr, nullptr)) return -1;
  return size;
}

// The request's body, at most `limit` bytes; nullopt when it holds more or cannot be read. A body
// of known size is read straight into place; any other in pieces joined once (a vector grown as it
// goes would hold up to three times the body at its last growth).
std::optional<std::vector<std::uint8_t>> request_body(WebKitURISchemeRequest* request, std::size_t limit) {
  GObjectPtr<GInputStream> body = adopt(webkit_uri_scheme_request_get_http_body(request));
  std::vector<std::uint8_t> bytes;
  if (!body) return bytes;
  if (const goffset size = known_size(body.get()); size >= 0) {
    if (static_cast<std::uint64_t>(size) > limit) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(size));
    gsize got = 0;
    if (!g_input_stream_read_all(body.get(), bytes.data(), bytes.size(), &got, nullptr, nullptr) ||
        got != bytes.size()) {
      return std::nullopt;
    }
    return bytes;
  }
  constexpr std::size_t step = 1 << 20;
  std::vector<std::vector<std::uint8_t>> pieces;
  std::size_t total = 0;
  for (;;) {
    std::vector<std::uint8_t> piece(step);
    gsize got = 0;
    if (!g_input_stream_read_all(body.get(), piece.data(), step, &got, nullptr, nullptr)) return std::nullopt;
    total += got;
    if (total > limit) return std::nullopt;
    piece.resize(got);
    if (got > 0) pieces.push_back(std::move(piece));
    if (got < step) break;
  }
  bytes.reserve(total);
  for (auto& piece : pieces) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    piece = {};
  }
  return bytes;
}

// The whole length of a list that the page posts, as its first piece states it
// (`byte_list_length_header`); nullopt when the request states none. A statement that is not a
// decimal number is refused as one too long for the store.
std::optional<std::uint64_t> stated_length(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, std::string(byte_list_length_header).c_str());
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return length;
}

// "/.bridge-bytes": the page posts the first piece of a list with the list's whole length stated,
// and gets the handle it names the list by; "POST /.bridge-bytes/HANDLE": the next piece of that
// list; "GET /.bridge-bytes/HANDLE": the page fetches an answer's list. Only the window the list
// belongs to reaches it. No body is read further than one piece (`byte_list_piece`) or than the
// list still awaits, and a body without a stated length is refused unread: WebKit holds each body
// whole, so a body without these bounds would cost the program its size several times over.
GObjectPtr<WebKitURISchemeResponse> byte_list_response(WebKitURISchemeRequest* request, std::string_view path,
                                                       ByteStore& store) {
  const void* owner = webkit_uri_scheme_request_get_web_view(request);
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = raw_method != nullptr ? raw_method : "GET";
  const std::size_t most = ByteStoreLimits{}.max_bytes;
  if (path == byte_list_path && method == "POST") {
    const std::optional<std::uint64_t> length = stated_length(request);
    if (!length) return text_response(411, "Length Required", "");
    if (*length > most) return text_response(413, "Content Too Large", "");
    const auto whole = static_cast<std::size_t>(*length);
    auto bytes = request_body(request, std::min(whole, byte_list_piece));
    if (!bytes) return text_response(413, "Content Too Large", "");
    auto handle = store.begin(owner, whole, std::move(*bytes));
    if (!handle) return text_response(413, "Content Too Large", "");
    return text_response(200, "OK", std::move(*handle));
  }
  if (path.starts_with(byte_list_path) && path.size() > byte_list_path.size() && path[byte_list_path.size()] == '/') {
    const std::string_view handle = path.substr(byte_list_path.size() + 1);
    if (method == "POST") {
      const std::optional<std::size_t> missing = store.missing(owner, handle);
      if (!missing) return text_response(404, "Not Found", "");
      // A piece longer than a piece, or than what the list still awaits, is read no further.
      auto piece = request_body(request, std::min(*missing, byte_list_piece));
      if (!piece || !store.append(owner, handle, *piece)) {
        (void)store.take(owner, handle);
        return text_response(413, "Content Too Large", "");
      }
      return text_response(200, "OK", "");
    }
    if (method == "GET") {
      auto bytes = store.take(owner, handle);
      if (!bytes) return text_response(404, "Not Found", "");
      return bytes_response(std::move(*bytes));
    }
  }
  return text_response(405, "Method Not Allowed", "");
}

bool is_byte_list_path(std::string_view path) {
  return path == byte_list_path || (path.starts_with(byte_list_path) && path.size() > byte_list_path.size() &&
                                    path[byte_list_path.size()] == '/');
}

void finish(WebKitURISchemeRequest* request, WebKitURISchemeResponse* response, const char* content_type,
            const char* cache) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers set as a whole replace the content type given above, so it is repeated here.
  soup_message_headers_replace(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Cache-Control", cache);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The page loads its modules and style sheets with `crossorigin`, which WebKit checks on a
  // custom scheme even when the request stays on the app origin.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(app_origin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& sources = *static_cast<const SchemeSources*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path != nullptr ? raw_path : "";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (sources.byte_lists != nullptr && is_byte_list_path(path) && is_app_url(uri != nullptr ? uri : "")) {
    GObjectPtr<WebKitURISchemeResponse> response = byte_list_response(request, path, *sources.byte_lists);
    finish(request, response.get(), "application/octet-stream", "no-store");
    return;
  }
  auto asset = asset_for(request, sources.assets);
  GObjectPtr<WebKitURISchemeResponse> response = asset ? found_response(*asset) : failed_response(asset.error());
  finish(request, response.get(), asset ? std::string(asset->mime_type).c_str() : "text/plain", "no-cache");
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable* assets, ByteStore* byte_lists) {
  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_scheme_request,
                                         new SchemeSources{assets, byte_lists},
                                         [](gpointer data) { delete static_cast<SchemeSources*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell
