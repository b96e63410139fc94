// The metadata patch, the duplicate merge, and the order in which the update and the register
// entry check their inputs, on fixture libraries through the recording file twin.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/registration/duplicate_merge.h"
#include "library/registration/preflight.h"
#include "library/metadata_update.h"
#include "library/register_entry.h"
#include "library/registration/registration_journal.h"
#include "library/tests/fixture_library.h"
#include "library/validation/validation.h"
#include "platform/file_ops_twin.h"
#include "platform/sha256.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureLibrary;

// Everything a change could touch: the entries of the root, the catalog and one sidecar.
struct Snapshot {
  std::vector<std::string> root_entries;
  std::string catalog;
  std::string sidecar;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Reads everything from disk, so the result shows what the code under test left there and not what
// the fixture holds in memory. Anything left behind beside `accounts` and `public` shows up in the
// root entries.
Snapshot snapshot(const FixtureLibrary& lib, const domain::AssetMetadata& asset) {
  return {testing::entry_names(lib.root()), testing::file_content(lib.path("public/catalog.json")),
          testing::file_content(lib.path(FixtureLibrary::sidecar_of(asset)))};
}

// Looks for calls that make directories, rename, unlink or write. Opening a file does not count,
// so a refused operation may still open and read files before it gives up.
bool touched_anything(const platform::FaultyFileOps& ops) {
  const auto calls = ops.calls();
  return std::ranges::any_of(calls, [](const platform::FileCall& call) {
    return call.op == platform::FileOp::mkdirat || call.op == platform::FileOp::renameat ||
           call.op == platform::FileOp::renameat2 || call.op == platform::FileOp::unlinkat ||
           call.op == platform::FileOp::write;
  });
}

// --- apply_metadata_patch ----------------------------------------------------------------------

TEST(ApplyMetadataPatch, AnEmptyPatchChangesNothing) {
  // `customNote` is a key the record has no member for; it sits in `further` and has to survive as
  // well.
  domain::AssetMetadata metadata = FixtureLibrary::single("image-logo", "image", "logo.png");
  metadata.further["customNote"] = json::Value("kept");
  EXPECT_TRUE(json::equal(apply_metadata_patch(metadata, {}), metadata));
}

TEST(ApplyMetadataPatch, PutsEachGivenMemberInPlaceAsItCame) {
  domain::AssetMetadata metadata = FixtureLibrary::single("image-logo", "image", "logo.png");
  // The creator and the old key are set here because the patch below carries neither: only then
  // can the test tell a replaced provenance from a merged one.
  metadata.provenance.creator = "前の作者";
  metadata.provenance.further["oldKey"] = json::Value(1);
  metadata.further["customNote"] = json::Value("kept");

  // The values are awkward on purpose: surrounding spaces, an empty description, repeated and
  // blank list entries. The patch must hand them on unchanged, since it neither trims nor removes
  // duplicates.
  domain::AssetMetadataPatch patch;
  patch.label = "  前後に空白 ";
  patch.description = "";
  patch.account_scopes = std::vector<std::string>{"acme", "acme", ""};
  patch.tags = std::vector<std::string>{"法律", "法律", "　"};
  // A list that is given but empty clears the old one. A member left unset would keep it.
  patch.recommended_uses = std::vector<std::string>{};
  patch.avoid_uses = std::vector<std::string>{"広告"};
  patch.aliases = std::vector<std::string>{"別名"};
  domain::AssetProvenance provenance;
  provenance.source_type = "licensed";
  provenance.source = "提供元";
  provenance.license_status = "pending";
  provenance.further["newKey"] = json::Value(true);
  patch.provenance = provenance;
  domain::AssetOrigin origin;
  origin.account = "beta";
  origin.episode_ids = {"ep-2", "ep-2"};
  patch.origin = origin;

  const domain::AssetMetadata patched = apply_metadata_patch(metadata, patch);
  EXPECT_EQ(patched.label, "  前後に空白 ");
  EXPECT_EQ(patched.description, "");
  EXPECT_EQ(patched.account_scopes, (std::vector<std::string>{"acme", "acme", ""}));
  EXPECT_EQ(patched.tags, (std::vector<std::string>{"法律", "法律", "　"}));
  EXPECT_TRUE(patched.recommended_uses.empty());
  EXPECT_EQ(patched.avoid_uses, std::vector<std::string>{"広告"});
  EXPECT_EQ(patched.aliases, std::vector<std::string>{"別名"});
  // Replaced whole: the old creator and further key are gone, the new further key is there.
  EXPECT_TRUE(json::equal(patched.provenance, provenance));
  EXPECT_TRUE(json::equal(patched.origin, origin));

  // What a patch cannot reach stays exactly as it was.
  EXPECT_EQ(patched.id, metadata.id);
  EXPECT_EQ(patched.type, metadata.type);
  EXPECT_EQ(patched.path, metadata.path);
  EXPECT_EQ(patched.schema_version, metadata.schema_version);
  EXPECT_EQ(patched.technical, metadata.technical);
  EXPECT_EQ(patched.checksum.value, metadata.checksum.value);
  EXPECT_TRUE(json::equal(patched.further, metadata.further));
}

// --- duplicate merge ---------------------------------------------------------------------------

struct MergeLibrary {
  // The aliases are set before `lib.add` and `write_catalog`, so that the files on disk carry
  // them. The second alias is the public path that a later test offers again.
  MergeLibrary() {
    logo.aliases = {"旧ロゴ", "/images/logo-copy.png"};
    lib.add(logo, png);
    lib.add(mark, "mark bytes");
    lib.write_catalog();
  }

