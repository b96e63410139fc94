#pragma once
// Joining a project with an enrollment key, leaving it, and listing the stored sessions with what
// the service says of each project. Tokens stay here: no result carries one.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/record.h"
#include "platform/utc_time.h"
#include "project_api/error_codes.h"

namespace project_api {

struct JoinSession {
  std::string project_id;
  std::string expires_at;
  std::string token;
};

struct JoinResponse {
  JoinSession session;
  json::Value project;
  json::Value device;
};

struct JoinedProject {
  std::string project_id;
  std::string expires_at;
  json::Value project;
  json::Value device;
};

struct ProjectSessionView {
  std::string project_id;
  std::string joined_at;
  bool available = false;
  json::Value project;  // null when unavailable
  json::Value device;   // null when unavailable
  json::Value platforms = json::Value::array();
  std::optional<std::string> error_code;  // written as null when absent
};

using platform::format_utc;
using platform::iso_now;

std::expected<JoinedProject, ServiceError> tolmira_join_project(std::string key, std::string operating_system,
                                                                std::string app_version, std::string terms_version);
// The answer of a leave that could tell the service nothing, because the stored token cannot be
// sent: the session is removed from this device all the same, and `notSent` says why no request
// went out. A leave that told the service (or found no session) answers null.
struct LeaveUnsent {
  std::string not_sent;
};

std::expected<std::optional<LeaveUnsent>, ServiceError> tolmira_leave_project(std::string project_id);
std::expected<std::vector<ProjectSessionView>, ServiceError> tolmira_project_sessions();

}  // namespace project_api

template <>
struct json::Record<project_api::JoinSession> {
  static constexpr std::string_view name = "JoinSession";
  static constexpr auto members = std::make_tuple(json::field("projectId", &project_api::JoinSession::project_id),
                                                  json::field("expiresAt", &project_api::JoinSession::expires_at),
                                                  json::field("token", &project_api::JoinSession::token));
};

template <>
struct json::Record<project_api::JoinResponse> {
  static constexpr std::string_view name = "JoinResponse";
  static constexpr auto members = std::make_tuple(json::field("session", &project_api::JoinResponse::session),
                                                  json::field("project", &project_api::JoinResponse::project),
                                                  json::field("device", &project_api::JoinResponse::device));
};

template <>
struct json::Record<project_api::JoinedProject> {
  static constexpr std::string_view name = "JoinedProject";
  static constexpr auto members = std::make_tuple(json::field("projectId", &project_api::JoinedProject::project_id),
                                                  json::field("expiresAt", &project_api::JoinedProject::expires_at),
                                                  json::field("project", &project_api::JoinedProject::project),
                                                  json::field("device", &project_api::JoinedProject::device));
};

template <>
struct json::Record<project_api::LeaveUnsent> {
  static constexpr std::string_view name = "LeaveUnsent";
  static constexpr auto members = std::make_tuple(json::field("notSent", &project_api::LeaveUnsent::not_sent));
};

template <>
struct json::Record<project_api::ProjectSessionView> {
  static constexpr std::string_view name = "ProjectSessionView";
  static constexpr auto members =
      std::make_tuple(json::field("projectId", &project_api::ProjectSessionView::project_id),
                      json::field("joinedAt", &project_api::ProjectSessionView::joined_at),
                      json::field("available", &project_api::ProjectSessionView::available),
                      json::field("project", &project_api::ProjectSessionView::project),
                      json::field("device", &project_api::ProjectSessionView::device),
                      json::field("platforms", &project_api::ProjectSessionView::platforms),
                      json::field("errorCode", &project_api::ProjectSessionView::error_code, json::null_when_absent));
};
