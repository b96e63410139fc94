#include "platform/preview_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/file_ops.h"
#include "platform/file_type.h"
#include "platform/glib_ptr.h"
#include "platform/header_reader.h"
#include "platform/picture_header.h"
#include "platform/poster_still.h"
#include "platform/random.h"
#include "platform/sha256.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view png_end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
// What detection and the header walk see of a file before anything else is read, as the library's
// probe sees it, so that a picture the library took in has its header found here too.
constexpr std::size_t head_size = 128 * 1024;
// The decoder is fed this much at a time at most: a PNG chunk of 32 KiB inflates to at most about
// 33 MB of rows (deflate's ratio is bounded near 1032 : 1), decoded in a few tens of milliseconds.
constexpr std::size_t feed_chunk = 32 * 1024;
// Real encoders write at most about a hundred scans (libjpeg's progressive script writes 10 for a
// colour picture, mozjpeg's searched scripts a few dozen); twice that leaves room for any of them.
// GdkPixbuf makes one pass over the whole picture per scan, so a file of thousands of empty scans
// would keep a thread busy for minutes.
constexpr std::size_t max_scans = 200;
constexpr std::size_t digests_kept = 8192;
// A temporary file older than this was left by a run that ended mid-write.
constexpr std::int64_t stale_temporary_seconds = 600;
// GdkPixbuf's JPEG loader caps libjpeg's own memory at 100 MiB (a progressive picture's
// coefficients beyond that fail to decode rather than allocate).
constexpr std::uint64_t jpeg_library_memory = 100ull * 1024 * 1024;
// A poster still of 480 pixels at ffmpeg's JPEG quality 3 is some tens of KiB.
constexpr std::size_t max_poster_bytes = 4 * 1024 * 1024;
// Row buffers, the decoder's tables and the encoded preview: room enough for any of them.
constexpr std::uint64_t decode_slack = 4ull * 1024 * 1024;

std::optional<PictureFormat> format_of(std::string_view head) {
  const auto type = detect_file_type(head);
  if (type == "image/jpeg") return PictureFormat::jpeg;
  if (type == "image/png") return PictureFormat::png;
  return std::nullopt;
}

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

ssize_t pread_full(int fd, char* buffer, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

std::string read_at(int fd, std::size_t size, off_t offset) {
  std::string bytes(size, '\0');
  const ssize_t got = pread_full(fd, bytes.data(), size, offset);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// A stored preview that is whole, refreshed as used now; an empty descriptor when there is none
// (a broken one is removed so that it is made again).
UniqueFd open_whole_preview(int directory, const std::string& name, std::string_view extension, std::uint64_t& size) {
  UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const auto length = static_cast<std::uint64_t>(info.st_size);
  const bool whole = length >= png_signature.size() + png_end.size() &&
                     looks_whole_picture(read_at(fd.get(), png_signature.size(), 0),
                                         read_at(fd.get(), png_end.size(), static_cast<off_t>(length - png_end.size())),
                                         extension);
  if (!whole) {
    ::unlinkat(directory, name.c_str(), 0);
    return {};
  }
  // Its modification time is its last use: the bound removes the least recently used first.
  ::futimens(fd.get(), nullptr);
  size = length;
  return fd;
}

// ---- What a decode needs -----------------------------------------------------------------------

struct Size {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t pixels() const { return width * height; }
};

// The size the preview is decoded to: the picture's own when it fits the longer side already.
Size preview_size(const PictureHeader& header, unsigned longer_side) {
  const std::uint64_t longer = std::max(header.width, header.height);
  if (longer <= longer_side) return {header.width, header.height};
  const double scale = static_cast<double>(longer_side) / static_cast<double>(longer);
  const auto side = [scale](std::uint64_t length) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(static_cast<double>(length) * scale)));
  };
  return {side(header.width), side(header.height)};
}

// Each side is checked first, so that the product of two 32-bit sides cannot wrap.
bool too_many_pixels(const PictureHeader& header, std::uint64_t bound) {
  return header.width > bound || header.height > bound || header.width * header.height > bound;
}

std::uint64_t divided_up(std::uint64_t value, std::uint64_t by) { return (value + by - 1) / by; }

