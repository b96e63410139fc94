#pragma once
// The repository's posting tools (node scripts under tools/posting) are the only way the posting
// and connection commands reach the schedule, the platforms and the stored credentials. This is
// the layer they share: the checked root, the PATH handed to every tool, one tool run with its
// parsed answer, the cloud-or-local question, and the error record of the posting commands.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"
#include "command_table/runtime.h"
#include "posting/error_codes.h"

namespace posting::commands {

// The error record of the posting and manual-source commands: a code and a message, no path.
[[nodiscard]] domain::LibraryError posting_error(std::string_view code, std::string message);
// The failed result of a command of this area, for the refusals written in place.
[[nodiscard]] inline std::unexpected<domain::LibraryError> posting_refusal(std::string_view code, std::string message) {
  return std::unexpected(posting_error(code, std::move(message)));
}

// The root a command received, with every symbolic link, "." and ".." resolved, refused unless
// it holds a tools/posting directory. Every tool runs there and every posting path starts there.
[[nodiscard]] std::expected<std::filesystem::path, domain::LibraryError> canonical_posting_root(
    std::string_view root, platform::FileOps& ops = platform::system_file_ops());

// The PATH of every child tool: the inherited entries in order (none when PATH is unset), then
// "/opt/homebrew/bin" and "/usr/local/bin" where no entry names the same directory. Entries
// compare by path components, so "/usr/local/bin/" counts as present. Joining cannot fail here:
// the entries come from splitting at ":" and the two additions hold none.
[[nodiscard]] std::string macos_posting_tool_path(const std::optional<std::string>& inherited);

// Runs `script` (root-relative, "tools/posting/cloud.mjs") with node in `root`, the arguments in
// order, `input` on standard input (the null device without one), and returns the trimmed
// standard output parsed as one JSON value. Blocks until the tool ends: call it on the blocking
// pool. node is found only in the absolute entries of the tool PATH and started by its path.
[[nodiscard]] std::expected<json::Value, domain::LibraryError> run_posting_tool(
    const std::filesystem::path& root, std::string_view script, const std::vector<std::string>& arguments,
    const std::optional<std::string>& input);

// Whether the tools keep the schedule in the cloud: "cloud.mjs config-status" answered an object
// whose "configured" is true. Any failure or other answer is false. Asked anew on every call.
[[nodiscard]] bool cloud_posting_configured(const std::filesystem::path& root);

// A post id or account slug as the posting commands accept it: 1 to 100 bytes of "a".."z",
// "0".."9" and "-", the first not "-" (the tools read their arguments as options, and a post id
// "--live" would turn a dry run into a live publication).
[[nodiscard]] bool is_posting_slug(std::string_view text);
// The same bytes, "-" allowed first: the account slugs and post ids of the manual post sources and
// the posting preview, which name directories and schedule entries but never reach a tool's
// arguments.
[[nodiscard]] bool is_post_identifier(std::string_view text);

// The blocking half of a posting command (a thread of its own for as long as its tool runs);
// work that could not be run or joined is posting_tool_failed.
template <class F>
std::expected<json::Value, domain::LibraryError> on_blocking_pool(F&& work) {
  return command_table::on_blocking_pool_or(codes::posting_tool_failed, "実行スレッドが停止しました",
                                            std::forward<F>(work));
}

}  // namespace posting::commands