  // The preflight of "/images/logo-copy.png" with the logo's bytes, as the register entry hands it.
  domain::RegistrationPreflight preflight_of(const domain::AssetMetadata& duplicate,
                                             const domain::AssetMetadata& proposed) const {
    // Checksum and duplicate come from the same asset, as they would for a file with identical
    // bytes. The catalog version is the digest of the catalog as it is on disk now, so this has to
    // be called after the last `write_catalog`; an earlier result would describe an older catalog.
    domain::RegistrationPreflight preflight;
    preflight.checksum = domain::copy_asset_checksum(duplicate.checksum);
    preflight.catalog_version = platform::sha256_hex(testing::file_content(lib.path("public/catalog.json")));
    preflight.proposed_id = proposed.id;
    preflight.proposed_path = proposed.path;
    preflight.proposed_metadata = domain::copy_asset_metadata(proposed);
    preflight.duplicate = domain::copy_asset_metadata(duplicate);
    return preflight;
  }

  // Members are initialized in the order of their declaration, and `logo` is built from these
  // bytes. Moved below `logo`, the string would be read before it exists.
  std::string png = testing::media_file("still.png");
  FixtureLibrary lib;
  domain::AssetMetadata logo = FixtureLibrary::single("image-logo", "image", "logo.png", png);
  domain::AssetMetadata mark = FixtureLibrary::single("image-mark", "image", "mark.png", "mark bytes");
};

TEST(DuplicateMerge, ACollectionIsRefusedBeforeAnythingIsStaged) {
  MergeLibrary m;
  // The collection joins the library and the catalog first, so the library is consistent and the
  // refusal can only come from the duplicate being a collection.
  const std::vector<testing::Frame> frames = {{"0001.png", "frame one"}, {"0002.png", "frame two"}};
  const domain::AssetMetadata frames_asset = FixtureLibrary::collection("image-frames", "image", "frames", frames);
  m.lib.add_collection(frames_asset, frames);
  m.lib.write_catalog();
  const Snapshot before = snapshot(m.lib, frames_asset);

  domain::AssetMetadata proposed = FixtureLibrary::single("image-copy", "image", "copy.png");
  platform::FaultyFileOps ops;
  auto merged = merge_duplicate_registration(m.lib.root(), m.preflight_of(frames_asset, proposed), ops);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(),
            domain::LibraryError("duplicate_collection_unsupported",
                                 "単一ファイルをコレクション素材へ統合することはできません。", "/images/frames"));
  // Stricter than `touched_anything`: not even a read is allowed, because the preflight alone
  // already tells that the duplicate is a collection.
  EXPECT_TRUE(ops.calls().empty()) << "the merge opened files before refusing";
  EXPECT_EQ(snapshot(m.lib, frames_asset), before);
}

