#pragma once
// Finding the external programs of the script workflow and the source preview frames (bun, ffmpeg,
// ffprobe): a few fixed install places are tried before PATH, because a program started from a
// desktop launcher often inherits a PATH without the package manager's directory.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "platform/process.h"

namespace platform {

// The fixed places tried for `name`, in order: for "bun", BUN_INSTALL's "bin/bun" when
// `bun_install` is an absolute directory (a relative one would name a file wherever the program
// happens to run), then "/opt/homebrew/bin/bun" and "/usr/local/bin/bun"; for "ffmpeg" and
// "ffprobe" the name in those two directories; for any other name none.
[[nodiscard]] std::vector<std::string> program_candidates(std::string_view name,
                                                          const std::optional<std::string>& bun_install);

// The first candidate that is a regular file (links followed) that we may execute.
[[nodiscard]] std::optional<std::string> first_runnable(const std::vector<std::string>& candidates,
                                                        platform::FileOps& ops = platform::system_file_ops());

// The launch of `name`: the first runnable candidate, else the name found in the absolute entries
// of the inherited PATH; its program is that absolute path, its environment this process's own.
// The caller adds arguments, working directory and input. The error is the errno of the PATH
// search (ENOENT, or EACCES when only a file we may not run was found): the program cannot be
// started.
[[nodiscard]] std::expected<platform::ProcessLaunch, int> command_for(std::string_view name);

// A file given to ffmpeg or ffprobe as an input, named so that they read that one file whatever
// characters its name holds: a "file:" URL, so that nothing before a ":" is taken for a protocol
// and a leading "-" is never an option. A name with "%", "*", "?" or "[" is still a pattern to
// the image demuxer; `still_image_input` turns that off.
[[nodiscard]] std::string media_input(const std::filesystem::path& file);

// The input arguments of one still image: the image demuxer with its pattern matching off, so
// that "shot%d.png" is that file and not a sequence that starts at "shot1.png".
[[nodiscard]] std::vector<std::string> still_image_input(const std::filesystem::path& file);

}  // namespace platform
