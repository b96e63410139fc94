// `json::parse`: a quick reader for well-formed text, with `TextSource` behind it.
//
// The quick reader builds the value bottom-up over raw bytes and keeps no line or column. It
// declines (returns false) at the first thing it does not take: any syntax fault, bad UTF-8, the
// nesting limit, or a number `from_chars` cannot hold. `TextSource` then reads the text again and
// gives the value or the error with its position, so both readers accept exactly the same texts.
// A declined text costs one more read; errors are rare and the full reader is exact.

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/source.h"
#include "json/lexical.h"

namespace json {

namespace {

using detail::append_utf8;
using detail::is_digit;
using detail::simple_escape;

constexpr std::size_t depth_limit = 128;

bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The first byte from `p` that ends a plain run inside a string: '"', '\\', a control character
// or a byte of 0x80 and above; `end` when there is none. Eight bytes are tested at a time: every
// test below can only raise a false flag above a byte that raised a true one, so the lowest flag
// is exact.
const unsigned char* plain_run_end(const unsigned char* p, const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    while (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      std::uint64_t quote = word ^ (ones * '"');
      std::uint64_t backslash = word ^ (ones * '\\');
      std::uint64_t flags =
          (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | (word - ones * 0x20) | word) & highs;
      if (flags != 0) return p + (std::countr_zero(flags) >> 3);
      p += 8;
    }
  }
  while (p < end) {
    unsigned char c = *p;
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return end;
}

class QuickReader {
 public:
  QuickReader(std::string_view text, Keys keys)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), keys_(keys) {}

  // The one value of the text, with only white space after it.
  bool read(Value& out) {
    if (!read_value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  bool read_value(Value& out, std::size_t depth) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        ++p_;
        std::string_view text;
        if (!read_string(text)) return false;
        out = std::string(text);
        return true;
      }
      case '{': return read_object(out, depth);
      case '[': return read_array(out, depth);
      case 'n':
        if (!literal("null")) return false;
        out = nullptr;
        return true;
      case 't':
        if (!literal("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = false;
        return true;
      default: return read_number(out);
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool read_array(Value& out, std::size_t depth) {
    if (depth + 1 >= depth_limit) return false;
    ++p_;
    // Elements wait on a stack shared by all open arrays, so each array is allocated once, at
    // its final size.
    const std::size_t base = elements_.size();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      out = Value(Value::value_t::array);
      return true;
    }
    for (;;) {
      Value element;
      if (!read_value(element, depth + 1)) return false;
      elements_.push_back(std::move(element));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    out = Value(Value::value_t::array);
    Array& array = out.get_ref<Array&>();
    auto first = elements_.begin() + static_cast<std::ptrdiff_t>(base);
    array.reserve(elements_.size() - base);
    array.insert(array.end(), std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    return true;
  }

  bool read_object(Value& out, std::size_t depth) {
    if (depth + 1 >= depth_limit) return false;
    ++p_;
    out = Value(Value::value_t::object);
    Object& object = out.get_ref<Object&>();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      ++p_;
      std::string_view key;
      if (!read_string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      // The key is built once, in its node. Keys in order go in at the end without a search; a
      // repeated key finds its member, whose value the new one replaces.
      const std::size_t before = object.size();
      auto member = object.emplace_hint(object.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                        std::forward_as_tuple());
      // The full reader words the refusal of a repeated key.
      if (keys_ == Keys::unique && object.size() == before) return false;
      if (!read_value(member->second, depth + 1)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    return true;
  }

  // After the opening quote. `out` views the text itself, or `buffer_` when there are escapes
  // (valid until the next string is read).
  bool read_string(std::string_view& out) {
    const unsigned char* start = p_;
    for (;;) {
      p_ = plain_run_end(p_, end_);
      if (p_ == end_) return false;
      unsigned char c = *p_;
      if (c == '"') {
        out = view(start, p_);
        ++p_;
        return true;
      }
      if (c == '\\') {
        buffer_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        return read_escaped_rest(out);
      }
      if (c < 0x20 || !skip_utf8()) return false;
    }
  }

  bool read_escaped_rest(std::string_view& out) {
    for (;;) {
      const unsigned char* start = p_;
      p_ = plain_run_end(p_, end_);
      buffer_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
      if (p_ == end_) return false;
      unsigned char c = *p_;
      if (c == '"') {
        out = buffer_;
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!read_escape()) return false;
        continue;
      }
      start = p_;
      if (c < 0x20 || !skip_utf8()) return false;
      buffer_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    }
  }

  // At a byte of 0x80 or above: steps over one well-formed UTF-8 sequence.
  bool skip_utf8() {
    unsigned lead = p_[0];
    const std::ptrdiff_t left = end_ - p_;
    // Most of our text outside ASCII is Japanese: three-byte sequences whose lead needs no
    // range check on the second byte.
    if (left >= 3 && ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) && (p_[1] & 0xC0) == 0x80 &&
        (p_[2] & 0xC0) == 0x80) {
      p_ += 3;
      return true;
    }
    if (left >= 2 && lead >= 0xC2 && lead <= 0xDF && (p_[1] & 0xC0) == 0x80) {
      p_ += 2;
      return true;
    }
    std::size_t bad = 0;
    std::size_t length = detail::utf8_sequence(p_, end_, bad);
    if (length == 0) return false;
    p_ += length;
    return true;
  }

  // After the backslash.
  bool read_escape() {
    if (p_ == end_) return false;
    const unsigned char c = *p_++;
    if (c != 'u') {
      const int simple = simple_escape(c);
      if (simple < 0) return false;
      buffer_.push_back(static_cast<char>(simple));
      return true;
    }
    std::uint32_t code = 0;
    if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      std::uint32_t low = 0;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(buffer_, code);
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (end_ - p_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = platform::hex_digit_value(*p_++);
      if (digit < 0) return false;
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool read_number(Value& out) {
    const unsigned char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
      if (p_ == end_) return false;
    }
    std::uint64_t magnitude = 0;
    bool floating = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return false;
    } else if (is_digit(*p_)) {
      while (p_ < end_ && is_digit(*p_)) {
        auto digit = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) floating = true;
        magnitude = magnitude * 10 + digit;
        ++p_;
      }
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      floating = true;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      floating = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (!floating) {
      if (!negative) {
        out = magnitude;
        return true;
      }
      constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
      // "-0" is a floating number, like every negative value that is not a negative integer.
      if (magnitude != 0 && magnitude <= most_negative) {
        out = magnitude == most_negative ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    double number = 0;
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    // Out of range (overflow refused, underflow read as the nearest value) is the full reader's.
    auto result = std::from_chars(first, last, number);
    if (result.ec != std::errc() || result.ptr != last) return false;
    out = number;
    return true;
  }

  static std::string_view view(const unsigned char* first, const unsigned char* last) {
    return {reinterpret_cast<const char*>(first), static_cast<std::size_t>(last - first)};
  }

  const unsigned char* p_;
  const unsigned char* end_;
  Keys keys_;
  std::vector<Value> elements_;
  std::string buffer_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text, Keys keys) {
  {
    QuickReader quick(text, keys);
    Value value;
    if (quick.read(value)) return value;
  }
  TextSource in(text, depth_limit);
  if (keys == Keys::unique) in.refuse_repeated_keys();
  Value value;
  if (!in.take_value(value) || !in.finish()) return std::unexpected(in.error());
  return value;
}

}  // namespace json
