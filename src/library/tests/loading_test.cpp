/*
 * Checks load_library, validate_library and build_asset_record against a small valid library that
 * each test then breaks in one place. Damaged catalogs still give a snapshot, with empty lists,
 * skipped entries or findings in its health. An unusable root or a leftover registration journal
 * instead fails the whole call with a LibraryError. Single records are built directly where a test
 * needs to see which of their optional parts go missing.
 */
#include "library/loading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/registration/recovery.h"
#include "library/tests/fixture_library.h"
#include "platform/sha256.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureLibrary;
using testing::Frame;

// Given in reverse name order and with one upper-case extension, so a preview of 001.png can only
// come from sorting by name and not from taking the first element.
const std::vector<Frame> frames = {{"002.PNG", "two"}, {"001.png", "one"}};

// A valid library of one single file and one collection, with its catalog written. The member
// initialisers run before the constructor body, so the metadata and the fixture are ready when the
// body adds them. The media text passed to add must equal the one passed to single, because the
// checksum is taken from the latter.
struct Library {
  Library() {
    lib.add(logo, "logo bytes");
    lib.add_collection(sparkles, frames);
    lib.write_catalog();
  }
  domain::AssetMetadata logo = FixtureLibrary::single("logo", "image", "logo.png", "logo bytes");
  domain::AssetMetadata sparkles = FixtureLibrary::collection("sparkles", "vfx", "sparkles", frames);
  FixtureLibrary lib;
};

TEST(LoadLibrary, AccountsAssetsInCatalogOrderAndTheHealth) {
  Library l;
  // The slash added here must not show up in the root of the snapshot, which is compared with the
  // plain path below.
  auto snapshot = load_library(l.lib.root().native() + "/");
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->root, l.lib.root().native());
  ASSERT_EQ(snapshot->accounts.size(), 2u);
  EXPECT_EQ(snapshot->accounts[1].slug, "beta");
  EXPECT_TRUE(snapshot->health.ok);
  EXPECT_EQ(snapshot->health.asset_count, 2u);
  ASSERT_EQ(snapshot->assets.size(), 2u);

  const domain::AssetRecord& logo = snapshot->assets[0];
  EXPECT_TRUE(json::equal(logo.metadata, l.logo));
  EXPECT_EQ(logo.preview_path, l.lib.text("public/images/logo.png"));
  EXPECT_EQ(logo.metadata_path, l.lib.text("public/images/logo.png.asset.json"));
  // The version is the SHA-256 of the sidecar's bytes, so any change to the sidecar, even in
  // layout, gives another version.
  EXPECT_EQ(logo.metadata_version, platform::sha256_hex(FixtureLibrary::sidecar_text(l.logo)));

  // A collection shows its first frame in file-name order.
  const domain::AssetRecord& sparkles = snapshot->assets[1];
  EXPECT_EQ(sparkles.preview_path, l.lib.text("public/vfx/sparkles/001.png"));
  EXPECT_EQ(sparkles.metadata_path, l.lib.text("public/vfx/sparkles/collection.asset.json"));
}

TEST(LoadLibrary, BrokenInputsGiveEmptyListsSkippedEntriesAndFindings) {
  {
    Library l;
    // Losing the accounts leaves the assets untouched: both are still loaded, and the loss shows
    // only in the health.
    l.lib.remove("accounts/catalog.json");
    auto snapshot = load_library(l.lib.root().native());
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->accounts.empty());
    EXPECT_EQ(snapshot->assets.size(), 2u);
    EXPECT_EQ(snapshot->health.errors.front().code, "accounts_catalog_invalid");
  }
  {
    Library l;
    // Valid JSON, but an object where the catalog has to be an array, so no entry can be read from
    // it.
    l.lib.write("public/catalog.json", "{}");
    auto snapshot = load_library(l.lib.root().native());
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->assets.empty());
    EXPECT_FALSE(snapshot->health.ok);
    EXPECT_EQ(snapshot->health.errors.front().code, "asset_catalog_invalid");
  }
  {
    Library l;
    auto values = FixtureLibrary::catalog_values({l.logo, l.sparkles});
    // Only the entry without its checksum is skipped; the intact one after it is still loaded.
    values[0].erase("checksum");
    l.lib.write_catalog_values(values);
    auto snapshot = load_library(l.lib.root().native());
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->assets.size(), 1u);
    EXPECT_EQ(snapshot->assets[0].metadata.id, "sparkles");
  }
}

