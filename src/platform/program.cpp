/*
 * Turns a program name into a launch, and media paths into input arguments. The launch path builds
 * fixed candidates, takes the first that can run, and searches PATH only when none can. Nothing is
 * cached, so each launch reads the environment and the file system again.
 */
#include "platform/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "platform/file_ops.h"

namespace platform {

namespace {

// Each entry keeps its trailing slash, because the name is appended directly; array order is trial
// order.
constexpr std::array<std::string_view, 2> install_directories = {"/opt/homebrew/bin/", "/usr/local/bin/"};

// Unset gives nullopt, while set but empty gives an empty string; the copy outlives later changes
// to the environment.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<std::string> program_candidates(std::string_view name, const std::optional<std::string>& bun_install) {
  std::vector<std::string> candidates;
  if (name == "bun" && bun_install && bun_install->starts_with('/')) {
    std::string own = *bun_install;
    // Both "/opt/b" and "/opt/b/" thus give "/opt/b/bin/bun".
    if (!own.ends_with('/')) own.push_back('/');
    candidates.push_back(own + "bin/bun");
  }
  if (name == "bun" || name == "ffmpeg" || name == "ffprobe") {
    for (std::string_view directory : install_directories)
      candidates.push_back(std::string(directory) + std::string(name));
  }
  return candidates;
}

std::optional<std::string> first_runnable(const std::vector<std::string>& candidates, platform::FileOps& ops) {
  for (const std::string& candidate : candidates) {
    const auto info = ops.stat_path(candidate);
    // X_OK also succeeds on a searchable directory, so the regular-file test must stay.
    if (info && S_ISREG(info->st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::expected<platform::ProcessLaunch, int> command_for(std::string_view name) {
  std::optional<std::string> program = first_runnable(program_candidates(name, environment_value("BUN_INSTALL")));
  if (!program) {
    // An unset PATH is searched as an empty one.
    auto found = platform::find_executable(name, environment_value("PATH").value_or(""));
    if (!found) return std::unexpected(found.error());
    program = std::move(*found);
  }
  platform::ProcessLaunch launch;
  launch.program = std::move(*program);
  launch.environment = platform::inherited_environment();
  return launch;
}

std::string media_input(const std::filesystem::path& file) { return "file:" + file.native(); }

std::vector<std::string> still_image_input(const std::filesystem::path& file) {
  // The options precede "-i" because ffmpeg applies them to the input that follows.
  return {"-f", "image2", "-pattern_type", "none", "-i", media_input(file)};
}

}  // namespace platform