// The memory one decode holds at its peak, from what the header states. GdkPixbuf decodes a PNG
// whole, four bytes a pixel at most, and scales it afterwards. Its JPEG loader decodes at the
// largest of 1/2, 1/4 and 1/8 that still covers the preview size, and a progressive JPEG keeps the
// coefficients of the whole picture, two bytes each, for its passes. Then come the scaled copy, the
// turned one and the encoded preview, none larger than the preview at four bytes a pixel.
std::uint64_t decode_need(const PictureHeader& header, unsigned longer_side) {
  const Size shown = preview_size(header, longer_side);
  std::uint64_t decoded = 0;
  if (header.format == PictureFormat::png) {
    decoded = header.width * header.height * 4 + 2 * header.width * 8;
  } else {
    std::uint64_t denominator = 1;
    for (std::uint64_t d = 2; d <= 8; d *= 2) {
      if (divided_up(header.width, d) < shown.width || divided_up(header.height, d) < shown.height) break;
      denominator = d;
    }
    decoded = divided_up(header.width, denominator) * divided_up(header.height, denominator) * 4;
    if (header.progressive) {
      // Every component at full resolution, rounded up to whole blocks of 64 coefficients: more
      // than subsampled chroma needs, and never more than the loader lets libjpeg have.
      const std::uint64_t components = header.components == 0 ? 4 : header.components;
      const std::uint64_t blocks = (divided_up(header.width, 8) + 1) * (divided_up(header.height, 8) + 1);
      decoded += std::min(jpeg_library_memory, components * blocks * 64 * 2);
    }
  }
  return decoded + 3 * shown.pixels() * 4 + decode_slack;
}

// ---- Decoding (GdkPixbuf) -----------------------------------------------------------------------

struct Sizing {
  PictureHeader header;
  unsigned longer_side = 0;
  std::uint64_t max_pixels = 0;
  bool refused = false;       // the decoder found a size above the bound, or another than the header's
  bool small_enough = false;  // the source fits as it is
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto& sizing = *static_cast<Sizing*>(data);
  // Nothing above the bound is allocated, and the memory was reserved for the header's dimensions:
  // any others, larger or not, are not allocated either. A size of 0 tells the loader to allocate
  // nothing; the write then fails.
  const auto w = static_cast<std::uint64_t>(std::max(width, 0));
  const auto h = static_cast<std::uint64_t>(std::max(height, 0));
  if (w == 0 || h == 0 || w * h > sizing.max_pixels || w != sizing.header.width || h != sizing.header.height) {
    sizing.refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const Size shown = preview_size(sizing.header, sizing.longer_side);
  if (shown.width == sizing.header.width && shown.height == sizing.header.height) {
    sizing.small_enough = true;
    return;
  }
  // Asking for the reduced size before the first scan line lets the JPEG loader decode at reduced
  // scale instead of decoding everything and scaling afterwards.
  gdk_pixbuf_loader_set_size(loader, static_cast<int>(shown.width), static_cast<int>(shown.height));
}

struct Encoded {
  std::string bytes;
  bool png = false;
  // A small picture shown as stored needs no copy of its own: the decode only showed that it is
  // whole and that nothing turns it.
  bool as_stored = false;
};

// EXIF orientations 2 to 8 turn or mirror the picture as it is shown.
bool turned(GdkPixbuf* pixbuf) {
  const char* orientation = gdk_pixbuf_get_option(pixbuf, "orientation");
  return orientation != nullptr && std::string_view(orientation) != "1";
}

// What ends a decode without a preview: the picture is damaged or unreadable (failed), refused
// (its dimensions changed under the decoder, or it ran out of time), or the program is ending.
enum class Abandoned { failed, refused, stopping };

struct Feed {
  int source = -1;
  std::uint64_t size = 0;
  std::vector<std::uint64_t> scan_starts;  // JPEG: where each scan begins, in file order
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* stopping = nullptr;
};

std::expected<Encoded, Abandoned> decode_reduced(const Feed& feed, const PictureHeader& header,
                                                 const PreviewCacheOptions& options) {
  GError* raw = nullptr;
  GObjectPtr<GdkPixbufLoader> loader =
      adopt(gdk_pixbuf_loader_new_with_type(header.format == PictureFormat::jpeg ? "jpeg" : "png", &raw));
  GErrorPtr opened(raw);
  if (!loader) return std::unexpected(Abandoned::failed);
  Sizing sizing{header, options.longer_side, options.max_source_pixels};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);

