#pragma once
// Lexical helpers of the JSON readers that are JSON's own; the UTF-8 and hexadecimal rules they
// share with the rest of the program are in platform/text.h.

#include "platform/text.h"

namespace json::detail {

using platform::append_utf8;
using platform::utf8_sequence;

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The character that a one-letter escape after a backslash stands for, or -1 ("u" is not one).
inline int simple_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
  }
}

}  // namespace json::detail
