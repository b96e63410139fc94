#include "project_api/media.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "lib/runtime.h"
#include "platform/file_type.h"
#include "platform/http_client.h"
#include "platform/unique_fd.h"
#include "project_api/client.h"
#include "project_api/session_store.h"
#include "project_api/sessions.h"

namespace project_api {
namespace {

using Fd = platform::UniqueFd;

constexpr std::size_t hash_chunk_bytes = 8 * 1024 * 1024;

// The system's text for an errno value, with the number for reports.
std::string io_text(int error) {
  return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}

// O_NONBLOCK: a FIFO put in place of the file after it was measured must not hang the task.
std::expected<Fd, int> open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

// Up to `size` bytes; fewer only at the end of the file.
std::expected<std::size_t, int> read_some(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string last_component(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::expected<StoredProjectSession, std::string> session_for(const std::string& project_id) {
  auto sessions = read_sessions();
  if (!sessions) return std::unexpected(sessions.error());
  for (auto& session : *sessions) {
    if (session.project_id == project_id) return std::move(session);
  }
  return std::unexpected(std::string("tolmira_project_session_missing"));
}

struct EvpFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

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
  static constexpr auto members =
      std::make_tuple(json::field("etag", &project_api::CompletedPart::etag),
                      json::field("partNumber", &project_api::CompletedPart::part_number));
};

template <>
struct json::Record<project_api::CompleteBody> {
  static constexpr std::string_view name = "CompleteBody";
  static constexpr auto members = std::make_tuple(json::field("parts", &project_api::CompleteBody::parts));
};

namespace project_api {
namespace {

// The output of a download while its body arrives: a temporary file beside the target that
// becomes the target only once it is complete and on disk. Until then it is removed on every
// outcome, and the file the user already had is never touched.
class PendingFile {
 public:
  static std::expected<PendingFile, std::string> create(const std::string& output_path) {
    // The output path's symbolic links are followed: the file they lead to is what gets replaced.
    std::filesystem::path target = output_path;
    struct stat link_info {};
    if (::lstat(output_path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
      std::error_code error;
      auto resolved = std::filesystem::canonical(target, error);
      if (!error) target = std::move(resolved);
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A rename would put a regular file in place of a device, a FIFO or a socket.
    if (exists && !S_ISREG(existing.st_mode)) return std::unexpected(std::string("the output path is not a regular file"));
    // Replacing by rename would get past a file the user made read-only; writing in place would not.
    if (exists && ::access(target.c_str(), W_OK) != 0) return std::unexpected(io_text(errno));

    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%08x%08x.part", random(), random());
      std::filesystem::path temporary = directory / ("." + target.filename().string() + suffix);
      // 0666 before the creation mask, as a new output file would get.
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return std::unexpected(io_text(errno));
      }
      PendingFile file(Fd(fd), std::move(temporary), std::move(target), directory);
      if (exists) {
        // The replacement keeps the permissions of the file it replaces; failing that is harmless.
        static_cast<void>(::fchmod(fd, existing.st_mode & 07777));
      }
      return file;
    }
    return std::unexpected(std::string("no unused temporary file name beside the output"));
  }

  PendingFile(PendingFile&& other) noexcept
      : fd_(std::move(other.fd_)), temporary_(std::exchange(other.temporary_, {})), target_(std::move(other.target_)),
        directory_(std::move(other.directory_)), committed_(other.committed_) {}
  PendingFile& operator=(PendingFile&&) noexcept = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (committed_ || temporary_.empty()) return;
    fd_.reset();
    ::unlink(temporary_.c_str());
  }

  std::expected<void, std::string> write(std::string_view chunk) { return write_all(fd_.get(), chunk); }

  // Flushes the data, renames it over the target and flushes the directory entry. A failed flush
  // is not retried: the kernel may have dropped the pages, and a retry could falsely succeed.
  std::expected<void, std::string> commit() {
    if (::fsync(fd_.get()) != 0) return std::unexpected(io_text(errno));
    if (fd_.close() != 0) return std::unexpected(io_text(errno));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(io_text(errno));
    committed_ = true;
    Fd directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return std::unexpected(io_text(errno));
    if (::fsync(directory.get()) != 0) return std::unexpected(io_text(errno));
    return {};
  }

 private:
  PendingFile(Fd fd, std::filesystem::path temporary, std::filesystem::path target, std::filesystem::path directory)
      : fd_(std::move(fd)), temporary_(std::move(temporary)), target_(std::move(target)),
        directory_(std::move(directory)) {}

  Fd fd_;
  std::filesystem::path temporary_;  // empty once moved from
  std::filesystem::path target_;
  std::filesystem::path directory_;
  bool committed_ = false;
};

}  // namespace

std::string percent_encode(std::string_view text) { return platform::percent_encode(text, platform::uri_unreserved); }

std::expected<std::string, std::string> media_content_type(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected("tolmira_media_type_failed: " + io_text(fd.error()));
  std::string leading(platform::file_type_window, '\0');
  auto read = read_some(fd->get(), leading.data(), leading.size());
  if (!read) return std::unexpected("tolmira_media_type_failed: " + io_text(read.error()));
  leading.resize(*read);

  const std::string unsupported = "tolmira_media_type_unsupported";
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
  if (extension == "jpg" || extension == "jpeg") return std::string("image/jpeg");
  if (extension == "png") return std::string("image/png");
  if (extension == "webp") return std::string("image/webp");
  if (extension == "mp4") return std::string("video/mp4");
  if (extension == "mov") return std::string("video/quicktime");
  return std::unexpected(unsupported);
}

std::expected<FileDigest, std::string> hash_file_counted(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected("tolmira_media_file_unavailable: " + io_text(fd.error()));
  std::unique_ptr<EVP_MD_CTX, EvpFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("tolmira_media_read_failed: SHA-256 is not available"));
  }
  std::vector<char> buffer(hash_chunk_bytes);
  FileDigest digest;
  for (;;) {
    auto read = read_some(fd->get(), buffer.data(), buffer.size());
    if (!read) return std::unexpected("tolmira_media_read_failed: " + io_text(read.error()));
    if (*read == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), *read);
    digest.size += *read;
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), value, &length);
  static constexpr char hex[] = "0123456789abcdef";
  digest.sha256.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    digest.sha256.push_back(hex[value[i] >> 4]);
    digest.sha256.push_back(hex[value[i] & 0x0F]);
  }
  return digest;
}

