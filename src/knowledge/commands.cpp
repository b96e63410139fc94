/*
 * Adds the two account knowledge commands to the command table, passing the page's named arguments
 * to load and save, which do the work and shape the result.
 */
#include "knowledge/commands.h"

#include <utility>

#include "command_table/command_table.h"
#include "knowledge/knowledge.h"

namespace knowledge {

void register_commands(command_table::CommandTable& table) {
  table.add("load_account_knowledge", command_table::Mode::sync, &load, "root", "account");
  // A lambda, because save has a fourth parameter whose default is lost through a function
  // pointer.
  table.add(
      "save_account_knowledge", command_table::Mode::sync,
      [](std::string root, std::string account, json::Value document) {
        return save(std::move(root), std::move(account), std::move(document));
      },
      "root", "account", "knowledgeDocument");
}

}  // namespace knowledge
