/*
 * Checks the bytes of sidecars and of the catalog, and the steps that publish them. The rebuild
 * tests write sidecars to a temporary library and compare the generated catalog with a stored
 * fixture, with a rebuild from earlier reads, or with an expected error. The publish tests start
 * from a working directory filled by hand and a journal holding the matching digests, then check
 * the published files, the phase in memory and the journal on disk together.
 */
#include "library/registration/catalog_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/registration/registration_directories.h"
#include "library/tests/fixture_library.h"
#include "library/validation/validation.h"
#include "library/tests/media_files.h"
#include "platform/file_ops_twin.h"
#include "platform/sha256.h"
#include "platform/sys_error.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using domain::AssetMetadata;

std::string fixture(std::string_view name) { return testing::file_content(fs::path(TOLMIRA_CATALOG_FIXTURES) / name); }

// Builds a minimal image record. The digest character is repeated 64 times, the length of a
// SHA-256 in hex, so 'b' yields sixty-four b's. It belongs to no real file, which is enough
// because the rebuild tests using it create sidecars without media.
AssetMetadata record(std::string id, std::string path, char digest, std::string label = "") {
  AssetMetadata metadata;
  metadata.schema_version = 1;
  metadata.id = std::move(id);
  metadata.label = std::move(label);
  metadata.type = "image";
  metadata.path = std::move(path);
  metadata.account_scopes = {"all"};
  metadata.technical = json::Value::object();
  // Filled by position, so a change in the order of the provenance fields would put these values
  // in the wrong places.
  metadata.provenance = {"original", "studio", "owned", std::nullopt, std::nullopt, std::nullopt, {}};
  metadata.origin.account = "norbia";
  metadata.checksum = {"sha256", std::string(64, digest)};
  return metadata;
}

// Compares exact bytes and not just equal JSON: the digest of a sidecar serves as its version, so
// a change in spacing or key order would look like an edit.
TEST(SidecarBytes, MatchTheHandWrittenLayout) {
  auto read = json::read_text<domain::AssetMetadata>(fixture("sidecar.input.json"));
  ASSERT_TRUE(read) << read.error().message;
  auto bytes = json_bytes(*read);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, fixture("sidecar.expected.json"));
  // Written twice, the same bytes: the same metadata version.
  EXPECT_EQ(*json_bytes(domain::copy_asset_metadata(*read)), *bytes);
  // Read back, the file gives the same record again.
  auto again = json::read_text<domain::AssetMetadata>(*bytes);
  ASSERT_TRUE(again);
  EXPECT_TRUE(json::equal(*again, *read));
}

class CatalogRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made canonical because error paths are later compared as text; a symbolic link in the
    // temporary path would otherwise make equal locations differ.
    pub = fs::canonical(temp.path()) / "public";
    // This record and a.png below share the id "image-a", so only the path can order them. The id
    // "image-a-b" extends "image-a" and must sort after it, yet before "image-b".
    put("images/b.png.asset.json", record("image-a", "/images/b.png", 'b', "同じ id"));
    put("images/c.png.asset.json", record("image-a-b", "/images/c.png", 'c'));
    AssetMetadata collection = record("image-b", "/vfx/sparkles", 'd');
    // A collection's path names a directory, and its sidecar lies inside that directory instead of
    // beside a file.
    collection.collection = domain::AssetCollection{"frame-*.png", 3, false};
    put("vfx/sparkles/collection.asset.json", collection);
    // The label on disk differs from the one the tests pass in as being written, so a catalog that
    // used the old sidecar would not match the fixture.
    put("images/a.png.asset.json", record("image-a", "/images/a.png", 'a', "古い"));
  }
  void put(const std::string& relative, const AssetMetadata& metadata) {
    fs::create_directories((pub / relative).parent_path());
    // Binary mode keeps line ends as generated, since the tests compare bytes.
    std::ofstream(pub / relative, std::ios::binary) << *json_bytes(metadata);
  }

  testing::TempDir temp;
  fs::path pub;
};

// The list spells one sidecar as "images//a.png.asset.json" while the written one has a single
// slash. They must count as the same file, or the catalog would hold the old record beside the new
// one.
TEST_F(CatalogRebuild, TheWrittenRecordTakesItsSidecarsPlaceAndAllSortByIdThenPath) {
  // The inventory may spell the sidecar of the record being written differently.
  const std::vector<fs::path> sidecars = {pub / "vfx/sparkles/collection.asset.json", pub / "images/b.png.asset.json",
                                          pub / "images//a.png.asset.json", pub / "images/c.png.asset.json"};
  auto bytes = catalog_bytes_from_sidecars(sidecars, pub / "images" / "a.png.asset.json",
                                           record("image-a", "/images/a.png", 'a', "書き込み中"));
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, fixture("catalog.expected.json"));
}

