/*
 * Exercises the asset search from the query to the page it returns: refusals, choice of entries by
 * audience, type and keyword, paging, and agreement with a full library load. Each test writes a
 * catalog into a temporary library and searches it through the root's path. Several tests change,
 * remove or relink the catalog between calls, because a catalog may be kept from one search to the
 * next and must not outlive a change. Those tests set the file's times back first, so that it
 * qualifies for being kept.
 */
#include "library/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include <filesystem>
#include <string>
#include <vector>

#include "library/loading.h"
#include "library/tests/fixture_library.h"
#include "library/tests/media_files.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureLibrary;

domain::AssetMetadata entry(std::string id, std::vector<std::string> scopes, std::string type = "image") {
  // The file name is fixed from the id at this point, so changing the id afterwards leaves the
  // path as it was.
  auto m = FixtureLibrary::single(id, type, id + (type == "image" ? ".png" : ".mp4"), id);
  m.account_scopes = std::move(scopes);
  return m;
}

// Twelve assets for everyone (c01 to c12) and a few that show the audience and keyword rules.
struct Catalog {
  // The order of insertion is the order the results are expected in. Sixteen of the entries have
  // "all" as their only scope: brand-logo, c01 to c12, sunset, striped and no-type.
  Catalog() {
    std::vector<domain::AssetMetadata> entries;
    auto logo = entry("brand-logo", {"all"});
    logo.label = "会社の印";
    // The keyword ロゴ occurs in this alias but not in the label or the id, so finding the entry
    // proves that aliases are searched.
    logo.aliases = {"ロゴマーク横長"};
    entries.push_back(logo);
    // The padding gives c09 and then c10, so the keyword "C1" matches c10, c11 and c12 but not
    // c01.
    for (int i = 1; i <= 12; ++i) entries.push_back(entry((i < 10 ? "c0" : "c") + std::to_string(i), {"all"}));
    auto sunset = entry("sunset", {"all"}, "video");
    sunset.label = "夕焼け sunset city";
    entries.push_back(sunset);
    // An entry scoped to both everyone and an account appears in neither audience: it is missing
    // from the common results and from acme's brand results.
    entries.push_back(entry("mixed", {"all", "acme"}));
    entries.push_back(entry("acme-only", {"acme"}));
    entries.push_back(entry("shared", {"acme", "beta"}));
    auto zebra = entry("zebra-path", {"all"});
    zebra.id = "striped";
    zebra.label = "縞模様";
    zebra.aliases = {};
    entries.push_back(zebra);  // "zebra" only in its path
    auto empty_type = entry("no-type", {"all"});
    // An empty type is a value that can be asked for. Filtering by "" finds this entry alone
    // instead of switching the filter off.
    empty_type.type = "";
    entries.push_back(empty_type);
    lib.write_catalog_values([&] {
      auto values = FixtureLibrary::catalog_values(entries);
      // It sits between brand-logo and c01, where counting it would shift each later page and
      // raise the total to 17.
      values.insert(values.begin() + 1, json::Value(5u));  // not an entry: skipped
      return values;
    }());
  }
  FixtureLibrary lib;
};

domain::AssetSearchQuery query(std::string audience, std::uint64_t page = 1) {
  domain::AssetSearchQuery q;
  q.audience = std::move(audience);
  q.page = page;
  return q;
}

