/*
 * Pins down the text helpers (UTF-8, hex, Base64, percent encoding, ASCII case, trimming) and the
 * random hex strings, mostly with tables of inputs and expected results. The tests share no state
 * and can run in any order. Many inputs are spelled as byte escapes so that ill-formed UTF-8 can
 * be written too. Expected strings that hold a NUL carry the s suffix, since a string built from a
 * plain literal would stop at that byte.
 */
#include "platform/random.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

namespace {

using namespace std::string_literals;
using namespace platform;

TEST(Utf8, WellFormedOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},    // U+10FFFF
      {"\xC0\xAF", false},           // overlong "/"
      {"\xE0\x80\xAF", false},       // overlong
      {"\xED\xA0\x80", false},       // a surrogate
      {"\xF4\x90\x80\x80", false},   // past U+10FFFF
      {"\xE6\x97", false},           // cut short
      {"a\x80", false},              // a lone continuation byte
      {"\xFF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(valid_utf8(text), valid) << text;
}

TEST(Utf8, IllFormedPrefixLength) {
  // What one replacement character stands for: the longest prefix that could have begun a sequence.
  const std::pair<std::string, std::size_t> cases[] = {
      {"\xE6\x97x", 2}, {"\xF0\x9F\x98x", 3}, {"\xC0\xAF", 1}, {"\xED\xA0\x80", 1}, {"\x80", 1}};
  // E6 97 could begin a three-byte character, so both bytes count as bad and the "x" is left to be
  // read next. C0 begins nothing, and ED cannot be followed by A0, so there only the first byte is
  // bad. The return value 0 marks the sequence as ill-formed.
  for (const auto& [text, bad_length] : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t bad = 0;
    EXPECT_EQ(utf8_sequence(p, p + text.size(), bad), 0u) << text;
    EXPECT_EQ(bad, bad_length) << text;
  }
  std::string out;
  // One code point for each encoded length, from one byte (U+0024) to four (U+10348).
  for (const std::uint32_t code : {0x24u, 0xA2u, 0x20ACu, 0x10348u}) append_utf8(out, code);
  EXPECT_EQ(out, "$\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88");
}

TEST(Hex, DigitsAndBytes) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  // Mostly the neighbours of the accepted ranges, where an off-by-one would show: "/" and ":"
  // enclose 0-9, "@" and "G" enclose A-F, "`" and "g" enclose a-f.
  for (const char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0'}) EXPECT_EQ(hex_digit_value(c), -1) << c;
  // 0xC6 is "F" (0x46) with the top bit set, so a lookup that kept only seven bits would answer
  // 15.
  EXPECT_EQ(hex_digit_value(static_cast<unsigned char>(0xC6)), -1);
  // 0x00 and 0x0F need their leading zero: each byte gives exactly two digits.
  const std::array<unsigned char, 5> bytes{0x00, 0x0F, 0xA0, 0xFF, 0x5C};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff5c");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(Utf8, ScalarCountCountsCharactersNotBytes) {
  EXPECT_EQ(utf8_scalar_count(""), 0u);
  EXPECT_EQ(utf8_scalar_count("abc"), 3u);
  EXPECT_EQ(utf8_scalar_count("日本語"), 3u);
  // The literal is split because "b" is a hex digit and would be taken into the \x88 escape. One
  // byte, four bytes and one byte make three characters.
  EXPECT_EQ(utf8_scalar_count("a\xF0\x90\x8D\x88"
                              "b"),
            3u);
}

TEST(Base64, StandardAlphabetWithPadding) {
  // The test vectors of RFC 4648, then bytes that use "+" and "/", and a NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF"s, "+/+/"},
      {"\0"s, "AA=="},
  };
  // FB FF BF splits into the six-bit values 62, 63, 62, 63, which are "+/+/".
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64_encode(bytes), encoded) << bytes;
  // Long input is one line.
  EXPECT_EQ(base64_encode(std::string(300, 'x')).find('\n'), std::string::npos);
  // 300 bytes are 100 groups of three, each giving four characters, with no padding.
  EXPECT_EQ(base64_encode(std::string(300, 'x')).size(), 400u);
}

TEST(Random, HexOfTheGivenLengthAndNeverTheSame) {
  const std::string a = random_hex(16);
  const std::string b = random_hex(16);
  // The argument counts bytes, and each byte gives two digits.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(random_hex(0), "");
}

TEST(Percent, DecodingStrictAndLenient) {
  struct Case {
    std::string text;
    std::optional<std::string> strict;
    std::string lenient;
  };
  // One bad escape makes the strict form refuse the whole text, while the lenient form keeps the
  // bad "%" and goes on. In "%%41" the first "%" has no two hex digits after it and stays, then
  // "%41" becomes "A".
  const Case cases[] = {
      {"", "", ""},
      {"a%20b", "a b", "a b"},
      {"%2F%2f", "//", "//"},
      {"%E5%86%99", "\xE5\x86\x99", "\xE5\x86\x99"},
      {"%00", "\0"s, "\0"s},
      {"%", std::nullopt, "%"},
      {"a%2", std::nullopt, "a%2"},
      {"%zz", std::nullopt, "%zz"},
      {"%%41", std::nullopt, "%A"},
      {"%2541", "%41", "%41"},  // decoded once only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode_strict(c.text), c.strict) << c.text;
    EXPECT_EQ(percent_decode(c.text), c.lenient) << c.text;
  }
}

