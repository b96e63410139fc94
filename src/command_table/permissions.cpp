/*
 * Decides whether a window may call a plug-in command, by two independent tests: the window's
 * label must match one of a few patterns, and the command's full name must be in a fixed list.
 * Both lists are built at compile time and joined into one set that callers get by reference and
 * pass to the check. Every listed command is open to every matching window; there are no rights
 * per window. A refusal comes back as text naming the command and the label.
 */
#include "command_table/permissions.h"

#include <algorithm>
#include <array>

namespace command_table {

namespace {

// A pattern without a star matches only the identical label, so "main" admits one window, while
// "ai-chat-*" admits every label with that prefix, even the bare "ai-chat-".
constexpr std::array<std::string_view, 3> patterns{"main", "ai-chat-*", "template-editor-*"};

// Sorted byte-wise, so membership is a binary search.
constexpr auto commands = [] {
  // The size must equal the number of entries. One entry too many does not compile, but one too
  // few leaves an empty view that sorts to the front and makes the empty command name a member.
  std::array<std::string_view, 106> list{
      // app
      "plugin:app|bundle_type",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|shell_version",
      "plugin:app|supports_multiple_windows",
      "plugin:app|version",
      // dialog (its question dialog "ask" is left out on purpose)
      "plugin:dialog|confirm",
      "plugin:dialog|message",
      "plugin:dialog|open",
      "plugin:dialog|save",
      // event
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      // http, scoped to the orchestrator origin by the plug-in
      "plugin:http|fetch",
      "plugin:http|fetch_cancel",
      "plugin:http|fetch_cancel_body",
      "plugin:http|fetch_read_body",
      "plugin:http|fetch_send",
      // image
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      // menu
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      // opener, URLs limited by the plug-in to mailto:, tel:, http:// and https://
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      // path
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      // resources
      "plugin:resources|close",
      // tray
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      // webview
      "plugin:webview|create_webview_window",
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      // window
      "plugin:window|activity_name",
      "plugin:window|available_monitors",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|scene_identifier",
      "plugin:window|set_focus",
      "plugin:window|show",
      "plugin:window|theme",
      "plugin:window|title",
  };
  // The entries are grouped by plug-in for reading, so a new one may go anywhere; this sort gives
  // the order the binary search relies on.
  std::sort(list.begin(), list.end());
  return list;
}();

}  // namespace

const PermissionSet& program_permissions() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language makes that first initialisation thread-safe.
  static const PermissionSet set{patterns, commands};
  return set;
}

// The whole label must match, case-sensitively. With "ai-chat-*" and "ai-chat-7", the star is met
// at index 8, first takes nothing, then is widened over "7", which ends both texts.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Glob with "*" only: greedy match with backtracking to the last star.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    // Tested before the literal comparison, so a star in the pattern stays a wildcard even where
    // the label itself holds a "*".
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more character and retries the pattern after it. `resume`
      // only grows, so the loop ends.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern text left over means the label was too short: "mai" stops at index 3 of "main" and is
  // refused.
  return p == pattern.size();
}

// `set.commands` must be sorted byte-wise, or the binary search can miss a listed name. An unknown
// window and an unlisted command give the same message, so the text does not tell which test
// failed.
std::expected<void, std::string> authorize(const PermissionSet& set, std::string_view label, std::string_view command) {
  bool window_known = std::any_of(set.window_patterns.begin(), set.window_patterns.end(),
                                  [&](std::string_view pattern) { return label_matches(pattern, label); });
  if (window_known && std::binary_search(set.commands.begin(), set.commands.end(), command)) return {};
  return std::unexpected(std::string(command) + " not allowed on window \"" + std::string(label) + "\"");
}

}  // namespace command_table
