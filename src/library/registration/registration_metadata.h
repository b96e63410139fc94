#pragma once
// The metadata a registration writes, built from the user's input, and what merging it into an
// existing asset of identical content would add. Pure functions; the preflight, the register entry,
// the metadata update and the duplicate merge share their list rules.
//
// "Unique" keeps the first occurrence and drops later values equal byte for byte (case and width
// count). The scope "all" marks an asset common to every account and absorbs every other scope.

#include <string>
#include <string_view>
#include <vector>

#include "domain/asset_inputs.h"
#include "domain/asset_metadata.h"
#include "json/json.h"

namespace library {

using TextList = std::vector<std::string>;

// The values trimmed of Unicode white space (U+3000 and U+00A0 included), empty ones dropped, made
// unique in input order.
TextList unique_nonempty_values(const TextList& values);

// The existing values followed by the added ones, made unique; nothing trimmed or dropped.
TextList merged_unique_values(const TextList& existing, const TextList& added);

// ["all"] when either list holds "all"; otherwise both lists made unique and sorted byte-wise (the
// existing order is not kept).
TextList merged_scopes(const TextList& existing, const TextList& added);

// The metadata of a new registration: labels trimmed, lists cleaned, schema version 1, no
// collection and no further keys.
domain::AssetMetadata build_registration_metadata(const domain::RegistrationInput& input, std::string proposed_id,
                                                  std::string proposed_path, json::Value technical,
                                                  domain::AssetChecksum checksum);

// What a merge of `proposed` into `existing` would add to each list. The aliases gain the public
// path under which the duplicate was offered, unless the existing asset has it already.
domain::RegistrationMergeDiff registration_merge_diff(const domain::AssetMetadata& proposed,
                                                      const domain::AssetMetadata& existing);

// The catalog entry that stops a merge into the duplicate: another asset holding the proposed id
// (or else the proposed path). None without a duplicate or when the conflicts are the duplicate
// itself. Points into `preflight`.
const domain::AssetMetadata* duplicate_owner_conflict(const domain::RegistrationPreflight& preflight);

}  // namespace library
