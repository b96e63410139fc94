/*
 * Checks that byte lists kept beside the JSON text, with null in their places, give the same
 * records and the same messages as those bytes spelled out as arrays of numbers. The sample
 * records hold byte lists in an optional member, in a nested record and in a generic value.
 * `two_ways` builds both forms of one document, and the tests read them with `read_value` or
 * `take_value` and compare the results. The writer test goes the other way: long lists leave the
 * text for a `ByteLists` under their pointers, and `inline_byte_lists` puts them back.
 */
#include "json/byte_lists.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace json::sample_bytes {

struct Part {
  std::string name;
  std::vector<std::uint8_t> body;
};

// Holds a byte list in three different ways: as an optional member, inside the records of a
// vector, and possibly in a generic value. One message therefore takes a placed list through three
// different readers.
struct Message {
  std::string path;
  std::optional<std::vector<std::uint8_t>> body;
  std::vector<Part> parts;
  // A list placed here must come out as an array of numbers, since a generic value read from a
  // source does not keep the binary form.
  json::Value note;
};

// A record read in array form, for the surplus message.
struct Pair {
  // Two members against the three numbers of `counting(3)`: the third element is the surplus that
  // the error message reports.
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};

}  // namespace json::sample_bytes

// Specialised at global scope because `json::sample_bytes` does not enclose `json::Record`, so the
// language forbids doing it in there. It must also stand before the first use that would
// instantiate the template for this type.
template <>
struct json::Record<json::sample_bytes::Part> {
  static constexpr std::string_view name = "Part";
  static constexpr auto members = std::make_tuple(json::field("name", &json::sample_bytes::Part::name),
                                                  json::field("body", &json::sample_bytes::Part::body));
};

template <>
struct json::Record<json::sample_bytes::Message> {
  static constexpr std::string_view name = "Message";
  // The order of the tuple is the order of the written text: the writer test expects path, body,
  // parts, note.
  static constexpr auto members = std::make_tuple(
      json::field("path", &json::sample_bytes::Message::path), json::field("body", &json::sample_bytes::Message::body),
      json::field("parts", &json::sample_bytes::Message::parts, json::defaulted),
      json::field("note", &json::sample_bytes::Message::note, json::defaulted));
};

template <>
struct json::Record<json::sample_bytes::Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto members = std::make_tuple(json::field("first", &json::sample_bytes::Pair::first),
                                                  json::field("second", &json::sample_bytes::Pair::second));
};

