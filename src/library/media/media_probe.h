#pragma once
// What a file offered to the library is, judged by its bytes alone, and the technical facts that
// go into an asset's `technical` object. Read-only and synchronous; the caller opens the file
// (with `open_regular_file`) and passes the descriptor, its size and the path for messages.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"
#include "platform/sys_error.h"

namespace library {

// How many leading bytes detection reads, and the image, WAV, WebM and preset readers look at.
inline constexpr std::size_t head_size = 131'072;

struct DetectedContent {
  std::string_view extension;  // "png", "jpg", "mp3", "wav", "mp4", "webm", "ttf", "otf", "woff", "woff2", "json"
  std::string_view mime_type;
  std::string head;  // the first bytes of the file, at most `head_size`
};

// The format of the open file from its content, tried in a fixed order (PNG, JPEG, MP3, WAV,
// MP4, WebM, fonts, JSON); codes::unsupported_file_content when none matches,
// codes::source_file_unreadable when the file cannot be read. Errors carry `path`.
std::expected<DetectedContent, domain::LibraryError> detect_open_file_type(int fd, std::uint64_t file_size,
                                                                           const std::filesystem::path& path);

// The technical object of detected content: `bytes`, `format`, `mimeType` and the format's own
// members (dimensions, duration, channels, sample rate, preset facts). Failures are
// codes::technical_probe_failed with `path`.
std::expected<json::Value, domain::LibraryError> technical_metadata(int fd, const std::filesystem::path& path,
                                                                    std::uint64_t file_size,
                                                                    const DetectedContent& content);

// SHA-256 as 64 lower-case hexadecimal digits. `sha256_file` opens the path (links followed,
// regular files only); `sha256_open_file` hashes from the start and leaves the offset at the start
// again, so the caller can read the file once more.
platform::SysResult<std::string> sha256_file(const std::filesystem::path& path,
                                             platform::FileOps& ops = platform::system_file_ops());
platform::SysResult<std::string> sha256_open_file(int fd);
// `platform::sha256_hex` of bytes in memory, computed on a thread of its own while the caller goes
// on (or on the caller's thread when it asks for the result, if no thread could be started).
// `bytes` must stay until then.
std::future<std::string> sha256_bytes_beside(std::string_view bytes);

}  // namespace library
