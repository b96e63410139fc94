/*
 * Breaks a healthy fixture library in one way at a time, runs `validate_canonical_library` on it
 * and compares the complete list of findings, order included. The table in `cases` covers the
 * single steps; the tests after it cover references inside schemas, the limits on kept findings
 * and their text, the work limit of schema checks, processor time, deep trees and failing
 * listings. Expected paths are written with "{root}", which `issues_at` turns into the root of the
 * fixture at hand. An asset's metadata stands both in the catalog and in a sidecar, so a schema
 * violation usually shows up twice.
 */
#include "library/validation/validation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "library/json_file.h"
#include "library/schema/metadata_schema.h"
#include "library/schema/tests/schema_fixtures.h"
#include "library/tests/fixture_library.h"
#include "platform/file_ops_twin.h"
#include "platform/parallel.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::Expected;
using testing::FixtureLibrary;
using testing::Frame;

// The two contents differ because equal frames in a collection that does not allow repeats are a
// finding of their own.
const std::vector<Frame> sparkle_frames = {{"001.png", "frame one"}, {"002.png", "frame two"}};

// A healthy library of three assets: an image for everyone, a video of acme, a collection.
struct Healthy {
  // The members are initialized before this body runs, so the records are ready to be added. The
  // catalog is written last, as it lists what has been added up to then; a breakage that adds
  // assets has to write it again.
  Healthy() {
    lib.add(logo, "logo bytes");
    lib.add(clip, "clip bytes");
    lib.add_collection(sparkles, sparkle_frames);
    lib.write_catalog();
  }
  // Static, as it supplies the initial value of `clip` while the object is still being built. The
  // named scope makes the clip the one asset that depends on the account catalog.
  static domain::AssetMetadata make_clip() {
    auto m = FixtureLibrary::single("clip", "video", "clip.mp4", "clip bytes");
    m.account_scopes = {"acme"};
    return m;
  }
  domain::AssetMetadata logo = FixtureLibrary::single("logo", "image", "logo.png", "logo bytes");
  domain::AssetMetadata clip = make_clip();
  domain::AssetMetadata sparkles = FixtureLibrary::collection("sparkles", "vfx", "sparkles", sparkle_frames);
  FixtureLibrary lib;
};

// One way to break the library and the exact result. An empty `issues` also means that `ok` must
// be true.
struct Case {
  std::string name;
  std::function<void(Healthy&)> breakage;
  std::vector<Expected> issues;
  // The number of elements in the catalog, valid or not: a catalog that is no array gives 0, and
  // one with a bare number among four elements still gives 4.
  std::uint64_t asset_count = 3;
};

// The root differs from one fixture to the next, so the path keeps its placeholder until
// `issues_at` fills it in.
const std::string catalog = "{root}/public/catalog.json";
const std::string outside = "素材パスが public ディレクトリの外を参照しています。";

