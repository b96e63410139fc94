#pragma once
// Small pictures of large ones, kept on disk: a card shows a photo of 12 megapixels in a box of a
// few hundred pixels, and the web view decodes and keeps whatever it is given, so a page of phone
// photos costs it hundreds of MiB. The cache decodes a JPEG or PNG at reduced size (GdkPixbuf's
// JPEG loader decodes at 1/2, 1/4 or 1/8 scale directly), turns it as its EXIF orientation says
// it is shown, and keeps the result under the user's cache directory:
//
//   $XDG_CACHE_HOME/tolmira-studio/previews/<sha-256 of the file>-<longer side>.jpg   (or .png)
//   $XDG_CACHE_HOME/tolmira-studio/previews/<sha-256 of a clip>-poster-<longer side>.jpg
//
// Named by content, a changed file gets a new preview and a renamed or copied one shares its own.
// The directory has a size bound; the files used least recently go first. A file that is not a
// whole JPEG or PNG (a write cut short, a disk error, a stray file) is never served: it is made
// again. Everything here blocks (hashing, decoding, writing): call it from a worker, never from
// the window's thread. One cache may be used from several threads at once.
//
// No picture can make the cache, or the program, allocate or work without bound:
// - its dimensions are read from its header before a byte reaches the decoder, and a picture over
//   `max_source_pixels` is refused; the decoder is told not to allocate at all should it find
//   other dimensions than the header stated;
// - a JPEG's scans are counted from its markers first, and one with more than a real encoder
//   writes is refused;
// - every decode reserves the memory it will need from one budget of the whole cache, waiting
//   while others hold it, and one that needs more than the whole budget is refused;
// - the picture is fed to the decoder in small chunks, never more than one scan in a chunk, and a
//   decode that outlasts `time_allowance` is abandoned and refused;
// - a refused picture is remembered for the run by its digest, so it is not tried again;
// - once `stop()` is called no decode starts, a wait for memory ends and a decode under way stops
//   at its next chunk, so the program's end never waits for a picture.
// A refused picture is the caller's to refuse as well: it is never to be served as it is.
//
// The cache directory follows no link: the cache home is opened as the user's environment names
// it, and each directory below it is entered (made when missing) without following a symbolic
// link, every preview read and written relative to the last one. A link anywhere below the home
// makes the cache unusable; it never sends a preview elsewhere.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "platform/memory_budget.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

struct PreviewCacheOptions {
  // The cache home, opened as named (and made when missing), and the directories below it that
  // hold the previews, each entered without following a link.
  std::filesystem::path home;
  std::vector<std::string> below;
  // Twice the card's picture box, for screens of two device pixels per pixel.
  unsigned longer_side = 480;
  std::uint64_t max_bytes = 256ull * 1024 * 1024;
  // Pictures larger than this are not decoded (a PNG of 30000 x 30000 pixels would need 3.6 GB).
  std::uint64_t max_source_pixels = 120ull * 1000 * 1000;
  // What the decodes under way may hold at once, together, whatever the number of threads: a PNG
  // is decoded whole before it is scaled, so eight large ones at once would need gigabytes.
  std::uint64_t decode_budget = 512ull * 1024 * 1024;
  // How long one preview may take once its memory is reserved.
  std::chrono::milliseconds time_allowance = std::chrono::seconds(10);
};

// A preview ready to be sent: its file open for reading, its length and MIME type.
struct PreviewFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::string mime;
};

// Why there is no preview: the file is no JPEG or PNG that this cache makes previews of, or is one
// small enough to be shown as it is (the caller serves the file itself); making the preview failed
// (a damaged picture, a cache that cannot be written, the program ending); or the picture is
// refused for its size, its scans or its time, and must not be served at all.
enum class NoPreview { not_a_picture, failed, refused };

class PreviewCache {
 public:
  explicit PreviewCache(PreviewCacheOptions options);
  PreviewCache(const PreviewCache&) = delete;
  PreviewCache& operator=(const PreviewCache&) = delete;

  // The preview of the regular file open as `source` (read with pread, its offset untouched): a
  // whole one already in the cache, else one made now and stored.
  std::expected<PreviewFile, NoPreview> preview_of(int source);

  // The poster still of the video open as `source` (a regular file whose canonical path is
  // `clip`), keyed by `checksum`: the SHA-256 of the clip's content that its record holds, so the
  // clip is never hashed again. A whole one already in the cache, else one made now by ffmpeg
  // ("platform/poster_still.h"), at most one at a time and within `time_allowance`, and stored
  // beside the previews under the same size bound. A clip that ffmpeg makes no still of, or none in
  // time, is refused and remembered as a refused picture is; there is never a file to serve in
  // place of a poster. `checksum` must be 64 lower-case hexadecimal digits.
  std::expected<PreviewFile, NoPreview> poster_of(int source, const std::filesystem::path& clip,
                                                  std::string_view checksum);

  // The directory of the previews, and where the preview of content with this digest lives in it,
  // for each of the two encodings.
  std::filesystem::path directory() const;
  std::filesystem::path file_for(std::string_view sha256_hex, std::string_view extension) const;

  const PreviewCacheOptions& options() const { return options_; }

  // The program is ending: see above. Called again, it does nothing more.
  void stop();

  // Removes the files used least recently until the directory holds at most `max_bytes` of
  // previews. Runs after every preview made; exposed for tests.
  void trim();

 private:
  std::expected<std::string, NoPreview> digest_of(int source, const struct stat& info);
  SysResult<UniqueFd> open_directory() const;
  std::string name_for(std::string_view sha256_hex, std::string_view extension) const;
  std::string poster_name_for(std::string_view sha256_hex) const;
  bool is_refused(const std::string& digest);
  std::unexpected<NoPreview> refuse(const std::string& digest);
  void trim_in(int directory);

  const PreviewCacheOptions options_;
  std::atomic<bool> stopping_ = false;
  MemoryBudget budget_;
  std::mutex trim_mutex_;    // one trim at a time; nothing else is guarded by it
  std::mutex poster_mutex_;  // held for each ffmpeg run of a poster, so there is one at a time
  // Digests of files seen in this run, by identity, size and both change times, so a page shown
  // again costs no second read of each photo. Guarded by digest_mutex_; emptied when it grows large.
  using FileKey = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
  std::mutex digest_mutex_;
  std::map<FileKey, std::string> digests_;
  // Digests of the pictures refused in this run. Guarded by refused_mutex_; bounded as digests_.
  std::mutex refused_mutex_;
  std::unordered_set<std::string> refused_;
};

// The options of a program's previews under the user's cache directory ($XDG_CACHE_HOME, else
// ~/.cache): "<cache>/<program>/previews".
PreviewCacheOptions user_preview_options(std::string_view program);

// Whether `bytes`' beginning and end are those of a whole JPEG or PNG file.
bool looks_whole_picture(std::string_view head, std::string_view tail, std::string_view extension);

}  // namespace platform
