#include "library/public_path.h"

#include <string>

#include "platform/path_components.h"

namespace library {

namespace {

// A backslash, a character below U+0020, DEL, or a C1 control (U+0080 to U+009F, the UTF-8 bytes
// C2 80 to C2 9F).
bool has_unsafe_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::expected<std::filesystem::path, std::string_view> safe_asset_target(const std::filesystem::path& public_directory,
                                                                         std::string_view public_path) {
  if (!public_path.starts_with('/')) return std::unexpected(public_path_no_slash_message);
  const std::string_view rest = public_path.substr(1);
  if (rest.empty() || has_unsafe_character(rest)) return std::unexpected(public_path_unsafe_message);
  // "//x" would join as an absolute path, "./x" is where normalisation would keep the ".".
  if (rest.starts_with('/') || rest == "." || rest.starts_with("./"))
    return std::unexpected(public_path_unsafe_message);
  for (std::string_view name : platform::split_path(rest).names) {
    if (name == "..") return std::unexpected(public_path_unsafe_message);
  }
  std::string target = public_directory.native();
  if (!target.ends_with('/')) target.push_back('/');
  target.append(rest);
  return std::filesystem::path(std::move(target));
}

}  // namespace library
