/*
 * Cleans, encodes and compares text byte by byte, with no state kept between calls. The UTF-8
 * functions step through text with utf8_sequence, which reports either a sequence's length or how
 * much of it is broken; scalar_at may decode a sequence only once that length is known to be good.
 * The encoders build or extend a string, while the two trimming functions return views into the
 * caller's text, which must outlive them. ASCII case changes leave bytes of 0x80 and above alone,
 * so they cannot damage UTF-8.
 */
#include "platform/text.h"

namespace platform {
namespace {

constexpr char upper_digits[] = "0123456789ABCDEF";
constexpr char lower_digits[] = "0123456789abcdef";

// U+200B, the zero-width space, lies just past the 0x2000 to 0x200A range and does not count.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The scalar value of the well-formed sequence of `length` bytes at `p`.
std::uint32_t scalar_at(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  // The mask strips the length marker from the lead byte: 0x1F, 0x0F or 0x07 for two, three or
  // four bytes. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  std::uint32_t value = p[0] & (0xFFu >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (p[k] & 0x3Fu);
  return value;
}

// The length of the well-formed sequence at `at`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  // utf8_sequence expects a byte of 0x80 or above and would call ASCII ill-formed. The byte is
  // read without a bounds check, so `at` must lie inside the text.
  if (*p < 0x80) return 1;
  std::size_t bad = 0;
  return utf8_sequence(p, reinterpret_cast<const unsigned char*>(text.data()) + text.size(), bad);
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    std::size_t bad = 0;
    const std::size_t length = utf8_sequence(p, end, bad);
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // `bad` is at least 1 here, so the loop moves on. E2 82 41 skips two bytes for one U+FFFD
      // and then copies the "A".
      p += bad;
    }
  }
  return out;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    out.push_back(lower_digits[byte >> 4]);
    out.push_back(lower_digits[byte & 0x0F]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, p += 3) {
    const std::uint32_t group = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    out.push_back(alphabet[group >> 18]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(alphabet[(group >> 6) & 0x3F]);
    out.push_back(alphabet[group & 0x3F]);
  }
  if (left > 0) {
    // The one or two bytes left sit at the top of the group, with zero bits below. A lone 0x4D
    // becomes 0x4D0000, whose first two digits are 19 and 16: "TQ==".
    const std::uint32_t group = (std::uint32_t{p[0]} << 16) | (left == 2 ? std::uint32_t{p[1]} << 8 : 0);
    out.push_back(alphabet[group >> 18]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(left == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      // Stepping past the digits keeps decoded bytes from being read again: "%2541" becomes "%41",
      // not "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool uri_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
         byte == '.' || byte == '_' || byte == '~';
}

bool uri_component_kept(unsigned char byte) {
  return uri_unreserved(byte) || byte == '!' || byte == '*' || byte == '\'' || byte == '(' || byte == ')';
}

// Adds to what `out` already holds. `text` must not view `out` itself, since growing the string
// can move its buffer.
void append_percent_encoded(std::string& out, std::string_view text, KeptByte kept) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(upper_digits[byte >> 4]);
      out.push_back(upper_digits[byte & 0x0F]);
    }
  }
}

std::string percent_encode(std::string_view text, KeptByte kept) {
  std::string out;
  out.reserve(text.size());
  append_percent_encoded(out, text, kept);
  return out;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Equal sizes also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return text.substr(text.size());
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

bool any_scalar(std::string_view text, bool (*test)(std::uint32_t code)) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    if (test(scalar_at(p + at, length))) return true;
    at += length;
  }
  return false;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = sequence_length(text, 0);
    // The length test must come first: scalar_at on a stray 0xA0 would mask it to 0x20 and take it
    // for a space.
    if (length == 0 || !is_white_space(scalar_at(reinterpret_cast<const unsigned char*>(text.data()), length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Back over continuation bytes to where the last sequence would begin.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = sequence_length(text, start);
    // The sequence must reach exactly to the end. E3 80 80 (U+3000) is removed, but with one more
    // 0x80 after it the length covers 3 of 4 bytes and trimming stops.
    if (length != text.size() - start ||
        !is_white_space(scalar_at(reinterpret_cast<const unsigned char*>(text.data()) + start, length))) {
      break;
    }
    text.remove_suffix(length);
  }
  return text;
}

std::string tail_characters(std::string_view text, std::size_t count) {
  const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  std::size_t start = text.size();
  std::size_t taken = 0;
  while (start > 0 && taken < count) {
    --start;
    // Walking backwards, a character counts once its first byte is reached, so its continuation
    // bytes are already in the tail.
    if (!continues(start)) ++taken;
  }
  // Stray continuation bytes at the very start of the tail belong to no character of it.
  while (start < text.size() && continues(start)) ++start;
  return std::string(text.substr(start));
}

}  // namespace platform
