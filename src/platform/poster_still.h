#pragma once
// The poster still of a video: its first picture as it is shown, turned as its track's matrix
// turns it (ffmpeg applies the display matrix before any filter), fitted into a square of
// `longer_side` pixels and never enlarged, as a JPEG made by the machine's ffmpeg the way the
// manual post's preview stills are made. The clip is named to ffmpeg as a file, never as a
// protocol or an option; ffmpeg writes the JPEG to its standard output, of which at most
// `max_bytes` is kept, and its run is ended at `deadline`. Blocks for the run: call it from a
// worker.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Why there is no still: ffmpeg cannot be started (none found, or none we may run); it failed or
// wrote no whole JPEG (no video ffmpeg can read, a damaged file); its run outlasted the deadline; or
// it wrote more than a still of that size can be.
enum class PosterProblem { tool_unavailable, failed, timed_out, too_large };

std::expected<std::string, PosterProblem> make_poster_still(const std::filesystem::path& clip, unsigned longer_side,
                                                            std::size_t max_bytes,
                                                            std::chrono::steady_clock::time_point deadline);

}  // namespace platform
