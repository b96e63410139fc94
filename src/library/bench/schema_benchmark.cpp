// The schema check's work: for every construction that can cost much, the processor time one value
// takes beside the units it is charged (so that "units a second" can be seen to hold), the share of
// the budget ordinary assets use under the fixture schema and a realistic one, and whole-library
// validation of heavy assets and under schemas made to cost as much as they can. Prints figures;
// asserts nothing.
//
//   build/schema_benchmark [heavy library assets, default 10000]
//
// Goals: every construction is charged at least its processor time (at most 250 ns a unit, 4,000,000
// units a second), so no value holds its check much more than a second; the fixture and the
// realistic schema use a few dozen units per ordinary asset and flag no heavy asset; each costly
// schema is answered within a few seconds (its assets end with asset_schema_work_exceeded or their
// findings).

#include <time.h>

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
#include "library/schema/tests/schema_fixtures.h"
#include "library/tests/fixture_library.h"
#include "library/validation/validation.h"

using library::testing::FixtureLibrary;

namespace {

// Wall time, so waiting for files counts as well; used for whole libraries and the catalog's text,
// where thread_seconds would leave the waiting out.
double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the calling thread alone. Only the difference of two readings on the same
// thread means anything, which is how main uses it around evaluate.
double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

using library::testing::quoted;
using library::testing::repeated;

// `count` references to the definition "d", which holds `definition`.
std::string applied(int count, const std::string& definition) {
  // The definition is pasted in as it stands, so it must be valid JSON. With a count of 2 the text
  // is one definition "d" and an allOf of two references to it: the value is checked twice while
  // the schema's text holds the definition once, which keeps costly schemas small.
  return R"({"definitions": {"d": )" + definition + R"(}, "allOf": [)" +
         repeated(count, [](int) { return std::string(R"({"$ref": "#/definitions/d"})"); }) + "]}";
}

// One costly construction: a schema and a value, as texts.
struct Construction {
  // Printed with the figures, and also a key: the last part of main picks two constructions by how
  // this text begins, so rewording those titles silently drops them there.
  std::string name;
  std::string schema;
  std::string value;
};

// Builds the texts of all constructions in memory at once, some of them many megabytes long. Main
// calls it twice, so a text must not depend on anything that changes between calls.
std::vector<Construction> constructions() {
  std::vector<Construction> out;
  const auto tags = [](int count, const std::function<std::string(int)>& tag) {
    return R"({"tags": [)" + repeated(count, [&](int i) { return quoted(tag(i)); }) + "]}";
  };
  const auto numbered = [](int i) { return "tag-" + std::to_string(i); };
  // A tag is a text and never an integer, so no alternative holds and anyOf cannot stop at an
  // early match: 1,000 alternatives times 5,000 tags are 5,000,000 trials if the work is not cut
  // short.
  out.push_back({"subschemas: anyOf of 1,000 failing alternatives over 5,000 tags",
                 R"({"properties": {"tags": {"items": {"anyOf": [)" +
                     repeated(1'000, [](int) { return std::string(R"({"type": "integer"})"); }) + "]}}}}",
                 tags(5'000, numbered)});
  // Members such as "x0" are no keywords and forbid nothing, so the tags pass; walking them for
  // each tag would come to 10,000 x 5,000 = 50,000,000 visits.
  out.push_back({"keywords: a subschema of 10,000 unknown members over 5,000 tags",
                 R"({"properties": {"tags": {"items": {)" +
                     repeated(10'000, [](int i) { return "\"x" + std::to_string(i) + "\": 0"; }) + "}}}}",
                 tags(5'000, numbered)});
  // The value has just the first and the last of the required names, so 999,998 are missing on
  // each of the 1,000 passes. Its "id" is not among the names and satisfies none of them.
  out.push_back({"required: 1,000,000 names through 1,000 references (6 MB)",
                 applied(1'000, R"({"required": [)" +
                                    repeated(1'000'000, [](int i) { return quoted("n" + std::to_string(i)); }) + "]}"),
                 R"({"n0": 1, "n999999": 2, "id": "a"})"});
  {
    // Names that share a long beginning with every member of the value: each lookup compares it.
    const std::string prefix(2'000, 'p');
    // Left without its closing brace, which is added where the text is used. The value's members
    // end in 0 to 1999 and the required names in 1000 to 2999, so half of the lookups find their
    // name and half fail, all after the same 2,000 letters.
    std::string value = "{" + repeated(2'000, [&](int i) { return quoted(prefix + std::to_string(i)) + ": 1"; });
    out.push_back(
        {"required: 2,000 names of 2 kB sharing their beginning with 2,000 members",
         applied(1'000, R"({"required": [)" +
                            repeated(2'000, [&](int i) { return quoted(prefix + std::to_string(i + 1'000)); }) + "]}"),
         value + "}"});
  }
  // Two members against a list of 100,000: the cost sits on the schema's side, and a check that
  // walks the list rather than the value pays for it on each reference.
  out.push_back(
      {"properties: 100,000 members listed through 1,000 references",
       applied(1'000, R"({"properties": {)" +
                          repeated(100'000, [](int i) { return quoted("p" + std::to_string(i)) + ": {}"; }) + "}}"),
       R"({"p1": 1, "p99999": 2})"});
  {
    // Shared by the next three constructions, each of which adds the braces itself.
    std::string members = repeated(100'000, [](int i) { return quoted("m" + std::to_string(i)) + ": 1"; });
    // Only "m0" is listed, so the other 99,999 members fall to additionalProperties. Both it and
    // propertyNames accept everything, so no failure can end the walk early.
    out.push_back({"additionalProperties: 100,000 members of the value through 1,000 references",
                   applied(1'000, R"({"properties": {"m0": {}}, "additionalProperties": true, "propertyNames": true})"),
                   "{" + members + "}"});
    // Each entry is triggered, since its member is present, and each is met, since "m0" is present
    // too; all 100,000 therefore have to be looked at.
    out.push_back(
        {"dependencies: 100,000 entries, each present, through 1,000 references",
         applied(1'000, R"({"dependencies": {)" +
                            repeated(100'000, [](int i) { return quoted("m" + std::to_string(i)) + ": [\"m0\"]"; }) +
                            "}}"),
         "{" + members + "}"});
    // The longest name, "m99999", has 6 characters, under the limit of 10, so each name passes and
    // none cuts the walk short.
    out.push_back({"propertyNames: 100,000 members of the value through 1,000 references",
                   applied(1'000, R"({"propertyNames": {"maxLength": 10}})"), "{" + members + "}"});
  }
  // No tag begins with "v", so none of the 20,000 values matches: up to 20,000 x 5,000 =
  // 100,000,000 comparisons when they are made one by one.
  out.push_back({"enum: 20,000 values over 5,000 tags",
                 R"({"properties": {"tags": {"items": {"enum": [)" +
                     repeated(20'000, [](int i) { return quoted("v" + std::to_string(i)); }) + "]}}}}",
                 tags(5'000, numbered)});
  {
    // Values equal but for their last node: every comparison walks them whole.
    const std::string big = "[" + repeated(100'000, [](int i) { return quoted("item-" + std::to_string(i)); });
    // The array's text is still open here, so the schema can close it with "last" and the value
    // with "other"; the two differ only at element 100,001.
    out.push_back({"const: an array of 100,000 texts, equal but the last, through 1,000 references",
                   applied(1'000, R"({"properties": {"v": {"const": )" + big + R"(, "last"]}}})"),
                   R"({"v": )" + big + R"(, "other"]})"});
    // The value shares its first 10,000 texts with each of the 100 arrays and differs from all of
    // them in the last, so comparing in order passes 1,000,000 equal texts before the enum fails.
    out.push_back({"enum: 100 arrays of 10,000 texts, each equal but the last",
                   R"({"properties": {"v": {"enum": [)" +
                       repeated(100,
                                [](int i) {
                                  return "[" +
                                         repeated(10'000, [](int k) { return quoted("item-" + std::to_string(k)); }) +
                                         ", \"last-" + std::to_string(i) + "\"]";
                                }) +
                       "]}}}",
                   R"({"v": [)" + repeated(10'000, [](int k) { return quoted("item-" + std::to_string(k)); }) +
                       R"(, "other"]})"});
  }
  // Each text is 90 equal letters followed by its index, so no two are equal, and a comparison
  // from the front meets the difference only near the end.
  out.push_back({"uniqueItems: 200,000 texts of 100 bytes through 1,000 references",
                 applied(1'000, R"({"properties": {"v": {"uniqueItems": true}}})"),
                 R"({"v": [)" +
                     repeated(200'000, [](int i) { return quoted(std::string(90, 'u') + std::to_string(i)); }) + "]}"});
  out.push_back({"uniqueItems: 20,000 objects of 50 members through 1,000 references",
                 applied(1'000, R"({"properties": {"v": {"uniqueItems": true}}})"),
                 R"({"v": [)" + repeated(20'000, [](int i) {
                   return "{" +
                          repeated(50,
                                   [&](int k) {
                                     // Members k0 to k48 are the same in each object and only k49
                                     // holds the object's index, so all 20,000 are distinct but
                                     // only by that one member.
                                     return quoted("k" + std::to_string(k)) + ": " + std::to_string(k == 49 ? i : k);
                                   }) +
                          "}";
                 }) + "]}"});
  {
    // The "!" makes the match fail. A backtracking matcher can split 22 letters into groups in
    // 2^21 = 2,097,152 ways before it gives up.
    const std::string runaway = std::string(22, 'a') + "!";
    out.push_back({"pattern: ^(a+)+$ 1,000 times on each of 14 tags that fail it (24 kB)",
                   R"({"properties": {"tags": {"items": {"allOf": [)" +
                       repeated(1'000, [](int) { return std::string(R"({"pattern": "^(a+)+$"})"); }) + "]}}}}",
                   tags(14, [&](int) { return runaway; })});
    // With 40 letters there are 2^39 ways, about 550 billion, too many to try out, so here a limit
    // has to end the match instead of an exhausted search.
    out.push_back({"pattern: ^(a+)+$ to the matcher's limits on 14 tags, 1,000 times",
                   R"({"properties": {"tags": {"items": {"allOf": [)" +
                       repeated(1'000, [](int) { return std::string(R"({"pattern": "^(a+)+$"})"); }) + "]}}}}",
                   tags(14, [&](int) { return std::string(40, 'a') + "!"; })});
    // No name ends in "z", so all 200 x 10,000 = 2,000,000 pairs fail. A name such as "m5xyxyxy"
    // gets through the repeated group of its own pattern first; with another number it fails at
    // the digits.
    out.push_back(
        {"patternProperties: 200 patterns over 10,000 member names",
         R"({"patternProperties": {)" +
             repeated(200, [](int i) { return quoted("^m" + std::to_string(i) + "(x|y)*z$") + ": {}"; }) + "}}",
         "{" + repeated(10'000, [](int i) { return quoted("m" + std::to_string(i) + "xyxyxy") + ": 1"; }) + "}"});
  }
  // The limit is twice the text's length, so the check passes, but only after the length is known.
  out.push_back({"maxLength: a text of 1 MB through 1,000 references", applied(1'000, R"({"maxLength": 2000000})"),
                 quoted(std::string(1'000'000, 'x'))});
  // The standard sets no bound on the digits of a fraction, so the text is a valid date-time and
  // has to be read up to its final "Z".
  out.push_back({"format: a date-time with 1 MB of fraction through 1,000 references",
                 applied(1'000, R"({"format": "date-time"})"),
                 quoted("2024-01-01T00:00:00." + std::string(1'000'000, '1') + "Z")});
  // The list of item schemas is empty, so each of the 1,000,000 items counts as additional and is
  // refused.
  out.push_back({"items: 1,000,000 items past a closed list", R"({"items": [], "additionalItems": false})",
                 "[" + repeated(1'000'000, [](int) { return std::string("0"); }) + "]"});
  {
    // A number's digits are as many as its text writes (its integer part at most about 309, a
    // double's range).
    const std::string digits(40'000, '7');
    // Dropping one 7 and appending an 8 keeps the length at 40,000, so the value exceeds the
    // maximum in its last digit alone. As doubles the two are equal; only their written digits
    // tell them apart.
    out.push_back({"maximum: decimals of 40,000 digits, equal but the last, through 1,000 references",
                   applied(1'000, R"({"maximum": 0.)" + digits + "}"), "0." + digits.substr(1) + "8"});
    // Scaled to whole numbers by 10^2000, the value has 2,300 digits against the divisor's 2,000,
    // so an exact test needs long division.
    out.push_back({"multipleOf: a divisor of 2,000 digits of a value of 300, through 1,000 references",
                   applied(1'000, R"({"multipleOf": 0.)" + std::string(2'000, '3') + "}"), std::string(300, '9')});
  }
  return out;
}

}  // namespace

// The argument sizes only the library of heavy assets; text that is no number reads as 0 and gives
// an empty one. High figures do not change the exit code.
int main(int argc, char** argv) {
  const std::size_t library_count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  const double ns_per_unit = 1e9 / static_cast<double>(library::schema_work_units_per_second);

  std::printf("constructions, each on one value (budget %llu units; %.0f ns a unit):\n",
              static_cast<unsigned long long>(library::schema_work_budget), ns_per_unit);
  for (const Construction& c : constructions()) {
    auto document = library::parse_json_text(c.schema);
    auto value = library::parse_json_text(c.value);
    // A construction that does not parse or compile is reported and skipped, so the others still
    // give their figures.
    if (!document || !value) {
      std::printf("  %s: does not parse\n", c.name.c_str());
      continue;
    }
    auto schema = library::MetadataSchema::compile(*document, c.schema);
    if (!schema) {
      std::printf("  %s: does not compile: %s\n", c.name.c_str(), schema.error().c_str());
      continue;
    }
    // Must be read from the very text the value was parsed from, as the two are handed to the
    // checker together.
    const library::NumberTokens numbers = library::NumberTokens::of(c.value, *value);
    library::SchemaChecker checker(*schema);
    library::SchemaCheck check;
    // Only evaluate lies between the two readings; parsing, compiling and reading the numbers are
    // done before, as the units are compared with the check alone.
    const double start = thread_seconds();
    check = checker.evaluate(*value, 2, &numbers);
    const double took = thread_seconds() - start;
    // A check that used no units prints 0.0 instead of dividing by zero. For example, 500 ms over
    // 4,000,000 units print as 125.0 ns a unit, half of what a unit allows.
    std::printf("  %-95s %8.1f ms %9llu units %6.1f ns a unit%s\n", c.name.c_str(), took * 1e3,
                static_cast<unsigned long long>(check.work_used),
                check.work_used ? took * 1e9 / static_cast<double>(check.work_used) : 0.0,
                check.work_exceeded ? "  (work exceeded)" : "");
  }

  // Ordinary assets: the units they use under the fixture schema and the realistic one.
  const std::pair<std::string, std::string> ordinary[] = {
      {"fixture schema", std::string(library::testing::asset_schema_text)},
      {"realistic schema", library::testing::realistic_schema_text()},
  };
  for (const auto& [name, text] : ordinary) {
    // Unlike above, a failure here ends the program: value() throws when the text does not parse,
    // and a schema that does not compile returns 1.
    auto schema = library::MetadataSchema::compile(library::parse_json_text(text).value(), text);
    if (!schema) {
      std::printf("the %s does not compile: %s\n", name.c_str(), schema.error().c_str());
      return 1;
    }
    library::SchemaChecker checker(*schema);
    for (const bool heavy : {false, true}) {
      std::uint64_t most = 0;
      std::uint64_t total = 0;
      std::size_t flagged = 0;
      const std::size_t count = 10'000;
      double took = 0;
      for (std::size_t i = 0; i < count; ++i) {
        auto record = heavy ? library::testing::heavy_record(i)
                            : FixtureLibrary::single("asset-" + std::to_string(i), "image", "a.png");
        if (!heavy) {
          record.tags = {library::testing::realistic_tag(i), library::testing::realistic_tag(i + 1)};
          record.technical["mimeType"] = "image/png";
        }
        // Converted before the clock is read, so that building the record and its JSON stays out
        // of the time.
        const json::Value value = json::to_value(record);
        const double start = thread_seconds();
        const library::SchemaCheck check = checker.evaluate(value, 0);
        took += thread_seconds() - start;
        most = std::max(most, check.work_used);
        total += check.work_used;
        // The condition is the whole "or", so a value with findings that also ran out of work
        // counts once.
        flagged += check.count > 0 || check.work_exceeded ? 1 : 0;
      }
      std::printf(
          "%s over %zu %s assets: %.1f µs a value, units most %llu, mean %.1f (most %.4f %% of the "
          "budget), %zu flagged\n",
          name.c_str(), count, heavy ? "heavy" : "ordinary", took / static_cast<double>(count) * 1e6,
          static_cast<unsigned long long>(most), static_cast<double>(total) / static_cast<double>(count),
          100.0 * static_cast<double>(most) / static_cast<double>(library::schema_work_budget), flagged);
    }
  }

  // Whole libraries of heavy assets under both schemas: no finding.
  {
    // One library serves both schemas: only the schema file is rewritten between the runs, so the
    // two times are for the same assets.
    FixtureLibrary lib;
    std::vector<domain::AssetMetadata> records;
    for (std::size_t i = 0; i < library_count; ++i) {
      const std::string media = "heavy media " + std::to_string(i);
      // The record is made from the same media text that is stored with it, and the index in that
      // text gives each asset its own content.
      records.push_back(library::testing::heavy_record(i, media));
      lib.add(records.back(), media);
    }
    lib.write_catalog();
    for (const auto& [name, text] : ordinary) {
      lib.write("public/asset.schema.json", text);
      domain::LibraryHealth health;
      const double took = seconds_of([&] { health = library::validate_canonical_library(lib.root()); });
      std::printf("validation of %zu heavy assets under the %s: %.3f s, %zu findings\n", library_count, name.c_str(),
                  took, health.errors.size());
    }
    // The numbers of the catalog's text, read beside its parse.
    const std::string catalog = FixtureLibrary::catalog_text(records);
    json::Array elements;
    const double parse = seconds_of([&] { elements = library::parse_json_text(catalog).value().get<json::Array>(); });
    // Needs the elements filled by the parse above, so the order is fixed. The result is dropped,
    // as only the time matters.
    const double scan = seconds_of([&] { library::NumberTokens::of_elements(catalog, elements); });
    std::printf("the catalog of %zu heavy assets (%.1f MB): parsed in %.3f s, its numbers read in %.3f s\n",
                library_count, static_cast<double>(catalog.size()) / 1e6, parse, scan);
  }

  // The schemas that once held validation for minutes, on the assets they were measured on.
  const auto library_of = [](std::size_t assets, const std::string& schema, const std::vector<std::string>& tags) {
    auto lib = std::make_unique<FixtureLibrary>();
    for (std::size_t i = 0; i < assets; ++i) {
      const std::string media = "media " + std::to_string(i);
      auto record =
          FixtureLibrary::single("asset-" + std::to_string(i), "image", "a" + std::to_string(i) + ".png", media);
      // All assets get the same tags, so each one carries the full cost of the schema.
      record.tags = tags;
      lib->add(record, media);
    }
    lib->write_catalog();
    lib->write("public/asset.schema.json", schema);
    return lib;
  };
  for (const Construction& c : constructions()) {
    const bool required = c.name.starts_with("required: 1,000,000");
    // The beginning must reach as far as "1,000 times" to leave out the other construction with
    // this pattern, the one with 40 letters.
    const bool pattern = c.name.starts_with("pattern: ^(a+)+$ 1,000 times");
    if (!required && !pattern) continue;
    for (const std::size_t assets : {std::size_t{1}, std::size_t{8}}) {
      // The construction's value is not used here, so the 14 failing tags are built again and must
      // stay equal to those in constructions(). For the required names the assets need no tags.
      const auto lib =
          library_of(assets, c.schema,
                     pattern ? std::vector<std::string>(14, std::string(22, 'a') + "!") : std::vector<std::string>{});
      domain::LibraryHealth health;
      const double took = seconds_of([&] { health = library::validate_canonical_library(lib->root()); });
      std::size_t over = 0;
      for (const auto& found : health.errors) over += found.code == "asset_schema_work_exceeded" ? 1 : 0;
      std::printf("validation of %zu asset(s) under %s: %.3f s, %zu findings, %zu of them asset_schema_work_exceeded\n",
                  assets, c.name.c_str(), took, health.errors.size(), over);
    }
  }
  return 0;
}
