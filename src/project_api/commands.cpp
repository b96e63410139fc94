/*
 * Enters the project service's session, request and media handlers in the command table, each
 * under its command name, as asynchronous, with the names of its arguments.
 */
#include "project_api/commands.h"

#include "command_table/command_table.h"
#include "project_api/client.h"
#include "project_api/media.h"
#include "project_api/sessions.h"

namespace project_api {

void register_commands(command_table::CommandTable& table) {
  table.add("tolmira_project_sessions", command_table::Mode::async, &tolmira_project_sessions);
  table.add("tolmira_join_project", command_table::Mode::async, &tolmira_join_project, "key", "operatingSystem",
            "appVersion", "termsVersion");
  table.add("tolmira_leave_project", command_table::Mode::async, &tolmira_leave_project, "projectId");
  table.add("tolmira_project_api_request", command_table::Mode::async, &tolmira_project_api_request, "request");
  // The names follow the handler's parameter order: project_id, media_id, file_path. All three are
  // strings, so the types would not reveal a swapped pair.
  table.add("tolmira_upload_project_media", command_table::Mode::async, &tolmira_upload_project_media, "projectId",
            "mediaId", "filePath");
  table.add("tolmira_download_project_media", command_table::Mode::async, &tolmira_download_project_media, "projectId",
            "mediaId", "outputPath");
}

}  // namespace project_api