TEST(Percent, EncodingSets) {
  struct Case {
    std::string text;
    std::string unreserved;
    std::string component;
  };
  // In these rows the two sets part only over "!*'()", which the component set keeps. Bytes
  // outside ASCII are escaped one by one, so a three-byte character becomes three escapes.
  const Case cases[] = {
      {"", "", ""},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
      {"!*'()", "%21%2A%27%28%29", "!*'()"},
      {"a b/c?d#e%f+g", "a%20b%2Fc%3Fd%23e%25f%2Bg", "a%20b%2Fc%3Fd%23e%25f%2Bg"},
      {"写真 1.jpg", "%E5%86%99%E7%9C%9F%201.jpg", "%E5%86%99%E7%9C%9F%201.jpg"},
      {"\n\x7F\xFF\0"s, "%0A%7F%FF%00", "%0A%7F%FF%00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.text, uri_unreserved), c.unreserved) << c.text;
    EXPECT_EQ(percent_encode(c.text, uri_component_kept), c.component) << c.text;
  }
  // Appending leaves what is already there alone: the "/" of "base/" is not escaped, though the
  // set would escape it.
  std::string out = "base/";
  append_percent_encoded(out, "a b", uri_unreserved);
  EXPECT_EQ(out, "base/a%20b");
}

TEST(Case, AsciiOnly) {
  EXPECT_EQ(ascii_lowered("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
  EXPECT_EQ(ascii_uppered("get \xC3\xA9"), "GET \xC3\xA9");
  EXPECT_TRUE(ascii_iequals("Accept", "aCCEPT"));
  EXPECT_FALSE(ascii_iequals("Accept", "Accept "));
  // É and é differ only in bit 0x20 of their second byte (89 and A9), just as ASCII letters do, so
  // folding that bit in every byte would wrongly call them equal.
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

TEST(Trim, GivenBytesAtBothEnds) {
  const std::array<std::array<const char*, 2>, 6> cases{{
      {"  bytes=0-1 \t", "bytes=0-1"},
      {"\t\t", ""},
      {"", ""},
      {"a \t b", "a \t b"},
      {" value\r\n", "value\r\n"},
      {"x", "x"},
  }};
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim(text, " \t"), trimmed) << text;
  // With "\r\n" in the set the line end goes too; in the table above the same text keeps it,
  // because trimming stops at the first byte not given.
  EXPECT_EQ(trim(" value\r\n", " \t\r\n"), "value");
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  // The ideographic space takes three bytes and the no-break space two, so the trimming has to
  // recognise whole characters from either end.
  const std::array<std::array<const char*, 2>, 8> cases{{
      {"  ABCD-EFGH \t\n", "ABCD-EFGH"},
      {"\xE3\x80\x80"
       "1.0\xC2\xA0",
       "1.0"},  // ideographic space, no-break space
      {"a b", "a b"},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
      {"", ""},
      {" \xE6\x97\xA5 ", "\xE6\x97\xA5"},
      {"\xE2\x80\xA8\xE2\x80\xA9", ""},   // line and paragraph separators
      {" \xFF ", "\xFF"},                 // bytes that are not UTF-8 stop the trimming
  }};
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_space(text), trimmed) << text;
}

TEST(Text, AnyScalarDecodesWellFormedSequencesOnly) {
  // The predicate gets code points: C3 A9 arrives as 0xE9. A lone byte E9 has the same number, so
  // handing over undecoded bytes would match by mistake.
  const auto is_e_acute = [](std::uint32_t code) { return code == 0xE9; };
  const auto is_emoji = [](std::uint32_t code) { return code == 0x1F600; };
  EXPECT_TRUE(any_scalar("caf\xC3\xA9", is_e_acute));
  EXPECT_FALSE(any_scalar("caf\xE9", is_e_acute));         // a Latin-1 byte is no sequence
  EXPECT_TRUE(any_scalar("\xFF\xF0\x9F\x98\x80", is_emoji));  // found after an ill-formed byte
  EXPECT_FALSE(any_scalar("", is_emoji));
}

TEST(Text, TailKeepsWholeCharactersFromTheEnd) {
  std::string japanese;
  for (int i = 0; i < 1000; ++i) japanese += i % 2 == 0 ? "あ" : "😀";
  // The last 400 of 1000 characters begin at index 600, an even one, so the tail starts with the
  // three-byte character and holds 200 of each kind.
  const std::string tail = tail_characters(japanese, 400);
  EXPECT_EQ(tail.size(), 200u * 3 + 200u * 4);
  EXPECT_TRUE(tail.starts_with("あ"));
  EXPECT_TRUE(tail.ends_with("😀"));
  EXPECT_EQ(tail_characters("abc", 3), "abc");
  EXPECT_EQ(tail_characters("abc", 400), "abc");
  // "é" is two bytes, so these two characters are three bytes long; counting bytes would lose the
  // "d".
  EXPECT_EQ(tail_characters("abcdé", 2), "dé");
  EXPECT_EQ(tail_characters("", 400), "");
  EXPECT_EQ(tail_characters("abc", 0), "");
}

}  // namespace
