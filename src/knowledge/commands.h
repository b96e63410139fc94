#pragma once
// The two commands of the account knowledge documents.

namespace command_table {
class CommandTable;
}

namespace knowledge {

// load_account_knowledge and save_account_knowledge (synchronous).
void register_commands(command_table::CommandTable& table);

}  // namespace knowledge