// Expected findings are listed in the order of the validation steps, not grouped by asset. A
// breakage often touches several steps, and each follow-on finding has to be listed too.
std::vector<Case> cases() {
  return {
      {"a healthy library", [](Healthy&) {}, {}},
      {"no account catalog: every scope but [\"all\"] is unknown",
       [](Healthy& h) { h.lib.remove("accounts/catalog.json"); },
       {{"accounts_catalog_invalid", "アカウント定義を読み込めません: No such file or directory (os error 2)",
         std::nullopt, "{root}/accounts/catalog.json", std::nullopt},
        {"invalid_scope", "accountScopes は [\"all\"] または登録済みアカウントslugの重複しない配列にしてください。",
         "clip", "/videos/clip.mp4", "accountScopes"}}},
      {"a catalog that is an object: every file orphaned, every sidecar unlisted",
       [](Healthy& h) { h.lib.write("public/catalog.json", "{}\n"); },
       {{"asset_catalog_invalid", "素材カタログを読み込めません: catalog.json のトップレベルは配列である必要があります",
         std::nullopt, catalog, std::nullopt},
        {"orphan_runtime_file", "カタログまたはコレクションに登録されていない素材ファイルです。", std::nullopt,
         "{root}/public/images/logo.png", std::nullopt},
        {"orphan_runtime_file", "カタログまたはコレクションに登録されていない素材ファイルです。", std::nullopt,
         "{root}/public/vfx/sparkles/001.png", std::nullopt},
        {"disallowed_nested_runtime", "コレクション以外の素材をタイプディレクトリ配下へネストできません。",
         std::nullopt, "{root}/public/vfx/sparkles/001.png", std::nullopt},
        {"orphan_runtime_file", "カタログまたはコレクションに登録されていない素材ファイルです。", std::nullopt,
         "{root}/public/vfx/sparkles/002.png", std::nullopt},
        {"disallowed_nested_runtime", "コレクション以外の素材をタイプディレクトリ配下へネストできません。",
         std::nullopt, "{root}/public/vfx/sparkles/002.png", std::nullopt},
        {"orphan_runtime_file", "カタログまたはコレクションに登録されていない素材ファイルです。", std::nullopt,
         "{root}/public/videos/clip.mp4", std::nullopt},
        {"unlisted_sidecar", "集約カタログに存在しない隣接JSONです。", "logo",
         "{root}/public/images/logo.png.asset.json", std::nullopt},
        {"unlisted_sidecar", "集約カタログに存在しない隣接JSONです。", "sparkles",
         "{root}/public/vfx/sparkles/collection.asset.json", std::nullopt},
        {"unlisted_sidecar", "集約カタログに存在しない隣接JSONです。", "clip",
         "{root}/public/videos/clip.mp4.asset.json", std::nullopt},
        {"catalog_entries_mismatch", "集約カタログの項目と隣接JSONの項目が一致しません。", std::nullopt, catalog,
         std::nullopt}},
       0},
      {"three entries of one id: each later one names the one before it",
       [](Healthy& h) {
         // The contents "second" and "third" differ from each other and from the logo's, and each
         // record gets its own media and sidecar, so the shared id is the only problem. The path
         // in a finding is that of the earlier entry: logo.png for the second, logo2.png for the
         // third.
         h.lib.add(FixtureLibrary::single("logo", "image", "logo2.png", "second"), "second");
         h.lib.add(FixtureLibrary::single("logo", "image", "logo3.png", "third"), "third");
         h.lib.write_catalog();
       },
       {{"duplicate_id", "素材ID「logo」が重複しています。", "logo", "/images/logo.png", "id"},
        {"duplicate_id", "素材ID「logo」が重複しています。", "logo", "/images/logo2.png", "id"}},
       5},
      {"one public path twice: the second names the id that held it",
       [](Healthy& h) {
         // The copy shares its media and sidecar with the logo, which leads to all four findings:
         // the path is taken, the sidecar says "logo" rather than "logo-again", the bytes are
         // equal, and four catalog entries face three sidecars.
         auto again = h.logo;
         again.id = "logo-again";
         h.lib.write_catalog({h.logo, h.clip, h.sparkles, again});
       },
       {{"duplicate_path", "公開パス「/images/logo.png」が素材「logo」と重複しています。", "logo-again",
         "/images/logo.png", "path"},
        {"catalog_metadata_mismatch", "隣接JSONと集約カタログの内容が一致しません。", "logo-again",
         "{root}/public/images/logo.png.asset.json", std::nullopt},
        {"duplicate_content", "素材「logo」(/images/logo.png) と同一のバイナリ内容です。", "logo-again",
         "{root}/public/images/logo.png", "checksum.value"},
        {"catalog_entries_mismatch", "集約カタログの項目と隣接JSONの項目が一致しません。", std::nullopt, catalog,
         std::nullopt}},
       4},
      {"an element that is a number: no record and no pair",
       [](Healthy& h) {
         // The number has no id to report, so the findings name just the catalog. It still counts
         // as an element, which gives 4, and it has no sidecar, which gives the mismatch at the
         // end.
         auto values = FixtureLibrary::catalog_values({h.logo, h.clip, h.sparkles});
         values.push_back(5u);
         h.lib.write_catalog_values(values);
       },
       {{"metadata_schema_invalid",
         "メタデータが asset.schema.json に違反しています: Value type not permitted by 'type' constraint.",
         std::nullopt, catalog, "/"},
        {"metadata_deserialize_invalid",
         "素材メタデータを読み込めません: invalid type: integer `5`, expected struct AssetMetadata", std::nullopt,
         catalog, std::nullopt},
        {"catalog_entries_mismatch", "集約カタログの項目と隣接JSONの項目が一致しません。", std::nullopt, catalog,
         std::nullopt}},
       4},
      {"an entry without a label, with a number among its tags, in catalog and sidecar alike",
       [](Healthy& h) {
         // The logo was passed first, so it is element 0.
         auto values = FixtureLibrary::catalog_values({h.logo, h.clip, h.sparkles});
         values[0].erase("label");
         values[0]["tags"] = json::Value::array({"a", "b", 3u});
         // The sidecar receives the same broken value as the catalog, so the two still agree and
         // no mismatch follows. The entry cannot be read as a record, though, so nothing claims
         // `logo.png` and it is reported as an orphan.
         h.lib.write("public/images/logo.png.asset.json", json::to_pretty_file_text(values[0]));
         h.lib.write_catalog_values(values);
       },
       {{"metadata_schema_invalid",
         "メタデータが asset.schema.json に違反しています: Value type not permitted by 'type' constraint.", "logo",
         catalog, "/tags/2"},
        {"metadata_schema_invalid",
         "メタデータが asset.schema.json に違反しています: Missing required property 'label'.", "logo", catalog,
         "/label"},
        {"metadata_deserialize_invalid", "素材メタデータを読み込めません: invalid type: integer `3`, expected a string",
         "logo", catalog, std::nullopt},
        {"orphan_runtime_file", "カタログまたはコレクションに登録されていない素材ファイルです。", std::nullopt,
         "{root}/public/images/logo.png", std::nullopt},
        {"metadata_schema_invalid",
         "メタデータが asset.schema.json に違反しています: Value type not permitted by 'type' constraint.", "logo",
         "{root}/public/images/logo.png.asset.json", "/tags/2"},
        {"metadata_schema_invalid",
         "メタデータが asset.schema.json に違反しています: Missing required property 'label'.", "logo",
         "{root}/public/images/logo.png.asset.json", "/label"}}},
      {"a public path without its slash",
       [](Healthy& h) {
         // No media is written for this record. The path is refused before a file is looked for,
         // so there is no finding about a missing file.
         auto loose = FixtureLibrary::single("loose", "image", "loose.png");
         loose.path = "images/loose.png";
         h.lib.write_catalog({h.logo, h.clip, h.sparkles, loose});
       },
       {{"metadata_schema_invalid",
         "メタデータが asset.schema.json に違反しています: Failed to match regex specified by 'pattern' constraint.",
         "loose", catalog, "/path"},
        {"type_path_mismatch", "素材タイプと公開パスのディレクトリが一致しません。", "loose", "images/loose.png",
         "path"},
        {"unsafe_asset_path", "公開パスは / から始めてください。", "loose", "images/loose.png", "path"},
        {"catalog_entries_mismatch", "集約カタログの項目と隣接JSONの項目が一致しません。", std::nullopt, catalog,
         std::nullopt}},
       4},
      {"media behind a link to a file outside public",
       [](Healthy& h) {
         // The bytes and the checksum are right; only the place is wrong. The link leads to a
         // regular file, so the inventory still lists it under its path in `public`, where the
         // catalog expects it.
         const fs::path elsewhere = h.lib.write("elsewhere/logo.png", "logo bytes");
         h.lib.link("public/images/logo.png", elsewhere);
       },
       {{"unsafe_asset_path", outside, "logo", "/images/logo.png", "path"}}},
      {"a missing media file and changed media bytes",
       [](Healthy& h) {
         // The logo's sidecar stays, so the catalog and the sidecars still match and the missing
         // media is the only finding for it.
         h.lib.remove("public/images/logo.png");
         h.lib.write("public/videos/clip.mp4", "other bytes");
       },
       {{"asset_file_missing", "素材ファイルが見つかりません。", "logo", "{root}/public/images/logo.png", "path"},
        {"checksum_mismatch", "素材ファイルのSHA-256がメタデータと一致しません。", "clip",
         "{root}/public/videos/clip.mp4", "checksum.value"}}},
      {"a sidecar whose label differs: once as a record, once as a value",
       [](Healthy& h) {
         // Two steps compare the same pair, which is why two equal findings are expected: the
         // sidecar step goes through the records, and the last step compares the catalog's entries
         // with the sidecars found on disk.
         auto edited = h.logo;
         edited.label = "書き換えたラベル";
         h.lib.write("public/images/logo.png.asset.json", FixtureLibrary::sidecar_text(edited));
       },
       {{"catalog_metadata_mismatch", "隣接JSONと集約カタログの内容が一致しません。", "logo",
         "{root}/public/images/logo.png.asset.json", std::nullopt},
        {"catalog_metadata_mismatch", "隣接JSONと集約カタログの内容が一致しません。", "logo",
         "{root}/public/images/logo.png.asset.json", std::nullopt}}},
      {"a sidecar behind a link outside public is unreadable",
       [](Healthy& h) {
         // The sidecar is read by two steps, and both refuse it. The first comes from the catalog
         // entry and knows the id; the second comes from the inventory, where the id could only be
         // learned from the file itself.
         const fs::path elsewhere = h.lib.write("elsewhere/logo.json", FixtureLibrary::sidecar_text(h.logo));
         h.lib.link("public/images/logo.png.asset.json", elsewhere);
       },
       {{"sidecar_invalid", "隣接JSONを読み込めません: public ディレクトリの外を参照しています", "logo",
         "{root}/public/images/logo.png.asset.json", std::nullopt},
        {"sidecar_json_invalid", "隣接JSONを解析できません: public ディレクトリの外を参照しています", std::nullopt,
         "{root}/public/images/logo.png.asset.json", std::nullopt},
        {"catalog_entries_mismatch", "集約カタログの項目と隣接JSONの項目が一致しません。", std::nullopt, catalog,
         std::nullopt}}},
      {"a sidecar that does not parse, and one no entry lists",
       [](Healthy& h) {
         // One sidecar fails to parse and the other parses but has no entry, so each has its own
         // finding, in path order. The mismatch of the whole catalog is reported once, not per
         // file.
         h.lib.write("public/images/broken.png.asset.json", "{");
         h.lib.write("public/images/ghost.png.asset.json",
                     FixtureLibrary::sidecar_text(FixtureLibrary::single("ghost", "image", "ghost.png")));
       },
       {{"sidecar_json_invalid", "隣接JSONを解析できません: EOF while parsing an object at line 1 column 1",
         std::nullopt, "{root}/public/images/broken.png.asset.json", std::nullopt},
        {"unlisted_sidecar", "集約カタログに存在しない隣接JSONです。", "ghost",
         "{root}/public/images/ghost.png.asset.json", std::nullopt},
        {"catalog_entries_mismatch", "集約カタログの項目と隣接JSONの項目が一致しません。", std::nullopt, catalog,
         std::nullopt}}},
      {"two assets with the same bytes",
       [](Healthy& h) {
         // The asset later in the catalog is the one reported, although "copy.png" sorts before
         // "logo.png" by name.
         h.lib.add(FixtureLibrary::single("logo-copy", "image", "copy.png", "logo bytes"), "logo bytes");
         h.lib.write_catalog();
       },
       {{"duplicate_content", "素材「logo」(/images/logo.png) と同一のバイナリ内容です。", "logo-copy",
         "{root}/public/images/copy.png", "checksum.value"}},
       4},
      {"a collection with one frame more than it says",
       [](Healthy& h) { h.lib.write("public/vfx/sparkles/003.png", "frame three"); },
       {{"collection_frame_count_mismatch", "コレクションのフレーム数は 3 件ですが、メタデータは 2 件です。",
         "sparkles", "{root}/public/vfx/sparkles", "collection.frameCount"},
        {"checksum_mismatch", "素材ファイルのSHA-256がメタデータと一致しません。", "sparkles",
         "{root}/public/vfx/sparkles", "checksum.value"}}},
      {"repeated frames: each repeat names the frame before it, unless repeats are allowed",
       [](Healthy& h) {
         // A repeat is compared with the nearest earlier frame, not the first: 002 names 001, and
         // 003 names 002. The second collection holds the same three frames and differs in its
         // flag, so it shows both that the flag silences the finding and that equal frames in two
         // collections are not compared with each other.
         const std::vector<Frame> same = {{"001.png", "same"}, {"002.png", "same"}, {"003.png", "same"}};
         h.lib.add_collection(FixtureLibrary::collection("twins", "vfx", "twins", same), same);
         auto allowed = FixtureLibrary::collection("allowed", "vfx", "allowed", same);
         allowed.collection->duplicate_content_allowed = true;
         h.lib.add_collection(allowed, same);
         h.lib.write_catalog();
       },
       {{"duplicate_collection_content", "コレクション内のフレーム「{root}/public/vfx/twins/001.png」と同一内容です。",
         "twins", "{root}/public/vfx/twins/002.png", "collection.duplicateContentAllowed"},
        {"duplicate_collection_content", "コレクション内のフレーム「{root}/public/vfx/twins/002.png」と同一内容です。",
         "twins", "{root}/public/vfx/twins/003.png", "collection.duplicateContentAllowed"}},
       5},
      {"a frame behind a link outside public cannot be hashed",
       [](Healthy& h) {
         // The frame count stays 2, since the link is listed like a file. Reading the bytes is
         // what is refused, so the checksum has no value and is reported as unreadable instead of
         // as a mismatch.
         const fs::path elsewhere = h.lib.write("elsewhere/002.png", "frame two");
         h.lib.link("public/vfx/sparkles/002.png", elsewhere);
       },
       {{"checksum_unreadable", "チェックサムを計算できません: public ディレクトリの外を参照しています", "sparkles",
         "{root}/public/vfx/sparkles", "checksum.value"}}},
      {"runtime files outside the catalog, nested or not; a nested listed file",
       [](Healthy& h) {
         // The four files separate two rules: `extra.png` is an orphan but not nested,
         // `sub/extra.png` is both, and `sub/x.png` is nested though the catalog lists it.
         // `notes.txt` has no runtime extension and gives nothing.
         h.lib.write("public/images/extra.png", "x");
         h.lib.write("public/images/sub/extra.png", "y");
         h.lib.write("public/images/notes.txt", "not media");
         h.lib.add(FixtureLibrary::single("nested", "image", "sub/x.png", "nested"), "nested");
         h.lib.write_catalog();
       },
       {{"orphan_runtime_file", "カタログまたはコレクションに登録されていない素材ファイルです。", std::nullopt,
         "{root}/public/images/extra.png", std::nullopt},
        {"orphan_runtime_file", "カタログまたはコレクションに登録されていない素材ファイルです。", std::nullopt,
         "{root}/public/images/sub/extra.png", std::nullopt},
        {"disallowed_nested_runtime", "コレクション以外の素材をタイプディレクトリ配下へネストできません。",
         std::nullopt, "{root}/public/images/sub/extra.png", std::nullopt},
        {"disallowed_nested_runtime", "コレクション以外の素材をタイプディレクトリ配下へネストできません。",
         std::nullopt, "{root}/public/images/sub/x.png", std::nullopt}},
       4},
      {"no schema file: every schema check is skipped",
       [](Healthy& h) {
         // "[1, 2]" is valid JSON, so the sidecar passes the parser, and with no schema loaded
         // nothing else objects to its shape. It still has no partner in the catalog, which leaves
         // the mismatch.
         h.lib.remove("public/asset.schema.json");
         h.lib.write("public/images/broken.png.asset.json", "[1, 2]");
       },
       {{"asset_schema_invalid", "asset.schema.json を読み込めません: No such file or directory (os error 2)",
         std::nullopt, "{root}/public/asset.schema.json", std::nullopt},
        {"catalog_entries_mismatch", "集約カタログの項目と隣接JSONの項目が一致しません。", std::nullopt, catalog,
         std::nullopt}}},
      {"a divisor that is no number ends nothing: the schema does not compile",
       [](Healthy& h) { h.lib.write("public/asset.schema.json", R"({"properties": {"id": {"multipleOf": "0"}}})"); },
       {{"asset_schema_invalid",
         "asset.schema.json をコンパイルできません: multipleOf at #/properties/id/multipleOf must be a number greater "
         "than 0",
         std::nullopt, "{root}/public/asset.schema.json", std::nullopt}}},
      {"a schema in a dialect that cannot be compiled",
       [](Healthy& h) {
         // A schema that parses but cannot be compiled has the effect of a missing one: a single
         // finding for the schema itself, none for the values.
         h.lib.write("public/asset.schema.json", R"({"$schema": "https://json-schema.org/draft/2020-12/schema"})");
       },
       {{"asset_schema_invalid",
         "asset.schema.json をコンパイルできません: unsupported $schema `https://json-schema.org/draft/2020-12/schema`",
         std::nullopt, "{root}/public/asset.schema.json", std::nullopt}}},
  };
}

TEST(Validation, EveryBrokenLibraryGivesItsFindingsInStepOrder) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new library for each case keeps one breakage from reaching the next; it also means a new
    // root, which `issues_at` takes below.
    Healthy healthy;
    c.breakage(healthy);
    const domain::LibraryHealth health = validate_canonical_library(healthy.lib.root());
    EXPECT_EQ(health.errors, testing::issues_at(healthy.lib.root(), c.issues));
    EXPECT_EQ(health.ok, c.issues.empty());
    EXPECT_EQ(health.asset_count, c.asset_count);
  }
}

