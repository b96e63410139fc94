/*
 * Checks how registration input is cleaned into asset metadata and how a proposed asset is
 * compared with one already in the library. The list rules come first, because the metadata
 * builder's and the merge diff's expected results follow from them: tags and similar lists are
 * trimmed and made unique, while account scopes follow rules of their own. The last test settles
 * which conflicting asset, if any, stands in the way of merging into a duplicate.
 */
#include "library/registration/registration_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace library {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ListRules, UniqueNonEmptyValuesTrimUnicodeSpace) {
  // Trimming comes before the empty and duplicate checks: " 法律 " and "法律" become one value, and
  // the lone ideographic space becomes empty and is dropped. The first occurrence sets the order.
  // Full-width Ａ and plain A stay separate, so no width folding takes place.
  EXPECT_THAT(unique_nonempty_values({" 法律 ", "法律", "背景", "\u3000", "\u00a0背景\t", "Ａ", "A"}),
              ElementsAre("法律", "背景", "Ａ", "A"));
  EXPECT_THAT(unique_nonempty_values({}), IsEmpty());
}

TEST(ListRules, MergedUniqueValuesKeepEverythingOnce) {
  // Unlike unique_nonempty_values, this neither trims nor drops empty values: "" and " c" survive
  // as they are, in order of first appearance across both lists.
  EXPECT_THAT(merged_unique_values({"b", "", "a", "b"}, {"a", " c", ""}), ElementsAre("b", "", "a", " c"));
}

// A scope of "all" on either side replaces the whole list; otherwise the union is sorted.
TEST(ListRules, MergedScopesSortOrCollapseToAll) {
  EXPECT_THAT(merged_scopes({"b", "a"}, {"c"}), ElementsAre("a", "b", "c"));
  EXPECT_THAT(merged_scopes({"b", "a"}, {"a"}), ElementsAre("a", "b"));
  EXPECT_THAT(merged_scopes({"a"}, {"all"}), ElementsAre("all"));
  EXPECT_THAT(merged_scopes({"all", "x"}, {"y"}), ElementsAre("all"));
  // The byte values are B 0x42, _ 0x5F and a 0x61, which gives this order.
  EXPECT_THAT(merged_scopes({"B", "a", "_"}, {}), ElementsAre("B", "_", "a")) << "byte-wise, not by locale";
}

// Most members carry padding, repeats or empty values, so that each cleaning rule has something to
// act on.
domain::RegistrationInput input() {
  domain::RegistrationInput in;
  in.source_path = "/tmp/x.png";
  in.type = "image";
  in.filename = "legal-background.png";
  in.label = "\u3000法律背景 ";
  in.description = "\t説明\u00a0";
  in.account_scopes = {"x", "x", ""};
  in.tags = {" 法律 ", "法律", "背景", "\u3000"};
  in.recommended_uses = {"背景", " 背景"};
  in.avoid_uses = {""};
  in.aliases = {"/images/legal.png", "/images/legal.png "};
  // Filled by position: the fourth value is the creator, padded to show that provenance is not
  // trimmed.
  in.provenance = {"original", "studio", "owned", "  作者 ", std::nullopt, std::nullopt, {{"batch", 7}}};
  in.origin.account = "norbia";
  in.origin.episode_ids = {" ep-1", "ep-1", ""};
  in.origin.further = {{"note", "x"}};
  return in;
}

