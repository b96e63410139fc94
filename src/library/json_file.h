#pragma once
// The JSON files of a library read whole through the program's strict reader: one value with only
// white space after it, nesting limited, and a key given twice in one object refused, at any depth.
// Every error is a text with no prefix (the system's text of a failed read, or the reader's); the
// callers word their own message around it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/record.h"
#include "platform/file_read.h"
#include "platform/file_ops.h"

namespace library {

// Strictly parsed text.
std::expected<json::Value, std::string> parse_json_text(std::string_view text);

// A typed record from strictly parsed text; an error carries its position in the text. The record
// reader goes first, so a member of the record given twice is its "duplicate field"; the strict
// parse then refuses a key repeated anywhere else (inside a generic member, say).
template <class T>
std::expected<T, std::string> parse_json_record(std::string_view text) {
  auto record = json::read_text<T>(text);
  if (!record) return std::unexpected(std::move(record.error().message));
  if (auto checked = parse_json_text(text); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(*record);
}

// The file at `path` (links followed), at most `limit` bytes, as a generic value or a record.
std::expected<json::Value, std::string> read_json(const std::filesystem::path& path,
                                                  std::uint64_t limit = platform::document_read_limit,
                                                  platform::FileOps& ops = platform::system_file_ops());
template <class T>
std::expected<T, std::string> read_json(const std::filesystem::path& path,
                                        std::uint64_t limit = platform::document_read_limit,
                                        platform::FileOps& ops = platform::system_file_ops()) {
  auto text = platform::read_whole_file(path, limit, ops);
  if (!text) return std::unexpected(text.error().message());
  return parse_json_record<T>(*text);
}

// The text for a file whose links lead outside the library's `public`.
inline constexpr std::string_view outside_public_text = "public ディレクトリの外を参照しています";

// The bytes of a file that must lie inside `canonical_public` once its links are resolved (a
// sidecar, a frame): the file is canonicalized, checked, and read at its canonical path.
std::expected<std::string, std::string> read_file_within(const std::filesystem::path& path,
                                                         const std::filesystem::path& canonical_public,
                                                         std::uint64_t limit = platform::document_read_limit,
                                                         platform::FileOps& ops = platform::system_file_ops());
// The same file parsed strictly as one JSON value.
std::expected<json::Value, std::string> read_json_within(const std::filesystem::path& path,
                                                         const std::filesystem::path& canonical_public,
                                                         std::uint64_t limit = platform::document_read_limit,
                                                         platform::FileOps& ops = platform::system_file_ops());
// `canonical_public`'s file once its links are resolved, or the text of the failure.
std::expected<std::filesystem::path, std::string> resolve_within(const std::filesystem::path& path,
                                                                 const std::filesystem::path& canonical_public,
                                                                 platform::FileOps& ops = platform::system_file_ops());

// A file of `public` itself (the catalog, the schema), read by the same rule: whatever its name
// links to must lie inside `public`, or nothing of it is read.
std::expected<std::string, std::string> read_public_file(const std::filesystem::path& public_directory,
                                                         std::string_view name,
                                                         std::uint64_t limit = platform::document_read_limit,
                                                         platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