// Only the failure and the untouched files are fixed here, not the error code. Unlike the
// collection case, reading before the refusal is allowed.
TEST(DuplicateMerge, WithoutADuplicateItFailsAndChangesNothing) {
  MergeLibrary m;
  domain::RegistrationPreflight preflight = m.preflight_of(m.logo, m.logo);
  preflight.duplicate.reset();
  const Snapshot before = snapshot(m.lib, m.logo);
  platform::FaultyFileOps ops;
  EXPECT_FALSE(merge_duplicate_registration(m.lib.root(), preflight, ops));
  EXPECT_FALSE(touched_anything(ops));
  EXPECT_EQ(snapshot(m.lib, m.logo), before);
}

TEST(DuplicateMerge, MergesTheListsAndKeepsEverythingElseOfTheDuplicate) {
  MergeLibrary m;
  domain::AssetMetadata proposed = FixtureLibrary::single("image-new-logo", "image", "new-logo.png", m.png);
  // The label differs from the logo's so that the test can see it being ignored: the lists are
  // merged, while label and path stay those of the duplicate.
  proposed.label = "別のラベル";
  proposed.account_scopes = {"beta", "acme"};
  proposed.tags = {"テスト", "新規"};
  proposed.aliases = {"旧ロゴ", "新しい別名"};
  // Changing `m.logo` in memory is not enough. Sidecar and catalog are written again so that both
  // hold the new scope and agree with the duplicate handed to the merge.
  m.logo.account_scopes = {"beta"};
  m.lib.add(m.logo, m.png);
  m.lib.write_catalog({m.logo, m.mark});

  auto merged = merge_duplicate_registration(m.lib.root(), m.preflight_of(m.logo, proposed));
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_TRUE(merged->deduplicated);
  EXPECT_EQ(merged->asset_count, 2u);
  const domain::AssetMetadata& result = merged->metadata;
  // Scopes come out sorted: "beta" joined with "beta" and "acme" gives "acme", "beta", where
  // appending would have put "acme" last.
  EXPECT_EQ(result.account_scopes, (std::vector<std::string>{"acme", "beta"}));
  EXPECT_EQ(result.tags, (std::vector<std::string>{"テスト", "新規"}));
  // Aliases keep their order instead. The two existing ones stay in front, the repeated 旧ロゴ is
  // dropped, the new one follows, and the public path of the offered file comes last so that it
  // still leads to the asset.
  EXPECT_EQ(result.aliases,
            (std::vector<std::string>{"旧ロゴ", "/images/logo-copy.png", "新しい別名", "/images/new-logo.png"}));
  EXPECT_EQ(result.label, m.logo.label);
  EXPECT_EQ(result.path, m.logo.path);

  EXPECT_EQ(testing::file_content(m.lib.path(FixtureLibrary::sidecar_of(m.logo))),
            FixtureLibrary::sidecar_text(result));
  EXPECT_EQ(testing::file_content(m.lib.path("public/catalog.json")), FixtureLibrary::catalog_text({result, m.mark}));
  // The offered file is not brought in under its own name, and no working files stay in the root.
  EXPECT_FALSE(fs::exists(m.lib.path("public/images/new-logo.png")));
  EXPECT_EQ(testing::entry_names(m.lib.root()), (std::vector<std::string>{"accounts", "public"}));
  EXPECT_TRUE(validate_canonical_library(m.lib.root()).ok);
}

