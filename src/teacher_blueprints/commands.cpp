/*
 * Puts the blueprint store's load and save behind named commands; each wrapper passes its
 * arguments on and returns the store's result or error unchanged.
 */
#include "teacher_blueprints/commands.h"

#include <utility>

#include "command_table/command_table.h"
#include "teacher_blueprints/store.h"

namespace teacher_blueprints::commands {

std::expected<json::Value, domain::LibraryError> load_teacher_video_blueprints(std::string root, std::string account) {
  return teacher_blueprints::load(root, account);
}

std::expected<json::Value, domain::LibraryError> save_teacher_video_blueprint(std::string root, std::string account,
                                                                              json::Value blueprint) {
  // Moved rather than copied: save takes the document by value, stamps it and returns it inside
  // the record.
  return teacher_blueprints::save(root, account, std::move(blueprint));
}

}  // namespace teacher_blueprints::commands

namespace teacher_blueprints {

void register_commands(command_table::CommandTable& table) {
  // The names follow the order of the function's parameters, root before account; both are
  // strings, so their types would not reveal a swap.
  table.add("load_teacher_video_blueprints", command_table::Mode::sync,
            &teacher_blueprints::commands::load_teacher_video_blueprints, "root", "account");
  table.add("save_teacher_video_blueprint", command_table::Mode::sync,
            &teacher_blueprints::commands::save_teacher_video_blueprint, "root", "account", "blueprint");
}

}  // namespace teacher_blueprints
