#include "shell/app_scheme.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/glib_ptr.h"
#include "shell/rules.h"
#include "shell/shell.h"

namespace shell {

using platform::GBytesPtr;
using platform::GObjectPtr;
using platform::adopt;

namespace {

// The asset of a request on the app origin; anything else is not found.
std::expected<Asset, AssetError> asset_for(WebKitURISchemeRequest* request, const AssetTable* assets) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto origin = parse_origin(uri != nullptr ? uri : "");
  auto app = parse_origin(app_origin);
  if (assets == nullptr || !origin || !app || *origin != *app) return std::unexpected(AssetError::not_found);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto key = asset_key_for_path(raw_path != nullptr ? raw_path : "");
  if (!key) return std::unexpected(AssetError::not_found);
  return load_asset(*assets, *key);
}

GObjectPtr<WebKitURISchemeResponse> found_response(Asset& asset) {
  // The bytes move into the stream's GBytes and are freed with it.
  auto* owner = new std::string(std::move(asset.bytes));
  GBytesPtr bytes(g_bytes_new_with_free_func(owner->data(), owner->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owner));
  gsize length = g_bytes_get_size(bytes.get());
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset.mime_type).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  return response;
}

GObjectPtr<WebKitURISchemeResponse> failed_response(AssetError error) {
  static constexpr char body[] = "not found";
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr));
  GObjectPtr<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(stream.get(), sizeof body - 1));
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  bool corrupt = error == AssetError::corrupt;
  webkit_uri_scheme_response_set_status(response.get(), corrupt ? 500 : 404,
                                        corrupt ? "Internal Server Error" : "Not Found");
  return response;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto asset = asset_for(request, static_cast<const AssetTable*>(data));
  GObjectPtr<WebKitURISchemeResponse> response = asset ? found_response(*asset) : failed_response(asset.error());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers set as a whole replace the content type given above, so it is repeated here.
  soup_message_headers_replace(headers, "Content-Type", asset ? std::string(asset->mime_type).c_str() : "text/plain");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The page loads its modules and style sheets with `crossorigin`, which WebKit checks on a
  // custom scheme even when the request stays on the app origin.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(app_origin).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable* assets) {
  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_scheme_request,
                                         const_cast<AssetTable*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell
