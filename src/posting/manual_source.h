#pragma once
// Manual post sources: a video or photo the user picked anywhere on the machine, or a text the
// user typed, stored once under accounts/<account>/manual-posts/<postId> so that the schedule and
// the posting tools can name it by a root-relative path. A stored source is never replaced: a
// second one of the same kind for the same post is refused.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/library_error.h"
#include "json/record.h"
#include "platform/file_ops.h"

namespace posting::commands {

// 1 byte to 2 GiB: what a picked file may weigh.
inline constexpr std::uint64_t manual_source_max_bytes = std::uint64_t{2} << 30;

// What a picked file is taken as: kind "video" or "image", its content type, and the extension
// of the stored copy ("jpeg" is stored as "jpg"). Always a row of the fixed table, never the
// detector's own words.
struct ManualSourceType {
  std::string_view kind;
  std::string_view content_type;
  std::string_view extension;
  friend bool operator==(const ManualSourceType&, const ManualSourceType&) = default;
};

// The answer of both store commands.
struct ImportedManualSource {
  std::string relative_path;  // root-relative, "/"-separated
  std::string kind;           // "video", "image" or "text"
  std::string content_type;
  std::string file_name;      // the picked file's own name, or "source.txt"
};

// The canonical path of a picked file: it resolves, is a regular file and weighs 1 byte to 2 GiB.
[[nodiscard]] std::expected<std::filesystem::path, domain::LibraryError> canonical_manual_source(
    std::string_view path, platform::FileOps& ops = platform::system_file_ops());

// The type of a picked file by its extension, checked against a sniff of its first 8 KiB: content
// of another family, another image format, or no image or video at all is refused; content the
// detector does not recognise is taken on the extension.
[[nodiscard]] std::expected<ManualSourceType, domain::LibraryError> classify_manual_source(
    const std::filesystem::path& path, platform::FileOps& ops = platform::system_file_ops());

// The last component of a canonical path as the user knows the file, or "source" when it has
// none or is not UTF-8.
[[nodiscard]] std::string manual_source_file_name(const std::filesystem::path& canonical);

// The blocking work of the two store commands, below the root check, on the given file
// operations (the test twin fails chosen calls).
[[nodiscard]] std::expected<ImportedManualSource, domain::LibraryError> store_manual_source(
    platform::FileOps& ops, const std::filesystem::path& root, std::string_view account, std::string_view post_id,
    std::string_view source_path);
[[nodiscard]] std::expected<ImportedManualSource, domain::LibraryError> store_manual_text(
    platform::FileOps& ops, const std::filesystem::path& root, std::string_view account, std::string_view post_id,
    std::string_view text);

// Command "import_manual_post_source": copies the picked file to source.<ext> of the post.
[[nodiscard]] std::expected<ImportedManualSource, domain::LibraryError> import_manual_post_source(
    std::string root, std::string account, std::string post_id, std::string source_path);
// Command "save_manual_text_source": the trimmed text (1 to 10,000 characters) and "\n" in
// source.txt of the post.
[[nodiscard]] std::expected<ImportedManualSource, domain::LibraryError> save_manual_text_source(std::string root,
                                                                                                std::string account,
                                                                                                std::string post_id,
                                                                                                std::string text);

}  // namespace posting::commands

template <>
struct json::Record<posting::commands::ImportedManualSource> {
  static constexpr std::string_view name = "ImportedManualSource";
  static constexpr auto members =
      std::make_tuple(json::field("relativePath", &posting::commands::ImportedManualSource::relative_path),
                      json::field("kind", &posting::commands::ImportedManualSource::kind),
                      json::field("contentType", &posting::commands::ImportedManualSource::content_type),
                      json::field("fileName", &posting::commands::ImportedManualSource::file_name));
};
