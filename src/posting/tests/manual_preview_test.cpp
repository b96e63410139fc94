#include "posting/manual_preview.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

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

// What ffprobe prints of the first video stream decides where the last frame is looked for.
TEST(ManualPreviewTimes, TheVideoStreamSpanIsItsStartAndLengthWhereFfprobeGivesThem) {
  const std::pair<std::string, std::optional<VideoStreamSpan>> cases[] = {
      {"start_time=0.000000\nduration=2.400000\n", VideoStreamSpan{true, 0.0, 2.4}},
      {"start_time=1.000000\r\nduration=1.5\r\n", VideoStreamSpan{true, 1.0, 1.5}},
      {"duration=3\nstart_time=-0.5\n", VideoStreamSpan{true, -0.5, 3.0}},
      {"start_time=0.000000\nduration=N/A\n", VideoStreamSpan{true, 0.0, std::nullopt}},
      {"start_time=N/A\nduration=N/A\n", VideoStreamSpan{true, std::nullopt, std::nullopt}},
      {"start_time=0\nduration=0\n", VideoStreamSpan{true, 0.0, std::nullopt}},  // no length is no length
      {"start_time=0\nduration=inf\n", VideoStreamSpan{true, 0.0, std::nullopt}},
      {"", VideoStreamSpan{false, std::nullopt, std::nullopt}},                     // no video stream
      {"10.000000\n", VideoStreamSpan{false, std::nullopt, std::nullopt}},
      {"codec_type=video\n", VideoStreamSpan{false, std::nullopt, std::nullopt}},
      {"duration=2\xFF", std::nullopt},
  };
  for (const auto& [output, span] : cases) EXPECT_EQ(parse_video_stream_span(output), span) << output;
}

}  // namespace
