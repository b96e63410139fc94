#include "library/validation/validation.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/asset_metadata.h"
#include "json/json.h"
#include "platform/parallel.h"
#include "library/accounts.h"
#include "library/error_codes.h"
#include "platform/file_read.h"
#include "library/validation/inventory.h"
#include "library/json_file.h"
#include "library/media/media_probe.h"
#include "library/schema/metadata_schema.h"
#include "platform/path_components.h"
#include "library/public_path.h"
#include "library/schema/record_checks.h"
#include "library/root.h"
#include "library/validation/validation_findings.h"
#include "platform/sha256.h"

namespace library {

namespace fs = std::filesystem;
using domain::ValidationIssue;

namespace {

constexpr std::string_view outside_message = "素材パスが public ディレクトリの外を参照しています。";

// A path as a list of names: two spellings of one place ("a//b", "a/./b") give one key.
std::string path_key(const fs::path& path) {
  const platform::PathComponents parts = platform::split_path(path.native());
  std::string key = parts.absolute ? "/" : "";
  for (std::string_view name : parts.names) key.append(name).push_back('/');
  return key;
}

std::optional<std::string> string_member(const json::Value& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The (`id`, `path`) pair of a catalog element or a sidecar value.
using CatalogPair = std::pair<std::string, std::string>;
std::optional<CatalogPair> pair_of(const json::Value& value) {
  auto id = string_member(value, "id");
  auto path = string_member(value, "path");
  if (!id || !path) return std::nullopt;
  return CatalogPair{std::move(*id), std::move(*path)};
}

// What the schema check found on one value: its violations, or that it ran out of work (which is
// the one finding of that value).
struct SchemaTally {
  std::size_t violations = 0;
  bool work_exceeded = false;
  // The violations worded on the lane that checked the value, as many as the findings could still
  // take when they come to it in order, so that the value is checked once (a check can cost up to
  // its whole budget).
  std::vector<SchemaViolation> worded;
  std::size_t worded_text = 0;  // the bytes of their pointers and descriptions
  // Wording stopped at a violation whose text the findings could not have taken either.
  bool text_ran_out = false;

  static SchemaTally of(SchemaCheck check, std::size_t allowance) {
    SchemaTally tally{static_cast<std::size_t>(check.count), check.work_exceeded, std::move(check.violations)};
    for (const SchemaViolation& violation : tally.worded) {
      tally.worded_text += violation.pointer.size() + violation.description.size();
    }
    tally.text_ran_out = !tally.work_exceeded && tally.worded.size() < std::min(tally.violations, allowance);
    return tally;
  }
  std::size_t findings() const { return work_exceeded ? 1 : violations; }
};

// How many findings, and how much of their text, the list can still take when it comes to each
// value of a pass that checks them in parallel, at the most: its room then less what the values
// before it that are done already found. A lane words no more of a value than that, and wording
// in order then needs nothing more (the findings of the values before it only fill the list). The
// values done are summed in two Fenwick trees, whatever order the lanes finish them in; a sum read
// while another lane adds is still a sum of findings made, so never more than the truth.
class WordingRoom {
 public:
  WordingRoom(std::size_t values, std::size_t findings, std::size_t text)
      : findings_(findings), text_(text), found_(values + 1), worded_text_(values + 1) {}

  std::size_t findings_for(std::size_t index) const { return less(findings_, sum(found_, index)); }
  std::size_t text_for(std::size_t index) const { return less(text_, sum(worded_text_, index)); }

  void done(std::size_t index, const SchemaTally& tally) {
    add(found_, index, tally.findings());
    add(worded_text_, index, tally.worded_text);
  }

 private:
  using Tree = std::vector<std::atomic<std::uint64_t>>;

  static std::size_t less(std::size_t room, std::uint64_t taken) { return taken >= room ? 0 : room - taken; }
  // The values before `end`.
  static std::uint64_t sum(const Tree& tree, std::size_t end) {
    std::uint64_t total = 0;
    for (std::size_t i = end; i > 0; i -= i & (0 - i)) total += tree[i].load(std::memory_order_relaxed);
    return total;
  }
  static void add(Tree& tree, std::size_t index, std::uint64_t amount) {
    if (amount == 0) return;
    for (std::size_t i = index + 1; i < tree.size(); i += i & (0 - i)) {
      tree[i].fetch_add(amount, std::memory_order_relaxed);
    }
  }

  const std::size_t findings_;
  const std::size_t text_;
  Tree found_;
  Tree worded_text_;
};

// One catalog element after the schema and the record reader have seen it.
struct Entry {
  SchemaTally schema;  // worded in order afterwards, while findings are kept
  // Held apart, so an element that does not read costs a pointer: a catalog of a million broken
  // elements is not a million records.
  std::unique_ptr<domain::AssetMetadata> record;
};

// A file whose digest the checks need, once however many checks need it.
struct HashedFile {
  fs::path canonical;
  std::expected<std::string, std::string> digest = std::unexpected(std::string());
};

// A collection frame: where the listing found it and which file it is.
struct Frame {
  fs::path path;                        // below the canonical collection directory
  std::optional<std::size_t> file;      // index into the hashed files
  std::string unreadable;               // when `file` is none: why it cannot be hashed
};

// What the file checks of one record found; the findings are worded in order afterwards.
struct Probe {
  std::size_t rule_issues = 0;  // worded again, in order, while findings are kept
  enum class Target { refused, missing, outside, ok } state = Target::refused;
  std::string_view refusal;  // the public-path rule's message
  fs::path target;
  fs::path canonical_target;
  fs::path sidecar;
  std::optional<std::string> sidecar_error;
  bool sidecar_differs = false;
  std::optional<std::size_t> file;  // a single file's index into the hashed files
  std::vector<Frame> frames;
  std::optional<platform::SysError> frames_unlisted;  // a collection whose frames could not be listed
};

// A sidecar found by the inventory, read on its own.
struct SidecarRead {
  std::optional<std::string> parse_error;
  SchemaTally schema;
  std::optional<CatalogPair> pair;
  std::optional<std::string> sidecar_id;
};

class Validation {
 public:
  Validation(const fs::path& root, ValidationReads* reads, platform::FileOps& ops)
      : reads_(reads),
        ops_(ops),
        root_(root),
        public_(root / "public"),
        catalog_file_(public_ / "catalog.json"),
        schema_file_(public_ / "asset.schema.json"),
        lanes_(platform::processor_lanes()) {
    auto canonical = ops_.real_path(public_.native());
    canonical_public_ = canonical ? fs::path(std::move(*canonical)) : public_;
  }

  domain::LibraryHealth run() {
    read_accounts();
    read_catalog();
    read_schema();
    check_entries();
    check_duplicate_ids_and_paths();
    probe_records();
    hash_files();
    report_records();
    report_duplicate_content();
    report_duplicate_frames();
    compare_inventory();
    hand_on_records();

    domain::LibraryHealth health;
    health.asset_count = catalog_.size();
    health.validated_at =
        format_validated_at(std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
    health.ok = issues_.total() == 0;
    health.errors = issues_.finish(root_);
    return health;
  }

 private:
  void add(ValidationIssue found) { issues_.add(std::move(found)); }
  template <class Build>
  void add_built(Build build) {
    issues_.add_built(std::move(build));
  }

  // The schema's findings on the value of the asset `id`, from the violations its lane worded; the
  // rest are counted.
  void add_schema_findings(const std::optional<std::string>& id, const fs::path& file, const SchemaTally& tally) {
    const std::size_t found = tally.findings();
    if (found == 0) return;
    if (!issues_.keeps()) return issues_.count(found);
    if (tally.work_exceeded) return add(schema_work_issue(id, file));
    std::size_t built = 0;
    for (; built < tally.worded.size() && issues_.keeps(); ++built) {
      issues_.add(schema_issue(tally.worded[built], id, file));
    }
    // The next violation's text did not fit in what the list could still hold: it is full.
    if (tally.text_ran_out) issues_.close();
    issues_.count(found - built);
  }

  // The schema check of one value of a pass, wording what the findings could still take of it.
  SchemaTally check_value(const json::Value& value, const NumberTokens& numbers, std::size_t index, std::size_t lane,
                          const WordingRoom& room) const {
    const std::size_t allowance = room.findings_for(index);
    return SchemaTally::of(checkers_[lane].evaluate(value, allowance, &numbers, room.text_for(index)), allowance);
  }

  // Step 1.
  void read_accounts() {
    const fs::path file = root_ / "accounts" / "catalog.json";
    auto catalog = read_json<AccountCatalog>(file, platform::document_read_limit, ops_);
    if (!catalog) {
      add(issue(codes::accounts_catalog_invalid, domain::with_cause("アカウント定義を読み込めません", catalog.error()),
                std::nullopt, file, std::nullopt));
      return;
    }
    for (const auto& account : catalog->accounts) known_accounts_.insert(account.slug);
  }

  // Step 2.
  void read_catalog() {
    // Read as a sidecar is: a catalog whose links lead out of `public` is not the library's.
    auto bytes = read_file_within(catalog_file_, canonical_public_, catalog_read_limit, ops_);
    if (!bytes) {
      add(issue(codes::asset_catalog_invalid, domain::with_cause("素材カタログを読み込めません", bytes.error()),
                std::nullopt, catalog_file_, std::nullopt));
      return;
    }
    // The version is only wanted by an operation that keeps the reads; it is taken while the
    // catalog is parsed.
    std::future<std::string> version;
    if (reads_) version = sha256_bytes_beside(*bytes);
    auto values = catalog_values_of(*bytes);
    if (!values) {
      add(issue(codes::asset_catalog_invalid, domain::with_cause("素材カタログを読み込めません", values.error()),
                std::nullopt, catalog_file_, std::nullopt));
      return;
    }
    catalog_ = std::move(*values);
    catalog_numbers_ = NumberTokens::of_elements(*bytes, catalog_);
    if (reads_) reads_->catalog_version = version.get();
  }

  // Step 3.
  void read_schema() {
    auto text = read_file_within(schema_file_, canonical_public_, platform::document_read_limit, ops_);
    std::expected<json::Value, std::string> document =
        text ? parse_json_text(*text) : std::expected<json::Value, std::string>(std::unexpected(text.error()));
    if (!document) {
      add(issue(codes::asset_schema_invalid, domain::with_cause("asset.schema.json を読み込めません", document.error()),
                std::nullopt, schema_file_, std::nullopt));
      return;
    }
    auto compiled = MetadataSchema::compile(*document, *text);
    if (!compiled) {
      add(issue(codes::asset_schema_invalid,
                domain::with_cause("asset.schema.json をコンパイルできません", compiled.error()), std::nullopt,
                schema_file_, std::nullopt));
      return;
    }
    schema_ = std::move(*compiled);
    for (std::size_t lane = 0; lane < lanes_; ++lane) checkers_.emplace_back(*schema_);
  }

  // Step 4: the schema and the record reader on every element.
  void check_entries() {
    entries_.resize(catalog_.size());
    WordingRoom room(catalog_.size(), issues_.room(), issues_.text_room());
    platform::run_parallel(catalog_.size(), lanes_, [&](std::size_t index, std::size_t lane) {
      Entry& entry = entries_[index];
      const json::Value& element = catalog_[index];
      if (schema_) {
        entry.schema = check_value(element, catalog_numbers_, index, lane, room);
        room.done(index, entry.schema);
      }
      auto record = json::read_value<domain::AssetMetadata>(element);
      if (record) {
        entry.record = std::make_unique<domain::AssetMetadata>(std::move(*record));
      }
    });
    for (std::size_t index = 0; index < entries_.size(); ++index) {
      Entry& entry = entries_[index];
      add_schema_findings(string_member(catalog_[index], "id"), catalog_file_, entry.schema);
      entry.schema = {};
      if (entry.record) {
        records_.push_back(&*entry.record);
      } else {
        // The reader's text is asked for again only while findings are kept.
        add_built([&] {
          auto refused = json::read_value<domain::AssetMetadata>(catalog_[index]);
          const std::string refusal = refused ? std::string() : std::move(refused.error().message);
          return issue("metadata_deserialize_invalid", domain::with_cause("素材メタデータを読み込めません", refusal),
                       string_member(catalog_[index], "id"), catalog_file_, std::nullopt);
        });
      }
    }
  }

  // Step 5: a later duplicate names the most recent earlier holder.
  void check_duplicate_ids_and_paths() {
    std::unordered_map<std::string_view, std::string_view> path_of_id;
    std::unordered_map<std::string_view, std::string_view> id_of_path;
    for (const domain::AssetMetadata* record : records_) {
      if (auto held = path_of_id.find(record->id); held != path_of_id.end()) {
        add_built([&] {
          return issue("duplicate_id", "素材ID「" + record->id + "」が重複しています。", record->id,
                       fs::path(held->second), "id");
        });
      }
      path_of_id[record->id] = record->path;
      if (auto held = id_of_path.find(record->path); held != id_of_path.end()) {
        add_built([&] {
          return issue("duplicate_path",
                       "公開パス「" + record->path + "」が素材「" + std::string(held->second) + "」と重複しています。",
                       record->id, fs::path(record->path), "path");
        });
      }
      id_of_path[record->path] = record->id;
    }
  }

  // Step 7, the file side: resolved for every record at once.
  void probe_records() {
    probes_.resize(records_.size());
    platform::run_parallel(records_.size(), lanes_,
                           [&](std::size_t index, std::size_t) { probe(*records_[index], probes_[index]); });
  }

  void probe(const domain::AssetMetadata& record, Probe& out) {
    {
      std::vector<ValidationIssue> rule_issues;
      validate_metadata(record, known_accounts_, rule_issues);
      out.rule_issues = rule_issues.size();
    }
    auto target = safe_asset_target(public_, record.path);
    if (!target) {
      out.state = Probe::Target::refused;
      out.refusal = target.error();
      return;
    }
    out.target = std::move(*target);
    const bool collection = record.collection.has_value();
    auto status = ops_.stat_path(out.target.native());
    if (!status || (collection ? !S_ISDIR(status->st_mode) : !S_ISREG(status->st_mode))) {
      out.state = Probe::Target::missing;
      return;
    }
    auto canonical = ops_.real_path(out.target.native());
    if (!canonical || !platform::path_within(*canonical, canonical_public_)) {
      out.state = Probe::Target::outside;
      return;
    }
    out.state = Probe::Target::ok;
    out.canonical_target = std::move(*canonical);

    out.sidecar = sidecar_path(out.target, collection);
    auto sidecar = read_sidecar_record(out.sidecar);
    if (!sidecar) {
      out.sidecar_error = std::move(sidecar.error());
    } else {
      out.sidecar_differs = !json::equal(*sidecar, record);
    }

    if (!collection) return;
    auto frames = list_collection_files(out.canonical_target, ops_);
    if (!frames) {
      out.frames_unlisted = frames.error();
      return;
    }
    for (fs::path& frame_path : *frames) {
      Frame frame;
      frame.path = std::move(frame_path);
      out.frames.push_back(std::move(frame));
    }
  }

  std::expected<domain::AssetMetadata, std::string> read_sidecar_record(const fs::path& sidecar) const {
    auto value = read_sidecar_value(sidecar);
    if (!value) return std::unexpected(std::move(value.error()));
    auto record = json::read_value<domain::AssetMetadata>(*value);
    if (!record) return std::unexpected(std::move(record.error().message));
    return std::move(*record);
  }

  std::expected<json::Value, std::string> read_sidecar_value(const fs::path& sidecar) const {
    auto text = read_file_within(sidecar, canonical_public_, platform::document_read_limit, ops_);
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_json_text(*text);
  }

  // Every single file and frame is hashed once: the canonical files are gathered first, then
  // hashed side by side.
  void hash_files() {
    std::unordered_map<std::string, std::size_t> index_of;
    const auto slot = [&](fs::path canonical) {
      auto [at, added] = index_of.try_emplace(canonical.native(), files_.size());
      if (added) files_.push_back(HashedFile{std::move(canonical), std::unexpected(std::string())});
      return at->second;
    };
    // Frames are canonicalized side by side too: a frame may be a link, and one that leads
    // outside `public` is not read.
    std::vector<Frame*> frames;
    for (Probe& probe : probes_) {
      for (Frame& frame : probe.frames) frames.push_back(&frame);
    }
    std::vector<std::optional<fs::path>> canonical_frames(frames.size());
    platform::run_parallel(frames.size(), lanes_, [&](std::size_t index, std::size_t) {
      auto canonical = ops_.real_path(frames[index]->path.native());
      if (!canonical) {
        frames[index]->unreadable = canonical.error().message();
      } else if (!platform::path_within(*canonical, canonical_public_)) {
        frames[index]->unreadable = std::string(outside_public_text);
      } else {
        canonical_frames[index] = std::move(*canonical);
      }
    });
    for (std::size_t i = 0; i < records_.size(); ++i) {
      Probe& probe = probes_[i];
      if (probe.state == Probe::Target::ok && !records_[i]->collection) probe.file = slot(probe.canonical_target);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (canonical_frames[i]) frames[i]->file = slot(std::move(*canonical_frames[i]));
    }
    platform::run_parallel(files_.size(), lanes_, [&](std::size_t index, std::size_t) {
      HashedFile& file = files_[index];
      auto digest = sha256_file(file.canonical, ops_);
      if (digest) {
        file.digest = std::move(*digest);
      } else {
        file.digest = std::unexpected(digest.error().message());
      }
    });
  }

  const std::expected<std::string, std::string>& digest_of(std::size_t file) const { return files_[file].digest; }

  // Step 7, worded record by record.
  void report_records() {
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const domain::AssetMetadata& record = *records_[i];
      Probe& probe = probes_[i];
      if (probe.rule_issues > 0) {
        if (issues_.keeps()) {
          std::vector<ValidationIssue> rule_issues;
          validate_metadata(record, known_accounts_, rule_issues);
          for (auto& found : rule_issues) add(std::move(found));
        } else {
          issues_.count(probe.rule_issues);
        }
      }
      switch (probe.state) {
        case Probe::Target::refused:
          add_built([&] {
            return issue(codes::unsafe_asset_path, std::string(probe.refusal), record.id, fs::path(record.path),
                         "path");
          });
          continue;
        case Probe::Target::missing:
          add_built([&] {
            return issue("asset_file_missing",
                         record.collection ? "コレクションのディレクトリが見つかりません。"
                                           : "素材ファイルが見つかりません。",
                         record.id, probe.target, "path");
          });
          continue;
        case Probe::Target::outside:
          add_built([&] {
            return issue(codes::unsafe_asset_path, std::string(outside_message), record.id, fs::path(record.path),
                         "path");
          });
          continue;
        case Probe::Target::ok: break;
      }
      if (probe.sidecar_error) {
        add_built([&] {
          return issue(codes::sidecar_invalid, domain::with_cause("隣接JSONを読み込めません", *probe.sidecar_error),
                       record.id, probe.sidecar, std::nullopt);
        });
      } else if (probe.sidecar_differs) {
        add_built([&] {
          return issue(codes::catalog_metadata_mismatch, "隣接JSONと集約カタログの内容が一致しません。", record.id,
                       probe.sidecar, std::nullopt);
        });
      }
      report_checksum(record, probe);
    }
  }

  void report_checksum(const domain::AssetMetadata& record, const Probe& probe) {
    std::expected<std::string, std::string> digest = std::unexpected(std::string());
    if (!record.collection) {
      digest = digest_of(*probe.file);
    } else if (probe.frames_unlisted) {
      // Neither the number of frames nor their digest is known: the listing is the finding.
      add_built([&] { return listing_issue(*probe.frames_unlisted, probe.canonical_target); });
      return;
    } else {
      if (probe.frames.size() != record.collection->frame_count) {
        add_built([&] {
          return issue("collection_frame_count_mismatch",
                       "コレクションのフレーム数は " + std::to_string(probe.frames.size()) +
                           " 件ですが、メタデータは " + std::to_string(record.collection->frame_count) + " 件です。",
                       record.id, probe.canonical_target, "collection.frameCount");
        });
      }
      std::string joined;
      joined.reserve(probe.frames.size() * 64);
      digest = std::string();
      for (const Frame& frame : probe.frames) {
        if (!frame.file) {
          digest = std::unexpected(frame.unreadable);
          break;
        }
        const auto& part = digest_of(*frame.file);
        if (!part) {
          digest = std::unexpected(part.error());
          break;
        }
        joined += *part;
      }
      if (digest) digest = platform::sha256_hex(joined);
    }
    if (!digest) {
      add_built([&] {
        return issue(codes::checksum_unreadable, domain::with_cause("チェックサムを計算できません", digest.error()),
                     record.id, probe.canonical_target, "checksum.value");
      });
    } else if (*digest != record.checksum.value) {
      add_built([&] {
        return issue("checksum_mismatch", "素材ファイルのSHA-256がメタデータと一致しません。", record.id,
                     probe.canonical_target, "checksum.value");
      });
    }
  }

  // Step 8.
  void report_duplicate_content() {
    std::unordered_map<std::string_view, const domain::AssetMetadata*> seen;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const domain::AssetMetadata& record = *records_[i];
      const Probe& probe = probes_[i];
      if (record.collection || probe.state != Probe::Target::ok) continue;
      const auto& digest = digest_of(*probe.file);
      if (!digest) continue;
      if (auto held = seen.find(*digest); held != seen.end()) {
        add_built([&] {
          return issue("duplicate_content",
                       "素材「" + held->second->id + "」(" + held->second->path + ") と同一のバイナリ内容です。",
                       record.id, probe.canonical_target, "checksum.value");
        });
      }
      seen[*digest] = &record;
    }
  }

  // Step 9: within each collection whose frames must differ.
  void report_duplicate_frames() {
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const domain::AssetMetadata& record = *records_[i];
      const Probe& probe = probes_[i];
      if (!record.collection || record.collection->duplicate_content_allowed || probe.state != Probe::Target::ok) {
        continue;
      }
      std::unordered_map<std::string_view, const fs::path*> seen;
      for (const Frame& frame : probe.frames) {
        if (!frame.file) continue;
        const auto& digest = digest_of(*frame.file);
        if (!digest) continue;
        if (auto held = seen.find(*digest); held != seen.end()) {
          add_built([&] {
            return issue("duplicate_collection_content",
                         "コレクション内のフレーム「" + domain::display_path(*held->second) + "」と同一内容です。",
                         record.id, frame.path, "collection.duplicateContentAllowed");
          });
        }
        seen[*digest] = &frame.path;
      }
    }
  }

