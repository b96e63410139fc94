#include "library/json_file.h"

#include "library/path_components.h"
#include "library/path_status.h"

namespace library {

std::expected<json::Value, std::string> parse_json_text(std::string_view text) {
  auto value = json::parse(text, json::Keys::unique);
  if (!value) return std::unexpected(std::move(value.error().message));
  return std::move(*value);
}

std::expected<json::Value, std::string> read_json(const std::filesystem::path& path, std::uint64_t limit) {
  auto text = read_whole_file(path, limit);
  if (!text) return std::unexpected(text.error().message());
  return parse_json_text(*text);
}

std::expected<std::string, std::string> read_file_within(const std::filesystem::path& path,
                                                         const std::filesystem::path& canonical_public,
                                                         std::uint64_t limit) {
  auto canonical = real_path(path);
  if (!canonical) return std::unexpected(canonical.error().message());
  if (!path_within(*canonical, canonical_public)) return std::unexpected(std::string(outside_public_text));
  auto bytes = read_whole_file(*canonical, limit);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

}  // namespace library
