#include "central_api/relay.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "central_api/credential.h"
#include "central_api/endpoint.h"
#include "domain/service_relay.h"
#include "json/json.h"
#include "platform/relayed_body.h"
#include "platform/text.h"

namespace central_api {
namespace {

constexpr std::string_view path_prefix = "/v1/";

// A bearer token goes out as one header value; a blank or control byte inside it would end or
// split the header, so such a token is refused before anything is sent.
bool sendable_token(std::string_view token) {
  return std::none_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x21 || byte == 0x7F;
  });
}

bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), token_char);
}

// "NNN," for every byte value, and how many of those characters each one uses.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<unsigned char, 256> length{};
  constexpr ByteTexts() {
    for (unsigned value = 0; value < 256; ++value) {
      auto& out = text[value];
      unsigned char n = 0;
      if (value >= 100) out[n++] = static_cast<char>('0' + value / 100);
      if (value >= 10) out[n++] = static_cast<char>('0' + value / 10 % 10);
      out[n++] = static_cast<char>('0' + value % 10);
      out[n++] = ',';
      length[value] = n;
    }
  }
};
constexpr ByteTexts byte_texts;

// Appends "b1,b2,...,bn," for the chunk; the caller drops the last comma.
void append_byte_elements(std::string& out, std::string_view bytes) {
  const std::size_t old_size = out.size();
  out.resize_and_overwrite(old_size + bytes.size() * 4, [&](char* data, std::size_t) {
    char* cursor = data + old_size;
    for (char c : bytes) {
      const auto value = static_cast<unsigned char>(c);
      std::memcpy(cursor, byte_texts.text[value].data(), 4);
      cursor += byte_texts.length[value];
    }
    return static_cast<std::size_t>(cursor - data);
  });
}

void close_byte_array(std::string& out, bool any) {
  if (any) out.pop_back();
  out += ']';
}

// Answer headers as the interface receives them: names lower-cased, values that are not visible
// ASCII dropped, and the pairs of one name next to each other in arrival order.
std::vector<HeaderPair> kept_headers(const platform::HttpHeaders& headers) {
  std::vector<HeaderPair> kept = domain::answer_headers(headers);
  std::stable_sort(kept.begin(), kept.end(), [](const HeaderPair& a, const HeaderPair& b) { return a.name < b.name; });
  return kept;
}

ServiceError too_large() { return domain::body_too_large(codes::response_failed); }

// Where the relay's requests go: the endpoint's roots of trust and the time-outs of every exchange.
void reach(platform::HttpRequest& request, const Endpoint& where) {
  request.trusted_roots_pem = where.trusted_roots_pem;
  request.connect_timeout = std::chrono::seconds(15);
  request.total_timeout = std::chrono::seconds(300);
}

// The token check's request: the token as a bearer header and nothing else of the caller's. The
// header value is the token: nothing in the client logs or prints header values.
platform::HttpRequest connect_request(const Endpoint& where, const platform::Url& url, const std::string& token) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url.href();
  request.headers.emplace_back("authorization", "Bearer " + token);
  reach(request, where);
  return request;
}

// A call that passed every check, ready to send.
struct CheckedCall {
  platform::HttpClient client;
  platform::HttpRequest request;
};

// The relay's checks in their order (the URL, the method, the stored token, the client, then each
// of the caller's headers) and the request they give, with the token as a bearer header and the
// call's body borrowed, not copied: `call` outlives the exchange.
std::expected<CheckedCall, ServiceError> check_call(const CentralApiRequest& call, platform::SecretStore& store,
                                                    const Endpoint& where) {
  auto url = central_api_url(call.path);
  if (!url) return std::unexpected(std::move(url.error()));
  auto method = validate_method(call.method);
  if (!method) return std::unexpected(std::move(method.error()));
  auto token = read_stored_credential(store);
  if (!token) return std::unexpected(std::move(token.error()));
  auto client = central_api_client();
  if (!client) return std::unexpected(std::move(client.error()));

  platform::HttpRequest request = domain::bearer_request(std::move(*method), url->href(), *token);
  reach(request, where);
  // The interface reads the orchestrator call after call, bodies of megabytes among them.
  request.keep_connection = true;
  for (const auto& pair : call.headers) {
    if (auto allowed = validate_header_name(pair.name); !allowed) return std::unexpected(std::move(allowed.error()));
    if (!valid_header_name(pair.name)) return std::unexpected(ServiceError(codes::invalid_header, pair.name));
    if (!platform::valid_header_value(pair.value)) {
      return std::unexpected(ServiceError(codes::invalid_header_value, pair.name));
    }
    request.headers.emplace_back(platform::ascii_lowered(pair.name), pair.value);
  }
  if (!sendable_token(*token)) {
    return std::unexpected(ServiceError(codes::request_failed, "the stored token is not a valid header value"));
  }
  if (call.body)
    request.borrowed_body = std::string_view(reinterpret_cast<const char*>(call.body->data()), call.body->size());
  return CheckedCall{std::move(*client), std::move(request)};
}

