#pragma once
// Program start-up: assembles the shell, builds the application context and runs the event loop.

namespace app {

// Runs the program until its last window closes. Returns the process exit status: 0, or 101 after
// a start-up failure, whose text has then been written to standard error.
int run();

}  // namespace app
