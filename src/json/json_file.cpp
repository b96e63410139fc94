/*
 * Turns a value into text in memory and takes it through one AtomicFile in the order create,
 * write, commit, returning the error of the first step that fails.
 */
#include "json/json_file.h"

#include <unistd.h>

#include <chrono>
#include <utility>

namespace json {

std::string temporary_file_name(std::string_view name) {
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The dot goes before the whole of `name`, so pass a bare file name: "a/b" would give
  // ".a/b.tmp-...", a path in another directory.
  return "." + std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(nanoseconds);
}

std::expected<void, platform::AtomicError> replace_json_file_at(platform::FileOps& ops, int directory, std::string name,
                                                                const Value& value, std::string temporary_name,
                                                                mode_t mode) {
  platform::AtomicOptions options;
  options.mode = mode;
  options.temporary_name = std::move(temporary_name);
  auto file = platform::AtomicFile::create_at(ops, directory, std::move(name), std::move(options));
  if (!file) return std::unexpected(file.error());
  // Returning here skips the commit, so a partly written text never takes the target's name.
  if (auto written = file->write(to_pretty_file_text(value)); !written) return written;
  return file->commit();
}

}  // namespace json
