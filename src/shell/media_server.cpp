#include "shell/media_server.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/file_ops.h"
#include "platform/file_type.h"
#include "platform/glib_ptr.h"
#include "platform/path_components.h"
#include "platform/preview_cache.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "shell/media_byte_lists.h"
#include "shell/media_connections.h"

namespace shell {

using platform::adopt;
using platform::GBytesPtr;
using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;
using platform::UniqueFd;

namespace fs = std::filesystem;

namespace {

// ---- Paths ---------------------------------------------------------------------------------------

std::optional<fs::path> real_path(const fs::path& path) {
  auto resolved = platform::system_file_ops().real_path(path.native());
  if (!resolved) return std::nullopt;
  return fs::path(std::move(*resolved));
}

// A directory opened to the page: the path it was opened by, and its canonical form at that moment.
// Only the canonical form decides what is served, so a link put in place of the directory (or of a
// directory above it) afterwards widens nothing.
struct OpenDirectory {
  fs::path named;
  fs::path canonical;
};

std::expected<fs::path, std::string> absolute_directory(const fs::path& directory) {
  if (!directory.is_absolute()) return std::unexpected("not an absolute path: " + directory.string());
  return directory;
}

enum class PathProblem { malformed, no_token };

// The local path named by a request path "/TOKEN/seg/seg...": every segment decoded once, and
// none that could step out of the path it spells ("", ".", "..", or one holding "/" or NUL).
std::expected<fs::path, PathProblem> local_path(std::string_view request_path, std::string_view token) {
  if (request_path.empty() || request_path.front() != '/') return std::unexpected(PathProblem::malformed);
  request_path.remove_prefix(1);
  const auto slash = request_path.find('/');
  if (slash == std::string_view::npos || !equal_in_constant_time(request_path.substr(0, slash), token)) {
    return std::unexpected(PathProblem::no_token);
  }
  request_path.remove_prefix(slash + 1);
  if (request_path.empty()) return std::unexpected(PathProblem::malformed);
  std::string local;
  while (true) {
    const auto end = request_path.find('/');
    const auto decoded = platform::percent_decode_strict(request_path.substr(0, end));
    if (!decoded || decoded->empty() || *decoded == "." || *decoded == ".." ||
        decoded->find('/') != std::string::npos || decoded->find('\0') != std::string::npos) {
      return std::unexpected(PathProblem::malformed);
    }
    local.append("/").append(*decoded);
    if (end == std::string_view::npos) break;
    request_path.remove_prefix(end + 1);
  }
  return fs::path(local);
}

// ---- Ranges --------------------------------------------------------------------------------------

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

enum class RangeKind { whole, partial, unsatisfiable };

struct RangeAnswer {
  RangeKind kind = RangeKind::whole;
  ByteRange range;
};

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// HTTP's optional white space.
std::string_view trim(std::string_view text) { return platform::trim(text, " \t"); }

// One byte range of a file of `size` bytes. A header that is not a single valid byte range is
// ignored and the whole file is sent, as HTTP allows.
RangeAnswer answer_range(const char* header, std::uint64_t size) {
  if (header == nullptr) return {};
  std::string_view spec = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (spec.size() < unit.size() || g_ascii_strncasecmp(spec.data(), unit.data(), unit.size()) != 0) return {};
  spec = trim(spec.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const auto first = trim(spec.substr(0, dash));
  const auto last = trim(spec.substr(dash + 1));
  if (first.empty()) {
    const auto suffix = parse_number(last);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {RangeKind::unsatisfiable, {}};
    const std::uint64_t length = std::min(*suffix, size);
    return {RangeKind::partial, {size - length, length}};
  }
  const auto start = parse_number(first);
  if (!start) return {};
  std::uint64_t end = size == 0 ? 0 : size - 1;
  if (!last.empty()) {
    const auto given = parse_number(last);
    if (!given || *given < *start) return {};
    end = std::min(end, *given);
  }
  if (*start >= size) return {RangeKind::unsatisfiable, {}};
  return {RangeKind::partial, {*start, end - *start + 1}};
}

// ---- Bodies --------------------------------------------------------------------------------------

constexpr std::size_t chunk_size = 256 * 1024;

// The part of a file still to be sent. Owned by the message's "wrote-chunk" handler, so the file
// closes when the message is finalized, whether it finished or the peer went away.
struct Transfer {
  UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
};

// Appends the next chunk to the body. A file that shrank or cannot be read any more cannot give
// the promised length: the connection is dropped, so the peer sees a cut answer, not a wrong one.
void append_next_chunk(SoupServerMessage* msg, Transfer& transfer) {
  if (transfer.remaining == 0) return;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, transfer.remaining));
  GCharPtr buffer(static_cast<char*>(g_malloc(wanted)));
  ssize_t got = -1;
  do {
    got = ::pread(transfer.fd.get(), buffer.get(), wanted, static_cast<off_t>(transfer.offset));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    transfer.remaining = 0;
    g_idle_add_full(G_PRIORITY_DEFAULT, drop_connection, g_object_ref(msg), g_object_unref);
    return;
  }
  const auto count = static_cast<std::uint64_t>(got);
  transfer.offset += count;
  transfer.remaining -= count;
  GBytesPtr bytes(g_bytes_new_take(buffer.release(), static_cast<gsize>(got)));
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes.get());
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer data) { append_next_chunk(msg, *static_cast<Transfer*>(data)); }

