#include "platform/bounded_regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <time.h>

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

// The search's work, in ICU's steps of 10,000 matcher operations (a fraction of a millisecond
// each): a fixed allowance and one step for every 200 characters, many times what a linear
// pattern needs, so only a pattern that backtracks without end reaches it. The fixed allowance is
// small because a library checks one pattern on each of tens of thousands of short labels: a
// schema whose every label runs to the limit must still be checked in seconds.
constexpr std::int64_t base_steps = 8;
constexpr std::int64_t characters_per_step = 200;
// The backtracking stack (heap memory): ICU's default, plus room for about 128 bytes of saved
// state per character, up to a fixed ceiling.
constexpr std::int64_t base_stack_bytes = 8 << 20;
constexpr std::int64_t stack_bytes_per_character = 128;
constexpr std::int64_t stack_ceiling_bytes = 256 << 20;

// The real work of one search, on this thread's processor clock (what it costs, not how long the
// machine made it wait): a fixed allowance and 2 µs for every character, many times what a
// pattern that runs in linear time needs (ICU scans a simple class at 1 to 2 ns a character, and
// a repeated group such as a slug's at a few hundred, more on a processor shared with other
// work). The
// step limit above counts only backtracking saves, while a literal or back-reference compare and
// every new start of the search cost nothing on it; this clock counts them all. It is read from
// ICU's callbacks: at every new start of the search (one in `progress_checks` of them, the clock
// costing more than most starts) and at every step tick.
constexpr std::int64_t base_work_ns = 2'000'000;
constexpr std::int64_t work_ns_per_character = 2'000;
constexpr int progress_checks = 64;

constexpr std::string_view ascii_digit = "0-9";
constexpr std::string_view ascii_word = "A-Za-z0-9_";
// ECMAScript's white space and line terminators: ICU's \s lacks U+000B and U+FEFF.
constexpr std::string_view ecmascript_space =
    "\\t\\n\\u000B\\f\\r \\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF";
// ECMAScript's \b and \B without the u flag: between an ASCII word character and anything else.
constexpr std::string_view word_boundary = "(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";
constexpr std::string_view not_word_boundary =
    "(?:(?<=[A-Za-z0-9_])(?=[A-Za-z0-9_])|(?<![A-Za-z0-9_])(?![A-Za-z0-9_]))";

std::int64_t thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The allowance of one search, checked from ICU's callbacks; returning false stops the search.
struct WorkClock {
  std::int64_t end_ns;
  bool caller_bound = false;  // `end_ns` is the caller's allowance, not the search's own
  int starts = 0;
  bool ran_out = false;

  bool within() {
    if (thread_cpu_ns() < end_ns) return true;
    ran_out = true;
    return false;
  }
  static UBool U_CALLCONV on_tick(const void* context, int32_t) {
    return static_cast<WorkClock*>(const_cast<void*>(context))->within();
  }
  static UBool U_CALLCONV on_start(const void* context, int64_t) {
    auto* clock = static_cast<WorkClock*>(const_cast<void*>(context));
    if (++clock->starts % progress_checks != 0) return true;
    return clock->within();
  }
};

// Whether the pattern may have its lazy quantifiers read as greedy ones. ICU never ends a lazy
// loop whose body matches the empty string ("(a*?)*?b" runs into its limits on four characters),
// where ECMAScript refuses an empty iteration; its greedy loops stop as ECMAScript does. A search
// only asks whether some match exists, and backtracking tries every way through the pattern
// either way, so the answer is the same; only a look-around commits to the first way it finds,
// and with a back-reference later that choice can change the answer: such a pattern keeps its
// lazy quantifiers.
bool laziness_is_irrelevant(std::string_view pattern) {
  bool backreference = false;
  bool lookaround = false;
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      const char next = pattern[i + 1];
      if ((next >= '1' && next <= '9') || next == 'k') backreference = true;
      ++i;
    } else if (pattern[i] == '(' && pattern[i + 1] == '?' && i + 2 < pattern.size()) {
      // "(?=", "(?!", "(?<=" and "(?<!"; "(?<name>" opens a named group, no look-around.
      const char kind = pattern[i + 2];
      const char behind = i + 3 < pattern.size() ? pattern[i + 3] : '\0';
      if (kind == '=' || kind == '!' || (kind == '<' && (behind == '=' || behind == '!'))) lookaround = true;
    }
  }
  return !(backreference && lookaround);
}

