#include "app/app.h"

#include <pthread.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <tolmira/build_settings.h>

#include "preview_scope/preview_scope.h"
#include "app/app_context.h"
#include "app/command_registry.h"
#include "command_table/runtime.h"
#include "platform/open_files.h"
#include "platform/parallel.h"
#include "platform/preview_cache.h"
#include "platform/process.h"
#include "shell/media_server.h"
#include "shell/shell.h"
#include "shell/startup_marks.h"

namespace shell::generated {
const AssetTable& web_assets();
}

namespace app {

const shell::AssetTable& embedded_assets() { return shell::generated::web_assets(); }

namespace {

constexpr int startup_failure = 101;
constexpr std::size_t context_stack_size = 8u * 1024u * 1024u;

void fail(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

struct ContextJob {
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = build_context(embedded_assets());
  return nullptr;
}

// The context is built on a thread of its own with a large stack and joined at once, so its
// construction never depends on how much of the main thread's stack is left.
std::expected<AppContext, std::string> build_context_on_thread(bool& thread_failed) {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, &build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    thread_failed = true;
    return std::unexpected(std::string(std::strerror(created)));
  }
  pthread_setname_np(thread, "generated-ctx");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

int run() {
  shell::note_startup(&shell::StartupMarks::entered);
  // Loopback clients, downloads and child processes all draw on the descriptor limit; a failure
  // here leaves the limit as it was, which the program can live with.
  if (auto raised = platform::raise_open_file_limit(); !raised) {
    fail("cannot raise the open-file limit: " + raised.error().message());
  }

  // Declared before the shell so that they outlive the command handler it owns; the media server
  // does nothing until it is started.
  preview_scope::commands::PreviewScopeState preview_state;
  shell::MediaServer media{std::string(shell::app_origin)};
  // The threads that find or make the cards' small pictures, as many as the processors, so a page
  // of photos decodes in parallel without the window's thread ever doing it. Declared after the
  // media server, so that they are joined before it goes: once the window's loop has ended, a
  // preview that finishes answers its message from the worker's own thread, and it must not do so
  // while this thread takes the server down. They are closed before then, so the preview route
  // hands them nothing more.
  command_table::BlockingPool preview_workers(platform::processor_lanes(), std::chrono::seconds(10));
  // The one thread that makes the video cards' poster stills with ffmpeg, one clip at a time, so a
  // page of clips never holds up its photos nor starts a run of ffmpeg per card.
  command_table::BlockingPool poster_worker(1, std::chrono::seconds(10));

  // 1. The shell builder with the shell's defaults.
  shell::Builder builder;

  // 2. The one managed state is `preview_state`, empty: nothing open to the web view, nothing closed.

  // 3-5. The plug-ins, in this order.
  auto add = [&builder](std::expected<std::unique_ptr<shell::Plugin>, std::string> plugin) {
    if (!plugin) {
      fail("valid plugin: " + plugin.error());
      return false;
    }
    builder.add_plugin(std::move(*plugin));
    return true;
  };
  if (!add(shell::make_dialog_plugin())) return startup_failure;
  if (!add(shell::make_http_plugin(tolmira::settings::central_api_origin))) return startup_failure;
  if (!add(shell::make_opener_plugin())) return startup_failure;
  auto automation = shell::make_automation_support("tolmira-studio", tolmira::settings::version);
  if (automation) automation->attach_host(shell::PreviewScopeHost{preview_state, media});
  builder.set_automation(std::move(automation));

  // The shell's file protocol: the loopback media server, which also carries out the preview
  // scope's allow and forbid. It serves on this thread's main loop, the one GTK runs.
  std::string media_base;
  std::string byte_list_base;
  if (media.start()) {
    media_base = media.base_url();
    byte_list_base = media.byte_list_base();
  }
  auto previews = std::make_shared<platform::PreviewCache>(platform::user_preview_options("tolmira-studio"));
  media.serve_previews(
      previews, [&preview_workers](std::function<void()> job) { return preview_workers.submit(std::move(job)); });
  media.serve_posters([&poster_worker](std::function<void()> job) { return poster_worker.submit(std::move(job)); });

  // 6. The command handler.
  builder.set_command_handler(make_command_handler(preview_state, media));

  // 7. The application context.
  bool thread_failed = false;
  auto context = build_context_on_thread(thread_failed);
  if (!context) {
    fail(thread_failed ? "unable to create thread with 8MiB stack: " + context.error()
                       : "the generated context failed during creation: " + context.error());
    return startup_failure;
  }

  // 8. The window event loop.
  const command_table::PermissionSet* permissions = context->permissions;
  shell::ShellContext shell_context;
  shell_context.assets = context->assets;
  shell_context.main_window = context->main_window;
  shell_context.icon = context->icon;
  shell_context.authorize = [permissions](std::string_view label, std::string_view name) {
    return command_table::authorize(*permissions, label, name);
  };
  shell_context.product_name = context->identity.product_name;
  shell_context.version = context->identity.version;
  shell_context.identifier = context->identity.identifier;
  shell_context.media_base = media_base;
  shell_context.byte_list_base = byte_list_base;
  // Only while the shell runs, whose byte store the route takes from.
  media.serve_byte_lists(
      {[&builder](std::string_view handle) { return builder.lend_byte_list(handle); },
       [&builder](std::string_view handle, bool delivered) { builder.return_byte_list(handle, delivered); }});
  media.serve_filling_lists([&builder](std::string_view handle) { return builder.take_filling_list(handle); });
  auto ran = builder.run(std::move(shell_context));
  // The last window has closed: nobody waits for the previews still queued any more, and a page of
  // cards can queue many, so they are dropped unmade rather than holding the program's end; the ones
  // under way stop at their next chunk.
  previews->stop();
  preview_workers.close();
  poster_worker.close();
  media.serve_filling_lists({});
  media.serve_byte_lists({});
  // The command handler's runtime finishes every task before the program ends: the tools they
  // still wait for end now, with whatever they started, instead of holding the exit or outliving it.
  platform::end_running_processes();
  if (!ran) {
    fail("error while running the Velmora asset manager: " + ran.error());
    return startup_failure;
  }
  return 0;
}

}  // namespace app
