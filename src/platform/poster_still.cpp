/*
 * Runs ffmpeg once to turn a clip's first frame into a JPEG held in memory. The command's output
 * is capped and its run has a deadline; each way it can end maps to one PosterProblem, and only
 * bytes framed as a JPEG are returned.
 */
#include "platform/poster_still.h"

#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/program.h"

namespace platform {

std::expected<std::string, PosterProblem> make_poster_still(const std::filesystem::path& clip, unsigned longer_side,
                                                            std::size_t max_bytes,
                                                            std::chrono::steady_clock::time_point deadline) {
  auto launch = command_for("ffmpeg");
  if (!launch) return std::unexpected(PosterProblem::tool_unavailable);
  const std::string side = std::to_string(longer_side);
  // The backslash keeps each comma inside min() from ending the filter. With a side of 480,
  // 1920x1080 gets a 480x480 box and becomes 480x270, while 320x240 stays as it is.
  launch->arguments = {"-v",
                       "error",
                       "-i",
                       media_input(clip),
                       "-an",
                       "-sn",
                       "-dn",
                       "-frames:v",
                       "1",
                       "-vf",
                       "scale=w=min(" + side + "\\,iw):h=min(" + side + "\\,ih):force_original_aspect_ratio=decrease",
                       "-q:v",
                       "3",
                       "-f",
                       "mjpeg",
                       "pipe:1"};
  // One still of that size is a few tens of KiB; its error output explains nothing the user can act on.
  launch->output_cap = OutputCap::first(max_bytes);
  launch->errors_cap = OutputCap::first(0);
  launch->deadline = deadline;
  auto run = run_process(*launch);
  // The cache remembers a clip as refused for every problem but tool_unavailable, so a failed
  // start must stay distinct.
  if (!run) {
    return std::unexpected(run.error().step == ProcessStep::start ? PosterProblem::tool_unavailable
                                                                  : PosterProblem::failed);
  }
  // Tested before the exit status and markers, which a run cut short could also fail.
  if (run->timed_out) return std::unexpected(PosterProblem::timed_out);
  if (run->output_cut) return std::unexpected(PosterProblem::too_large);
  const std::string_view still = run->output;
  // Empty output fails here too, even after a successful exit.
  if (!run->exit.success() || !still.starts_with("\xFF\xD8\xFF") || !still.ends_with("\xFF\xD9")) {
    return std::unexpected(PosterProblem::failed);
  }
  return std::move(run->output);
}

}  // namespace platform
