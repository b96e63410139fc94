#pragma once
// The shared machinery of the project service client: where the service is, the HTTP client of
// each request, the URL, path, method and header rules, the authenticated request routine and the
// reading of the service's error codes. Every failure is a ServiceError: a code of
// "project_api/error_codes.h" or of the service, and a detail where there is one. No failure ever
// carries a session token.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/header_pair.h"
#include "json/record.h"
#include "platform/http_client.h"
#include "platform/url.h"
#include "project_api/error_codes.h"
#include "project_api/session_store.h"

namespace project_api {

using Bytes = std::vector<std::uint8_t>;
using domain::HeaderPair;
using platform::Url;

// The relay's argument `request`.
struct ProjectApiRequest {
  std::string project_id;
  std::string path;
  std::string method;
  std::vector<HeaderPair> headers;
  std::optional<Bytes> body;  // nullopt: no body; empty: an empty body
};

// An answer of the service, whatever its status.
struct ProjectApiResponse {
  std::uint16_t status = 0;
  std::string status_text;
  std::string url;
  std::vector<HeaderPair> headers;  // names lower-cased; values that are not visible ASCII left out
  Bytes body;
};

std::string_view as_text(const Bytes& bytes);
Bytes to_bytes(std::string_view text);

// `TOLMIRA_PROJECT_API_ORIGIN` exactly as set (an empty value included), else the built-in
// origin. Looked up at every call.
std::string project_api_origin();

// A new client for one request; codes::client_failed with the cause.
std::expected<platform::HttpClient, ServiceError> project_api_client();

// codes::path_not_allowed unless the path begins with "/v1/student/" and holds no "..".
std::expected<void, ServiceError> validate_project_path(std::string_view path);

// The origin joined with the path, parsed. Fails with the path error, or with
// codes::invalid_path when the text does not parse, its origin is not the origin
// text byte for byte, or the origin could carry a token in clear (plain http to a host that is not
// loopback).
std::expected<Url, ServiceError> project_api_url(std::string_view path);

// Upper-cased GET, PUT, POST, PATCH or DELETE; codes::method_not_allowed.
std::expected<std::string, ServiceError> validate_method(std::string_view method);

// content-type, x-file-name, idempotency-key, x-content-length or x-content-sha256 in any letter
// case; codes::header_not_allowed with the name as given.
std::expected<void, ServiceError> validate_header_name(std::string_view name);

// Whether the session's token can be sent as a header value; otherwise `code` with the detail
// "the stored session token is not a valid header value" (the token never appears).
std::expected<void, ServiceError> check_token_sendable(const StoredProjectSession& session,
                                                       std::string_view code = codes::request_failed);

// The callbacks of a request, as the HTTP client's (platform/http_client.h) but failing with a
// ServiceError, which the request then fails with as it is.
using BodySink = std::function<std::expected<void, ServiceError>(std::string_view chunk)>;
using HeadCheck = std::function<std::expected<void, ServiceError>(std::uint16_t status, std::string_view url)>;
struct StreamedBody {
  std::uint64_t size = 0;
  std::function<std::expected<std::size_t, ServiceError>(std::span<char> buffer)> source;
};

// What a project request does beyond the plain exchange.
struct RequestOptions {
  // Takes the answer's body chunk by chunk; without one the body is collected into the answer, at
  // most platform::max_relayed_body bytes (a longer one fails with the receive code).
  const BodySink* sink = nullptr;
  // Judges the answer's head before any of its body is read; its error is the request's error.
  const HeadCheck* head_check = nullptr;
  // Sent instead of `body`, read while it goes out (an upload part); its error is the request's.
  std::optional<StreamedBody> streamed_body;
  // The code of a failure to send, or to receive the answer, for a command that names its own
  // (codes::media_download_failed); empty: codes::request_failed and codes::response_failed.
  std::string_view transport_code;
};

// The final URL of an answer parsed, when its origin is the configured one (compared as parsed
// origins); otherwise codes::unexpected_response_origin.
std::expected<Url, ServiceError> check_response_origin(std::string_view final_url);

// One request authenticated with the session's token. Any status is a result.
std::expected<ProjectApiResponse, ServiceError> project_request(std::string_view method, std::string_view path,
                                                                const std::vector<HeaderPair>& headers,
                                                                const std::optional<Bytes>& body,
                                                                const StoredProjectSession& session,
                                                                RequestOptions options = {});

// The `code` of the body's `error` object when the body is JSON and it is a string.
std::optional<std::string> response_error_code(const Bytes& body);
std::optional<std::string> response_error_code(std::string_view body);

// A 2xx answer read as T; otherwise the service's code or the fallback code. A body that is not a
// T fails with the fallback code and the reader's message.
template <class T>
std::expected<T, ServiceError> decode_success(const ProjectApiResponse& response, std::string_view fallback_code) {
  if (response.status < 200 || response.status > 299) {
    return std::unexpected(ServiceError(response_error_code(response.body).value_or(std::string(fallback_code))));
  }
  auto record = json::read_text<T>(as_text(response.body));
  if (!record) return std::unexpected(ServiceError(fallback_code, std::move(record.error().message)));
  return std::move(*record);
}

// Command `tolmira_project_api_request`.
std::expected<ProjectApiResponse, ServiceError> tolmira_project_api_request(ProjectApiRequest request);

}  // namespace project_api

template <>
struct json::Record<project_api::ProjectApiRequest> {
  static constexpr std::string_view name = "ProjectApiRequest";
  static constexpr auto members =
      std::make_tuple(json::field("projectId", &project_api::ProjectApiRequest::project_id),
                      json::field("path", &project_api::ProjectApiRequest::path),
                      json::field("method", &project_api::ProjectApiRequest::method),
                      json::field("headers", &project_api::ProjectApiRequest::headers, json::defaulted),
                      json::field("body", &project_api::ProjectApiRequest::body));
};

template <>
struct json::Record<project_api::ProjectApiResponse> {
  static constexpr std::string_view name = "ProjectApiResponse";
  static constexpr auto members =
      std::make_tuple(json::field("status", &project_api::ProjectApiResponse::status),
                      json::field("statusText", &project_api::ProjectApiResponse::status_text),
                      json::field("url", &project_api::ProjectApiResponse::url),
                      json::field("headers", &project_api::ProjectApiResponse::headers),
                      json::field("body", &project_api::ProjectApiResponse::body));
};
