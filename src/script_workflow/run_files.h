#pragma once
// The files of a run directory: those the program writes for the pipeline (replaced whole, so the
// pipeline never reads half a file) and those the pipeline leaves, which may not exist yet.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"

namespace script_workflow {

// What a pipeline file may weigh when it is read whole.
inline constexpr std::uint64_t run_file_read_limit = std::uint64_t{256} << 20;

// The temporary name beside `target`: its last extension replaced by "tmp-", the process id, "-"
// and a counter of this process ("edl.json" -> "edl.tmp-4711-3"). Two writes of one program
// instance never share a name; the process id keeps two instances apart.
[[nodiscard]] std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// `target` replaced by `bytes` through an exclusively created temporary file beside it (never
// through a link planted there), flushed and renamed over the target. On any failure before the
// rename the temporary file is removed and the target is as it was.
[[nodiscard]] std::expected<void, domain::LibraryError> write_atomic(
    const std::filesystem::path& target, std::string_view bytes, platform::FileOps& ops = platform::system_file_ops());

// The value as the program writes its JSON files (two-space indent, keys in byte-wise order at
// every level, one final line feed), through write_atomic.
[[nodiscard]] std::expected<void, domain::LibraryError> write_json_atomic(
    const std::filesystem::path& target, const json::Value& value,
    platform::FileOps& ops = platform::system_file_ops());

// The file parsed as one JSON value, or nothing when it does not exist.
[[nodiscard]] std::expected<std::optional<json::Value>, domain::LibraryError> read_optional_json(
    const std::filesystem::path& path, platform::FileOps& ops = platform::system_file_ops());

}  // namespace script_workflow
