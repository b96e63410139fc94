#pragma once
// Absolute http(s) URLs parsed the way the URL standard parses them for special schemes: tabs and
// line breaks dropped, backslashes read as slashes, hosts lower-cased, IPv4 shorthand and IPv6
// written canonically, default ports dropped, dot segments resolved in every spelling the standard
// counts ("..", ".%2e", "%2E."), and the path and query percent-encoded with the standard's sets.
// The request target we send is exactly `target()` of the parsed URL, so what the path rule checks
// is what the service receives.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // serialized: lower-case name, dotted IPv4, or "[v6]"
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::string path;    // always begins with "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // "scheme://host[:port]", the serialized origin.
  std::string origin() const;
  // Path and query, as sent in the request line.
  std::string target() const;
  // The whole serialized URL.
  std::string href() const;
  // 127.0.0.0/8, [::1] or localhost.
  bool host_is_loopback() const;
};

struct UrlError {};

// Only http and https are accepted; user info ("user@host") is refused.
std::expected<Url, UrlError> parse_url(std::string_view text);

}  // namespace platform