  // Each write holds at most one scan's beginning: the JPEG loader makes a pass over the whole
  // picture for every scan a write completes, so a write of many small scans could run for
  // seconds before the next look at the clock.
  std::vector<char> chunk(feed_chunk);
  std::optional<Abandoned> abandoned;
  std::uint64_t offset = 0;
  auto next_scan = feed.scan_starts.begin();
  while (offset < feed.size) {
    if (feed.stopping->load()) {
      abandoned = Abandoned::stopping;
      break;
    }
    if (std::chrono::steady_clock::now() > feed.deadline) {
      abandoned = Abandoned::refused;
      break;
    }
    std::uint64_t end = std::min(feed.size, offset + feed_chunk);
    while (next_scan != feed.scan_starts.end() && *next_scan <= offset) ++next_scan;
    if (next_scan != feed.scan_starts.end()) end = std::min(end, *next_scan);
    const ssize_t got =
        pread_full(feed.source, chunk.data(), static_cast<std::size_t>(end - offset), static_cast<off_t>(offset));
    if (got <= 0) {
      if (got < 0) abandoned = Abandoned::failed;
      break;
    }
    offset += static_cast<std::uint64_t>(got);
    raw = nullptr;
    const bool wrote = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(chunk.data()),
                                               static_cast<gsize>(got), &raw);
    GErrorPtr failed(raw);
    if (sizing.refused) {
      abandoned = Abandoned::refused;
      break;
    }
    if (!wrote) {
      abandoned = Abandoned::failed;
      break;
    }
  }
  raw = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);
  GErrorPtr closing(raw);
  if (abandoned) return std::unexpected(*abandoned);
  if (sizing.refused) return std::unexpected(Abandoned::refused);
  if (!closed) return std::unexpected(Abandoned::failed);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return std::unexpected(Abandoned::failed);
  if (sizing.small_enough && !turned(decoded)) return Encoded{{}, false, true};
  GObjectPtr<GdkPixbuf> shown = adopt(gdk_pixbuf_apply_embedded_orientation(decoded));
  if (!shown) return std::unexpected(Abandoned::failed);

  Encoded out;
  out.png = gdk_pixbuf_get_has_alpha(shown.get());
  gchar* buffer = nullptr;
  gsize length = 0;
  raw = nullptr;
  const gboolean saved =
      out.png ? gdk_pixbuf_save_to_buffer(shown.get(), &buffer, &length, "png", &raw, "compression", "6", nullptr)
              : gdk_pixbuf_save_to_buffer(shown.get(), &buffer, &length, "jpeg", &raw, "quality", "85", nullptr);
  GErrorPtr saving(raw);
  GCharPtr held(buffer);
  if (!saved || buffer == nullptr) return std::unexpected(Abandoned::failed);
  out.bytes.assign(buffer, length);
  return out;
}

// ---- Storing --------------------------------------------------------------------------------------

