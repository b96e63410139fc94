/*
 * Reads text and JSON files with a size limit and, for the functions that take a public directory,
 * only from inside it. These resolve the path, check the result for containment, read it and then
 * parse it where JSON is wanted. Failures come back as plain message text, so callers cannot tell
 * their kinds apart by code.
 */
#include "library/json_file.h"

#include "platform/path_components.h"

namespace library {

std::expected<json::Value, std::string> parse_json_text(std::string_view text) {
  auto value = json::parse(text, json::Keys::unique);
  if (!value) return std::unexpected(std::move(value.error().message));
  return std::move(*value);
}

std::expected<json::Value, std::string> read_json(const std::filesystem::path& path, std::uint64_t limit,
                                                  platform::FileOps& ops) {
  auto text = platform::read_whole_file(path, limit, ops);
  if (!text) return std::unexpected(text.error().message());
  return parse_json_text(*text);
}

std::expected<std::filesystem::path, std::string> resolve_within(const std::filesystem::path& path,
                                                                 const std::filesystem::path& canonical_public,
                                                                 platform::FileOps& ops) {
  // Links and dot-dot parts are resolved before the check: public/../secret.json begins with
  // public as text but resolves to a file outside it. A path that does not exist fails here.
  auto canonical = ops.real_path(path.native());
  if (!canonical) return std::unexpected(canonical.error().message());
  if (!platform::path_within(*canonical, canonical_public)) return std::unexpected(std::string(outside_public_text));
  return std::move(*canonical);
}

std::expected<std::string, std::string> read_file_within(const std::filesystem::path& path,
                                                         const std::filesystem::path& canonical_public,
                                                         std::uint64_t limit, platform::FileOps& ops) {
  auto canonical = resolve_within(path, canonical_public, ops);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  // The read uses the resolved path that passed the check, not the caller's path, which could
  // still lead through a link.
  auto bytes = platform::read_whole_file(*canonical, limit, ops);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

std::expected<json::Value, std::string> read_json_within(const std::filesystem::path& path,
                                                         const std::filesystem::path& canonical_public,
                                                         std::uint64_t limit, platform::FileOps& ops) {
  auto text = read_file_within(path, canonical_public, limit, ops);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_json_text(*text);
}

std::expected<std::string, std::string> read_public_file(const std::filesystem::path& public_directory,
                                                         std::string_view name, std::uint64_t limit,
                                                         platform::FileOps& ops) {
  // The directory is resolved too, because the check compares canonical paths. If public links to
  // /data/p, the file resolves to /data/p/name and would not lie within the unresolved directory.
  auto canonical_public = ops.real_path(public_directory.native());
  if (!canonical_public) return std::unexpected(canonical_public.error().message());
  return read_file_within(public_directory / name, *canonical_public, limit, ops);
}

}  // namespace library
