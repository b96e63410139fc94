/*
 * Builds a reproducible fixture library and times callables for the benchmarks. Each asset draws
 * its media from one random stream that runs through the whole loop, so its bytes depend on its
 * index and on the draws before it. The catalog is written once, after the last asset was added.
 */
#include "library/bench/generated_library.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace library::bench {

namespace {

std::string media_of(std::size_t index, std::mt19937_64& random) {
  std::string bytes(64 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t word = random();
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
  }
  // Overwrites the first 8 bytes with an 8-digit number, 10000000 for index 0, so the size stays
  // 64 KiB and media differ up to index 89,999,999.
  bytes.replace(0, 8, std::to_string(index + 10'000'000));
  return bytes;
}

}  // namespace

std::vector<std::string> generate_library(testing::FixtureLibrary& lib, std::size_t count) {
  std::mt19937_64 random(7);
  std::vector<std::string> media_files;
  const char* types[] = {"image", "video", "audio", "sfx"};
  const char* extensions[] = {".png", ".mp4", ".mp3", ".wav"};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = "asset-" + std::to_string(i);
    const std::string media = media_of(i, random);
    auto metadata = testing::FixtureLibrary::single(id, types[i % 4], id + extensions[i % 4], media);
    metadata.label = "素材 " + std::to_string(i) + (i % 97 == 0 ? " ロゴ" : "");
    lib.add(metadata, media);
    media_files.push_back(lib.text("public" + metadata.path));
  }
  lib.write_catalog();
  return media_files;
}

double best_of(int rounds, const std::function<bool()>& run) {
  using clock_type = std::chrono::steady_clock;
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const auto start = clock_type::now();
    // One failure ends the rounds and drops earlier times; callers test for a negative result.
    if (!run()) return -1;
    best = std::min(best, std::chrono::duration<double>(clock_type::now() - start).count());
  }
  return best;
}

}  // namespace library::bench
