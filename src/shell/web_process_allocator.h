#pragma once
// How glibc's allocator behaves in the web processes, chosen before the first web context so they
// inherit it: its tunables are read once, as a process starts, so this process keeps its own.

#include <glib.h>

namespace shell {

inline void choose_web_process_allocator() {
  // glibc raises its mmap threshold to the size of each large mapped block a process frees (up to
  // 32 MiB) and its trim threshold to twice that. In the web process the first window-sized buffer
  // freed raised them to 4.4 and 8.8 MiB; from then on the compositor's textures and the painting
  // threads' tiles came from the threads' arenas, and an arena gives its free top back only past
  // the raised threshold (malloc_trim never trims a thread arena's top). Every editor window's
  // threads left such arenas behind: long browsing with editor windows held 100 MB more than
  // without. A trim threshold at glibc's own default fixes both thresholds at their defaults
  // (128 KiB), so large blocks are mapped and unmapped alone. The tools the program runs inherit
  // it too; a choice made in the environment stands.
  g_setenv("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072", FALSE);
}

}  // namespace shell
