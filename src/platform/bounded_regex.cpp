#include "platform/bounded_regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

// The search's work, in ICU's steps of 10,000 matcher operations (a fraction of a millisecond
// each): a fixed allowance and one step for every 2,000 characters, many times what a linear
// pattern needs, so only a pattern that backtracks without end reaches it.
constexpr std::int64_t base_steps = 200;
constexpr std::int64_t characters_per_step = 2'000;
// The backtracking stack (heap memory): ICU's default, plus room for about 128 bytes of saved
// state per character, up to a fixed ceiling.
constexpr std::int64_t base_stack_bytes = 8 << 20;
constexpr std::int64_t stack_bytes_per_character = 128;
constexpr std::int64_t stack_ceiling_bytes = 256 << 20;

constexpr std::string_view ascii_digit = "0-9";
constexpr std::string_view ascii_word = "A-Za-z0-9_";

icu::UnicodeString wide(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

struct BoundedRegex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

std::string icu_pattern_of(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escaped = pattern[++i];
      switch (escaped) {
        case 'd':
          out += in_class ? std::string(ascii_digit) : "[" + std::string(ascii_digit) + "]";
          break;
        case 'w':
          out += in_class ? std::string(ascii_word) : "[" + std::string(ascii_word) + "]";
          break;
        // Inside a class ICU reads a nested set as a union with the rest of the class.
        case 'D':
          out += "[^" + std::string(ascii_digit) + "]";
          break;
        case 'W':
          out += "[^" + std::string(ascii_word) + "]";
          break;
        default:
          out += c;
          out += escaped;
      }
      continue;
    }
    if (in_class) {
      if (c == ']') {
        in_class = false;
        out += c;
      } else if (c == '[' || c == '&') {
        // Literal in an ECMAScript class; ICU would start a nested set or an intersection.
        out += '\\';
        out += c;
      } else {
        out += c;
      }
      continue;
    }
    if (c == '[') {
      // ECMAScript's "[]" matches nothing and "[^]" any character; ICU refuses both.
      if (pattern.substr(i).starts_with("[]")) {
        out += "(?!)";
        ++i;
        continue;
      }
      if (pattern.substr(i).starts_with("[^]")) {
        out += "[\\s\\S]";
        i += 2;
        continue;
      }
      in_class = true;
      out += c;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      // A "]" first in the class is a literal in ICU as well, so it needs no change.
    } else if (c == '$') {
      out += "\\z";
    } else if (c == '.') {
      out += "[^\\n\\r\\u2028\\u2029]";
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<BoundedRegex, std::string> BoundedRegex::compile(std::string_view ecmascript_pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(wide(icu_pattern_of(ecmascript_pattern)), 0, where, status));
  if (U_FAILURE(status) || !pattern) {
    std::string error = u_errorName(status);
    if (where.offset >= 0) error += " at offset " + std::to_string(where.offset);
    return std::unexpected(std::move(error));
  }
  BoundedRegex compiled;
  compiled.compiled_ = std::make_shared<const Compiled>(Compiled{std::move(pattern)});
  return compiled;
}

std::expected<bool, RegexLimit> BoundedRegex::search(std::string_view text) const {
  const icu::UnicodeString input = wide(text);
  const std::int64_t length = input.length();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return std::unexpected(RegexLimit{u_errorName(status)});
  const std::int64_t steps = base_steps + length / characters_per_step;
  const std::int64_t stack = std::min(stack_ceiling_bytes, base_stack_bytes + stack_bytes_per_character * length);
  matcher->setTimeLimit(static_cast<int32_t>(std::min<std::int64_t>(steps, INT32_MAX)), status);
  matcher->setStackLimit(static_cast<int32_t>(stack), status);
  if (U_FAILURE(status)) return std::unexpected(RegexLimit{u_errorName(status)});
  const bool found = matcher->find(0, status);
  if (U_FAILURE(status)) return std::unexpected(RegexLimit{u_errorName(status)});
  return found;
}

}  // namespace platform
