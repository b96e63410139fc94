/*
 * Pins the reading and writing of a script tab and the records nested in it. The cases go through
 * `read_then_write`, which returns either the record's compact output or the error with its
 * position, so a table row needs just two strings. Option cases are made by replacing a piece of
 * one sample text. The expected columns count bytes, so changing the sample, even by one Japanese
 * character of three bytes, moves them.
 */
#include "domain/script_tab.h"

#include <gtest/gtest.h>

#include <string>

#include "domain/tests/record_read.h"

namespace {

using domain::testing::read_then_write;

// Already in declared order and without whitespace, so an unchanged read and write gives back the
// same 215 bytes. The telop's `lineIndex` of 99 points past the three lines on purpose for the
// tests: the reader does not compare the two.
constexpr const char* kOption =
    R"({"id":"s1","title":"題","concept":"c","estimatedSeconds":30,"lines":["一","二","三"],)"
    R"("telops":[{"lineIndex":99,"text":"t","role":"hook"}],"shotGuide":["g"],)"
    R"("storyboard":{"path":"sb.png","alt":"","panelCount":3}})";

// Replaces only the first occurrence. If `replace` is not found, the sample comes back unchanged,
// so the pattern has to match its spelling exactly, without added spaces.
std::string option_with(const std::string& replace, const std::string& with) {
  std::string text = kOption;
  const auto at = text.find(replace);
  if (at != std::string::npos) text.replace(at, replace.size(), with);
  return text;
}

TEST(ScriptTabTest, TabDefaultsAndOmissions) {
  struct Case {
    const char* text;
    std::string expected;
  };
  // Only `enabled` is required. Null stands for absent on optionals such as `workflow`, but not on
  // lists or on `multipleTakes`, which may be left out yet not be null. On output empty lists
  // vanish while `multipleTakes` is written even when false. No relation between values is
  // checked, so a `min` of 30 with a `max` of 15 passes. An array fills the members in declared
  // order and may stop early once the required ones are there; an eighth item is one too many.
  const Case cases[] = {
      {R"({"enabled": true})", R"({"enabled":true,"multipleTakes":false})"},
      {"{}", "error: missing field `enabled` at line 1 column 2"},
      {R"({"enabled": false, "workflow": null, "shareUrl": "https://x", "accept": [], "scripts": []})",
       R"({"enabled":false,"shareUrl":"https://x","multipleTakes":false})"},
      {R"({"enabled": true, "workflow": "other-v9", "accept": ["video/mp4"], "multipleTakes": true,
           "durationSeconds": {"min": 30, "max": 15}, "extra": {"deep": [1]}})",
       R"({"enabled":true,"workflow":"other-v9","accept":["video/mp4"],"multipleTakes":true,)"
       R"("durationSeconds":{"min":30,"max":15}})"},
      {R"({"enabled": true, "accept": null})", "error: invalid type: null, expected a sequence at line 1 column 32"},
      {R"({"enabled": true, "scripts": null})", "error: invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"enabled": true, "multipleTakes": null})",
       "error: invalid type: null, expected a boolean at line 1 column 39"},
      {R"({"enabled": "true"})", "error: invalid type: string \"true\", expected a boolean at line 1 column 18"},
      {R"({"enabled": true, "durationSeconds": {"min": 30}})", "error: missing field `max` at line 1 column 48"},
      {R"({"enabled": true, "durationSeconds": [30]})",
       "error: invalid length 1, expected struct AccountDurationRange with 2 elements at line 1 column 41"},
      {R"([true, "recorded-footage-v1"])",
       R"({"enabled":true,"workflow":"recorded-footage-v1","multipleTakes":false})"},
      {R"([true, null, null, [], false, null, [], 1])", "error: trailing characters at line 1 column 41"},
      {R"([])", "error: invalid length 0, expected struct AccountScriptTabConfig with 7 elements at line 1 column 2"},
      {"null", "error: invalid type: null, expected struct AccountScriptTabConfig at line 1 column 4"},
      {R"({"enabled": true, "workflow": null, "workflow": "x"})",
       "error: duplicate field `workflow` at line 1 column 47"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_then_write<domain::AccountScriptTabConfig>(c.text), c.expected) << c.text;
  }
}