// Here the function finds the sidecars itself, and the same fixture must result as from the
// explicit list.
TEST_F(CatalogRebuild, TheInventoryOfPublicGivesTheSidecars) {
  auto bytes = build_catalog_bytes(pub, pub / "images" / "a.png.asset.json",
                                   record("image-a", "/images/a.png", 'a', "書き込み中"));
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, fixture("catalog.expected.json"));

  // A directory of `public` whose link leads outside it is a problem of the walk.
  fs::create_directories(temp.path() / "outside");
  fs::create_directory_symlink(temp.path() / "outside", pub / "linked");
  bytes = build_catalog_bytes(pub, pub / "images" / "a.png.asset.json", record("image-a", "/images/a.png", 'a'));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code, "registration_catalog_rebuild_failed");
  // The problem is reported at the place the link resolves to, outside `public`, and not at
  // "linked".
  EXPECT_EQ(bytes.error().path, fs::canonical(temp.path() / "outside").string());
}

// Only c.png is passed although SetUp wrote four sidecars, so the result has two elements: the one
// read and the one added. The new record's own sidecar is neither listed nor on disk.
TEST_F(CatalogRebuild, ANewAssetIsAddedAndOnlySidecarsOnDiskCount) {
  const std::vector<fs::path> sidecars = {pub / "images/c.png.asset.json"};
  auto bytes = catalog_bytes_from_sidecars(sidecars, pub / "images" / "new.png.asset.json",
                                           record("image-new", "/images/new.png", 'e'));
  ASSERT_TRUE(bytes);
  auto parsed = json::parse(*bytes);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0]["id"], "image-a-b");
  EXPECT_EQ((*parsed)[1]["id"], "image-new");
  // Each element is its sidecar's layout one level deeper.
  std::string sidecar = *json_bytes(record("x", "/images/x.png", 'f'));
  std::string nested = "[\n  ";
  // The bound leaves out the sidecar's final newline, and each newline kept is followed by two
  // more spaces. A sidecar of "{", "  x" and "}" on three lines thus becomes "  {", "    x" and "
  // }" between the brackets.
  for (std::size_t i = 0; i + 1 < sidecar.size(); ++i) {
    nested.push_back(sidecar[i]);
    if (sidecar[i] == '\n') nested.append("  ");
  }
  nested.append("\n]\n");
  EXPECT_EQ(catalog_array_bytes({record("x", "/images/x.png", 'f')}), nested);
}

// Splitting the work must not show in the output, because the catalog's digest is taken over these
// bytes.
TEST(CatalogArrayBytes, SlicesWrittenSideBySideJoinToTheBytesOfOneWriter) {
  std::vector<AssetMetadata> records;
  for (int i = 0; i < 40; ++i) {
    AssetMetadata metadata =
        record("image-" + std::to_string(i), "/images/" + std::to_string(i) + ".png", 'a', i % 3 == 0 ? "ラベル" : "");
    // Every fourth record gets nested values and every third a multibyte label, so the slices
    // differ in length and cannot be joined by assuming a fixed record size.
    if (i % 4 == 0) metadata.technical = json::Value::object({{"width", i}, {"nested", json::Value::array({1, "x"})}});
    records.push_back(std::move(metadata));
  }
  // The counts and parts cover the edges: no records, a single one, uneven divisions such as 5
  // records in 2 parts, more parts than records such as 40 in 64, and zero parts.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{40}}) {
    // Pointers into `records` stay valid because the vector no longer grows at this point.
    std::vector<const AssetMetadata*> held;
    for (std::size_t i = 0; i < count; ++i) held.push_back(&records[i]);
    // One part means no joining, so this output is the reference for the other part numbers.
    const std::string whole = catalog_array_bytes(held, 1);
    for (std::size_t parts : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64}}) {
      SCOPED_TRACE(std::to_string(count) + " records in " + std::to_string(parts) + " parts");
      EXPECT_EQ(catalog_array_bytes(held, parts), whole);
    }
  }
}