TEST(BuildRegistrationMetadata, CleansTheInputMemberByMember) {
  json::Value technical = {{"bytes", 10}, {"format", "png"}};
  // The id, path, technical data and checksum come from these arguments and not from the input.
  const domain::AssetMetadata m = build_registration_metadata(input(), "image-legal-background",
                                                              "/images/legal-background.png", technical,
                                                              domain::AssetChecksum{"sha256", std::string(64, 'a')});
  EXPECT_EQ(m.schema_version, 1u);
  EXPECT_EQ(m.id, "image-legal-background");
  EXPECT_EQ(m.label, "法律背景");
  EXPECT_EQ(m.description, "説明");
  EXPECT_EQ(m.type, "image");
  EXPECT_EQ(m.path, "/images/legal-background.png");
  // The input {"x", "x", ""} keeps its empty entry, which the tag rule would have dropped.
  EXPECT_THAT(m.account_scopes, ElementsAre("x", "")) << "scopes are only made unique";
  EXPECT_THAT(m.tags, ElementsAre("法律", "背景"));
  EXPECT_THAT(m.recommended_uses, ElementsAre("背景"));
  EXPECT_THAT(m.avoid_uses, IsEmpty());
  EXPECT_THAT(m.aliases, ElementsAre("/images/legal.png"));
  EXPECT_TRUE(json::equal(m.technical, technical));
  EXPECT_EQ(m.provenance.creator, "  作者 ") << "provenance is taken unchanged";
  EXPECT_EQ(m.provenance.further.at("batch"), 7);
  EXPECT_EQ(m.origin.account, "norbia");
  EXPECT_THAT(m.origin.episode_ids, ElementsAre("ep-1"));
  EXPECT_EQ(m.origin.further.at("note"), "x");
  EXPECT_EQ(m.checksum.value, std::string(64, 'a'));
  EXPECT_FALSE(m.collection);
  EXPECT_TRUE(m.further.empty());
}

domain::AssetMetadata asset(std::string id, std::string path) {
  domain::AssetMetadata m;
  m.id = std::move(id);
  m.path = std::move(path);
  return m;
}

TEST(RegistrationMergeDiff, ListsWhatTheExistingAssetLacks) {
  domain::AssetMetadata proposed = asset("image-new", "/images/new.png");
  proposed.account_scopes = {"c", "a"};
  proposed.tags = {"t1", "t2"};
  proposed.recommended_uses = {"u"};
  proposed.avoid_uses = {};
  proposed.aliases = {"/images/alias.png"};
  domain::AssetMetadata existing = asset("image-old", "/images/old.png");
  existing.account_scopes = {"b", "a"};
  existing.tags = {"t2"};
  existing.recommended_uses = {"u"};
  existing.aliases = {"/images/alias.png"};

  const domain::RegistrationMergeDiff diff = registration_merge_diff(proposed, existing);
  // The merged scopes are a, b, c; taking away the existing b and a leaves c.
  EXPECT_THAT(diff.account_scopes, ElementsAre("c")) << "in the merged order";
  EXPECT_THAT(diff.tags, ElementsAre("t1"));
  EXPECT_THAT(diff.recommended_uses, IsEmpty());
  EXPECT_THAT(diff.avoid_uses, IsEmpty());
  // The proposed alias is already present on the existing asset, so only the proposed path is new
  // to it.
  EXPECT_THAT(diff.aliases, ElementsAre("/images/new.png")) << "the offered path becomes an alias";

  existing.aliases.push_back("/images/new.png");
  EXPECT_THAT(registration_merge_diff(proposed, existing).aliases, IsEmpty());

  proposed.account_scopes = {"all"};
  // The merge collapses to "all", which the existing scopes lack, so it is the single addition.
  EXPECT_THAT(registration_merge_diff(proposed, existing).account_scopes, ElementsAre("all"));
  existing.account_scopes = {"b", "a"};
  proposed.account_scopes = {"a"};
  EXPECT_THAT(registration_merge_diff(proposed, existing).account_scopes, IsEmpty());
}

TEST(DuplicateOwnerConflict, OnlyAnotherAssetBlocksTheMerge) {
  domain::RegistrationPreflight preflight;
  preflight.id_conflict = asset("image-x", "/images/x.png");
  EXPECT_EQ(duplicate_owner_conflict(preflight), nullptr) << "no duplicate, nothing to merge into";

  // The two share an id but not a path, which shows that sameness is judged by id.
  preflight.duplicate = asset("image-x", "/images/old.png");
  EXPECT_EQ(duplicate_owner_conflict(preflight), nullptr) << "the id conflict is the duplicate itself";

  preflight.path_conflict = asset("image-other", "/images/x.png");
  ASSERT_NE(duplicate_owner_conflict(preflight), nullptr);
  EXPECT_EQ(duplicate_owner_conflict(preflight)->id, "image-other");

  // Both conflicts now differ from the duplicate, so the order in which they are looked at decides
  // the result.
  preflight.id_conflict = asset("image-third", "/images/t.png");
  EXPECT_EQ(duplicate_owner_conflict(preflight)->id, "image-third") << "the id conflict is reported first";
}

}  // namespace
}  // namespace library
