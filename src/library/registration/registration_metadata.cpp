/*
 * Cleans and merges the text lists of an asset's metadata, and builds on those rules the new
 * record, the preview of a merge and the test for what blocks one. Two helpers carry the list
 * work: one appends values not seen before, the other keeps what a second list lacks. Both
 * preserve input order; only the merged scopes are sorted.
 */
#include "library/registration/registration_metadata.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "platform/text.h"

namespace library {

namespace {

bool contains(const TextList& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Appends each value not yet in `out`.
void append_unique(TextList& out, std::unordered_set<std::string_view>& seen, const TextList& values) {
  for (const std::string& value : values) {
    // `seen` holds views into the source strings, not into `out`, whose growth would move short
    // strings and leave the views dangling. The source lists must therefore outlive `seen`.
    if (seen.insert(value).second) out.push_back(value);
  }
}

TextList made_unique(const TextList& values) {
  TextList out;
  std::unordered_set<std::string_view> seen;
  append_unique(out, seen, values);
  return out;
}

// The values of `values` that `existing` does not hold, in their order.
TextList missing_from(const TextList& values, const TextList& existing) {
  const std::unordered_set<std::string_view> present(existing.begin(), existing.end());
  TextList out;
  for (const std::string& value : values) {
    // Repeats within `values` are kept: ["a", "a"] against an empty list gives both. A caller that
    // wants each value once passes a list already made unique.
    if (!present.contains(value)) out.push_back(value);
  }
  return out;
}

}  // namespace

TextList unique_nonempty_values(const TextList& values) {
  TextList trimmed;
  trimmed.reserve(values.size());
  for (const std::string& value : values) {
    const std::string_view kept = platform::trim_unicode_space(value);
    if (!kept.empty()) trimmed.emplace_back(kept);
  }
  // Duplicates are dropped only after trimming, so " a" and "a" become one value.
  return made_unique(trimmed);
}

TextList merged_unique_values(const TextList& existing, const TextList& added) {
  TextList out;
  std::unordered_set<std::string_view> seen;
  append_unique(out, seen, existing);
  append_unique(out, seen, added);
  return out;
}

TextList merged_scopes(const TextList& existing, const TextList& added) {
  // Tested before the merge, so ["x"] with ["all"] gives ["all"], not both.
  if (contains(existing, "all") || contains(added, "all")) return {"all"};
  TextList out = merged_unique_values(existing, added);
  std::stable_sort(out.begin(), out.end());
  return out;
}

domain::AssetMetadata build_registration_metadata(const domain::RegistrationInput& input, std::string proposed_id,
                                                  std::string proposed_path, json::Value technical,
                                                  domain::AssetChecksum checksum) {
  domain::AssetMetadata metadata;
  metadata.schema_version = 1;
  metadata.id = std::move(proposed_id);
  metadata.label = std::string(platform::trim_unicode_space(input.label));
  metadata.description = std::string(platform::trim_unicode_space(input.description));
  metadata.type = input.type;
  metadata.path = std::move(proposed_path);
  // Scopes are only made unique, neither trimmed nor dropped when blank, unlike the lists below.
  metadata.account_scopes = made_unique(input.account_scopes);
  metadata.tags = unique_nonempty_values(input.tags);
  metadata.recommended_uses = unique_nonempty_values(input.recommended_uses);
  metadata.avoid_uses = unique_nonempty_values(input.avoid_uses);
  metadata.aliases = unique_nonempty_values(input.aliases);
  metadata.technical = std::move(technical);
  metadata.provenance = domain::copy_asset_provenance(input.provenance);
  metadata.origin = input.origin;
  // Must follow the copy of the whole origin, which would otherwise put the uncleaned ids back.
  metadata.origin.episode_ids = unique_nonempty_values(input.origin.episode_ids);
  metadata.checksum = std::move(checksum);
  return metadata;
}

domain::RegistrationMergeDiff registration_merge_diff(const domain::AssetMetadata& proposed,
                                                      const domain::AssetMetadata& existing) {
  domain::RegistrationMergeDiff diff;
  // Compares the merged scopes, not the proposed ones: existing ["all"] with proposed ["x"] adds
  // nothing, while existing ["x"] with proposed ["all"] adds "all".
  diff.account_scopes =
      missing_from(merged_scopes(existing.account_scopes, proposed.account_scopes), existing.account_scopes);
  diff.tags = missing_from(proposed.tags, existing.tags);
  diff.recommended_uses = missing_from(proposed.recommended_uses, existing.recommended_uses);
  diff.avoid_uses = missing_from(proposed.avoid_uses, existing.avoid_uses);
  TextList offered = proposed.aliases;
  offered.push_back(proposed.path);
  // The path may already be among the proposed aliases, so the list is made unique again before
  // the comparison.
  diff.aliases = missing_from(made_unique(offered), existing.aliases);
  return diff;
}

const domain::AssetMetadata* duplicate_owner_conflict(const domain::RegistrationPreflight& preflight) {
  if (!preflight.duplicate) return nullptr;
  const std::string& owner = preflight.duplicate->id;
  // A conflict with the duplicate's own id is no obstacle, as the merge goes into that very asset.
  // The id conflict is tested first and wins when both belong to others.
  if (preflight.id_conflict && preflight.id_conflict->id != owner) return &*preflight.id_conflict;
  if (preflight.path_conflict && preflight.path_conflict->id != owner) return &*preflight.path_conflict;
  return nullptr;
}

}  // namespace library
