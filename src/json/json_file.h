#pragma once
// A JSON file the program owns, replaced whole: the value as pretty text (two spaces, object keys
// in byte-wise order at every level, one final "\n") written to a temporary file created
// exclusively beside the target (O_CREAT | O_EXCL | O_NOFOLLOW), flushed, renamed over the
// target, and the directory flushed. A reader sees the old file or the new one, never a part.
//
//   auto dir = platform::open_directory_beneath(ops, account_fd, names, 0777);
//   json::replace_json_file_at(ops, dir->get(), "knowledge.json", document,
//                              json::temporary_file_name("knowledge.json"));

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "json/json.h"
#include "platform/atomic_file.h"
#include "platform/file_ops.h"

namespace json {

// ".{name}.tmp-{process id}-{nanoseconds since the Unix epoch}": unique per process and moment,
// and recognisable as this program's leftover should a crash strand one.
std::string temporary_file_name(std::string_view name);

// `name` in the held `directory` replaced by the value's file text; the temporary file is
// `temporary_name` in the same directory, created with `mode` (before the umask). On a failure
// before the rename the temporary file is removed and the target untouched.
std::expected<void, platform::AtomicError> replace_json_file_at(platform::FileOps& ops, int directory, std::string name,
                                                                const Value& value, std::string temporary_name,
                                                                mode_t mode = 0644);

}  // namespace json
