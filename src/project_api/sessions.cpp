/*
 * Joins a project, leaves one, and lists the stored sessions with the service's view of each.
 * Joining and leaving share one order: take the lock, read the list, talk to the service, then
 * edit and save the list, with the lock variable alive until the function returns. An error before
 * the save leaves the stored list as it was. Listing takes no lock and writes nothing.
 */
#include "project_api/sessions.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/text.h"
#include "project_api/client.h"
#include "project_api/session_store.h"

namespace project_api {
namespace {

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<JoinedProject, ServiceError> tolmira_join_project(std::string key, std::string operating_system,
                                                                std::string app_version, std::string terms_version) {
  // The comparison is exact, so "macOS" is refused, and this happens before the lock is taken or a
  // request is built.
  if (operating_system != "macos" && operating_system != "windows") {
    return std::unexpected(ServiceError(codes::operating_system_invalid));
  }
  json::Value body = json::Value::object();
  // Acceptance is not a parameter: calling this function is what states it, and the terms version
  // only says which terms are meant.
  body["acceptedTerms"] = true;
  body["appVersion"] = std::string(platform::trim_unicode_space(app_version));
  body["key"] = std::string(platform::trim_unicode_space(key));
  body["operatingSystem"] = operating_system;
  body["termsVersion"] = std::string(platform::trim_unicode_space(terms_version));

  // The client and the address are settled before the lock, so a bad configuration fails without
  // touching the credential store.
  auto client = project_api_client();
  if (!client) return std::unexpected(client.error());
  auto url = project_api_url("/v1/student/join");
  if (!url) return std::unexpected(url.error());

  // The list is read, and the keyring found ready to take it back, before the enrollment is sent:
  // a broken or locked credential store must fail before the service spends a device slot on a
  // session that could not be kept.
  auto change = lock_session_changes();
  if (!change) return std::unexpected(change.error());
  auto sessions = read_sessions();
  if (!sessions) return std::unexpected(sessions.error());
  if (auto ready = ready_to_save_sessions(); !ready) return std::unexpected(ready.error());

  platform::HttpRequest request;
  request.method = "POST";
  request.url = url->origin() + url->target();
  request.headers = {{"accept-encoding", "identity"}, {"content-type", "application/json"}};
  request.body = json::write(body);
  // A refused enrollment is judged by its status alone: its body is not read, so a slow or broken
  // body cannot turn the status error into a read error.
  const platform::HeadCheck status_only = [](std::uint16_t status,
                                             std::string_view) -> std::expected<void, std::string> {
    if (!is_success(status)) return std::unexpected(api_error_code(status));
    return {};
  };
  auto answer = client->send(request, nullptr, &status_only);
  if (!answer) {
    // A refusal by status_only comes back with the error code as its text, so that text becomes
    // the whole error. The other stages carry a cause, which goes into the detail behind a code
    // for the stage.
    switch (answer.error().stage) {
      case platform::HttpStage::sink:
      case platform::HttpStage::source:  // the join sends no streamed body: the refused status
        return std::unexpected(ServiceError(answer.error().text));
      case platform::HttpStage::receive:
        return std::unexpected(ServiceError(codes::join_response_failed, std::move(answer.error().text)));
      case platform::HttpStage::client:
      case platform::HttpStage::send: break;
    }
    return std::unexpected(ServiceError(codes::join_request_failed, std::move(answer.error().text)));
  }
  // A success status with an unreadable body is an error of its own, and nothing is added to the
  // list.
  auto joined = json::read_text<JoinResponse>(answer->body);
  if (!joined) return std::unexpected(ServiceError(codes::join_response_invalid, std::move(joined.error().message)));

  const std::string joined_at = iso_now();
  // One entry is kept per project: with A and B stored, joining A again leaves B followed by the
  // new A, and the old token of A is gone.
  std::erase_if(*sessions, [&](const StoredProjectSession& s) { return s.project_id == joined->session.project_id; });
  sessions->push_back(StoredProjectSession{joined->session.project_id, joined->session.token, joined_at});
  if (auto saved = save_sessions(*sessions); !saved) return std::unexpected(saved.error());

  // The moves come last because the stored entry above needed the same project id; the token is
  // left out of the result.
  return JoinedProject{std::move(joined->session.project_id), std::move(joined->session.expires_at),
                       std::move(joined->project), std::move(joined->device)};
}

// The entry is removed when the service gave an accepted status or the token could not be sent. A
// failed request or any other status returns before the removal, so the token is still there for
// another try.
std::expected<std::optional<LeaveUnsent>, ServiceError> tolmira_leave_project(std::string project_id) {
  auto change = lock_session_changes();
  if (!change) return std::unexpected(change.error());
  auto sessions = read_sessions();
  if (!sessions) return std::unexpected(sessions.error());
  std::optional<LeaveUnsent> unsent;
  for (const auto& session : *sessions) {
    if (session.project_id != project_id) continue;
    // A token that cannot go in a header can never end the session at the service; keeping it
    // would leave the device unable to leave at all.
    if (auto sendable = check_token_sendable(session); !sendable) {
      unsent = LeaveUnsent{sendable.error().text()};
      break;
    }
    auto answer = project_request("DELETE", "/v1/student/session", {}, std::nullopt, session);
    if (!answer) return std::unexpected(answer.error());
    const auto status = answer->status;
    // These refusals let the local removal go ahead just as 200 does. A 500 keeps the session and
    // returns the body's own error code or, without one, leave_failed with "500" as its detail.
    if (status != 200 && status != 401 && status != 403 && status != 423) {
      if (auto code = response_error_code(answer->body)) return std::unexpected(ServiceError(*code));
      return std::unexpected(ServiceError(codes::leave_failed, std::to_string(status)));
    }
    // One request is enough, since a join keeps a single entry per project.
    break;
  }
  // With no matching session nothing is erased, the same list is saved again and the answer is
  // still a success.
  std::erase_if(*sessions, [&](const StoredProjectSession& s) { return s.project_id == project_id; });
  if (auto saved = save_sessions(*sessions); !saved) return std::unexpected(saved.error());
  return unsent;
}

// Asks the service about each session in stored order, one request after another. A failed request
// or a status other than 200 is recorded in that session's view and the loop goes on, but a 200
// whose body is not JSON ends the whole listing with an error.
std::expected<std::vector<ProjectSessionView>, ServiceError> tolmira_project_sessions() {
  auto sessions = read_sessions();
  if (!sessions) return std::unexpected(sessions.error());
  std::vector<ProjectSessionView> views;
  views.reserve(sessions->size());
  for (const auto& session : *sessions) {
    ProjectSessionView view;
    view.project_id = session.project_id;
    view.joined_at = session.joined_at;
    auto answer = project_request("GET", "/v1/student/project", {}, std::nullopt, session);
    if (!answer) {
      view.error_code = answer.error().text();
    } else if (answer->status != 200) {
      // The body may hold no error code, so a view can be unavailable with a null errorCode.
      view.error_code = response_error_code(answer->body);
    } else {
      auto value = json::parse(as_text(answer->body));
      if (!value) {
        return std::unexpected(ServiceError(codes::project_response_invalid, std::move(value.error().message)));
      }
      view.available = true;
      // Valid JSON that is not an object, such as [], still counts as available; project, device
      // and platforms then keep their defaults, as does any member the object lacks.
      if (value->is_object()) {
        if (auto found = value->find("project"); found != value->end()) view.project = *found;
        if (auto found = value->find("device"); found != value->end()) view.device = *found;
        if (auto found = value->find("platforms"); found != value->end()) view.platforms = *found;
      }
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace project_api
