#include "library/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/parallel.h"
#include "library/error_codes.h"
#include "platform/file_read.h"
#include "library/json_file.h"
#include "library/loading.h"
#include "library/root.h"
#include "platform/text.h"
#include "platform/unicode_case.h"

namespace library {

namespace fs = std::filesystem;

namespace {

// What tells one state of the catalog file from another without reading it: the file replaced
// (a registration renames a new catalog over the old one: another inode), or written in place
// (another size, modification or change time).
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  explicit FileStamp(const struct stat& status)
      : device(status.st_dev),
        inode(status.st_ino),
        size(status.st_size),
        modified(status.st_mtim),
        changed(status.st_ctim) {}
  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    const auto same = [](const timespec& x, const timespec& y) {
      return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.device == b.device && a.inode == b.inode && a.size == b.size && same(a.modified, b.modified) &&
           same(a.changed, b.changed);
  }
};

// One catalog entry with its searched texts lower-cased once: id, label, description, then the
// tags, recommended uses, avoid uses and aliases in their order.
struct PreparedEntry {
  domain::AssetMetadata metadata;
  std::vector<std::string> lowered;
};

struct PreparedCatalog {
  FileStamp stamp;
  std::vector<PreparedEntry> entries;  // the elements that read as records, in catalog order
};

// The last catalog a search read, for the searches that follow while the file stays as it was:
// paging through a large library would otherwise parse the whole catalog for every page.
std::mutex cache_mutex;
std::shared_ptr<const PreparedCatalog> cached_catalog;  // guarded by cache_mutex

// A file written in the last moments may be written again within the same tick of the file
// system's clock, with the same size, and not show it in its stamp; such a file is read anew
// every time until it has been left alone for a while.
constexpr std::chrono::seconds settle_time{2};

bool settled(const FileStamp& stamp) {
  const auto modified =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(stamp.modified.tv_sec) + std::chrono::nanoseconds(stamp.modified.tv_nsec)));
  return std::chrono::system_clock::now() - modified >= settle_time;
}

std::vector<std::string> lowered_texts(const domain::AssetMetadata& m) {
  std::vector<std::string> out;
  out.reserve(3 + m.tags.size() + m.recommended_uses.size() + m.avoid_uses.size() + m.aliases.size());
  for (const std::string* text : {&m.id, &m.label, &m.description}) out.push_back(platform::lower_unicode(*text));
  for (const auto* list : {&m.tags, &m.recommended_uses, &m.avoid_uses, &m.aliases}) {
    for (const std::string& text : *list) out.push_back(platform::lower_unicode(text));
  }
  return out;
}

