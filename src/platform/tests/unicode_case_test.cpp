#include "platform/unicode_case.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace platform {
namespace {

TEST(LowerUnicode, FullMappingsBeyondAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Logo-01 PNG", "logo-01 png"},
      {"ＬＯＧＯ", "ｌｏｇｏ"},            // full-width Latin letters have lower-case forms of their own
      {"ロゴ素材", "ロゴ素材"},             // no case
      {"ÄÖÜ ÉCOLE", "äöü école"},
      {"\u0130stanbul", "i\u0307stanbul"},  // İ: one letter becomes two (SpecialCasing)
      {"ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2"},                     // the final sigma takes its final form
      {"Straße", "straße"},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(lower_unicode(text), lower) << text;
}

}  // namespace
}  // namespace platform
