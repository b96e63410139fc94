/*
 * Checks the rule that ties the type chosen for a library item to its declared extension and to
 * the content found in the file. Rows of one table pair those inputs with a verdict, and a single
 * loop passes them to validate_registration_file_type. The content records are built by hand, so
 * the rule is exercised apart from detection. A refusal has to match in full: code, message and
 * path.
 */
#include "library/media/file_type_rules.h"

#include <gtest/gtest.h>

namespace library {
namespace {

DetectedContent content(std::string_view extension, std::string_view mime, std::string head = "") {
  return DetectedContent{extension, mime, std::move(head)};
}

const DetectedContent png = content("png", "image/png");
const DetectedContent jpg = content("jpg", "image/jpeg");
const DetectedContent mp4 = content("mp4", "video/mp4");
const DetectedContent webm = content("webm", "video/webm");
const DetectedContent mp3 = content("mp3", "audio/mpeg");
const DetectedContent wav = content("wav", "audio/wav");
const DetectedContent woff2 = content("woff2", "font/woff2");
const DetectedContent ttf = content("ttf", "font/ttf");

// The JSON text travels in `head`, because a preset is judged by its presetVersion and kind as
// well as by extension and MIME. The media samples above leave `head` empty.
DetectedContent preset(std::string text) { return content("json", "application/json", std::move(text)); }

struct Case {
  std::string_view type;
  std::string_view declared;
  DetectedContent detected;
  bool accepted;
};

TEST(RegistrationFileType, TheTableOfTypesAndExtensions) {
  // Content detected as jpg matches a declared jpg or jpeg, while png against jpg fails in both
  // directions. A preset passes when the declared extension is exactly json, presetVersion is the
  // integer 1 and kind equals the chosen type: 2, "1" and 1.0 are refused, as are a missing kind,
  // a repeated key and an array. An unknown or empty type is refused even though png matches png.
  const Case cases[] = {
      {"image", "jpeg", jpg, true},
      {"image", "jpg", jpg, true},
      {"image", "png", jpg, false},
      {"image", "jpeg", png, false},
      {"image", "webm", webm, false},
      {"soul", "png", png, true},
      {"higgsfield_element", "jpg", jpg, true},
      {"motion_element", "png", png, true},
      {"motion_element", "jpg", jpg, false},
      {"character", "webm", webm, true},
      {"character", "mp4", mp4, true},
      {"character", "jpeg", jpg, true},
      {"video", "webm", webm, true},
      {"video", "mp4", webm, false},
      {"video", "png", png, false},
      {"audio", "mp3", wav, false},
      {"music", "mp3", wav, false},
      {"sfx", "mp3", wav, false},
      {"sfx", "wav", wav, true},
      {"music", "mp3", mp3, true},
      {"font", "woff", woff2, false},
      {"font", "woff2", woff2, true},
      {"font", "ttf", ttf, true},
      {"vfx", "json", preset(R"({"presetVersion": 1, "kind": "vfx"})"), true},
      {"transition", "json", preset(R"({"presetVersion": 1, "kind": "vfx"})"), false},
      {"vfx", "json", preset(R"({"presetVersion": 2, "kind": "vfx"})"), false},
      {"vfx", "json", preset(R"({"presetVersion": "1", "kind": "vfx"})"), false},
      {"vfx", "json", preset(R"({"presetVersion": 1.0, "kind": "vfx"})"), false},
      {"vfx", "json", preset(R"({"presetVersion": 1})"), false},
      {"vfx", "json", preset(R"([1])"), false},
      {"vfx", "json", preset(R"({"presetVersion": 1, "kind": "vfx", "kind": "vfx"})"), false},
      {"vfx", "JSON", preset(R"({"presetVersion": 1, "kind": "vfx"})"), false},
      {"font_effect", "json", preset(R"({"presetVersion": 1, "kind": "font_effect"})"), true},
      {"font_effect", "json", preset(R"({"presetVersion": 1, "kind": "font-effect"})"), false},
      {"transition", "json", preset(R"({"kind": "transition", "presetVersion": 1})"), true},
      {"image", "json", preset(R"({"presetVersion": 1, "kind": "image"})"), false},
      {"sticker", "png", png, false},
      {"", "png", png, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " ." + std::string(c.declared) + " " + std::string(c.detected.extension) + " " +
                 c.detected.head);
    auto checked = validate_registration_file_type(c.type, c.declared, c.detected, "/in/source");
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked) {
      // The message repeats the declared extension as it was given, so the row with JSON expects
      // ".JSON", and it names the detected MIME, not the detected extension.
      EXPECT_EQ(checked.error(),
                domain::LibraryError("file_type_mismatch",
                                     "選択した素材タイプ、拡張子 ." + std::string(c.declared) + "、検出MIME " +
                                         std::string(c.detected.mime_type) + " が一致しません。",
                                     "/in/source"));
    }
  }
}

}  // namespace
}  // namespace library
