#pragma once
// The shell's file protocol. WebKitGTK's media pipeline plays only http(s), file, blob and data
// URLs, so a custom scheme cannot feed <video> or <audio>; local media are therefore served by the
// program itself over loopback HTTP: 127.0.0.1 on an ephemeral port, a secret token as the first
// path segment, the Host header checked, GET and HEAD only, only files that the preview scope has
// opened, and a bounded number of connections, none of which may idle or dawdle over its head.
//
// It also hands the page the byte lists of the bridge's answers ("shell/byte_store.h"): WebKit
// reads an app-scheme answer 8 KiB per main-loop turn, a socket as fast as the network process
// drains it. That route, "/bytes/TOKEN/HANDLE", has rules of its own, since what it serves is no
// file that the page opened but the bytes of one answer:
// - only GET (HEAD and every other method: 405);
// - the server's token and the list's handle, a fresh 128-bit secret given only to the window the
//   answer is for and never logged, are both required (404 otherwise);
// - a list is lent, not taken: while one answer writes it out a second fetch finds nothing (404);
//   written out whole it is gone, and broken off (its peer gone) it is given back to its source,
//   whose page can still fetch it another way; a list not fetched within the store's wait, or one
//   of a window that has closed, is gone as well;
// - the request must carry the page's Origin: the page's fetch sends it, a <video>, an <img> or a
//   page of another site cannot (403 otherwise, and the list stays for its window);
// - the answer is "no-store", carries the CORS header for the page origin only, and its
//   Content-Length is the list's exact length;
// - the bytes are written from the list as it was held, in large slices, with no further copy; the
//   connection limits and idle rules are those of every connection;
// - a list that is still filling (`serve_filling_lists`) is written out as its bytes arrive, the
//   server woken on its main context by each append; the connection counts as busy meanwhile (its
//   producer's own time-outs bound the wait), and a list that fails or is abandoned ends the
//   answer early, the connection closed before the announced length, so that the fetch fails.
//
// A file's address with the query "?preview" asks for the small preview of a picture
// ("platform/preview_cache.h") instead of the file: the same address, token, scope and checks as
// the file itself, so a preview is served exactly where its file would be. The preview is found or
// made off the main context; a file that needs none (no JPEG or PNG, or small already), or whose
// preview cannot be stored, is served as it is. A picture the cache refuses (for its size, its
// scans or its time), or one that no worker could take, is answered with an error and no body:
// it is never sent as it is.
//
// With the query "?poster=<checksum>" the address of a video asks for its poster still, keyed by
// the checksum of the clip's record (64 lower-case hexadecimal digits, else 400): the same
// address, token, scope and checks again, then a JPEG or a refusal, never the clip. A file that is
// no video is refused. The still is found or made off the main context, on the posters' own worker.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview_scope/preview_scope.h"
#include "shell/filling_list.h"

namespace platform {
class PreviewCache;
}

namespace shell {

// What the connections may hold. Any local process can connect, so a connection counts as the
// page's only once a request of it names the server's token; until then it is a stranger's.
// - At most `max_connections` at a time, of which strangers hold at most `max_strangers`: a
//   newcomer beyond either bound takes the place of the stranger that has waited longest (a
//   newcomer whose first line already names the token, of a stranger whatever the count), and is
//   closed at once only when no stranger is left to give way. So strangers that keep connecting
//   cannot lock the page out (see `silent_seconds`).
// - A stranger must have sent the head of its first request within `first_request_seconds`; a
//   connection of the page may idle for `idle_seconds` between two requests, and must send each
//   head within that time.
// - A refused answer (any status of 400 or above) closes its connection.
// - Strangers' requests are read and answered at most `max_strangers` a second; beyond that a
//   stranger's connection is closed unanswered as soon as its first bytes come.
// - A connection that has sent nothing is let in only after `silent_seconds` (the system holds it
//   until its first bytes come or that time is up; 0 lets it in at once). The page's connection
//   sends its request as soon as it is made, so it comes with its request and is judged by it: a
//   burst of silent newcomers cannot make it give way in the moment before its request arrives.
struct ConnectionLimits {
  std::size_t max_connections = 64;
  unsigned idle_seconds = 10;
  std::size_t max_strangers = 32;
  unsigned first_request_seconds = 2;
  unsigned silent_seconds = 1;
};

class MediaServer final : public preview_scope::commands::PreviewScopeAccess {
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

  // Where the byte-list route takes its lists from: `lend` gives the whole byte list under a handle
  // (nullptr when there is none), and `returned` is told, once the answer that wrote it is over,
  // whether all of its bytes were written. An empty source answers every handle with 404.
  struct ByteListSource {
    std::function<std::shared_ptr<const std::vector<std::uint8_t>>(std::string_view handle)> lend;
    std::function<void(std::string_view handle, bool delivered)> returned;
  };
  // Main context only.
  void serve_byte_lists(ByteListSource source);
  // Takes a list that is still filling under a handle, once; nullptr when there is none. Tried
  // before the whole lists' source. Main context only.
  using FillingListSource = std::function<std::shared_ptr<FillingList>(std::string_view handle)>;
  void serve_filling_lists(FillingListSource source);
  // Where the "?preview" addresses take their previews from, and how the work of finding or
  // making one leaves the main context: `run_off_thread` queues a job on a worker and says whether
  // it could. Without a cache the preview of a file is the file. Main context only.
  using OffThread = std::function<bool(std::function<void()> job)>;
  void serve_previews(std::shared_ptr<platform::PreviewCache> cache, OffThread run_off_thread);
  // How the "?poster" addresses' work leaves the main context, with the previews' cache: without
  // it (or without the cache) a poster is not found. Main context only.
  void serve_posters(OffThread run_off_thread);

  // "http://127.0.0.1:PORT/bytes/TOKEN/", to which the page appends a handle; empty before start().
  std::string byte_list_base() const;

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