std::expected<std::string, std::string> hash_file(const std::string& path) {
  auto digest = hash_file_counted(path);
  if (!digest) return std::unexpected(digest.error());
  return std::move(digest->sha256);
}

std::expected<PartPlan, std::string> check_part_plan(std::uint64_t file_size, std::uint64_t part_size,
                                                     std::uint64_t part_count) {
  const std::string failed = "tolmira_media_start_failed: ";
  if (part_size == 0 || part_size > max_part_bytes) {
    return std::unexpected(failed + "part size " + std::to_string(part_size) + " is not between 1 and " +
                           std::to_string(max_part_bytes));
  }
  if (part_count == 0 || part_count > max_part_count) {
    return std::unexpected(failed + "part count " + std::to_string(part_count) + " is not between 1 and " +
                           std::to_string(max_part_count));
  }
  // Both factors are bounded above, so the product cannot overflow.
  const std::uint64_t before_last = part_size * (part_count - 1);
  const std::string plan = std::to_string(part_count) + " parts of " + std::to_string(part_size) + " bytes";
  if (before_last >= file_size) {
    return std::unexpected(failed + plan + " reach past the end of the " + std::to_string(file_size) + "-byte file");
  }
  // The last part is the rest of the file, however it compares with the other parts; only the
  // one-part-in-memory bound applies to it.
  const std::uint64_t last = file_size - before_last;
  if (last > max_part_bytes) {
    return std::unexpected(failed + plan + " leave a last part of " + std::to_string(last) + " bytes, more than " +
                           std::to_string(max_part_bytes));
  }
  return PartPlan{part_size, part_count, last};
}

