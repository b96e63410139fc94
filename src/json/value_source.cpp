/*
 * Walks a Value tree already in memory through the same kind of steps that TextSource offers for
 * text. current_ is the value that the next take or begin call looks at, and next_key and
 * next_element move it along using a stack of frames, one per open container. Taking a value does
 * not advance. Results are moved out of the tree when root_ is set and copied otherwise, and the
 * first error is kept.
 */
#include "json/source.h"

#include "json/byte_lists.h"

namespace json {

Kind ValueSource::peek() {
  if (failed_) return Kind::invalid;
  switch (current_->type()) {
    case Value::value_t::null: return Kind::null;
    case Value::value_t::boolean: return Kind::boolean;
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer:
    case Value::value_t::number_float: return Kind::number;
    case Value::value_t::string: return Kind::string;
    case Value::value_t::array:
    // Binary data is presented as an array, and next_element hands out its bytes as numbers.
    case Value::value_t::binary: return Kind::array;
    case Value::value_t::object: return Kind::object;
    default: fail("invalid type: " + describe(*current_) + ", expected a JSON value"); return Kind::invalid;
  }
}

bool ValueSource::take_null() {
  if (peek() != Kind::null) return failed_ ? false : fail_type("unit");
  return true;
}

bool ValueSource::take_bool(bool& out) {
  if (peek() != Kind::boolean) return failed_ ? false : fail_type("a boolean");
  out = current_->get<bool>();
  return true;
}

bool ValueSource::take_string(std::string& out) {
  if (peek() != Kind::string) return failed_ ? false : fail_type("a string");
  out = current_->get_ref<const std::string&>();
  return true;
}

bool ValueSource::take_number(Number& out) {
  switch (current_->type()) {
    case Value::value_t::number_unsigned:
      out.type = Number::Type::unsigned_integer;
      out.u = current_->get<std::uint64_t>();
      return true;
    case Value::value_t::number_integer: {
      auto number = current_->get<std::int64_t>();
      // A non-negative signed integer is reported as unsigned, as take_number does for text, so a
      // 5 looks the same however it was stored.
      if (number >= 0) {
        out.type = Number::Type::unsigned_integer;
        out.u = static_cast<std::uint64_t>(number);
      } else {
        out.type = Number::Type::negative_integer;
        out.i = number;
      }
      return true;
    }
    case Value::value_t::number_float:
      out.type = Number::Type::floating;
      out.f = current_->get<double>();
      return true;
    default: return failed_ ? false : fail_type("a number");
  }
}

// A set root_ is what permits changing the tree, so const is cast away just in that case. A null
// result tells the caller to copy.
Value* ValueSource::writable_current() { return root_ != nullptr ? const_cast<Value*>(current_) : nullptr; }

bool ValueSource::take_value(Value& out) {
  if (failed_) return false;
  if (Value* taken = writable_current()) {
    // The tree gives up its content here, so the same value should not be read twice.
    out = std::move(*taken);
  } else {
    out = *current_;
  }
  expand_byte_lists(out);
  return true;
}

// Nothing needs stepping over, because the next position is kept in the frame and not in current_.
bool ValueSource::skip() { return !failed_; }

bool ValueSource::begin_object() {
  if (peek() != Kind::object) return failed_ ? false : fail_type("a map");
  frames_.push_back(Frame{current_, current_->get_ref<const Object&>().begin(), 0});
  return true;
}

Step ValueSource::next_key(std::string_view& key) {
  if (failed_) return Step::failed;
  Frame& frame = frames_.back();
  if (frame.member == frame.container->get_ref<const Object&>().end()) {
    frames_.pop_back();
    return Step::end;
  }
  // The view points at the key stored in the tree, so it stays good while that member exists.
  key = frame.member->first;
  current_ = &frame.member->second;
  // Advanced before returning, because a nested begin call may grow frames_ and leave this
  // reference dangling.
  ++frame.member;
  return Step::item;
}

bool ValueSource::begin_array() {
  if (peek() != Kind::array) return failed_ ? false : fail_type("a sequence");
  // Arrays and binary values are walked by index, so the member iterator stays empty.
  frames_.push_back(Frame{current_, {}, 0});
  return true;
}

// Takes all the bytes at once. For anything but binary it returns false without recording an error
// and leaves current_ alone, so the caller can still go through begin_array.
bool ValueSource::take_byte_list(std::vector<std::uint8_t>& out) {
  if (failed_ || !current_->is_binary()) return false;
  if (Value* taken = writable_current()) {
    out = std::move(static_cast<std::vector<std::uint8_t>&>(taken->get_binary()));
    return true;
  }
  const auto& bytes = current_->get_binary();
  out.assign(bytes.begin(), bytes.end());
  return true;
}

Step ValueSource::next_element() {
  if (failed_) return Step::failed;
  Frame& frame = frames_.back();
  if (frame.container->is_binary()) {
    const auto& bytes = frame.container->get_binary();
    if (frame.index == bytes.size()) {
      frames_.pop_back();
      return Step::end;
    }
    // Bytes are not Values, so each is put into the one member byte_, which the next byte
    // overwrites. For bytes 7 and 9 the calls give 7, 9, then end when the index reaches 2.
    byte_ = static_cast<std::uint64_t>(bytes[frame.index++]);
    current_ = &byte_;
    return Step::item;
  }
  const Array& array = frame.container->get_ref<const Array&>();
  if (frame.index == array.size()) {
    frames_.pop_back();
    return Step::end;
  }
  current_ = &array[frame.index++];
  return Step::item;
}

// Unlike the text reader's errors, this message carries no line or column.
bool ValueSource::fail(std::string_view message) {
  if (failed_) return false;
  failed_ = true;
  error_.message.assign(message);
  return false;
}

bool ValueSource::fail_type(std::string_view expected) {
  const std::string found = withhold_values_ ? describe_kind(*current_) : describe(*current_);
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Needs an open container. The length is that of the whole container, not the number of elements
// read so far.
bool ValueSource::fail_surplus() {
  const Value& container = *frames_.back().container;
  // Binary is measured separately because size() on such a Value counts it as a single element.
  std::size_t length = container.is_binary() ? container.get_binary().size() : container.size();
  return fail("invalid length " + std::to_string(length) + ", expected fewer elements in array");
}

}  // namespace json
