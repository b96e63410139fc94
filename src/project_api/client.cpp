/*
 * Sends requests to the project API under a stored session's bearer token and lets through only a
 * narrow set of paths and headers. tolmira_project_api_request checks the path and method, finds
 * the session by project id and passes on to project_request, which checks the call, sends it and
 * accepts the answer only from the configured origin. While the exchange runs, AnswerBody links
 * the HTTP client's callbacks to the caller's options and keeps their typed errors, so it must
 * outlive the send. The first check that fails decides the error returned.
 */
#include "project_api/client.h"

#include <cstdlib>
#include <utility>

#include <tolmira/build_settings.h>
#include "domain/service_relay.h"
#include "platform/relayed_body.h"
#include "platform/text.h"

namespace project_api {

using platform::parse_url;

namespace {

// Checked twice: on the caller's text and again on the path of the parsed URL.
constexpr std::string_view path_prefix = "/v1/student/";

}  // namespace

// A view, not a copy: it is valid only while the bytes live and are not resized.
std::string_view as_text(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The environment variable wins over the build setting; one that is not valid UTF-8 is ignored. It
// is read anew at each call, so the request and the check of its answer agree only while the
// environment stays the same.
std::string project_api_origin() {
  const char* value = std::getenv("TOLMIRA_PROJECT_API_ORIGIN");
  if (value != nullptr && platform::valid_utf8(value)) return std::string(value);
  return std::string(tolmira::settings::project_api_origin);
}

std::expected<platform::HttpClient, ServiceError> project_api_client() {
  auto client = platform::HttpClient::create();
  if (!client) return std::unexpected(ServiceError(codes::client_failed, std::move(client.error())));
  return std::move(*client);
}

// Two dots are refused anywhere in the text, not just as a whole segment, so /v1/student/a..b is
// turned down as well.
std::expected<void, ServiceError> validate_project_path(std::string_view path) {
  if (!path.starts_with(path_prefix) || path.find("..") != std::string_view::npos) {
    return std::unexpected(ServiceError(codes::path_not_allowed));
  }
  return {};
}

std::expected<Url, ServiceError> project_api_url(std::string_view path) {
  if (auto allowed = validate_project_path(path); !allowed) return std::unexpected(allowed.error());
  const std::string origin = project_api_origin();
  const ServiceError invalid(codes::invalid_path);
  auto url = parse_url(origin + std::string(path));
  // The comparison is exact, so the configured origin must be spelled as origin() writes it. A
  // setting with a path after the host, for example, makes each call end here with invalid_path.
  if (!url || url->origin() != origin) return std::unexpected(invalid);
  // A bearer token must not cross the network in clear: plain http is for loopback services only.
  if (url->scheme != "https" && !url->host_is_loopback()) return std::unexpected(invalid);
  // Parsing may rewrite the path, so the prefix is tested again on the form that will be sent.
  if (!url->path.starts_with(path_prefix)) return std::unexpected(ServiceError(codes::path_not_allowed));
  return std::move(*url);
}

// Callers should go on with the returned method and not their own spelling. project_request does
// not call this and sends the method it is given.
std::expected<std::string, ServiceError> validate_method(std::string_view method) {
  if (auto upper = platform::relay_method(method)) return std::move(*upper);
  return std::unexpected(ServiceError(codes::method_not_allowed));
}

// Letter case does not matter. Authorization is not on the list, so a caller cannot put its own
// credentials beside the session's token.
std::expected<void, ServiceError> validate_header_name(std::string_view name) {
  const std::string lower = platform::ascii_lowered(name);
  if (lower == "content-type" || lower == "x-file-name" || lower == "idempotency-key" || lower == "x-content-length" ||
      lower == "x-content-sha256") {
    return {};
  }
  return std::unexpected(ServiceError(codes::header_not_allowed, std::string(name)));
}

namespace {

// A call that passed every check, ready to send.
struct CheckedCall {
  platform::HttpClient client;
  platform::HttpRequest request;
};

// The request's checks in their order (the path, the client, the URL, then each of the caller's
// headers and the token) and the request they give, with the token as a bearer header and the
// body borrowed, not copied: `body` outlives the exchange.
std::expected<CheckedCall, ServiceError> check_call(std::string_view method, std::string_view path,
                                                    const std::vector<HeaderPair>& headers,
                                                    const std::optional<Bytes>& body,
                                                    const StoredProjectSession& session, std::string_view send_code) {
  // project_api_url repeats this check, but doing it first means a bad path is reported as such
  // even when no client can be created.
  if (auto allowed = validate_project_path(path); !allowed) return std::unexpected(allowed.error());
  auto client = project_api_client();
  if (!client) return std::unexpected(client.error());
  auto url = project_api_url(path);
  if (!url) return std::unexpected(url.error());

  platform::HttpRequest request =
      domain::bearer_request(std::string(method), url->origin() + url->target(), session.token);
  for (const auto& pair : headers) {
    if (auto allowed = validate_header_name(pair.name); !allowed) return std::unexpected(allowed.error());
    std::string name = platform::ascii_lowered(pair.name);
    if (!platform::valid_header_value(pair.value)) {
      // The error carries the header's name and leaves out its value.
      return std::unexpected(ServiceError(codes::invalid_header_value, name));
    }
    request.headers.emplace_back(std::move(name), pair.value);
  }
  // Comes after the headers, so when both a header and the token are bad, the header is reported.
  if (auto sendable = check_token_sendable(session, send_code); !sendable) return std::unexpected(sendable.error());
  if (body) request.borrowed_body = as_text(*body);
  return CheckedCall{std::move(*client), std::move(request)};
}

// The answer's body on its way: to the caller's sink, or, without one, kept whole for the answer
// and so bounded as the orchestrator relay bounds its own: a declared length over the bound is
// refused at the head, and a body is cut as soon as it outgrows it. It is collected straight into
// the answer's bytes. The caller's callbacks fail with errors of their own, kept as they are.
class AnswerBody {
 public:
  AnswerBody(RequestOptions& options, std::string_view receive_code) : options_(options), receive_code_(receive_code) {}
  // The callbacks capture this, and the request and client receive addresses of members; a copy
  // would leave them pointing at the first object.
  AnswerBody(const AnswerBody&) = delete;
  AnswerBody& operator=(const AnswerBody&) = delete;

  // The HTTP client's callbacks can fail only with text. The full ServiceError waits here until
  // exchange_failure turns the failed send into the caller's error.
  domain::KeptError refused;
  Bytes collected;

  // Sets the request's callbacks; they refer to this object, which must outlive the exchange.
  void attach(platform::HttpRequest& request) {
    // The source is moved out of the options, so attach can be called only once for each object.
    if (options_.streamed_body) {
      request.streamed_body =
          platform::StreamedBody{options_.streamed_body->size,
                                 [this, source = std::move(options_.streamed_body->source)](
                                     std::span<char> buffer) -> std::expected<std::size_t, std::string> {
                                   auto got = source(buffer);
                                   if (!got) return refused.keep(std::move(got.error()));
                                   return *got;
                                 }};
    }
    // With a sink no bound applies and collected stays empty: the chunks go straight to the
    // caller, who answers for their size.
    if (options_.sink != nullptr) {
      sink_ = [this, &take = *options_.sink](std::string_view chunk) -> std::expected<void, std::string> {
        if (auto taken = take(chunk); !taken) return refused.keep(std::move(taken.error()));
        return {};
      };
    } else {
      read_head_ = [this](const platform::ResponseHead& head) { return bound_at_head(head); };
      // The request holds only a pointer, which is why the reader is a member and not a local.
      request.head_reader = &read_head_;
      sink_ = [this](std::string_view chunk) { return collect(chunk); };
    }
    if (options_.head_check != nullptr) {
      head_check_ = [this, &check = *options_.head_check](
                        std::uint16_t status, std::string_view final_url) -> std::expected<void, std::string> {
        if (auto passed = check(status, final_url); !passed) return refused.keep(std::move(passed.error()));
        return {};
      };
    }
  }
  const platform::BodySink* sink() const { return &sink_; }
  // Null when the caller gave no check, so the client is not handed an empty function to call.
  const platform::HeadCheck* head_check() const { return head_check_ ? &head_check_ : nullptr; }

 private:
  std::expected<void, std::string> bound_at_head(const platform::ResponseHead& head) {
    const auto declared = platform::declared_content_length(head.headers);
    // Must come before the reserve below, or a server could make the program allocate whatever
    // length it declares. A length equal to the bound is accepted.
    if (declared && *declared > platform::max_relayed_body) return refused.keep(domain::body_too_large(receive_code_));
    // A length may be declared where no body follows, so memory is set aside only for a status
    // that has one.
    if (declared && platform::status_has_body(head.status)) collected.reserve(static_cast<std::size_t>(*declared));
    return {};
  }
  std::expected<void, std::string> collect(std::string_view chunk) {
    // Counts the bytes that really arrive, because the declared length may be absent. The test
    // precedes the insert, so collected cannot pass the bound: 10 bytes short of it, a chunk of 10
    // is kept and one of 11 is refused.
    if (collected.size() + chunk.size() > platform::max_relayed_body) {
      return refused.keep(domain::body_too_large(receive_code_));
    }
    collected.insert(collected.end(), chunk.begin(), chunk.end());
    return {};
  }

  RequestOptions& options_;
  std::string_view receive_code_;
  platform::BodySink sink_;
  platform::HeadReader read_head_;
  platform::HeadCheck head_check_;
};

}  // namespace

std::expected<ProjectApiResponse, ServiceError> project_request(std::string_view method, std::string_view path,
                                                                const std::vector<HeaderPair>& headers,
                                                                const std::optional<Bytes>& body,
                                                                const StoredProjectSession& session,
                                                                RequestOptions options) {
  // A transport code from the caller stands for both directions; without one, failures to send and
  // failures to receive keep separate codes.
  const std::string_view send_code = options.transport_code.empty() ? codes::request_failed : options.transport_code;
  const std::string_view receive_code = options.transport_code.empty() ? codes::response_failed
                                                                       : options.transport_code;
  auto checked = check_call(method, path, headers, body, session, send_code);
  if (!checked) return std::unexpected(std::move(checked.error()));

  AnswerBody answer(options, receive_code);
  // Has to precede the send: until then the sink is an empty function and the head check is null.
  answer.attach(checked->request);
  auto sent = checked->client.send(checked->request, answer.sink(), answer.head_check());
  if (!sent)
    return std::unexpected(domain::exchange_failure(std::move(sent.error()), send_code, receive_code, answer.refused));

  // A successful status is not enough: an answer that ends at another origin is dropped whole.
  auto final_url = check_response_origin(sent->url);
  if (!final_url) return std::unexpected(final_url.error());
  ProjectApiResponse response;
  response.status = sent->status;
  response.status_text = std::string(platform::reason_phrase(sent->status));
  response.url = final_url->href();
  response.headers = domain::answer_headers(sent->headers);
  // Empty when the caller's sink took the body.
  response.body = std::move(answer.collected);
  return response;
}

// The code is passed in so that check_call can report a bad token under the same code as any other
// failure to send.
std::expected<void, ServiceError> check_token_sendable(const StoredProjectSession& session, std::string_view code) {
  // Refused before anything is sent; the token itself never appears in the message.
  if (!platform::valid_header_value(session.token)) {
    return std::unexpected(ServiceError(code, "the stored session token is not a valid header value"));
  }
  return {};
}

std::expected<Url, ServiceError> check_response_origin(std::string_view final_url) {
  // Compared as parsed origins: a text prefix would let "https://api.example.com.evil" pass for
  // "https://api.example.com".
  auto url = parse_url(final_url);
  // An address that cannot be parsed is treated like a foreign one.
  if (!url || url->origin() != project_api_origin()) {
    return std::unexpected(ServiceError(codes::unexpected_response_origin));
  }
  return std::move(*url);
}

// Reads the code from a body such as {"error":{"code":"x"}}, which gives x. Text that is not JSON,
// a missing key or a value of another type, as in {"error":"x"}, gives nullopt and not an error,
// so it can be tried on any body.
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

std::expected<ProjectApiResponse, ServiceError> tolmira_project_api_request(ProjectApiRequest request) {
  // Path and method are checked before the sessions are read, so a request that is not allowed
  // fails without touching the stored sessions.
  if (auto allowed = validate_project_path(request.path); !allowed) return std::unexpected(allowed.error());
  auto method = validate_method(request.method);
  if (!method) return std::unexpected(method.error());
  auto sessions = read_sessions();
  if (!sessions) return std::unexpected(sessions.error());
  for (const auto& session : *sessions) {
    // If two sessions share a project id, the first one in the list is used.
    if (session.project_id == request.project_id) {
      // No options are given, so the answer is collected in memory under the size bound and the
      // default error codes apply.
      return project_request(*method, request.path, request.headers, request.body, session);
    }
  }
  // Reached when no session matches, which includes an empty list.
  return std::unexpected(ServiceError(codes::session_missing));
}

}  // namespace project_api
