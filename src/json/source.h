#pragma once
// The two event sources that record decoders read from: `TextSource` pulls tokens straight from
// JSON bytes (no generic value is built, errors carry the position), `ValueSource` walks a parsed
// `json::Value` (errors carry none). Both offer the same calls, so a decoder written once as a
// template over the source serves both (see "json/record.h").
//
// Protocol, shared by both: `peek` says what comes next; exactly one `take_*`, `skip`, a container
// walk or a `fail_*` follows it. A container walk is `begin_object` then `next_key` until it says
// `Step::end` (each key followed by reading its value), or `begin_array` then `next_element`.
// Every `bool` call answers false once an error is recorded; only the first error counts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace json {

enum class Kind { null, boolean, number, string, array, object, invalid };
enum class Step { item, end, failed };

struct Number {
  enum class Type { unsigned_integer, negative_integer, floating } type = Type::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `2.5`": how the messages name a number that was found.
std::string describe(const Number& number);
// "null", "boolean `true`", "integer `5`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);
// The same without the value: "integer", "floating point"; "null", "boolean", "string" ...
std::string describe_kind(const Number& number);
std::string describe_kind(const Value& value);

class TextSource {
 public:
  // `depth_limit`: the nesting level that fails with "recursion limit exceeded".
  explicit TextSource(std::string_view text, std::size_t depth_limit = 128);
  // From now on `take_value` refuses a key repeated in one object ("duplicate key `k`").
  void refuse_repeated_keys() { unique_keys_ = true; }
  // From now on messages name the kind of a value found, never the value ("invalid type: string,
  // expected u32"), nor an unknown key or variant: for text that holds secrets.
  void withhold_values() { withhold_values_ = true; }
  bool withholds_values() const { return withhold_values_; }

  Kind peek();
  bool take_null();
  bool take_bool(bool& out);
  bool take_string(std::string& out);
  bool take_number(Number& out);
  bool take_value(Value& out);
  bool skip();

  bool begin_object();
  // The key's view stays valid until the next call on this source.
  Step next_key(std::string_view& key);
  bool begin_array();
  Step next_element();

  // Records `message` at the place reading has reached.
  bool fail(std::string_view message);
  // Records `message` at the start of the value that comes next.
  bool fail_next(std::string_view message);
  // "invalid type: {found}, expected {expected}" for the value that comes next.
  bool fail_type(std::string_view expected);
  // An array holds more elements than a record has members; call when `next_element` said item.
  bool fail_surplus();
  // Only white space may follow the value read.
  bool finish();

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }

 private:
  bool skip_space_and_peek(unsigned char& c);
  bool fail_at(std::string_view message, std::size_t offset);
  bool fail_peek(std::string_view message) { return fail_at(message, pos_ + 1); }
  bool scan_string(std::string_view& out);
  bool scan_escape();
  bool scan_literal(std::string_view rest);
  bool enter();
  void leave();
  bool parse_into(Value& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t depth_ = 0;
  std::size_t depth_limit_;
  bool unique_keys_ = false;
  bool withhold_values_ = false;
  // Per open container: no member or element read yet.
  std::vector<char> first_;
  std::string buffer_;
  bool failed_ = false;
  Error error_;
};

// A binary value in the tree (a byte list placed by "json/byte_lists.h") reads as the array of
// numbers it stands for.
//
// Made over a value the caller gives up (`take_from`), the source moves what it hands out instead
// of copying it: a byte list into its byte-vector member, a generic value into its json::Value. A
// body of hundreds of megabytes is then held once, by the record it is read into; the value is
// left holding empty lists and nulls in those places and is not to be read again.
class ValueSource {
 public:
  struct TakeFrom {};
  static constexpr TakeFrom take_from{};

  explicit ValueSource(const Value& root) : current_(&root) {}
  ValueSource(Value& root, TakeFrom) : current_(&root), root_(&root) {}
  // As TextSource::withhold_values.
  void withhold_values() { withhold_values_ = true; }
  bool withholds_values() const { return withhold_values_; }

  Kind peek();
  bool take_null();
  bool take_bool(bool& out);
  bool take_string(std::string& out);
  bool take_number(Number& out);
  bool take_value(Value& out);
  bool skip();

  bool begin_object();
  Step next_key(std::string_view& key);
  bool begin_array();
  Step next_element();

  // When the value that comes next is a placed byte list, copies (or, taking, moves) it into `out`
  // whole and answers true; otherwise reads nothing and answers false.
  bool take_byte_list(std::vector<std::uint8_t>& out);

  bool fail(std::string_view message);
  bool fail_next(std::string_view message) { return fail(message); }
  bool fail_type(std::string_view expected);
  bool fail_surplus();
  bool finish() { return !failed_; }

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }

 private:
  struct Frame {
    const Value* container;
    Object::const_iterator member;
    std::size_t index;
  };
  // The value being read, as the source may change it; null unless the source takes from its
  // value. Every place it walks then lies inside that non-const value (or is `byte_`).
  Value* writable_current();

  const Value* current_;
  Value* root_ = nullptr;  // set when the source takes from the value it reads
  std::vector<Frame> frames_;
  bool withhold_values_ = false;
  // The element being read of a byte list, as a number.
  Value byte_;
  bool failed_ = false;
  Error error_;
};

}  // namespace json
