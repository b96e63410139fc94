#pragma once
// The orchestrator commands of the command table.

namespace command_table {
class CommandTable;
}

namespace central_api {

// central_api_connect and central_api_request (asynchronous), central_api_credential_status and
// central_api_clear_credential (synchronous).
void register_commands(command_table::CommandTable& table);

}  // namespace central_api
