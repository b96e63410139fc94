/*
 * Checks the UTC time text that sessions carry and the operating system names accepted when
 * joining a project. Times are built from calendar parts plus a fraction, so the expected text
 * does not depend on the clock.
 */
#include "project_api/sessions.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using namespace project_api;
using namespace std::chrono;

TEST(FormatUtc, FractionOnlyWhenNotZeroAndWithoutTrailingZeros) {
  const sys_time<nanoseconds> base = sys_days{2024y / May / 7} + 13h + 5min + 9s;
  struct Case {
    nanoseconds fraction;
    const char* text;
  };
  // 120us is 120000 of the 1000000000 nanoseconds in a second: nine digits give 000120000, and
  // dropping the trailing zeros leaves .00012.
  const Case cases[] = {{0ns, "2024-05-07T13:05:09Z"},
                        {500ms, "2024-05-07T13:05:09.5Z"},
                        {123456789ns, "2024-05-07T13:05:09.123456789Z"},
                        {1ns, "2024-05-07T13:05:09.000000001Z"},
                        {120us, "2024-05-07T13:05:09.00012Z"}};
  for (const auto& c : cases) EXPECT_EQ(format_utc(base + c.fraction), c.text);
  EXPECT_EQ(format_utc(sys_days{1999y / December / 31} + 23h + 59min + 59s), "1999-12-31T23:59:59Z");
}

TEST(FormatUtc, NowHasTheForm) {
  EXPECT_TRUE(std::regex_match(iso_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)")))
      << iso_now();
}

TEST(OperatingSystem, OnlyTheTwoExactValues) {
  // Letter case and a leading space both count as differences.
  for (const char* os : {"macOS", " macos", "linux", ""}) {
    auto joined = tolmira_join_project("K", os, "1", "1");
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error().text(), "tolmira_operating_system_invalid");
  }
}

}  // namespace
