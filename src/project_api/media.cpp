#include "project_api/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "command_table/page_events.h"
#include "command_table/runtime.h"
#include "platform/atomic_file.h"
#include "platform/file_ops.h"
#include "platform/file_type.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "project_api/client.h"
#include "project_api/session_store.h"

namespace project_api {
namespace {

using Fd = platform::UniqueFd;

constexpr std::size_t hash_chunk_bytes = 8 * 1024 * 1024;

// O_NONBLOCK: a FIFO put in place of the file after it was measured must not hang the task.
platform::SysResult<Fd> open_for_reading(platform::FileOps& ops, const std::string& path) {
  return ops.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Up to `size` bytes; fewer only at the end of the file.
platform::SysResult<std::size_t> read_some(platform::FileOps& ops, int fd, char* data, std::size_t size) {
  return platform::read_full(ops, fd, std::span<char>(data, size));
}

std::string last_component(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::expected<StoredProjectSession, ServiceError> session_for(const std::string& project_id) {
  auto sessions = read_sessions();
  if (!sessions) return std::unexpected(sessions.error());
  for (auto& session : *sessions) {
    if (session.project_id == project_id) return std::move(session);
  }
  return std::unexpected(ServiceError(codes::session_missing));
}

// The completion body's entries: keys in byte-wise order, `etag` before `partNumber`.
struct CompletedPart {
  std::string etag;
  std::uint64_t part_number = 0;
};
struct CompleteBody {
  std::vector<CompletedPart> parts;
};

}  // namespace
}  // namespace project_api

template <>
struct json::Record<project_api::CompletedPart> {
  static constexpr std::string_view name = "CompletedPart";
  static constexpr auto members = std::make_tuple(json::field("etag", &project_api::CompletedPart::etag),
                                                  json::field("partNumber", &project_api::CompletedPart::part_number));
};

template <>
struct json::Record<project_api::CompleteBody> {
  static constexpr std::string_view name = "CompleteBody";
  static constexpr auto members = std::make_tuple(json::field("parts", &project_api::CompleteBody::parts));
};

namespace project_api {
namespace {

// Where the downloaded body goes: the file the output path names (its symbolic links followed),
// replaced only once the whole body has arrived and been flushed. The replacement keeps the
// permissions of the file it replaces; a new file gets 0666 before the creation mask, as any new
// output file would.
std::expected<platform::AtomicFile, std::string> open_output(platform::FileOps& ops, const std::string& output_path) {
  std::filesystem::path target = output_path;
  if (auto link_info = ops.lstat_path(output_path); link_info && S_ISLNK(link_info->st_mode)) {
    if (auto resolved = ops.real_path(output_path)) target = std::move(*resolved);
  }
  const auto existing = ops.stat_path(target.native());
  const bool exists = existing.has_value();
  // A rename would put a regular file in place of a device, a FIFO or a socket.
  if (exists && !S_ISREG(existing->st_mode))
    return std::unexpected(std::string("the output path is not a regular file"));
  // Replacing by rename would get past a file the user made read-only; writing in place would not.
  if (exists && ::access(target.c_str(), W_OK) != 0) return std::unexpected(platform::os_error_text(errno));

  platform::AtomicOptions options;
  options.mode = 0666;
  options.keep_existing_mode = true;
  options.temporary_suffix = ".part";
  auto file = platform::AtomicFile::create(ops, target.string(), options);
  if (!file) return std::unexpected(file.error().error.message());
  return std::move(*file);
}

// Reports how far the upload of `media_id` is to the page that asked for it.
class UploadReporter {
 public:
  UploadReporter(std::string media_id, std::uint64_t total) : media_id_(std::move(media_id)), total_(total) {}
  void report(std::uint64_t sent) {
    if (!throttle_.admit(sent, total_, ProgressThrottle::Clock::now())) return;
    command_table::emit_to_calling_window(
        upload_progress_event, json::Value{{"uploadId", media_id_}, {"sentBytes", sent}, {"totalBytes", total_}});
  }

