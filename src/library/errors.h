#pragma once
// The builders of the library's errors: a code, the Japanese message and the path the failure
// concerns; or a code, a phrase and the system error that caused it, worded "{phrase}: {cause}".

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "domain/library_error.h"
#include "library/error_codes.h"  // IWYU pragma: export
#include "platform/sys_error.h"

namespace library {

inline domain::LibraryError error_at(std::string_view code, std::string message, const std::filesystem::path& path) {
  return domain::LibraryError(std::string(code), std::move(message)).at_path(path);
}

inline domain::LibraryError cause_at(std::string_view code, std::string_view phrase, const platform::SysError& cause,
                                     const std::filesystem::path& path) {
  return error_at(code, domain::with_cause(phrase, cause.message()), path);
}

}  // namespace library
