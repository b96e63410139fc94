#pragma once
// The blueprint commands: thin forwarders to the blueprint store.

#include <expected>
#include <string>

#include "domain/library_error.h"
#include "json/json.h"

namespace command_table {
class CommandTable;
}

namespace teacher_blueprints::commands {

std::expected<json::Value, domain::LibraryError> load_teacher_video_blueprints(std::string root, std::string account);
std::expected<json::Value, domain::LibraryError> save_teacher_video_blueprint(std::string root, std::string account,
                                                                              json::Value blueprint);

}  // namespace teacher_blueprints::commands

namespace teacher_blueprints {

// load_teacher_video_blueprints and save_teacher_video_blueprint (synchronous).
void register_commands(command_table::CommandTable& table);

}  // namespace teacher_blueprints