std::expected<void, std::string> check_upload_media_id(std::string_view media_id) {
  const bool moves_target = media_id == "." || media_id == ".." ||
                            media_id.find_first_of("/\\?#%") != std::string_view::npos;
  if (moves_target) return std::unexpected(std::string("tolmira_project_api_path_not_allowed"));
  return {};
}

std::expected<UploadedMedia, std::string> tolmira_upload_project_media(std::string project_id, std::string media_id,
                                                                       std::string file_path) {
  auto session = session_for(project_id);
  if (!session) return std::unexpected(session.error());
  // Refused before the file is read: nothing of a two-gigabyte hash is spent on a path that
  // would not be sent.
  if (auto id_ok = check_upload_media_id(media_id); !id_ok) return std::unexpected(id_ok.error());

  struct stat info {};
  if (::stat(file_path.c_str(), &info) != 0) return std::unexpected("tolmira_media_file_unavailable: " + io_text(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode) || info.st_size < 1 || size > max_upload_bytes) {
    return std::unexpected(std::string("tolmira_media_file_size_invalid"));
  }

  std::string file_name = last_component(file_path);
  if (file_name.empty() || !platform::valid_utf8(file_name)) file_name = media_id;

  auto content_type = media_content_type(file_path);
  if (!content_type) return std::unexpected(content_type.error());

  auto hashed = lib::run_blocking([file_path] { return hash_file_counted(file_path); });
  if (!hashed) return std::unexpected("tolmira_media_hash_failed: " + hashed.error());
  if (!*hashed) return std::unexpected(hashed->error());
  const FileDigest digest = std::move(**hashed);
  // The checksum must describe the bytes that are declared and sent.
  if (digest.size != size) {
    return std::unexpected(std::string("tolmira_media_read_failed: the file changed size while it was being read"));
  }

  const std::string media_path = "/v1/student/media/" + media_id + "/multipart";
  const std::vector<HeaderPair> start_headers = {
      {"x-content-sha256", digest.sha256},
      {"x-content-length", std::to_string(size)},
      {"x-file-name", percent_encode(file_name)},
      {"content-type", *content_type},
  };
  auto started = project_request("POST", media_path, start_headers, std::nullopt, *session);
  if (!started) return std::unexpected(started.error());
  auto start = decode_success<MultipartStart>(*started, "tolmira_media_start_failed");
  if (!start) return std::unexpected(start.error());

  UploadedMedia result{start->id, file_name, *content_type, size};
  if (start->already_uploaded) return result;
  if (!start->upload_id) return std::unexpected(std::string("tolmira_media_upload_id_missing"));
  auto plan = check_part_plan(size, start->part_size_bytes, start->part_count);
  if (!plan) return std::unexpected(plan.error());

  auto fd = open_for_reading(file_path);
  if (!fd) return std::unexpected("tolmira_media_file_unavailable: " + io_text(fd.error()));
  const std::string upload_path = media_path + "/" + percent_encode(*start->upload_id);

  CompleteBody complete;
  complete.parts.reserve(plan->part_count);
  // One part's bytes at a time; the buffer is reused and only shrinks for the last part.
  std::optional<Bytes> part(std::in_place);
  for (std::uint64_t number = 1; number <= plan->part_count; ++number) {
    const std::uint64_t part_size = number == plan->part_count ? plan->last_part_size : plan->part_size;
    part->resize(part_size);
    auto read = read_some(fd->get(), reinterpret_cast<char*>(part->data()), part->size());
    if (!read) return std::unexpected("tolmira_media_read_failed: " + io_text(read.error()));
    if (*read != part_size) {
      return std::unexpected(std::string("tolmira_media_read_failed: the file ended before part ") +
                             std::to_string(number) + " was complete");
    }
    auto sent = project_request("PUT", upload_path + "/parts/" + std::to_string(number),
                                {{"x-content-length", std::to_string(part_size)}}, part, *session);
    if (!sent) return std::unexpected(sent.error());
    auto uploaded = decode_success<UploadedPart>(*sent, "tolmira_media_part_failed");
    if (!uploaded) return std::unexpected(uploaded.error());
    complete.parts.push_back(CompletedPart{std::move(uploaded->etag), uploaded->part_number});
  }
  part.reset();
  // A file that grew while its parts were read would be completed without its tail.
  struct stat after {};
  if (::fstat(fd->get(), &after) != 0) return std::unexpected("tolmira_media_read_failed: " + io_text(errno));
  if (static_cast<std::uint64_t>(after.st_size) != size) {
    return std::unexpected(std::string("tolmira_media_read_failed: the file changed size during the upload"));
  }
  fd->reset();

  const std::string body = json::write_record(complete, json::Form::compact);
  auto completed = project_request("POST", upload_path + "/complete", {{"content-type", "application/json"}},
                                   to_bytes(body), *session);
  if (!completed) return std::unexpected(completed.error());
  if (auto accepted = decode_success<json::Value>(*completed, "tolmira_media_complete_failed"); !accepted) {
    return std::unexpected(accepted.error());
  }
  return result;
}

