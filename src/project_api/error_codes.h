#pragma once
// Every failure code of the project service client, named once. A failure is a
// domain::ServiceError with one of these codes (or a code the service itself answered); the page
// reads the code as it is, so each text here is part of the client's contract.

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/service_error.h"

namespace project_api {

using domain::ServiceError;

namespace codes {

// Requests: the client, the path, method and header rules, the exchange and its answer.
inline constexpr std::string_view client_failed = "tolmira_project_api_client_failed";
inline constexpr std::string_view path_not_allowed = "tolmira_project_api_path_not_allowed";
inline constexpr std::string_view invalid_path = "tolmira_project_api_invalid_path";
inline constexpr std::string_view method_not_allowed = "tolmira_project_api_method_not_allowed";
inline constexpr std::string_view header_not_allowed = "tolmira_project_api_header_not_allowed";
inline constexpr std::string_view invalid_header_value = "tolmira_project_api_invalid_header_value";
inline constexpr std::string_view request_failed = "tolmira_project_api_request_failed";
inline constexpr std::string_view response_failed = "tolmira_project_api_response_failed";
inline constexpr std::string_view unexpected_response_origin = "tolmira_project_api_unexpected_response_origin";
// Followed by the HTTP status of a refused answer: "tolmira_api_error_404".
inline constexpr std::string_view api_error_prefix = "tolmira_api_error_";

// The stored sessions.
inline constexpr std::string_view session_missing = "tolmira_project_session_missing";
inline constexpr std::string_view sessions_invalid = "tolmira_project_sessions_invalid";
inline constexpr std::string_view storage_unavailable = "tolmira_secure_storage_unavailable";
inline constexpr std::string_view storage_read_failed = "tolmira_secure_storage_read_failed";
inline constexpr std::string_view storage_write_failed = "tolmira_secure_storage_write_failed";
inline constexpr std::string_view storage_delete_failed = "tolmira_secure_storage_delete_failed";

// Joining, leaving and listing projects.
inline constexpr std::string_view operating_system_invalid = "tolmira_operating_system_invalid";
inline constexpr std::string_view join_request_failed = "tolmira_join_request_failed";
inline constexpr std::string_view join_response_failed = "tolmira_join_response_failed";
inline constexpr std::string_view join_response_invalid = "tolmira_join_response_invalid";
inline constexpr std::string_view leave_failed = "tolmira_leave_failed";
inline constexpr std::string_view project_response_invalid = "tolmira_project_response_invalid";

// Media upload and download.
inline constexpr std::string_view media_type_failed = "tolmira_media_type_failed";
inline constexpr std::string_view media_type_unsupported = "tolmira_media_type_unsupported";
inline constexpr std::string_view media_file_unavailable = "tolmira_media_file_unavailable";
inline constexpr std::string_view media_file_size_invalid = "tolmira_media_file_size_invalid";
inline constexpr std::string_view media_read_failed = "tolmira_media_read_failed";
inline constexpr std::string_view media_hash_failed = "tolmira_media_hash_failed";
inline constexpr std::string_view media_start_failed = "tolmira_media_start_failed";
inline constexpr std::string_view media_upload_id_missing = "tolmira_media_upload_id_missing";
inline constexpr std::string_view media_part_failed = "tolmira_media_part_failed";
inline constexpr std::string_view media_complete_failed = "tolmira_media_complete_failed";
inline constexpr std::string_view media_download_failed = "tolmira_media_download_failed";
inline constexpr std::string_view media_output_path_invalid = "tolmira_media_output_path_invalid";
inline constexpr std::string_view media_output_unavailable = "tolmira_media_output_unavailable";
inline constexpr std::string_view media_write_failed = "tolmira_media_write_failed";

}  // namespace codes

// The code of an answer refused for its status alone.
inline std::string api_error_code(std::uint16_t status) {
  return std::string(codes::api_error_prefix) + std::to_string(status);
}

}  // namespace project_api