// The answer as it arrives. The result text is written as it comes: the head gives everything up
// to the body, then every chunk of the body is encoded in place. A caller that takes byte lists
// gets the body kept as bytes instead, appended once into room reserved from the declared length,
// or handed on as it downloads when the caller can take it so (`early`).
class RelayAnswer {
 public:
  RelayAnswer(const Endpoint& where, std::size_t divert_from, const EarlyBody& early)
      : where_(where), divert_from_(divert_from), early_(early) {}

  // The reader's and the sink's own errors, as they are.
  domain::KeptError refused;

  std::expected<void, std::string> read_head(const platform::ResponseHead& head) {
    auto final_url = platform::parse_url(head.url);
    if (!final_url || final_url->origin() != where_.origin) {
      return refused.keep(ServiceError(codes::unexpected_response_origin));
    }
    const auto declared = platform::declared_content_length(head.headers);
    if (declared && *declared > max_response_body) return refused.keep(too_large());
    response_.status = head.status;
    response_.status_text = std::string(platform::reason_phrase(head.status));
    response_.url = final_url->href();
    response_.headers = kept_headers(head.headers);
    write_head_text();
    if (divert_from_ > 0) {
      // An answer without a body is given whole.
      if (early_ && declared && *declared >= divert_from_ && platform::status_has_body(head.status)) {
        announced_ = *declared;
        filler_ = early_(response_.json + "null}", static_cast<std::size_t>(*declared));
      }
      if (declared && filler_ == nullptr) kept_.reserve(static_cast<std::size_t>(*declared));
      return {};
    }
    response_.json += '[';
    if (declared) response_.json.reserve(response_.json.size() + *declared * 4 + 2);
    return {};
  }

  std::expected<void, std::string> stream_body(std::string_view chunk) {
    if (response_.body_size + chunk.size() > max_response_body) return refused.keep(too_large());
    if (filler_ != nullptr) {
      if (response_.body_size + chunk.size() > announced_) {
        return refused.keep(ServiceError(codes::response_failed, "the answer body is longer than its Content-Length"));
      }
      response_.body_size += chunk.size();
      if (!filler_->append(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()))) {
        return refused.keep(ServiceError(codes::response_failed, "the answer is no longer awaited"));
      }
      return {};
    }
    response_.body_size += chunk.size();
    if (divert_from_ > 0) {
      kept_.insert(kept_.end(), chunk.begin(), chunk.end());
    } else {
      append_byte_elements(response_.json, chunk);
    }
    return {};
  }

  // The result once the body is in.
  std::expected<CentralApiResponse, ServiceError> finish() {
    // A head that reached no reader cannot be: the client reads every final head before the body.
    if (response_.json.empty()) return std::unexpected(ServiceError(codes::response_failed, "the answer had no head"));
    if (filler_ != nullptr) {
      // The client ends an answer cut short with an error of its own; this only guards the promise.
      if (response_.body_size != announced_) {
        return std::unexpected(
            ServiceError(codes::response_failed, "the answer body is shorter than its Content-Length"));
      }
      response_.json += "null";
    } else if (divert_from_ == 0) {
      close_byte_array(response_.json, response_.body_size > 0);
    } else if (kept_.size() >= divert_from_) {
      response_.json += "null";
      response_.bytes.push_back(json::ByteList{"/body", std::move(kept_)});
    } else {
      append_byte_array(response_.json, std::string_view(reinterpret_cast<const char*>(kept_.data()), kept_.size()));
    }
    response_.json += '}';
    return std::move(response_);
  }

 private:
  // The result text up to the body's value.
  void write_head_text() {
    json::Writer out(response_.json);
    out.begin_object();
    out.key("status");
    out.value(response_.status);
    out.key("statusText");
    out.value(response_.status_text);
    out.key("url");
    out.value(response_.url);
    out.key("headers");
    out.begin_array();
    for (const auto& pair : response_.headers) json::write_to(out, pair);
    out.end_array();
    // The body's array is written by hand; the writer's object is closed by hand too.
    response_.json += ",\"body\":";
  }

  const Endpoint& where_;
  const std::size_t divert_from_;
  const EarlyBody& early_;
  CentralApiResponse response_;
  std::vector<std::uint8_t> kept_;
  // Set when the answer went on at its head and the body follows it as it downloads.
  json::ListFiller* filler_ = nullptr;
  std::uint64_t announced_ = 0;
};

}  // namespace

