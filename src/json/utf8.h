#pragma once
// UTF-8 sequence checks shared by the reader (which refuses bad text) and the writer (which
// replaces it).

#include <cstddef>

namespace json::detail {

// At a byte of 0x80 or above: the length of the well-formed sequence starting there, or 0 and in
// `bad` the length of the maximal ill-formed prefix (what one U+FFFD stands for).
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
  unsigned lead = p[0];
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
    unsigned c = p[1 + got];
    if (c < low || c > high) break;
    low = 0x80;
    high = 0xBF;
    ++got;
  }
  if (got == need) return need + 1;
  bad = got + 1;
  return 0;
}

}  // namespace json::detail
