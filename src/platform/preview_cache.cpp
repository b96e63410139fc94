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
#include <vector>

#include "platform/file_type.h"
#include "platform/glib_ptr.h"
#include "platform/random.h"
#include "platform/sha256.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view png_end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
constexpr std::size_t read_chunk = 256 * 1024;
constexpr std::size_t digests_kept = 8192;
// A temporary file older than this was left by a run that ended mid-write.
constexpr std::int64_t stale_temporary_seconds = 600;

enum class Encoding { jpeg, png };

std::optional<Encoding> encoding_of(std::string_view head) {
  const auto type = detect_file_type(head);
  if (type == "image/jpeg") return Encoding::jpeg;
  if (type == "image/png") return Encoding::png;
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
UniqueFd open_whole_preview(const fs::path& path, std::string_view extension, std::uint64_t& size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const auto length = static_cast<std::uint64_t>(info.st_size);
  const bool whole = length >= png_signature.size() + png_end.size() &&
                     looks_whole_picture(read_at(fd.get(), png_signature.size(), 0),
                                         read_at(fd.get(), png_end.size(), static_cast<off_t>(length - png_end.size())),
                                         extension);
  if (!whole) {
    ::unlink(path.c_str());
    return {};
  }
  // Its modification time is its last use: the bound removes the least recently used first.
  ::futimens(fd.get(), nullptr);
  size = length;
  return fd;
}

// ---- Decoding (GdkPixbuf) -----------------------------------------------------------------------

struct Sizing {
  unsigned longer_side = 0;
  std::uint64_t max_pixels = 0;
  bool too_large = false;
  bool small_enough = false;  // the source fits as it is
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto& sizing = *static_cast<Sizing*>(data);
  if (width <= 0 || height <= 0) return;
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > sizing.max_pixels) {
    sizing.too_large = true;
    return;
  }
  const int longer = std::max(width, height);
  if (longer <= static_cast<int>(sizing.longer_side)) {
    sizing.small_enough = true;
    return;
  }
  // Asking for the reduced size before the first scan line lets the JPEG loader decode at reduced
  // scale instead of decoding everything and scaling afterwards.
  const double scale = static_cast<double>(sizing.longer_side) / longer;
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * scale))),
                             std::max(1, static_cast<int>(std::lround(height * scale))));
}

struct Encoded {
  std::string bytes;
  Encoding encoding = Encoding::jpeg;
};

// EXIF orientations 2 to 8 turn or mirror the picture as it is shown.
bool turned(GdkPixbuf* pixbuf) {
  const char* orientation = gdk_pixbuf_get_option(pixbuf, "orientation");
  return orientation != nullptr && std::string_view(orientation) != "1";
}

std::expected<Encoded, NoPreview> decode_reduced(int source, Encoding encoding, const PreviewCacheOptions& options) {
  GError* raw = nullptr;
  GObjectPtr<GdkPixbufLoader> loader =
      adopt(gdk_pixbuf_loader_new_with_type(encoding == Encoding::jpeg ? "jpeg" : "png", &raw));
  GErrorPtr opened(raw);
  if (!loader) return std::unexpected(NoPreview::failed);
  Sizing sizing{options.longer_side, options.max_source_pixels};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);

  std::vector<char> chunk(read_chunk);
  off_t offset = 0;
  bool fed = true;
  for (;;) {
    const ssize_t got = pread_full(source, chunk.data(), chunk.size(), offset);
    if (got < 0) {
      fed = false;
      break;
    }
    if (got == 0) break;
    offset += got;
    raw = nullptr;
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(chunk.data()), static_cast<gsize>(got),
                                 &raw)) {
      GErrorPtr failed(raw);
      fed = false;
      break;
    }
    if (sizing.too_large) break;
  }
  raw = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);
  GErrorPtr closing(raw);
  if (sizing.too_large) return std::unexpected(NoPreview::not_a_picture);
  if (!fed || !closed) return std::unexpected(NoPreview::failed);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return std::unexpected(NoPreview::failed);
  // A small picture shown as stored needs no copy of its own.
  if (sizing.small_enough && !turned(decoded)) return std::unexpected(NoPreview::not_a_picture);
  GObjectPtr<GdkPixbuf> shown = adopt(gdk_pixbuf_apply_embedded_orientation(decoded));
  if (!shown) return std::unexpected(NoPreview::failed);

  Encoded out;
  out.encoding = gdk_pixbuf_get_has_alpha(shown.get()) ? Encoding::png : Encoding::jpeg;
  gchar* buffer = nullptr;
  gsize length = 0;
  raw = nullptr;
  const gboolean saved =
      out.encoding == Encoding::png
          ? gdk_pixbuf_save_to_buffer(shown.get(), &buffer, &length, "png", &raw, "compression", "6", nullptr)
          : gdk_pixbuf_save_to_buffer(shown.get(), &buffer, &length, "jpeg", &raw, "quality", "85", nullptr);
  GErrorPtr saving(raw);
  GCharPtr held(buffer);
  if (!saved || buffer == nullptr) return std::unexpected(NoPreview::failed);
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
UniqueFd store(const fs::path& target, std::string_view bytes) {
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + "." + random_hex(8) + ".tmp");
  UniqueFd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return {};
  if (!write_all_to(fd.get(), bytes) || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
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

PreviewCache::PreviewCache(PreviewCacheOptions options) : options_(std::move(options)) {}

fs::path PreviewCache::file_for(std::string_view sha256_hex, std::string_view extension) const {
  return options_.directory /
         (std::string(sha256_hex) + "-" + std::to_string(options_.longer_side) + "." + std::string(extension));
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

std::expected<PreviewFile, NoPreview> PreviewCache::preview_of(int source) {
  struct stat info{};
  if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(NoPreview::not_a_picture);
  const auto encoding = encoding_of(read_at(source, serving_window, 0));
  if (!encoding) return std::unexpected(NoPreview::not_a_picture);
  auto digest = digest_of(source, info);
  if (!digest) return std::unexpected(digest.error());

  for (std::string_view extension : {"jpg", "png"}) {
    std::uint64_t size = 0;
    if (UniqueFd found = open_whole_preview(file_for(*digest, extension), extension, size)) {
      return PreviewFile{std::move(found), size, extension == "png" ? "image/png" : "image/jpeg"};
    }
  }

  auto made = decode_reduced(source, *encoding, options_);
  if (!made) return std::unexpected(made.error());
  std::error_code ignored;
  fs::create_directories(options_.directory, ignored);
  const std::string_view extension = made->encoding == Encoding::png ? "png" : "jpg";
  UniqueFd stored = store(file_for(*digest, extension), made->bytes);
  if (!stored) return std::unexpected(NoPreview::failed);
  trim();
  return PreviewFile{std::move(stored), made->bytes.size(),
                     made->encoding == Encoding::png ? "image/png" : "image/jpeg"};
}

void PreviewCache::trim() {
  std::lock_guard lock(trim_mutex_);
  UniqueFd directory(::open(options_.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return;
  DIR* listing = ::fdopendir(::dup(directory.get()));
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
    if (::fstatat(directory.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (name.starts_with(".") && name.ends_with(".tmp")) {
      if (now - info.st_mtim.tv_sec > stale_temporary_seconds) ::unlinkat(directory.get(), entry->d_name, 0);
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
    if (::unlinkat(directory.get(), entry.name.c_str(), 0) == 0 || errno == ENOENT) total -= entry.size;
  }
}

fs::path user_preview_directory(std::string_view program) {
  return fs::path(g_get_user_cache_dir()) / std::string(program) / "previews";
}

}  // namespace platform
