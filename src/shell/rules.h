#pragma once
// The shell's decisions about addresses, labels and file filters, kept apart from GTK so each rule
// can be tested alone.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = -1;       // effective port (the scheme's default when the URL names none), -1 if none

  bool operator==(const Origin&) const = default;
};

// The origin of an absolute URL, nullopt when the text is not one.
std::optional<Origin> parse_origin(std::string_view url);

// True for an absolute URL on the app origin.
bool is_app_url(std::string_view url);

// True for a blob address that a page of the app origin made ("blob:tolmira://localhost/…"): the
// only kind a page offers downloads with.
bool is_app_blob_url(std::string_view url);

// Resolves a page address of a new window against the app origin; refuses anything that leaves it.
std::expected<std::string, std::string> resolve_app_url(std::string_view url);

// Window labels: non-empty, ASCII letters, digits, "_" and "-".
bool is_valid_window_label(std::string_view label);

// The opener's URL scope: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_url_allowed(std::string_view url);

// Local paths of dropped URIs, in the order given. Only "file:" URIs of this machine count: no
// host, or "localhost". A file URI naming another host is a file over there, never the local
// file of the same path; it is left out, as are other schemes and undecodable URIs.
std::vector<std::string> paths_from_uris(char** uris);

// A GTK file-chooser glob for one filter extension, matching letters in either case
// ("jpg" -> "*.[jJ][pP][gG]"); "*" stays "*".
std::string extension_glob(std::string_view extension);

// Whether OpenGL on this machine can only be Mesa's software renderer: no GPU render node in
// `dri_directory` (/dev/dri holds renderD128 and up for each GPU), or LIBGL_ALWAYS_SOFTWARE
// (`always_software`, null when unset) true as Mesa reads it.
bool software_rendering_only(const std::filesystem::path& dri_directory, const char* always_software);

// A window's size on a screen whose work area (the monitor less panels and docks) is `area`: the
// size asked for where the area holds it, else in each direction the area's, never below the
// minimum unless the area itself is smaller. `minimum` comes back lowered to what fits, so that
// the window can be made that small.
struct WindowFit {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool shrunk = false;  // the size asked for did not fit
  bool operator==(const WindowFit&) const = default;
};
WindowFit fit_to_work_area(int width, int height, int min_width, int min_height, int area_width, int area_height);

}  // namespace shell
