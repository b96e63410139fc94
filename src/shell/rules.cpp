/*
 * Answers yes-or-no and what-to-use questions from its arguments, reading nothing else but one
 * directory listing and keeping no state between calls. The origin checks share one path: GLib
 * parses the text, the result is reduced to scheme, host and effective port, and that is compared
 * whole with the app origin. Blob and relative addresses are first turned into a plain absolute
 * URL and then take the same path. Bad input comes back as a value (nullopt, false, an error text,
 * a skipped entry).
 */
#include "shell/rules.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <memory>

#include "platform/glib_ptr.h"

#include "shell/shell.h"

namespace shell {

namespace {
using UriPtr = platform::GUriPtr;

UriPtr parse_uri(std::string_view text) {
  // GLib needs a terminated string, which a view does not promise, hence the copy.
  std::string owned(text);
  return UriPtr(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

std::string lower(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}
}  // namespace

std::optional<Origin> parse_origin(std::string_view url) {
  UriPtr uri = parse_uri(url);
  if (!uri) return std::nullopt;
  Origin origin{lower(g_uri_get_scheme(uri.get())), lower(g_uri_get_host(uri.get())), g_uri_get_port(uri.get())};
  if (origin.port == -1) origin.port = default_port(origin.scheme);
  return origin;
}

bool is_app_url(std::string_view url) {
  auto origin = parse_origin(url);
  if (!origin) return false;
  auto app = parse_origin(app_origin);
  // A user name or password in the address would make it a different authority in spirit.
  UriPtr uri = parse_uri(url);
  // Origin carries no user info, so the address is parsed a second time to look for it; that parse
  // succeeds because the same text parsed above.
  return *origin == *app && g_uri_get_userinfo(uri.get()) == nullptr;
}

bool is_app_blob_url(std::string_view url) {
  constexpr std::string_view prefix = "blob:";
  return url.starts_with(prefix) && is_app_url(url.substr(prefix.size()));
}

std::expected<std::string, std::string> resolve_app_url(std::string_view url) {
  std::string base = std::string(app_origin) + "/";
  std::string owned(url);
  GError* raw_error = nullptr;
  platform::GCharPtr resolved(g_uri_resolve_relative(base.c_str(), owned.c_str(), G_URI_FLAGS_ENCODED, &raw_error));
  platform::GErrorPtr error(raw_error);
  if (!resolved) {
    std::string message = error ? error->message : "invalid address";
    return std::unexpected("invalid window address \"" + owned + "\": " + message);
  }
  std::string result = resolved.get();
  if (!is_app_url(result)) return std::unexpected("window address \"" + owned + "\" is not on the app origin");
  return result;
}

bool is_valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    if (!g_ascii_isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool opener_url_allowed(std::string_view url) {
  // A control character would let one address carry another past the parser ("http://x\nfile:///")
  // to a handler that splits lines or stops at NUL; a real address has them percent-encoded.
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) return false;
  UriPtr uri = parse_uri(url);
  if (!uri) return false;
  std::string scheme = lower(g_uri_get_scheme(uri.get()));
  if (scheme == "mailto" || scheme == "tel") return true;
  if (scheme != "http" && scheme != "https") return false;
  // "http://*": the address must carry an authority with a host.
  const char* host = g_uri_get_host(uri.get());
  return host != nullptr && *host != '\0' && url.size() > scheme.size() + 3 && url.substr(scheme.size(), 3) == "://";
}

std::vector<std::string> paths_from_uris(char** uris) {
  std::vector<std::string> paths;
  for (char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    char* raw_host = nullptr;
    platform::GCharPtr path(g_filename_from_uri(*uri, &raw_host, nullptr));
    platform::GCharPtr host(raw_host);
    if (!path) continue;
    if (host && *host.get() != '\0' && g_ascii_strcasecmp(host.get(), "localhost") != 0) continue;
    paths.emplace_back(path.get());
  }
  return paths;
}

std::string extension_glob(std::string_view extension) {
  // Lets "jpg", ".jpg" and "*.jpg" give the same glob. The break keeps a lone "*", so ".*" still
  // means every file.
  while (!extension.empty() && (extension.front() == '.' || extension.front() == '*')) {
    if (extension == "*") break;
    extension.remove_prefix(1);
  }
  if (extension.empty() || extension == "*") return "*";
  std::string glob = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      glob += '[';
      glob += g_ascii_tolower(c);
      glob += g_ascii_toupper(c);
      glob += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      // Taken literally, as the extension names it.
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

bool software_rendering_only(const std::filesystem::path& dri_directory, const char* always_software) {
  if (always_software != nullptr) {
    const std::string value = lower(always_software);
    // Any other value, "0" included, decides nothing and leaves the answer to the directory.
    if (value == "1" || value == "true" || value == "yes" || value == "y") return true;
  }
  std::error_code error;
  // The error code keeps a missing or unreadable directory from throwing; the loop ends and the
  // answer is true, as with no render node.
  for (std::filesystem::directory_iterator entry(dri_directory, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

WindowFit fit_to_work_area(int width, int height, int min_width, int min_height, int area_width, int area_height) {
  WindowFit fit{width, height, min_width, min_height, false};
  // Without a usable area the request is returned untouched.
  if (area_width <= 0 || area_height <= 0) return fit;
  fit.shrunk = width > area_width || height > area_height;
  fit.width = std::min(width, area_width);
  fit.height = std::min(height, area_height);
  // For 1200x800 with minimum 900x600, an 800x480 area gives 800x480 for both size and minimum; a
  // 1024x768 area leaves the minimum alone.
  fit.min_width = std::min(min_width, area_width);
  fit.min_height = std::min(min_height, area_height);
  return fit;
}

}  // namespace shell
