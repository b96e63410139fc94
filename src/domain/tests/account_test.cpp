/*
 * Pins how the account records are read from JSON text and written back, down to the wording and
 * position of each error. Most cases are rows of a table: the input goes through
 * `read_then_write`, and the result is compared with either compact JSON or "error: " and the
 * message. Columns are counted in the literal input, so changing even a space in a shared constant
 * shifts the expected positions. The last test also reads the same record from a parsed value and
 * requires both paths to agree.
 */
#include "domain/account.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "domain/app_config.h"
#include "domain/tests/record_read.h"

namespace {

using domain::testing::read_then_write;

// The smallest accepted `tabs`: `insights` may be absent, while `script` may not. It is a
// macro-free fragment, so the tests wrap it in the rest of the object themselves.
constexpr const char* kTabs = R"({"script": {"enabled": true}})";

// Covers the limits of the 32-bit version number, records given as arrays, and unknown keys. For a
// bad number the column is that of its last character: `4294967296` fills columns 19 to 28, so the
// error is at 28.
TEST(AccountAppConfigTest, ReaderRules) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // What `kTabs` becomes once defaults are filled in. An absent `insights` turns into a disabled
  // one, yet `"insights": {}` is an error, since the default covers the missing tab and not a
  // missing `enabled` inside it.
  const std::string tabs_out = R"({"script":{"enabled":true,"multipleTakes":false},"insights":{"enabled":false}})";
  // A missing member is reported where the record closes, as with `tabs` at column 20, the closing
  // brace. An array that is too short gets an "invalid length" message at its bracket, and one
  // that is too long gets "trailing characters" at the first surplus element.
  const Case cases[] = {
      {std::string(R"({"schemaVersion": 2, "tabs": )") + kTabs + "}", R"({"schemaVersion":2,"tabs":)" + tabs_out + "}"},
      {std::string(R"({"schemaVersion": 4294967295, "tabs": )") + kTabs + "}",
       R"({"schemaVersion":4294967295,"tabs":)" + tabs_out + "}"},
      {std::string(R"({"schemaVersion": 4294967296, "tabs": )") + kTabs + "}",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {std::string(R"({"schemaVersion": 1.0, "tabs": )") + kTabs + "}",
       "error: invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
      {std::string(R"({"schemaVersion": "1", "tabs": )") + kTabs + "}",
       "error: invalid type: string \"1\", expected u32 at line 1 column 21"},
      {std::string(R"({"schemaVersion": -1, "tabs": )") + kTabs + "}",
       "error: invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {std::string("[1, ") + kTabs + "]", R"({"schemaVersion":1,"tabs":)" + tabs_out + "}"},
      {"[1]", "error: invalid length 1, expected struct AccountAppConfig with 2 elements at line 1 column 3"},
      {R"({"schemaVersion": 1})", "error: missing field `tabs` at line 1 column 20"},
      {R"({"schemaVersion": 1, "tabs": {"insights": {"enabled": true}}})",
       "error: missing field `script` at line 1 column 60"},
      {R"({"schemaVersion": 1, "tabs": {"script": {"enabled": true}, "insights": null}})",
       "error: invalid type: null, expected struct AccountInsightsTabConfig at line 1 column 75"},
      {R"({"schemaVersion": 1, "tabs": {"script": {"enabled": true}, "insights": {}}})",
       "error: missing field `enabled` at line 1 column 73"},
      {R"({"schemaVersion": 1, "tabs": {"script": {"enabled": false}, "calendar": {"on": 1},
           "insights": {"enabled": true, "workflow": null}}})",
       R"({"schemaVersion":1,"tabs":{"script":{"enabled":false,"multipleTakes":false},"insights":{"enabled":true}}})"},
      {R"({"schemaVersion": 1, "tabs": {"script": {"enabled": true}, "insights": [true, "post-learning-v1",
           "accounts/a/knowledge/knowledge.json"]}})",
       R"({"schemaVersion":1,"tabs":{"script":{"enabled":true,"multipleTakes":false},"insights":{"enabled":true,)"
       R"("workflow":"post-learning-v1","knowledgeFile":"accounts/a/knowledge/knowledge.json"}}})"},
      {R"({"schemaVersion": 1, "tabs": [{"enabled": true}, {"enabled": true}, 3]})",
       "error: trailing characters at line 1 column 69"},
      {R"({"schemaVersion": 1, "tabs": {"script": {"enabled": true, "scripts": [{}]}}})",
       "error: missing field `id` at line 1 column 72"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_then_write<domain::AccountAppConfig>(c.text), c.expected) << c.text;
}

TEST(AccountAppConfigTest, FileTextAllowsOnlyWhiteSpaceAfterTheValue) {
  const std::string file = std::string(R"({"schemaVersion": 1, "tabs": )") + kTabs + "}\n\n";
  EXPECT_TRUE(json::read_text<domain::AccountAppConfig>(file));
  const auto trailing = json::read_text<domain::AccountAppConfig>(file + "x");
  // Stops the test here on an unexpected success, because `error()` may not be called on a result
  // that holds a value.
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters at line 3 column 1");
}

constexpr const char* kAccount = R"({"slug": "velmora", "displayName": "ヴェルモラ", "status": "active", "icon": "V",
                                     "enabledAssetTypes": []})";

// Inserts further members before the last closing brace. It adds the comma itself, so `members`
// must be one or more complete members without a leading comma.
std::string account_with(const std::string& members) {
  std::string text = kAccount;
  text.insert(text.rfind('}'), ", " + members);
  return text;
}