std::expected<std::monostate, std::string> tolmira_download_project_media(std::string project_id,
                                                                          std::string media_id,
                                                                          std::string output_path) {
  auto session = session_for(project_id);
  if (!session) return std::unexpected(session.error());
  const std::string path = "/v1/student/media/" + percent_encode(platform::trim_unicode_space(media_id)) + "/download";
  auto client = project_api_client();
  if (!client) return std::unexpected(client.error());
  auto url = project_api_url(path);
  if (!url) return std::unexpected(url.error());

  // Refused before sending; the token itself never appears in the message.
  if (!valid_header_value(session->token)) {
    return std::unexpected(
        std::string("tolmira_media_download_failed: the stored session token is not a valid header value"));
  }
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url->origin() + url->target();
  request.headers = {{"authorization", "Bearer " + session->token}, {"accept-encoding", "identity"}};

  std::optional<PendingFile> output;
  // The answer is judged before any of its body is read, and the disk is touched only for an
  // answer that will be written.
  const platform::HeadCheck check = [&](std::uint16_t status,
                                        std::string_view final_url) -> std::expected<void, std::string> {
    if (status < 200 || status > 299) return std::unexpected("tolmira_api_error_" + std::to_string(status));
    // Compared as parsed origins: a text prefix would let "https://api.example.com.evil" pass.
    auto answered = parse_url(final_url);
    if (!answered || answered->origin() != project_api_origin()) {
      return std::unexpected(std::string("tolmira_project_api_unexpected_response_origin"));
    }
    struct stat info {};
    const bool is_directory = ::stat(output_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (platform::trim_unicode_space(output_path).empty() || is_directory) {
      return std::unexpected(std::string("tolmira_media_output_path_invalid"));
    }
    auto created = PendingFile::create(output_path);
    if (!created) return std::unexpected("tolmira_media_output_unavailable: " + created.error());
    output.emplace(std::move(*created));
    return {};
  };
  const platform::BodySink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
    auto written = output->write(chunk);
    if (!written) return std::unexpected("tolmira_media_write_failed: " + written.error());
    return {};
  };

  auto answer = client->send(request, &sink, &check);
  if (!answer) {
    // The pending file, if any, is removed as `output` goes out of scope.
    if (answer.error().stage == platform::HttpStage::sink) return std::unexpected(answer.error().text);
    return std::unexpected("tolmira_media_download_failed: " + answer.error().text);
  }
  if (!output) return std::unexpected(std::string("tolmira_media_download_failed: the answer had no head"));
  if (auto committed = output->commit(); !committed) {
    return std::unexpected("tolmira_media_write_failed: " + committed.error());
  }
  return std::monostate{};
}

}  // namespace project_api