// A page reduced to what the table compares: the ids in order and the numbers reported back, which
// can differ from those requested.
struct Result {
  std::vector<std::string> ids;
  std::uint64_t total = 0;
  std::uint64_t page = 0;
  std::uint64_t page_size = 0;
  friend bool operator==(const Result&, const Result&) = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Result. Without it a mismatch would print as raw bytes.
void PrintTo(const Result& r, std::ostream* out) {
  *out << "total " << r.total << " page " << r.page << " size " << r.page_size << ":";
  for (const auto& id : r.ids) *out << " " << id;
}

// Brand results need an exact account match, so "Acme" finds nothing, while the common audience
// ignores the account. An unknown audience such as "Brand" gives an empty page, not an error.
// Keywords are trimmed and matched without regard to case, and one made only of blanks filters
// nothing.
TEST(Search, PagesAudiencesTypesAndKeywords) {
  Catalog c;
  const auto run = [&](const domain::AssetSearchQuery& q) {
    auto page = search_assets(c.lib.root().native(), q);
    EXPECT_TRUE(page) << page.error().message;
    Result r{{}, page->total, page->page, page->page_size};
    for (const auto& item : page->items) r.ids.push_back(item.metadata.id);
    return r;
  };
  // Catalog order without mixed, acme-only and shared. The zebra entry appears under its changed
  // id, striped.
  const std::vector<std::string> commons = {"brand-logo", "c01", "c02", "c03", "c04", "c05",    "c06",     "c07",
                                            "c08",        "c09", "c10", "c11", "c12", "sunset", "striped", "no-type"};
  const auto slice = [&](std::size_t from, std::size_t count) {
    // The end is clamped to the list, so slice(10, 10) stops at 16 and gives the six ids of the
    // second page. The start is not clamped and must not exceed 16.
    return std::vector<std::string>(commons.begin() + static_cast<long>(from),
                                    commons.begin() + static_cast<long>(std::min(from + count, commons.size())));
  };
  // This helper and the next three take the query by value and return the altered copy, so they
  // can wrap a fresh query inside the table.
  auto sized = [](domain::AssetSearchQuery q, std::uint64_t size) {
    q.page_size = size;
    return q;
  };
  auto typed = [](domain::AssetSearchQuery q, std::string type) {
    q.asset_type = std::move(type);
    return q;
  };
  auto keyed = [](domain::AssetSearchQuery q, std::string keyword) {
    q.keyword = std::move(keyword);
    return q;
  };
  auto of = [](domain::AssetSearchQuery q, std::string account) {
    q.account = std::move(account);
    return q;
  };
  // Page 0 is served and reported as page 1. A size of 0 becomes 1, so page 3 holds only the third
  // entry, c02; a size of 50 becomes 10. Page 4 of size 4 starts at index 12. A page past the end
  // is empty but keeps its number and the full total, even at UINT64_MAX, where computing the
  // start must not wrap round to an early page.
  const std::vector<std::pair<domain::AssetSearchQuery, Result>> cases = {
      {query("common"), {slice(0, 10), 16, 1, 10}},
      {query("common", 0), {slice(0, 10), 16, 1, 10}},
      {query("common", 2), {slice(10, 10), 16, 2, 10}},
      {query("common", 3), {{}, 16, 3, 10}},
      {sized(query("common", 3), 0), {{"c02"}, 16, 3, 1}},
      {sized(query("common", 2), 50), {slice(10, 10), 16, 2, 10}},
      {sized(query("common", 4), 4), {slice(12, 4), 16, 4, 4}},
      {sized(query("common", UINT64_MAX), 10), {{}, 16, UINT64_MAX, 10}},
      {of(query("brand"), "acme"), {{"acme-only", "shared"}, 2, 1, 10}},
      {of(query("brand"), "beta"), {{"shared"}, 1, 1, 10}},
      {of(query("brand"), "Acme"), {{}, 0, 1, 10}},
      {of(query("common"), "acme"), {slice(0, 10), 16, 1, 10}},
      {of(query("Brand"), "acme"), {{}, 0, 1, 10}},
      {typed(query("common"), "video"), {{"sunset"}, 1, 1, 10}},
      {typed(query("common"), ""), {{"no-type"}, 1, 1, 10}},
      {keyed(query("common"), "\u3000 ロゴ \u3000"), {{"brand-logo"}, 1, 1, 10}},
      {keyed(query("common"), "SUNSET"), {{"sunset"}, 1, 1, 10}},
      {keyed(query("common"), "夕焼け"), {{"sunset"}, 1, 1, 10}},
      {keyed(query("common"), "zebra"), {{}, 0, 1, 10}},
      {keyed(query("common"), "C1"), {{"c10", "c11", "c12"}, 3, 1, 10}},
      {keyed(query("common"), " \t "), {slice(0, 10), 16, 1, 10}},
  };
  for (const auto& [q, expected] : cases) {
    EXPECT_EQ(run(q), expected) << "audience " << q.audience << " keyword " << q.keyword << " page " << q.page;
  }
}

TEST(Search, RecordsAreBuiltAsALoadBuildsThem) {
  FixtureLibrary lib;
  auto logo = FixtureLibrary::single("logo", "image", "logo.png", "logo bytes");
  lib.add(logo, "logo bytes");
  lib.write_catalog();
  auto page = search_assets(lib.root().native(), query("common"));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  // For an image the preview is the media file itself, and the metadata path is its sidecar beside
  // it; both are absolute.
  EXPECT_EQ(page->items[0].preview_path, lib.text("public/images/logo.png"));
  EXPECT_EQ(page->items[0].metadata_path, lib.text("public/images/logo.png.asset.json"));
  EXPECT_TRUE(page->items[0].metadata_version);
}

TEST(Search, Refusals) {
  FixtureLibrary lib;
  // The library has no catalog yet, so getting invalid_search shows that the account is checked
  // before the catalog is read.
  auto brand = query("brand");
  EXPECT_EQ(search_assets(lib.root().native(), brand).error(),
            domain::LibraryError("invalid_search", "ブランド素材の検索にはアカウントの指定が必要です。"));
  // An empty account counts as no account.
  brand.account = "";
  EXPECT_EQ(search_assets(lib.root().native(), brand).error().code, "invalid_search");
  // The catalog is read after the brand check, so a missing one is the next refusal.
  EXPECT_EQ(search_assets(lib.root().native(), query("common")).error(),
            domain::LibraryError("asset_catalog_invalid",
                                 "素材カタログを読み込めません: No such file or directory (os error 2)",
                                 lib.text("public/catalog.json")));
  lib.write("public/catalog.json", "{\"a\": 1, \"a\": 2}");
  // The parser's text is passed on behind the search's own prefix. Column 13 is the colon after
  // the second "a".
  EXPECT_EQ(search_assets(lib.root().native(), query("common")).error().message,
            "素材カタログを読み込めません: duplicate key `a` at line 1 column 13");
  EXPECT_EQ(search_assets("", query("common")).error().code, "invalid_root");
}

// The catalog's times set an hour back: a file left alone for a while.
void age_catalog(FixtureLibrary& lib) {
  // Whole seconds with no fraction, so two calls within the same second give the file identical
  // modification times.
  const timespec an_hour_ago{::time(nullptr) - 3600, 0};
  const timespec times[2] = {an_hour_ago, an_hour_ago};
  // Setting the times back still moves the file's status change time to the present, which a
  // program cannot set to a chosen value this way.
  ASSERT_EQ(::utimensat(AT_FDCWD, lib.path("public/catalog.json").c_str(), times, 0), 0);
}

// A catalog left alone for a while is kept between searches; any change to the file shows, even
// one written in place at the same size with its modification time put back.
TEST(Search, AKeptCatalogNeverHidesAChange) {
  FixtureLibrary lib;
  // Both ids have four letters and everything else is equal, which keeps the two catalogs the same
  // length.
  auto first = FixtureLibrary::single("aaaa", "image", "a.png");
  auto second = FixtureLibrary::single("bbbb", "image", "a.png");
  const auto age = [&] { age_catalog(lib); };
  const auto ids = [&] {
    std::vector<std::string> out;
    const auto page = search_assets(lib.root().native(), query("common"));
    for (const auto& item : page.value().items) out.push_back(item.metadata.id);
    return out;
  };
  lib.write_catalog({first});
  age();
  EXPECT_EQ(ids(), std::vector<std::string>{"aaaa"});
  // The repeated search may be answered from the kept catalog and must give the same result as the
  // first.
  EXPECT_EQ(ids(), std::vector<std::string>{"aaaa"});
  lib.write_catalog({second});  // the same size, the same file
  age();
  EXPECT_EQ(ids(), std::vector<std::string>{"bbbb"});
  lib.remove("public/catalog.json");
  // A removed file must lead to a refusal, even though its entries were served just before.
  EXPECT_EQ(search_assets(lib.root().native(), query("common")).error().code, "asset_catalog_invalid");
}

// A load reads the catalog the way a search does and leaves it prepared for the search after it;
// both serve the same entries, and a change after the load still shows in both.
TEST(Search, ALoadAndTheSearchAfterItAgree) {
  FixtureLibrary lib;
  const auto age = [&] { age_catalog(lib); };
  const auto loaded = [&] {
    std::vector<std::string> out;
    const auto snapshot = load_library(lib.root().native());
    for (const auto& record : snapshot.value().assets) out.push_back(record.metadata.id);
    return out;
  };
  const auto searched = [&] {
    std::vector<std::string> out;
    const auto page = search_assets(lib.root().native(), query("common"));
    for (const auto& item : page.value().items) out.push_back(item.metadata.id);
    return out;
  };
  auto broken = FixtureLibrary::catalog_values(
      {FixtureLibrary::single("aaaa", "image", "a.png"), FixtureLibrary::single("cccc", "image", "c.png")});
  // The stray string lies between the two entries, and both a load and a search must pass over it
  // without losing cccc.
  broken.insert(broken.begin() + 1, json::Value("not an entry"));
  lib.write_catalog_values(broken);
  age();
  EXPECT_EQ(loaded(), (std::vector<std::string>{"aaaa", "cccc"}));
  EXPECT_EQ(searched(), (std::vector<std::string>{"aaaa", "cccc"}));
  lib.write_catalog(
      {FixtureLibrary::single("bbbb", "image", "a.png"), FixtureLibrary::single("dddd", "image", "c.png")});
  age();
  // The load comes first here, so it is the one that has to notice the rewritten catalog.
  EXPECT_EQ(loaded(), (std::vector<std::string>{"bbbb", "dddd"}));
  EXPECT_EQ(searched(), (std::vector<std::string>{"bbbb", "dddd"}));
  lib.remove("public/catalog.json");
  // A missing catalog does not make the load fail: it returns a snapshot without assets, where a
  // search would refuse.
  EXPECT_TRUE(loaded().empty());
}

TEST(Search, ACatalogLinkedOutsidePublicServesNothing) {
  // The same catalog, a copy outside the root's public: neither search nor load serve its entries.
  Catalog c;
  // The copy is taken while the original still exists. It lies under the root but beside public,
  // which is enough to put it out of bounds.
  const fs::path copy = c.lib.write("outside/catalog.json", testing::file_content(c.lib.path("public/catalog.json")));
  // This confirms that the entries are served from inside public, and it gives a catalog that
  // might be kept a chance to be wrongly reused after the swap.
  ASSERT_EQ(search_assets(c.lib.root().native(), query("common"))->total, 16u);
  c.lib.remove("public/catalog.json");
  c.lib.link("public/catalog.json", copy);
  auto page = search_assets(c.lib.root().native(), query("common"));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), domain::LibraryError("asset_catalog_invalid",
                                               "素材カタログを読み込めません: public ディレクトリの外を参照しています",
                                               c.lib.text("public/catalog.json")));
  auto snapshot = load_library(c.lib.root().native());
  // Search and load report the same problem differently: search returns it as its error, while the
  // load succeeds and records it in the snapshot's health.
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(snapshot->assets.empty());
  EXPECT_FALSE(snapshot->health.ok);
  EXPECT_EQ(snapshot->health.errors.front().code, "asset_catalog_invalid");
}

TEST(Search, KeywordPreparation) {
  // The ideographic space and the tab are trimmed, but the space between the words stays.
  // Lowercasing reaches full-width letters and Ä, yet full-width letters are not turned into
  // ASCII, so this keyword would not match "logo".
  EXPECT_EQ(prepare_keyword("\u3000 ＬＯＧＯ Ä\t"), "ｌｏｇｏ ä");
  EXPECT_EQ(prepare_keyword(""), "");
}

}  // namespace
}  // namespace library