TEST(DuplicateMerge, AMergeThatAddsNothingStillRewritesSidecarAndCatalog) {
  MergeLibrary m;
  // Everything offered is in the duplicate already, its public path among the aliases.
  domain::AssetMetadata proposed = FixtureLibrary::single("image-logo-copy", "image", "logo-copy.png", m.png);
  // Taking the logo's own tags and offering no uses leaves nothing to add. The offered path,
  // /images/logo-copy.png, has been an alias since the fixture was built.
  proposed.tags = m.logo.tags;
  proposed.recommended_uses = {};
  proposed.aliases = {"旧ロゴ"};
  const Snapshot before = snapshot(m.lib, m.logo);

  platform::FaultyFileOps ops;
  auto merged = merge_duplicate_registration(m.lib.root(), m.preflight_of(m.logo, proposed), ops);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_TRUE(merged->deduplicated);
  EXPECT_TRUE(json::equal(merged->metadata, m.logo));

  // Same bytes as before, but written anew: both names were renamed over from staged copies.
  EXPECT_EQ(snapshot(m.lib, m.logo), before);
  const auto lines = ops.call_lines();
  // The twin writes a rename as a line ending in "-> " and the new name. The prefix matches both
  // `renameat` and `renameat2`, so the test does not depend on which one the publishing step uses.
  const auto renamed_over = [&](std::string_view name) {
    return std::ranges::any_of(lines, [&](const std::string& line) {
      return line.starts_with("renameat") && line.ends_with("-> " + std::string(name));
    });
  };
  EXPECT_TRUE(renamed_over("logo.png.asset.json"));
  EXPECT_TRUE(renamed_over("catalog.json"));
}

// --- update_asset ------------------------------------------------------------------------------

struct UpdateLibrary {
  UpdateLibrary() {
    lib.add(logo, "logo bytes");
    lib.add(mark, "mark bytes");
    lib.write_catalog();
  }
  // The version a client would hold: the digest of the sidecar's bytes on disk at this moment. A
  // test that needs a stale one has to call this before it edits the file.
  std::string version() const {
    return platform::sha256_hex(testing::file_content(lib.path(FixtureLibrary::sidecar_of(logo))));
  }
  std::string sidecar_file() const { return lib.text(FixtureLibrary::sidecar_of(logo)); }

  FixtureLibrary lib;
  domain::AssetMetadata logo = FixtureLibrary::single("image-logo", "image", "logo.png", "logo bytes");
  domain::AssetMetadata mark = FixtureLibrary::single("image-mark", "image", "mark.png", "mark bytes");
};

constexpr std::string_view edited_elsewhere =
    "素材メタデータが編集開始後に更新されました。最新状態を再読み込みして編集し直してください。";

// Sets the label alone; all other members stay unset and so leave the metadata as it is.
domain::AssetMetadataPatch label_patch(std::string label) {
  domain::AssetMetadataPatch patch;
  patch.label = std::move(label);
  return patch;
}

TEST(UpdateAsset, RefusesInTheOrderOfItsSteps) {
  struct Case {
    std::string name;
    std::function<void(UpdateLibrary&)> change;
    std::string id;
    bool right_version;
    std::string code;
  };
  // Each case but the plain ones is wrong in two ways at once, and the code it expects tells which
  // check comes first. In the first case the stray file and the unknown id compete, and the stray
  // file must win.
  const std::vector<Case> cases = {
      // An unhealthy library is refused before the id is looked up.
      {"unhealthy before unknown id", [](UpdateLibrary& u) { u.lib.write("public/images/stray.png", "x"); },
       "image-missing", true, "library_invalid"},
      {"unknown id", [](UpdateLibrary&) {}, "image-missing", true, "asset_not_found"},
      {"empty version", [](UpdateLibrary&) {}, "image-logo", false, "metadata_version_conflict"},
      // The digest is compared before the bytes are parsed.
      {"stale version before unreadable sidecar",
       [](UpdateLibrary& u) {
         u.lib.write(FixtureLibrary::sidecar_of(u.logo), FixtureLibrary::sidecar_text(u.logo) + " ");
       },
       "image-logo", false, "metadata_version_conflict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateLibrary u;
    // The change comes before both the snapshot and the version, so a right version means the
    // digest of the sidecar as changed, and the comparison below sees only what the update did.
    c.change(u);
    const Snapshot before = snapshot(u.lib, u.logo);
    platform::FaultyFileOps ops;
    auto updated =
        update_asset(u.lib.root().native(), c.id, c.right_version ? u.version() : "", label_patch("新しい名前"), ops);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().code, c.code) << updated.error().message;
    EXPECT_FALSE(touched_anything(ops));
    EXPECT_EQ(snapshot(u.lib, u.logo), before);
  }
}

