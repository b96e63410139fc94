/*
 * Converts lists of bytes between binary values placed by JSON Pointer and plain arrays of
 * numbers. Text goes through inline_byte_lists: it is parsed, place_byte_lists follows each
 * pointer and swaps the null found there for a binary value, and the writer spells the result out.
 * expand_byte_lists makes the same change inside a value, without going through text. Placing
 * errors name the pointer that failed.
 */
#include "json/byte_lists.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace json {

namespace {

Error no_place(std::string_view pointer, std::string_view why) {
  return Error{"byte list at `" + std::string(pointer) + "`: " + std::string(why)};
}

// The reference tokens of a pointer, unescaped; false when the pointer is malformed.
bool split_pointer(std::string_view pointer, std::vector<std::string>& tokens) {
  if (pointer.empty()) return true;
  if (pointer.front() != '/') return false;
  std::size_t at = 1;
  for (;;) {
    // find gives npos when no slash is left, and min turns that into the end of the text. "/a//b"
    // yields "a", "" and "b", while "/" yields one empty token, which is a valid member name.
    const std::size_t end = std::min(pointer.find('/', at), pointer.size());
    std::string token;
    for (std::size_t i = at; i < end; ++i) {
      if (pointer[i] != '~') {
        token.push_back(pointer[i]);
        continue;
      }
      // Escapes are undone in one pass, so "~01" becomes "~1" and not "/". A "~" that ends its
      // token or precedes any other character makes the whole pointer malformed.
      if (i + 1 >= end || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return false;
      token.push_back(pointer[i + 1] == '0' ? '~' : '/');
      ++i;
    }
    tokens.push_back(std::move(token));
    if (end == pointer.size()) return true;
    at = end + 1;
  }
}

// An array index as a pointer spells it: decimal digits, no leading zero.
bool array_index(std::string_view token, std::size_t& index) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return false;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
  // A number too large for size_t sets the error, and a token such as "1x" stops before its end;
  // both are refused.
  return error == std::errc() && end == token.data() + token.size();
}

Value* place_of(Value& root, std::string_view pointer, Error& error) {
  std::vector<std::string> tokens;
  if (!split_pointer(pointer, tokens)) {
    error = no_place(pointer, "malformed pointer");
    return nullptr;
  }
  Value* at = &root;
  for (const std::string& token : tokens) {
    if (at->is_object()) {
      auto& members = at->get_ref<Object&>();
      auto found = members.find(token);
      if (found == members.end()) {
        error = no_place(pointer, "no such member");
        return nullptr;
      }
      at = &found->second;
    } else if (at->is_array()) {
      auto& elements = at->get_ref<Array&>();
      std::size_t index = 0;
      if (!array_index(token, index) || index >= elements.size()) {
        error = no_place(pointer, "no such element");
        return nullptr;
      }
      at = &elements[index];
    } else {
      error = no_place(pointer, "no such place");
      return nullptr;
    }
  }
  return at;
}

}  // namespace

void append_pointer_token(std::string& pointer, std::string_view key) {
  pointer.push_back('/');
  for (char c : key) {
    if (c == '~') {
      pointer.append("~0");
    } else if (c == '/') {
      pointer.append("~1");
    } else {
      pointer.push_back(c);
    }
  }
}

std::expected<void, Error> place_byte_lists(Value& root, ByteLists lists) {
  for (ByteList& list : lists) {
    Error error;
    Value* place = place_of(root, list.pointer, error);
    if (place == nullptr) return std::unexpected(std::move(error));
    // A list placed earlier has made its place binary, so naming the same place twice fails here.
    if (!place->is_null()) return std::unexpected(no_place(list.pointer, "the place does not hold null"));
    *place = Value::binary(std::move(list.bytes));
  }
  return {};
}

void expand_byte_lists(Value& value) {
  switch (value.type()) {
    case Value::value_t::binary: {
      const auto& bytes = value.get_binary();
      Array numbers;
      numbers.reserve(bytes.size());
      // The array is finished before `value` is overwritten, because `bytes` refers into `value`.
      // The unsigned type gives the numbers the kind the parser gives them.
      for (std::uint8_t byte : bytes) numbers.emplace_back(static_cast<std::uint64_t>(byte));
      value = Value(std::move(numbers));
      return;
    }
    case Value::value_t::array:
      for (Value& element : value.get_ref<Array&>()) expand_byte_lists(element);
      return;
    case Value::value_t::object:
      for (auto& [key, member] : value.get_ref<Object&>()) expand_byte_lists(member);
      return;
    default: return;
  }
}

std::expected<std::string, Error> inline_byte_lists(std::string_view text, ByteLists lists) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  if (auto placed = place_byte_lists(*value, std::move(lists)); !placed) return std::unexpected(placed.error());
  return write(*value);
}

}  // namespace json
