#pragma once
// The loop of tolmira-dispatch (dispatch_main.cpp), the command-line driver that feeds the command
// table without a window.

#include <iosfwd>

#include "command_table/call.h"

namespace app {

// One call a line from `in` to `handler`, one envelope line to `out` after each answer. Returns the
// exit status.
int run_dispatch(command_table::CommandHandler& handler, std::istream& in, std::ostream& out);

}  // namespace app
