// Reading and writing a catalog document (20,000 asset metadata records, about 20 MB) with our reader
// and writer and with nlohmann's parse/dump in the same run; the ratios are printed at the end.
// Goals: our reader at least twice as fast as nlohmann's parser, our writer at least as fast as dump.
//
// The readers' results are freed with the timer stopped: a generic value is freed by nlohmann's
// destructor whichever parser built it, and that takes longer than our whole parse, so timing it
// would measure the destructor. The "_and_free" pair times both and is printed for reference.
//
// Every mode runs `repetitions` times after its warm-up, and its median is the figure printed and
// compared; the line says how many repetitions and iterations it took. Before any mode runs, every
// reader and writer runs once untimed: in one process the first run of the first mode took 2 s
// where its later runs took 0.16 s (the heap growing to its working size), and every mode after it
// found that memory ready, whichever side it measured; primed, no mode pays for it alone.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/asset_metadata.h"
#include "json/json.h"
#include "json/record.h"

namespace {

using Asset = domain::AssetMetadata;

std::vector<Asset> make_catalog(std::size_t count) {
  std::vector<Asset> assets;
  assets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    Asset a;
    a.schema_version = 1;
    a.id = "asset-" + n + "-background-loop";
    a.label = "夕暮れの街並み " + n;
    a.description = "夕方の商店街を歩く人々の映像。\"背景\"向き " + n;
    a.type = "video";
    a.path = "public/video/asset-" + n + "-background-loop.mp4";
    a.account_scopes = {"common", "brand-" + std::to_string(i % 17)};
    a.tags = {"夕暮れ", "街", "tag-" + std::to_string(i % 101)};
    a.recommended_uses = {"オープニング", "背景"};
    a.avoid_uses = {"商品紹介"};
    a.aliases = {"sunset-street-" + n};
    a.technical = json::Value::object();
    a.technical["width"] = 1920u;
    a.technical["height"] = 1080u;
    a.technical["durationSeconds"] = 12.5 + static_cast<double>(i % 7) / 3.0;
    a.technical["frameRate"] = 29.97;
    a.technical["codec"] = "h264";
    a.technical["audio"] = json::Value::object({{"channels", 2u}, {"codec", "aac"}});
    a.provenance.source_type = "original";
    a.provenance.source = "撮影チーム";
    a.provenance.license_status = "cleared";
    a.provenance.creator = "山田 太郎";
    if (i % 3 == 0) a.provenance.landing_url = "https://example.com/assets/" + n;
    a.origin.account = "brand-" + std::to_string(i % 17);
    a.origin.episode_ids = {"ep-" + std::to_string(i % 40), "ep-" + std::to_string(i % 41)};
    a.checksum.algorithm = "sha256";
    a.checksum.value = std::string(64, "0123456789abcdef"[i % 16]);
    if (i % 5 == 0) a.further["reviewNote"] = "確認済み";
    assets.push_back(std::move(a));
  }
  return assets;
}

const std::string& catalog_text() {
  static const std::string text = json::write_record(make_catalog(20000), json::Form::pretty, 2);
  return text;
}

const json::Value& catalog_value() {
  static const json::Value value = *json::parse(catalog_text());
  return value;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(catalog_text().size()));
}

template <typename Read>
void read_untimed_free(benchmark::State& state, Read read) {
  for (auto _ : state) {
    auto result = read();
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    {
      auto freed = std::move(result);
    }
    state.ResumeTiming();
  }
  set_bytes(state);
}

template <typename Read>
void read_and_free(benchmark::State& state, Read read) {
  for (auto _ : state) {
    auto result = read();
    benchmark::DoNotOptimize(result);
  }
  set_bytes(state);
}

auto ours_generic = [] { return json::parse(catalog_text()); };
auto ours_records = [] { return json::read_text<std::vector<Asset>>(catalog_text()); };
auto nlohmann_generic = [] { return json::Value::parse(catalog_text()); };

void ours_parse(benchmark::State& state) { read_untimed_free(state, ours_generic); }
void ours_read_records(benchmark::State& state) { read_untimed_free(state, ours_records); }
void nlohmann_parse(benchmark::State& state) { read_untimed_free(state, nlohmann_generic); }
void ours_parse_and_free(benchmark::State& state) { read_and_free(state, ours_generic); }
void nlohmann_parse_and_free(benchmark::State& state) { read_and_free(state, nlohmann_generic); }

