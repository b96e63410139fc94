#pragma once
// The type of a file from its leading bytes, by a table of signatures: the image and video formats
// the program takes in, and the common formats that only pretend to be media by their name
// (documents, archives, audio, programs, text that marks itself as such), so that a PDF called
// "photo.jpg" is known for what it is; and, with rules of its own, the type a local file is served
// to the web view as. Pure: the caller reads the bytes.

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// How many leading bytes the detector looks at; fewer are fine (short files).
inline constexpr std::size_t file_type_window = 8192;

// The MIME type of the content, or nullopt when no signature matches.
std::optional<std::string_view> detect_file_type(std::string_view leading_bytes);

// True when the leading bytes are an animated WebP: an extended header (`VP8X`) with the animation
// flag, or an `ANIM` or `ANMF` chunk among the chunks that lie in them.
bool is_animated_webp(std::string_view leading_bytes);

// Who names a file's type by its extension: the web interface's own files served to the page, the
// local media the page displays or plays, the media the project service takes as uploads, and the
// videos and photos a manual post may be made of.
enum class ExtensionUse : unsigned { page_asset = 1, served_media = 2, project_upload = 4, manual_source = 8 };

// The MIME type of `extension` (without the dot, compared exactly) among the extensions of `use`;
// nullopt for any other. One table serves every use, so an extension never has two types.
std::optional<std::string_view> extension_media_type(std::string_view extension, ExtensionUse use);

// How many leading bytes the serving rule looks at.
inline constexpr std::size_t serving_window = 64;

// The type the loopback media server serves a local file as: the format its leading bytes show
// among those a page displays or plays, else its extension (lower-case, without the dot), else
// "application/octet-stream". SVG and JSON go by their extension alone.
std::string_view serving_media_type(std::string_view leading_bytes, std::string_view extension);

}  // namespace platform
