#pragma once
// Times as the program writes them into records and files: RFC 3339 text in UTC.

#include <chrono>
#include <string>

namespace platform {

// RFC 3339 UTC text: seconds, then "." and up to nine fraction digits without trailing zeros only
// when the fraction is not zero, then "Z".
std::string format_utc(std::chrono::sys_time<std::chrono::nanoseconds> time);
// The current time in that form.
std::string iso_now();

}  // namespace platform
