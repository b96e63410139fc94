#pragma once
// Byte lists beside JSON text. A body of bytes crosses the command boundary as a JSON array of
// integers 0 to 255, one number per byte: close to four characters of text per byte, and a node of
// its own per byte once read as a generic value. Between the page and the command table such a
// list may travel beside the text instead: the text holds null where the list belongs, and the
// list names that place with a JSON Pointer (RFC 6901).
//
// Placed into a parsed value, a list is a binary value. Every reader takes it as exactly the array
// of numbers it stands for: `ValueSource` walks it as that array, a byte-vector member copies it
// whole (or, read with json::take_value from a value given up, takes its buffer over), and a
// generic value read from it (a json::Value argument, a record's further keys) holds the array
// again. The writer writes a binary value as that array too.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace json {

struct ByteList {
  std::string pointer;  // where the list belongs; "" is the whole value
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const ByteList&, const ByteList&) = default;
};
using ByteLists = std::vector<ByteList>;

// The bytes of an answer's list, when the answer has been given before they have all come (a
// relayed body as it downloads): its producer appends them as they arrive, and ends the list with
// the rejection the call gives instead when they cannot all come. Used from the producer's thread.
class ListFiller {
 public:
  virtual ~ListFiller() = default;
  // False when nobody waits for the bytes any more (the page's window has closed, its fetch has
  // gone): the producer stops.
  [[nodiscard]] virtual bool append(std::span<const std::uint8_t> bytes) = 0;
  // `rejection` is the answer's text as the call would have been refused with it.
  virtual void fail(std::string rejection) = 0;
};

// Appends one reference token to a JSON Pointer: "/" and the key with "~" written "~0" and "/"
// written "~1".
void append_pointer_token(std::string& pointer, std::string_view key);

// Puts each list into `root` at its pointer, as a binary value. Every place must exist and hold
// null, and no place may be named twice; otherwise it fails, naming the pointer, and `root` may
// hold some of the lists already.
std::expected<void, Error> place_byte_lists(Value& root, ByteLists lists);

// `value` with every binary value in it turned back into its array of numbers.
void expand_byte_lists(Value& value);

// The JSON text with every list written out at its place, as if it had never left the text.
std::expected<std::string, Error> inline_byte_lists(std::string_view text, ByteLists lists);

}  // namespace json
