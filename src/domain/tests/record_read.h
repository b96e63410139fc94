#pragma once
// Test helper: the outcome of reading a record from text, as one comparable string: the compact
// output of the record when the read succeeds, else the whole message with its position.

#include <string>
#include <string_view>

#include "json/record.h"

namespace domain::testing {

template <class T>
std::string read_then_write(std::string_view text) {
  auto read = json::read_text<T>(text);
  if (read) return json::write_record(*read);
  return "error: " + read.error().message;
}

}  // namespace domain::testing
