/*
 * Checks the JSON that reports problems with the library, and the UTF-8 repair applied to paths
 * shown in it. A `LibraryError` is first turned into a JSON value, so its keys come out sorted,
 * while validation issues and the health record are written straight into a caller's string in
 * declared order. In both routes an absent optional member leaves its key out.
 */
#include "domain/library_error.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Goes through the value and not a direct writer, which is why the tests expect `assetId` first
// and `path` last.
std::string error_json(const domain::LibraryError& error) { return json::write(domain::library_error_to_value(error)); }

TEST(LibraryErrorValue, WritesPresentKeysInByteOrderAndOmitsAbsentOnes) {
  struct Case {
    const char* name;
    domain::LibraryError error;
    const char* expected;
  };
  // The constructor takes code, message, path, asset and field in that order, unlike the sorted
  // output; the distinct letters in the second row would expose a swap. An empty string set
  // through `at_field` counts as present, so its key is written.
  const Case cases[] = {
      {"code and message only", domain::LibraryError("invalid_root", "ルートが不正です。"),
       R"({"code":"invalid_root","message":"ルートが不正です。"})"},
      {"every member", domain::LibraryError("c", "m", "p", "a", "f"),
       R"({"assetId":"a","code":"c","field":"f","message":"m","path":"p"})"},
      {"empty optional member stays present", domain::LibraryError("c", "m").at_field(""),
       R"({"code":"c","field":"","message":"m"})"},
      {"asset and path", domain::LibraryError("c", "m").at_path_text("/r/public").at_asset("x-1"),
       R"({"assetId":"x-1","code":"c","message":"m","path":"/r/public"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_json(c.error), c.expected) << c.name;
  }
}

TEST(LibraryErrorValue, EscapesOnlyWhatJsonNeedsAndKeepsJapaneseAsUtf8) {
  const auto error = domain::LibraryError("knowledge_invalid", "知見を\"読めません\": 1行目\n\t\\ \x01");
  EXPECT_EQ(error_json(error),
            "{\"code\":\"knowledge_invalid\",\"message\":\"知見を\\\"読めません\\\": 1行目\\n\\t\\\\ \\u0001\"}");
}

TEST(LibraryErrorValue, NoKeyHoldsNull) {
  const auto value = domain::library_error_to_value(domain::LibraryError("c", "m"));
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value.size(), 2u);
  for (const auto& [key, member] : value.items()) EXPECT_TRUE(member.is_string()) << key;
}

TEST(LibraryErrorBuilders, PathIsDisplayTextWithIllFormedBytesReplaced) {
  // The literal is split after `\xFF` because a hex escape takes in every hex digit that follows,
  // and the `b` would become part of it. The expected text is split for the same reason.
  const auto error =
      domain::LibraryError("c", "m").at_path(std::filesystem::path("/r/a\xFF"
                                                                   "b/素材"));
  EXPECT_EQ(error.path,
            "/r/a\xEF\xBF\xBD"
            "b/素材");
  EXPECT_EQ(domain::with_cause("素材ライブラリのルートを開けません", "No such file or directory"),
            "素材ライブラリのルートを開けません: No such file or directory");
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedPrefixOnce) {
  struct Case {
    std::string in;
    std::string out;
  };
  // U+FFFD, the replacement character, encoded in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // The number of marks depends on how far a sequence could still have been valid. `E3 81` is a
  // proper start, so it yields one mark. After `ED` the next byte may be at most `9F`, so `A0`
  // already breaks it and the three bytes are marked one by one.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"日本語", "日本語"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // a four-byte character
      {"a\x80z", "a" + r + "z"},                      // lone continuation byte
      {"a\xE3\x81z", "a" + r + "z"},                  // truncated three-byte sequence: one mark
      {"\xC0\xAF", r + r},                            // overlong lead is never valid
      {"\xED\xA0\x80", r + r + r},                    // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},            // above U+10FFFF
      {"end\xE3", "end" + r},                         // cut at the end
  };
  for (const auto& c : cases) EXPECT_EQ(platform::lossy_utf8(c.in), c.out) << c.in;
}

domain::ValidationIssue full_issue() {
  return domain::ValidationIssue{"invalid_id", "IDが不正です。", "bad id", "/r/public/a.asset.json", "id"};
}

TEST(ValidationIssueWriter, WritesDeclaredOrderWithAssetIdBeforePath) {
  // The existing text must survive, as the writer appends and does not replace.
  std::string out = "prefix:";
  domain::write_validation_issue(full_issue(), out);
  EXPECT_EQ(
      out,
      R"(prefix:{"code":"invalid_id","message":"IDが不正です。","assetId":"bad id","path":"/r/public/a.asset.json","field":"id"})");

  std::string bare;
  domain::write_validation_issue(domain::ValidationIssue{"c", "m", std::nullopt, "p", std::nullopt}, bare);
  EXPECT_EQ(bare, R"({"code":"c","message":"m","path":"p"})");
}

TEST(LibraryHealthWriter, WritesCompactRecordWithErrorsArray) {
  std::string healthy;
  domain::write_library_health(domain::LibraryHealth{true, 0, "unknown", {}}, healthy);
  EXPECT_EQ(healthy, R"({"ok":true,"assetCount":0,"validatedAt":"unknown","errors":[]})");

  std::string broken;
  // 18446744073709551615 is the largest u64 and must appear digit for digit, which a detour
  // through a double would not preserve. The second issue also lacks a path, so its object shrinks
  // to code and message.
  domain::write_library_health(
      domain::LibraryHealth{
          false, 18446744073709551615ull, "2024-05-01T00:00:00Z", {full_issue(), {"c", "m", {}, {}, {}}}},
      broken);
  EXPECT_EQ(
      broken,
      R"({"ok":false,"assetCount":18446744073709551615,"validatedAt":"2024-05-01T00:00:00Z","errors":[)"
      R"({"code":"invalid_id","message":"IDが不正です。","assetId":"bad id","path":"/r/public/a.asset.json","field":"id"},)"
      R"({"code":"c","message":"m"}]})");
  EXPECT_TRUE(json::parse(broken).has_value());
}

}  // namespace