void append_byte_array(std::string& out, std::string_view bytes) {
  out += '[';
  append_byte_elements(out, bytes);
  close_byte_array(out, !bytes.empty());
}

std::expected<platform::Url, ServiceError> central_api_url(std::string_view path) {
  const ServiceError invalid(codes::invalid_path);
  // The URL parser would read a backslash as a slash and drop tabs and line breaks; a path that
  // needs either is not one the interface builds.
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte < 0x20 || byte == 0x7F) return std::unexpected(invalid);
  }
  const std::string origin = endpoint().origin;
  auto url = platform::parse_url(origin + std::string(path));
  // Compared as parsed origins and parsed paths: "@host" or "//host" would change the host, and
  // "/v1/%2e%2e/admin" resolves to "/admin" before it is compared.
  if (!url || url->scheme != "https" || url->origin() != origin || !url->path.starts_with(path_prefix)) {
    return std::unexpected(invalid);
  }
  return std::move(*url);
}

std::expected<std::string, ServiceError> validate_method(std::string_view method) {
  if (auto upper = platform::relay_method(method)) return std::move(*upper);
  return std::unexpected(ServiceError(codes::method_not_allowed));
}

std::expected<void, ServiceError> validate_header_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> allowed = {
      "content-type",        "x-actor-id",       "x-identity-kind", "x-identity-label",
      "x-identity-metadata", "x-content-length", "x-content-sha256"};
  const std::string lower = platform::ascii_lowered(name);
  if (std::find(allowed.begin(), allowed.end(), lower) != allowed.end()) return {};
  return std::unexpected(ServiceError(codes::header_not_allowed, std::string(name)));
}

std::expected<platform::HttpClient, ServiceError> central_api_client() {
  auto client = platform::HttpClient::create();
  if (!client) return std::unexpected(ServiceError(codes::client_failed, std::move(client.error())));
  return std::move(*client);
}

std::expected<std::monostate, ServiceError> central_api_connect(std::string token, platform::SecretStore& store) {
  auto trimmed = normalize_credential(token);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  auto client = central_api_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto url = central_api_url("/v1/session");
  if (!url) return std::unexpected(std::move(url.error()));
  if (!sendable_token(*trimmed)) {
    return std::unexpected(ServiceError(codes::connection_failed, "the token is not a valid header value"));
  }

  const Endpoint where = endpoint();
  platform::HttpRequest request = connect_request(where, *url, *trimmed);
  // Only the status matters: the exchange ends at the head, so the body is never read.
  std::optional<std::uint16_t> status;
  const platform::HeadCheck stop_at_head = [&status](std::uint16_t code,
                                                     std::string_view) -> std::expected<void, std::string> {
    status = code;
    return std::unexpected(std::string("head read"));
  };
  auto answer = client->send(request, nullptr, &stop_at_head);
  if (!status) {
    const std::string cause = answer ? std::string("the answer had no head") : answer.error().text;
    return std::unexpected(ServiceError(codes::connection_failed, cause));
  }
  if (*status < 200 || *status > 299) {
    return std::unexpected(ServiceError(codes::credential_rejected, std::to_string(*status)));
  }
  if (auto saved = save_stored_credential(*trimmed, store); !saved) return std::unexpected(std::move(saved.error()));
  return std::monostate{};
}

std::expected<CentralApiResponse, ServiceError> central_api_request(CentralApiRequest call,
                                                                    platform::SecretStore& store,
                                                                    std::size_t divert_from, const EarlyBody& early) {
  const Endpoint where = endpoint();
  auto checked = check_call(call, store, where);
  if (!checked) return std::unexpected(std::move(checked.error()));

  RelayAnswer answer(where, divert_from, early);
  const platform::HeadReader read_head = [&answer](const platform::ResponseHead& head) {
    return answer.read_head(head);
  };
  const platform::BodySink stream_body = [&answer](std::string_view chunk) { return answer.stream_body(chunk); };
  checked->request.head_reader = &read_head;
  auto sent = checked->client.send(checked->request, &stream_body);
  if (!sent) {
    return std::unexpected(domain::exchange_failure(std::move(sent.error()), codes::request_failed,
                                                    codes::response_failed, answer.refused));
  }
  return answer.finish();
}

}  // namespace central_api
