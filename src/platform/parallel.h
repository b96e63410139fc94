#pragma once
// Running one job over many indices on several threads at once, for work that keeps a processor
// busy (hashing, parsing a catalog's records). The helpers come from a pool that the program's
// runtime installs when it starts; on a thread no pool serves they are threads of their own.

#include <cstddef>
#include <functional>
#include <optional>

namespace platform {

// Queues `job` on the pool that serves the calling thread: true when the pool took it, false when
// it could not; nothing when no pool serves the calling thread.
using HelperPool = std::optional<bool> (*)(const std::function<void()>& job);

// Installs the pool that lends run_parallel its helpers; the command runtime does so when it
// starts. Installing the same pool again changes nothing.
void install_helper_pool(HelperPool pool);

// Runs `job(index, lane)` for every index in [0, count), on at most `lanes` threads at once: the
// calling thread and helpers on the pool serving the calling thread (elsewhere, on threads of
// their own). A lane is one thread at a time, so per-lane state indexed by `lane` needs no lock.
// Indices are taken in ascending order; which lane runs which is not fixed. Returns once every job
// has run; the first exception a job throws is rethrown here after the others stopped. Without
// helpers (none could be started) the calling thread runs every job itself, and it never waits for
// a helper that has not begun: one that a busy pool starts only after the work is done returns at
// once.
void run_parallel(std::size_t count, std::size_t lanes,
                  const std::function<void(std::size_t index, std::size_t lane)>& job);

// The lanes worth using for work that keeps a processor busy: the hardware threads, at least one.
std::size_t processor_lanes();

}  // namespace platform
