/*
 * Splits a time into a calendar date and a time of day, prints both in fixed-width fields, and
 * adds a fraction only when there is one.
 */
#include "platform/utc_time.h"

#include <cstdio>

namespace platform {

std::string format_utc(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  using namespace std::chrono;
  // floor goes to the earlier day even before 1970, so the time of day is never negative: one
  // nanosecond before the epoch gives 1969-12-31 and 23:59:59.999999999.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock{time - day};
  char head[32];
  std::snprintf(head, sizeof head, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out = head;
  const auto fraction = clock.subseconds().count();
  if (fraction != 0) {
    char digits[16];
    // The zero padding keeps each digit's place: 50000000 ns becomes "050000000", then ".05". A
    // nonzero fraction has a nonzero digit, which stops the loop below.
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(fraction));
    std::string text = digits;
    while (text.back() == '0') text.pop_back();
    out += "." + text;
  }
  out += "Z";
  return out;
}

std::string iso_now() {
  return format_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace platform
