/*
 * Checks the text that json::write and json::Writer produce, first against fixed expected strings
 * and then by a round trip. The fixed cases pin down escapes, float and integer notation, key
 * order and indentation. The last test has Generator build random nested values from a fixed seed,
 * writes each in both forms, and compares what two readers make of the text with the value it came
 * from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "json/json.h"

namespace {

// Bad text is replaced by the rule in utf8_sequence. The cut-off E3 81 is a single ill-formed
// prefix and gives one U+FFFD. In ED A0 80 the second byte is above the 9F allowed after ED, so
// all three bytes count as bad separately and give three.
TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControlCharacters) {
  const struct {
    // A std::string rather than a char pointer, because one case begins with a zero byte and needs
    // its explicit length of 3.
    std::string text;
    std::string written;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ < > & \x7f", "\"/ < > & \x7f\""},
      {"日本語 \xF0\x9F\x98\x80", "\"日本語 \xF0\x9F\x98\x80\""},
      // Text that is not UTF-8 (a file name, say) is written with U+FFFD, one per bad sequence.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE3\x81", "\"\xEF\xBF\xBD\""},
      {"\xE3\x81x", "\"\xEF\xBF\xBDx\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(json::Value(c.text)), c.written) << c.text;
  }
}

// Whole floats keep a ".0" so that they read back as floating rather than as integers. Exponents
// begin at 1e16 on the large side and by 1e-6 on the small side, while 0.00001 is still written
// out. Infinity has no JSON form and becomes null.
TEST(JsonWrite, FloatsInShortestFormThatReadsBack) {
  const struct {
    double number;
    const char* written;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {123456789.125, "123456789.125"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "1e-6"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(json::Value(c.number)), c.written) << c.number;
  }
}

TEST(JsonWrite, IntegersAndKeyOrder) {
  json::Value value = json::Value::object();
  value["b"] = std::uint64_t{18446744073709551615u};
  // The minimum is spelled as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal.
  value["a"] = std::int64_t{-9223372036854775807 - 1};
  value["_"] = true;
  value["B"] = nullptr;
  value["\xC3\xA9"] = json::Value::array();
  value["aa"] = json::Value::object();
  // Keys come out in byte order, not insertion order: B (42), _ (5F), a (61), aa, b (62), then é,
  // whose first byte is C3.
  EXPECT_EQ(json::write(value),
            R"({"B":null,"_":true,"a":-9223372036854775808,"aa":{},"b":18446744073709551615,"é":[]})");
}

TEST(JsonWrite, PrettyLayout) {
  auto value = json::parse(R"({"list": [1, [], {}, {"k": "v"}], "empty": {}, "n": null})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::write(*value, json::Form::pretty),
            "{\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {},\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"n\": null\n"
            "}");
  EXPECT_EQ(json::write(*json::parse(R"({"a":[1]})"), json::Form::pretty, 4), "{\n    \"a\": [\n        1\n    ]\n}");
  EXPECT_EQ(json::to_pretty_file_text(*json::parse("[]")), "[]\n");
  EXPECT_EQ(json::to_pretty_file_text(*json::parse("[true]")), "[\n  true\n]\n");
}

TEST(JsonWriter, HandAssembledOutput) {
  // The writer appends to the caller's string, so the prefix must still be there at the end.
  std::string text = "prefix:";
  json::Writer out(text);
  out.begin_object();
  out.key("count");
  out.value(3);
  out.key("parts");
  out.begin_array();
  out.raw(R"({"x":1})");
  out.value(-1);
  out.value(2.0);
  out.end_array();
  out.key("name");
  out.value("名前");
  out.end_object();
  EXPECT_EQ(text, R"(prefix:{"count":3,"parts":[{"x":1},-1,2.0],"name":"名前"})");
}

// Generates values of every kind, nested, with awkward strings and numbers.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  json::Value value(int depth) {
    // At depth 0 the pick stops at 5, which leaves just the scalar cases and ends the recursion.
    switch (pick(depth > 0 ? 8 : 6)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return static_cast<std::uint64_t>(random_()) << pick(40);
      // The shift keeps the random part below 2^62, so the cast cannot overflow, and the final -1
      // makes even a zero draw negative.
      case 3: return -static_cast<std::int64_t>(random_() >> 2) - 1;
      case 4: return floating();
      case 5: return text();
      case 6: {
        json::Value array = json::Value::array();
        for (int i = pick(5); i > 0; --i) array.push_back(value(depth - 1));
        return array;
      }
      default: {
        json::Value object = json::Value::object();
        // Random keys may repeat or be empty; a repeat overwrites the earlier member.
        for (int i = pick(5); i > 0; --i) object[text()] = value(depth - 1);
        return object;
      }
    }
  }

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  double floating() {
    switch (pick(4)) {
      case 0: return static_cast<double>(pick(1000));
      // Stays finite: below 2^64 times at most 2^99. An infinity would be written as null and fail
      // the comparison.
      case 1: return std::ldexp(static_cast<double>(random_()), pick(200) - 100);
      case 2: return -std::ldexp(static_cast<double>(random_()), -pick(1000));
      default: return static_cast<double>(random_()) / 7.0;
    }
  }
  std::string text() {
    static const char* pieces[] = {"a", "Z", "\"", "\\", "\n", "\x01", "\x1f", " ", "/", "日本", "🎬", "é", "\x7f"};
    std::string s;
    // The 13 must match the length of pieces. All pieces are valid UTF-8, since replaced bytes
    // would not read back equal.
    for (int i = pick(6); i > 0; --i) s += pieces[pick(13)];
    return s;
  }
  std::mt19937_64 random_;
};

TEST(JsonWrite, AnIndependentReaderReadsBackEqualValues) {
  Generator generate(20260101);
  for (int i = 0; i < 400; ++i) {
    json::Value value = generate.value(4);
    for (json::Form form : {json::Form::compact, json::Form::pretty}) {
      std::string text = json::write(value, form);
      // A second reader catches mistakes that our own writer and reader might share.
      json::Value theirs = json::Value::parse(text);
      EXPECT_TRUE(json::equal(theirs, value)) << text;
      auto ours = json::parse(text);
      // Asserted, not expected, because the next line dereferences the result.
      ASSERT_TRUE(ours.has_value()) << ours.error().message << "\n" << text;
      EXPECT_TRUE(json::equal(*ours, value)) << text;
    }
  }
}

}  // namespace
