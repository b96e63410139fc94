// Decodes the three argument records through the command table itself: a reader's message reaches
// the page after "invalid args `{key}` for command `{command}`: ". (domain_tests links
// tolmira_command_table for this file.)

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "domain/asset_inputs.h"
#include "command_table/command_table.h"

namespace {

// Of the three command functions only `update` is reached by a case below. The other two must
// still match the signature, because the table takes the record type to decode from it, but their
// cases fail before the call.
std::expected<std::string, domain::LibraryError> preflight(std::string, domain::RegistrationInput input) {
  return input.source_path;
}
std::expected<std::string, domain::LibraryError> update(std::string, domain::AssetMetadataPatch patch) {
  // An absent label would answer "-", so the expected "x" shows that the label survived decoding.
  return patch.label.value_or("-");
}
std::expected<std::string, domain::LibraryError> search(std::string, domain::AssetSearchQuery query) {
  return query.audience;
}

TEST(CommandTableRecordArgumentsTest, ReaderFailuresTakeTheInvalidArgsForm) {
  command_table::CommandTable table;
  table.add("preflight_registration", command_table::Mode::sync, &preflight, "root", "input");
  table.add("update_asset", command_table::Mode::sync, &update, "root", "patch");
  table.add("search_assets", command_table::Mode::sync, &search, "root", "query");
  struct Case {
    const char* command;
    const char* args;
    command_table::Answer expected;
  };
  // The expected texts are JSON, so a message stands inside its own quotes. An argument error is a
  // plain JSON string even though these functions fail with LibraryError. The misspelt `lable` is
  // refused, not ignored.
  const Case cases[] = {
      {"preflight_registration",
       R"({"root":"/r","input":{}})",
       {false, R"("invalid args `input` for command `preflight_registration`: missing field `sourcePath`")"}},
      {"update_asset",
       R"({"root":"/r","patch":{"lable":"x"}})",
       {false,
        "\"invalid args `patch` for command `update_asset`: unknown field `lable`, expected one of `label`, "
        "`description`, `accountScopes`, `tags`, `recommendedUses`, `avoidUses`, `aliases`, `provenance`, "
        "`origin`\""}},
      {"update_asset", R"({"root":"/r","patch":{"label":"x"}})", {true, R"("x")"}},
      {"search_assets",
       R"({"root":"/r","query":{"audience":"common","page":-1}})",
       {false, R"("invalid args `query` for command `search_assets`: invalid value: integer `-1`, expected u64")"}},
  };
  // Two cases share `update_asset`, so a failure prints the arguments too.
  for (const Case& c : cases) EXPECT_EQ(table.invoke(c.command, c.args), c.expected) << c.command << " " << c.args;
}

}  // namespace
