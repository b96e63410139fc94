#pragma once
// One HTTP header as it crosses the command boundary: the two-element list [name, value]. The
// relays of both services take their request headers and give their answer headers in this form.

#include <string>

#include "json/record.h"

namespace domain {

struct HeaderPair {
  std::string name;
  std::string value;
  friend bool operator==(const HeaderPair&, const HeaderPair&) = default;
};

}  // namespace domain

template <>
struct json::Codec<domain::HeaderPair> {
  static constexpr std::string_view expected = "a tuple of size 2";
  template <class Source>
  static bool read(Source& in, domain::HeaderPair& out) {
    if (in.peek() != Kind::array) return in.failed() ? false : in.fail_type(expected);
    if (!in.begin_array()) return false;
    std::string* slots[] = {&out.name, &out.value};
    for (std::size_t index = 0; index < 2; ++index) {
      Step step = in.next_element();
      if (step == Step::failed) return false;
      if (step == Step::end) return in.fail("invalid length " + std::to_string(index) + ", expected a tuple of size 2");
      if (!Codec<std::string>::read(in, *slots[index])) return false;
    }
    Step step = in.next_element();
    if (step == Step::item) return in.fail("trailing element, expected a tuple of size 2");
    return step == Step::end;
  }
  static void write(Writer& out, const domain::HeaderPair& pair) {
    out.begin_array();
    out.value(pair.name);
    out.value(pair.value);
    out.end_array();
  }
};
