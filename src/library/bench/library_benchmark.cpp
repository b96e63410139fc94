// Whole-library validation and one search page on a generated library of 10,000 single-file
// assets of 64 KiB each, against `sha256sum` over the same media files in one sequential pass, in
// one run. Prints figures; asserts nothing.
//
//   build/library_benchmark [assets, default 10000]
//
// Goals: validate_library at most 1.0x the time of sha256sum; a search page under 1/20 of the
// validation's time; the first search after load_library within 3x of a later one.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "library/bench/generated_library.h"
#include "library/loading.h"
#include "library/search.h"
#include "library/tests/fixture_library.h"
#include "platform/process.h"

using library::bench::best_of;
using library::testing::FixtureLibrary;

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  std::printf("generating a library of %zu assets of 64 KiB ...\n", count);
  FixtureLibrary lib;
  const std::vector<std::string> media_files = library::bench::generate_library(lib, count);
  const std::string root = lib.root().native();

  auto sha256sum = platform::find_executable("sha256sum", "/usr/bin:/bin");
  if (!sha256sum) {
    std::fprintf(stderr, "sha256sum not found\n");
    return 1;
  }
  const platform::ProcessLaunch pass{*sha256sum, media_files, platform::environment_with("LC_ALL", "C"), "", {}};
  const auto run_sha256sum = [&] {
    auto run = platform::run_process(pass);
    return run && run->exit.success();
  };
  bool healthy = true;
  const auto run_validation = [&] {
    auto health = library::validate_library(root);
    healthy = health && health->ok;
    return health.has_value();
  };
  domain::AssetSearchQuery page;
  page.audience = "common";
  page.page = 3;
  domain::AssetSearchQuery keyword = page;
  keyword.page = 1;
  keyword.keyword = "　ロゴ";
  const auto run_search = [&](const domain::AssetSearchQuery& query) -> std::function<bool()> {
    return [&root, &query] { return library::search_assets(root, query).has_value(); };
  };

  // First passes fill the page cache for both sides.
  const double cold_search = best_of(1, run_search(page));
  run_validation();
  run_sha256sum();
  const double validation = best_of(3, run_validation);
  const double checksums = best_of(3, run_sha256sum);
  // As the workspace does: a load, then its first search page; three rounds, each after the
  // catalog's times were set an hour back (a change to its stamp, as a registration's rename
  // gives), so no round finds what an earlier one prepared.
  double load = 1e9;
  double first_search = 1e9;
  const std::string catalog = root + "/public/catalog.json";
  for (int round = 0; round < 3 && load >= 0 && first_search >= 0; ++round) {
    const timespec an_hour_ago{::time(nullptr) - 3600 - round, 0};
    const timespec times[2] = {an_hour_ago, an_hour_ago};
    if (::utimensat(AT_FDCWD, catalog.c_str(), times, 0) != 0) load = -1;
    load = std::min(load, best_of(1, [&root] { return library::load_library(root).has_value(); }));
    first_search = std::min(first_search, best_of(1, run_search(page)));
  }
  const double search = best_of(10, run_search(page));
  const double keyword_search = best_of(10, run_search(keyword));
  if (validation < 0 || checksums < 0 || load < 0 || first_search < 0 || search < 0 || keyword_search < 0 || !healthy) {
    std::fprintf(stderr, "a run failed (library healthy: %s)\n", healthy ? "yes" : "no");
    return 1;
  }

  std::printf("%zu assets, %.0f MiB of media (best of 3; searches best of 10)\n", count,
              static_cast<double>(count) * 64 / 1024);
  std::printf("  validate_library            %.3f s\n", validation);
  std::printf("  sha256sum, one pass         %.3f s\n", checksums);
  std::printf("  ratio (validation / sha256sum)   %.2f   goal <= 1.00\n", validation / checksums);
  std::printf("  load_library                %.3f s  (best of 3)\n", load);
  std::printf("  search_assets, page 3       %.4f s  (first call of the run %.4f s)\n", search, cold_search);
  std::printf("  first search after the load %.4f s  (best of 3 loads)\n", first_search);
  std::printf("  ratio (first after load / later)  %.2f   goal <= 3.00\n", first_search / search);
  std::printf("  search_assets, keyword      %.4f s\n", keyword_search);
  std::printf("  ratio (search / validation)      1/%.0f  goal under 1/20\n", validation / search);
  return 0;
}
