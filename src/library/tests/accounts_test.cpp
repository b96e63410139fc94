/*
 * Runs `load_accounts` on real files in a temporary root and compares both its answers and its
 * exact errors. The helpers assemble catalog text from small JSON pieces, each test writes that
 * text below the root, and the probe or the error that comes back is checked. One table covers the
 * failures, where a single bad account ends the load for all of them. Others plant files or
 * oversized input to show which check stops a load first.
 */
#include "library/accounts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "library/tests/media_files.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The tail that a missing file adds to a message, error number 2 (ENOENT); the cases put it behind
// the Japanese prefix of the read that failed.
const std::string not_found = "No such file or directory (os error 2)";

constexpr std::string_view app_json = R"({"schemaVersion": 1, "tabs": {"script": {"enabled": true}}})";

// `extra` is spliced in as raw text before the closing brace, so it has to start with a comma. The
// display name is 表示 followed by the slug, which is why the expected messages speak of 表示norbia.
std::string account(std::string_view slug, std::string_view extra = "") {
  return R"({"slug": ")" + std::string(slug) + R"(", "displayName": "表示)" + std::string(slug) +
         R"(", "status": "active", "icon": "N", "enabledAssetTypes": ["image"])" + std::string(extra) + "}";
}

// Commas go only between entries, so one account or none still gives valid JSON.
std::string catalog(std::initializer_list<std::string> accounts) {
  std::string text = R"({"version": 3, "accounts": [)";
  bool first = true;
  for (const auto& entry : accounts) {
    if (!first) text += ",";
    text += entry;
    first = false;
  }
  return text + "]}";
}

class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The errors and the probe carry canonical paths. Were the temporary directory reached through
    // a symbolic link, expectations built from the unresolved path would not match.
    root = fs::canonical(temp.path());
    // Without `public` the root itself is refused and no account would be read.
    fs::create_directories(root / "public");
  }
  void write_catalog(const std::string& text) { temp.write("accounts/catalog.json", text); }
  std::string path(std::string_view relative) const { return (root / relative).native(); }

  TempDir temp;
  fs::path root;
};

TEST_F(Accounts, LoadsTheCatalogAndFillsAppConfigurations) {
  // Three ways to configure an account. The first has both a file and an inline `app` that
  // contradict each other (version 1 and enabled against version 9 and disabled), so the values
  // checked below show that the file wins. The second has only the inline one, the third neither.
  write_catalog(catalog(
      {account(
           "norbia",
           R"(, "appConfig": "accounts/norbia/app.json", "app": {"schemaVersion": 9, "tabs": {"script": {"enabled": false}}})"),
       account("inline", R"(, "app": {"schemaVersion": 7, "tabs": {"script": {"enabled": false}}})"),
       account("plain")}));
  temp.write("accounts/norbia/app.json", app_json);
  temp.write("public/catalog.json", "[]");

  // The trailing "/./" has to be gone from the root that comes back.
  auto probe = load_accounts(root.native() + "/./");
  ASSERT_TRUE(probe) << probe.error().message;
  EXPECT_EQ(probe->root, root.native());
  ASSERT_EQ(probe->accounts.size(), 3u);
  EXPECT_EQ(probe->accounts[0].slug, "norbia");
  ASSERT_TRUE(probe->accounts[0].app);
  EXPECT_EQ(probe->accounts[0].app->schema_version, 1u);
  EXPECT_TRUE(probe->accounts[0].app->tabs.script.enabled);
  // An inline configuration without appConfig is kept as the catalog gives it.
  ASSERT_TRUE(probe->accounts[1].app);
  // Version 7 passes here, while the same member in an app.json must be 1: the version rule
  // applies to the file read through `appConfig`.
  EXPECT_EQ(probe->accounts[1].app->schema_version, 7u);
  EXPECT_FALSE(probe->accounts[2].app);
  EXPECT_TRUE(probe->public_catalog_readable);

  // The interface receives only the root and the accounts.
  const std::string text = json::write_record(*probe);
  EXPECT_TRUE(text.starts_with(R"({"root":")" + root.native() + R"(","accounts":[{"slug":"norbia",)")) << text;
  EXPECT_EQ(text.find("publicCatalog"), std::string::npos);
}