TEST(UpdateAsset, TellsAnEditedSidecarFromACatalogThatDisagrees) {
  {
    UpdateLibrary u;
    // Taken before the edit, as by a client that opened the asset earlier. Sidecar and catalog
    // then receive the same edit, so the library still validates and the old digest is the only
    // thing wrong.
    const std::string version = u.version();
    domain::AssetMetadata edited = domain::copy_asset_metadata(u.logo);
    edited.label = "手で編集";
    u.lib.write(FixtureLibrary::sidecar_of(u.logo), FixtureLibrary::sidecar_text(edited));
    u.lib.write_catalog({edited, u.mark});
    auto updated = update_asset(u.lib.root().native(), "image-logo", version, label_patch("x"));
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(),
              domain::LibraryError("metadata_version_conflict", std::string(edited_elsewhere), u.sidecar_file()));
  }
  {
    UpdateLibrary u;
    domain::AssetMetadata edited = domain::copy_asset_metadata(u.logo);
    edited.description = "カタログだけ編集";
    u.lib.write_catalog({edited, u.mark});
    // The version is the current one here, so it cannot be what stops the update.
    auto updated = update_asset(u.lib.root().native(), "image-logo", u.version(), label_patch("x"));
    ASSERT_FALSE(updated);
    // The library no longer validates (catalog and sidecar differ), which the update checks first.
    EXPECT_EQ(updated.error().code, "library_invalid");
  }
}

TEST(UpdateAsset, RewritesTheSidecarAndTheCatalogAndAnswersTheNewVersion) {
  UpdateLibrary u;
  domain::AssetMetadataPatch patch = label_patch("新しい名前");
  // Repeated tags must reach the files as given, since a patch does not remove duplicates.
  patch.tags = std::vector<std::string>{"重複", "重複"};
  platform::FaultyFileOps ops;
  auto updated = update_asset(u.lib.root().native(), "image-logo", u.version(), patch, ops);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->metadata.label, "新しい名前");
  EXPECT_EQ(updated->metadata.tags, (std::vector<std::string>{"重複", "重複"}));
  EXPECT_EQ(updated->asset_count, 2u);
  const std::string sidecar = testing::file_content(u.lib.path(FixtureLibrary::sidecar_of(u.logo)));
  EXPECT_EQ(sidecar, FixtureLibrary::sidecar_text(updated->metadata));
  // The answer holds the digest of the sidecar just written, so a caller can pass it to the next
  // update without reading the file again.
  EXPECT_EQ(updated->metadata_version, platform::sha256_hex(sidecar));
  EXPECT_EQ(testing::file_content(u.lib.path("public/catalog.json")),
            FixtureLibrary::catalog_text({updated->metadata, u.mark}));
  // After success the root holds its two directories and nothing else: the journal and other
  // working files are gone.
  EXPECT_EQ(testing::entry_names(u.lib.root()), (std::vector<std::string>{"accounts", "public"}));

  // The journal is written only after the lock is taken and the sidecar was read and compared.
  const auto lines = ops.call_lines();
  // Gives the position of the first call line that contains the text, or the number of lines when
  // there is none. That is why the lock is first asserted to lie below the size.
  const auto first = [&](std::string_view needle) {
    return std::ranges::find_if(lines,
                                [&](const std::string& line) { return line.find(needle) != std::string::npos; }) -
           lines.begin();
  };
  ASSERT_LT(first(".lock"), static_cast<std::ptrdiff_t>(lines.size()));
  EXPECT_LT(first(".lock"), first("logo.png.asset.json"));
  // The arrow narrows the search to the rename that puts the journal under its final name.
  EXPECT_LT(first("logo.png.asset.json"), first("-> " + std::string(registration_journal_name)));
}

