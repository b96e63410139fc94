/*
 * Lower-cases UTF-8 text, sending anything beyond ASCII through ICU's UTF-16 strings and back.
 */
#include "platform/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "platform/text.h"

namespace platform {

std::string lower_unicode(std::string_view text) {
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lowered(text);
  }
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps language rules out: under Turkish, "I" would become a dotless i.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace platform
