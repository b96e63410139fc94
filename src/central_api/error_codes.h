#pragma once
// Every failure code of the orchestrator client, named once. A failure is a domain::ServiceError
// with one of these codes; the page reads the code as it is, so each text here is part of the
// client's contract. No detail ever carries the token.

#include <string_view>

#include "domain/service_error.h"

namespace central_api {

using domain::ServiceError;

namespace codes {

// The token in the credential store.
inline constexpr std::string_view credential_empty = "central_api_credential_empty";
inline constexpr std::string_view credential_missing = "central_api_credential_missing";
inline constexpr std::string_view credential_invalid_encoding = "central_api_credential_invalid_encoding";
inline constexpr std::string_view keychain_read_failed = "central_api_keychain_read_failed";
inline constexpr std::string_view keychain_write_failed = "central_api_keychain_write_failed";
inline constexpr std::string_view keychain_delete_failed = "central_api_keychain_delete_failed";

// The relay and the token check.
inline constexpr std::string_view invalid_path = "central_api_invalid_path";
inline constexpr std::string_view method_not_allowed = "central_api_method_not_allowed";
inline constexpr std::string_view header_not_allowed = "central_api_header_not_allowed";
inline constexpr std::string_view invalid_header = "central_api_invalid_header";
inline constexpr std::string_view invalid_header_value = "central_api_invalid_header_value";
inline constexpr std::string_view client_failed = "central_api_client_failed";
inline constexpr std::string_view connection_failed = "central_api_connection_failed";
inline constexpr std::string_view credential_rejected = "central_api_credential_rejected";
inline constexpr std::string_view request_failed = "central_api_request_failed";
inline constexpr std::string_view response_failed = "central_api_response_failed";
inline constexpr std::string_view unexpected_response_origin = "central_api_unexpected_response_origin";

}  // namespace codes
}  // namespace central_api