TEST(ScriptTabTest, OptionRules) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Empty `telops` and `shotGuide` are written back, while empty `supportingFootage`,
  // `cutPreviews` and `knowledgeRefs` are left out. A missing field is reported at the closing
  // brace of the object that lacks it: removing the 14 bytes of the title leaves 201 of 215, hence
  // column 201. In array form the reported length is the index of the first required item not
  // found: seven items give 8, because the eighth, `supportingFootage`, has a default and the
  // ninth, `storyboard`, does not.
  const Case cases[] = {
      {kOption, R"({"id":"s1","title":"題","concept":"c","estimatedSeconds":30,"lines":["一","二","三"],)"
                R"("telops":[{"lineIndex":99,"text":"t","role":"hook"}],"shotGuide":["g"],)"
                R"("storyboard":{"path":"sb.png","alt":"","panelCount":3}})"},
      {option_with(R"("telops":[{"lineIndex":99,"text":"t","role":"hook"}],"shotGuide":["g"])",
                   R"("telops":[],"shotGuide":[],"supportingFootage":[],"editPreview":null,"cutPreviews":[],)"
                   R"("knowledgeRefs":[])"),
       R"({"id":"s1","title":"題","concept":"c","estimatedSeconds":30,"lines":["一","二","三"],"telops":[],)"
       R"("shotGuide":[],"storyboard":{"path":"sb.png","alt":"","panelCount":3}})"},
      {option_with(R"("estimatedSeconds":30)", R"("estimatedSeconds":30.0)"),
       "error: invalid type: floating point `30.0`, expected u32 at line 1 column 62"},
      {option_with(R"("estimatedSeconds":30)", R"("estimatedSeconds":"30")"),
       "error: invalid type: string \"30\", expected u32 at line 1 column 62"},
      {option_with(R"("estimatedSeconds":30)", R"("estimatedSeconds":-1)"),
       "error: invalid value: integer `-1`, expected u32 at line 1 column 60"},
      {option_with(R"("estimatedSeconds":30)", R"("estimatedSeconds":4294967295)"),
       option_with(R"("estimatedSeconds":30)", R"("estimatedSeconds":4294967295)")},
      {option_with(R"("estimatedSeconds":30)", R"("estimatedSeconds":4294967296)"),
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 68"},
      {option_with(R"("telops":[{"lineIndex":99,"text":"t","role":"hook"}],)", ""),
       "error: missing field `telops` at line 1 column 162"},
      {option_with(R"("title":"題",)", ""), "error: missing field `title` at line 1 column 201"},
      {option_with(R"("text":"t")", R"("txt":"t")"), "error: missing field `text` at line 1 column 139"},
      {option_with(R"("lineIndex":99)", R"("lineIndex":-1)"),
       "error: invalid value: integer `-1`, expected u64 at line 1 column 114"},
      {option_with(R"("lines":["一","二","三"])", R"("lines":[],"lines":[])"),
       "error: duplicate field `lines` at line 1 column 80"},
      {option_with(R"("lines":["一","二","三"])", R"("Lines":[])"),
       "error: missing field `lines` at line 1 column 198"},
      {option_with(R"("panelCount":3})", R"("panelCount":3,"panels":[{"lineIndexes":[]}]})"),
       "error: missing field `heading` at line 1 column 242"},
      {option_with(R"("storyboard":{"path":"sb.png","alt":"","panelCount":3})", R"("storyboard":["sb.png",""])"),
       "error: invalid length 2, expected struct AccountScriptStoryboard with 4 elements at line 1 column 186"},
      {R"(["s1","t","c",1,[],[],[]])",
       "error: invalid length 8, expected struct AccountScriptOption with 13 elements at line 1 column 25"},
  };
  for (const Case& c : cases) {
    // The input is printed on failure, since these rows have no name.
    EXPECT_EQ(read_then_write<domain::AccountScriptOption>(c.text), c.expected) << c.text;
  }
  // Missing both `title` and `storyboard` names `title`, the first in declared order.
  std::string both = option_with(R"("title":"題",)", "");
  // Cuts the text from the comma before `storyboard` and closes the object again. That removes 55
  // of the 201 bytes left without the title, so the new closing brace is at column 146.
  both = both.substr(0, both.find(R"(,"storyboard")")) + "}";
  EXPECT_EQ(read_then_write<domain::AccountScriptOption>(both), "error: missing field `title` at line 1 column 146");
}