// A reference may name a keyword's own map: the map is the schema its object is, members read as
// keywords, and the validation reports, never fails.
TEST(Validation, AReferenceToAKeywordsMapIsTheSchemaItsObjectIs) {
  // A schema for a library with one asset, and the findings it must give.
  struct MapCase {
    std::string schema;
    std::vector<Expected> issues;
  };
  const std::string label = "メタデータが asset.schema.json に違反しています: ";
  // An empty schema accepts any value, so "not" of an empty schema refuses any value. The map
  // {"not": {}} read as a schema therefore rejects the label, once in the catalog and once in the
  // sidecar.
  const std::string refused = "Target should not validate against schema specified in 'not' constraint.";
  std::vector<MapCase> cases;
  // The value of each of these keywords is an object from names to further schemas or lists, not a
  // schema itself, yet a reference can point at it.
  for (std::string_view keyword : {"definitions", "properties", "patternProperties", "dependencies"}) {
    const std::string name(keyword);
    // Members that are no keywords: a schema that holds everything.
    cases.push_back({R"({"$ref": "#/)" + name + R"(", ")" + name + R"(": {"a": {}}})", {}});
    // The reference sits inside "allOf" so that the top level stays free for the map under test.
    // With "properties" as the keyword, placing both at the top level would give the object two
    // members of that name.
    cases.push_back(
        {R"({"allOf": [{"properties": {"label": {"$ref": "#/)" + name + R"("}}}], ")" + name + R"(": {"zz": {}}})",
         {}});
    // A member named like a keyword is that keyword once the map is read as a schema.
    cases.push_back(
        {R"({"allOf": [{"properties": {"label": {"$ref": "#/)" + name + R"("}}}], ")" + name + R"(": {"not": {}}})",
         {{"metadata_schema_invalid", label + refused, "logo", catalog, "/label"},
          {"metadata_schema_invalid", label + refused, "logo", "{root}/public/images/logo.png.asset.json", "/label"}}});
    // One whose value that keyword cannot take is a schema that does not compile, and says why.
    cases.push_back({R"({"allOf": [{"properties": {"label": {"$ref": "#/)" + name + R"("}}}], ")" + name +
                         R"(": {"required": {}}})",
                     {{"asset_schema_invalid",
                       "asset.schema.json をコンパイルできません: required at #/" + name +
                           "/required must be a list of member names",
                       std::nullopt, "{root}/public/asset.schema.json", std::nullopt}}});
  }
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.schema);
    FixtureLibrary lib;
    lib.add(FixtureLibrary::single("logo", "image", "logo.png"));
    lib.write_catalog();
    // Replaces the fixture's own schema after the asset has been added, so the records are built
    // normally and judged by this one.
    lib.write("public/asset.schema.json", c.schema);
    const domain::LibraryHealth health = validate_canonical_library(lib.root());
    EXPECT_EQ(health.errors, testing::issues_at(lib.root(), c.issues));
    EXPECT_EQ(health.ok, c.issues.empty());
  }
}