// The steps share one library and build on each other, so their order matters: the media file goes
// first, then links and removals follow. Preview and version are found separately, and either can
// be missing without the other.
TEST(AssetRecord, PreviewAndVersionOfEntriesThatAreNotWhole) {
  Library l;
  const fs::path& root = l.lib.root();

  l.lib.remove("public/images/logo.png");
  auto missing_media = build_asset_record(root, l.logo);
  EXPECT_EQ(missing_media.preview_path, std::nullopt);
  EXPECT_TRUE(missing_media.metadata_version);

  // The bytes behind the link are the right ones, so the preview is refused for where the file
  // lies and not for what it holds.
  const fs::path elsewhere = l.lib.write("elsewhere/logo.png", "logo bytes");
  l.lib.link("public/images/logo.png", elsewhere);
  EXPECT_EQ(build_asset_record(root, l.logo).preview_path, std::nullopt);

  auto loose = l.logo;
  // Without the leading slash the path is not a valid asset path, and the record gets a fixed
  // placeholder as its metadata path, with neither preview nor version.
  loose.path = "images/logo.png";
  auto placeholder = build_asset_record(root, loose);
  EXPECT_EQ(placeholder.metadata_path, l.lib.text("public/invalid.asset.json"));
  EXPECT_EQ(placeholder.preview_path, std::nullopt);
  EXPECT_EQ(placeholder.metadata_version, std::nullopt);

  // A sidecar behind a link outside public has no version.
  const fs::path sidecar = l.lib.write("elsewhere/sidecar.json", FixtureLibrary::sidecar_text(l.logo));
  l.lib.link("public/images/logo.png.asset.json", sidecar);
  EXPECT_EQ(build_asset_record(root, l.logo).metadata_version, std::nullopt);

  // The sidecar stays in the directory, so the record keeps its version although no frame is left
  // to show.
  for (const Frame& frame : frames) l.lib.remove("public/vfx/sparkles/" + frame.name);
  auto empty_collection = build_asset_record(root, l.sparkles);
  EXPECT_EQ(empty_collection.preview_path, std::nullopt);
  EXPECT_TRUE(empty_collection.metadata_version);
}

TEST(LoadLibrary, AnUnfinishedRegistrationRefusesLoadingAndValidation) {
  // Turns success into a text of its own, so a comparison fails readably instead of asking a
  // successful result for its error.
  const auto fails_with = [](const std::expected<domain::LibraryHealth, domain::LibraryError>& result) {
    return result ? std::string("(no error)") : result.error().message;
  };
  {
    Library l;
    // The untouched library passes first, which ties the refusal below to the journal alone.
    EXPECT_TRUE(validate_library(l.lib.root().native()));
    l.lib.write(std::string(registration_journal_name), "{}");
    auto loaded = load_library(l.lib.root().native());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, "registration_recovery_invalid");
    EXPECT_EQ(loaded.error().path, l.lib.text(registration_journal_name));
    EXPECT_EQ(fails_with(validate_library(l.lib.root().native())), loaded.error().message);
  }
  for (bool directory : {false, true}) {
    Library l;
    if (directory) {
      l.lib.make_directory(registration_journal_name);
    } else {
      // The link leads to a readable regular file inside the root, so it is refused for being a
      // link.
      l.lib.link(registration_journal_name, l.lib.path("public/catalog.json"));
    }
    EXPECT_EQ(fails_with(validate_library(l.lib.root().native())), "復旧情報が安全な通常ファイルではありません。");
  }
}

// An empty root and a root without `public` are both refused outright, with no snapshot and no
// list of findings.
TEST(LoadLibrary, TheRootRuleComesFirst) {
  auto refused = validate_library("");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_root");
  FixtureLibrary lib;
  lib.remove("public");
  EXPECT_EQ(load_library(lib.root().native()).error().code, "invalid_root");
}

}  // namespace
}  // namespace library
