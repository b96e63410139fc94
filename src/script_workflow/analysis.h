#pragma once
// A new run of the client account's video pipeline: the chosen script, the recorded takes and the
// production plan go in, every take is registered in the shared asset library as a video asset of
// the account, and the pipeline's analysis runs on the library copies.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "domain/asset_inputs.h"
#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"
#include "script_workflow/footage_library.h"

namespace script_workflow {

inline constexpr std::size_t script_max_characters = 100'000;
inline constexpr std::size_t footage_max_files = 50;

// The script as it may be analysed: at most 100,000 characters, not blank, no U+0000.
[[nodiscard]] std::expected<void, domain::LibraryError> check_script(std::string_view script);

// The production plan's frame: schemaVersion the whole number 1, a non-empty text candidateId,
// non-empty arrays tracks and dialogue. Nothing else of it is looked at.
[[nodiscard]] std::expected<void, domain::LibraryError> check_production_plan(const json::Value& plan);

// The registration of take `take` (1-based) of the run, whose file to register is `source`
// (the converted MP4 of a MOV take) with the extension `extension` ("mp4" or "webm").
[[nodiscard]] domain::RegistrationInput footage_registration(std::string_view run_id, std::size_t take,
                                                             const std::filesystem::path& source,
                                                             std::string_view extension);

// The whole analysis; blocks until the pipeline has ended. Answers the run's snapshot.
[[nodiscard]] std::expected<json::Value, domain::LibraryError> analyze(
    std::string_view root, std::string_view account, std::string_view run_id, std::string_view script,
    const std::vector<std::string>& footage, const json::Value& production_plan, const FootageLibrary& library,
    platform::FileOps& ops = platform::system_file_ops());

}  // namespace script_workflow
