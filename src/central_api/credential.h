#pragma once
// The orchestrator token in the desktop's credential store: one item with the attributes
// service "Velmora Orchestrator Service Token" and account the user's login name. Every failure
// is a ServiceError of "central_api/error_codes.h"; no detail ever carries the token.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "central_api/error_codes.h"
#include "platform/secret_store.h"

namespace central_api {

inline constexpr std::string_view credential_service = "Velmora Orchestrator Service Token";

// USER when set and UTF-8, else LOGNAME under the same condition, else "velmora".
std::string credential_account();

// Trimmed of white space at both ends; codes::credential_empty when nothing is left.
std::expected<std::string, ServiceError> normalize_credential(std::string_view token);

// The stored token, trimmed: codes::credential_missing without an item,
// codes::credential_invalid_encoding for a value that is not UTF-8, codes::keychain_read_failed
// with the cause, or codes::credential_empty for a blank one.
std::expected<std::string, ServiceError> read_stored_credential(
    platform::SecretStore& store = platform::system_secret_store());

// Creates the item or replaces its value; codes::keychain_write_failed with the cause.
std::expected<void, ServiceError> save_stored_credential(
    std::string_view token, platform::SecretStore& store = platform::system_secret_store());

// Removes the item; an absent item counts as removed. codes::keychain_delete_failed with the cause.
std::expected<void, ServiceError> central_api_clear_credential(
    platform::SecretStore& store = platform::system_secret_store());

// Command `central_api_credential_status`: true when a token is stored, false when none is;
// every other failure of the read is the answer's error.
std::expected<bool, ServiceError> central_api_credential_status(
    platform::SecretStore& store = platform::system_secret_store());

// The two credential commands run on the main thread: a keyring that does not answer (locked,
// waiting for a prompt nobody sees) must not hang the window. The call runs on a thread of its
// own; past `deadline` the command answers with `timeout_error` and the call is left to finish
// (or not) by itself.
inline constexpr std::chrono::seconds keyring_deadline{10};
std::expected<bool, ServiceError> credential_status_within(std::chrono::milliseconds deadline,
                                                           platform::SecretStore& store);
std::expected<void, ServiceError> clear_credential_within(std::chrono::milliseconds deadline,
                                                          platform::SecretStore& store);

}  // namespace central_api
