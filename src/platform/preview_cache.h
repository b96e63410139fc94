#pragma once
// Small pictures of large ones, kept on disk: a card shows a photo of 12 megapixels in a box of a
// few hundred pixels, and the web view decodes and keeps whatever it is given, so a page of phone
// photos costs it hundreds of MiB. The cache decodes a JPEG or PNG at reduced size (GdkPixbuf's
// JPEG loader decodes at 1/2, 1/4 or 1/8 scale directly), turns it as its EXIF orientation says
// it is shown, and keeps the result under the user's cache directory:
//
//   $XDG_CACHE_HOME/tolmira-studio/previews/<sha-256 of the file>-<longer side>.jpg   (or .png)
//
// Named by content, a changed file gets a new preview and a renamed or copied one shares its own.
// The directory has a size bound; the files used least recently go first. A file that is not a
// whole JPEG or PNG (a write cut short, a disk error, a stray file) is never served: it is made
// again. Everything here blocks (hashing, decoding, writing): call it from a worker, never from
// the window's thread. One cache may be used from several threads at once.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/unique_fd.h"

namespace platform {

struct PreviewCacheOptions {
  std::filesystem::path directory;
  // Twice the card's picture box, for screens of two device pixels per pixel.
  unsigned longer_side = 480;
  std::uint64_t max_bytes = 256ull * 1024 * 1024;
  // Pictures larger than this are not decoded (a PNG of 30000 x 30000 pixels would need 3.6 GB).
  std::uint64_t max_source_pixels = 120ull * 1000 * 1000;
};

// A preview ready to be sent: its file open for reading, its length and MIME type.
struct PreviewFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::string mime;
};

// Why there is no preview: the file is no JPEG or PNG that this cache makes previews of (the
// caller serves the file itself), or making it failed.
enum class NoPreview { not_a_picture, failed };

class PreviewCache {
 public:
  explicit PreviewCache(PreviewCacheOptions options);
  PreviewCache(const PreviewCache&) = delete;
  PreviewCache& operator=(const PreviewCache&) = delete;

  // The preview of the regular file open as `source` (read with pread, its offset untouched): a
  // whole one already in the cache, else one made now and stored.
  std::expected<PreviewFile, NoPreview> preview_of(int source);

  // Where the preview of content with this digest lives, for each of the two encodings.
  std::filesystem::path file_for(std::string_view sha256_hex, std::string_view extension) const;

  const PreviewCacheOptions& options() const { return options_; }

  // Removes the files used least recently until the directory holds at most `max_bytes` of
  // previews. Runs after every preview made; exposed for tests.
  void trim();

 private:
  std::expected<std::string, NoPreview> digest_of(int source, const struct stat& info);

  const PreviewCacheOptions options_;
  std::mutex trim_mutex_;  // one trim at a time; nothing else is guarded by it
  // Digests of files seen in this run, by identity, size and both change times, so a page shown
  // again costs no second read of each photo. Guarded by digest_mutex_; emptied when it grows large.
  using FileKey = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
  std::mutex digest_mutex_;
  std::map<FileKey, std::string> digests_;
};

// The preview directory of a program under the user's cache directory ($XDG_CACHE_HOME, else
// ~/.cache): "<cache>/<program>/previews".
std::filesystem::path user_preview_directory(std::string_view program);

// Whether `bytes`' beginning and end are those of a whole JPEG or PNG file.
bool looks_whole_picture(std::string_view head, std::string_view tail, std::string_view extension);

}  // namespace platform