// With `public` gone, the catalog and the schema cannot be read, while the inventory is empty
// without a finding. No entries face no sidecars, so there is no mismatch either, and the list
// ends after two findings.
TEST(Validation, AMissingPublicDirectoryStillReportsWhatItCan) {
  FixtureLibrary lib;
  lib.remove("public");
  const auto health = validate_canonical_library(lib.root());
  std::vector<std::string> codes;
  for (const auto& found : health.errors) codes.push_back(found.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"asset_catalog_invalid", "asset_schema_invalid"}));
}

TEST(Validation, ACatalogAndASchemaLinkedOutsidePublicAreUnreadable) {
  Healthy h;
  for (std::string_view name : {"catalog.json", "asset.schema.json"}) {
    const std::string inside = "public/" + std::string(name);
    // Writing an empty file first creates the place for the copy. That file then exists, so the
    // copy needs `overwrite_existing`; without it `copy_file` would fail.
    const fs::path copy = h.lib.write("outside/" + std::string(name), "");
    fs::copy_file(h.lib.path(inside), copy, fs::copy_options::overwrite_existing);
    h.lib.remove(inside);
    // The link leads to a byte-for-byte copy, so the content cannot be the reason for a finding,
    // only the location.
    h.lib.link(inside, copy);
  }
  const std::string unlisted = "カタログまたはコレクションに登録されていない素材ファイルです。";
  const std::string nested = "コレクション以外の素材をタイプディレクトリ配下へネストできません。";
  const domain::LibraryHealth health = validate_canonical_library(h.lib.root());
  EXPECT_FALSE(health.ok);
  // No element of the refused catalog is counted. The media and sidecars are still walked, which
  // is why each of them appears below as an orphan or as unlisted.
  EXPECT_EQ(health.asset_count, 0u);
  EXPECT_EQ(
      health.errors,
      testing::issues_at(
          h.lib.root(),
          {{"asset_catalog_invalid", "素材カタログを読み込めません: public ディレクトリの外を参照しています",
            std::nullopt, catalog, std::nullopt},
           {"asset_schema_invalid", "asset.schema.json を読み込めません: public ディレクトリの外を参照しています",
            std::nullopt, "{root}/public/asset.schema.json", std::nullopt},
           {"orphan_runtime_file", unlisted, std::nullopt, "{root}/public/images/logo.png", std::nullopt},
           {"orphan_runtime_file", unlisted, std::nullopt, "{root}/public/vfx/sparkles/001.png", std::nullopt},
           {"disallowed_nested_runtime", nested, std::nullopt, "{root}/public/vfx/sparkles/001.png", std::nullopt},
           {"orphan_runtime_file", unlisted, std::nullopt, "{root}/public/vfx/sparkles/002.png", std::nullopt},
           {"disallowed_nested_runtime", nested, std::nullopt, "{root}/public/vfx/sparkles/002.png", std::nullopt},
           {"orphan_runtime_file", unlisted, std::nullopt, "{root}/public/videos/clip.mp4", std::nullopt},
           {"unlisted_sidecar", "集約カタログに存在しない隣接JSONです。", "logo",
            "{root}/public/images/logo.png.asset.json", std::nullopt},
           {"unlisted_sidecar", "集約カタログに存在しない隣接JSONです。", "sparkles",
            "{root}/public/vfx/sparkles/collection.asset.json", std::nullopt},
           {"unlisted_sidecar", "集約カタログに存在しない隣接JSONです。", "clip",
            "{root}/public/videos/clip.mp4.asset.json", std::nullopt},
           {"catalog_entries_mismatch", "集約カタログの項目と隣接JSONの項目が一致しません。", std::nullopt, catalog,
            std::nullopt}}));
}