TEST(AccountDefinitionTest, ReaderRules) {
  // The compact form of `kAccount`: absent optional members are left out, while the empty
  // `enabledAssetTypes` is still written.
  const std::string base = R"({"slug":"velmora","displayName":"ヴェルモラ","status":"active","icon":"V",)"
                           R"("enabledAssetTypes":[]})";
  // Drops the closing brace of `base`, then appends the tail and a new brace. This suits members
  // written after `enabledAssetTypes`; `accountType` is written before it, so that case spells out
  // the whole text.
  const auto with_out = [&](const std::string& tail) { return base.substr(0, base.size() - 1) + "," + tail + "}"; };
  struct Case {
    std::string text;
    std::string expected;
  };
  // A repeated member such as `icon` is an error, but a repeated key inside the `platformProfiles`
  // map is not: the later `x` replaces the earlier one whole, and the profiles come out sorted by
  // key. In a short array the reported length is the position of the first required member not
  // reached. Four elements give "invalid length 6", since positions 4 and 5 hold the optional
  // `accountType` and `appConfig`, and position 6 is `enabledAssetTypes`.
  const Case cases[] = {
      {kAccount, base},
      {account_with(R"("platformProfiles": {})"), with_out(R"("platformProfiles":{})")},
      {account_with(R"("platformProfiles": null)"), base},
      {account_with(R"("platformProfiles": {"youtube_shorts": {}, "facebook": {"url": "u"}, "instagram": ["ig"],
                     "x": {"username": "a"}, "x": {"notes": "b"}})"),
       with_out(R"("platformProfiles":{"facebook":{"url":"u"},"instagram":{"username":"ig"},"x":{"notes":"b"},)"
                R"("youtube_shorts":{}})")},
      {account_with(R"("platformProfiles": {"x": null})"),
       "error: invalid type: null, expected struct PlatformProfile at line 2 column 92"},
      {account_with(R"("platformProfiles": [])"), "error: invalid type: sequence, expected a map at line 2 column 83"},
      {account_with(R"("accountType": "b")"),
       "error: unknown variant `b`, expected one of `A`, `B`, `C` at line 2 column 80"},
      {account_with(R"("accountType": null)"), base},
      {account_with(R"("accountType": {"C": null})"),
       R"({"slug":"velmora","displayName":"ヴェルモラ","status":"active","icon":"V","accountType":"C",)"
       R"("enabledAssetTypes":[]})"},
      {account_with(R"("accountType": 1)"), "error: expected value at line 2 column 78"},
      {account_with(R"("_comment": {"any": [1, 2]})"), base},
      {account_with(R"("metaBusiness": {"businessId": "b"})"), "error: missing field `assetId` at line 2 column 97"},
      {account_with(R"("metaBusiness": {"notes": "n"})"), "error: missing field `businessId` at line 2 column 92"},
      {account_with(R"("metaBusiness": ["b", "a", null, "ig"])"),
       with_out(R"("metaBusiness":{"businessId":"b","assetId":"a","instagramUsername":"ig"})")},
      {account_with(R"("metaBusiness": ["b"])"),
       "error: invalid length 1, expected struct MetaBusinessLink with 6 elements at line 2 column 83"},
      {account_with(R"("icon": "W")"), "error: duplicate field `icon` at line 2 column 69"},
      {R"({"Slug": "velmora", "displayName": "d", "status": "s", "icon": "i", "enabledAssetTypes": []})",
       "error: missing field `slug` at line 1 column 92"},
      {R"({"slug": null, "displayName": "d", "status": "s", "icon": "i", "enabledAssetTypes": []})",
       "error: invalid type: null, expected a string at line 1 column 13"},
      {R"(["velmora", "ヴェルモラ", "active", "V", null, null, []])", base},
      {R"(["velmora", "ヴェルモラ", "active", "V"])",
       "error: invalid length 6, expected struct AccountDefinition with 10 elements at line 1 column 45"},
      {R"(["s", "d", "a", "i", null, null, [], null, null, null, 1])",
       "error: trailing characters at line 1 column 56"},
      {R"("velmora")", "error: invalid type: string \"velmora\", expected struct AccountDefinition at line 1 column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_then_write<domain::AccountDefinition>(c.text), c.expected) << c.text;
}

TEST(AccountDefinitionTest, FullRecordRoundTripsAndMatchesTheValueReader) {
  // Written in compact form and in the record's own key order, because the test expects this exact
  // text back. A new member has to be inserted at its place in that order.
  const std::string full =
      R"({"slug":"a","displayName":"A社","status":"paused","icon":"🅰","accountType":"B",)"
      R"("appConfig":"accounts/a/app.json","enabledAssetTypes":["image","video"],)"
      R"("app":{"schemaVersion":1,"tabs":{"script":{"enabled":true,"multipleTakes":false},)"
      R"("insights":{"enabled":true,"workflow":"post-learning-v1","knowledgeFile":"k","analysesFile":"p"}}},)"
      R"("metaBusiness":{"businessId":"1","assetId":"2","facebookPageName":"f","instagramUsername":"i",)"
      R"("threadsUsername":"t","notes":"n"},"platformProfiles":{"threads":{"username":"u","url":"l","notes":"n"}}})";
  EXPECT_EQ(read_then_write<domain::AccountDefinition>(full), full);
  // Parsing into `nlohmann::json` sorts object keys by name, so this path receives the members in
  // a different order from the text. Equal records show that reading does not depend on key order.
  const auto from_value = json::read_value<domain::AccountDefinition>(nlohmann::json::parse(full));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, *json::read_text<domain::AccountDefinition>(full));
  EXPECT_EQ(from_value->account_type, domain::AccountType::b);
  EXPECT_EQ(domain::account_type_text(domain::AccountType::c), "C");
  std::string out;
  json::write_into(*from_value, out);
  // The sorted keys of the parsed value leave no trace: the writer takes its order from the
  // record.
  EXPECT_EQ(out, full);
}

}  // namespace
