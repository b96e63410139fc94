#include "posting/manual_preview.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using posting::commands::last_frame_seek;
using posting::commands::parse_probe_duration;
using posting::commands::parse_video_stream_span;
using posting::commands::seek_time_text;
using posting::commands::video_still_times;
using posting::commands::VideoStreamSpan;

TEST(ManualPreviewTimes, TenthHalfAndNineTenthsWithTheirFloors) {
  struct Case {
    std::optional<double> duration;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {10.0, {"1", "5", "9"}},
      {0.5, {"0.05", "0.4", "0.8"}},  // the floors apply even past the end
      {std::nullopt, {"0.30000000000000004", "1.5", "2.7"}},
      {3.0, {"0.30000000000000004", "1.5", "2.7"}},
      {20.0, {"2", "10", "18"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (double t : video_still_times(c.duration)) texts.push_back(seek_time_text(t));
    EXPECT_EQ(texts, c.texts) << c.duration.value_or(-1);
  }
}

TEST(ManualPreviewTimes, SeekTextIsTheShortestFixedForm) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {1.5, "1.5"},
      {2.0, "2"},
      {0.1 * 3.0, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(seek_time_text(seconds), text) << seconds;
}

TEST(ManualPreviewTimes, ProbeOutputCountsOnlyAsAFinitePositiveNumber) {
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"10.000000\n", 10.0},
      {"  2.5 \r\n", 2.5},
      {"\u30002.5\u3000", 2.5},  // Unicode white space trims too
      {"1e3", 1000.0},
      {"+4", 4.0},
      {".5", 0.5},
      {"N/A\n", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"-1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {"5 s", std::nullopt},
      {"+-4", std::nullopt},
      {"10\n12", std::nullopt},  // two streams' worth of output is no one duration
      {"4\xFF", std::nullopt},   // not UTF-8
  };
  for (const auto& [output, duration] : cases) EXPECT_EQ(parse_probe_duration(output), duration) << output;
}

// What ffprobe prints of the first video stream and of the file decides where the last frame is
// looked for.
TEST(ManualPreviewTimes, TheVideoStreamSpanIsWhatFfprobeGivesOfTheStreamAndTheFile) {
  const auto span = [](std::optional<double> start, std::optional<double> duration, std::optional<double> frames,
                       std::optional<double> rate, std::optional<double> file_start) {
    return VideoStreamSpan{true, start, duration, frames, rate, file_start};
  };
  const std::optional<double> none;
  const std::pair<std::string, std::optional<VideoStreamSpan>> cases[] = {
      {"stream|avg_frame_rate=25/1|start_time=0.000000|duration=2.400000|nb_frames=60\nformat|start_time=0.000000\n",
       span(0.0, 2.4, 60.0, 25.0, 0.0)},
      // A picture that starts after the sound: "-ss" counts from the file's start.
      {"stream|avg_frame_rate=25/1|start_time=1.500000|duration=3.000000|nb_frames=75\r\nformat|start_time=1.476009\r\n",
       span(1.5, 3.0, 75.0, 25.0, 1.476009)},
      {"format|start_time=-0.5\nstream|duration=3|start_time=-0.5|avg_frame_rate=1/3600\n",
       span(-0.5, 3.0, none, 1.0 / 3600, -0.5)},
      // A WebM written to a pipe.
      {"stream|avg_frame_rate=10/1|start_time=0.000000|duration=N/A|nb_frames=N/A\nformat|start_time=0.000000\n",
       span(0.0, none, none, 10.0, 0.0)},
      {"stream|avg_frame_rate=0/0|start_time=N/A|duration=N/A|nb_frames=N/A\nformat|start_time=N/A\n",
       span(none, none, none, none, none)},
      {"stream|start_time=0|duration=0|nb_frames=0|avg_frame_rate=5/0\n", span(0.0, none, none, none, none)},
      {"stream|start_time=0|duration=inf|avg_frame_rate=-25/1\n", span(0.0, none, none, none, none)},
      {"stream\n", span(none, none, none, none, none)},
      {"format|start_time=0.000000\n", VideoStreamSpan{false, none, none, none, none, 0.0}},  // no video stream
      {"", VideoStreamSpan{}},
      {"start_time=0\nduration=10\n", VideoStreamSpan{}},
      {"stream|duration=2\xFF", std::nullopt},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(parse_video_stream_span(output), expected) << output;
}

// The still of the last frame is sought half a frame before the stream's end, counted from the
// file's start, or the stream is decoded to its end.
TEST(ManualPreviewTimes, TheLastFrameIsSoughtInsideItOrDecodedTo) {
  const std::optional<double> none;
  const std::pair<VideoStreamSpan, std::optional<double>> cases[] = {
      // 360 frames of 1/120 s from 1.5 s in a file that starts at 1.476 s.
      {{true, 1.5, 3.0, 360.0, 120.0, 1.476}, 1.5 - 1.476 + 3.0 - 1.0 / 240},
      {{true, 0.0, 20.0, 600.0, 30.0, 0.0}, 20.0 - 1.0 / 60},
      // Without the header's count, the rate gives the frames.
      {{true, 0.0, 20.0, none, 30.0, 0.0}, 20.0 - 1.0 / 60},
      {{true, none, 20.0, 600.0, none, none}, 20.0 - 1.0 / 60},
      // A picture that starts before the file's start counts from the file's start.
      {{true, 0.0, 20.0, 600.0, 30.0, 0.5}, 20.0 - 1.0 / 60},
      // Few enough frames to decode whole: a clip of 75, fifteen frames held an hour each.
      {{true, 1.5, 3.0, 75.0, 25.0, 1.476}, none},
      {{true, 0.0, 54000.0, 15.0, 1.0 / 3600, 0.0}, none},
      {{true, 0.0, 10.0, none, 30.0, 0.0}, none},
      // No length, or no way to count the frames.
      {{true, 0.0, none, 900.0, 30.0, 0.0}, none},
      {{true, 0.0, 20.0, none, none, 0.0}, none},
  };
  for (const auto& [span, expected] : cases) {
    const auto seek = last_frame_seek(span);
    ASSERT_EQ(seek.has_value(), expected.has_value()) << span.duration.value_or(-1);
    if (expected) {
      EXPECT_NEAR(*seek, *expected, 1e-9);
    }
  }
}

}  // namespace
