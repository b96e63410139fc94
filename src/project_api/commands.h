#pragma once
// The project service commands of the command table.

namespace lib {
class CommandTable;
}

namespace project_api {

// Adds tolmira_project_api_request, tolmira_join_project, tolmira_leave_project and
// tolmira_project_sessions, all asynchronous and failing with plain strings.
void register_commands(lib::CommandTable& table);

}  // namespace project_api
