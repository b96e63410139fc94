#pragma once
// The failure of one system call, kept as a value: which call and its errno. Wrapped calls return
// it; the text a user or a peer sees is made only where a command words its answer, so the
// program's messages keep one form ("No such file or directory (os error 2)").

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct SysError {
  std::string_view call;  // the wrapped call ("openat", "renameat2", "readdir"); static text
  int code = 0;           // its errno

  // The system's text for the error with its number: "Permission denied (os error 13)".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const SysError&, const SysError&) = default;
};

// The errno of the call that has just failed.
inline SysError last_error(std::string_view call) { return SysError{call, errno}; }

// The text of an errno value in the program's form, for failures that come without a call.
std::string os_error_text(int code);

template <class T>
using SysResult = std::expected<T, SysError>;

}  // namespace platform
