#pragma once
// Regular expressions of the ECMAScript flavour that JSON Schema's `pattern` uses, run by ICU's
// matcher. Unlike std::regex, whose matcher recurses once per character and ends the process on a
// long text, ICU backtracks on a heap-held stack with a size limit, and every search is bounded by
// the real work it may do (its thread's processor time, read from ICU's callbacks at each new
// start of the search and at each step tick) as well as by its backtracking steps, so every search
// ends, whatever the text and the pattern: with an answer, or with `RegexLimit`.
//
// The pattern is read as ECMAScript reads it without flags: `$` matches only at the very end of
// the text (ICU's own `$` also matches before a final line break), `.` matches anything but
// \n, \r, U+2028 and U+2029, `\d`, `\w` (and `\D`, `\W`) are the ASCII classes, `\s` (and
// `\S`) ECMAScript's white space and line terminators (U+000B and U+FEFF among them), `\b` and
// `\B` boundaries of ASCII word characters, `[\b]` the backspace, `\v` the vertical tab alone
// (in a class too), and a lazy loop whose body may
// match nothing ends as ECMAScript's does (ICU's would run into its limits). Everything else is
// ICU's syntax, which agrees with ECMAScript for ordinary patterns; a pattern ICU refuses does not
// compile.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The search stopped at its step or backtracking-memory limit before it found an answer.
struct RegexLimit {
  // ICU's name for it: "U_REGEX_TIME_OUT" (out of steps or of work) or "U_REGEX_STACK_OVERFLOW"
  std::string reason;
  // It was the caller's allowance of processor time that ran out, before the search's own limits.
  bool allowance_spent = false;
};

class BoundedRegex {
 public:
  // The error is ICU's error name with the place it found it ("U_REGEX_MISSING_CLOSE_BRACKET at offset 2").
  static std::expected<BoundedRegex, std::string> compile(std::string_view ecmascript_pattern);

  // Whether the pattern matches anywhere in `text` (UTF-8). The limits grow with the text's length:
  // a pattern that runs in linear time always finishes on any text the library can read, while
  // one that backtracks without end, or compares a long literal or back-reference at every start,
  // stops after a bounded amount of work (2 ms of processor time and 2 µs a character). Immutable
  // and safe to call from several threads at once: each call has a matcher of its own.
  //
  // `allowed_ns` caps the search's processor time further (a caller's own budget), and
  // `spent_ns`, when given, receives the processor time the whole call took, its answer's or not.
  std::expected<bool, RegexLimit> search(std::string_view text, std::int64_t allowed_ns = INT64_MAX,
                                         std::int64_t* spent_ns = nullptr) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

// The ICU form of an ECMAScript pattern (exposed for its tests).
std::string icu_pattern_of(std::string_view ecmascript_pattern);

}  // namespace platform
