#pragma once
// When a frame the page has made is on the screen. The page learns of its frames before the
// window shows them: the view draws the page's newest buffer in its window's own paint, and that
// buffer may still be on its way from the web process. So whoever measures "the interface is on
// the screen" compares what the window shows, paint by paint, with what it showed when the page
// reported, and takes the first paint that differs.

#include <gtk/gtk.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "platform/glib_ptr.h"

namespace shell {

// What the display shows of `window` now.
inline platform::GObjectPtr<GdkPixbuf> window_picture(GtkWidget* window) {
  GdkWindow* surface = window != nullptr ? gtk_widget_get_window(window) : nullptr;
  if (surface == nullptr) return nullptr;
  return platform::adopt(
      gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface)));
}

inline bool same_picture(GdkPixbuf* a, GdkPixbuf* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_byte_length(a) != gdk_pixbuf_get_byte_length(b)) {
    return false;
  }
  return std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), gdk_pixbuf_get_byte_length(a)) == 0;
}

// How the wait for the screen ended: `changed` when a paint showed something new, after `waited_ms`;
// otherwise the window showed the same for `patience_ms`, so the frame was on the screen already.
struct ScreenChange {
  bool changed = false;
  double waited_ms = 0;
  platform::GObjectPtr<GdkPixbuf> picture;  // what the window showed at the end
};

namespace detail {
struct ScreenWatch {
  platform::GObjectPtr<GdkPixbuf> before;
  gint64 started_us = 0;
  gint64 patience_us = 0;
  std::function<void(ScreenChange)> then;
};

inline gboolean on_screen_tick(GtkWidget* window, GdkFrameClock*, gpointer data) {
  auto* watch = static_cast<ScreenWatch*>(data);
  platform::GObjectPtr<GdkPixbuf> now = window_picture(window);
  const gint64 waited_us = g_get_monotonic_time() - watch->started_us;
  const bool changed = !same_picture(now.get(), watch->before.get());
  if (!changed && waited_us < watch->patience_us) return G_SOURCE_CONTINUE;
  std::function<void(ScreenChange)> then = std::move(watch->then);
  then(ScreenChange{changed, static_cast<double>(waited_us) / 1000.0, std::move(now)});
  return G_SOURCE_REMOVE;
}
}  // namespace detail

// How long the start-up probes (the program's and the bare window's alike) watch for the reported
// frame to reach the screen; a window that shows the same for that long showed the frame already.
inline constexpr int screen_patience_ms = 1000;

// Calls `then` once, at the first paint of `window` (a realized toplevel) that shows something else
// than the window shows now, or after `patience_ms` of paints showing the same.
inline void when_screen_changes(GtkWidget* window, int patience_ms, std::function<void(ScreenChange)> then) {
  auto watch = std::make_unique<detail::ScreenWatch>();
  watch->before = window_picture(window);
  watch->started_us = g_get_monotonic_time();
  watch->patience_us = static_cast<gint64>(patience_ms) * 1000;
  watch->then = std::move(then);
  if (window == nullptr || !watch->before) {
    std::function<void(ScreenChange)> now = std::move(watch->then);
    now(ScreenChange{});
    return;
  }
  gtk_widget_add_tick_callback(window, &detail::on_screen_tick, watch.release(),
                               [](gpointer data) { delete static_cast<detail::ScreenWatch*>(data); });
}

}  // namespace shell
