#pragma once
// The orchestrator relay: the web interface hands each request to `central_api_request`, which
// checks its path, method and headers, adds the stored token and sends it to the orchestrator
// origin over HTTPS, and gives back the raw answer whatever its status. `central_api_connect`
// checks a typed token against the service before storing it. Every failure is a ServiceError of
// "central_api/error_codes.h"; no detail ever carries the token.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "central_api/error_codes.h"
#include "domain/header_pair.h"
#include "json/byte_lists.h"
#include "json/record.h"
#include "platform/http_client.h"
#include "platform/relayed_body.h"
#include "platform/secret_store.h"
#include "platform/url.h"

namespace central_api {

using domain::HeaderPair;

// The relay's argument `request`.
struct CentralApiRequest {
  std::string path;    // path and query, beginning "/v1/"
  std::string method;
  std::vector<HeaderPair> headers;
  std::optional<std::vector<std::uint8_t>> body;  // nullopt: no body; empty: an empty body
};

// An answer of the service. The command result is written while the answer arrives: `json` is
// the whole result text {status, statusText, url, headers, body}, the body bytes encoded straight
// into it, so a large body is never held twice. When the caller carries byte lists beside the
// text, a body of at least that many bytes is kept as it came instead, in `bytes` under "/body"
// (null in the text): text would be close to four times the body and slow to read again.
struct CentralApiResponse {
  std::uint16_t status = 0;
  std::string status_text;
  std::string url;
  std::vector<HeaderPair> headers;  // lower-case names, visible ASCII values, a repeated name's pairs adjacent
  std::uint64_t body_size = 0;
  std::string json;
  json::ByteLists bytes;
};

// An answer body larger than this is refused (codes::response_failed).
inline constexpr std::uint64_t max_response_body = platform::max_relayed_body;

// The orchestrator origin followed by the path, parsed. The path may hold no backslash and no
// control byte; dot segments in every spelling ("..", "%2e%2e") are resolved before the checks;
// the parsed origin must equal the orchestrator origin and the parsed path begin with "/v1/".
// Otherwise codes::invalid_path.
std::expected<platform::Url, ServiceError> central_api_url(std::string_view path);

// GET, PUT, POST, PATCH or DELETE in any letter case, upper-cased; codes::method_not_allowed.
std::expected<std::string, ServiceError> validate_method(std::string_view method);

// The seven header names the interface may send, in any letter case;
// codes::header_not_allowed with the name as sent.
std::expected<void, ServiceError> validate_header_name(std::string_view name);

// A new client for one exchange; codes::client_failed with the cause.
std::expected<platform::HttpClient, ServiceError> central_api_client();

// The JSON text of a byte list, "[1,2,255]", appended to `out`.
void append_byte_array(std::string& out, std::string_view bytes);

// Command bodies (asynchronous in the table).
std::expected<std::monostate, ServiceError> central_api_connect(
    std::string token, platform::SecretStore& store = platform::system_secret_store());
// Where a body kept as bytes may go while it downloads, for a caller that can hand the answer on
// before its body is whole: given the result text (its body null) and the body's announced length,
// it answers where the bytes go, or nullptr to have the body kept until it is whole as ever. Asked
// only for an answer with a Content-Length of at least `divert_from` that carries a body.
using EarlyBody = std::function<json::ListFiller*(std::string json, std::size_t length)>;

// `divert_from`: bodies of at least this many bytes go to `bytes` (0: always into the text). With
// `early`, such a body may go to the filler instead as it arrives: the result's `json` then holds
// null for the body and `bytes` is empty, and a failure after the head is the caller's to pass on
// to the filler, as the rejection the call gives.
std::expected<CentralApiResponse, ServiceError> central_api_request(
    CentralApiRequest request, platform::SecretStore& store = platform::system_secret_store(),
    std::size_t divert_from = 0, const EarlyBody& early = {});

}  // namespace central_api

template <>
struct json::Record<central_api::CentralApiRequest> {
  static constexpr std::string_view name = "CentralApiRequest";
  static constexpr auto members =
      std::make_tuple(json::field("path", &central_api::CentralApiRequest::path),
                      json::field("method", &central_api::CentralApiRequest::method),
                      json::field("headers", &central_api::CentralApiRequest::headers, json::defaulted_or_null),
                      json::field("body", &central_api::CentralApiRequest::body));
};
