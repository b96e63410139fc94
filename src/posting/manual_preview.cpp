#include "posting/manual_preview.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "posting/error_codes.h"
#include "posting/manual_source.h"
#include "posting/posting_tool.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "platform/text.h"
#include "platform/program.h"

namespace posting::commands {

namespace {

namespace fs = std::filesystem;

constexpr double unmeasured_duration = 3.0;
constexpr std::size_t probe_output_limit = 64 * 1024;
// Where the first video stream starts and how long it runs, its frames and their average rate, and
// where the file starts: "-ss" counts from there.
constexpr std::string_view stream_entries = "stream=start_time,duration,nb_frames,avg_frame_rate:format=start_time";
constexpr std::string_view still_failed = "選択した素材からAI確認用プレビューを作成できませんでした。";
constexpr std::string_view still_unreadable = "AI確認用プレビューを読み込めません";

std::unexpected<domain::LibraryError> preview_failure(std::string message) {
  return std::unexpected(posting_error(codes::manual_preview_failed, std::move(message)));
}

std::unexpected<domain::LibraryError> unreadable_still(int error) {
  return preview_failure(domain::with_cause(still_unreadable, platform::os_error_text(error)));
}

std::unexpected<domain::LibraryError> ffmpeg_unavailable(const std::string& cause) {
  return std::unexpected(posting_error(codes::manual_preview_tool_unavailable,
                                       domain::with_cause("プレビュー生成用のffmpegを起動できません", cause)));
}

// Nanoseconds since the Unix epoch, 0 before it: with the process id it keeps the still names of
// concurrent previews apart.
std::uint64_t clock_nanoseconds() {
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

// One still's temporary file. It is created empty by us before ffmpeg runs, exclusively and
// never through a link, so ffmpeg only ever overwrites our own file; it is removed when the
// still is done with, however that ends. A name we could not create is never removed.
class TemporaryStill {
 public:
  static std::expected<TemporaryStill, int> create(platform::FileOps& ops, fs::path path) {
    auto created = ops.open(path.native(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!created) return std::unexpected(created.error().code);
    if (auto closed = ops.close(std::move(*created)); !closed) {
      ::unlink(path.c_str());
      return std::unexpected(closed.error().code);
    }
    return TemporaryStill(std::move(path));
  }
  TemporaryStill(TemporaryStill&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryStill& operator=(TemporaryStill&&) = delete;
  ~TemporaryStill() {
    if (!path_.empty()) ::unlink(path_.c_str());  // a failed removal changes nothing for the user
  }

  const fs::path& path() const { return path_; }

  // The whole still; empty when ffmpeg wrote nothing into it.
  std::expected<std::string, int> read(platform::FileOps& ops) const {
    auto fd = ops.open(path_.native(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (!fd) return std::unexpected(fd.error().code);
    auto bytes = platform::read_to_end(ops, fd->get());
    if (!bytes) return std::unexpected(bytes.error().code);
    return std::move(*bytes);
  }

 private:
  explicit TemporaryStill(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// A finite number as ffprobe prints it, or a rate "num/den" with both parts above 0; none for
// "N/A", "0/0" and anything else.
std::optional<double> probe_number(std::string_view text, bool rate) {
  const auto number = [](std::string_view part) -> std::optional<double> {
    double value = 0;
    const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || stop != part.data() + part.size() || part.empty() || !std::isfinite(value)) {
      return std::nullopt;
    }
    return value;
  };
  if (!rate) return number(text);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto numerator = number(text.substr(0, slash));
  const auto denominator = number(text.substr(slash + 1));
  if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0) return std::nullopt;
  const double value = *numerator / *denominator;
  return std::isfinite(value) && value > 0 ? std::optional(value) : std::nullopt;
}

// The duration as ffprobe reports it, or none when it cannot be run or says nothing usable.
std::optional<double> probe_duration(const fs::path& canonical) {
  auto launch = platform::command_for("ffprobe");
  if (!launch) return std::nullopt;
  launch->arguments = {"-v",
                       "error",
                       "-show_entries",
                       "format=duration",
                       "-of",
                       "default=noprint_wrappers=1:nokey=1",
                       platform::media_input(canonical)};
  // A duration line is a few bytes: more is no duration, and its error output is not used.
  launch->output_cap = platform::OutputCap::first(probe_output_limit);
  launch->errors_cap = platform::OutputCap::first(0);
  auto run = platform::run_process(*launch);
  if (!run || !run->exit.success() || run->output_cut) return std::nullopt;
  return parse_probe_duration(run->output);
}

// The input arguments of one still. A photo has one frame and is read by the image demuxer
// without a seek: ffmpeg 5.1 given "-ss 0" before a single JPEG exits 0 having written nothing.
std::vector<std::string> still_input(const fs::path& canonical, std::string_view kind, double seconds) {
  if (kind == "image") return platform::still_image_input(canonical);
  return {"-ss", seek_time_text(seconds), "-i", platform::media_input(canonical)};
}

// What the first video stream spans as ffprobe reports it; a stream of unknown length when ffprobe
// cannot be run or fails (the last decoded frame is then the one to take).
VideoStreamSpan probe_video_stream(const fs::path& canonical) {
  const VideoStreamSpan unknown{true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  auto launch = platform::command_for("ffprobe");
  if (!launch) return unknown;
  launch->arguments = {"-v",  "error",         "-select_streams",
                       "v:0", "-show_entries", std::string(stream_entries),
                       "-of", "compact",       platform::media_input(canonical)};
  launch->output_cap = platform::OutputCap::first(probe_output_limit);
  launch->errors_cap = platform::OutputCap::first(0);
  auto run = platform::run_process(*launch);
  if (!run || !run->exit.success() || run->output_cut) return unknown;
  return parse_video_stream_span(run->output).value_or(unknown);
}

// The input arguments of the still at the last moment that has a frame. A seek that keeps
// every decoded frame ("-noaccurate_seek") goes to the key frame before the time inside the last
// frame, and every frame from there on is written over the still, so the last one stays: an exact
// seek would drop that frame, which starts before the time, and ffmpeg drops frames that lie more
// than a frame before the time asked for. Otherwise the stream is decoded to its last frame.
std::vector<std::string> last_frame_input(const fs::path& canonical, const VideoStreamSpan& span) {
  const auto seek = last_frame_seek(span);
  if (!seek) return {"-i", platform::media_input(canonical)};
  return {"-noaccurate_seek", "-ss", seek_time_text(*seek), "-i", platform::media_input(canonical)};
}

// One ffmpeg run into the still's temporary file: what it wrote (empty when it wrote nothing), or
// the failure that ends the preview. `frames` are the output options that choose the frame.
std::expected<std::string, domain::LibraryError> take_still(const fs::path& path, std::vector<std::string> input,
                                                            std::initializer_list<std::string_view> frames,
                                                            platform::FileOps& ops) {
  auto launch = platform::command_for("ffmpeg");
  if (!launch) return ffmpeg_unavailable(platform::os_error_text(launch.error()));
  auto still = TemporaryStill::create(ops, path);
  if (!still) return preview_failure(std::string(still_failed));
  std::vector<std::string> arguments = std::move(input);
  arguments.insert(arguments.begin(), "-y");
  arguments.insert(arguments.end(), {"-vf", "scale=min(960\\,iw):-2"});
  arguments.insert(arguments.end(), frames.begin(), frames.end());
  arguments.insert(arguments.end(), {"-q:v", "3", still->path().string()});
  launch->arguments = std::move(arguments);
  launch->output_to_null_device = true;
  launch->errors_cap = platform::OutputCap::first(0);
  auto run = platform::run_process(*launch);
  if (!run) {
    if (run.error().step == platform::ProcessStep::start) return ffmpeg_unavailable(run.error().text());
    return preview_failure(std::string(still_failed));
  }
  // Its error output explains nothing the user can act on.
  if (!run->exit.success()) return preview_failure(std::string(still_failed));
  auto bytes = still->read(ops);
  if (!bytes) return unreadable_still(bytes.error());
  return std::move(*bytes);
}

}  // namespace

std::vector<double> video_still_times(std::optional<double> duration) {
  const double d = duration.value_or(unmeasured_duration);
  return {std::max(d * 0.1, 0.0), std::max(d * 0.5, 0.4), std::max(d * 0.9, 0.8)};
}

std::optional<double> parse_probe_duration(std::string_view output) {
  if (!platform::valid_utf8(output)) return std::nullopt;
  std::string_view text = platform::trim_unicode_space(output);
  // A leading "+" is a sign a decimal reader accepts; from_chars does not.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

std::string seek_time_text(double seconds) {
  std::array<char, 512> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

std::optional<VideoStreamSpan> parse_video_stream_span(std::string_view output) {
  if (!platform::valid_utf8(output)) return std::nullopt;
  VideoStreamSpan span;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = platform::trim_unicode_space(output.substr(0, end));
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    // "stream|start_time=1.5|duration=3|..." or "format|start_time=1.47"
    const std::size_t bar = line.find('|');
    const std::string_view section = line.substr(0, bar);
    if (section != "stream" && section != "format") continue;
    if (section == "stream") span.has_video = true;
    line.remove_prefix(bar == std::string_view::npos ? line.size() : bar + 1);
    while (!line.empty()) {
      const std::size_t next = line.find('|');
      const std::string_view entry = line.substr(0, next);
      line.remove_prefix(next == std::string_view::npos ? line.size() : next + 1);
      const std::size_t equals = entry.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = entry.substr(0, equals);
      const std::string_view text = entry.substr(equals + 1);
      if (section == "format") {
        if (key == "start_time") span.file_start = probe_number(text, false);
      } else if (key == "start_time") {
        span.start = probe_number(text, false);
      } else if (key == "duration") {
        // No length is no length.
        if (const auto value = probe_number(text, false); value && *value > 0) span.duration = value;
      } else if (key == "nb_frames") {
        if (const auto value = probe_number(text, false); value && *value >= 1) span.frame_count = value;
      } else if (key == "avg_frame_rate") {
        span.frame_rate = probe_number(text, true);
      }
    }
  }
  return span;
}

std::optional<double> last_frame_seek(const VideoStreamSpan& span) {
  if (!span.duration) return std::nullopt;
  // Frames in the stream: as its header counts them, else as its rate gives them.
  std::optional<double> frames = span.frame_count;
  if (!frames && span.frame_rate) frames = std::ceil(*span.duration * *span.frame_rate);
  if (!frames || *frames <= whole_decode_frames) return std::nullopt;
  const double frame = *span.duration / *frames;
  // "-ss" counts from where the file starts, which an earlier sound track can put before the
  // picture's start.
  const double offset = std::max(span.start.value_or(0.0) - span.file_start.value_or(0.0), 0.0);
  return std::max(offset + *span.duration - frame / 2, 0.0);
}

std::expected<std::vector<ManualSourceFrame>, domain::LibraryError> extract_manual_source_frames(
    const fs::path& canonical, std::string_view kind, platform::FileOps& ops) {
  const std::uint64_t clock = clock_nanoseconds();
  const std::vector<double> times = kind == "video" ? video_still_times(probe_duration(canonical))
                                                    : std::vector<double>{0.0};
  // Asked for once, when the first still past the last frame comes out empty.
  std::optional<VideoStreamSpan> span;
  std::vector<ManualSourceFrame> frames;
  frames.reserve(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    const fs::path path =
        fs::path(platform::temporary_directory()) /
        ("sns-manual-" + std::to_string(::getpid()) + "-" + std::to_string(clock) + "-" + std::to_string(i) + ".jpg");
    auto bytes = take_still(path, still_input(canonical, kind, times[i]), {"-frames:v", "1"}, ops);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // A run that succeeds without writing the still (ffmpeg reports "Output file is empty" and
    // exits 0) asked for a time past the last frame: a clip shorter than the floors, sound that
    // runs on after the picture, a held last frame, a WebM that does not say its length. The still
    // is taken again at the last frame there is.
    if (bytes->empty() && kind == "video") {
      if (!span) span = probe_video_stream(canonical);
      if (span->has_video) {
        bytes = take_still(path, last_frame_input(canonical, *span), {"-update", "1"}, ops);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
      }
    }
    if (bytes->empty()) return preview_failure(std::string(still_failed));
    frames.push_back(
        ManualSourceFrame{"preview-" + std::to_string(i + 1) + ".jpg", "image/jpeg", platform::base64_encode(*bytes)});
  }
  return frames;
}

std::expected<ManualSourcePreview, domain::LibraryError> preview_manual_post_source(std::string source_path) {
  return command_table::on_blocking_pool_or(
      codes::manual_source_preview_failed, "素材確認スレッドが停止しました",
      [source_path = std::move(source_path)]() -> std::expected<ManualSourcePreview, domain::LibraryError> {
        // The command is where the file operations start: the system's.
        platform::FileOps& ops = platform::system_file_ops();
        auto canonical = canonical_manual_source(source_path, ops);
        if (!canonical) return std::unexpected(std::move(canonical.error()));
        auto type = classify_manual_source(*canonical, ops);
        if (!type) return std::unexpected(std::move(type.error()));
        auto frames = extract_manual_source_frames(*canonical, type->kind, ops);
        if (!frames) return std::unexpected(std::move(frames.error()));
        return ManualSourcePreview{std::string(type->kind), std::string(type->content_type),
                                   manual_source_file_name(*canonical), std::move(*frames)};
      });
}

}  // namespace posting::commands