// The catalog is rebuilt from what the first validation read; a sidecar edited by someone who
// ignores the lock after that validation is not taken into the new catalog unseen: the validation
// after publishing reads the disk and the update does not stand.
TEST(UpdateAsset, ASidecarEditedAfterTheFirstValidationIsCaughtAfterPublishing) {
  // The twin can act before the nth call of a kind, so a trial run on an identical library finds
  // that number. It counts `openat` calls from 1 up to the first one on the logo's sidecar; 0
  // means that none was seen, which the assertion below turns into a failure. The number holds for
  // the second run because files and arguments are the same.
  const auto openat_of_the_sidecar_read = [] {
    UpdateLibrary u;
    platform::FaultyFileOps ops;
    auto probed = update_asset(u.lib.root().native(), "image-logo", u.version(), label_patch("新しい名前"), ops);
    EXPECT_TRUE(probed) << probed.error().message;
    int nth = 0;
    for (const platform::FileCall& call : ops.calls()) {
      if (call.op != platform::FileOp::openat) continue;
      ++nth;
      if (call.subject.ends_with("logo.png.asset.json")) return nth;
    }
    return 0;
  }();
  ASSERT_GT(openat_of_the_sidecar_read, 0);

  UpdateLibrary u;
  const std::string catalog_before = testing::file_content(u.lib.path("public/catalog.json"));
  // The edit goes to the other asset. Changing the logo's own sidecar would be caught by the
  // digest comparison, long before anything is published.
  domain::AssetMetadata edited = domain::copy_asset_metadata(u.mark);
  edited.label = "手で編集";
  platform::FaultyFileOps ops;
  // The edit happens inside the update, just before the chosen `openat`. The lambda captures by
  // reference, so `u` and `edited` have to outlive the call.
  ops.before(platform::FileOp::openat, openat_of_the_sidecar_read,
             [&] { u.lib.write(FixtureLibrary::sidecar_of(u.mark), FixtureLibrary::sidecar_text(edited)); });
  auto updated = update_asset(u.lib.root().native(), "image-logo", u.version(), label_patch("新しい名前"), ops);
  ASSERT_FALSE(updated);
  // The rollback restores the catalog and the sidecar, then finds the foreign edit still there.
  EXPECT_EQ(updated.error().code, "registration_rollback_failed") << updated.error().message;
  // The update's own changes are undone to the byte, even though the error says that the rollback
  // failed: what remains is the foreign edit, which the update did not make.
  EXPECT_EQ(testing::file_content(u.lib.path("public/catalog.json")), catalog_before);
  EXPECT_EQ(testing::file_content(u.lib.path(FixtureLibrary::sidecar_of(u.logo))),
            FixtureLibrary::sidecar_text(u.logo));
}

// The sidecar of a collection lies inside its directory under a fixed name, not beside a file, so
// the update must find another path and rebuild the catalog from it.
TEST(UpdateAsset, ACollectionRewritesItsCollectionSidecar) {
  UpdateLibrary u;
  const std::vector<testing::Frame> frames = {{"0001.png", "frame one"}};
  const domain::AssetMetadata frames_asset = FixtureLibrary::collection("image-frames", "image", "frames", frames);
  u.lib.add_collection(frames_asset, frames);
  u.lib.write_catalog();
  const std::string version =
      platform::sha256_hex(testing::file_content(u.lib.path(FixtureLibrary::sidecar_of(frames_asset))));
  auto updated = update_asset(u.lib.root().native(), "image-frames", version, label_patch("連番"));
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(testing::file_content(u.lib.path("public/images/frames/collection.asset.json")),
            FixtureLibrary::sidecar_text(updated->metadata));
  EXPECT_TRUE(validate_canonical_library(u.lib.root()).ok);
}

// --- register_asset ----------------------------------------------------------------------------

struct RegisterLibrary {
  RegisterLibrary() {
    lib.add(logo, png);
    lib.write_catalog();
    // Holds the same bytes as the logo, so the default `input()` is a duplicate of `image-logo`
    // and needs consent to be merged.
    source = sources.write("source.png", png);
  }
  // The default name is free: it leads to `image-new-logo` and /images/new-logo.png, which no
  // asset of the fixture holds. Tests pass another name to provoke a conflict.
  domain::RegistrationInput input(std::string filename = "new-logo.png") const {
    domain::RegistrationInput in;
    in.source_path = source.native();
    in.type = "image";
    in.filename = std::move(filename);
    in.account_scopes = {"acme"};
    in.label = "新しいロゴ";
    in.description = "登録テスト用の画像です。";
    in.tags = {"ロゴ"};
    in.provenance.source_type = "original";
    in.provenance.source = "撮影チーム";
    in.provenance.license_status = "verified";
    in.origin.account = "acme";
    return in;
  }
  std::string catalog_version() const {
    return platform::sha256_hex(testing::file_content(lib.path("public/catalog.json")));
  }

