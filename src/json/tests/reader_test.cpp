/*
 * Checks json::parse against fixed expectations and against a second reader. Tables of small texts
 * pin the exact error message and position, the number kind chosen, the decoding of strings, the
 * handling of repeated keys and the nesting limit. read_streaming drives json::TextSource over the
 * same text, and expect_same_as_streaming demands that both readers agree on acceptance, value and
 * error; the later parse tests feed it edge cases and damaged copies of one sample. The closing
 * test covers json::equal, which that comparison itself relies on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/source.h"

namespace {

// Repeats `open`, writes `inner` once, then repeats `close` unchanged, so nested(2, "[", "]", "1")
// gives `[[1]]`. Calls can be stacked through `inner` to mix arrays and objects.
std::string nested(int levels, std::string_view open = "[", std::string_view close = "]", std::string_view inner = "") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

struct SyntaxCase {
  const char* name;
  std::string text;
  std::string message;
};

TEST(JsonParse, SyntaxErrorsCarryWhereReadingStopped) {
  const SyntaxCase cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"only space", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"second value", "{} {}", "trailing characters at line 1 column 4"},
      {"second line", "[1,\n 2]\nx", "trailing characters at line 3 column 1"},
      {"unclosed array", "[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"unclosed object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"unclosed string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing object comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing object comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"number key", "{1:2}", "key must be a string at line 1 column 2"},
      {"bare word", "[nul]", "expected ident at line 1 column 5"},
      {"capital literal", "True", "expected value at line 1 column 1"},
      {"leading zero", "012", "invalid number at line 1 column 2"},
      {"bare minus", "[-]", "invalid number at line 1 column 3"},
      {"dot without digits", "1.", "invalid number at line 1 column 2"},
      {"exponent without digits", "1e+", "invalid number at line 1 column 3"},
      {"huge float", "1e400", "number out of range at line 1 column 5"},
      {"bad escape", "\"a\\x\"", "invalid escape at line 1 column 4"},
      {"raw line feed in string", "\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"lone low surrogate", "\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"lone high surrogate", "\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"invalid utf-8", "\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
      {"overlong utf-8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"depth 128", nested(128), "recursion limit exceeded at line 1 column 128"},
      // The 127th `{"a":` inside the bracket opens the 128th level: 1 + 126 * 5 + 1.
      {"depth 128 objects", nested(1, "[", "]", nested(127, "{\"a\":", "}", "0")),
       "recursion limit exceeded at line 1 column 632"},
  };
  for (const auto& c : cases) {
    auto result = json::parse(c.text);
    // ASSERT leaves the test here because error() may not be read from a result that holds a
    // value. The message check below is an EXPECT, so one wrong message does not hide the cases
    // after it.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
}

// The deepest accepted nesting, one level below the refused depth of 128 above. Arrays and objects
// share one count: the second text is 1 bracket plus 126 braces, again 127.
TEST(JsonParse, AcceptsDepth127) {
  EXPECT_TRUE(json::parse(nested(127)).has_value());
  EXPECT_TRUE(json::parse(nested(1, "[", "]", nested(126, "{\"k\":", "}", "0"))).has_value());
}

// The spelling decides the kind. Integers without a sign are unsigned up to 2^64 - 1, negative
// ones are signed down to -2^63, and one step past either end falls back to a double. A fraction
// or exponent makes a double even for a whole number such as `1e2`, and `-0` becomes a double
// because an integer cannot hold its sign.
TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    json::Value::value_t type;
  } cases[] = {
      {"0", json::Value::value_t::number_unsigned},
      {"18446744073709551615", json::Value::value_t::number_unsigned},
      {"18446744073709551616", json::Value::value_t::number_float},
      {"-1", json::Value::value_t::number_integer},
      {"-9223372036854775808", json::Value::value_t::number_integer},
      {"-9223372036854775809", json::Value::value_t::number_float},
      {"-0", json::Value::value_t::number_float},
      {"1.0", json::Value::value_t::number_float},
      {"1e2", json::Value::value_t::number_float},
      {"1E-2", json::Value::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(value->type(), c.type) << c.text;
  }
  EXPECT_EQ(json::parse("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(json::parse("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(json::parse("18446744073709551616")->get<double>(), 18446744073709551616.0);
  EXPECT_EQ(json::parse("0.1")->get<double>(), 0.1);
  // The smallest normal double, which must come back exactly, without rounding to a neighbour.
  EXPECT_EQ(json::parse("2.2250738585072014e-308")->get<double>(), 2.2250738585072014e-308);
  // Too small a number rounds to zero and is accepted, whereas the too large `1e400` in the syntax
  // table is an error.
  EXPECT_EQ(json::parse("1e-400")->get<double>(), 0.0);
  // Compared by sign bit because -0.0 == 0.0 holds, so an equality check would pass with the sign
  // lost.
  EXPECT_TRUE(std::signbit(json::parse("-0")->get<double>()));
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
  auto value = json::parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u3042\ud83d\ude00", "日本語テキスト"])");
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ((*value)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*value)[1], "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80");
  EXPECT_EQ((*value)[2], "日本語テキスト");
}

TEST(JsonParse, RepeatedKeyKeepsLastValueAndKeysAreByteOrdered) {
  auto value = json::parse(R"({"b": 1, "a": {"x": 1}, "b": [2], "_": 0, "B": 0})");
  ASSERT_TRUE(value.has_value());
  // Keys come out by byte value: `B` is 0x42, `_` 0x5F, `a` 0x61, `b` 0x62. The second `b`
  // replaces the first, so `[2]` remains and the 1 is gone.
  EXPECT_EQ(json::write(*value), R"({"B":0,"_":0,"a":{"x":1},"b":[2]})");
}

TEST(JsonParse, UniqueKeysRefuseARepeatAtAnyDepth) {
  struct Case {
    std::string text;
    std::string message;  // empty: accepted
  };
  // A repeat counts within one object, so `k` may occur in two sibling objects. The position is
  // that of the colon after the second key: in the third text that key fills columns 18 to 20 and
  // the error names 21.
  const Case cases[] = {
      {R"({"b": 1, "a": 2})", ""},
      {R"({"a": {"k": 1}, "b": {"k": 2}})", ""},
      {R"({"b": 1, "a": 2, "b": 3})", "duplicate key `b` at line 1 column 21"},
      {R"({"a": 1, "a": 1})", "duplicate key `a` at line 1 column 13"},
      {"[{\"x\": [{\"k\": 1,\n \"k\": 2}]}]", "duplicate key `k` at line 2 column 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text, json::Keys::unique);
    if (c.message.empty()) {
      ASSERT_TRUE(value.has_value()) << value.error().message;
      EXPECT_EQ(*value, *json::parse(c.text));
    } else {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().message, c.message);
      // The same text passes in the default mode, which shows that the refusal comes from
      // Keys::unique and not from the syntax.
      EXPECT_TRUE(json::parse(c.text).has_value());
    }
  }
}

TEST(JsonParse, WhiteSpaceAroundTheValueIsAllowed) {
  auto value = json::parse(" \t\r\n {\"a\" : [ 1 , true , null ] } \n");
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ(json::write(*value), R"({"a":[1,true,null]})");
}

// What the streaming reader makes of `text`: `parse` must agree with it on every input.
std::expected<json::Value, json::Error> read_streaming(std::string_view text) {
  json::TextSource in(text);
  json::Value value;
  // finish() runs after the value has been taken and turns text left behind it into an error. When
  // take_value fails, finish() is skipped and the first error is the one returned.
  if (!in.take_value(value) || !in.finish()) return std::unexpected(in.error());
  return value;
}

void expect_same_as_streaming(std::string_view whole) {
  // An exact-size copy, so that a read past the end is caught under a memory checker.
  std::vector<char> own(whole.begin(), whole.end());
  // The view has no terminating zero behind it, so a scanner that relied on one would read outside
  // the vector.
  std::string_view text(own.data(), own.size());
  auto expected = read_streaming(text);
  auto actual = json::parse(text);
  // The checks below read a value or an error from both results, so they need equal outcomes
  // first. If the outcomes differ, exactly one side holds an error, and the message picks that
  // one.
  ASSERT_EQ(actual.has_value(), expected.has_value()) << text << "\n"
                                                      << (actual ? expected.error().message : actual.error().message);
  if (expected) {
    EXPECT_TRUE(json::equal(*actual, *expected)) << text;
    EXPECT_EQ(json::write(*actual), json::write(*expected)) << text;
  } else {
    EXPECT_EQ(actual.error(), expected.error()) << text;
  }
}

// The text scanner tests several bytes at once: a byte that ends a plain run must be found at
// whatever place it falls within those bytes.
TEST(JsonParse, StringBytesAreFoundAtEveryOffset) {
  // Moves the interesting byte through 20 successive offsets. The tail of plain bytes after it
  // makes the scanner resume a run from a shifted start.
  for (std::size_t before = 0; before < 20; ++before) {
    const std::string run(before, 'a');
    const std::string tail(9, 'z');
    auto plain = json::parse("\"" + run + "\"");
    ASSERT_TRUE(plain.has_value()) << before;
    EXPECT_EQ(*plain, run);

    auto escaped = json::parse("\"" + run + "\\n" + tail + "\\u00e9\"");
    ASSERT_TRUE(escaped.has_value()) << before;
    EXPECT_EQ(*escaped, run + "\n" + tail + "\xC3\xA9");

    auto multi_byte = json::parse("\"" + run + "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80" + tail + "\"");
    ASSERT_TRUE(multi_byte.has_value()) << before;
    EXPECT_EQ(*multi_byte, run + "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80" + tail);

    // The opening quote is column 1 and the run follows it, so the bad byte sits at before + 2:
    // with three `a` bytes it is column 5.
    const std::string column = std::to_string(before + 2);
    auto control = json::parse("\"" + run + "\x01" + tail + "\"");
    ASSERT_FALSE(control.has_value()) << before;
    EXPECT_EQ(control.error().message,
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);

    // A three-byte sequence cut off by `(` after two bytes. The error names the lead byte, so the
    // column is the same as for the control character.
    auto bad_utf8 = json::parse("\"" + run + "\xE3\x81(" + tail + "\"");
    ASSERT_FALSE(bad_utf8.has_value()) << before;
    EXPECT_EQ(bad_utf8.error().message, "invalid unicode code point at line 1 column " + column);
  }
}

TEST(JsonParse, AgreesWithTheStreamingReader) {
  const char* const texts[] = {
      R"({"a": 1, "\u0061": [2], "a\u0000b": "x", "b": {"a": 1, "a": {}}})",
      R"({"z": 1, "y": 2, "x": 3, "y": 4})",
      R"([0, -0, 1.5e-7, 1E+2, -9223372036854775808, 9223372036854775808, 18446744073709551616])",
      R"(["\ud83d\ude00\u00e9\/", "ab\"cd\\", "", [], {}, [[]], [{}], null, true, false])",
      "[1e-400, 2.2250738585072014e-309, 123456789012345678901234567890]",
      "\t\r\n [ \"\xEF\xBB\xBF\", \"\xF4\x8F\xBF\xBF\", \"\xE0\xA0\x80\", \"\xED\x9F\xBF\" ] \n",
  };
  for (const char* text : texts) expect_same_as_streaming(text);
  expect_same_as_streaming(nested(127, "[", "]", "1"));
  expect_same_as_streaming(nested(128, "[", "]", "1"));
}

// Every byte of a small document replaced by each byte that changes its meaning, and every
// prefix: `parse` must accept exactly what the streaming reader accepts, with the same value or
// the same error.
TEST(JsonParse, AgreesWithTheStreamingReaderOnDamagedText) {
  const std::string sample =
      "{\"id\": \"a-1\", \"n\": [0, -12, 3.5e2, true, null], \"t\": \"\xE6\x97\xA5\\u00e9\\n\", "
      "\"o\": {\"k\": false, \"k\": {}}, \"e\": []}";
  expect_same_as_streaming(sample);
  // Structural characters, pieces of numbers and escapes, a control byte, and UTF-8 lead and
  // continuation bytes. Each can turn one token into another or break it.
  const std::string_view replacements = "\"\\,:[]{}0-.e \x01\x80\xC3\xE6\xEFu1n";
  for (std::size_t at = 0; at < sample.size(); ++at) {
    // The prefix stops before byte `at`, so the first one is empty; the whole sample was compared
    // above.
    expect_same_as_streaming(std::string_view(sample).substr(0, at));
    for (char replacement : replacements) {
      std::string damaged = sample;
      damaged[at] = replacement;
      expect_same_as_streaming(damaged);
    }
  }
}

TEST(JsonEqual, NumbersOfDifferentKindsDiffer) {
  // Dereferences without a check, so the texts passed here must be valid JSON.
  auto parsed = [](std::string_view text) { return *json::parse(text); };
  EXPECT_FALSE(json::equal(parsed("1"), parsed("1.0")));
  EXPECT_FALSE(json::equal(parsed("-1"), parsed("-1.0")));
  EXPECT_TRUE(json::equal(parsed("1"), json::Value(1)));  // Value(1) is nlohmann's signed kind
  EXPECT_TRUE(json::equal(parsed("1"), json::Value(1u)));
  // Order matters in arrays but not between the keys of an object, as the next line shows.
  EXPECT_FALSE(json::equal(parsed("[1, 2]"), parsed("[2, 1]")));
  EXPECT_TRUE(json::equal(parsed(R"({"a": 1, "b": [null, "x"]})"), parsed(R"({"b": [null, "x"], "a": 1})")));
  EXPECT_FALSE(json::equal(parsed(R"({"a": 1})"), parsed(R"({"a": 1.0})")));
  EXPECT_FALSE(json::equal(parsed("null"), parsed("false")));
  EXPECT_FALSE(json::equal(parsed(R"({"a": 1})"), parsed(R"({"b": 1})")));
}

}  // namespace