TEST_F(Accounts, PublicCatalogReadableOnlyForAJsonArray) {
  write_catalog(catalog({account("plain")}));
  // A null pointer stands for no file at all. "[{}]" counts as readable although its element is no
  // asset record: being a JSON array is enough.
  const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"{}", false}, {"[", false}, {"[{}]", true}};
  for (const auto& [bytes, readable] : cases) {
    fs::remove(root / "public" / "catalog.json");
    if (bytes != nullptr) temp.write("public/catalog.json", bytes);
    auto probe = load_accounts(root.native());
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->public_catalog_readable, readable) << (bytes ? bytes : "(missing)");
    // An unreadable public catalog only clears the flag; the accounts are still loaded.
    EXPECT_EQ(probe->accounts.size(), 1u);
  }
}

TEST_F(Accounts, EveryFailureEndsTheWholeCall) {
  const std::string catalog_file = path("accounts/catalog.json");
  struct Case {
    const char* name;
    std::string catalog;  // empty: no catalog file
    std::string app;      // written to accounts/norbia/app.json when not empty
    domain::LibraryError expected;
  };
  const std::string norbia_config = R"(, "appConfig": "accounts/norbia/app.json")";
  // Columns count from 1. In `{"list": []}` the missing field is noticed at the closing brace,
  // column 12. A repeated key is reported at the colon behind its second occurrence: in
  // `{"accounts": [], "accounts": []}` the second key ends at column 27, so the error says 28.
  const Case cases[] = {
      {"no catalog", "", "",
       domain::LibraryError("accounts_catalog_invalid", "アカウント定義を読み込めません: " + not_found, catalog_file)},
      {"no accounts member", R"({"list": []})", "",
       domain::LibraryError("accounts_catalog_invalid",
                            "アカウント定義を読み込めません: missing field `accounts` at line 1 column 12",
                            catalog_file)},
      {"repeated accounts member", R"({"accounts": [], "accounts": []})", "",
       domain::LibraryError("accounts_catalog_invalid",
                            "アカウント定義を読み込めません: duplicate field `accounts` at line 1 column 28",
                            catalog_file)},
      {"a key repeated in a member the record does not read", R"({"accounts": [], "note": {"a": 1, "a": 2}})", "",
       domain::LibraryError("accounts_catalog_invalid",
                            "アカウント定義を読み込めません: duplicate key `a` at line 1 column 38", catalog_file)},
      {"bad definition", R"({"accounts": [{"slug": 1}]})", "",
       domain::LibraryError(
           "accounts_catalog_invalid",
           "アカウント定義を読み込めません: invalid type: integer `1`, expected a string at line 1 column 24",
           catalog_file)},
      {"appConfig of another slug", catalog({account("norbia", R"(, "appConfig": "accounts/other/app.json")")}), "",
       domain::LibraryError("account_app_config_invalid",
                            "表示norbia の appConfig は accounts/norbia/app.json を指定してください。", catalog_file,
                            std::nullopt, "appConfig")},
      {"missing app.json", catalog({account("norbia", norbia_config)}), "",
       domain::LibraryError("account_app_config_invalid", "表示norbia のアプリ設定を読み込めません: " + not_found,
                            path("accounts/norbia/app.json"), std::nullopt, "appConfig")},
      {"broken app.json", catalog({account("norbia", norbia_config)}), R"({"schemaVersion": 1})",
       domain::LibraryError("account_app_config_invalid",
                            "表示norbia のアプリ設定を読み込めません: missing field `tabs` at line 1 column 20",
                            path("accounts/norbia/app.json"), std::nullopt, "appConfig")},
      {"a key repeated in app.json", catalog({account("norbia", norbia_config)}),
       R"({"schemaVersion": 1, "tabs": {"script": {"enabled": true, "x": 1, "x": 2}}})",
       domain::LibraryError("account_app_config_invalid",
                            "表示norbia のアプリ設定を読み込めません: duplicate key `x` at line 1 column 70",
                            path("accounts/norbia/app.json"), std::nullopt, "appConfig")},
      {"schema version 2", catalog({account("norbia", norbia_config)}),
       R"({"schemaVersion": 2, "tabs": {"script": {"enabled": true}}})",
       domain::LibraryError("account_app_config_invalid", "表示norbia の schemaVersion は 1 である必要があります。",
                            path("accounts/norbia/app.json"), std::nullopt, "schemaVersion")},
      {"one bad account among good ones",
       catalog({account("plain"), account("norbia", norbia_config), account("other", R"(, "appConfig": "x")")}),
       std::string(app_json),
       domain::LibraryError("account_app_config_invalid",
                            "表示other の appConfig は accounts/other/app.json を指定してください。", catalog_file,
                            std::nullopt, "appConfig")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the app.json of the case before as well; otherwise the "missing app.json" case could
    // find a leftover one.
    fs::remove_all(root / "accounts");
    if (!c.catalog.empty()) write_catalog(c.catalog);
    if (!c.app.empty()) temp.write("accounts/norbia/app.json", c.app);
    auto probe = load_accounts(root.native());
    ASSERT_FALSE(probe);
    // Compares the whole error, so path and field count too: a wrong `appConfig` value points at
    // the catalog, a bad app.json at that file.
    EXPECT_EQ(probe.error(), c.expected);
  }
}

// A slug that is no single plain name would lead the app.json read out of its account directory
// (".." reaches the root's parent); it is refused before anything is read.
TEST_F(Accounts, SlugsThatAreNoPlainNameAreRefusedWhereTheirAppConfigIsRead) {
  // Valid configurations lie where such slugs lead: ".." reaches app.json in the root, "." and the
  // empty slug reach accounts/app.json, "x/y" a nested directory. If the slug were not refused,
  // these loads would succeed and the test would fail.
  temp.write("app.json", app_json);
  temp.write("accounts/app.json", app_json);
  temp.write("accounts/x/y/app.json", app_json);
  for (std::string slug : {"..", ".", "x/y", ".hidden", ""}) {
    SCOPED_TRACE(slug);
    // Spelled just as the slug demands, so the comparison of `appConfig` with its expected value
    // passes and the slug itself is what gets refused.
    const std::string config = "accounts/" + slug + "/app.json";
    fs::remove(root / "accounts" / "catalog.json");
    write_catalog(catalog({account(slug, R"(, "appConfig": ")" + config + "\"")}));
    auto probe = load_accounts(root.native());
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().code, "account_app_config_invalid");
    EXPECT_EQ(probe.error().field, "appConfig");
    // The path is reported as composed, with ".." or a doubled slash left in it.
    EXPECT_EQ(probe.error().path, path(config));
    EXPECT_EQ(probe.error().message, "表示" + slug +
                                         " のアプリ設定を読み込めません: slug はフォルダ名として使える名前"
                                         "（/ を含まず . で始まらない）である必要があります");
  }
  // The same slug without appConfig reads nothing and is accepted.
  fs::remove(root / "accounts" / "catalog.json");
  write_catalog(catalog({account("..")}));
  EXPECT_TRUE(load_accounts(root.native()));
}

TEST_F(Accounts, RootRulesComeFirst) {
  fs::remove_all(root / "public");
  // The accounts are in order, so the missing `public` is the only reason left for a refusal.
  write_catalog(catalog({account("plain")}));
  auto probe = load_accounts(root.native());
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().code, "invalid_root");
  EXPECT_EQ(probe.error().path, path("public"));
}

TEST_F(Accounts, OversizedFilesAreTheirReadsFailure) {
  // A sparse file: past the cap without writing 64 MiB.
  write_catalog(catalog({account("plain")}));
  // One byte over the limit is the smallest size that must fail.
  fs::resize_file(root / "accounts" / "catalog.json", platform::document_read_limit + 1);
  auto probe = load_accounts(root.native());
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().code, "accounts_catalog_invalid");
  // Error 27 is EFBIG. A JSON error here would mean that the oversized file had been parsed.
  EXPECT_EQ(probe.error().message, "アカウント定義を読み込めません: File too large (os error 27)");
}

}  // namespace
}  // namespace library