  std::string png = testing::media_file("still.png");
  FixtureLibrary lib;
  testing::TempDir sources;
  fs::path source;
  domain::AssetMetadata logo = FixtureLibrary::single("image-logo", "image", "logo.png", png);
};

TEST(RegisterAsset, RefusesInTheOrderOfItsSteps) {
  RegisterLibrary r;
  // The id is `image-mark` but the file is other.png. An input named mark.png therefore finds its
  // id taken while its path is still free.
  domain::AssetMetadata mark = FixtureLibrary::single("image-mark", "image", "other.png", "mark bytes");
  r.lib.add(mark, "mark bytes");
  r.lib.write_catalog();
  const std::string checksum = platform::sha256_hex(r.png);
  // Taken after the catalog was written with the second asset; an earlier digest would make all
  // cases fail as a changed catalog.
  const std::string version = r.catalog_version();
  struct Case {
    std::string name;
    domain::RegistrationInput input;
    std::string checksum;
    std::string catalog_version;
    bool merge;
    std::string code;
  };
  domain::RegistrationInput missing_source = r.input();
  missing_source.source_path = (r.sources.path() / "gone.png").native();
  const std::vector<Case> cases = {
      // The catalog version is compared before the source is read again.
      {"stale catalog before missing source", missing_source, checksum, platform::sha256_hex("older catalog"), true,
       "registration_catalog_changed"},
      {"empty catalog version", r.input(), checksum, "", true, "registration_catalog_changed"},
      {"empty checksum", r.input(), "", version, true, "registration_checksum_changed"},
      {"other checksum", r.input(), platform::sha256_hex("other"), version, true, "registration_checksum_changed"},
      {"duplicate without consent", r.input(), checksum, version, false, "duplicate_confirmation_required"},
      // Another asset holding the proposed id stops even a consented merge.
      {"duplicate and another holder", r.input("mark.png"), checksum, version, true,
       "registration_conflict_other_asset"},
  };
  // The cases share one library, which works only because a refusal changes nothing; the snapshot
  // comparison checks that after each of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot before = snapshot(r.lib, r.logo);
    platform::FaultyFileOps ops;
    auto registered = register_asset(r.lib.root().native(), c.input, c.checksum, c.catalog_version, c.merge, ops);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().code, c.code) << registered.error().message;
    EXPECT_FALSE(touched_anything(ops));
    EXPECT_EQ(snapshot(r.lib, r.logo), before);
  }
}

TEST(RegisterAsset, NamesTheHoldersOfATakenIdOrPath) {
  RegisterLibrary r;
  const fs::path other_source = r.sources.write("other.png", testing::media_file("still.jpg"));
  // The extension is no part of the id: logo.jpg and logo.png both lead to `image-logo`, although
  // /images/logo.jpg itself is free. The bytes differ from the logo's, so this is a conflict and
  // not a duplicate.
  domain::RegistrationInput in = r.input("logo.jpg");
  in.source_path = other_source.native();
  // "image-logo" is the proposed id of "logo.jpg" and belongs to the PNG.
  auto registered = register_asset(r.lib.root().native(), in, platform::sha256_hex(testing::media_file("still.jpg")),
                                   r.catalog_version(), true);
  ASSERT_FALSE(registered);
  EXPECT_EQ(
      registered.error(),
      domain::LibraryError("registration_id_conflict",
                           "生成予定ID「image-logo」は素材「image-logo」で使用済みです。ファイル名を変更してください。",
                           "/images/logo.png"));
}

