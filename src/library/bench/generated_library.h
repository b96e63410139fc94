#pragma once
// The benchmark library: `count` single-file assets of 64 KiB of random bytes each, spread over
// four types, every 97th labelled "ロゴ" for the keyword search, with sidecars and the catalog.
// The same seed gives the same library, so figures of different runs compare.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "library/tests/fixture_library.h"

namespace library::bench {

// The media files written, in asset order.
std::vector<std::string> generate_library(testing::FixtureLibrary& lib, std::size_t count);

// The shortest of `rounds` runs in seconds; -1 when a run reports failure.
double best_of(int rounds, const std::function<bool()>& run);

}  // namespace library::bench
