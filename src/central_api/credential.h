#pragma once
// The orchestrator token in the desktop's credential store: one item with the attributes
// service "Velmora Orchestrator Service Token" and account the user's login name. Every failure
// is a plain string, a bare code or "code: detail"; no text ever carries the token.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace central_api {

inline constexpr std::string_view credential_service = "Velmora Orchestrator Service Token";

// USER when set and UTF-8, else LOGNAME under the same condition, else "velmora".
std::string credential_account();

// Trimmed of white space at both ends; "central_api_credential_empty" when nothing is left.
std::expected<std::string, std::string> normalize_credential(std::string_view token);

// The stored token, trimmed: "central_api_credential_missing" without an item,
// "central_api_credential_invalid_encoding" for a value that is not UTF-8,
// "central_api_keychain_read_failed: {cause}", or "central_api_credential_empty" for a blank one.
std::expected<std::string, std::string> read_stored_credential(
    platform::SecretStore& store = platform::system_secret_store());

// Creates the item or replaces its value; "central_api_keychain_write_failed: {cause}".
std::expected<void, std::string> save_stored_credential(
    std::string_view token, platform::SecretStore& store = platform::system_secret_store());

// Removes the item; an absent item counts as removed. "central_api_keychain_delete_failed: {cause}".
std::expected<void, std::string> central_api_clear_credential(
    platform::SecretStore& store = platform::system_secret_store());

// Command `central_api_credential_status`: true when a token is stored, false when none is;
// every other failure of the read is the answer's error.
std::expected<bool, std::string> central_api_credential_status(
    platform::SecretStore& store = platform::system_secret_store());

// The two credential commands run on the main thread: a keyring that does not answer (locked,
// waiting for a prompt nobody sees) must not hang the window. The call runs on a thread of its
// own; past `deadline` the command answers with `timeout_error` and the call is left to finish
// (or not) by itself.
inline constexpr std::chrono::seconds keyring_deadline{10};
std::expected<bool, std::string> credential_status_within(std::chrono::milliseconds deadline,
                                                          platform::SecretStore& store);
std::expected<void, std::string> clear_credential_within(std::chrono::milliseconds deadline,
                                                         platform::SecretStore& store);

}  // namespace central_api
