#pragma once
// How WebKit draws on this machine, chosen before the first web context so its web processes
// inherit the choice. Every start-up of a web view goes through here, the benchmark's bare floor
// included, so the two are compared under the same renderer.

#include <gdk/gdkx.h>
#include <glib.h>

#include <filesystem>

#include "shell/rules.h"

namespace shell {

inline void choose_renderer() {
  // The DMA-BUF renderer shows a blank window with NVIDIA's proprietary driver under X11
  // (https://bugs.webkit.org/show_bug.cgi?id=261874); elsewhere it stays on.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display) && std::filesystem::exists("/proc/driver/nvidia/version")) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  // With no GPU, WebKit's GPU painting runs on Mesa's software renderer, which compiles a shader
  // program for each new kind of drawing first: the first frame of a page of text, borders and
  // gradients waited on tens of milliseconds of compiling. Skia's own CPU painting draws the same
  // at once. A GPU is left to WebKit's default; a choice made in the environment stands.
  if (software_rendering_only("/dev/dri", g_getenv("LIBGL_ALWAYS_SOFTWARE"))) {
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  }
}

}  // namespace shell
