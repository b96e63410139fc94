#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>
#include <utility>

#include "platform/glib_ptr.h"

namespace shell {

namespace {
std::atomic<std::thread::id> main_thread_id{};
}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id.load(); }

void run_on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  // Not g_main_context_invoke: from a thread without a context of its own it acquires the default
  // context whenever the main loop is not running at that moment, and then runs the task right
  // there, on the worker.
  auto* heap = new std::function<void()>(std::move(task));
  platform::GSourcePtr source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source.get(), g_main_context_default());
}

}  // namespace shell
