/*
 * Keeps the session list in the credential store as one item and turns each store failure into a
 * ServiceError. The overloads without a store argument forward to the system store; the others
 * work on the store they are given. To change the list, a caller reads it, edits the returned
 * vector and saves it, which replaces the whole item. Neither reading nor saving takes the lock of
 * lock_session_changes, so the caller must hold it across both steps.
 */
#include "project_api/session_store.h"

#include "platform/secret_store.h"
#include "project_api/error_codes.h"

namespace project_api {
namespace {

constexpr std::string_view sessions_label = "TOLMIRA Studio Project Sessions";

// An unavailable store gets the same code whichever operation met it; any other kind keeps the
// code its caller passed for that operation.
ServiceError storage_error(std::string_view code, const platform::SecretError& error) {
  if (error.kind == platform::SecretErrorKind::unavailable) return ServiceError(codes::storage_unavailable, error.text);
  return ServiceError(code, error.text);
}

}  // namespace

std::expected<std::vector<StoredProjectSession>, ServiceError> read_sessions(platform::SecretStore& store) {
  auto stored = store.lookup(sessions_service, sessions_account);
  if (!stored) return std::unexpected(storage_error(codes::storage_read_failed, stored.error()));
  // A failed lookup has already returned above, so an empty optional here means only that no item
  // exists.
  if (!stored->has_value()) return std::vector<StoredProjectSession>{};
  auto record = json::read_secret_text<StoredProjectSessions>(**stored);
  if (!record) return std::unexpected(ServiceError(codes::sessions_invalid, std::move(record.error().message)));
  return std::move(record->sessions);
}

std::expected<std::vector<StoredProjectSession>, ServiceError> read_sessions() {
  return read_sessions(platform::system_secret_store());
}

std::expected<void, ServiceError> save_sessions(platform::SecretStore& store,
                                                const std::vector<StoredProjectSession>& sessions) {
  // Removing the last session therefore deletes the item, and the next read takes its absent-item
  // branch.
  if (sessions.empty()) {
    auto cleared = store.clear(sessions_service, sessions_account);
    if (!cleared) return std::unexpected(storage_error(codes::storage_delete_failed, cleared.error()));
    return {};
  }
  const std::string text = json::write_record(StoredProjectSessions{sessions}, json::Form::compact);
  auto stored = store.store(sessions_service, sessions_account, sessions_label, text);
  if (!stored) return std::unexpected(storage_error(codes::storage_write_failed, stored.error()));
  return {};
}

std::expected<void, ServiceError> save_sessions(const std::vector<StoredProjectSession>& sessions) {
  return save_sessions(platform::system_secret_store(), sessions);
}

std::expected<void, ServiceError> ready_to_save_sessions(platform::SecretStore& store) {
  auto ready = store.ready_to_store(sessions_service, sessions_account);
  if (!ready) return std::unexpected(storage_error(codes::storage_write_failed, ready.error()));
  return {};
}

std::expected<void, ServiceError> ready_to_save_sessions() {
  return ready_to_save_sessions(platform::system_secret_store());
}

std::expected<platform::UserLock, ServiceError> lock_session_changes() {
  // The lock object passes to the caller, who keeps it in scope until the save is done.
  auto held = platform::take_user_lock(platform::system_file_ops(), "project-sessions");
  if (!held) {
    return std::unexpected(ServiceError(codes::storage_unavailable,
                                        "the session list lock cannot be taken: " + std::string(held.error().call) +
                                            ": " + held.error().message()));
  }
  return std::move(*held);
}

}  // namespace project_api