std::expected<std::shared_ptr<const PreparedCatalog>, std::string> prepared_catalog(const fs::path& catalog,
                                                                                    platform::FileOps& ops) {
  // Read as a sidecar is: a catalog whose links lead out of `public` serves nothing.
  auto canonical_public = ops.real_path(catalog.parent_path().native());
  if (!canonical_public) return std::unexpected(canonical_public.error().message());
  auto resolved = resolve_within(catalog, *canonical_public, ops);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto file = platform::open_regular_file(*resolved, ops);
  if (!file) return std::unexpected(file.error().message());
  auto status = ops.fstat(file->fd.get());
  if (!status) return std::unexpected(status.error().message());
  const FileStamp stamp(*status);
  {
    std::lock_guard lock(cache_mutex);
    if (cached_catalog && cached_catalog->stamp == stamp) return cached_catalog;
  }
  auto bytes = platform::read_whole_open_file(*file, catalog_read_limit, ops);
  if (!bytes) return std::unexpected(bytes.error().message());
  auto values = catalog_values_of(*bytes);
  if (!values) return std::unexpected(std::move(values.error()));

  std::vector<std::optional<PreparedEntry>> read(values->size());
  platform::run_parallel(values->size(), platform::processor_lanes(), [&](std::size_t index, std::size_t) {
    auto metadata = json::read_value<domain::AssetMetadata>((*values)[index]);
    if (!metadata) return;  // not an entry: skipped
    read[index] = PreparedEntry{std::move(*metadata), {}};
    read[index]->lowered = lowered_texts(read[index]->metadata);
  });
  auto prepared = std::make_shared<PreparedCatalog>(PreparedCatalog{stamp, {}});
  prepared->entries.reserve(read.size());
  for (auto& entry : read) {
    if (entry) prepared->entries.push_back(std::move(*entry));
  }
  if (settled(stamp)) {
    std::lock_guard lock(cache_mutex);
    cached_catalog = prepared;
  }
  return prepared;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

bool in_audience(const domain::AssetMetadata& entry, const domain::AssetSearchQuery& query) {
  if (query.audience == "brand") {
    return !contains(entry.account_scopes, "all") && contains(entry.account_scopes, *query.account);
  }
  if (query.audience == "common") return entry.account_scopes.size() == 1 && entry.account_scopes.front() == "all";
  return false;
}

bool matches(const PreparedEntry& entry, const domain::AssetSearchQuery& query, const std::string& keyword) {
  if (!in_audience(entry.metadata, query)) return false;
  if (query.asset_type && entry.metadata.type != *query.asset_type) return false;
  return keyword.empty() || std::ranges::any_of(entry.lowered, [&](const std::string& text) {
           return text.find(keyword) != std::string::npos;
         });
}

}  // namespace

std::expected<std::vector<domain::AssetMetadata>, std::string> read_catalog_entries(const fs::path& catalog,
                                                                                    platform::FileOps& ops) {
  auto prepared = prepared_catalog(catalog, ops);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  std::vector<domain::AssetMetadata> entries;
  entries.reserve((*prepared)->entries.size());
  for (const PreparedEntry& entry : (*prepared)->entries)
    entries.push_back(domain::copy_asset_metadata(entry.metadata));
  return entries;
}

std::string prepare_keyword(std::string_view keyword) {
  return platform::lower_unicode(platform::trim_unicode_space(keyword));
}

std::expected<domain::AssetSearchPage, domain::LibraryError> search_assets(std::string_view root_text,
                                                                           const domain::AssetSearchQuery& query,
                                                                           platform::FileOps& ops) {
  auto root = canonicalize_root(root_text, ops);
  if (!root) return std::unexpected(std::move(root.error()));
  if (query.audience == "brand" && (!query.account || query.account->empty())) {
    return std::unexpected(
        domain::LibraryError("invalid_search", "ブランド素材の検索にはアカウントの指定が必要です。"));
  }
  const fs::path catalog_file = *root / "public" / "catalog.json";
  auto catalog = prepared_catalog(catalog_file, ops);
  if (!catalog) {
    return std::unexpected(domain::LibraryError(std::string(codes::asset_catalog_invalid),
                                                domain::with_cause("素材カタログを読み込めません", catalog.error()))
                               .at_path(catalog_file));
  }
  const std::string keyword = prepare_keyword(query.keyword);
  const std::uint64_t page_size = !query.page_size ? max_page_size
                                                   : std::clamp<std::uint64_t>(*query.page_size, 1, max_page_size);
  const std::uint64_t page = std::max<std::uint64_t>(query.page, 1);
  // Past the last page nothing is served; the product could not overflow before that.
  const std::uint64_t skip = (page - 1) > UINT64_MAX / page_size ? UINT64_MAX : (page - 1) * page_size;

  domain::AssetSearchPage result;
  result.page = page;
  result.page_size = page_size;
  std::vector<domain::AssetMetadata> served;
  for (const PreparedEntry& entry : (*catalog)->entries) {
    if (!matches(entry, query, keyword)) continue;
    if (result.total >= skip && served.size() < page_size)
      served.push_back(domain::copy_asset_metadata(entry.metadata));
    ++result.total;
  }
  result.items = build_asset_records(*root, std::move(served), ops);
  return result;
}

}  // namespace library
