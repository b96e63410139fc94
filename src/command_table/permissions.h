#pragma once
// The permission set of the program's windows: which of the shell's own ("plugin:") commands a
// window may call, by the window's label. The program's own commands need no entry.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace command_table {

struct PermissionSet {
  std::span<const std::string_view> window_patterns;  // "*" stands for any run of characters
  std::span<const std::string_view> commands;         // "plugin:AREA|COMMAND", sorted byte-wise
};

// The one set of the program: "main", "ai-chat-*" and "template-editor-*".
const PermissionSet& program_permissions();

bool label_matches(std::string_view pattern, std::string_view label);

// Success when `label` matches a pattern of `set` and `command` is in it; otherwise the refusal
// text ("… not allowed …").
std::expected<void, std::string> authorize(const PermissionSet& set, std::string_view label, std::string_view command);

}  // namespace command_table
