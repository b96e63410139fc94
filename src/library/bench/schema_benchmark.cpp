// The schema check's work: the share of the per-asset work budget that the repository fixture's
// schema uses over generated assets, and the time of whole-library validation of a small fixture
// library under schemas made to cost as much as they can. Prints figures; asserts nothing.
//
//   build/schema_benchmark [assets, default 30000] [library assets, default 10000]
//
// Goals: the fixture schema uses under 1 % of the budget on every asset; each costly schema is
// answered within a few seconds (its assets end with asset_schema_work_exceeded or their
// findings); a generated library whose every asset takes a search to the matcher's limits is
// validated within 30 s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "library/json_file.h"
#include "library/schema/metadata_schema.h"
#include "library/schema/metadata_schema_parts.h"
#include "library/bench/generated_library.h"
#include "library/tests/fixture_library.h"
#include "library/validation/validation.h"

using library::testing::FixtureLibrary;

namespace {

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fixture library whose one asset carries `tags` and `label`, checked by `schema`.
struct Attack {
  std::string name;
  std::string schema;
  std::size_t tags = 0;
  std::string label = "ロゴ";
};

std::string doubling_allof_over_pattern() {
  std::string schema = R"({"properties": {"label": {"$ref": "#/definitions/d0"}}, "definitions": {)";
  for (int i = 0; i < 14; ++i) {
    const std::string next = "{\"$ref\": \"#/definitions/d" + std::to_string(i + 1) + "\"}";
    schema += "\"d" + std::to_string(i) + "\": {\"allOf\": [" + next + ", " + next + "]},";
  }
  return schema + R"("d14": {"pattern": "^(a+)+$"}}})";
}

std::string any_of_failing(int alternatives) {
  std::string schema = R"({"properties": {"tags": {"items": {"anyOf": [)";
  for (int i = 0; i < alternatives; ++i) schema += std::string(i ? "," : "") + R"({"type": "integer"})";
  return schema + "]}}}}";
}

std::string large_enum(int values) {
  std::string schema = R"({"properties": {"tags": {"items": {"enum": [)";
  for (int i = 0; i < values; ++i) schema += std::string(i ? "," : "") + "\"v" + std::to_string(i) + "\"";
  return schema + "]}}}}";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30'000;
  const std::size_t library_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10'000;

  // The fixture schema over `count` generated records, each evaluated on its own budget.
  auto schema = library::MetadataSchema::compile(library::parse_json_text(library::testing::asset_schema_text).value());
  if (!schema) {
    std::fprintf(stderr, "the fixture schema does not compile: %s\n", schema.error().c_str());
    return 1;
  }
  library::SchemaChecker checker(*schema);
  std::uint64_t most = 0;
  std::uint64_t total = 0;
  std::size_t exceeded = 0;
  const double fixture_seconds = seconds_of([&] {
    for (std::size_t i = 0; i < count; ++i) {
      auto record = FixtureLibrary::single("asset-" + std::to_string(i), "image", "a" + std::to_string(i) + ".png");
      record.tags = {"ロゴ", "tag-" + std::to_string(i % 50), "背景"};
      const library::SchemaCheck check = checker.evaluate(json::to_value(record), 0);
      most = std::max(most, check.work_used);
      total += check.work_used;
      exceeded += check.work_exceeded ? 1 : 0;
    }
  });
  std::printf(
      "fixture schema over %zu assets: %.3f s, work per asset: most %llu, mean %.1f of a budget of %llu "
      "(most %.4f %%), %zu over budget\n",
      count, fixture_seconds, static_cast<unsigned long long>(most), static_cast<double>(total) / count,
      static_cast<unsigned long long>(library::schema_work_budget),
      100.0 * static_cast<double>(most) / static_cast<double>(library::schema_work_budget), exceeded);

  // Labels that each take a search to the matcher's limits, checked one after another (the time of
  // one such search is the matcher's; the figure projects 10,000 of them).
  {
    auto limited = library::MetadataSchema::compile(
        library::parse_json_text(R"({"properties": {"label": {"pattern": "^(a+)+$"}}})").value());
    library::SchemaChecker limited_checker(*limited);
    std::size_t violations = 0;
    std::size_t over = 0;
    const double took = seconds_of([&] {
      for (int i = 0; i < 200; ++i) {
        const json::Value value = {{"label", std::string(28 + i % 3, 'a') + "!"}};
        const library::SchemaCheck check = limited_checker.evaluate(value, 1);
        violations += check.count;
        over += check.work_exceeded ? 1 : 0;
      }
    });
    std::printf(
        "200 labels each reaching the matcher's limits: %.3f s on one thread (10,000: %.1f s), %zu violations, "
        "%zu over budget\n",
        took, took * 50, violations, over);
  }

  // A whole generated library whose every asset's path takes its search to the matcher's limits
  // (a nested loop that no path ending without "!" can satisfy), against the fixture schema.
  {
    FixtureLibrary lib;
    library::bench::generate_library(lib, library_count);
    lib.write("public/asset.schema.json", R"({"properties": {"path": {"pattern": "^([^!]+)+!$"}}})");
    domain::LibraryHealth limited;
    const double limited_seconds = seconds_of([&] { limited = library::validate_canonical_library(lib.root()); });
    lib.write("public/asset.schema.json", library::testing::asset_schema_text);
    domain::LibraryHealth ordinary;
    const double ordinary_seconds = seconds_of([&] { ordinary = library::validate_canonical_library(lib.root()); });
    std::printf(
        "validation of %zu generated assets whose every path reaches the matcher's limits: %.3f s "
        "(%zu findings kept, healthy %s); under the fixture schema: %.3f s (%.2fx)\n",
        library_count, limited_seconds, limited.errors.size(), limited.ok ? "yes" : "no", ordinary_seconds,
        ordinary_seconds > 0 ? limited_seconds / ordinary_seconds : 0.0);
  }

  const std::vector<Attack> attacks = {
      {"doubling allOf (2^14) over ^(a+)+$ on a 29-character label", doubling_allof_over_pattern(), 0,
       std::string(28, 'a') + "!"},
      {"anyOf of 1,000 failing alternatives over 5,000 tags", any_of_failing(1'000), 5'000},
      {"anyOf of 200 failing alternatives over 5,000 tags (1,000,000 violations)", any_of_failing(200), 5'000},
      {"enum of 20,000 values over 5,000 tags", large_enum(20'000), 5'000},
  };
  for (const Attack& attack : attacks) {
    FixtureLibrary lib;
    auto record = FixtureLibrary::single("logo", "image", "logo.png");
    record.label = attack.label;
    for (std::size_t i = 0; i < attack.tags; ++i) record.tags.push_back("tag-" + std::to_string(i));
    lib.add(record);
    lib.write_catalog();
    lib.write("public/asset.schema.json", attack.schema);
    domain::LibraryHealth health;
    const double took = seconds_of([&] { health = library::validate_canonical_library(lib.root()); });
    std::size_t over = 0;
    for (const auto& found : health.errors) over += found.code == "asset_schema_work_exceeded" ? 1 : 0;
    std::printf("%s: validation %.3f s, %zu findings kept, %zu of them asset_schema_work_exceeded, last: %s\n",
                attack.name.c_str(), took, health.errors.size(), over,
                health.errors.empty() ? "-" : health.errors.back().message.c_str());
  }
  return 0;
}
