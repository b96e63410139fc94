#pragma once
// What the two service relays share (the project service's `project_request`, the orchestrator's
// `central_api_request`). Each runs the same steps: check the call, send it, read the answer's
// head, stream its body. Each keeps its own checks and its own reading of the head; the pieces
// here are the ones they do alike.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/header_pair.h"
#include "domain/service_error.h"
#include "platform/http_client.h"
#include "platform/relayed_body.h"
#include "platform/text.h"

namespace domain {

// The request a relay sends on the caller's behalf: the stored token as a bearer header (nothing
// in the HTTP client logs or prints header values) and the body asked for exactly as the service
// sent it, never compressed. The caller's headers follow these two.
inline platform::HttpRequest bearer_request(std::string method, std::string url, std::string_view token) {
  platform::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("authorization", "Bearer " + std::string(token));
  request.headers.emplace_back("accept-encoding", "identity");
  return request;
}

// The relay's own errors from inside the exchange (a refused head, a body over the bound, a
// caller's sink or source), kept as they are: the HTTP client carries only their text.
class KeptError {
 public:
  std::unexpected<std::string> keep(ServiceError error) {
    std::string text = error.text();
    kept_ = std::move(error);
    return std::unexpected(std::move(text));
  }
  std::optional<ServiceError>& kept() { return kept_; }

 private:
  std::optional<ServiceError> kept_;
};

// Why a sent exchange failed: before the answer's head, `send_code` and the cause; while its body
// was read, `receive_code`; a refusal from inside the exchange, the relay's own error (else
// `receive_code` with the client's text).
inline ServiceError exchange_failure(platform::HttpError failure, std::string_view send_code,
                                     std::string_view receive_code, KeptError& kept) {
  switch (failure.stage) {
    case platform::HttpStage::client:
    case platform::HttpStage::send: return ServiceError(send_code, std::move(failure.text));
    case platform::HttpStage::receive: break;
    case platform::HttpStage::sink:
    case platform::HttpStage::source:
      if (kept.kept()) return std::move(*kept.kept());
      break;
  }
  return ServiceError(receive_code, std::move(failure.text));
}

// An answer body kept whole outgrew the bound that every relay keeps to.
inline ServiceError body_too_large(std::string_view code) {
  return ServiceError(code, platform::relayed_body_too_large_text());
}

// The answer's headers as the page receives them: names lower-cased, values that are not visible
// ASCII dropped, in arrival order.
inline std::vector<HeaderPair> answer_headers(const platform::HttpHeaders& headers) {
  std::vector<HeaderPair> kept;
  for (const auto& [name, value] : headers) {
    if (!platform::visible_ascii_header_value(value)) continue;
    kept.push_back(HeaderPair{platform::ascii_lowered(name), value});
  }
  return kept;
}

}  // namespace domain
