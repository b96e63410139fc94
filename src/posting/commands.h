#pragma once
// The posting and connection commands: change a planned post's status, publish it, and connect or
// check an account's Meta and Threads access. Each checks its arguments as received (nothing is
// trimmed), then the root, then runs one posting tool on the blocking pool and answers the tool's
// JSON unchanged. The two credentials a user types reach the tool only on its standard input.

#include <expected>
#include <optional>
#include <string>

#include "domain/library_error.h"
#include "json/json.h"

namespace command_table {
class CommandTable;
}

namespace posting::commands {

using PostingResult = std::expected<json::Value, domain::LibraryError>;

[[nodiscard]] PostingResult set_post_status(std::string root, std::string post_id, std::string status);
[[nodiscard]] PostingResult publish_scheduled_post(std::string root, std::string post_id, bool live,
                                                   std::optional<bool> now);
[[nodiscard]] PostingResult connect_meta(std::string root, std::string account, std::optional<std::string> page_id);
[[nodiscard]] PostingResult meta_app_status(std::string root);
[[nodiscard]] PostingResult save_meta_app_credentials(std::string root, std::string app_id, std::string app_secret);
[[nodiscard]] PostingResult connect_threads(std::string root, std::string account);
[[nodiscard]] PostingResult save_threads_token(std::string root, std::string account, std::string access_token);
[[nodiscard]] PostingResult verify_meta_connection(std::string root, std::string account);

}  // namespace posting::commands

namespace posting {

// Adds the eight commands above and the two schedule commands, all asynchronous, then the two
// manual-source store commands, the source preview and the posting preview.
void register_commands(command_table::CommandTable& table);

}  // namespace posting
