#pragma once
// Whether a file's detected content fits the asset type chosen for it, and whether the file name's
// extension tells the truth about that content. Run on the detected content before technical
// extraction; a refusal changes nothing.

#include <expected>
#include <filesystem>
#include <string_view>

#include "domain/library_error.h"
#include "library/media/media_probe.h"

namespace library {

// True when the content is a preset for `asset_type`: a JSON object whose `presetVersion` is the
// JSON integer 1 and whose `kind` is the type's text exactly.
bool is_preset_for(const DetectedContent& content, std::string_view asset_type);

// Success, or codes::file_type_mismatch naming the declared extension and the detected MIME type.
std::expected<void, domain::LibraryError> validate_registration_file_type(std::string_view asset_type,
                                                                          std::string_view declared_extension,
                                                                          const DetectedContent& content,
                                                                          const std::filesystem::path& source_path);

}  // namespace library