bool write_all_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// The preview written beside its name and renamed onto it, so a reader never sees a part of it.
// It is not flushed: the cache can lose a file in a crash, and a file cut short by one is caught
// by the wholeness check and made again.
UniqueFd store(int directory, const std::string& name, std::string_view bytes) {
  const std::string temporary = "." + name + "." + random_hex(8) + ".tmp";
  UniqueFd fd(::openat(directory, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return {};
  if (!write_all_to(fd.get(), bytes) || ::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
    ::unlinkat(directory, temporary.c_str(), 0);
    return {};
  }
  return fd;
}

bool is_preview_name(std::string_view name) {
  const auto dash = name.find('-');
  if (dash != 64 || !std::all_of(name.begin(), name.begin() + 64,
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  return name.ends_with(".jpg") || name.ends_with(".png");
}

}  // namespace

bool looks_whole_picture(std::string_view head, std::string_view tail, std::string_view extension) {
  if (extension == "jpg") return head.starts_with("\xff\xd8\xff") && tail.ends_with("\xff\xd9");
  if (extension == "png") return head.starts_with(png_signature) && tail.ends_with(png_end);
  return false;
}

PreviewCache::PreviewCache(PreviewCacheOptions options)
    : options_(std::move(options)), budget_(options_.decode_budget) {}

fs::path PreviewCache::directory() const {
  fs::path path = options_.home;
  for (const std::string& name : options_.below) path /= name;
  return path;
}

std::string PreviewCache::name_for(std::string_view sha256_hex, std::string_view extension) const {
  return std::string(sha256_hex) + "-" + std::to_string(options_.longer_side) + "." + std::string(extension);
}

std::string PreviewCache::poster_name_for(std::string_view sha256_hex) const {
  return std::string(sha256_hex) + "-poster-" + std::to_string(options_.longer_side) + ".jpg";
}

fs::path PreviewCache::file_for(std::string_view sha256_hex, std::string_view extension) const {
  return directory() / name_for(sha256_hex, extension);
}

SysResult<UniqueFd> PreviewCache::open_directory() const {
  FileOps& ops = system_file_ops();
  auto home = ops.open(options_.home.native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!home && home.error().code == ENOENT) {
    std::error_code ignored;
    fs::create_directories(options_.home, ignored);
    home = ops.open(options_.home.native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (!home) return home;
  const std::vector<std::string_view> names(options_.below.begin(), options_.below.end());
  return open_directory_beneath(ops, home->get(), names, 0700);
}

void PreviewCache::stop() {
  stopping_ = true;
  budget_.close();
}

std::expected<std::string, NoPreview> PreviewCache::digest_of(int source, const struct stat& info) {
  const FileKey key{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
  {
    std::lock_guard lock(digest_mutex_);
    if (auto found = digests_.find(key); found != digests_.end()) return found->second;
  }
  UniqueFd own(::dup(source));  // its own offset: the caller's stays where it was
  if (!own || ::lseek(own.get(), 0, SEEK_SET) != 0) return std::unexpected(NoPreview::failed);
  auto digest = sha256_hex_of_fd(own.get());
  if (!digest) return std::unexpected(NoPreview::failed);
  std::lock_guard lock(digest_mutex_);
  if (digests_.size() >= digests_kept) digests_.clear();
  digests_.emplace(key, *digest);
  return std::move(*digest);
}

bool PreviewCache::is_refused(const std::string& digest) {
  std::lock_guard lock(refused_mutex_);
  return refused_.contains(digest);
}

std::unexpected<NoPreview> PreviewCache::refuse(const std::string& digest) {
  std::lock_guard lock(refused_mutex_);
  if (refused_.size() >= digests_kept) refused_.clear();
  refused_.insert(digest);
  return std::unexpected(NoPreview::refused);
}

std::expected<PreviewFile, NoPreview> PreviewCache::preview_of(int source) {
  if (stopping_) return std::unexpected(NoPreview::failed);
  struct stat info{};
  if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(NoPreview::not_a_picture);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const auto format = format_of(read_at(source, file_type_window, 0));
  if (!format) return std::unexpected(NoPreview::not_a_picture);
  auto digest = digest_of(source, info);
  if (!digest) return std::unexpected(digest.error());
  if (is_refused(*digest)) return std::unexpected(NoPreview::refused);

  // A cache that cannot be opened is no cache: the preview is still checked and made, and the
  // caller serves the picture as it is once nothing refused it.
  auto directory = open_directory();
  if (directory) {
    for (std::string_view extension : {"jpg", "png"}) {
      std::uint64_t stored_size = 0;
      if (UniqueFd found = open_whole_preview(directory->get(), name_for(*digest, extension), extension, stored_size)) {
        return PreviewFile{std::move(found), stored_size, extension == "png" ? "image/png" : "image/jpeg"};
      }
    }
  }

  const std::string head = read_at(source, head_size, 0);
  HeaderReader reader(head, source, size);
  auto header = read_picture_header(*format, reader);
  if (!header || too_many_pixels(*header, options_.max_source_pixels)) return refuse(*digest);
  Feed feed{source, size, {}, {}, &stopping_};
  if (*format == PictureFormat::jpeg) {
    auto scans = jpeg_scans(source, size, max_scans);
    if (!scans) return std::unexpected(NoPreview::failed);
    if (scans->over_limit) return refuse(*digest);
    feed.scan_starts = std::move(scans->starts);
  }
  auto reserved = budget_.reserve(decode_need(*header, options_.longer_side));
  if (!reserved && reserved.error() == MemoryBudget::Refusal::over_budget) return refuse(*digest);
  if (!reserved) return std::unexpected(NoPreview::failed);

  feed.deadline = std::chrono::steady_clock::now() + options_.time_allowance;
  auto made = decode_reduced(feed, *header, options_);
  if (!made && made.error() == Abandoned::refused) return refuse(*digest);
  if (!made) return std::unexpected(NoPreview::failed);
  if (made->as_stored) return std::unexpected(NoPreview::not_a_picture);
  if (!directory) return std::unexpected(NoPreview::failed);
  const std::string name = name_for(*digest, made->png ? "png" : "jpg");
  UniqueFd stored = store(directory->get(), name, made->bytes);
  if (!stored) return std::unexpected(NoPreview::failed);
  trim_in(directory->get());
  return PreviewFile{std::move(stored), made->bytes.size(), made->png ? "image/png" : "image/jpeg"};
}

std::expected<PreviewFile, NoPreview> PreviewCache::poster_of(int source, const fs::path& clip,
                                                              std::string_view checksum) {
  if (stopping_ || !is_preview_name(poster_name_for(checksum))) return std::unexpected(NoPreview::failed);
  const std::string key(checksum);
  if (is_refused(key)) return std::unexpected(NoPreview::refused);
  auto directory = open_directory();
  if (!directory) return std::unexpected(NoPreview::failed);
  const std::string name = poster_name_for(checksum);
  std::uint64_t stored_size = 0;
  if (UniqueFd found = open_whole_preview(directory->get(), name, "jpg", stored_size)) {
    return PreviewFile{std::move(found), stored_size, "image/jpeg"};
  }

  // ffmpeg opens the clip by its path: what it read must be the file that was checked and opened.
  const auto same_file = [&] {
    struct stat opened{};
    struct stat named{};
    return ::fstat(source, &opened) == 0 && ::stat(clip.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
  };
  std::expected<std::string, PosterProblem> still = std::unexpected(PosterProblem::failed);
  {
    std::lock_guard one_at_a_time(poster_mutex_);
    if (stopping_) return std::unexpected(NoPreview::failed);
    if (auto found = open_whole_preview(directory->get(), name, "jpg", stored_size)) {  // made meanwhile
      return PreviewFile{std::move(found), stored_size, "image/jpeg"};
    }
    if (!same_file()) return std::unexpected(NoPreview::failed);
    still = make_poster_still(clip, options_.longer_side, max_poster_bytes,
                              std::chrono::steady_clock::now() + options_.time_allowance);
  }
  if (stopping_ || (!still && still.error() == PosterProblem::tool_unavailable)) {
    return std::unexpected(NoPreview::failed);
  }
  if (!still) return refuse(key);
  if (!same_file()) return std::unexpected(NoPreview::failed);
  UniqueFd stored = store(directory->get(), name, *still);
  if (!stored) return std::unexpected(NoPreview::failed);
  trim_in(directory->get());
  return PreviewFile{std::move(stored), still->size(), "image/jpeg"};
}

void PreviewCache::trim() {
  if (auto directory = open_directory()) trim_in(directory->get());
}

void PreviewCache::trim_in(int directory) {
  std::lock_guard lock(trim_mutex_);
  DIR* listing = ::fdopendir(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing == nullptr) return;
  struct Entry {
    std::string name;
    std::uint64_t size;
    std::int64_t used;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    struct stat info{};
    if (::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (name.starts_with(".") && name.ends_with(".tmp")) {
      if (now - info.st_mtim.tv_sec > stale_temporary_seconds) ::unlinkat(directory, entry->d_name, 0);
      continue;
    }
    if (!is_preview_name(name)) continue;
    entries.push_back(Entry{std::string(name), static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim)});
    total += static_cast<std::uint64_t>(info.st_size);
  }
  ::closedir(listing);
  if (total <= options_.max_bytes) return;
  std::ranges::sort(entries, {}, &Entry::used);
  for (const Entry& entry : entries) {
    if (total <= options_.max_bytes) break;
    if (::unlinkat(directory, entry.name.c_str(), 0) == 0 || errno == ENOENT) total -= entry.size;
  }
}

PreviewCacheOptions user_preview_options(std::string_view program) {
  PreviewCacheOptions options;
  options.home = fs::path(g_get_user_cache_dir());
  options.below = {std::string(program), "previews"};
  return options;
}

}  // namespace platform
