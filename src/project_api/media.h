#pragma once
// Moving media files between the device and a joined project: the multipart upload (file checks,
// content type, checksum, start, parts, completion) and the download written to disk as it
// arrives. Both authenticate with the project's stored session and fail with a ServiceError.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.h"
#include "platform/file_ops.h"
#include "project_api/error_codes.h"

namespace project_api {

// The answer of the start request.
struct MultipartStart {
  std::string id;
  std::optional<std::string> upload_id;  // needed unless already_uploaded
  std::uint64_t part_size_bytes = 0;
  std::uint64_t part_count = 0;
  bool already_uploaded = false;
};

// The answer of one part request, echoed in the completion body as received.
struct UploadedPart {
  std::uint64_t part_number = 0;
  std::string etag;
};

// The result of an upload.
struct UploadedMedia {
  std::string id;            // the service's id from the start answer
  std::string file_name;     // as sent in x-file-name, before encoding
  std::string content_type;  // as sent with the start request
  std::uint64_t size_bytes = 0;
};

inline constexpr std::uint64_t max_upload_bytes = std::uint64_t{1} << 31;  // 2 GiB, inclusive

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// The type sent to the service: what the file's leading bytes say when that is an image or a
// video; a recognised other type is codes::media_type_unsupported; an unrecognised content is
// judged by its extension (jpg, jpeg, png, webp, mp4, mov in any letter case).
// codes::media_type_failed with the cause when the file cannot be read.
std::expected<std::string, ServiceError> media_content_type(const std::string& path,
                                                            platform::FileOps& ops = platform::system_file_ops());

// SHA-256 of the whole file as 64 lower-case hexadecimal digits. Reads the whole file: call it on
// the blocking pool. codes::media_file_unavailable, codes::media_read_failed, with the cause.
std::expected<std::string, ServiceError> hash_file(const std::string& path,
                                                   platform::FileOps& ops = platform::system_file_ops());

// The checksum with the number of bytes it covers, which tells a file that changed size since it
// was measured.
struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};
std::expected<FileDigest, ServiceError> hash_file_counted(const std::string& path,
                                                          platform::FileOps& ops = platform::system_file_ops());

// Where one part of the service's plan lies in the file: every part but the last holds
// `part_size` bytes, the last (number `part_count`) the rest of the file, however it compares with
// the others. nullopt for a part that reaches past the end of a file of `file_size` bytes, or
// whose place cannot be computed in 64 bits; the upload then fails at that part. Parts are sent
// from the file as they are read, so the plan needs no other bound.
struct PartExtent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const PartExtent&, const PartExtent&) = default;
};
std::optional<PartExtent> part_extent(std::uint64_t file_size, std::uint64_t part_size, std::uint64_t part_count,
                                      std::uint64_t number);

// Whether every part of the service's plan can be read from a file of `file_size` bytes: no part
// but the last may start past the end (P × (N − 1) ≤ S, in 64 bits), and a plan of several parts
// must give them a size (P > 0 when N ≥ 2), else the upload would send a run of empty parts. The
// error is the reason, the detail of codes::media_start_failed. N = 0 and N = 1 always pass.
std::expected<void, std::string> check_part_plan(std::uint64_t file_size, std::uint64_t part_size,
                                                 std::uint64_t part_count);

// A media id goes into the upload paths as it is; one that could move the request target (a
// separator, a query or fragment mark, a percent escape, a dot segment) is refused with
// codes::path_not_allowed.
std::expected<void, ServiceError> check_upload_media_id(std::string_view media_id);

// The DOM event an upload sends to the calling page as its parts go up: {uploadId (the media id
// the page sent), sentBytes, totalBytes}.
inline constexpr std::string_view upload_progress_event = "tolmira:project-media-upload-progress";

// Which of an upload's progress figures go to the page: the first, then at most one a period,
// and the one that reaches the total whenever it comes, so a page redraws a bar at most ten times
// a second yet always sees the end.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(Clock::duration period = std::chrono::milliseconds(100)) : period_(period) {}
  [[nodiscard]] bool admit(std::uint64_t sent, std::uint64_t total, Clock::time_point now);

 private:
  Clock::duration period_;
  std::optional<Clock::time_point> last_;
  bool ended_ = false;
};

// Command `tolmira_upload_project_media`: each part goes from the open file into its request as
// it is sent, so no part is ever held in memory whatever its size.
std::expected<UploadedMedia, ServiceError> tolmira_upload_project_media(std::string project_id, std::string media_id,
                                                                        std::string file_path);

// Command `tolmira_download_project_media`: the body goes to a temporary file beside the output
// path, which replaces the output only once the whole body has arrived and been flushed.
std::expected<std::monostate, ServiceError> tolmira_download_project_media(std::string project_id, std::string media_id,
                                                                           std::string output_path);

}  // namespace project_api

template <>
struct json::Record<project_api::MultipartStart> {
  static constexpr std::string_view name = "MultipartStart";
  static constexpr auto members =
      std::make_tuple(json::field("id", &project_api::MultipartStart::id),
                      json::field("uploadId", &project_api::MultipartStart::upload_id),
                      json::field("partSizeBytes", &project_api::MultipartStart::part_size_bytes),
                      json::field("partCount", &project_api::MultipartStart::part_count),
                      json::field("alreadyUploaded", &project_api::MultipartStart::already_uploaded));
};

template <>
struct json::Record<project_api::UploadedPart> {
  static constexpr std::string_view name = "UploadedPart";
  static constexpr auto members = std::make_tuple(json::field("partNumber", &project_api::UploadedPart::part_number),
                                                  json::field("etag", &project_api::UploadedPart::etag));
};

template <>
struct json::Record<project_api::UploadedMedia> {
  static constexpr std::string_view name = "UploadedMedia";
  static constexpr auto members = std::make_tuple(json::field("id", &project_api::UploadedMedia::id),
                                                  json::field("fileName", &project_api::UploadedMedia::file_name),
                                                  json::field("contentType", &project_api::UploadedMedia::content_type),
                                                  json::field("sizeBytes", &project_api::UploadedMedia::size_bytes));
};
