#include "library/search.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "library/loading.h"
#include "library/root.h"
#include "platform/text.h"
#include "platform/unicode_case.h"

namespace library {

namespace fs = std::filesystem;

namespace {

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

// The searched texts in their order; the first that holds the keyword decides.
bool mentions(const domain::AssetMetadata& entry, const std::string& keyword) {
  const auto holds = [&](const std::string& text) {
    return platform::lower_unicode(text).find(keyword) != std::string::npos;
  };
  if (holds(entry.id) || holds(entry.label) || holds(entry.description)) return true;
  for (const auto* list : {&entry.tags, &entry.recommended_uses, &entry.avoid_uses, &entry.aliases}) {
    if (std::ranges::any_of(*list, holds)) return true;
  }
  return false;
}

bool matches(const domain::AssetMetadata& entry, const domain::AssetSearchQuery& query, const std::string& keyword) {
  if (!in_audience(entry, query)) return false;
  if (query.asset_type && entry.type != *query.asset_type) return false;
  return keyword.empty() || mentions(entry, keyword);
}

}  // namespace

std::string prepare_keyword(std::string_view keyword) {
  return platform::lower_unicode(platform::trim_unicode_space(keyword));
}

std::expected<domain::AssetSearchPage, domain::LibraryError> search_assets(std::string_view root_text,
                                                                           const domain::AssetSearchQuery& query) {
  auto root = canonicalize_root(root_text);
  if (!root) return std::unexpected(std::move(root.error()));
  if (query.audience == "brand" && (!query.account || query.account->empty())) {
    return std::unexpected(domain::LibraryError("invalid_search", "ブランド素材の検索にはアカウントの指定が必要です。"));
  }
  const fs::path catalog = *root / "public" / "catalog.json";
  auto values = read_catalog_values(catalog);
  if (!values) {
    return std::unexpected(
        domain::LibraryError("asset_catalog_invalid", domain::with_cause("素材カタログを読み込めません", values.error()))
            .at_path(catalog));
  }
  const std::string keyword = prepare_keyword(query.keyword);
  const std::uint64_t page_size =
      !query.page_size ? max_page_size : std::clamp<std::uint64_t>(*query.page_size, 1, max_page_size);
  const std::uint64_t page = std::max<std::uint64_t>(query.page, 1);
  // Past the last page nothing is served; the product could not overflow before that.
  const std::uint64_t skip = (page - 1) > UINT64_MAX / page_size ? UINT64_MAX : (page - 1) * page_size;

  domain::AssetSearchPage result;
  result.page = page;
  result.page_size = page_size;
  std::vector<domain::AssetMetadata> served;
  for (const json::Value& value : *values) {
    auto entry = domain::asset_metadata_from_value(value);
    if (!entry || !matches(*entry, query, keyword)) continue;
    if (result.total >= skip && served.size() < page_size) served.push_back(std::move(*entry));
    ++result.total;
  }
  result.items = build_asset_records(*root, std::move(served));
  return result;
}

}  // namespace library
