// HTTP requests from the web view, limited to one origin. The scope compares parsed origins, not
// text prefixes, and redirects are never followed, so an answer can only come from that origin.

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/glib_ptr.h"
#include "shell/rules.h"
#include "shell/shell.h"

namespace shell {

using platform::adopt;
using platform::GBytesPtr;
using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;

namespace {

using nlohmann::json;

// A request takes three calls: fetch checks it, stores it in requests_ and answers its id;
// fetch_send sends it and answers the status, the headers and a second id; fetch_read_body hands
// over the bytes kept in bodies_ under that second id. Both kinds of id come from one counter, so
// a lone request 1 gets body 2 and the next request is 3.
class HttpPlugin final : public Plugin {
 public:
  explicit HttpPlugin(Origin allowed) : allowed_(std::move(allowed)) {}

  std::string_view area() const override { return "http"; }

  void handle(ShellCall call, ShellServices&) override {
    if (call.command == "fetch") return fetch(call);
    if (call.command == "fetch_send") return send(std::move(call));
    if (call.command == "fetch_read_body") return read_body(call);
    if (call.command == "fetch_cancel") {
      // Cancelling leaves the entry in place: a send under way still ends in on_sent, which
      // removes it and answers the waiting fetch_send with the error.
      if (auto it = requests_.find(rid_of(call)); it != requests_.end()) g_cancellable_cancel(it->second.cancel.get());
      return reply_value(call, nullptr);
    }
    if (call.command == "fetch_cancel_body") {
      // An id that is unknown or already read erases nothing and is still answered with null.
      bodies_.erase(rid_of(call));
      return reply_value(call, nullptr);
    }
    reply_not_supported(call);
  }

 private:
  struct Request {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GCancellable> cancel;
  };
  // Carries the call across the asynchronous send, so that on_sent can answer it; on_sent frees
  // it.
  struct Sending {
    HttpPlugin* plugin;
    std::uint64_t rid;
    ShellCall call;
  };

  // A missing, negative or non-integer id becomes 0, which next_rid_ never gives out first since
  // it starts at 1, so the lookups end as for an unknown id.
  static std::uint64_t rid_of(const ShellCall& call) {
    auto it = call.args.find("rid");
    return it != call.args.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  }

  void fetch(const ShellCall& call) {
    json config = call.args.value("clientConfig", json::object());
    if (!config.is_object()) return reply_error(call, "fetch needs a clientConfig object");
    // Wrong types are refused here: a throw would cross GTK's C frames and end the program.
    const auto text = [&config](const char* key, std::string fallback) -> std::optional<std::string> {
      // A missing or null key gives the fallback; nullopt means only that the value has the wrong
      // type.
      auto it = config.find(key);
      if (it == config.end() || it->is_null()) return fallback;
      if (!it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto given_url = text("url", std::string());
    auto given_method = text("method", std::string("GET"));
    if (!given_url || !given_method) return reply_error(call, "fetch: url and method must be text");
    std::string url = std::move(*given_url);
    std::string method = std::move(*given_method);
    auto origin = parse_origin(url);
    if (!origin || (origin->scheme != "http" && origin->scheme != "https") || !(*origin == allowed_)) {
      return reply_error(call, "url not allowed on the configured scope: " + url);
    }
    SoupMessage* raw = soup_message_new(method.c_str(), url.c_str());
    if (raw == nullptr) return reply_error(call, "invalid request: " + method + " " + url);
    // Request owns the message from here on, so a refusal further down frees it, and raw stays
    // valid while the headers and body are set.
    Request request{adopt(raw), adopt(g_cancellable_new())};
    soup_message_add_flags(raw, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(raw);
    // Entries that are not a pair of strings are skipped. Appending, not replacing, lets a name be
    // given more than once.
    if (auto list = config.find("headers"); list != config.end() && list->is_array()) {
      for (const json& pair : *list) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
          soup_message_headers_append(headers, pair[0].get<std::string>().c_str(), pair[1].get<std::string>().c_str());
        }
      }
    }
    // The body comes as an array of byte values: [72, 105] becomes "Hi", while a 256 or a -1
    // refuses the whole request before anything is stored.
    if (auto data = config.find("data"); data != config.end() && data->is_array()) {
      std::string body;
      for (const json& byte : *data) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
          return reply_error(call, "invalid request body");
        body.push_back(static_cast<char>(byte.get<std::uint64_t>()));
      }
      GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
      // Read back from the headers set above, so this must come after them; null when the page
      // gave none.
      const char* type = soup_message_headers_get_one(headers, "Content-Type");
      soup_message_set_request_body_from_bytes(raw, type, bytes.get());
    }
    std::uint64_t rid = next_rid_++;
    requests_.emplace(rid, std::move(request));
    reply_value(call, rid);
  }

