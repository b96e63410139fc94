#pragma once
// Preview stills of a picked manual post source, before it is imported: one still for a photo and
// three for a video, made by ffmpeg as small JPEG files, returned inside the command's answer as
// Base64 (the picked file may lie outside everything the web view may load).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/library_error.h"
#include "json/record.h"
#include "platform/file_ops.h"

namespace posting::commands {

struct ManualSourceFrame {
  std::string name;                     // "preview-1.jpg" and on
  std::string mime_type = "image/jpeg";
  std::string data_base64;
};

struct ManualSourcePreview {
  std::string kind;
  std::string content_type;
  std::string file_name;
  std::vector<ManualSourceFrame> frames;
};

// The times of the stills of a video of `duration` seconds (3.0 when it could not be measured):
// a tenth, half and nine tenths of it, not earlier than 0, 0.4 and 0.8 seconds.
[[nodiscard]] std::vector<double> video_still_times(std::optional<double> duration);

// The duration ffprobe printed: its output as UTF-8, trimmed, a finite decimal number above 0.
[[nodiscard]] std::optional<double> parse_probe_duration(std::string_view output);

// What ffprobe reports of a source's first video stream and of the file ("-select_streams v:0
// -show_entries stream=start_time,duration,nb_frames,avg_frame_rate:format=start_time -of compact",
// one "section|key=value|..." a line): whether there is a video stream, where it starts, how long it
// runs, how many frames it holds and at what average rate, and where the file starts, which is
// where "-ss" counts from (each none where ffprobe says "N/A"). None when the output is no UTF-8.
struct VideoStreamSpan {
  bool has_video = false;
  std::optional<double> start;
  std::optional<double> duration;
  std::optional<double> frame_count;
  std::optional<double> frame_rate;
  std::optional<double> file_start;
  friend bool operator==(const VideoStreamSpan&, const VideoStreamSpan&) = default;
};
[[nodiscard]] std::optional<VideoStreamSpan> parse_video_stream_span(std::string_view output);

// Where the still of the last frame is sought, as "-ss" counts (from the file's start): half a frame
// before the stream's end, which lies inside its last frame. None when the stream is decoded to its
// last frame instead: its length is unknown, or it has at most `whole_decode_frames` frames, few
// enough to decode whole (a frame held for an hour has no rate to find its last frame by).
inline constexpr double whole_decode_frames = 300;
[[nodiscard]] std::optional<double> last_frame_seek(const VideoStreamSpan& span);

// A time as ffmpeg's "-ss" reads it: plain decimal notation, the fewest digits that read back as
// the same double ("0", "1.5", "0.30000000000000004").
[[nodiscard]] std::string seek_time_text(double seconds);

// The stills of a canonical, classified source ("video" or "image"), in time order. A video still
// that ffmpeg makes without writing anything is taken once more at the last frame of the first
// video stream (ffprobe is asked where that lies once per preview); only when that writes nothing
// either, or the source has no video stream, does the preview fail.
[[nodiscard]] std::expected<std::vector<ManualSourceFrame>, domain::LibraryError> extract_manual_source_frames(
    const std::filesystem::path& canonical, std::string_view kind,
    platform::FileOps& ops = platform::system_file_ops());

// Command "preview_manual_post_source".
[[nodiscard]] std::expected<ManualSourcePreview, domain::LibraryError> preview_manual_post_source(
    std::string source_path);

}  // namespace posting::commands

template <>
struct json::Record<posting::commands::ManualSourceFrame> {
  static constexpr std::string_view name = "ManualSourceFrame";
  static constexpr auto members =
      std::make_tuple(json::field("name", &posting::commands::ManualSourceFrame::name),
                      json::field("mimeType", &posting::commands::ManualSourceFrame::mime_type),
                      json::field("dataBase64", &posting::commands::ManualSourceFrame::data_base64));
};

template <>
struct json::Record<posting::commands::ManualSourcePreview> {
  static constexpr std::string_view name = "ManualSourcePreview";
  static constexpr auto members =
      std::make_tuple(json::field("kind", &posting::commands::ManualSourcePreview::kind),
                      json::field("contentType", &posting::commands::ManualSourcePreview::content_type),
                      json::field("fileName", &posting::commands::ManualSourcePreview::file_name),
                      json::field("frames", &posting::commands::ManualSourcePreview::frames));
};