TEST(ScriptTabTest, NestedRecordsWriteTheirOmissions) {
  // Holds the required members only, in output order, so the text doubles as its own expected
  // result.
  const std::string footage =
      R"({"id":"f1","lineIndex":1,"label":"手元","shotInstruction":"撮る","editPurpose":"illustration",)"
      R"("displayMode":"inset","anchor":"tail","preferredDurationMs":1500})";
  EXPECT_EQ(read_then_write<domain::AccountScriptSupportingFootage>(footage), footage);
  // Dropping the last character removes the closing brace, so further members can be appended. The
  // null `assetPath` disappears while `assetAlt` stays: neither depends on the other.
  EXPECT_EQ(read_then_write<domain::AccountScriptSupportingFootage>(footage.substr(0, footage.size() - 1) +
                                                                    R"(,"assetPath":null,"assetAlt":"動画"})"),
            footage.substr(0, footage.size() - 1) + R"(,"assetAlt":"動画"})");
  // `bounds` is not declared for this record, so it is read over and not written back.
  EXPECT_EQ(read_then_write<domain::AccountScriptEditPreview>(R"({"path":"p.png","alt":"a","bounds":[0,0,1,1]})"),
            R"({"path":"p.png","alt":"a"})");
  // The array form follows the declared order, and the null in the last place, `bRollInset`, is
  // treated like an absent key.
  EXPECT_EQ(read_then_write<domain::AccountScriptStoryboardPanel>(
                R"([[0, 2], "h", "talk", "me", "こんにちは", "close", "smile", null])"),
            R"({"lineIndexes":[0,2],"heading":"h","mode":"talk","speaker":"me","spokenText":"こんにちは",)"
            R"("camera":"close","direction":"smile"})");
  // `role` may be missing from a cue, and `anchor` is still written.
  EXPECT_EQ(read_then_write<domain::AccountScriptTelopCue>(R"({"lineIndex": 0, "text": "t", "anchor": "lead"})"),
            R"({"lineIndex":0,"text":"t","anchor":"lead"})");
}

TEST(ScriptTabTest, RoundTripOfAFullTabIsByteExact) {
  // Gives each optional member and list a value, so no omission rule applies and the output must
  // equal the input byte for byte. A newly declared member should be added here as well, or the
  // round trip will not cover it.
  const std::string full =
      R"({"enabled":true,"workflow":"recorded-footage-v1","shareUrl":"https://example.test/s","accept":["video/*"],)"
      R"("multipleTakes":true,"durationSeconds":{"min":15,"max":60},"scripts":[{"id":"s1","title":"t","concept":"c",)"
      R"("estimatedSeconds":45,"lines":["a","b"],"telops":[{"lineIndex":0,"text":"x","role":"hook","anchor":"lead"}],)"
      R"("shotGuide":["g1","g2"],"supportingFootage":[{"id":"f","lineIndex":1,"label":"l","shotInstruction":"s",)"
      R"("editPurpose":"e","displayMode":"full-frame","anchor":"lead","preferredDurationMs":800,"assetPath":"v.mp4",)"
      R"("assetAlt":"v"}],"storyboard":{"path":"sb.png","alt":"sb","panelCount":1,"panels":[{"lineIndexes":[0],)"
      R"("heading":"h","mode":"m","speaker":"s","spokenText":"t","camera":"c","direction":"d","bRollInset":"b"}]},)"
      R"("editPreview":{"path":"e.png","alt":"e"},"cutPreviews":[{"path":"c.png","alt":"c"}],"rationale":"r",)"
      R"("knowledgeRefs":["k"]}]})";
  EXPECT_EQ(read_then_write<domain::AccountScriptTabConfig>(full), full);
  // The same text is also read through a parsed value, to show that both readers build equal
  // records.
  const auto value = json::read_value<domain::AccountScriptTabConfig>(nlohmann::json::parse(full));
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, *json::read_text<domain::AccountScriptTabConfig>(full));
}

}  // namespace
