#pragma once
// The shell's file protocol. WebKitGTK's media pipeline plays only http(s), file, blob and data
// URLs, so a custom scheme cannot feed <video> or <audio>; local media are therefore served by the
// program itself over loopback HTTP: 127.0.0.1 on an ephemeral port, a secret token as the first
// path segment, the Host header checked, GET and HEAD only, only files that the preview scope has
// opened, and a bounded number of connections, none of which may idle or dawdle over its head.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "preview_scope/preview_scope.h"

namespace shell {

// What the connections may hold: further connections beyond `max_connections` are closed at once;
// a connection idle for `idle_seconds` before its first request or between two, or still sending
// a request's head after that long, is closed.
struct ConnectionLimits {
  std::size_t max_connections = 64;
  unsigned idle_seconds = 10;
};

class MediaServer final : public commands::PreviewScopeAccess {
 public:
  // `page_origin` is the page's origin ("tolmira://localhost"); only it receives the CORS header.
  explicit MediaServer(std::string page_origin, ConnectionLimits limits = {});
  ~MediaServer() override;
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Binds 127.0.0.1 on an ephemeral port. Requests are served on the main context that is the
  // thread default of the calling thread (GTK's main loop in the shell); the server must be
  // destroyed on that same thread.
  std::expected<void, std::string> start();

  // "http://127.0.0.1:PORT/TOKEN/"; empty before start().
  std::string base_url() const;

  // Thread-safe. Both are recursive; a forbid wins over any allow and is never lifted. An allowed
  // directory is its canonical path at the time of the allow, and only that: a link put in its
  // place later widens nothing. A forbid closes every canonical path an allow recorded under the
  // same name, as well as what the name resolves to when it is forbidden.
  std::expected<void, std::string> allow_directory(const std::filesystem::path& directory) override;
  std::expected<void, std::string> forbid_directory(const std::filesystem::path& directory) override;

  // Whether a canonical file path (no symbolic links left) lies inside an allowed directory and
  // inside no forbidden one, by components.
  bool in_scope(const std::filesystem::path& canonical) const;

  // Connections open now; main context only.
  std::size_t open_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The address under which the page loads a local file, as the page's `convertFileSrc` builds it:
// the base followed by each segment of the absolute path, percent-encoded as encodeURIComponent
// does, joined by "/" ("/a b/c.png" -> base + "a%20b/c.png").
std::string media_url(std::string_view base_url, const std::filesystem::path& absolute);

// The page script that gives the web side its `convertFileSrc` for this server, as
// `window.__TOLMIRA_MEDIA__.convertFileSrc(path)`; the shell injects it at document start.
std::string media_page_script(std::string_view base_url);

// The MIME type of a file from its leading bytes, else its extension, else
// "application/octet-stream".
std::string media_type(std::string_view leading_bytes, const std::filesystem::path& name);

}  // namespace shell
