#pragma once
// The program's small text rules, written once: UTF-8 well-formedness, hexadecimal digits, percent
// escapes and trimming. The checks that the JSON reader runs on every byte are inline here, so the
// reader keeps its speed and needs no library of its own; the rest lives in text.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// ---- UTF-8 ---------------------------------------------------------------------------------------

// At a byte of 0x80 or above: the length of the well-formed sequence starting there, or 0 and in
// `bad` the length of the maximal ill-formed prefix (what one U+FFFD stands for).
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
  const unsigned lead = p[0];
  std::size_t need = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  std::size_t got = 0;
  while (got < need && p + 1 + got < end) {
    const unsigned c = p[1 + got];
    if (c < low || c > high) break;
    low = 0x80;
    high = 0xBF;
    ++got;
  }
  if (got == need) return need + 1;
  bad = got + 1;
  return 0;
}

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
inline bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t length = utf8_sequence(p, end, bad);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// The bytes as UTF-8, each maximal ill-formed sequence replaced by one U+FFFD: for text that must
// be valid UTF-8 before it is shown or written as JSON.
std::string lossy_utf8(std::string_view bytes);

// Whether `test` holds for some scalar value of the well-formed sequences of `text` (ill-formed
// bytes are passed over).
bool any_scalar(std::string_view text, bool (*test)(std::uint32_t code));

// The number of Unicode scalar values of well-formed UTF-8 text: every byte that does not continue
// a sequence starts one.
inline std::size_t utf8_scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Appends one scalar value (never a surrogate) as UTF-8.
inline void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The last `count` Unicode scalar values of UTF-8 text; shorter text comes back whole. Bytes
// that are not a lead byte never start the tail, so no character is cut.
[[nodiscard]] std::string tail_characters(std::string_view text, std::size_t count);

// ---- Hexadecimal ---------------------------------------------------------------------------------

// The value of one hexadecimal digit of either case, or -1.
inline int hex_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline int hex_digit_value(char c) { return hex_digit_value(static_cast<unsigned char>(c)); }

// Two lower-case hexadecimal digits for every byte (digests, tokens).
std::string hex_lower(std::span<const unsigned char> bytes);

// ---- Base64 --------------------------------------------------------------------------------------

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// ---- Percent escapes -----------------------------------------------------------------------------

// Decodes every "%XX" once. A "%" that two hexadecimal digits do not follow makes the whole text
// refused: for paths whose every segment must mean exactly one thing.
inline std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit_value(text[i + 1]);
    const int low = hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// The URL standard's percent-decode: such a "%" stays as it stands.
std::string percent_decode(std::string_view text);

// Which bytes stand for themselves when percent-encoding; every other byte becomes "%XX" with
// upper-case digits.
using KeptByte = bool (*)(unsigned char byte);

// RFC 3986 unreserved: A-Z, a-z, 0-9, "-", ".", "_", "~".
bool uri_unreserved(unsigned char byte);
// What encodeURIComponent leaves alone: the unreserved bytes and "!", "*", "'", "(", ")".
bool uri_component_kept(unsigned char byte);

std::string percent_encode(std::string_view text, KeptByte kept);
void append_percent_encoded(std::string& out, std::string_view text, KeptByte kept);

// ---- Case and trimming ---------------------------------------------------------------------------

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lowered(std::string_view text);
std::string ascii_uppered(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// The text without the bytes of `characters` (ASCII) at either end: " \t" for the optional white
// space of HTTP.
std::string_view trim(std::string_view text, std::string_view characters);

// The text without Unicode white space (the White_Space property) at either end. Bytes that are
// not UTF-8 end the trimming where they stand.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace platform
