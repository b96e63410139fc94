#pragma once
// The device's project sessions: one credential-store item holding the whole list as compact
// JSON. An absent item is the empty list, and an empty list is never stored.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "platform/user_lock.h"
#include "project_api/error_codes.h"

namespace platform {
class SecretStore;
}

namespace project_api {

inline constexpr std::string_view sessions_service = "TOLMIRA Studio Project Sessions";
inline constexpr std::string_view sessions_account = "tolmira-project-sessions";

struct StoredProjectSession {
  std::string project_id;
  std::string token;
  std::string joined_at;
  friend bool operator==(const StoredProjectSession&, const StoredProjectSession&) = default;
};

struct StoredProjectSessions {
  std::vector<StoredProjectSession> sessions;
};

// codes::storage_unavailable, codes::storage_read_failed (a locked item among them: a locked list
// is never read as an empty one), codes::sessions_invalid (whose detail names no value of the
// stored text: the text holds tokens); each with its cause.
std::expected<std::vector<StoredProjectSession>, ServiceError> read_sessions(platform::SecretStore& store);
std::expected<std::vector<StoredProjectSession>, ServiceError> read_sessions();

// codes::storage_unavailable, codes::storage_delete_failed, codes::storage_write_failed, each
// with its cause.
std::expected<void, ServiceError> save_sessions(platform::SecretStore& store,
                                                const std::vector<StoredProjectSession>& sessions);
std::expected<void, ServiceError> save_sessions(const std::vector<StoredProjectSession>& sessions);

// Whether the list could be saved now: the keyring that holds it, or would hold it, is there and
// unlocked (after the unlock prompt, where one was needed). A join asks before it enrols, so a
// key is never spent on a session that could not be kept. codes::storage_unavailable,
// codes::storage_write_failed, each with its cause.
std::expected<void, ServiceError> ready_to_save_sessions(platform::SecretStore& store);
std::expected<void, ServiceError> ready_to_save_sessions();

// Held by joining and leaving from reading the list to saving it, so two changes made at the same
// time, by this process or another one of this user's, cannot lose one another. Readers do not
// take it. codes::storage_unavailable with "the session list lock cannot be taken: {cause}".
std::expected<platform::UserLock, ServiceError> lock_session_changes();

}  // namespace project_api

template <>
struct json::Record<project_api::StoredProjectSession> {
  static constexpr std::string_view name = "StoredProjectSession";
  static constexpr auto members =
      std::make_tuple(json::field("projectId", &project_api::StoredProjectSession::project_id),
                      json::field("token", &project_api::StoredProjectSession::token),
                      json::field("joinedAt", &project_api::StoredProjectSession::joined_at));
};

template <>
struct json::Record<project_api::StoredProjectSessions> {
  static constexpr std::string_view name = "StoredProjectSessions";
  static constexpr auto members =
      std::make_tuple(json::field("sessions", &project_api::StoredProjectSessions::sessions));
};
