#pragma once
// The project service commands of the command table.

namespace command_table {
class CommandTable;
}

namespace project_api {

// Adds tolmira_project_api_request, tolmira_join_project, tolmira_leave_project,
// tolmira_project_sessions, tolmira_upload_project_media and tolmira_download_project_media, all
// asynchronous and failing with plain strings.
void register_commands(command_table::CommandTable& table);

}  // namespace project_api
