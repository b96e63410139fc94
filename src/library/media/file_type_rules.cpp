/*
 * Decides from a fixed table which detected formats each asset type accepts. A registration passes
 * when the declared extension agrees with the detected one and the type's row lists that format;
 * for JSON the content must also name the asset type as its kind.
 */
#include "library/media/file_type_rules.h"

#include <array>
#include <string>

#include "json/json.h"
#include "library/error_codes.h"

namespace library {

namespace {

struct Rule {
  std::string_view asset_type;
  std::array<std::string_view, 4> formats;  // detected extensions; "json" means a preset of the type
};

// Rows with fewer than four formats leave the other slots empty. A type should have one row only,
// because the lookup stops at the first match.
constexpr std::array<Rule, 13> rules = {{
    {"image", {"png", "jpg"}},
    {"soul", {"png", "jpg"}},
    {"higgsfield_element", {"png", "jpg"}},
    {"character", {"png", "jpg", "mp4", "webm"}},
    {"motion_element", {"png"}},
    {"video", {"mp4", "webm"}},
    {"audio", {"mp3", "wav"}},
    {"music", {"mp3", "wav"}},
    {"sfx", {"mp3", "wav"}},
    {"font", {"ttf", "otf", "woff", "woff2"}},
    {"vfx", {"json"}},
    {"transition", {"json"}},
    {"font_effect", {"json"}},
}};

// JPEG is detected as "jpg" and may also be named ".jpeg".
bool extensions_agree(std::string_view declared, std::string_view detected) {
  // The comparison is exact and one-sided: the declared extension must come in lower case and
  // without its dot, so "PNG" does not agree with "png".
  return declared == detected || (detected == "jpg" && declared == "jpeg");
}

bool accepted(std::string_view asset_type, const DetectedContent& content) {
  for (const auto& rule : rules) {
    if (rule.asset_type != asset_type) continue;
    for (const auto& format : rule.formats) {
      // Empty slots are skipped so that content with an empty extension could not match them.
      if (format.empty() || format != content.extension) continue;
      return format != "json" || is_preset_for(content, asset_type);
    }
    return false;
  }
  return false;
}

}  // namespace

bool is_preset_for(const DetectedContent& content, std::string_view asset_type) {
  if (content.extension != "json") return false;
  // Parsing the head is enough, because detection reports "json" only when the head holds the
  // whole file.
  auto value = json::parse(content.head, json::Keys::unique);
  if (!value || !value->is_object()) return false;
  const auto& object = value->get_ref<const json::Object&>();
  const auto version = object.find("presetVersion");
  const auto kind = object.find("kind");
  // Presence and type are tested before each value is read, so a missing key or a version given as
  // text simply answers false.
  return version != object.end() && version->second.is_number_unsigned() && version->second.get<std::uint64_t>() == 1 &&
         kind != object.end() && kind->second.is_string() && kind->second.get_ref<const std::string&>() == asset_type;
}

std::expected<void, domain::LibraryError> validate_registration_file_type(std::string_view asset_type,
                                                                          std::string_view declared_extension,
                                                                          const DetectedContent& content,
                                                                          const std::filesystem::path& source_path) {
  if (extensions_agree(declared_extension, content.extension) && accepted(asset_type, content)) return {};
  return std::unexpected(domain::LibraryError(std::string(codes::file_type_mismatch),
                                              "選択した素材タイプ、拡張子 ." + std::string(declared_extension) +
                                                  "、検出MIME " + std::string(content.mime_type) + " が一致しません。")
                             .at_path(source_path));
}

}  // namespace library
