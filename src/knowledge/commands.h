#pragma once
// The two commands of the account knowledge documents.

namespace lib {
class CommandTable;
}

namespace knowledge {

// load_account_knowledge and save_account_knowledge (synchronous).
void register_commands(lib::CommandTable& table);

}  // namespace knowledge