// A rebuild may use what an earlier validation read instead of reading the sidecars again. That
// holds only if both ways give identical bytes, which is checked for a changed single asset, a
// changed collection and an added asset.
TEST(CatalogRebuildFromReads, GivesTheBytesOfARebuildThatReadsTheDisk) {
  testing::FixtureLibrary lib;
  const AssetMetadata logo = testing::FixtureLibrary::single("image-logo", "image", "logo.png", "logo bytes");
  const AssetMetadata jingle = testing::FixtureLibrary::single("audio-jingle", "audio", "jingle.mp3", "jingle bytes");
  const std::vector<testing::Frame> frames = {{"frame-1.png", "one"}, {"frame-2.png", "two"}};
  const AssetMetadata sparkles = testing::FixtureLibrary::collection("vfx-sparkles", "vfx", "sparkles", frames);
  lib.add(logo, "logo bytes");
  lib.add(jingle, "jingle bytes");
  lib.add_collection(sparkles, frames);
  lib.write_catalog();
  ValidationReads reads;
  // This validation fills `reads`. The cases below write nothing to disk, so the same reads stay
  // current for each of them.
  ASSERT_TRUE(validate_canonical_library(lib.root(), reads).ok);
  EXPECT_EQ(reads.catalog_version, platform::sha256_hex(testing::file_content(lib.path("public/catalog.json"))));
  ASSERT_EQ(reads.catalog_records.size(), 3u);
  // The last of the three by id, after "audio-jingle" and "image-logo".
  EXPECT_EQ(reads.catalog_records[2].id, "vfx-sparkles");

  const fs::path pub = lib.path("public");
  AssetMetadata renamed = domain::copy_asset_metadata(logo);
  renamed.label = "新しい名前";
  AssetMetadata relabelled = domain::copy_asset_metadata(sparkles);
  relabelled.label = "連番";
  const AssetMetadata added = testing::FixtureLibrary::single("image-new", "image", "new.png");
  const std::pair<fs::path, const AssetMetadata*> cases[] = {
      {lib.path(testing::FixtureLibrary::sidecar_of(logo)), &renamed},
      {lib.path(testing::FixtureLibrary::sidecar_of(sparkles)), &relabelled},
      {pub / "images/new.png.asset.json", &added},
  };
  for (const auto& [sidecar, written] : cases) {
    SCOPED_TRACE(sidecar.string());
    auto from_disk = build_catalog_bytes(pub, sidecar, *written);
    auto from_reads = build_catalog_bytes(pub, sidecar, *written, &reads);
    ASSERT_TRUE(from_disk) << from_disk.error().message;
    ASSERT_TRUE(from_reads) << from_reads.error().message;
    EXPECT_EQ(*from_reads, *from_disk);
  }

  // A problem of the walk fails the rebuild from the reads as it fails the one from the disk.
  reads.walk_problem = domain::ValidationIssue{};
  reads.walk_problem->message = "歩けません";
  reads.walk_problem->path = pub.string();
  auto refused = catalog_bytes_from_reads(reads, cases[0].first, renamed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "registration_catalog_rebuild_failed");
  EXPECT_EQ(refused.error().message, "歩けません");
}

TEST_F(CatalogRebuild, AnUnreadableSidecarStopsTheRebuild) {
  std::ofstream(pub / "images" / "c.png.asset.json") << "{\"id\": ";
  fs::create_directories(pub / "images" / "dir.png.asset.json");
  const std::pair<fs::path, std::string> cases[] = {
      {pub / "images/c.png.asset.json", "EOF while parsing a value at line 1 column 7"},
      {pub / "images/dir.png.asset.json", platform::os_error_text(EISDIR)},
      {pub / "images/gone.png.asset.json", platform::os_error_text(ENOENT)},
  };
  for (const auto& [sidecar, cause] : cases) {
    SCOPED_TRACE(sidecar.string());
    // A readable sidecar comes first in the list, so the error must name the second one and no
    // catalog of the readable part may be returned.
    auto bytes = catalog_bytes_from_sidecars({pub / "images/b.png.asset.json", sidecar},
                                             pub / "images/a.png.asset.json", record("image-a", "/images/a.png", 'a'));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().code, "registration_catalog_rebuild_failed");
    EXPECT_EQ(bytes.error().message, "隣接JSONを読み込めません: " + cause);
    EXPECT_EQ(bytes.error().path, sidecar.string());
  }
}

// A working directory holding the staged files, and the journal that names their digests.
class Publish : public ::testing::Test {
 protected:
  // The contents, such as "[old]", are not valid JSON. Publishing compares digests and moves bytes
  // without parsing them, so short markers suffice. The journal's before-digests are left unset
  // because these tests only publish and do not roll back.
  void SetUp() override {
    root = fs::canonical(temp.path());
    temp.write("public/catalog.json", "[old]\n");
    temp.write("public/images/a.png.asset.json", "{old}\n");
    temp.write("public/vfx/sparkles/collection.asset.json", "{old collection}\n");
    temp.write(working + "/catalog.new", "[new]\n");
    temp.write(working + "/sidecar.new", "{new}\n");
    journal.kind = TransactionKind::metadata_update;
    journal.transaction_directory = working;
    journal.asset_path = "/images/a.png";
    // Taken from the same text that was staged above, so the publish steps accept the files until
    // a test alters them.
    journal.catalog_after_hash = platform::sha256_hex("[new]\n");
    journal.sidecar_after_hash = platform::sha256_hex("{new}\n");
  }
  // Opens the handles in the order the publish steps need: the root, the existing working
  // directory, then the asset's directory. EXPECT is used because ASSERT cannot return from a
  // function that yields a value.
  RegistrationDirectories open(TransactionKind kind, std::string_view asset_path) {
    auto directories = RegistrationDirectories::open_root(ops, root);
    EXPECT_TRUE(directories);
    EXPECT_TRUE(directories->open_transaction(working, false));
    EXPECT_TRUE(directories->open_asset(kind, asset_path));
    return std::move(*directories);
  }
  std::string journal_on_disk() const { return testing::file_content(root / std::string(registration_journal_name)); }