icu::UnicodeString wide(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Whether the "}" at `end` closes a count ("{2}", "{2,}", "{2,5}") rather than standing for itself.
bool closes_count(std::string_view pattern, std::size_t end) {
  const std::size_t open = pattern.rfind('{', end);
  if (open == std::string_view::npos || open + 1 == end) return false;
  const std::string_view inside = pattern.substr(open + 1, end - open - 1);
  const std::size_t comma = inside.find(',');
  const auto digits = [](std::string_view part) {
    return std::ranges::all_of(part, [](char d) { return d >= '0' && d <= '9'; });
  };
  if (comma == std::string_view::npos) return digits(inside);
  return comma > 0 && digits(inside.substr(0, comma)) && digits(inside.substr(comma + 1));
}

}  // namespace

struct BoundedRegex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

std::string icu_pattern_of(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  const bool greedy_only = laziness_is_irrelevant(pattern);
  bool in_class = false;
  // The last thing written was a quantifier, so a "?" now would make it lazy.
  bool quantified = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const bool lazy_mark = quantified && c == '?';
    quantified = false;
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escaped = pattern[++i];
      switch (escaped) {
        case 'd': out += in_class ? std::string(ascii_digit) : "[" + std::string(ascii_digit) + "]"; break;
        case 'w': out += in_class ? std::string(ascii_word) : "[" + std::string(ascii_word) + "]"; break;
        case 's': out += in_class ? std::string(ecmascript_space) : "[" + std::string(ecmascript_space) + "]"; break;
        // Inside a class ICU reads a nested set as a union with the rest of the class.
        case 'D': out += "[^" + std::string(ascii_digit) + "]"; break;
        case 'W': out += "[^" + std::string(ascii_word) + "]"; break;
        case 'S': out += "[^" + std::string(ecmascript_space) + "]"; break;
        // In a class \b is the backspace and \B a plain B; outside one, ASCII word boundaries.
        case 'b': out += in_class ? std::string("\\u0008") : std::string(word_boundary); break;
        case 'B': out += in_class ? std::string("B") : std::string(not_word_boundary); break;
        // ECMAScript's \v is the vertical tab alone; ICU's is every vertical white space.
        case 'v': out += "\\u000B"; break;
        default: out += c; out += escaped;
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
    if (lazy_mark) {
      if (!greedy_only) out += c;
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
      // "*", "+", "?" (but the "?" that opens a group's modifiers) and the "}" of a count.
      quantified = c == '*' || c == '+' || (c == '}' && closes_count(pattern, i)) ||
                   (c == '?' && !(i > 0 && pattern[i - 1] == '('));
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

std::expected<bool, RegexLimit> BoundedRegex::search(std::string_view text, std::int64_t allowed_ns,
                                                     std::int64_t* spent_ns) const {
  const std::int64_t start_ns = thread_cpu_ns();
  // The processor time of the whole call, for a caller that counts it.
  struct Spent {
    std::int64_t start_ns;
    std::int64_t* out;
    ~Spent() {
      if (out != nullptr) *out = thread_cpu_ns() - start_ns;
    }
  } spent{start_ns, spent_ns};
  if (allowed_ns <= 0) return std::unexpected(RegexLimit{"U_REGEX_TIME_OUT", true});
  const icu::UnicodeString input = wide(text);
  const std::int64_t length = input.length();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return std::unexpected(RegexLimit{u_errorName(status)});
  const std::int64_t steps = base_steps + length / characters_per_step;
  const std::int64_t stack = std::min(stack_ceiling_bytes, base_stack_bytes + stack_bytes_per_character * length);
  matcher->setTimeLimit(static_cast<int32_t>(std::min<std::int64_t>(steps, INT32_MAX)), status);
  matcher->setStackLimit(static_cast<int32_t>(stack), status);
  const std::int64_t own_ns = base_work_ns + work_ns_per_character * length;
  WorkClock clock{start_ns + std::min(own_ns, allowed_ns), allowed_ns < own_ns};
  matcher->setMatchCallback(&WorkClock::on_tick, &clock, status);
  matcher->setFindProgressCallback(&WorkClock::on_start, &clock, status);
  if (U_FAILURE(status)) return std::unexpected(RegexLimit{u_errorName(status)});
  const bool found = matcher->find(0, status);
  // Out of work is the same limit as out of steps to those who read the reason.
  if (clock.ran_out) return std::unexpected(RegexLimit{"U_REGEX_TIME_OUT", clock.caller_bound});
  if (U_FAILURE(status)) return std::unexpected(RegexLimit{u_errorName(status)});
  return found;
}

}  // namespace platform
