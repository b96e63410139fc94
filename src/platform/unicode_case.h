#pragma once
// Full Unicode lower-casing (ICU's root-locale mapping, the special casings that change a text's
// length and the final-sigma rule included), for matching texts without regard to case. Pure ASCII
// takes a fast path of its own with the same result.

#include <string>
#include <string_view>

namespace platform {

// The lower-case form of UTF-8 text. Ill-formed sequences come out as U+FFFD.
std::string lower_unicode(std::string_view text);

}  // namespace platform