namespace json {
namespace {

using json::sample_bytes::Message;
using json::sample_bytes::Pair;

// Makes bytes whose position can be told from their value. Stepping by 7 visits all 256 values
// before repeating, and `i / 256` shifts each further block by one: byte 0 is 0 and byte 256 is 1,
// as 1792 + 1 wraps to 1. A list shifted or repeated by a whole block would therefore not compare
// equal.
std::vector<std::uint8_t> counting(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// Spells bytes as compact JSON without using the writer under test, so it can serve as the
// expected text: `counting(3)` gives `[0,7,14]`, and an empty list gives `[]`.
std::string numbers(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text.push_back(',');
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

// The same value two ways: spelled out in the text, and as nulls with the lists beside.
struct TwoWays {
  Value spelled;
  Value placed;
};

// Each pointer in `lists` must name a null in `with_nulls`, because both routes fill the same
// places: one in the text, which is then parsed, the other in the parsed tree. The checks are
// EXPECT rather than ASSERT because a function that returns a value cannot use ASSERT.
TwoWays two_ways(std::string_view with_nulls, const ByteLists& lists) {
  auto spelled = inline_byte_lists(with_nulls, lists);
  EXPECT_TRUE(spelled) << (spelled ? "" : spelled.error().message);
  auto placed = parse(with_nulls);
  EXPECT_TRUE(placed);
  auto put = place_byte_lists(*placed, lists);
  EXPECT_TRUE(put) << (put ? "" : put.error().message);
  return {*parse(*spelled), std::move(*placed)};
}

// Folds success and failure into one string, so a single comparison covers the record read or the
// exact error. The prefixes keep a record's text from matching a message.
template <class T>
std::string outcome(const Value& value) {
  auto read = read_value<T>(value);
  if (!read) return "error: " + read.error().message;
  return "ok: " + write_record(*read);
}

TEST(ByteLists, APlacedListReadsExactlyAsTheArrayItStandsFor) {
  const auto body = counting(3000);
  const auto small = counting(5);
  const TwoWays message = two_ways(R"({"path":"/v1/x","body":null,"parts":[{"name":"a","body":null}],"note":null})",
                                   {{"/body", body}, {"/parts/0/body", small}, {"/note", small}});
  auto spelled = read_value<Message>(message.spelled);
  auto placed = read_value<Message>(message.placed);
  ASSERT_TRUE(spelled && placed);
  EXPECT_EQ(placed->body, body);
  EXPECT_EQ(placed->parts.at(0).body, small);
  // A generic value holds the array again, never the binary form.
  EXPECT_TRUE(placed->note.is_array());
  EXPECT_TRUE(equal(placed->note, spelled->note));
  EXPECT_EQ(write_record(*placed), write_record(*spelled));

  // Wherever a list is not a byte list, the readers say the same of both forms.
  const TwoWays list = two_ways(R"({"v":null})", {{"/v", counting(3)}});
  const Value& a = list.spelled["v"];
  const Value& b = list.placed["v"];
  EXPECT_EQ(outcome<std::vector<std::uint16_t>>(b), outcome<std::vector<std::uint16_t>>(a));
  EXPECT_EQ(outcome<std::vector<std::string>>(b), outcome<std::vector<std::string>>(a));
  EXPECT_EQ(outcome<std::string>(b), outcome<std::string>(a));
  EXPECT_EQ(outcome<Pair>(b), outcome<Pair>(a));
  EXPECT_EQ(outcome<Message>(b), outcome<Message>(a));
  EXPECT_EQ(outcome<Value>(b), outcome<Value>(a));
  EXPECT_EQ(outcome<std::vector<Value>>(b), outcome<std::vector<Value>>(a));
  // The comparisons above would also hold if both forms gave the same wrong message, so two
  // messages are pinned word for word. The length reported is that of the whole list, 3, not the
  // number of members filled.
  EXPECT_EQ(outcome<Pair>(b), "error: invalid length 3, expected fewer elements in array");
  EXPECT_EQ(outcome<std::string>(b), "error: invalid type: sequence, expected a string");
}

// Taking reads the same record as reading, but moves the lists and the generic values out of the
// value: the record holds the very buffers that were placed, and the value keeps none of them.
TEST(ByteLists, TakingMovesTheListsIntoTheRecordInsteadOfCopyingThem) {
  const auto body = counting(3000);
  const auto small = counting(5);
  const std::string with_nulls = R"({"path":"/v1/x","body":null,"parts":[{"name":"a","body":null}],"note":null})";
  const ByteLists lists = {{"/body", body}, {"/parts/0/body", small}, {"/note", small}};
  const Value placed = two_ways(with_nulls, lists).placed;
  auto read = read_value<Message>(placed);
  ASSERT_TRUE(read);

  Value given = placed;
  // The addresses must be noted before the take, which empties these lists. A moved vector keeps
  // its buffer while a copy allocates another, so equal addresses below prove the move.
  const std::uint8_t* body_buffer = given["body"].get_binary().data();
  const std::uint8_t* part_buffer = given["parts"][0]["body"].get_binary().data();
  auto taken = take_value<Message>(given);
  ASSERT_TRUE(taken);
  EXPECT_EQ(write_record(*taken), write_record(*read));
  EXPECT_EQ(taken->body->data(), body_buffer);
  EXPECT_EQ(taken->parts.at(0).body.data(), part_buffer);
  EXPECT_TRUE(taken->note.is_array());
  // The places of byte lists still hold a binary value, now empty, whereas the generic value
  // leaves null behind.
  EXPECT_TRUE(given["body"].get_binary().empty());
  EXPECT_TRUE(given["parts"][0]["body"].get_binary().empty());
  EXPECT_TRUE(given["note"].is_null());

  // A failure reads and words the same either way.
  Value wrong = parse(R"({"path":7,"body":null})").value();
  // Taking may change the value it reads, and the two arguments of the comparison are evaluated in
  // no fixed order, so each call gets its own value.
  Value wrong_copy = wrong;
  EXPECT_EQ(take_value<Message>(wrong).error().message, read_value<Message>(wrong_copy).error().message);
}

TEST(ByteLists, APlaceMustExistAndHoldNull) {
  struct Case {
    std::string pointer;
    std::string message;
  };
  // The document below has two list elements, so index 2 is past the end. `01` is refused rather
  // than read as 1, and `-`, which in JSON Pointer means the place after the last element, names
  // nothing that exists. A pointer must be empty or start with `/`, and `~` may be followed only
  // by 0 or 1. The empty pointer names the whole document, here an object and not null.
  const std::vector<Case> cases = {
      {"/missing", "byte list at `/missing`: no such member"},
      {"/list/2", "byte list at `/list/2`: no such element"},
      {"/list/01", "byte list at `/list/01`: no such element"},
      {"/list/-", "byte list at `/list/-`: no such element"},
      {"/text", "byte list at `/text`: the place does not hold null"},
      {"/text/x", "byte list at `/text/x`: no such place"},
      {"body", "byte list at `body`: malformed pointer"},
      {"/a~2b", "byte list at `/a~2b`: malformed pointer"},
      {"", "byte list at ``: the place does not hold null"},
  };
  for (const Case& c : cases) {
    auto value = parse(R"({"list":[null,1],"text":"t","a/b~c":null})");
    auto placed = place_byte_lists(*value, {{c.pointer, {1, 2}}});
    ASSERT_FALSE(placed) << c.pointer;
    EXPECT_EQ(placed.error().message, c.message);
  }
  auto value = parse(R"({"list":[null,1],"a/b~c":null})");
  // `~1` stands for `/` and `~0` for `~`, so the second pointer reaches the key `a/b~c`.
  EXPECT_TRUE(place_byte_lists(*value, {{"/list/0", {1}}, {"/a~1b~0c", {2}}}));
  // The same place twice: the second finds a list there, not null.
  EXPECT_FALSE(place_byte_lists(*value, {{"/list/0", {3}}}));
  auto whole = parse("null");
  EXPECT_TRUE(place_byte_lists(*whole, {{"", {9}}}));
  EXPECT_EQ(write(*whole), "[9]");
}

TEST(ByteLists, TheWriterDivertsLongListsUnderTheirPointers) {
  Message message;
  message.path = "/v1/x";
  message.body = counting(2000);
  message.parts = {{"short", counting(10)}, {"long", counting(1500)}};
  message.note = Value::object();
  message.note["k/e~y"] = Value::array({Value::binary(counting(1200))});

  ByteLists diverted;
  Writer out;
  // With a limit of 1000, the lists of 2000, 1500 and 1200 bytes are diverted and the one of 10
  // stays in the text. They are appended to `diverted` in the order they are written, each leaving
  // null.
  out.divert_byte_lists(diverted, 1000);
  write_to(out, message);
  const std::string text = out.take();
  EXPECT_TRUE(text == R"({"path":"/v1/x","body":null,"parts":[{"name":"short","body":)" + numbers(counting(10)) +
                          R"(},{"name":"long","body":null}],"note":{"k/e~y":[null]}})")
      << text;
  ASSERT_EQ(diverted.size(), 3u);
  EXPECT_EQ(diverted[0], (ByteList{"/body", counting(2000)}));
  EXPECT_EQ(diverted[1], (ByteList{"/parts/1/body", counting(1500)}));
  // The key `k/e~y` is escaped to `k~1e~0y`, and the 0 is the index in the array.
  EXPECT_EQ(diverted[2], (ByteList{"/note/k~1e~0y/0", counting(1200)}));

  // Put back, the text holds what the writer writes without diverting (as a generic value, whose
  // keys come in byte-wise order).
  auto whole = inline_byte_lists(text, diverted);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(equal(*parse(*whole), *parse(write_record(message))));

  ByteLists root;
  Writer alone;
  // A list that is itself the whole document is recorded under the empty pointer, the same form
  // that `place_byte_lists` accepts for the root.
  alone.divert_byte_lists(root, 1);
  alone.byte_list(counting(3));
  EXPECT_EQ(alone.take(), "null");
  EXPECT_EQ(root, (ByteLists{{"", counting(3)}}));
}

TEST(ByteLists, ByteListsAreWrittenAsTheirNumbers) {
  // Covers each byte value once, and so numbers of one, two and three digits.
  std::vector<std::uint8_t> every(256);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
  Writer compact;
  compact.byte_list(every);
  EXPECT_EQ(compact.take(), numbers(every));
  Writer empty;
  empty.byte_list({});
  EXPECT_EQ(empty.take(), "[]");
  // Pretty output lays a byte list out as any array of numbers.
  Value as_array = Value::array({0u, 10u, 255u});
  EXPECT_EQ(write_record(std::vector<std::uint8_t>{0, 10, 255}, Form::pretty), write(as_array, Form::pretty));
  // A binary value inside a generic one is written as its array.
  EXPECT_EQ(write(Value::object({{"b", Value::binary({1, 2})}})), R"({"b":[1,2]})");
}

}  // namespace
}  // namespace json
