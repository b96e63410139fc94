#pragma once
// Finding the external programs of the script workflow and the source preview frames (bun, ffmpeg,
// ffprobe): a few fixed install places are tried before PATH, because a program started from a
// desktop launcher often inherits a PATH without the package manager's directory.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace script_workflow {

// The fixed places tried for `name`, in order: for "bun", BUN_INSTALL's "bin/bun" when
// `bun_install` is an absolute directory (a relative one would name a file wherever the program
// happens to run), then "/opt/homebrew/bin/bun" and "/usr/local/bin/bun"; for "ffmpeg" and
// "ffprobe" the name in those two directories; for any other name none.
[[nodiscard]] std::vector<std::string> program_candidates(std::string_view name,
                                                          const std::optional<std::string>& bun_install);

// The first candidate that is a regular file (links followed) that we may execute.
[[nodiscard]] std::optional<std::string> first_runnable(const std::vector<std::string>& candidates);

// The launch of `name`: the first runnable candidate, else the name found in the absolute entries
// of the inherited PATH; its program is that absolute path, its environment this process's own.
// The caller adds arguments, working directory and input. The error is the errno of the PATH
// search (ENOENT, or EACCES when only a file we may not run was found): the program cannot be
// started.
[[nodiscard]] std::expected<platform::ProcessLaunch, int> command_for(std::string_view name);

}  // namespace script_workflow