TEST(RegisterAsset, ANewFileBecomesAnAssetAndAConsentedDuplicateIsMerged) {
  RegisterLibrary r;
  const fs::path jpeg = r.sources.write("photo.jpg", testing::media_file("still.jpg"));
  domain::RegistrationInput fresh = r.input("new-photo.jpg");
  fresh.source_path = jpeg.native();
  // No consent is given and none is needed, because no asset has these bytes.
  auto added = register_asset(r.lib.root().native(), fresh, platform::sha256_hex(testing::media_file("still.jpg")),
                              r.catalog_version(), false);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_FALSE(added->deduplicated);
  EXPECT_EQ(added->metadata.id, "image-new-photo");
  EXPECT_EQ(added->asset_count, 2u);
  EXPECT_EQ(testing::file_content(r.lib.path("public/images/new-photo.jpg")), testing::media_file("still.jpg"));

  // The catalog version is computed again here, since the first registration rewrote the catalog.
  // With the earlier one this call would end in `registration_catalog_changed`.
  auto merged =
      register_asset(r.lib.root().native(), r.input(), platform::sha256_hex(r.png), r.catalog_version(), true);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_TRUE(merged->deduplicated);
  EXPECT_EQ(merged->metadata.id, "image-logo");
  // Still two, the logo and the photo: a merge adds no entry, only the offered path as the last
  // alias.
  EXPECT_EQ(merged->asset_count, 2u);
  EXPECT_FALSE(fs::exists(r.lib.path("public/images/new-logo.png")));
  EXPECT_EQ(merged->metadata.aliases.back(), "/images/new-logo.png");
  EXPECT_TRUE(validate_canonical_library(r.lib.root()).ok);
}

TEST(RegistrationFileName, TheLongestAcceptedNameCanBeRegisteredAndUpdated) {
  // ".{name}.asset.json.registration-{pid}-{n}.tmp" with the largest process id and counter must
  // fit in one name of 255 bytes.
  const std::string longest = std::string(190, 'a') + ".png";
  const domain::LibraryError too_long("unsafe_filename", "ファイル名は 194 バイト以下で指定してください。");
  ASSERT_TRUE(split_registration_filename(longest));
  // The names have 195, 217, 255 and 304 bytes. The first is just over the limit; the third would
  // still fit as a file name by itself, but not with what staging puts around it.
  for (const std::string& refused : {std::string(191, 'a') + ".png", std::string(213, 'a') + ".png",
                                     std::string(251, 'a') + ".png", std::string(300, 'a') + ".png"}) {
    SCOPED_TRACE(refused.size());
    auto got = split_registration_filename(refused);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), too_long);
  }

  FixtureLibrary lib;
  lib.write_catalog();
  testing::TempDir sources;
  domain::RegistrationInput input;
  input.source_path = sources.write("source.png", testing::media_file("still.png")).native();
  input.type = "image";
  input.filename = longest;
  input.account_scopes = {"all"};
  input.label = "長い名前の画像";
  input.description = "名前の長さの上限を確かめる画像です。";
  input.provenance.source_type = "original";
  input.provenance.source = "撮影チーム";
  input.provenance.license_status = "verified";
  input.origin.account = "acme";
  // The name then goes through the real steps, because only they create the sidecar and staged
  // names derived from it. Checksum and catalog version are handed on from the preflight, as the
  // registration compares both again.
  auto preflight = preflight_registration(lib.root().native(), input);
  ASSERT_TRUE(preflight) << preflight.error().message;
  auto registered =
      register_asset(lib.root().native(), input, preflight->checksum.value, preflight->catalog_version, false);
  ASSERT_TRUE(registered) << registered.error().message;
  const std::string version =
      platform::sha256_hex(testing::file_content(lib.path("public/images/" + longest + ".asset.json")));
  domain::AssetMetadataPatch patch;
  patch.label = "長い名前の画像(改)";
  // The update stages the sidecar once more, so it needs the same room in the name as the
  // registration did.
  auto updated = update_asset(lib.root().native(), registered->metadata.id, version, patch);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->metadata.label, "長い名前の画像(改)");
  EXPECT_TRUE(validate_canonical_library(lib.root()).ok);
}

}  // namespace
}  // namespace library