  // Steps 10 to 15.
  void compare_inventory() {
    std::vector<ValidationIssue> walk_issues;
    FilesystemInventory inventory = inventory_filesystem(public_, walk_issues, ops_);
    if (reads_ && !walk_issues.empty()) reads_->walk_problem = walk_issues.front();
    for (auto& found : walk_issues) add(std::move(found));
    report_runtime_files(inventory);
    compare_pairs(inventory);
    if (reads_) reads_->sidecar_files = std::move(inventory.sidecar_files);
  }

  // The records stay behind in the reads, which outlive this validation.
  void hand_on_records() {
    if (!reads_) return;
    reads_->catalog_records.reserve(records_.size());
    for (std::size_t index = 0; index < entries_.size(); ++index) {
      Entry& entry = entries_[index];
      if (entry.record && catalog_[index].is_object()) reads_->catalog_records.push_back(std::move(*entry.record));
    }
  }

  // Steps 11 and 12.
  void report_runtime_files(const FilesystemInventory& inventory) {
    std::unordered_set<std::string> listed;
    std::unordered_set<std::string> collections;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const Probe& probe = probes_[i];
      if (probe.state == Probe::Target::refused) continue;
      (records_[i]->collection ? collections : listed).insert(path_key(probe.target));
    }
    const std::size_t public_depth = platform::split_path(public_.native()).names.size();
    for (const fs::path& file : inventory.runtime_files) {
      const platform::PathComponents parts = platform::split_path(file.native());
      const bool in_collection = collections.contains(path_key(file.parent_path()));
      if (!in_collection && !listed.contains(path_key(file))) {
        add_built([&] {
          return issue("orphan_runtime_file", "カタログまたはコレクションに登録されていない素材ファイルです。",
                       std::nullopt, file, std::nullopt);
        });
      }
      if (in_collection) continue;
      const bool placed = parts.names.size() == public_depth + 2 && is_type_directory(parts.names[public_depth]);
      if (!placed) {
        add_built([&] {
          return issue("disallowed_nested_runtime",
                       "コレクション以外の素材をタイプディレクトリ配下へネストできません。", std::nullopt, file,
                       std::nullopt);
        });
      }
    }
  }

