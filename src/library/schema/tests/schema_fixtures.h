#pragma once
// What the schema check's tests and benchmark make their cases of: assets as heavy as ordinary data
// gets (50 tags, 50 aliases and a description of 2,000 characters), valid under the fixture schema
// and under realistic.asset.schema.json beside this header (TOLMIRA_REALISTIC_SCHEMA names it), and
// the long texts of costly schemas.

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "library/tests/fixture_library.h"

namespace library::testing {

// `part(0)` to `part(times - 1)`, joined by commas.
inline std::string repeated(int times, const std::function<std::string(int)>& part) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    if (i) out += ",";
    out += part(i);
  }
  return out;
}

// `text` as a JSON string (of text without quotes or backslashes).
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The text of realistic.asset.schema.json.
inline std::string realistic_schema_text() {
  std::ifstream file(TOLMIRA_REALISTIC_SCHEMA, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The tags the realistic schema lists: "タグ000" to "タグ199".
inline std::string realistic_tag(std::size_t index) {
  std::string digits = std::to_string(index % 200);
  return "タグ" + std::string(3 - digits.size(), '0') + digits;
}

// Asset `index` of a heavy library, an image or (every third) a video, whose media is `media`.
inline domain::AssetMetadata heavy_record(std::size_t index, std::string_view media = "media bytes") {
  const bool video = index % 3 == 2;
  const std::string id = "heavy-asset-" + std::to_string(index);
  auto record = FixtureLibrary::single(id, video ? "video" : "image", id + (video ? ".mp4" : ".png"), media);
  record.label = "重い素材 " + std::to_string(index);
  record.description.clear();
  while (record.description.size() < 2'000 * 3) record.description += "説明文の一部です。";
  record.tags.clear();
  record.aliases.clear();
  for (std::size_t i = 0; i < 50; ++i) {
    record.tags.push_back(realistic_tag(index + i * 3));
    record.aliases.push_back("heavy-" + std::to_string(index) + "-alias-" + std::to_string(i));
  }
  record.technical = json::Value{{"bytes", 65'536u},
                                 {"format", video ? "mp4" : "png"},
                                 {"mimeType", video ? "video/mp4" : "image/png"},
                                 {"width", 1920u},
                                 {"height", 1080u}};
  if (video) record.technical["durationSeconds"] = 12.345;
  return record;
}

}  // namespace library::testing
