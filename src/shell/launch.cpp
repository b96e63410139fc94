#include "shell/launch.h"

#include <gio/gio.h>
#include <sys/wait.h>

#include "platform/glib_ptr.h"

namespace shell {

namespace {

// Only a child of the program's may be waited for; a handler that went to init is none.
void on_launched(GAppLaunchContext*, GAppInfo*, GVariant* platform_data, gpointer) {
  gint32 pid = 0;
  if (!g_variant_lookup(platform_data, "pid", "i", &pid) || pid <= 0) return;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
  g_child_watch_add(pid, [](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
}

}  // namespace

std::expected<void, std::string> launch_default_handler(const std::string& uri) {
  platform::GObjectPtr<GAppLaunchContext> context = platform::adopt(g_app_launch_context_new());
  g_signal_connect(context.get(), "launched", G_CALLBACK(on_launched), nullptr);
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &raw)) {
    platform::GErrorPtr error(raw);
    return std::unexpected(std::string(error ? error->message : "launch failed"));
  }
  return {};
}

}  // namespace shell