  void send(ShellCall call) {
    std::uint64_t rid = rid_of(call);
    auto it = requests_.find(rid);
    if (it == requests_.end()) return reply_error(call, "unknown request");
    // Made on the first send and shared by all later ones.
    if (!session_) session_ = adopt(soup_session_new());
    SoupMessage* message = it->second.message.get();
    soup_session_send_and_read_async(session_.get(), message, G_PRIORITY_DEFAULT, it->second.cancel.get(),
                                     &HttpPlugin::on_sent, new Sending{this, rid, std::move(call)});
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
    HttpPlugin& self = *sending->plugin;
    GError* raw_error = nullptr;
    GBytesPtr bytes(soup_session_send_and_read_finish(SOUP_SESSION(source), result, &raw_error));
    GErrorPtr error(raw_error);
    auto it = self.requests_.find(sending->rid);
    // No bytes means the exchange itself failed or was cancelled. An HTTP status such as 404 or
    // 500 is an ordinary answer and goes on below.
    if (!bytes || it == self.requests_.end()) {
      if (it != self.requests_.end()) self.requests_.erase(it);
      return reply_error(sending->call, error ? error->message : "request failed");
    }
    SoupMessage* message = it->second.message.get();
    // Pairs in an array, not an object, so that a repeated header such as Set-Cookie keeps each of
    // its values.
    json headers = json::array();
    soup_message_headers_foreach(
        soup_message_get_response_headers(message),
        [](const char* name, const char* value, gpointer list) {
          static_cast<json*>(list)->push_back(json::array({name, value}));
        },
        &headers);
    GCharPtr url(g_uri_to_string(soup_message_get_uri(message)));
    gsize size = 0;
    const auto* body = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    std::uint64_t body_rid = self.next_rid_++;
    // The data pointer may be null for an empty body, which a string cannot be built from. The
    // explicit size keeps zero bytes inside the body.
    self.bodies_.emplace(body_rid, std::string(body != nullptr ? body : "", size));
    const char* reason = soup_message_get_reason_phrase(message);
    json answer = {{"status", soup_message_get_status(message)},
                   {"statusText", reason != nullptr ? reason : ""},
                   {"url", url ? url.get() : ""},
                   {"headers", headers},
                   {"rid", body_rid}};
    // Only after the answer has copied the reason phrase, which belongs to the message released
    // here.
    self.requests_.erase(it);
    reply_value(sending->call, answer);
  }

  // A body can be read once: it is erased here, and a second read is told that it is unknown.
  void read_body(const ShellCall& call) {
    auto it = bodies_.find(rid_of(call));
    if (it == bodies_.end()) return reply_error(call, "unknown response body");
    json bytes = json::array();
    // Taken as unsigned, so that byte 0xFF reaches the page as 255 and not as -1.
    for (unsigned char c : it->second) bytes.push_back(c);
    bodies_.erase(it);
    reply_value(call, bytes);
  }

  Origin allowed_;
  GObjectPtr<SoupSession> session_;
  std::map<std::uint64_t, Request> requests_;
  std::map<std::uint64_t, std::string> bodies_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace

// Checks the scope once, at the start: a scope that does not parse, has another scheme or lacks a
// host comes back as an error, and no plugin is made.
std::expected<std::unique_ptr<Plugin>, std::string> make_http_plugin(std::string_view allowed_origin) {
  auto origin = parse_origin(allowed_origin);
  if (!origin || (origin->scheme != "http" && origin->scheme != "https") || origin->host.empty()) {
    return std::unexpected("the HTTP scope \"" + std::string(allowed_origin) + "\" is not an http(s) origin");
  }
  return std::make_unique<HttpPlugin>(std::move(*origin));
}

}  // namespace shell
