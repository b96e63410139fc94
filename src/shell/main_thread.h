#pragma once
// Carrying work to the thread that runs the window event loop. WebKit and GTK may be touched only
// there; answers of asynchronous commands arrive on worker threads and come back through this.

#include <functional>

namespace shell {

// Records the calling thread as the main thread; called once by the shell before its event loop.
void mark_main_thread();

// True on the thread recorded by `mark_main_thread`.
bool on_main_thread();

// Runs `task` at once on the main thread; from any other thread it is queued on the default main
// context and runs when the main thread's loop next turns, never on the calling thread (even while
// no loop is running). A task queued after the loop has ended is dropped unrun.
void run_on_main(std::function<void()> task);

}  // namespace shell