 private:
  std::string media_id_;
  std::uint64_t total_;
  ProgressThrottle throttle_;
};

}  // namespace

std::string percent_encode(std::string_view text) { return platform::percent_encode(text, platform::uri_unreserved); }

std::expected<std::string, ServiceError> media_content_type(const std::string& path, platform::FileOps& ops) {
  auto fd = open_for_reading(ops, path);
  if (!fd) return std::unexpected(ServiceError(codes::media_type_failed, fd.error().message()));
  std::string leading(platform::file_type_window, '\0');
  auto read = read_some(ops, fd->get(), leading.data(), leading.size());
  if (!read) return std::unexpected(ServiceError(codes::media_type_failed, read.error().message()));
  leading.resize(*read);

  const ServiceError unsupported(codes::media_type_unsupported);
  if (auto detected = platform::detect_file_type(leading)) {
    if (detected->starts_with("image/") || detected->starts_with("video/")) return std::string(*detected);
    return std::unexpected(unsupported);
  }
  const std::string name = last_component(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::unexpected(unsupported);
  // Only the extension has to be text: a name whose stem is not UTF-8 is still judged by it.
  std::string extension = name.substr(dot + 1);
  if (!platform::valid_utf8(extension)) return std::unexpected(unsupported);
  extension = platform::ascii_lowered(extension);
  if (auto type = platform::extension_media_type(extension, platform::ExtensionUse::project_upload)) {
    return std::string(*type);
  }
  return std::unexpected(unsupported);
}

std::expected<FileDigest, ServiceError> hash_file_counted(const std::string& path, platform::FileOps& ops) {
  auto fd = open_for_reading(ops, path);
  if (!fd) return std::unexpected(ServiceError(codes::media_file_unavailable, fd.error().message()));
  auto hashed = platform::sha256_of_fd(fd->get(), hash_chunk_bytes);
  if (!hashed) return std::unexpected(ServiceError(codes::media_read_failed, hashed.error().message()));
  return FileDigest{.sha256 = std::move(hashed->hex), .size = hashed->bytes};
}

std::expected<std::string, ServiceError> hash_file(const std::string& path, platform::FileOps& ops) {
  auto digest = hash_file_counted(path, ops);
  if (!digest) return std::unexpected(digest.error());
  return std::move(digest->sha256);
}

bool ProgressThrottle::admit(std::uint64_t sent, std::uint64_t total, Clock::time_point now) {
  if (ended_) return false;
  const bool due = !last_ || now - *last_ >= period_;
  if (sent < total && !due) return false;
  ended_ = sent >= total;
  last_ = now;
  return true;
}

std::optional<PartExtent> part_extent(std::uint64_t file_size, std::uint64_t part_size, std::uint64_t part_count,
                                      std::uint64_t number) {
  if (number == 0 || number > part_count) return std::nullopt;
  std::uint64_t offset = 0;
  if (__builtin_mul_overflow(part_size, number - 1, &offset) || offset > file_size) return std::nullopt;
  // The last part is the rest of the file, however it compares with the other parts.
  const std::uint64_t length = number == part_count ? file_size - offset : part_size;
  if (length > file_size - offset) return std::nullopt;
  return PartExtent{offset, length};
}

std::expected<void, std::string> check_part_plan(std::uint64_t file_size, std::uint64_t part_size,
                                                 std::uint64_t part_count) {
  if (part_count < 2) return {};
  std::uint64_t before_last = 0;
  const bool overflows = __builtin_mul_overflow(part_size, part_count - 1, &before_last);
  if (part_size != 0 && !overflows && before_last <= file_size) return {};
  return std::unexpected("the plan of " + std::to_string(part_count) + " parts of " + std::to_string(part_size) +
                         " bytes cannot be read from a file of " + std::to_string(file_size) + " bytes");
}

std::expected<void, ServiceError> check_upload_media_id(std::string_view media_id) {
  const bool moves_target = media_id == "." || media_id == ".." ||
                            media_id.find_first_of("/\\?#%") != std::string_view::npos;
  if (moves_target) return std::unexpected(ServiceError(codes::path_not_allowed));
  return {};
}

namespace {

// The file as the start request declares it, measured and hashed before anything is sent.
struct UploadFile {
  std::uint64_t size = 0;
  std::string name;
  std::string content_type;
  std::string sha256;
};

std::expected<UploadFile, ServiceError> measure_upload_file(const std::string& media_id, const std::string& file_path,
                                                            platform::FileOps& ops) {
  const auto status = ops.stat_path(file_path);
  if (!status) return std::unexpected(ServiceError(codes::media_file_unavailable, status.error().message()));
  const struct stat& info = *status;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode) || info.st_size < 1 || size > max_upload_bytes) {
    return std::unexpected(ServiceError(codes::media_file_size_invalid));
  }

  std::string file_name = last_component(file_path);
  if (file_name.empty() || !platform::valid_utf8(file_name)) file_name = media_id;

  auto content_type = media_content_type(file_path, ops);
  if (!content_type) return std::unexpected(content_type.error());

  auto hashed = command_table::run_blocking([file_path, &ops] { return hash_file_counted(file_path, ops); });
  if (!hashed) return std::unexpected(ServiceError(codes::media_hash_failed, std::move(hashed.error())));
  if (!*hashed) return std::unexpected(hashed->error());
  const FileDigest digest = std::move(**hashed);
  // The checksum must describe the bytes that are declared and sent.
  if (digest.size != size) {
    return std::unexpected(ServiceError(codes::media_read_failed, "the file changed size while it was being read"));
  }
  return UploadFile{size, std::move(file_name), std::move(*content_type), digest.sha256};
}

// Every part of the plan, in order, from the open file; the file must keep its measured size until
// the last part is sent.
std::expected<CompleteBody, ServiceError> send_parts(platform::FileOps& ops, const Fd& fd, std::uint64_t size,
                                                     const MultipartStart& start, const std::string& upload_path,
                                                     const StoredProjectSession& session, UploadReporter& progress) {
  CompleteBody complete;
  progress.report(0);
  for (std::uint64_t number = 1; number <= start.part_count; ++number) {
    const ServiceError ended(codes::media_read_failed,
                             "the file ended before part " + std::to_string(number) + " was complete");
    // A part that the file does not reach, as measured or as it is now, is never started.
    const auto extent = part_extent(size, start.part_size_bytes, start.part_count, number);
    if (!extent) return std::unexpected(ended);
    auto now = ops.fstat(fd.get());
    if (!now) return std::unexpected(ServiceError(codes::media_read_failed, now.error().message()));
    if (static_cast<std::uint64_t>(now->st_size) < extent->offset + extent->length) return std::unexpected(ended);

    // The part goes from the file into the request as curl asks for it: one small buffer, never
    // the part's size.
    std::uint64_t sent = 0;
    RequestOptions options;
    options.streamed_body =
        StreamedBody{extent->length, [&](std::span<char> buffer) -> std::expected<std::size_t, ServiceError> {
                       auto got = ops.pread(fd.get(), buffer, extent->offset + sent);
                       if (!got) return std::unexpected(ServiceError(codes::media_read_failed, got.error().message()));
                       if (*got == 0) return std::unexpected(ended);
                       sent += *got;
                       progress.report(extent->offset + sent);
                       return *got;
                     }};
    auto answer = project_request("PUT", upload_path + "/parts/" + std::to_string(number),
                                  {{"x-content-length", std::to_string(extent->length)}}, std::nullopt, session,
                                  std::move(options));
    if (!answer) return std::unexpected(answer.error());
    auto uploaded = decode_success<UploadedPart>(*answer, codes::media_part_failed);
    if (!uploaded) return std::unexpected(uploaded.error());
    complete.parts.push_back(CompletedPart{std::move(uploaded->etag), uploaded->part_number});
  }
  // A file that grew while its parts were sent would be completed without its tail.
  auto after = ops.fstat(fd.get());
  if (!after) return std::unexpected(ServiceError(codes::media_read_failed, after.error().message()));
  if (static_cast<std::uint64_t>(after->st_size) != size) {
    return std::unexpected(ServiceError(codes::media_read_failed, "the file changed size during the upload"));
  }
  return complete;
}

}  // namespace

std::expected<UploadedMedia, ServiceError> tolmira_upload_project_media(std::string project_id, std::string media_id,
                                                                        std::string file_path) {
  auto session = session_for(project_id);
  if (!session) return std::unexpected(session.error());
  // Refused before the file is read: nothing of a two-gigabyte hash is spent on a path that
  // would not be sent.
  if (auto id_ok = check_upload_media_id(media_id); !id_ok) return std::unexpected(id_ok.error());

  // The command is where the file operations start: the system's.
  platform::FileOps& ops = platform::system_file_ops();
  auto file = measure_upload_file(media_id, file_path, ops);
  if (!file) return std::unexpected(file.error());

  const std::string media_path = "/v1/student/media/" + media_id + "/multipart";
  const std::vector<HeaderPair> start_headers = {
      {"x-content-sha256", file->sha256},
      {"x-content-length", std::to_string(file->size)},
      {"x-file-name", percent_encode(file->name)},
      {"content-type", file->content_type},
  };
  auto started = project_request("POST", media_path, start_headers, std::nullopt, *session);
  if (!started) return std::unexpected(started.error());
  auto start = decode_success<MultipartStart>(*started, codes::media_start_failed);
  if (!start) return std::unexpected(start.error());

  UploadedMedia result{start->id, file->name, file->content_type, file->size};
  UploadReporter progress(media_id, file->size);
  if (start->already_uploaded) {
    progress.report(file->size);
    return result;
  }
  if (!start->upload_id) return std::unexpected(ServiceError(codes::media_upload_id_missing));
  // Judged before the first part: a plan the file cannot fill would send parts (four billion empty
  // ones, say) only to fail, or never end.
  if (auto plan = check_part_plan(file->size, start->part_size_bytes, start->part_count); !plan) {
    return std::unexpected(ServiceError(codes::media_start_failed, std::move(plan.error())));
  }

  auto fd = open_for_reading(ops, file_path);
  if (!fd) return std::unexpected(ServiceError(codes::media_file_unavailable, fd.error().message()));
  const std::string upload_path = media_path + "/" + percent_encode(*start->upload_id);

  auto complete = send_parts(ops, *fd, file->size, *start, upload_path, *session, progress);
  if (!complete) return std::unexpected(complete.error());
  fd->reset();

  const std::string body = json::write_record(*complete, json::Form::compact);
  auto completed = project_request("POST", upload_path + "/complete", {{"content-type", "application/json"}},
                                   to_bytes(body), *session);
  if (!completed) return std::unexpected(completed.error());
  if (auto accepted = decode_success<json::Value>(*completed, codes::media_complete_failed); !accepted) {
    return std::unexpected(accepted.error());
  }
  return result;
}

std::expected<std::monostate, ServiceError> tolmira_download_project_media(std::string project_id, std::string media_id,
                                                                           std::string output_path) {
  auto session = session_for(project_id);
  if (!session) return std::unexpected(session.error());
  const std::string path = "/v1/student/media/" + percent_encode(platform::trim_unicode_space(media_id)) + "/download";

  // The command is where the file operations start: the system's.
  platform::FileOps& ops = platform::system_file_ops();
  std::optional<platform::AtomicFile> output;
  // The answer is judged before any of its body is read, and the disk is touched only for an
  // answer that will be written.
  const HeadCheck check = [&](std::uint16_t status, std::string_view final_url) -> std::expected<void, ServiceError> {
    if (status < 200 || status > 299) return std::unexpected(ServiceError(api_error_code(status)));
    if (auto origin = check_response_origin(final_url); !origin) return std::unexpected(origin.error());
    const auto info = ops.stat_path(output_path);
    const bool is_directory = info && S_ISDIR(info->st_mode);
    if (platform::trim_unicode_space(output_path).empty() || is_directory) {
      return std::unexpected(ServiceError(codes::media_output_path_invalid));
    }
    auto created = open_output(ops, output_path);
    if (!created) return std::unexpected(ServiceError(codes::media_output_unavailable, std::move(created.error())));
    output.emplace(std::move(*created));
    return {};
  };
  const BodySink sink = [&](std::string_view chunk) -> std::expected<void, ServiceError> {
    auto written = output->write(chunk);
    if (!written) return std::unexpected(ServiceError(codes::media_write_failed, written.error().error.message()));
    return {};
  };

  RequestOptions options;
  options.sink = &sink;
  options.head_check = &check;
  options.transport_code = codes::media_download_failed;
  // Without a commit the temporary file, if any, is removed as `output` goes out of scope.
  auto answer = project_request("GET", path, {}, std::nullopt, *session, std::move(options));
  if (!answer) return std::unexpected(answer.error());
  if (!output) return std::unexpected(ServiceError(codes::media_download_failed, "the answer had no head"));
  if (auto committed = output->commit(); !committed) {
    return std::unexpected(ServiceError(codes::media_write_failed, committed.error().error.message()));
  }
  return std::monostate{};
}

}  // namespace project_api