void ours_write(benchmark::State& state) {
  const json::Value& value = catalog_value();
  for (auto _ : state) {
    std::string text = json::write(value, json::Form::pretty, 2);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}

void ours_write_records(benchmark::State& state) {
  static const std::vector<Asset> assets = make_catalog(20000);
  for (auto _ : state) {
    std::string text = json::write_record(assets, json::Form::pretty, 2);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}

void nlohmann_dump(benchmark::State& state) {
  const json::Value& value = catalog_value();
  for (auto _ : state) {
    std::string text = value.dump(2, ' ', false, json::Value::error_handler_t::replace);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}

constexpr int repetitions = 9;

void timed(benchmark::internal::Benchmark* mode) {
  mode->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(0.3)->Repetitions(repetitions);
}

BENCHMARK(ours_parse)->Apply(timed);
BENCHMARK(ours_read_records)->Apply(timed);
BENCHMARK(nlohmann_parse)->Apply(timed);
BENCHMARK(ours_parse_and_free)->Apply(timed);
BENCHMARK(nlohmann_parse_and_free)->Apply(timed);
BENCHMARK(ours_write)->Apply(timed);
BENCHMARK(ours_write_records)->Apply(timed);
BENCHMARK(nlohmann_dump)->Apply(timed);

// Shows each mode's median, and keeps it with the mode's count of repetitions and iterations to
// print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find('/'));
      if (run.run_type == Run::RT_Iteration) {
        Count& count = counts_[name];
        ++count.repetitions;
        count.iterations += run.iterations;
      } else if (run.aggregate_name == "median") {
        times_[name] = run.GetAdjustedRealTime();
        shown.push_back(run);
      }
    }
    ConsoleReporter::ReportRuns(shown);
  }
  void print_ratios() const {
    auto ratio = [this](const char* theirs, const char* ours) {
      auto t = times_.find(theirs);
      auto o = times_.find(ours);
      if (t == times_.end() || o == times_.end() || o->second <= 0) return;
      std::printf("%-20s vs %-23s: %.2fx as fast  (medians of %s and %s)\n", ours, theirs, t->second / o->second,
                  counted(ours).c_str(), counted(theirs).c_str());
    };
    std::printf(
        "\ndocument: %zu bytes; each figure the median of a mode's repetitions, every reader and\n"
        "writer run once untimed before the first mode\n",
        catalog_text().size());
    ratio("nlohmann_parse", "ours_parse");
    ratio("nlohmann_parse", "ours_read_records");
    ratio("nlohmann_parse_and_free", "ours_parse_and_free");
    ratio("nlohmann_dump", "ours_write");
    ratio("nlohmann_dump", "ours_write_records");
    std::printf("goals: reader >= 2.00x (result freed untimed), writer >= 1.00x\n");
  }

 private:
  struct Count {
    int repetitions = 0;
    std::int64_t iterations = 0;
  };
  std::string counted(const std::string& name) const {
    auto found = counts_.find(name);
    if (found == counts_.end()) return "?";
    return std::to_string(found->second.repetitions) + " repetitions, " + std::to_string(found->second.iterations) +
           " iterations";
  }
  std::map<std::string, double> times_;  // median time per iteration
  std::map<std::string, Count> counts_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Build the document before timing starts.
  benchmark::DoNotOptimize(catalog_text().size());
  benchmark::DoNotOptimize(catalog_value().size());
  for (const auto& prime :
       {std::function<void()>([] { benchmark::DoNotOptimize(ours_generic()); }),
        std::function<void()>([] { benchmark::DoNotOptimize(ours_records()); }),
        std::function<void()>([] { benchmark::DoNotOptimize(nlohmann_generic()); }),
        std::function<void()>([] { benchmark::DoNotOptimize(json::write(catalog_value(), json::Form::pretty, 2)); }),
        std::function<void()>([] {
          benchmark::DoNotOptimize(catalog_value().dump(2, ' ', false, json::Value::error_handler_t::replace));
        })}) {
    prime();
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
