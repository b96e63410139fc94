#pragma once
// The program's JSON core: a generic value, a strict reader, equality by kind and a writer.
//
// The rules are our own and differ from nlohmann's defaults on purpose:
// - `parse` refuses a byte-order mark, anything but white space after the value ("trailing
//   characters"), invalid UTF-8 and nesting of 128 levels ("recursion limit exceeded"); every error
//   ends with " at line L column C", where reading stopped. A non-negative integer is held as
//   number_unsigned, a negative one as number_integer, everything else (fraction, exponent, beyond
//   64 bits, "-0") as number_float. A key repeated in an object keeps its last value, or, with
//   `Keys::unique`, fails with "duplicate key `k`".
// - `equal` never equates numbers of different kinds: 1 and 1.0 differ, as do 5u and 5.
// - `write` escapes only the quotation mark, the backslash and characters below U+0020 (lower-case
//   hex), writes floats in the shortest form that reads back ("1.0", "1e16", "1.5e-7"), objects in
//   byte-wise key order (nlohmann's object is a std::map) and replaces invalid UTF-8 by U+FFFD.
//
// Typed records are read and written through "json/record.h".

#include <concepts>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace json {

using Value = nlohmann::json;
// A generic object: keys in byte-wise ascending order (records keep their further keys in one).
using Object = Value::object_t;
using Array = Value::array_t;

struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

enum class Keys { last_wins, unique };

// Exactly one JSON value in `text`, with only white space after it.
std::expected<Value, Error> parse(std::string_view text, Keys keys = Keys::last_wins);

bool equal(const Value& a, const Value& b);

enum class Form { compact, pretty };

// Compact: no space or line break. Pretty: one member or element per line, `indent` spaces per
// level, "key": value, "[]" and "{}" for empty containers, no final newline.
std::string write(const Value& value, Form form = Form::compact, int indent = 2);
// What the program's JSON files hold: pretty with two spaces, ending in a newline.
std::string to_pretty_file_text(const Value& value);

// Appends `text` as a JSON string (with its quotes) to `out`.
void append_string(std::string& out, std::string_view text);
// Appends the shortest text that reads back to `number`; integral values keep ".0". Non-finite
// numbers cannot be JSON and are written as null.
void append_double(std::string& out, double number);

struct ByteList;  // "json/byte_lists.h"

// Streaming writer for records and hand-assembled output. Calls must nest properly:
//
//   json::Writer out(json::Form::pretty);
//   out.begin_object();
//   out.key("name");  out.value("見本");
//   out.key("sizes"); out.begin_array(); out.value(1u); out.value(2.5); out.end_array();
//   out.end_object();
//   std::string text = out.take();   // {\n  "name": "見本",\n  "sizes": [\n    1,\n    2.5\n  ]\n}
class Writer {
 public:
  explicit Writer(Form form = Form::compact, int indent = 2);
  // Appends to `out` instead of an own buffer; `out` must outlive the writer.
  explicit Writer(std::string& out, Form form = Form::compact, int indent = 2);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void value(std::nullptr_t);
  void value(bool flag);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  void value(I number) {
    if constexpr (std::is_signed_v<I>) {
      write_signed(static_cast<std::int64_t>(number));
    } else {
      write_unsigned(static_cast<std::uint64_t>(number));
    }
  }
  void value(double number);
  // A binary value (a byte list placed by "json/byte_lists.h") is written as its array of numbers.
  void value(const Value& generic);
  // A list of byte values: the array of their numbers, or, when diverting, held back (below).
  void byte_list(std::span<const std::uint8_t> bytes);
  // From now on a byte list of at least `from` bytes is not spelled out: null takes its place in
  // the text and the list goes to `sink` under its JSON Pointer from the outermost value. Call it
  // before anything is written; `sink` must outlive the writer. (Declared in "json/byte_lists.h".)
  void divert_byte_lists(std::vector<ByteList>& sink, std::size_t from);
  // A value that is already JSON text; it is inserted as it stands (keep it compact).
  void raw(std::string_view json_text);

  Form form() const { return form_; }
  const std::string& text() const { return *out_; }
  std::string take() { return std::move(*out_); }

 private:
  void before_value();
  void write_unsigned(std::uint64_t number);
  void write_signed(std::int64_t number);
  void write_generic(const Value& generic);
  void newline(std::size_t depth);
  std::string current_pointer() const;

  // The place being written, kept only while diverting byte lists: per open container its kind,
  // the key of the member being written, or the index of the element being written.
  struct Place {
    bool array = false;
    std::size_t index = 0;  // elements written so far in an array
    std::string key;
  };

  std::string own_;
  std::string* out_;
  Form form_;
  int indent_;
  // One flag per open container: true until its first member or element is written.
  std::vector<char> empty_;
  bool after_key_ = false;
  std::vector<ByteList>* diverted_ = nullptr;
  std::size_t divert_from_ = 0;
  std::vector<Place> places_;
};

}  // namespace json