// A catalog of `entries` empty objects: each breaks every rule of the schema and of the record.
std::string empty_objects(std::size_t entries) {
  // Two entries, for example, give "[{},{}]" and a line end: the comma goes before each element
  // except the first.
  std::string text = "[";
  for (std::size_t i = 0; i < entries; ++i) text += i == 0 ? "{}" : ",{}";
  return text + "]\n";
}

TEST(Validation, PastTheKeptNumberFindingsAreCountedAndTheListSaysHowManyWereLeftOut) {
  FixtureLibrary lib;
  // Only the catalog changes between calls, so a difference in the number of findings comes from
  // the number of entries.
  const auto validate = [&](std::size_t entries) {
    lib.write("public/catalog.json", empty_objects(entries));
    return validate_canonical_library(lib.root());
  };
  // The findings grow by the same number with every entry, after a few of the library itself.
  const std::size_t one = validate(1).errors.size();
  // Two measurements give both unknowns. If one entry gave 12 findings and two gave 22, each entry
  // would add 10 and the library itself 2. No number has to be written down here that changes with
  // the rules.
  const std::size_t per_entry = validate(2).errors.size() - one;
  const std::size_t fixed = one - per_entry;
  ASSERT_GT(per_entry, 0u);

  // Far more entries than the limit needs, so the list is certain to be cut.
  constexpr std::size_t entries = 100'000;
  const domain::LibraryHealth health = validate(entries);
  EXPECT_FALSE(health.ok);
  EXPECT_EQ(health.asset_count, entries);
  // The kept findings and one more at the end, which states how many were left out.
  ASSERT_EQ(health.errors.size(), validation_findings_kept + 1);
  // What the complete list would have held, less what was kept. The closing finding itself is not
  // counted.
  const std::size_t left_out = fixed + per_entry * entries - validation_findings_kept;
  EXPECT_EQ(health.errors.back(), domain::ValidationIssue("validation_issues_truncated",
                                                          "検証エラーが多すぎるため、残りの " +
                                                              std::to_string(left_out) + " 件は省略しました。",
                                                          std::nullopt, lib.root().native(), std::nullopt));

  // The findings kept are the first ones, in the order of the steps: those of a catalog small
  // enough to keep all of its findings.
  const std::size_t fitting = (validation_findings_kept - fixed) / per_entry;
  const domain::LibraryHealth smaller = validate(fitting);
  ASSERT_EQ(smaller.errors.size(), fixed + per_entry * fitting);
  EXPECT_NE(smaller.errors.back().code, "validation_issues_truncated");
  // The comparison stops `fixed` findings before the end of the smaller list. A finding that
  // closes the steps stands at the end there, while the larger list goes on with further entries
  // at the same place.
  EXPECT_TRUE(std::equal(smaller.errors.begin(), smaller.errors.begin() + per_entry * fitting, health.errors.begin()));
}