  // Steps 13 to 15.
  void compare_pairs(const FilesystemInventory& inventory) {
    std::map<CatalogPair, const json::Value*> catalog_pairs;
    for (const json::Value& element : catalog_) {
      if (auto pair = pair_of(element)) catalog_pairs.insert_or_assign(std::move(*pair), &element);
    }
    bool forced = catalog_pairs.size() < catalog_.size();

    const auto& sidecars = inventory.sidecar_files;
    std::vector<SidecarRead> reads(sidecars.size());
    std::vector<char> differs(sidecars.size(), 0);
    if (reads_) reads_->sidecar_bytes.assign(sidecars.size(), std::nullopt);
    WordingRoom room(sidecars.size(), issues_.room(), issues_.text_room());
    platform::run_parallel(sidecars.size(), lanes_, [&](std::size_t index, std::size_t lane) {
      SidecarRead& read = reads[index];
      auto text = read_file_within(sidecars[index], canonical_public_, platform::document_read_limit, ops_);
      if (!text) {
        read.parse_error = std::move(text.error());
        return;
      }
      auto value = parse_json_text(*text);
      if (reads_) reads_->sidecar_bytes[index] = std::move(*text);
      const std::string& bytes = reads_ ? *reads_->sidecar_bytes[index] : *text;
      if (!value) {
        read.parse_error = std::move(value.error());
        return;
      }
      if (schema_) {
        read.schema = check_value(*value, NumberTokens::of(bytes, *value), index, lane, room);
        room.done(index, read.schema);
      }
      read.sidecar_id = string_member(*value, "id");
      read.pair = pair_of(*value);
      if (!read.pair) return;
      auto listed = catalog_pairs.find(*read.pair);
      if (listed != catalog_pairs.end()) differs[index] = !json::equal(*listed->second, *value);
    });

    std::vector<CatalogPair> sidecar_pairs;
    for (std::size_t index = 0; index < sidecars.size(); ++index) {
      SidecarRead& read = reads[index];
      const fs::path& file = sidecars[index];
      if (read.parse_error) {
        add_built([&] {
          return issue("sidecar_json_invalid", domain::with_cause("隣接JSONを解析できません", *read.parse_error),
                       std::nullopt, file, std::nullopt);
        });
        forced = true;
        continue;
      }
      add_schema_findings(read.sidecar_id, file, read.schema);
      read.schema = {};
      if (!read.pair) {
        forced = true;
        continue;
      }
      if (!catalog_pairs.contains(*read.pair)) {
        add_built([&] {
          return issue("unlisted_sidecar", "集約カタログに存在しない隣接JSONです。", read.sidecar_id, file,
                       std::nullopt);
        });
      } else if (differs[index]) {
        add_built([&] {
          return issue(codes::catalog_metadata_mismatch, "隣接JSONと集約カタログの内容が一致しません。",
                       read.sidecar_id, file, std::nullopt);
        });
      }
      sidecar_pairs.push_back(std::move(*read.pair));
    }

    std::ranges::sort(sidecar_pairs);
    const bool same = std::ranges::equal(sidecar_pairs, catalog_pairs, {}, {},
                                         [](const auto& entry) -> const CatalogPair& { return entry.first; });
    if (forced || !same) {
      add(issue("catalog_entries_mismatch", "集約カタログの項目と隣接JSONの項目が一致しません。", std::nullopt,
                catalog_file_, std::nullopt));
    }
  }