void free_transfer(gpointer data, GClosure*) { delete static_cast<Transfer*>(data); }

// ---- Types ---------------------------------------------------------------------------------------

std::string lower_extension(const fs::path& name) {
  std::string extension = name.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return platform::ascii_lowered(extension);
}

}  // namespace

// ---- Shared by both routes ------------------------------------------------------------------

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

gboolean drop_connection(gpointer data) {
  auto* msg = static_cast<SoupServerMessage*>(data);
  if (GObjectPtr<GIOStream> stream = adopt(soup_server_message_steal_connection(msg))) {
    g_io_stream_close(stream.get(), nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void refuse(SoupServerMessage* msg, guint status) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

std::string media_type(std::string_view head, const fs::path& name) {
  return std::string(platform::serving_media_type(head, lower_extension(name)));
}

std::string media_url(std::string_view base_url, const fs::path& absolute) {
  std::string url(base_url);
  bool first = true;
  for (const auto& part : absolute.relative_path()) {
    const std::string segment = part.string();
    if (segment.empty()) continue;
    if (!first) url.push_back('/');
    first = false;
    platform::append_percent_encoded(url, segment, platform::uri_component_kept);
  }
  return url;
}

std::string media_page_script(std::string_view base_url) {
  // The base holds only ASCII letters, digits, ":", "/" and ".", so it needs no escaping.
  std::string script = "(() => {\n  const base = \"";
  script.append(base_url);
  script.append(
      "\";\n"
      "  const convertFileSrc = (path) =>\n"
      "    base + String(path).split(\"/\").filter((s) => s.length > 0).map(encodeURIComponent).join(\"/\");\n"
      "  Object.defineProperty(window, \"__TOLMIRA_MEDIA__\", {\n"
      "    value: Object.freeze({ base, convertFileSrc }),\n"
      "    writable: false,\n"
      "    configurable: false,\n"
      "  });\n"
      "})();\n");
  return script;
}

namespace {
struct ScopedFile;
}  // namespace

// ---- The server ----------------------------------------------------------------------------------

struct MediaServer::Impl {
  std::string app_origin;
  // Without a secret token any local process could read the open media.
  std::string token = platform::random_hex(32);
  std::string host;  // "127.0.0.1:PORT", the only Host a request may name
  int port = 0;
  std::string base;

  mutable std::mutex mutex;
  std::vector<OpenDirectory> allowed;  // guarded by mutex
  std::vector<fs::path> forbidden;     // guarded by mutex; canonical and named forms; only grows

  MediaServer::ByteListSource byte_lists;  // main context only
  MediaServer::FillingListSource filling_lists;  // main context only
  std::shared_ptr<platform::PreviewCache> previews;  // main context only
  MediaServer::OffThread preview_work;               // main context only
  MediaServer::OffThread poster_work;                // main context only

  ConnectionLimits limits;
  // Last, so that they go first: their handlers read the members above; the gate goes before the
  // server it feeds.
  GObjectPtr<SoupServer> server;
  std::unique_ptr<ConnectionGate> gate;

  // Whether a request target begins as only the page's can: with the token, as a file's address or
  // as the byte-list route's.
  bool vouches(std::string_view target) const {
    const auto names_token = [&](std::string_view rest) {
      return rest.size() > token.size() && rest[token.size()] == '/' &&
             equal_in_constant_time(rest.substr(0, token.size()), token);
    };
    if (target.starts_with(byte_list_prefix)) return names_token(target.substr(byte_list_prefix.size()));
    return target.starts_with('/') && names_token(target.substr(1));
  }

  bool in_scope(const fs::path& canonical) const {
    std::lock_guard lock(mutex);
    const auto within = [&](const fs::path& d) { return platform::path_within(canonical, d); };
    if (std::ranges::any_of(forbidden, within)) return false;
    return std::ranges::any_of(allowed, [&](const auto& d) { return platform::path_within(canonical, d.canonical); });
  }

  // Whether an address's authority is this server's loopback address and port.
  bool names_this_server(GUri* address) const {
    const char* name = g_uri_get_host(address);
    return name != nullptr && std::string_view(name) == "127.0.0.1" && g_uri_get_port(address) == port &&
           g_uri_get_userinfo(address) == nullptr;
  }

  void handle(SoupServerMessage* msg) const;
  void serve_file(SoupServerMessage* msg, const fs::path& requested) const;
  // `poster`: the key of a clip's poster; empty for a picture's preview.
  void serve_preview(SoupServerMessage* msg, const fs::path& requested, std::string poster) const;
  std::expected<ScopedFile, guint> open_in_scope(const fs::path& requested) const;
};

namespace {

// ---- Sending a file --------------------------------------------------------------------------------

// A file of the open scope, opened and checked, ready to be sent.
struct ScopedFile {
  UniqueFd fd;
  fs::path canonical;
  std::uint64_t size = 0;
};

// Sends an open file whole, or the one range asked for, streamed a chunk at a time.
void send_open_file(SoupServerMessage* msg, UniqueFd fd, std::uint64_t size, const std::string& type) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(response, "Accept-Ranges", "bytes");
  const RangeAnswer range = answer_range(soup_message_headers_get_one(request, "Range"), size);
  if (range.kind == RangeKind::unsatisfiable) {
    soup_message_headers_replace(response, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    return refuse(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
  }

  auto transfer = std::make_unique<Transfer>(Transfer{std::move(fd), 0, size});
  if (range.kind == RangeKind::partial) {
    transfer->offset = range.range.start;
    transfer->remaining = range.range.length;
    soup_message_headers_set_content_range(response, static_cast<goffset>(range.range.start),
                                           static_cast<goffset>(range.range.start + range.range.length - 1),
                                           static_cast<goffset>(size));
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
  } else {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }
  soup_message_headers_set_content_type(response, type.c_str(), nullptr);
  soup_message_headers_set_content_length(response, static_cast<goffset>(transfer->remaining));
  if (std::string_view(soup_server_message_get_method(msg)) == "HEAD") return;

  // The body is streamed a chunk at a time and each chunk dropped once written, so a file of any
  // size costs one chunk of memory.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  append_next_chunk(msg, *transfer);
  g_signal_connect_data(msg, "wrote-chunk", reinterpret_cast<GCallback>(on_wrote_chunk), transfer.release(),
                        free_transfer, GConnectFlags{});
}

void send_scoped_file(SoupServerMessage* msg, ScopedFile file) {
  std::array<char, platform::serving_window> head_bytes{};
  ssize_t head_length = ::pread(file.fd.get(), head_bytes.data(), head_bytes.size(), 0);
  if (head_length < 0) head_length = 0;
  std::string type =
      media_type(std::string_view(head_bytes.data(), static_cast<std::size_t>(head_length)), file.canonical);
  send_open_file(msg, std::move(file.fd), file.size, type);
}

// ---- Previews ---------------------------------------------------------------------------------------

// What a file's address asks for by its query: the file; with "preview" (any value) the preview of
// a picture; with "poster=<checksum>" the poster still of a clip, the record's checksum its key.
struct Asked {
  enum class Kind { file, preview, poster } kind = Kind::file;
  std::string key;  // poster: as given, checked by the route
};

Asked asked_of(SoupServerMessage* msg) {
  const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
  if (query == nullptr) return {};
  for (std::string_view rest = query; !rest.empty();) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    const auto equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    if (name == "preview") return {Asked::Kind::preview, {}};
    if (name == "poster") {
      return {Asked::Kind::poster, std::string(equals == std::string_view::npos ? "" : pair.substr(equals + 1))};
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

// A poster's key: a SHA-256 as a record writes it, 64 lower-case hexadecimal digits.
bool is_checksum(std::string_view key) {
  return key.size() == 64 &&
         std::ranges::all_of(key, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One preview on its way: the message waits, paused, while a worker finds or makes the preview;
// the answer is sent back on the server's context. The message is held until then, and a peer
// that went away meanwhile gets nothing.
struct PendingPreview {
  GObjectPtr<SoupServerMessage> message;
  GMainContext* context = nullptr;  // the server's, referenced
  ScopedFile original;
  std::shared_ptr<platform::PreviewCache> cache;
  std::string poster;  // the poster's key, when a clip's poster is asked for
  std::expected<platform::PreviewFile, platform::NoPreview> made = std::unexpected(platform::NoPreview::failed);
  bool gone = false;  // main context only
  gulong finished_handler = 0;
  gulong disconnected_handler = 0;

  ~PendingPreview() {
    // A preview dropped unmade (the workers drop their queue once the last window has closed) goes
    // with its handlers still connected to the message, which outlives it.
    if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
    if (context != nullptr) g_main_context_unref(context);
  }
};

void on_preview_peer_gone(SoupServerMessage*, gpointer data) { static_cast<PendingPreview*>(data)->gone = true; }

// A picture refused for its size, its scans or its time is never sent as it is: the web view would
// decode the same bomb. Any other picture without a preview (one that needs none, or a cache that
// cannot be written) is served as the file. A poster is a JPEG or a refusal, never the clip.
void answer_preview(SoupServerMessage* msg, PendingPreview& pending) {
  if (pending.made) {
    send_open_file(msg, std::move(pending.made->fd), pending.made->size, pending.made->mime);
  } else if (pending.made.error() == platform::NoPreview::refused) {
    refuse(msg, SOUP_STATUS_UNPROCESSABLE_ENTITY);
  } else if (!pending.poster.empty()) {
    refuse(msg, SOUP_STATUS_SERVICE_UNAVAILABLE);
  } else {
    send_scoped_file(msg, std::move(pending.original));
  }
}

gboolean on_preview_made(gpointer data) {
  PendingPreview& pending = **static_cast<std::unique_ptr<PendingPreview>*>(data);
  SoupServerMessage* msg = pending.message.get();
  g_signal_handler_disconnect(msg, pending.finished_handler);
  g_signal_handler_disconnect(msg, pending.disconnected_handler);
  if (pending.gone) return G_SOURCE_REMOVE;
  answer_preview(msg, pending);
  soup_server_message_unpause(msg);
  return G_SOURCE_REMOVE;
}

void free_pending_preview(gpointer data) { delete static_cast<std::unique_ptr<PendingPreview>*>(data); }

// The listening socket: 127.0.0.1 on an ephemeral port. Its queue of connections not yet accepted
// is far longer than GLib's default of 10: strangers that reconnect as soon as they are turned away
// keep it full, and a connection of the page that finds it full has its handshake dropped and
// waits out SYN retries (1 s, then 3 s). In a long queue it waits only for the ones before it.
// The system caps it (net.core.somaxconn, 4096 by default).
constexpr int accept_backlog = 4096;

std::expected<GObjectPtr<GSocket>, std::string> listen_loopback() {
  GError* raw = nullptr;
  GObjectPtr<GSocket> socket =
      adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &raw));
  GObjectPtr<GInetAddress> loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  GObjectPtr<GSocketAddress> address = adopt(g_inet_socket_address_new(loopback.get(), 0));
  if (socket) {
    g_socket_set_listen_backlog(socket.get(), accept_backlog);
    if (g_socket_bind(socket.get(), address.get(), FALSE, &raw) && g_socket_listen(socket.get(), &raw)) return socket;
  }
  GErrorPtr error(raw);
  return std::unexpected(std::string("cannot listen on 127.0.0.1: ") + (error ? error->message : "unknown error"));
}

int port_of(GSocket* socket) {
  GObjectPtr<GSocketAddress> local = adopt(g_socket_get_local_address(socket, nullptr));
  if (!local || !G_IS_INET_SOCKET_ADDRESS(local.get())) return 0;
  return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
}

// How many Host headers the request carries. libsoup keeps each one, and joins them with ", " when
// asked for the list; a host name holds no comma.
std::size_t host_count(SoupMessageHeaders* headers) {
  std::size_t count = 0;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char*, gpointer data) {
        if (g_ascii_strcasecmp(name, "Host") == 0) ++*static_cast<std::size_t*>(data);
      },
      &count);
  const char* joined = soup_message_headers_get_list(headers, "Host");
  if (joined != nullptr && std::strchr(joined, ',') != nullptr) count = std::max<std::size_t>(count, 2);
  return count;
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  static_cast<const MediaServer::Impl*>(data)->handle(msg);
}

}  // namespace

void MediaServer::Impl::handle(SoupServerMessage* msg) const {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(response, "Cache-Control", "no-store");
  soup_message_headers_replace(response, "X-Content-Type-Options", "nosniff");
  // A document opened from this origin (an SVG, say) gets no script and no same-origin rights.
  soup_message_headers_replace(response, "Content-Security-Policy", "sandbox");
  const char* origin = soup_message_headers_get_one(request, "Origin");
  if (origin != nullptr && app_origin == origin) {
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", app_origin.c_str());
  }
  soup_message_headers_append(response, "Vary", "Origin");

  // Two Host headers leave it open which one names the server: the request is malformed.
  if (host_count(request) > 1) return refuse(msg, SOUP_STATUS_BAD_REQUEST);
  // Another Host means a page elsewhere reached us through a name it controls (DNS rebinding).
  const char* named_host = soup_message_headers_get_one(request, "Host");
  if (named_host == nullptr || host != named_host) return refuse(msg, SOUP_STATUS_FORBIDDEN);
  // A target in absolute form names its server itself, and that name wins over Host (RFC 9112,
  // 3.2.2); libsoup builds the address from it then, from Host otherwise. Both must be ours.
  GUri* target = soup_server_message_get_uri(msg);
  if (!names_this_server(target)) return refuse(msg, SOUP_STATUS_FORBIDDEN);

  // A file's address begins with the token, 64 hexadecimal digits, so it never begins as this route's.
  const std::string_view path = g_uri_get_path(target);
  if (path.starts_with(byte_list_prefix)) {
    return serve_byte_list(msg, path.substr(byte_list_prefix.size()),
                           ByteListRoute{token, app_origin, byte_lists, filling_lists});
  }

  const std::string_view method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") {
    soup_message_headers_replace(response, "Allow", "GET, HEAD");
    return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }

  const auto requested = local_path(path, token);
  if (!requested) {
    return refuse(msg, requested.error() == PathProblem::no_token ? SOUP_STATUS_NOT_FOUND : SOUP_STATUS_BAD_REQUEST);
  }
  Asked asked = asked_of(msg);
  if (asked.kind == Asked::Kind::poster && !is_checksum(asked.key)) return refuse(msg, SOUP_STATUS_BAD_REQUEST);
  if (asked.kind == Asked::Kind::file) return serve_file(msg, *requested);
  serve_preview(msg, *requested, asked.key);  // a preview's key is empty
}

void MediaServer::Impl::serve_file(SoupServerMessage* msg, const fs::path& requested) const {
  auto file = open_in_scope(requested);
  if (!file) return refuse(msg, file.error());
  send_scoped_file(msg, std::move(*file));
}

// A file of the scope, opened and checked; the refusal's status otherwise.
std::expected<ScopedFile, guint> MediaServer::Impl::open_in_scope(const fs::path& requested) const {
  const auto canonical = real_path(requested);
  if (!canonical)
    return std::unexpected(errno == ENOENT || errno == ENOTDIR ? SOUP_STATUS_NOT_FOUND : SOUP_STATUS_FORBIDDEN);
  if (!in_scope(*canonical)) return std::unexpected(SOUP_STATUS_FORBIDDEN);

  // O_NONBLOCK: a FIFO put in place of a file must not stall the main loop on open.
  UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno == ENOENT ? SOUP_STATUS_NOT_FOUND : SOUP_STATUS_FORBIDDEN);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(SOUP_STATUS_FORBIDDEN);
  // A directory on the way may have been swapped for a link since it was resolved: what was
  // opened must still be the file that was checked.
  const auto opened = real_path("/proc/self/fd/" + std::to_string(fd.get()));
  if (!opened || *opened != *canonical) return std::unexpected(SOUP_STATUS_FORBIDDEN);
  return ScopedFile{std::move(fd), *canonical, static_cast<std::uint64_t>(info.st_size)};
}

// The preview of a file of the scope, or its poster, refused exactly where the file would be. Its
// finding or making (hashing, decoding a large photo, a run of ffmpeg) runs on a worker, never on
// the server's context; posters on a worker of their own, so a clip never holds up the photos.
void MediaServer::Impl::serve_preview(SoupServerMessage* msg, const fs::path& requested, std::string poster) const {
  auto file = open_in_scope(requested);
  if (!file) return refuse(msg, file.error());
  if (!poster.empty()) {
    if (!previews || !poster_work) return refuse(msg, SOUP_STATUS_NOT_FOUND);
    std::array<char, platform::serving_window> head{};
    const ssize_t got = ::pread(file->fd.get(), head.data(), head.size(), 0);
    const std::string type =
        media_type(std::string_view(head.data(), got < 0 ? 0 : static_cast<std::size_t>(got)), file->canonical);
    if (!type.starts_with("video/")) return refuse(msg, SOUP_STATUS_UNPROCESSABLE_ENTITY);
  } else if (!previews || !preview_work) {
    return send_scoped_file(msg, std::move(*file));
  }

  auto pending = std::make_unique<PendingPreview>();
  pending->message = GObjectPtr<SoupServerMessage>(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
  pending->context = g_main_context_ref_thread_default();
  pending->original = std::move(*file);
  pending->cache = previews;
  pending->poster = std::move(poster);
  pending->finished_handler = g_signal_connect(msg, "finished", G_CALLBACK(on_preview_peer_gone), pending.get());
  pending->disconnected_handler =
      g_signal_connect(msg, "disconnected", G_CALLBACK(on_preview_peer_gone), pending.get());
  PendingPreview* held = pending.get();
  soup_server_message_pause(msg);
  // The job owns the pending answer and hands it back whole, so that the message is let go on the
  // server's context, never on the worker.
  auto job = std::make_shared<std::unique_ptr<PendingPreview>>(std::move(pending));
  const OffThread& work = held->poster.empty() ? preview_work : poster_work;
  const bool queued = work([job] {
    std::unique_ptr<PendingPreview> taken = std::move(*job);
    if (!taken) return;
    const ScopedFile& source = taken->original;
    taken->made = taken->poster.empty() ? taken->cache->preview_of(source.fd.get())
                                        : taken->cache->poster_of(source.fd.get(), source.canonical, taken->poster);
    GMainContext* context = taken->context;
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, on_preview_made,
                               new std::unique_ptr<PendingPreview>(std::move(taken)), free_pending_preview);
  });
  if (!queued) {
    // No worker could look at the picture, so nothing says it is safe to send as it is.
    g_signal_handler_disconnect(msg, held->finished_handler);
    g_signal_handler_disconnect(msg, held->disconnected_handler);
    std::unique_ptr<PendingPreview> taken = std::move(*job);
    refuse(msg, SOUP_STATUS_SERVICE_UNAVAILABLE);
    soup_server_message_unpause(msg);
  }
}

MediaServer::MediaServer(std::string page_origin, ConnectionLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->app_origin = std::move(page_origin);
  impl_->limits = limits;
}

MediaServer::~MediaServer() {
  impl_->gate.reset();
  if (impl_->server) soup_server_disconnect(impl_->server.get());
}

std::expected<void, std::string> MediaServer::start() {
  if (impl_->server) return std::unexpected("the media server is already running");
  // raw-paths: the handler decodes the path itself, exactly once, so that "%2F" stays inside its
  // segment instead of becoming a separator.
  GObjectPtr<SoupServer> server(static_cast<SoupServer*>(soup_server_new("raw-paths", TRUE, nullptr)));
  soup_server_add_handler(server.get(), nullptr, on_request, impl_.get(), nullptr);

  auto gate = std::make_unique<ConnectionGate>(
      server.get(), impl_->limits, [impl = impl_.get()](std::string_view target) { return impl->vouches(target); });

  auto listening = listen_loopback();
  if (!listening) return std::unexpected(listening.error());
  if (auto listens = gate->listen(listening->get()); !listens) return std::unexpected(listens.error());
  const int port = port_of(listening->get());
  if (port <= 0) {
    soup_server_disconnect(server.get());
    return std::unexpected("the media server has no port");
  }
  impl_->port = port;
  impl_->host = "127.0.0.1:" + std::to_string(port);
  impl_->base = "http://" + impl_->host + "/" + impl_->token + "/";
  impl_->server = std::move(server);
  impl_->gate = std::move(gate);
  return {};
}

std::string MediaServer::base_url() const { return impl_->base; }

void MediaServer::serve_byte_lists(ByteListSource source) { impl_->byte_lists = std::move(source); }

void MediaServer::serve_filling_lists(FillingListSource source) { impl_->filling_lists = std::move(source); }

void MediaServer::serve_previews(std::shared_ptr<platform::PreviewCache> cache, OffThread run_off_thread) {
  impl_->previews = std::move(cache);
  impl_->preview_work = std::move(run_off_thread);
}

void MediaServer::serve_posters(OffThread run_off_thread) { impl_->poster_work = std::move(run_off_thread); }

std::string MediaServer::byte_list_base() const {
  if (impl_->host.empty()) return {};
  return "http://" + impl_->host + std::string(byte_list_prefix) + impl_->token + "/";
}

std::expected<void, std::string> MediaServer::allow_directory(const fs::path& directory) {
  auto named = absolute_directory(directory);
  if (!named) return std::unexpected(named.error());
  auto canonical = real_path(*named);
  if (!canonical) return std::unexpected("cannot resolve " + named->string() + ": " + std::strerror(errno));
  if (auto info = platform::system_file_ops().stat_path(canonical->native()); !info || !S_ISDIR(info->st_mode)) {
    return std::unexpected("not a directory: " + named->string());
  }
  std::lock_guard lock(impl_->mutex);
  impl_->allowed.push_back(OpenDirectory{std::move(*named), std::move(*canonical)});
  return {};
}

// Closes the directory in every form it has had: the canonical path each allow recorded under this
// name, what the name resolves to now, and the name itself.
std::expected<void, std::string> MediaServer::forbid_directory(const fs::path& directory) {
  auto named = absolute_directory(directory);
  if (!named) return std::unexpected(named.error());
  const auto now = real_path(*named);
  std::lock_guard lock(impl_->mutex);
  for (const OpenDirectory& open : impl_->allowed) {
    if (platform::same_path(open.named, *named)) impl_->forbidden.push_back(open.canonical);
  }
  if (now) impl_->forbidden.push_back(*now);
  impl_->forbidden.push_back(std::move(*named));
  return {};
}

bool MediaServer::in_scope(const fs::path& canonical) const { return impl_->in_scope(canonical); }

std::size_t MediaServer::open_connections() const { return impl_->gate ? impl_->gate->open_connections() : 0; }

}  // namespace shell
