/*
 * Checks how C++ structs are read from and written to JSON through json::Record and json::Enum
 * descriptions. The sample structs and their descriptions come first, each exercising different
 * options; the tests then read texts into them, write them back and compare the output exactly.
 * Failing inputs run through expect_failures, which takes both the direct path from text and the
 * path through a parsed json::Value and compares their messages. Further tests cover messages that
 * withhold the input's values, embedding a record in a larger object, and equality member by
 * member.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/record.h"

namespace json::sample {

struct Checksum {
  std::string algorithm;
  std::string value;
};

struct Origin {
  std::string account;
  std::vector<std::string> episode_ids;
  // Receives the keys that the description does not declare, so they survive a read and a later
  // write.
  json::Object further;
};

struct Collection {
  std::string pattern;
  std::uint64_t frame_count = 0;
  bool duplicates = false;
};

struct Asset {
  std::uint32_t schema_version = 0;
  std::string id;
  // A generic value: keys such as `codec` need no declaration, and number kinds are kept as they
  // were read.
  json::Value technical;
  Origin origin;
  Checksum checksum;
  // Both a missing key and an explicit null read as an empty optional, and an empty one is left
  // out when writing.
  std::optional<Collection> collection;
  json::Object further;
};

enum class Letter { a, b, c };

struct Tab {
  bool enabled = false;
  std::optional<std::string> workflow;
  std::vector<std::string> accept;
  bool multiple_takes = false;
  std::optional<Letter> letter;
  std::map<std::string, Checksum> sums;
};

struct Patch {
  std::optional<std::string> label;
  std::optional<std::uint16_t> count;
};

struct Listed {
  std::optional<std::string> preview;
  std::string path;
  std::optional<std::string> version;
};

}  // namespace json::sample

template <>
struct json::Record<json::sample::Checksum> {
  static constexpr std::string_view name = "AssetChecksum";
  // The order of this tuple matters three times: it is the order in which members are written, the
  // order in which missing fields are looked for, and the position of each element when the record
  // is given as an array, so `["sha256","ab"]` fills algorithm and then value.
  static constexpr auto members = std::make_tuple(json::field("algorithm", &json::sample::Checksum::algorithm),
                                                  json::field("value", &json::sample::Checksum::value));
};

template <>
struct json::Record<json::sample::Origin> {
  static constexpr std::string_view name = "AssetOrigin";
  static constexpr auto members = std::make_tuple(json::field("account", &json::sample::Origin::account),
                                                  json::field("episodeIds", &json::sample::Origin::episode_ids));
  // Declaring a place for undeclared keys also rules out the array form, since array elements have
  // no keys: `["a",[]]` is refused for this record although Checksum accepts such a list.
  static constexpr auto further = json::further_keys(&json::sample::Origin::further);
};

template <>
struct json::Record<json::sample::Collection> {
  static constexpr std::string_view name = "AssetCollection";
  static constexpr auto members =
      std::make_tuple(json::field("pattern", &json::sample::Collection::pattern),
                      json::field("frameCount", &json::sample::Collection::frame_count),
                      json::field("duplicateContentAllowed", &json::sample::Collection::duplicates));
};

template <>
struct json::Record<json::sample::Asset> {
  // This name, not the C++ type's, appears in messages such as `expected struct AssetMetadata`.
  static constexpr std::string_view name = "AssetMetadata";
  static constexpr auto members = std::make_tuple(
      json::field("schemaVersion", &json::sample::Asset::schema_version), json::field("id", &json::sample::Asset::id),
      json::field("technical", &json::sample::Asset::technical), json::field("origin", &json::sample::Asset::origin),
      json::field("checksum", &json::sample::Asset::checksum),
      json::field("collection", &json::sample::Asset::collection));
  static constexpr auto further = json::further_keys(&json::sample::Asset::further);
};

template <>
struct json::Enum<json::sample::Letter> {
  static constexpr std::string_view name = "Letter";
  // The texts match by exact spelling, and an unknown variant's message lists them in this order.
  static constexpr std::array values = {std::pair{json::sample::Letter::a, std::string_view("A")},
                                        std::pair{json::sample::Letter::b, std::string_view("B")},
                                        std::pair{json::sample::Letter::c, std::string_view("C")}};
};

template <>
struct json::Record<json::sample::Tab> {
  static constexpr std::string_view name = "Tab";
  // A `defaulted` member may be missing and then keeps its initial value, but an explicit null is
  // still refused. `when_not_empty` affects writing: an empty `accept` or `sums` is omitted.
  // `multipleTakes` lacks it and is therefore written even when false.
  static constexpr auto members = std::make_tuple(
      json::field("enabled", &json::sample::Tab::enabled), json::field("workflow", &json::sample::Tab::workflow),
      json::field("accept", &json::sample::Tab::accept, json::defaulted, json::when_not_empty),
      json::field("multipleTakes", &json::sample::Tab::multiple_takes, json::defaulted),
      json::field("letter", &json::sample::Tab::letter),
      json::field("sums", &json::sample::Tab::sums, json::defaulted, json::when_not_empty));
};

template <>
struct json::Record<json::sample::Patch> {
  static constexpr std::string_view name = "Patch";
  // A record without this setting and without a place for further keys skips unknown ones, as Tab
  // does; here they are an error.
  static constexpr auto unknown = json::Unknown::refuse;
  static constexpr auto members = std::make_tuple(json::field("label", &json::sample::Patch::label),
                                                  json::field("count", &json::sample::Patch::count));
};

template <>
struct json::Record<json::sample::Listed> {
  static constexpr std::string_view name = "Listed";
  // An optional member may normally be missing from the input. `required` demands the key while
  // still accepting null as its value, and `null_when_absent` writes null in place of leaving the
  // key out.
  static constexpr auto members = std::make_tuple(
      json::field("previewPath", &json::sample::Listed::preview, json::required, json::null_when_absent),
      json::field("path", &json::sample::Listed::path),
      json::field("version", &json::sample::Listed::version, json::null_when_absent));
};

namespace {

// `zeta`, `Alpha` and `_under` are undeclared and scattered among the members, as `note` is inside
// origin. The checksum uses the array form, and the keys of `technical` are not in byte order, so
// the written text must differ from this one in several ways.
constexpr std::string_view asset_text = R"({
  "schemaVersion": 1,
  "zeta": [1, 2.0],
  "id": "bg-01",
  "technical": {"width": 1920, "codec": "h264"},
  "Alpha": null,
  "origin": {"account": "acc", "episodeIds": ["e1"], "note": "メモ"},
  "checksum": ["sha256", "ab"],
  "collection": null,
  "_under": true
})";

TEST(JsonRecord, ReadsFurtherKeysAndWritesThemAfterTheMembersInByteOrder) {
  auto asset = json::read_text<json::sample::Asset>(asset_text);
  ASSERT_TRUE(asset.has_value()) << asset.error().message;
  EXPECT_EQ(asset->schema_version, 1u);
  EXPECT_FALSE(asset->collection.has_value());
  // Declared members come first, then the further keys by byte value: `A` is 0x41, `_` 0x5F, `z`
  // 0x7A. The null collection disappears, the checksum becomes an object, `technical` is sorted,
  // and 2.0 keeps its fraction.
  EXPECT_EQ(json::write_record(*asset),
            R"({"schemaVersion":1,"id":"bg-01","technical":{"codec":"h264","width":1920},)"
            R"("origin":{"account":"acc","episodeIds":["e1"],"note":"メモ"},)"
            R"("checksum":{"algorithm":"sha256","value":"ab"},"Alpha":null,"_under":true,"zeta":[1,2.0]})");

  // The same text taken through a parsed value must give the same record, further keys included.
  auto from_value = json::read_value<json::sample::Asset>(*json::parse(asset_text));
  ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
  EXPECT_EQ(json::write_record(*from_value), json::write_record(*asset));
  // to_value and the text writer are separate ways out of a record; parsing the written text must
  // lead back to what to_value builds, number kinds included.
  EXPECT_TRUE(json::equal(json::to_value(*asset), *json::parse(json::write_record(*asset))));
}

TEST(JsonRecord, PrettyRecordsKeepDeclaredOrder) {
  json::sample::Tab tab;
  tab.enabled = true;
  tab.sums["z"] = {"sha256", "00"};
  // The absent workflow and letter and the empty accept list leave no line behind. The file form
  // indents by two spaces a level and ends with a line feed.
  EXPECT_EQ(json::write_record_file_text(tab),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"multipleTakes\": false,\n"
            "  \"sums\": {\n"
            "    \"z\": {\n"
            "      \"algorithm\": \"sha256\",\n"
            "      \"value\": \"00\"\n"
            "    }\n"
            "  }\n"
            "}\n");
}

// One failing text with the message expected from each path. The two differ where a parsed value
// no longer holds what the text reader saw, such as a repeated key.
struct ReadCase {
  const char* name;
  std::string text;
  std::string text_error;   // with position
  std::string value_error;  // from the parsed value; empty: same as text_error without position
};

// Runs each text through both readers. A parsed value has no positions, so its message is normally
// the text message with the position removed.
template <class T>
void expect_failures(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto from_text = json::read_text<T>(c.text);
    ASSERT_FALSE(from_text.has_value()) << c.name;
    EXPECT_EQ(from_text.error().message, c.text_error) << c.name;
    auto parsed = json::parse(c.text);
    if (!parsed) continue;  // a syntax error cannot reach a parsed value
    auto from_value = json::read_value<T>(*parsed);
    ASSERT_FALSE(from_value.has_value()) << c.name;
    std::string expected = c.value_error;
    if (expected.empty()) expected = c.text_error.substr(0, c.text_error.rfind(" at line "));
    EXPECT_EQ(from_value.error().message, expected) << c.name;
  }
}

TEST(JsonRecord, AssetFailures) {
  // The members that follow `technical`, all valid, with the closing brace of the whole object.
  // The case using it therefore fails over nothing but the capital S, and it fails at that brace,
  // column 127, once no more keys can come.
  const std::string tail = R"("origin":{"account":"a","episodeIds":[]},"checksum":{"algorithm":"s","value":"v"}})";
  // A wrong scalar is reported at its last byte: the ten digits of 4294967296, one above the u32
  // range, end at column 27. A wrong array is reported at its opening bracket. Bad values come
  // before missing fields, so `{"schemaVersion":1.0}` complains of the float and not of the absent
  // id. An integer beyond u64 has already become a double, which makes it a type error and not a
  // range error.
  expect_failures<json::sample::Asset>({
      {"not an object", "[1]", "invalid type: sequence, expected struct AssetMetadata at line 1 column 1", ""},
      {"null", "null", "invalid type: null, expected struct AssetMetadata at line 1 column 4", ""},
      {"missing in declared order", "{}", "missing field `schemaVersion` at line 1 column 2", ""},
      {"case counts", R"({"SchemaVersion":1,"id":"x","technical":null,)" + tail,
       "missing field `schemaVersion` at line 1 column 127", ""},
      {"duplicate after null", R"({"collection":null,"collection":null})",
       "duplicate field `collection` at line 1 column 32",
       "missing field `schemaVersion`"},  // a parsed object holds each key once
      {"version too large", R"({"schemaVersion":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27", ""},
      {"version negative", R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19",
       ""},
      {"version float", R"({"schemaVersion":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20", ""},
      {"version beyond u64", R"({"schemaVersion":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 37", ""},
      {"string for text", R"({"schemaVersion":0,"id":5})",
       "invalid type: integer `5`, expected a string at line 1 column 25", ""},
      {"nested record", R"({"schemaVersion":0,"id":"x","technical":1,"origin":{"account":"a"}})",
       "missing field `episodeIds` at line 1 column 66", ""},
      {"nested array form too short", R"({"checksum":["sha256"]})",
       "invalid length 1, expected struct AssetChecksum with 2 elements at line 1 column 22", ""},
      {"nested array form too long", R"({"checksum":["a","b","c"]})", "trailing characters at line 1 column 22",
       "invalid length 3, expected fewer elements in array"},
      {"object-only nested record", R"({"origin":["a",[]]})",
       "invalid type: sequence, expected struct AssetOrigin at line 1 column 11", ""},
      {"frame count", R"({"collection":{"pattern":"p","frameCount":2.5,"duplicateContentAllowed":true}})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 45", ""},
      {"list of text", R"({"origin":{"account":"a","episodeIds":[1]}})",
       "invalid type: integer `1`, expected a string at line 1 column 40", ""},
      {"second line", "{\n  \"id\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 9", ""},
      {"syntax inside", R"({"schemaVersion":0,"id":"x","technical":{"a":})", "expected value at line 1 column 46", ""},
  });
}

TEST(JsonRecord, DepthCountsTheRecordItself) {
  // The record's own brace is level 1, so `levels` counts it and the loops, starting at 1, add one
  // bracket fewer: deep(127) holds 126 brackets and is the deepest text accepted.
  auto deep = [](int levels) {
    std::string technical;
    for (int i = 1; i < levels; ++i) technical += "[";
    for (int i = 1; i < levels; ++i) technical += "]";
    return R"({"schemaVersion":1,"id":"x","technical":)" + technical +
           R"(,"origin":{"account":"a","episodeIds":[]},"checksum":["s","v"]})";
  };
  EXPECT_TRUE(json::read_text<json::sample::Asset>(deep(127)).has_value());
  auto failed = json::read_text<json::sample::Asset>(deep(128));
  ASSERT_FALSE(failed.has_value());
  // The 127th bracket after the 40 bytes before `technical`'s value opens the 128th level.
  EXPECT_EQ(failed.error().message, "recursion limit exceeded at line 1 column 167");
}

TEST(JsonRecord, DefaultsOptionalsAndOmissions) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {R"({"enabled":true})", R"({"enabled":true,"multipleTakes":false})"},
      {R"({"enabled":false,"workflow":null,"accept":[],"unknown":{"x":[1]}})",
       R"({"enabled":false,"multipleTakes":false})"},
      {R"({"enabled":true,"workflow":"w","accept":["a"],"multipleTakes":true,"letter":"B"})",
       R"({"enabled":true,"workflow":"w","accept":["a"],"multipleTakes":true,"letter":"B"})"},
      {R"({"letter":{"C":null},"enabled":true,"letter2":1})", R"({"enabled":true,"multipleTakes":false,"letter":"C"})"},
      {R"({"enabled":true,"sums":{"k":["a","b"],"j":{"algorithm":"c","value":"d"},"k":["e","f"]}})",
       R"({"enabled":true,"multipleTakes":false,"sums":{"j":{"algorithm":"c","value":"d"},"k":{"algorithm":"e","value":"f"}}})"},
      {R"([true])", R"({"enabled":true,"multipleTakes":false})"},
      {R"([true,null,["x"]])", R"({"enabled":true,"accept":["x"],"multipleTakes":false})"},
  };
  for (const auto& c : cases) {
    auto tab = json::read_text<json::sample::Tab>(c.text);
    ASSERT_TRUE(tab.has_value()) << c.text << ": " << tab.error().message;
    EXPECT_EQ(json::write_record(*tab), c.written) << c.text;
  }
}

TEST(JsonRecord, TabFailures) {
  // The array length in the message counts all six members, although one element would have been
  // enough. For a seventh element the text reader stops at its first byte, column 29, while the
  // value reader knows the full length and names it. The two paths also word a number given for an
  // enum differently.
  expect_failures<json::sample::Tab>({
      {"empty", "{}", "missing field `enabled` at line 1 column 2", ""},
      {"empty array", "[]", "invalid length 0, expected struct Tab with 6 elements at line 1 column 2", ""},
      {"null list", R"({"enabled":true,"accept":null})", "invalid type: null, expected a sequence at line 1 column 29",
       ""},
      {"null default flag", R"({"enabled":true,"multipleTakes":null})",
       "invalid type: null, expected a boolean at line 1 column 36", ""},
      {"unknown variant", R"({"letter":"D"})", "unknown variant `D`, expected one of `A`, `B`, `C` at line 1 column 13",
       ""},
      {"variant of wrong kind", R"({"letter":5})", "expected value at line 1 column 11",
       "invalid type: integer `5`, expected string or map"},
      {"surplus element", R"([true,null,[],false,null,{},1])", "trailing characters at line 1 column 29",
       "invalid length 7, expected fewer elements in array"},
      {"string for boolean", R"({"enabled":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 16", ""},
  });
}

TEST(JsonRecord, RefusedUnknownFieldsAndSmallIntegers) {
  // An unknown key is reported at the colon after it, here column 22, and the message lists the
  // declared names. 65536 is 2^16, one above the u16 range.
  expect_failures<json::sample::Patch>({
      {"unknown", R"({"label":null,"extra":1})",
       "unknown field `extra`, expected `label` or `count` at line 1 column 22", ""},
      {"u16 range", R"({"count":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 14", ""},
  });
  // A value built by hand holds 65535 as nlohmann's signed kind; it is still a non-negative integer.
  json::Value built = json::Value::object();
  // Null is accepted for an optional member and leaves it empty, as the check on `label` below
  // confirms.
  built["label"] = nullptr;
  built["count"] = 65535;
  auto patch = json::read_value<json::sample::Patch>(built);
  ASSERT_TRUE(patch.has_value());
  EXPECT_FALSE(patch->label.has_value());
  EXPECT_EQ(patch->count, 65535);
}

// read_secret_text keeps the position and the expected type in its messages but leaves out what
// was found: "string \"yes\"" shrinks to "string" and "unknown variant `D`" to "unknown variant".
// The texts carry values that would be easy to spot, and comparing whole messages catches any that
// slip through.
TEST(JsonRecord, SecretTextMessagesNameKindsNeverValues) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case tabs[] = {
      {R"({"enabled":"s3cret"})", "invalid type: string, expected a boolean at line 1 column 19"},
      {R"({"enabled":true,"accept":[4711]})", "invalid type: integer, expected a string at line 1 column 30"},
      {R"({"enabled":true,"accept":[47.5]})", "invalid type: floating point, expected a string at line 1 column 30"},
      {R"({"enabled":true,"letter":"s3cret"})", "unknown variant, expected one of `A`, `B`, `C` at line 1 column 33"},
      {R"({"enabled":true,"workflow":false})", "invalid type: boolean, expected a string at line 1 column 32"},
  };
  for (const auto& c : tabs) {
    auto read = json::read_secret_text<json::sample::Tab>(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
  // Patch refuses unknown keys, so it also shows that the name of such a key is withheld. 4711000
  // is beyond u16, and the range message gives its kind without the number.
  const Case patches[] = {
      {R"({"s3cret":1})", "unknown field, expected `label` or `count` at line 1 column 10"},
      {R"({"count":4711000})", "invalid value: integer, expected u16 at line 1 column 16"},
  };
  for (const auto& c : patches) {
    auto read = json::read_secret_text<json::sample::Patch>(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
  // A text that reads is read as read_text reads it.
  auto tab = json::read_secret_text<json::sample::Tab>(R"({"enabled":true,"accept":["x"]})");
  ASSERT_TRUE(tab.has_value());
  EXPECT_EQ(json::write_record(*tab), R"({"enabled":true,"accept":["x"],"multipleTakes":false})");
}

TEST(JsonRecord, NullWhenAbsentAndRequiredNullable) {
  json::sample::Listed listed;
  listed.path = "p";
  // `preview` and `version` are both empty, yet both keys are written as null, in declared order
  // around `path`.
  EXPECT_EQ(json::write_record(listed), R"({"previewPath":null,"path":"p","version":null})");
  auto missing = json::read_text<json::sample::Listed>(R"({"path":"p"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `previewPath` at line 1 column 12");
  // The null satisfies the required key, and `version` may still be missing because it is not
  // marked as required.
  auto present = json::read_text<json::sample::Listed>(R"({"previewPath":null,"path":"p"})");
  ASSERT_TRUE(present.has_value()) << present.error().message;
}

TEST(JsonRecord, WriteMembersEmbedsARecordAtTheSameLevel) {
  auto asset = json::read_text<json::sample::Asset>(asset_text);
  ASSERT_TRUE(asset.has_value());
  json::Writer out;
  // write_members adds no braces, so the caller opens and closes the object and may add keys of
  // its own. They follow the record's further keys, which is why `note` stands before
  // `metadataPath`.
  out.begin_object();
  json::write_members(out, asset->origin);
  out.key("metadataPath");
  out.value("x.asset.json");
  out.end_object();
  EXPECT_EQ(out.text(), R"({"account":"acc","episodeIds":["e1"],"note":"メモ","metadataPath":"x.asset.json"})");
}

}  // namespace

// Equality follows the description: the library decides "the sidecar differs from the catalog" with
// it, so a generic value or a further key of another number kind must count as a difference.
TEST(JsonRecord, EqualityWalksTheDescription) {
  // Each case below edits a fresh copy of this record, so no edit carries over into the next case.
  // The text is a known good one and is dereferenced without a check.
  const json::sample::Asset base = *json::read_text<json::sample::Asset>(asset_text);
  struct Case {
    const char* name;
    std::function<void(json::sample::Asset&)> edit;
    bool equal;
  };
  // The edits reach declared members, nested records, the generic value and further keys at both
  // levels. Number kinds count: `technical` holds the integer 1920, so 1920.0 is a difference, and
  // `zeta` holds 2.0, so the integer 2 is one too. An optional record whose members all have their
  // initial values still differs from an absent one.
  const Case cases[] = {
      {"copy", [](json::sample::Asset&) {}, true},
      {"technical keys read in another order",
       [](json::sample::Asset& a) { a.technical = *json::parse(R"({"codec": "h264", "width": 1920})"); }, true},
      {"technical number of another kind", [](json::sample::Asset& a) { a.technical["width"] = 1920.0; }, false},
      {"technical signed for unsigned", [](json::sample::Asset& a) { a.technical["width"] = std::int64_t{-1}; }, false},
      {"technical null", [](json::sample::Asset& a) { a.technical = nullptr; }, false},
      {"declared integer", [](json::sample::Asset& a) { a.schema_version = 2; }, false},
      {"nested record member", [](json::sample::Asset& a) { a.checksum.value = "cd"; }, false},
      {"list order", [](json::sample::Asset& a) { a.origin.episode_ids.push_back("e0"); }, false},
      {"nested further key added", [](json::sample::Asset& a) { a.origin.further["x"] = 1; }, false},
      {"further key of another kind", [](json::sample::Asset& a) { a.further["zeta"][1] = 2; }, false},
      {"further key removed", [](json::sample::Asset& a) { a.further.erase("Alpha"); }, false},
      {"optional record present on one side", [](json::sample::Asset& a) { a.collection = json::sample::Collection{}; },
       false},
  };
  for (const Case& c : cases) {
    json::sample::Asset other = base;
    c.edit(other);
    EXPECT_EQ(json::equal(base, other), c.equal) << c.name;
    // Compared both ways because a walk over the keys of one side alone would miss a key that just
    // the other side has, such as the removed `Alpha`.
    EXPECT_EQ(json::equal(other, base), c.equal) << c.name << " (swapped)";
  }
}

TEST(JsonRecord, EqualityOfMapsEnumsAndOptionals) {
  json::sample::Tab base;
  base.workflow = "w";
  base.letter = json::sample::Letter::b;
  base.sums["a"] = json::sample::Checksum{"sha256", "1"};
  struct Case {
    const char* name;
    std::function<void(json::sample::Tab&)> edit;
    bool equal;
  };
  // An empty string is not the same as no string, and a map compares keys as well as values:
  // moving the same checksum from `a` to `b` is a difference. Options such as `defaulted` and
  // `when_not_empty` govern reading and writing and do not exempt a member from the comparison.
  const Case cases[] = {
      {"copy", [](json::sample::Tab&) {}, true},
      {"optional text absent", [](json::sample::Tab& t) { t.workflow.reset(); }, false},
      {"optional text empty", [](json::sample::Tab& t) { t.workflow = ""; }, false},
      {"enum variant", [](json::sample::Tab& t) { t.letter = json::sample::Letter::c; }, false},
      {"map value", [](json::sample::Tab& t) { t.sums["a"].value = "2"; }, false},
      {"map key", [](json::sample::Tab& t) { t.sums = {{"b", json::sample::Checksum{"sha256", "1"}}}; }, false},
      {"map entry added", [](json::sample::Tab& t) { t.sums["b"] = {}; }, false},
      {"defaulted flag", [](json::sample::Tab& t) { t.multiple_takes = true; }, false},
  };
  for (const Case& c : cases) {
    json::sample::Tab other = base;
    c.edit(other);
    EXPECT_EQ(json::equal(base, other), c.equal) << c.name;
  }
}