  ValidationReads* const reads_;  // none unless the caller keeps the reads
  platform::FileOps& ops_;        // every path call, JSON read and listing goes through it
  const fs::path root_;
  const fs::path public_;
  const fs::path catalog_file_;
  const fs::path schema_file_;
  const std::size_t lanes_;
  fs::path canonical_public_;

  std::set<std::string, std::less<>> known_accounts_;
  json::Array catalog_;
  std::optional<MetadataSchema> schema_;
  // The catalog's numbers that a double does not hold, as its text writes them.
  NumberTokens catalog_numbers_;
  std::vector<SchemaChecker> checkers_;  // one per lane
  std::vector<Entry> entries_;
  std::vector<const domain::AssetMetadata*> records_;  // the entries that read, in catalog order
  std::vector<Probe> probes_;                          // one per record
  std::vector<HashedFile> files_;
  ValidationFindings issues_;
};

}  // namespace

std::string format_validated_at(std::chrono::sys_time<std::chrono::milliseconds> time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  const auto seconds_part = floor<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - seconds_part).count();
  const std::time_t whole = static_cast<std::time_t>(seconds_part.count());
  std::tm utc{};
  if (::gmtime_r(&whole, &utc) == nullptr) return "unknown";
  const long long year = static_cast<long long>(utc.tm_year) + 1900;
  if (year < 0 || year > 9999) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(year), utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

domain::LibraryHealth validate_canonical_library(const fs::path& root, platform::FileOps& ops) {
  return Validation(root, nullptr, ops).run();
}

ValidationReads::~ValidationReads() {
  const std::size_t count = std::max(catalog_records.size(), sidecar_bytes.size());
  platform::run_parallel(count, platform::processor_lanes(), [&](std::size_t index, std::size_t) {
    if (index < catalog_records.size()) catalog_records[index] = domain::AssetMetadata();
    if (index < sidecar_bytes.size()) sidecar_bytes[index].reset();
  });
}

domain::LibraryHealth validate_canonical_library(const fs::path& root, ValidationReads& reads, platform::FileOps& ops) {
  reads = ValidationReads();
  return Validation(root, &reads, ops).run();
}

}  // namespace library
