#include "platform/bounded_regex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>

namespace platform {
namespace {

bool matches(std::string_view pattern, std::string_view text) {
  auto regex = BoundedRegex::compile(pattern);
  EXPECT_TRUE(regex) << pattern << ": " << regex.error();
  auto found = regex->search(text);
  EXPECT_TRUE(found) << pattern << ": " << found.error().reason;
  return found.value_or(false);
}

TEST(BoundedRegex, EcmascriptMeaningsOfOrdinaryPatterns) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool match;
  };
  const std::string sixty_four(64, 'a');
  const Case cases[] = {
      {"^[a-z0-9]+(-[a-z0-9]+)*$", "logo-01", true},
      {"^[a-z0-9]+(-[a-z0-9]+)*$", "logo--01", false},
      // `$` is the end of the text, never the place before a final line break.
      {"^[a-z0-9]+(-[a-z0-9]+)*$", "logo\n", false},
      {"^a$", "a\r\n", false},
      {"^[0-9a-f]{64}$", sixty_four, true},
      {"^/", "/images/a.png", true},
      {"^/", "images/a.png", false},
      {"^[^<>]*$", "説明 <b>", false},
      {"^[^<>]*$", "ロゴの説明", true},
      // \d and \w are ASCII, as in ECMAScript; ICU's own would take other scripts' digits and letters.
      {"^\\d+$", "123", true},
      {"^\\d+$", "\u0661\u0662", false},
      {"^\\w+$", "ロゴ", false},
      {"^[\\w-]+$", "a_b-c", true},
      {"^[\\w-]+$", "a.b", false},
      {"^\\D$", "x", true},
      {"^[\\D]$", "1", false},
      {"^\\W$", "-", true},
      // `.` stops at the ECMAScript line terminators only.
      {"^.$", "\n", false},
      {"^.$", "\u0085", true},
      // Literal brackets and ampersands inside a class.
      {"^[[]$", "[", true},
      {"^[a&]+$", "a&", true},
      {"[]", "anything", false},
      {"^[^]$", "\n", true},
      {"\\$", "cost $5", true},
      {"^\\\\d$", "\\d", true},
      {"colou?r", "my color", true},
      // \s is ECMAScript's white space and line terminators: U+FEFF and U+000B too, not U+0085.
      {"^\\s$", "\uFEFF", true},
      {"^\\s$", "\v", true},
      {"^\\s$", "\u3000", true},
      {"^\\s$", "\u0085", false},
      {"^[\\s]$", "\uFEFF", true},
      {"^[^\\s]$", "\uFEFF", false},
      {"^\\S$", "\uFEFF", false},
      {"^[\\S]$", "x", true},
      // \b and \B are boundaries of ASCII word characters: "é" is no word character.
      {"\\bx", "éx", true},
      {"a\\b", "aé", true},
      {"\\Bé", "aé", false},
      {"\\bé", "aé", true},
      {"\\Bx", "ax", true},
      {"^\\b$", "", false},
      {"^\\B$", "", true},
      // In a class \b is the backspace.
      {"^[\\b]$", "\b", true},
      {"^[\\b]$", "b", false},
      // \v is the vertical tab alone, in a class too: no other vertical white space.
      {"^\\v$", "\v", true},
      {"^\\v$", "\u0085", false},
      {"^\\v$", "\u2028", false},
      {"^\\v$", "\n", false},
      {"^[\\v]$", "\v", true},
      {"^[\\v]$", "\u0085", false},
      {"^[\\v]$", "\u2028", false},
      {"^[\\v]$", "\n", false},
      {"^[^\\v]$", "\u0085", true},
      {"^[^\\v]$", "\v", false},
      // A lazy loop whose body may match nothing ends as ECMAScript's does, on any short value.
      {"(a*?)*?b", "aaaa", false},
      {"(a*?)*?b", "aaab", true},
      {"^(?:)*?$", "a", false},
      {"^(?:)*?$", "", true},
      {"^(a|)+?b$", "aab", true},
      {"^(?:a*?){2,}?$", "aaaa", true},
      {"^(?:a*?){2,}?$", "aaa!", false},
      // With a look-around and a back-reference laziness can change the answer, and it is kept:
      // the look-ahead commits to the shortest "a", which the rest cannot follow.
      {"^(?=(a+?))\\1b", "aab", false},
      {"^(?=(a+))\\1b", "aab", true},
      // A named group beside a back-reference is no look-around: the lazy loop still ends.
      {"(?<n>a)\\k<n>|(c*)*?$", "b", true},
      {"(?<n>a)\\k<n>|(c*)*?$", "aa", true},
      {"^(?<n>a)\\k<n>$|^(c*)*?$", "ab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(BoundedRegex, LongTextsFinishWithAnAnswer) {
  // std::regex's recursive matcher ends the process on these.
  std::string slug;
  for (int i = 0; i < 50'000; ++i) slug += "a-";
  slug += "b";
  EXPECT_TRUE(matches("^[a-z0-9]+(-[a-z0-9]+)*$", slug));
  EXPECT_FALSE(matches("^[a-z0-9]+(-[a-z0-9]+)*$", slug + "-"));
  const std::string description(100'000, 'x');
  EXPECT_TRUE(matches("^[^<>]*$", description));
  EXPECT_FALSE(matches("^[^<>]*$", description + "<"));
  EXPECT_TRUE(matches("^[^<>]*$", std::string(10'000'000, 'x')));
}

TEST(BoundedRegex, RunawayBacktrackingStopsAtTheLimit) {
  auto regex = BoundedRegex::compile("^(a+)+$");
  ASSERT_TRUE(regex);
  auto found = regex->search(std::string(40, 'a') + "!");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().reason, "U_REGEX_TIME_OUT");

  auto nested = BoundedRegex::compile("^(a|b?)+(-(a|b?)+)*$");
  ASSERT_TRUE(nested);
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += "a-";
  auto deep = nested->search(text + "!");
  ASSERT_FALSE(deep);
}

// ICU's step limit counts only backtracking saves; a back-reference compare, a long literal and
// every new start of the search cost real work all the same, which is bounded too.
TEST(BoundedRegex, RunawayWorkWithoutBacktrackingStopsAtTheLimit) {
  const std::string a_run(100'000, 'a');
  const struct {
    std::string pattern;
    std::string text;
  } cases[] = {
      {"(.*)\\1x", a_run},
      {a_run + "b", a_run + a_run},
  };
  for (const auto& c : cases) {
    auto regex = BoundedRegex::compile(c.pattern);
    ASSERT_TRUE(regex) << regex.error();
    auto found = regex->search(c.text);
    ASSERT_FALSE(found) << c.pattern.substr(0, 20);
    EXPECT_EQ(found.error().reason, "U_REGEX_TIME_OUT");
  }
  // The same patterns on texts they can answer for.
  EXPECT_TRUE(matches("(.*)\\1x", "abcabcx"));
  EXPECT_TRUE(matches(a_run + "b", "x" + a_run + "b"));
}

// A caller's allowance of processor time stops a search before its own limits, and says so; every
// search tells the processor time it took.
TEST(BoundedRegex, ACallersAllowanceStopsTheSearchAndTheTimeSpentIsTold) {
  auto regex = BoundedRegex::compile("^(a+)+$");
  ASSERT_TRUE(regex);
  const std::string runaway = std::string(40, 'a') + "!";
  std::int64_t spent = -1;
  auto own = regex->search(runaway, INT64_MAX, &spent);
  ASSERT_FALSE(own);
  EXPECT_FALSE(own.error().allowance_spent);
  EXPECT_GT(spent, 100'000);  // its own limits: a couple of milliseconds
  std::cout << "a search to its own limits: " << spent / 1000 << " µs\n";

  std::int64_t capped_spent = -1;
  auto capped = regex->search(runaway, 200'000, &capped_spent);
  ASSERT_FALSE(capped);
  EXPECT_TRUE(capped.error().allowance_spent);
  EXPECT_EQ(capped.error().reason, "U_REGEX_TIME_OUT");
  EXPECT_LT(capped_spent, spent);

  auto none = regex->search(runaway, 0, &capped_spent);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().allowance_spent);

  std::int64_t quick = -1;
  EXPECT_EQ(regex->search("aaa", 200'000, &quick), true);
  EXPECT_GE(quick, 0);
}

TEST(BoundedRegex, PatternsIcuRefusesDoNotCompile) {
  const struct {
    std::string_view pattern;
    std::string_view error;
  } cases[] = {
      {"([", "U_REGEX_MISSING_CLOSE_BRACKET at offset 2"},
      {"(", "U_REGEX_MISMATCHED_PAREN at offset 1"},
      {"a{2,1}", "U_REGEX_MAX_LT_MIN at offset 6"},
      {"*a", "U_REGEX_RULE_SYNTAX at offset 1"},
  };
  for (const auto& c : cases) {
    auto regex = BoundedRegex::compile(c.pattern);
    ASSERT_FALSE(regex) << c.pattern;
    EXPECT_EQ(regex.error(), c.error) << c.pattern;
  }
}

TEST(BoundedRegex, IcuForms) {
  EXPECT_EQ(icu_pattern_of("^a$"), "^a\\z");
  EXPECT_EQ(icu_pattern_of("[$.]"), "[$.]");
  EXPECT_EQ(icu_pattern_of("\\d[\\d]"), "[0-9][0-9]");
  EXPECT_EQ(icu_pattern_of("\\$"), "\\$");
  // Lazy quantifiers are read as greedy ones, where that cannot change the answer.
  EXPECT_EQ(icu_pattern_of("a*?b+?c??d{2,}?e{2}?(?:f)"), "a*b+c?d{2,}e{2}(?:f)");
  EXPECT_EQ(icu_pattern_of("a}?{x}?[*?]"), "a}?{x}?[*?]");
  EXPECT_EQ(icu_pattern_of("(?=(a*?))\\1"), "(?=(a*?))\\1");
  EXPECT_EQ(icu_pattern_of("(?<=a*?)\\1"), "(?<=a*?)\\1");
  EXPECT_EQ(icu_pattern_of("(?<n>a*?)\\k<n>"), "(?<n>a*)\\k<n>");
  EXPECT_EQ(icu_pattern_of("\\v[\\v]"), "\\u000B[\\u000B]");
}

}  // namespace
}  // namespace platform