// A value whose every item fails each of many alternatives: the violations past the kept ones are
// counted, and the count is the health's as if all were kept.
TEST(Validation, ViolationsOfFailingAlternativesPastTheKeptNumberAreOnlyCounted) {
  FixtureLibrary lib;
  auto record = FixtureLibrary::single("logo", "image", "logo.png");
  // 5,000 tags, each failing 200 alternatives, make at least 1,000,000 violations for one value.
  for (int i = 0; i < 5'000; ++i) record.tags.push_back("tag-" + std::to_string(i));
  lib.add(record);
  lib.write_catalog();
  std::string schema = R"({"properties": {"tags": {"items": {"anyOf": [)";
  // A tag is a string, so each of the equal alternatives fails for it and adds one violation.
  for (int i = 0; i < 200; ++i) schema += std::string(i ? "," : "") + R"({"type": "integer"})";
  lib.write("public/asset.schema.json", schema + "]}}}}");
  const domain::LibraryHealth health = validate_canonical_library(lib.root());
  EXPECT_FALSE(health.ok);
  ASSERT_EQ(health.errors.size(), validation_findings_kept + 1);
  // Shows that the list keeps the beginning of the violations, not whichever part was finished
  // first.
  EXPECT_EQ(health.errors.front().field, "/tags/0");
  // 200 for each tag in the catalog's entry and as many in the sidecar.
  const std::size_t found = 2 * 200 * record.tags.size();
  // The count uses the record's own number of tags, so tags the fixture may already have put there
  // are included. At least 2 * 200 * 5,000 = 2,000,000 violations are expected, less those kept.
  EXPECT_EQ(health.errors.back().message, "検証エラーが多すぎるため、残りの " +
                                              std::to_string(found - validation_findings_kept) + " 件は省略しました。");
}

// A value whose check runs out of work has one finding, in the catalog and in its sidecar alike,
// and the library is not healthy: its check could not complete.
TEST(Validation, AValueWhoseCheckRunsOutOfWorkHasOneFinding) {
  FixtureLibrary lib;
  auto record = FixtureLibrary::single("logo", "image", "logo.png");
  // Together with the 20,000 values of the schema below this asks for up to 5,000 * 20,000 =
  // 100,000,000 comparisons for one value.
  for (int i = 0; i < 5'000; ++i) record.tags.push_back("tag-" + std::to_string(i));
  lib.add(record);
  // A second asset with few tags, checked by the same schema, gets no finding: running out of work
  // is a matter of the single value, not of the whole validation. Its bytes differ so that it is
  // no duplicate of the logo.
  lib.add(FixtureLibrary::single("plain", "image", "plain.png", "other bytes"), "other bytes");
  lib.write_catalog();
  std::string schema = R"({"properties": {"tags": {"items": {"not": {"enum": [)";
  // The values "v0", "v1" and so on never equal one of the added tags, so for these no early match
  // shortens the search and none of them breaks the rule.
  for (int i = 0; i < 20'000; ++i) schema += std::string(i ? "," : "") + "\"v" + std::to_string(i) + "\"";
  lib.write("public/asset.schema.json", schema + "]}}}}}");
  const domain::LibraryHealth health = validate_canonical_library(lib.root());
  EXPECT_FALSE(health.ok);
  const std::string message = "asset.schema.json による検査が作業量の上限に達したため、完了できませんでした。";
  // The finding names no field, as it speaks of the value as a whole. No ordinary violation stands
  // beside it.
  EXPECT_EQ(health.errors,
            testing::issues_at(lib.root(), {{"asset_schema_work_exceeded", message, "logo",
                                             "{root}/public/catalog.json", std::nullopt},
                                            {"asset_schema_work_exceeded", message, "logo",
                                             "{root}/public/images/logo.png.asset.json", std::nullopt}}));
}

// The process's processor time of `run`, all threads; printed with the time it took.
double processor_seconds(const std::string& what, const std::function<void()>& run) {
  const auto wall = std::chrono::steady_clock::now();
  // `std::clock` adds up the time of all threads: four lanes busy for one second count as about
  // four seconds. Spreading the work over more lanes therefore does not hide its cost, and waiting
  // adds nothing.
  const std::clock_t start = std::clock();
  run();
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::cout << what << ": " << std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count() << " s, "
            << seconds << " s of processor time\n";
  return seconds;
}

// Schemas that once held the validation of a few assets for minutes are answered in about a second
// a value: 1,000,000 required names applied through 1,000 references, and a pattern that backtracks
// applied 1,000 times to each of 14 tags. Where the work fits (tags the pattern takes at once) the
// library is healthy.
TEST(Validation, SchemasThatOnceHeldTheValidationAreAnsweredInASecondAValue) {
  using testing::repeated;
  // Each reference applies the same list, so a full check would look for 1,000 * 1,000,000 names
  // in one value.
  const std::string references = repeated(1'000, [](int) { return std::string(R"({"$ref": "#/definitions/d"})"); });
  const std::string required = R"({"definitions": {"d": {"required": [)" +
                               repeated(1'000'000, [](int i) { return "\"n" + std::to_string(i) + "\""; }) +
                               R"(]}}, "allOf": [)" + references + "]}";
  // "^(a+)+$" can divide a run of n letters in 2^(n-1) ways. For 22 letters followed by "!" that
  // is 2,097,152 ways to try before a backtracking matcher can give up; without the "!" the first
  // try succeeds.
  const std::string patterns = R"({"properties": {"tags": {"items": {"allOf": [)" +
                               repeated(1'000, [](int) { return std::string(R"({"pattern": "^(a+)+$"})"); }) + "]}}}}";
  const struct {
    std::string name;
    // A reference, since one of the texts is megabytes long. Both strings are declared before the
    // table and outlive it.
    const std::string& schema;
    std::size_t assets;
    std::string tag;
    double processor_limit;  // seconds; the old check took tens of seconds a value
  } cases[] = {
      {"6 MB of required names on one asset", required, 1, "ロゴ", 20},
      {"24 kB of patterns on eight assets", patterns, 8, std::string(22, 'a') + "!", 60},
      {"24 kB of patterns on eight assets whose tags it takes", patterns, 8, std::string(22, 'a'), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureLibrary lib;
    for (std::size_t i = 0; i < c.assets; ++i) {
      // Different bytes for each asset, or the validation would add `duplicate_content` findings
      // to the ones counted below.
      const std::string media = "media " + std::to_string(i);
      auto record =
          FixtureLibrary::single("asset-" + std::to_string(i), "image", "a" + std::to_string(i) + ".png", media);
      // Replaces whatever tags the fixture gave, so the number of pattern checks is exactly 14 *
      // 1,000 for each value.
      record.tags = std::vector<std::string>(14, c.tag);
      lib.add(record, media);
    }
    lib.write_catalog();
    lib.write("public/asset.schema.json", c.schema);
    domain::LibraryHealth health;
    const double seconds = processor_seconds(c.name, [&] { health = validate_canonical_library(lib.root()); });
    EXPECT_LT(seconds, c.processor_limit);
    // True for the first two rows, which must run out of work; the third has eight assets and tags
    // without the "!", and has to pass.
    if (c.tag.ends_with("!") || c.assets == 1) {
      // One finding for the catalog's entry and one for the sidecar: 2 for the single asset, 16
      // for eight.
      ASSERT_EQ(health.errors.size(), 2 * c.assets);
      for (const auto& found : health.errors) EXPECT_EQ(found.code, "asset_schema_work_exceeded");
    } else {
      // Comparing with an empty list rather than testing for emptiness makes a failure print the
      // findings.
      EXPECT_EQ(health.errors, std::vector<domain::ValidationIssue>{});
    }
  }
}

// A value is checked once, on the lane that takes it, and its findings are worded from that check:
// the calling thread checks no value again while it puts the findings in order. Each value here
// costs about a tenth of a second of processor time and has hundreds of violations.
TEST(Validation, EachValueIsCheckedOnceAndItsFindingsWordedFromThatCheck) {
  // The same pattern as in the test before but with fewer repeats and shorter tags, so that a
  // check costs noticeable time yet runs to its end.
  const std::string schema = R"({"properties": {"tags": {"items": {"allOf": [)" +
                             testing::repeated(40, [](int) { return std::string(R"({"pattern": "^(a+)+$"})"); }) +
                             "]}}}}";
  // Twelve letters before the "!" allow 2^11 = 2,048 divisions for each pattern, against about two
  // million with 22.
  const std::vector<std::string> tags(14, std::string(12, 'a') + "!");
  FixtureLibrary lib;
  constexpr std::size_t assets = 8;
  for (std::size_t i = 0; i < assets; ++i) {
    const std::string media = "media " + std::to_string(i);
    auto record =
        FixtureLibrary::single("asset-" + std::to_string(i), "image", "a" + std::to_string(i) + ".png", media);
    record.tags = tags;
    lib.add(record, media);
  }
  lib.write_catalog();
  lib.write("public/asset.schema.json", schema);
  // The clock of the calling thread alone. Time spent by the other lanes must stay out, since the
  // question is what this thread does besides its share.
  const auto thread_seconds = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  // One value's check on this thread.
  auto compiled = MetadataSchema::compile(parse_json_text(schema).value(), schema);
  ASSERT_TRUE(compiled);
  // Any asset serves as the measure, because all of them carry the same tags.
  const json::Value value = json::to_value(lib.added().front());
  double start = thread_seconds();
  const SchemaCheck check = SchemaChecker(*compiled).evaluate(value, 2);
  const double one = thread_seconds() - start;
  // The measurement holds only for a complete check. One that was cut short would make `one` too
  // small, and the bound below would be too strict.
  ASSERT_FALSE(check.work_exceeded);
  // 14 tags times 40 patterns are 560 violations, each tag failing each pattern.
  ASSERT_EQ(check.count, 14u * 40u);

  start = thread_seconds();
  const domain::LibraryHealth health = validate_canonical_library(lib.root());
  const double calling = thread_seconds() - start;
  // Kept as a floating-point number so that the division in the bound is not cut off. With 8 lanes
  // the bound is 16 / 8 + 4 = 6 checks; checking all 16 again would take about 18. With one lane
  // it is 20 against 32.
  const double lanes = static_cast<double>(platform::processor_lanes());
  std::cout << "one check: " << one * 1e3 << " ms; the calling thread's share of validation: " << calling * 1e3
            << " ms on " << lanes << " lanes\n";
  // Its share of the 16 checks (a catalog entry and a sidecar each), with room to spare; checking
  // them again in order took 16 more.
  EXPECT_LT(calling, (2 * assets / lanes + 4) * one);
  // 2 * 8 * 14 * 40 = 8,960 findings, which must fit below the limit on kept findings; a larger
  // fixture could bring in the truncation finding and break the comparisons after this.
  ASSERT_EQ(health.errors.size(), 2 * assets * 14 * 40);
  EXPECT_EQ(health.errors.front(), domain::ValidationIssue("metadata_schema_invalid",
                                                           "メタデータが asset.schema.json に違反しています: Failed to "
                                                           "match regex specified by 'pattern' constraint.",
                                                           "asset-0", lib.text("public/catalog.json"), "/tags/0"));
  // The catalog's entries come first and the sidecars after them, so the list ends with the last
  // tag of the last sidecar, whichever lane finished last.
  EXPECT_EQ(health.errors.back().path, lib.text("public/images/a7.png.asset.json"));
  EXPECT_EQ(health.errors.back().field, "/tags/13");
}

// Heavy assets (50 tags, 50 aliases, descriptions of 2,000 characters) are never flagged by the
// fixture schema or a realistic one.
TEST(Validation, HeavyAssetsAreNeverFlaggedByOrdinarySchemas) {
  FixtureLibrary lib;
  // The index goes into the media text as well, which keeps the 200 files from being duplicates.
  for (std::size_t i = 0; i < 200; ++i) {
    const std::string media = "heavy media " + std::to_string(i);
    lib.add(testing::heavy_record(i, media), media);
  }
  lib.write_catalog();
  // The assets are written once and only the schema is exchanged, so both rounds judge the same
  // records.
  for (const std::string& schema : {std::string(testing::asset_schema_text), testing::realistic_schema_text()}) {
    lib.write("public/asset.schema.json", schema);
    const domain::LibraryHealth health = validate_canonical_library(lib.root());
    EXPECT_EQ(health.errors, std::vector<domain::ValidationIssue>{});
    EXPECT_TRUE(health.ok);
  }
}

TEST(Validation, TheKeptFindingsHoldABoundedAmountOfText) {
  // One entry whose long id every one of its schema findings names, and a few thousand of them.
  FixtureLibrary lib;
  // The id is 256 KiB long and is repeated in each finding about this entry. All 4,000 tag
  // violations together would hold about 1,000 MiB of ids alone.
  std::string text = R"([{"id": ")" + std::string(256 * 1024, 'a') + R"(", "tags": [)";
  for (int i = 0; i < 4000; ++i) text += i == 0 ? "1" : ",1";
  lib.write("public/catalog.json", text + "]}]\n");
  const domain::LibraryHealth health = validate_canonical_library(lib.root());
  EXPECT_FALSE(health.ok);
  ASSERT_FALSE(health.errors.empty());
  // The limit on the amount of text ends the list in the same way as the limit on the number of
  // findings, with the closing finding last.
  EXPECT_EQ(health.errors.back().code, "validation_issues_truncated");
  std::size_t kept_text = 0;
  for (const auto& found : health.errors)
    kept_text += found.message.size() + (found.asset_id ? found.asset_id->size() : 0);
  // 32 MiB, room for at most 128 ids of this length.
  EXPECT_LE(kept_text, std::size_t{32} << 20);
  // The tags alone give 4,000 violations, so a shorter list shows that it was the text that ended
  // it.
  EXPECT_LT(health.errors.size(), 4000u);
}

// Violations whose own text is long (at a member named by a megabyte) are worded on their lane
// only as far as the findings can hold their text; the list is then full, and what follows, the
// entry after it too, is counted, never kept out of order.
TEST(Validation, LongViolationsAreWordedOnlyAsFarAsTheFindingsHoldTheirText) {
  FixtureLibrary lib;
  // The name is part of the field of each violation below it, so a single finding needs over 1 MiB
  // and the 100 of them over 100 MiB.
  const std::string name(1 << 20, 'n');
  std::string text = R"([{"id": "long", ")" + name + R"(": [)";
  for (int i = 0; i < 100; ++i) text += i == 0 ? "1" : ",1";
  // The second entry lacks most of what a record needs, so it has short findings of its own. They
  // would still fit into the space a long one could not use, but must not be taken in behind the
  // gap.
  lib.write("public/catalog.json", text + R"(]}, {"id": "after"}])" + "\n");
  // Applies to any member, the id included, but "items" says nothing about a string. Only the
  // numbers in the long member are violations.
  lib.write("public/asset.schema.json", R"({"additionalProperties": {"items": {"type": "string"}}})");
  const domain::LibraryHealth health = validate_canonical_library(lib.root());
  EXPECT_FALSE(health.ok);
  ASSERT_GE(health.errors.size(), 2u);
  EXPECT_EQ(health.errors.back().code, "validation_issues_truncated");
  std::size_t kept_text = 0;
  // Stops before the last finding, which is the one that counts what was left out.
  for (std::size_t i = 0; i + 1 < health.errors.size(); ++i) {
    const auto& found = health.errors[i];
    EXPECT_EQ(found.code, "metadata_schema_invalid");
    EXPECT_EQ(found.asset_id, "long");
    // The index has to run on without a gap: what is kept is an unbroken beginning of the
    // violations.
    EXPECT_EQ(found.field, "/" + name + "/" + std::to_string(i));
    kept_text += found.message.size() + (found.field ? found.field->size() : 0);
  }
  EXPECT_LE(kept_text, std::size_t{32} << 20);
  // The other side of the bound: about 31 findings of this size fit into 32 MiB, so a list that is
  // cut much earlier is wrong too.
  EXPECT_GT(health.errors.size(), 20u);
}

TEST(Validation, ADeepTreeIsWalkedOnceWithItsFindings) {
  Healthy h;
  // Each level adds "/d", two bytes, so the path of the file at the bottom is more than 3,000
  // bytes long.
  constexpr int depth = 1500;
  // Made by handle, level after level, as the tree is too deep for one call by path.
  fs::path bottom = h.lib.path("public/images");
  {
    // From here on directories are made and opened relative to a handle, so no call gets a path
    // longer than one name.
    int at = ::open(bottom.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (int level = 0; level < depth; ++level) {
      ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
      const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      // The parent is closed before this check, so one handle is open at a time and a failure here
      // leaves none behind.
      ASSERT_GE(next, 0);
      at = next;
      // The path is only built up as text, for the comparison with the findings.
      bottom /= "d";
    }
    // `O_EXCL` makes the call fail if the file is already there, so the stray file is known to be
    // new.
    const int file = ::openat(at, "stray.png", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(at);
  }
  const auto start = std::chrono::steady_clock::now();
  const domain::LibraryHealth health = validate_canonical_library(h.lib.root());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "validation of a library with a tree " << depth << " directories deep: " << elapsed.count() << " ms\n";
  // The 1,500 directories themselves are no finding. The one file gives two: it is in no catalog,
  // and it lies deeper than its type's directory without belonging to a collection.
  const std::string stray = (bottom / "stray.png").native();
  EXPECT_EQ(health.errors,
            (std::vector<domain::ValidationIssue>{
                {"orphan_runtime_file", "カタログまたはコレクションに登録されていない素材ファイルです。", std::nullopt,
                 stray, std::nullopt},
                {"disallowed_nested_runtime", "コレクション以外の素材をタイプディレクトリ配下へネストできません。",
                 std::nullopt, stray, std::nullopt}}));
}

TEST(Validation, AFailedListingIsAFindingNeverAShorterList) {
  // The frames of the collection are listed for its checksum, then the walk lists public and
  // every directory below it. Whichever listing fails, the finding says the directory could not
  // be read: never a count of frames that is off, an asset file reported missing or orphaned.
  int listings = 0;
  {
    // A run without a fault counts the listings of a healthy validation, so the loop below can
    // fail each one in turn without a fixed number that changes with the fixture.
    Healthy h;
    platform::FaultyFileOps ops;
    ASSERT_TRUE(validate_canonical_library(h.lib.root(), ops).ok);
    listings = ops.count(platform::FileOp::list);
  }
  // A count of zero would let the loop pass without checking anything.
  ASSERT_GE(listings, 5);
  for (int nth = 1; nth <= listings; ++nth) {
    SCOPED_TRACE(nth);
    // The library and the counting start afresh, so `nth` means the same listing as in the run
    // that was counted.
    Healthy h;
    platform::FaultyFileOps ops;
    ops.fail(platform::FileOp::list, nth, EIO);
    const domain::LibraryHealth health = validate_canonical_library(h.lib.root(), ops);
    EXPECT_FALSE(health.ok);
    ASSERT_FALSE(health.errors.empty());
    for (const auto& found : health.errors) {
      if (found.code == "runtime_inventory_unreadable") {
        // The wording is that of an entry that could not be read, as the fault arises while the
        // listing is under way and not when the directory is opened.
        EXPECT_EQ(found.message, "素材ディレクトリの項目を読み込めません: Input/output error (os error 5)");
      } else {
        // What the failed listing of a directory hides from the comparison with the catalog.
        EXPECT_TRUE(found.code == "catalog_entries_mismatch") << found.code;
      }
    }
  }
}

TEST(ValidatedAt, MillisecondsInUtcOrUnknown) {
  using namespace std::chrono;
  // Adds a time of day to midnight UTC of the given date.
  const auto at = [](year_month_day day, milliseconds time) { return sys_time<milliseconds>(sys_days{day}) + time; };
  // Seven milliseconds must come out as "007", filled up to three digits.
  EXPECT_EQ(format_validated_at(at(year{2026} / December / 15, hours{10} + milliseconds{7})),
            "2026-12-15T10:00:00.007Z");
  // One millisecond before the epoch, so the count is -1. Rounding toward zero would give second 0
  // of 1970 with a negative rest; rounding down gives 59.999 of the day before.
  EXPECT_EQ(
      format_validated_at(at(year{1969} / December / 31, hours{23} + minutes{59} + seconds{59} + milliseconds{999})),
      "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_validated_at(at(year{9999} / December / 31, hours{23})), "9999-12-31T23:00:00.000Z");
  // The first moment with a five-digit year, one hour after the time above.
  EXPECT_EQ(format_validated_at(at(year{10000} / January / 1, milliseconds{0})), "unknown");
  // The largest count lies hundreds of millions of years ahead, beyond what `std::chrono::year`
  // can hold, so the range has to be checked without relying on a converted year.
  EXPECT_EQ(format_validated_at(sys_time<milliseconds>::max()), "unknown");
}

}  // namespace
}  // namespace library