  testing::TempDir temp;
  fs::path root;
  // Has the form that a preparation would give to process 1 and number 0.
  const std::string working = ".velmora-asset-manager-registration-1-0";
  RegistrationJournal journal;
  platform::FaultyFileOps ops;
};

// The catalog is checked between the two steps to show that publishing the sidecar leaves it
// alone. Comparing the journal file with the journal in memory shows that each phase was also
// written to disk.
TEST_F(Publish, TheSidecarThenTheCatalogEachRecordTheirPhase) {
  RegistrationDirectories directories = open(TransactionKind::metadata_update, "/images/a.png");
  ASSERT_TRUE(publish_duplicate_sidecar(root, directories, journal));
  EXPECT_EQ(testing::file_content(root / "public/images/a.png.asset.json"), "{new}\n");
  EXPECT_EQ(journal.phase, TransactionPhase::sidecar_published);
  EXPECT_EQ(journal_on_disk(), journal_bytes(journal));
  EXPECT_EQ(testing::file_content(root / "public/catalog.json"), "[old]\n");

  ASSERT_TRUE(publish_catalog(root, directories, journal));
  EXPECT_EQ(testing::file_content(root / "public/catalog.json"), "[new]\n");
  EXPECT_EQ(journal.phase, TransactionPhase::catalog_published);
  EXPECT_EQ(journal_on_disk(), journal_bytes(journal));
}

TEST_F(Publish, ACollectionSidecarIsReplacedInsideItsDirectory) {
  // The journal's asset path still names /images/a.png here, so the replaced file shows that the
  // target comes from the opened directories and not from the journal.
  RegistrationDirectories directories = open(TransactionKind::collection_metadata_update, "/vfx/sparkles");
  journal.kind = TransactionKind::collection_metadata_update;
  ASSERT_TRUE(publish_duplicate_sidecar(root, directories, journal));
  EXPECT_EQ(testing::file_content(root / "public/vfx/sparkles/collection.asset.json"), "{new}\n");
}

// The journal keeps the digests of the original bytes, so the altered files no longer match it.
TEST_F(Publish, AStagedFileChangedAfterPreparationIsNotPublished) {
  temp.write(working + "/catalog.new", "[tampered]\n");
  temp.write(working + "/sidecar.new", "{tampered}\n");
  RegistrationDirectories directories = open(TransactionKind::metadata_update, "/images/a.png");
  auto sidecar = publish_duplicate_sidecar(root, directories, journal);
  ASSERT_FALSE(sidecar);
  EXPECT_EQ(sidecar.error(), domain::LibraryError("registration_staged_artifact_changed",
                                                  "登録用ファイルが準備後に変更されたため処理を中止します。",
                                                  (root / working / "sidecar.new").string()));
  // Called although the sidecar step failed, to show that the catalog step makes its own check and
  // does not rely on the earlier one.
  auto catalog = publish_catalog(root, directories, journal);
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().path, (root / working / "catalog.new").string());
  EXPECT_EQ(testing::file_content(root / "public/catalog.json"), "[old]\n");
  EXPECT_EQ(testing::file_content(root / "public/images/a.png.asset.json"), "{old}\n");
  // A refused step must leave no trace: the phase does not move and no journal file is created.
  EXPECT_EQ(journal.phase, TransactionPhase::prepared);
  EXPECT_FALSE(fs::exists(root / std::string(registration_journal_name)));
}

TEST_F(Publish, WithoutAWorkingDirectoryNothingIsPublished) {
  // Only the root is opened here, without open_transaction(), so the publish step finds no working
  // directory handle and must fail before it touches the catalog.
  auto directories = RegistrationDirectories::open_root(ops, root);
  ASSERT_TRUE(directories);
  auto catalog = publish_catalog(root, *directories, journal);
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().message, "登録用作業ディレクトリの capability がありません。");
  EXPECT_EQ(testing::file_content(root / "public/catalog.json"), "[old]\n");
}

}  // namespace
}  // namespace library
