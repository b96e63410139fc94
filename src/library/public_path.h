#pragma once
// The public-path rule: whether an asset's `path` ("/images/logo.png") names a place inside
// `public`, and which. Pure text; nothing here touches the file system, so a symbolic link below
// `public` still has to be caught by canonicalizing the target.

#include <expected>
#include <filesystem>
#include <string_view>

namespace library {

inline constexpr std::string_view public_path_no_slash_message = "公開パスは / から始めてください。";
inline constexpr std::string_view public_path_unsafe_message = "公開パスに安全でない要素が含まれています。";

// `public_directory` joined with the path after its leading "/", or the rule's message. Refused: a
// path that does not begin with "/", nothing after it, a backslash, a C0 or C1 control or DEL, a
// second "/" or a "." component at the start, and any ".." component. Repeated "/" inside and
// inner "." components are accepted; the target keeps them as written.
std::expected<std::filesystem::path, std::string_view> safe_asset_target(const std::filesystem::path& public_directory,
                                                                         std::string_view public_path);

}  // namespace library
