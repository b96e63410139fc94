/*
 * Pins down the built-in permission set and the rules for checking a command against it. The set's
 * contents are counted by area, then authorize is tried with window labels and commands on both
 * sides of the boundary, including the exact refusal text. The glob matcher for labels is also
 * tested directly, so a wrong pattern can be told apart from a wrong matcher.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "command_table/permissions.h"

namespace command_table {
namespace {

const PermissionSet& set() { return program_permissions(); }

TEST(Permissions, HoldsThe106CommandsByArea) {
  ASSERT_EQ(set().commands.size(), 106u);
  std::map<std::string, int> per_area;
  for (std::string_view command : set().commands) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    // The area lies between the seven characters of "plugin:" and the bar: in
    // "plugin:dialog|confirm" the bar is at 13, so 6 characters give "dialog".
    per_area[std::string(command.substr(7, command.find('|') - 7))]++;
  }
  // These counts add up to 106, so a command added to or removed from the set needs both numbers
  // changed.
  const std::map<std::string, int> expected{{"app", 8},       {"dialog", 4}, {"event", 4},   {"http", 5},
                                            {"image", 5},     {"menu", 22},  {"opener", 2},  {"path", 8},
                                            {"resources", 1}, {"tray", 12},  {"webview", 5}, {"window", 30}};
  EXPECT_EQ(per_area, expected);
  EXPECT_TRUE(std::is_sorted(set().commands.begin(), set().commands.end()));
  // Comparing neighbours finds every duplicate only because the list is sorted.
  EXPECT_EQ(std::adjacent_find(set().commands.begin(), set().commands.end()), set().commands.end());
}

TEST(Permissions, TheThreeLabelPatternsShareOneSet) {
  // "ai-chat-" and "template-editor-" show that the part after the final hyphen may be empty.
  for (const char* label : {"main", "ai-chat-", "ai-chat-acme", "template-editor-", "template-editor-a_b-c"}) {
    EXPECT_TRUE(authorize(set(), label, "plugin:dialog|confirm")) << label;
    EXPECT_TRUE(authorize(set(), label, "plugin:webview|create_webview_window")) << label;
    EXPECT_TRUE(authorize(set(), label, "plugin:window|set_focus")) << label;
  }
  // Near misses: text before or after "main", a prefix without its final hyphen, and a different
  // letter case.
  for (const char* label : {"", "mainx", "xmain", "ai-chat", "template-editor", "Main", "automation-1"}) {
    auto refused = authorize(set(), label, "plugin:dialog|confirm");
    ASSERT_FALSE(refused) << label;
    EXPECT_EQ(refused.error(), "plugin:dialog|confirm not allowed on window \"" + std::string(label) + "\"");
  }
}

TEST(Permissions, RefusesCommandsOutsideTheSet) {
  // A known area is not enough: "plugin:window|close" is refused though other window commands are
  // allowed.
  for (const char* command : {"plugin:dialog|ask", "plugin:shell|execute", "plugin:fs|read_file", "plugin:window|close",
                              "plugin:webview|internal_toggle_devtools_x", "plugin:dialog"}) {
    auto refused = authorize(set(), "main", command);
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error(), std::string(command) + " not allowed on window \"main\"");
  }
}

TEST(Permissions, LabelGlob) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // A star may match nothing, even doubled, but the pattern must cover the whole label: "a*c"
  // fails on "abcd" because of the trailing d.
  const Case cases[] = {{"a*", "a", true},      {"a*", "abc", true}, {"*c", "abc", true}, {"a*c", "abxc", true},
                        {"a*c", "abcd", false}, {"a**", "a", true},  {"*", "", true},     {"a", "", false}};
  for (const Case& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

}  // namespace
}  // namespace command_table
