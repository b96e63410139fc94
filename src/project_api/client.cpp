#include "project_api/client.h"

#include <cstdlib>
#include <utility>

#include <tolmira/build_settings.h>
#include "platform/text.h"

namespace project_api {

using platform::parse_url;

namespace {

constexpr std::string_view path_prefix = "/v1/student/";

}  // namespace

std::string_view as_text(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string project_api_origin() {
  const char* value = std::getenv("TOLMIRA_PROJECT_API_ORIGIN");
  if (value != nullptr && platform::valid_utf8(value)) return std::string(value);
  return std::string(tolmira::settings::project_api_origin);
}

std::expected<platform::HttpClient, std::string> project_api_client() {
  auto client = platform::HttpClient::create();
  if (!client) return std::unexpected("tolmira_project_api_client_failed: " + client.error());
  return std::move(*client);
}

std::expected<void, std::string> validate_project_path(std::string_view path) {
  if (!path.starts_with(path_prefix) || path.find("..") != std::string_view::npos) {
    return std::unexpected(std::string("tolmira_project_api_path_not_allowed"));
  }
  return {};
}

std::expected<Url, std::string> project_api_url(std::string_view path) {
  if (auto allowed = validate_project_path(path); !allowed) return std::unexpected(allowed.error());
  const std::string origin = project_api_origin();
  const std::string invalid = "tolmira_project_api_invalid_path";
  auto url = parse_url(origin + std::string(path));
  if (!url || url->origin() != origin) return std::unexpected(invalid);
  // A bearer token must not cross the network in clear: plain http is for loopback services only.
  if (url->scheme != "https" && !url->host_is_loopback()) return std::unexpected(invalid);
  if (!url->path.starts_with(path_prefix)) return std::unexpected(std::string("tolmira_project_api_path_not_allowed"));
  return std::move(*url);
}

std::expected<std::string, std::string> validate_method(std::string_view method) {
  if (auto upper = platform::relay_method(method)) return std::move(*upper);
  return std::unexpected(std::string("tolmira_project_api_method_not_allowed"));
}

std::expected<void, std::string> validate_header_name(std::string_view name) {
  const std::string lower = platform::ascii_lowered(name);
  if (lower == "content-type" || lower == "x-file-name" || lower == "idempotency-key" || lower == "x-content-length" ||
      lower == "x-content-sha256") {
    return {};
  }
  return std::unexpected("tolmira_project_api_header_not_allowed: " + std::string(name));
}

std::expected<ProjectApiResponse, std::string> project_request(std::string_view method, std::string_view path,
                                                               const std::vector<HeaderPair>& headers,
                                                               const std::optional<Bytes>& body,
                                                               const StoredProjectSession& session,
                                                               RequestOptions options) {
  if (auto allowed = validate_project_path(path); !allowed) return std::unexpected(allowed.error());
  auto client = project_api_client();
  if (!client) return std::unexpected(client.error());
  auto url = project_api_url(path);
  if (!url) return std::unexpected(url.error());

  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = url->origin() + url->target();
  request.headers.emplace_back("authorization", "Bearer " + session.token);
  request.headers.emplace_back("accept-encoding", "identity");
  for (const auto& pair : headers) {
    if (auto allowed = validate_header_name(pair.name); !allowed) return std::unexpected(allowed.error());
    std::string name = platform::ascii_lowered(pair.name);
    if (!platform::valid_header_value(pair.value)) return std::unexpected("tolmira_project_api_invalid_header_value: " + name);
    request.headers.emplace_back(std::move(name), pair.value);
  }
  const std::string send_code(options.transport_code.empty() ? "tolmira_project_api_request_failed"
                                                              : options.transport_code);
  const std::string receive_code(options.transport_code.empty() ? "tolmira_project_api_response_failed"
                                                                 : options.transport_code);
  if (auto sendable = check_token_sendable(session, send_code); !sendable) return std::unexpected(sendable.error());
  // Borrowed, not copied: `body` outlives the exchange.
  if (body) request.borrowed_body = as_text(*body);
  request.streamed_body = std::move(options.streamed_body);

  auto answer = client->send(request, options.sink, options.head_check);
  if (!answer) {
    switch (answer.error().stage) {
      case platform::HttpStage::client:
      case platform::HttpStage::send:
        return std::unexpected(send_code + ": " + answer.error().text);
      case platform::HttpStage::receive:
        return std::unexpected(receive_code + ": " + answer.error().text);
      case platform::HttpStage::sink:
      case platform::HttpStage::source:
        return std::unexpected(answer.error().text);
    }
  }

  auto final_url = check_response_origin(answer->url);
  if (!final_url) return std::unexpected(final_url.error());

  ProjectApiResponse response;
  response.status = answer->status;
  response.status_text = std::string(platform::reason_phrase(answer->status));
  response.url = final_url->href();
  for (auto& [name, value] : answer->headers) {
    if (!platform::visible_ascii_header_value(value)) continue;
    response.headers.push_back(HeaderPair{platform::ascii_lowered(name), std::move(value)});
  }
  response.body = to_bytes(answer->body);
  return response;
}

std::expected<void, std::string> check_token_sendable(const StoredProjectSession& session, std::string_view code) {
  // Refused before anything is sent; the token itself never appears in the message.
  if (!platform::valid_header_value(session.token)) {
    return std::unexpected(std::string(code) + ": the stored session token is not a valid header value");
  }
  return {};
}

std::expected<Url, std::string> check_response_origin(std::string_view final_url) {
  // Compared as parsed origins: a text prefix would let "https://api.example.com.evil" pass for
  // "https://api.example.com".
  auto url = parse_url(final_url);
  if (!url || url->origin() != project_api_origin()) {
    return std::unexpected(std::string("tolmira_project_api_unexpected_response_origin"));
  }
  return std::move(*url);
}

std::optional<std::string> response_error_code(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

std::optional<std::string> response_error_code(const Bytes& body) { return response_error_code(as_text(body)); }

std::expected<ProjectApiResponse, std::string> tolmira_project_api_request(ProjectApiRequest request) {
  if (auto allowed = validate_project_path(request.path); !allowed) return std::unexpected(allowed.error());
  auto method = validate_method(request.method);
  if (!method) return std::unexpected(method.error());
  auto sessions = read_sessions();
  if (!sessions) return std::unexpected(sessions.error());
  for (const auto& session : *sessions) {
    if (session.project_id == request.project_id) {
      return project_request(*method, request.path, request.headers, request.body, session);
    }
  }
  return std::unexpected(std::string("tolmira_project_session_missing"));
}

}  // namespace project_api
