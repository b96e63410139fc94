// register_asset (a new image) and update_asset (one label) on the generated library of 10,000
// assets, against one validate_library of the same library, in one run. Prints figures; asserts
// nothing.
//
//   build/registration_benchmark [assets, default 10000]
//
// Goal: each at most 2.2x one validate_library. Both validate the whole library twice (the update
// before and after publishing, the registration in its locked preflight and after publishing) and
// rebuild the catalog from every sidecar, as the first of the two validations read them; the rest
// is mostly the flushes of the transaction, so the ratio moves with the disk's flush latency.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "library/bench/generated_library.h"
#include "library/loading.h"
#include "library/metadata_update.h"
#include "library/registration/preflight.h"
#include "library/register_entry.h"
#include "library/tests/fixture_library.h"
#include "library/tests/media_files.h"
#include "platform/sha256.h"

using library::bench::best_of;
using library::testing::FixtureLibrary;

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  constexpr int rounds = 3;
  std::printf("generating a library of %zu assets of 64 KiB ...\n", count);
  FixtureLibrary lib;
  library::bench::generate_library(lib, count);
  const std::string root = lib.root().native();
  library::testing::TempDir sources;

  bool healthy = true;
  const auto run_validation = [&] {
    auto health = library::validate_library(root);
    healthy = healthy && health && health->ok;
    return health.has_value();
  };

  run_validation();  // fills the page cache
  const double validation = best_of(rounds, run_validation);

  // Each round registers another image (its own size, so its own content) under its own name,
  // after the preflight the user would have run first, which is not timed.
  std::string failure;
  const auto image_input = [&](int n) {
    const std::string name = "bench-" + std::to_string(n) + ".png";
    domain::RegistrationInput input;
    input.source_path = sources.write(name, library::testing::png(16 + n, 16)).native();
    input.type = "image";
    input.filename = name;
    input.account_scopes = {"all"};
    input.label = "計測 " + std::to_string(n);
    input.description = "登録の計測用画像です。";
    input.provenance.source_type = "original";
    input.provenance.source = "計測";
    input.provenance.license_status = "verified";
    input.origin.account = "acme";
    return input;
  };
  double registration = 1e9;
  for (int n = 0; n < rounds; ++n) {
    const domain::RegistrationInput input = image_input(n);
    auto preflight = library::preflight_registration(root, input);
    if (!preflight) {
      std::fprintf(stderr, "preflight failed: %s\n", preflight.error().message.c_str());
      return 1;
    }
    const double seconds = best_of(1, [&] {
      auto result = library::register_asset(root, input, preflight->checksum.value, preflight->catalog_version, false);
      if (!result) failure = result.error().message;
      return result.has_value();
    });
    if (seconds < 0) {
      std::fprintf(stderr, "register_asset failed: %s\n", failure.c_str());
      return 1;
    }
    registration = std::min(registration, seconds);
  }

  int updated = 0;
  const auto run_update = [&] {
    const std::filesystem::path sidecar = lib.path("public/images/asset-0.png.asset.json");
    domain::AssetMetadataPatch patch;
    patch.label = "更新 " + std::to_string(updated++);
    auto result =
        library::update_asset(root, "asset-0", platform::sha256_hex(library::testing::file_content(sidecar)), patch);
    if (!result) failure = result.error().message;
    return result.has_value();
  };

  const double update = best_of(rounds, run_update);
  if (validation < 0 || update < 0 || !healthy) {
    std::fprintf(stderr, "a run failed (library healthy: %s): %s\n", healthy ? "yes" : "no", failure.c_str());
    return 1;
  }

  std::printf("%zu assets, %.0f MiB of media (best of %d)\n", count, static_cast<double>(count) * 64 / 1024, rounds);
  std::printf("  validate_library                 %.3f s\n", validation);
  std::printf("  register_asset, new image        %.3f s\n", registration);
  std::printf("  update_asset, one label          %.3f s\n", update);
  std::printf("  ratio (register / validation)    %.2f   goal <= 2.20\n", registration / validation);
  std::printf("  ratio (update / validation)      %.2f   goal <= 2.20\n", update / validation);
  return 0;
}
