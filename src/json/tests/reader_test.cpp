#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.h"

namespace {

std::string nested(int levels, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "") {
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
      {"raw line feed in string", "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"lone low surrogate", "\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"lone high surrogate", "\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"invalid utf-8", "\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
      {"overlong utf-8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"depth 128", nested(128), "recursion limit exceeded at line 1 column 128"},
      {"depth 128 objects", "[" + nested(127, "{\"a\":", "}", "0") + "]", "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto result = json::parse(c.text);
    ASSERT_FALSE(result.has_value()) << c.name;
    if (c.message.find(" at line ") == std::string::npos) {
      EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << c.name << ": " << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
}

TEST(JsonParse, AcceptsDepth127) {
  EXPECT_TRUE(json::parse(nested(127)).has_value());
  EXPECT_TRUE(json::parse("[" + nested(126, "{\"k\":", "}", "0") + "]").has_value());
}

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
  EXPECT_EQ(json::parse("2.2250738585072014e-308")->get<double>(), 2.2250738585072014e-308);
  EXPECT_EQ(json::parse("1e-400")->get<double>(), 0.0);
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
  EXPECT_EQ(json::write(*value), R"({"B":0,"_":0,"a":{"x":1},"b":[2]})");
}

TEST(JsonParse, WhiteSpaceAroundTheValueIsAllowed) {
  auto value = json::parse(" \t\r\n {\"a\" : [ 1 , true , null ] } \n");
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ(json::write(*value), R"({"a":[1,true,null]})");
}

TEST(JsonEqual, NumbersOfDifferentKindsDiffer) {
  auto parsed = [](std::string_view text) { return *json::parse(text); };
  EXPECT_FALSE(json::equal(parsed("1"), parsed("1.0")));
  EXPECT_FALSE(json::equal(parsed("-1"), parsed("-1.0")));
  EXPECT_TRUE(json::equal(parsed("1"), json::Value(1)));  // Value(1) is nlohmann's signed kind
  EXPECT_TRUE(json::equal(parsed("1"), json::Value(1u)));
  EXPECT_FALSE(json::equal(parsed("[1, 2]"), parsed("[2, 1]")));
  EXPECT_TRUE(json::equal(parsed(R"({"a": 1, "b": [null, "x"]})"), parsed(R"({"b": [null, "x"], "a": 1})")));
  EXPECT_FALSE(json::equal(parsed(R"({"a": 1})"), parsed(R"({"a": 1.0})")));
  EXPECT_FALSE(json::equal(parsed("null"), parsed("false")));
  EXPECT_FALSE(json::equal(parsed(R"({"a": 1})"), parsed(R"({"b": 1})")));
}

}  // namespace
