/*
 * Parses absolute http and https URLs into their parts and joins the parts again. parse_url cleans
 * the input and then consumes one view from left to right: scheme, authority, path, query,
 * fragment. Each step removes what it has read, so the order cannot change. The host goes through
 * parse_host, which chooses between IPv6, IPv4 and a plain ASCII name and returns a normalised
 * spelling. A failure at any step gives a UrlError and no partial Url.
 */
#include "platform/url.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Every byte of a non-ASCII character is above 0x7E, so the sets built on this one escape it byte
// by byte: U+00E9 becomes "%C3%A9".
bool in_c0_control_set(unsigned char byte) { return byte < 0x20 || byte > 0x7E; }

// The standard's percent-encode sets, as the bytes each one leaves alone.
bool outside_path_set(unsigned char byte) {
  // "%" is not in the set, so escapes already present pass through instead of being escaped twice.
  return !(in_c0_control_set(byte) || byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>' ||
           byte == '?' || byte == '`' || byte == '{' || byte == '}');
}

// Unlike the path set, this one leaves "?", "`", "{" and "}" alone but escapes the apostrophe.
bool outside_special_query_set(unsigned char byte) {
  return !(in_c0_control_set(byte) || byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>' ||
           byte == '\'');
}

bool outside_fragment_set(unsigned char byte) {
  return !(in_c0_control_set(byte) || byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`');
}

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_iequals(segment, "%2e"); }

// Escaped dots count as dots in either case, so "/a/%2E%2E/b" resolves to "/b".
bool is_double_dot(std::string_view segment) {
  return segment == ".." || ascii_iequals(segment, ".%2e") || ascii_iequals(segment, "%2e.") ||
         ascii_iequals(segment, "%2e%2e");
}

// One IPv4 part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // "010" is therefore 8. A lone "0" is too short for this branch and is read as decimal.
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" gets here, and it counts as zero; a part that was empty from the start was
  // refused above.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = platform::hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Checked after every digit, this keeps the value near 2^40 at most, so the next
    // multiplication by up to 16 cannot overflow 64 bits.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid part
  }
  return value;
}

// Returns at least one part, even for an empty host, so callers may use back() unchecked. The
// parts are views into `host`.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(host.substr(start));
      return parts;
    }
    parts.push_back(host.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether parse_host must read the name as IPv4. One trailing dot is ignored. "foo.0x10"
// qualifies through its last part, and parse_ipv4 then refuses the host because of "foo".
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  return parse_ipv4_number(parts.back()).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  // The last part fills all the bytes that the earlier ones leave. "127.1" has n = 2, so its last
  // part may go up to 2^24 - 1; the address is 1 + (127 << 24), written as 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - n));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Takes the text between the brackets. `piece` is the next slot to fill, and `compress` is the
// slot just after the "::", which itself uses up one zero slot.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const std::size_t n = input.size();
  if (i < n && input[i] == ':') {
    if (i + 1 >= n || input[i + 1] != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (i < n) {
    // All eight slots are taken and input remains; going on would write past the array.
    if (piece == 8) return std::nullopt;
    if (input[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A fifth hexadecimal digit is left unread and refused below, as it is neither a colon nor a
    // dot.
    while (length < 4 && i < n && platform::hex_digit_value(input[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(platform::hex_digit_value(input[i]));
      ++i;
      ++length;
    }
    if (i < n && input[i] == '.') {
      // Embedded IPv4 in the last 32 bits.
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to a decimal number, so step back and read them
      // again. The four numbers fill two slots, hence the limit of 6 on `piece`.
      i -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (i < n) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (input[i] == '.' && seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (i >= n || !is_digit(input[i])) return std::nullopt;
        while (i < n && is_digit(input[i])) {
          const int digit = input[i] - '0';
          // -1 means no digit yet. A 0 followed by another digit is refused, so leading zeros are
          // not taken as octal here, unlike in parse_ipv4_number.
          if (ipv4_piece == -1) {
            ipv4_piece = digit;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + digit;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        // Two numbers share a slot: 192 and 168 give 0xC0, then 0xC0 * 0x100 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (i < n && input[i] == ':') {
      ++i;
      // A single colon may not end the address; in "1::" the second colon is still to come, so
      // that passes.
      if (i >= n) return std::nullopt;
    } else if (i < n) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // The pieces after the "::" move to the end, last one first, and zeros take their place.
    // "1::2" fills slots 0 and 2 with `compress` at 2, so one swap puts the 2 into slot 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs: 1:0:0:2:0:0:3:4 becomes
    // "1::2:0:0:3:4".
    if (j - i > best_length && j - i >= 2) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before the run has already written its colon, so one more completes the "::"; at
      // the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // Lower-case hexadecimal without leading zeros.
    char piece[4];
    // Four characters hold the largest piece, ffff. to_chars adds no terminator, so the end comes
    // from `written.ptr`.
    const auto written = std::to_chars(piece, piece + sizeof piece, address[i], 16);
    out.append(piece, written.ptr);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// "%" is listed because parse_host decodes first: one that is still there would be a broken or
// doubly escaped sequence.
bool forbidden_domain_byte(unsigned char byte) {
  if (byte <= 0x20 || byte == 0x7F) return true;
  switch (byte) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    // This also refuses a lone "[", so the subtraction of 2 below cannot wrap.
    if (input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Decoding comes before the byte check, so "ex%61mple" becomes "example" while "%2F" turns into
  // a slash and is refused.
  std::string domain = platform::percent_decode(input);
  std::string ascii;
  for (char c : domain) {
    const auto byte = static_cast<unsigned char>(c);
    // Internationalised names would need IDNA processing, which this client does not do; the
    // service's origin is an ASCII name.
    if (byte >= 0x80 || forbidden_domain_byte(byte)) return std::nullopt;
    ascii += platform::ascii_lower(c);
  }
  if (ascii.empty()) return std::nullopt;
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

// An IPv6 host is stored with its brackets, so the port's colon stays distinct. parse_url leaves
// `port` unset for the scheme's default.
std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// The fragment is left out. A query that is present but empty still writes its "?".
std::string Url::target() const { return query ? path + "?" + *query : path; }

std::string Url::href() const {
  std::string out = origin() + target();
  if (fragment) out += "#" + *fragment;
  return out;
}

bool Url::host_is_loopback() const {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") && !host.empty() && is_digit(host.back());
}

std::expected<Url, UrlError> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so does every tab and line break.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  // `rest` and the views cut from it point into `text`, which must stay unchanged until their
  // parts are copied into `url`.
  std::string_view rest(text);

  Url url;
  const auto colon = rest.find(':');
  // There is no base URL to resolve against, so a relative reference such as "/a" fails here.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0])) return std::unexpected(UrlError{});
  for (char c : rest.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::unexpected(UrlError{});
    url.scheme += platform::ascii_lower(c);
  }
  if (url.scheme != "http" && url.scheme != "https") return std::unexpected(UrlError{});
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);

  std::size_t authority_end = 0;
  while (authority_end < rest.size() && !is_separator(rest[authority_end]) && rest[authority_end] != '?' &&
         rest[authority_end] != '#') {
    ++authority_end;
  }
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  // User names and passwords are refused. An "@" further on, in the path or query, is not
  // affected.
  if (authority.find('@') != std::string_view::npos) return std::unexpected(UrlError{});

  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    // Colons inside brackets belong to the IPv6 address: "[::1]:8080" splits into "[::1]" and
    // "8080".
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  if (port_colon != std::string_view::npos) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(UrlError{});
  url.host = std::move(*host);
  // A colon with nothing after it counts as no port.
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return std::unexpected(UrlError{});
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit also keeps a long run of digits from overflowing.
      if (port > 65535) return std::unexpected(UrlError{});
    }
    if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }

  // Path: split on both slashes, resolving dot segments as they complete.
  std::vector<std::string> segments;
  std::size_t path_end = 0;
  while (path_end < rest.size() && rest[path_end] != '?' && rest[path_end] != '#') ++path_end;
  std::string_view path_text = rest.substr(0, path_end);
  rest.remove_prefix(path_end);
  if (!path_text.empty()) {
    path_text.remove_prefix(1);  // the separator that begins the path
    std::size_t start = 0;
    for (;;) {
      std::size_t end = start;
      while (end < path_text.size() && !is_separator(path_text[end])) ++end;
      const bool last = end == path_text.size();
      std::string segment = platform::percent_encode(path_text.substr(start, end - start), outside_path_set);
      if (is_double_dot(segment)) {
        // A ".." with nothing left to remove is ignored, so "/../a" becomes "/a".
        if (!segments.empty()) segments.pop_back();
        // The empty segment keeps the trailing slash: "/a/b/.." ends as "a" and "", joined to
        // "/a/".
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        // Empty segments are kept as well, so "/a//b" stays as it is.
        segments.push_back(std::move(segment));
      }
      if (last) break;
      start = end + 1;
    }
  } else {
    // No path at all gives one empty segment, which becomes "/".
    segments.emplace_back();
  }
  for (const auto& segment : segments) url.path += "/" + segment;
  if (url.path.empty()) url.path = "/";

  if (!rest.empty() && rest.front() == '?') {
    rest.remove_prefix(1);
    const auto hash = rest.find('#');
    // Without a "#", `hash` is npos and the query takes everything left. With one, `rest` begins
    // at the "#" for the step below.
    url.query = platform::percent_encode(rest.substr(0, hash), outside_special_query_set);
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (!rest.empty() && rest.front() == '#') {
    rest.remove_prefix(1);
    url.fragment = platform::percent_encode(rest, outside_fragment_set);
  }
  return url;
}

}  // namespace platform
