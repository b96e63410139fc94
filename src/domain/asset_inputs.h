#pragma once
// The argument records of the asset commands (`input`, `patch`, `query`), read by the command table
// with json::read_value, and the merge difference that a registration preflight writes back.
// The readers impose no content rule; the asset library interprets every value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/asset_metadata.h"
#include "json/json.h"
#include "json/record.h"

namespace domain {

// One media file proposed for the library with the metadata it is to get. Read only.
struct RegistrationInput {
  std::string source_path;
  std::string type;
  std::string filename;
  std::vector<std::string> account_scopes;
  std::string label;
  std::string description;
  std::vector<std::string> tags;
  std::vector<std::string> recommended_uses;
  std::vector<std::string> avoid_uses;
  std::vector<std::string> aliases;  // absent: empty; null is refused
  AssetProvenance provenance;
  AssetOrigin origin;
};

// The members of one asset that an update replaces, each as a whole. Absent and null are the same
// "not given"; an undeclared key is refused, so a misspelt member cannot pass as a no-op. Read only.
struct AssetMetadataPatch {
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> account_scopes;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> recommended_uses;
  std::optional<std::vector<std::string>> avoid_uses;
  std::optional<std::vector<std::string>> aliases;
  std::optional<AssetProvenance> provenance;
  std::optional<AssetOrigin> origin;
};

// One page of a library search. Read only.
struct AssetSearchQuery {
  std::string audience;
  std::string keyword;  // absent: empty; null is refused
  std::optional<std::string> account;
  std::optional<std::string> asset_type;
  std::uint64_t page = 0;
  std::optional<std::uint64_t> page_size;
};

// What merging a registration into its duplicate would add to each list. Written only.
struct RegistrationMergeDiff {
  std::vector<std::string> account_scopes;
  std::vector<std::string> tags;
  std::vector<std::string> recommended_uses;
  std::vector<std::string> avoid_uses;
  std::vector<std::string> aliases;
  friend bool operator==(const RegistrationMergeDiff&, const RegistrationMergeDiff&) = default;
};

// What a registration of `RegistrationInput` would do, as the preflight found it. Written only.
// The three neighbours are complete catalog entries, written as null when absent; `merge_diff`
// is present exactly when `duplicate` is.
struct RegistrationPreflight {
  AssetChecksum checksum;
  std::string catalog_version;
  json::Value technical;
  std::string proposed_id;
  std::string proposed_path;
  AssetMetadata proposed_metadata;
  std::optional<AssetMetadata> duplicate;
  std::optional<AssetMetadata> id_conflict;
  std::optional<AssetMetadata> path_conflict;
  std::optional<RegistrationMergeDiff> merge_diff;
};

// The result of `register_asset`: a merge into the duplicate (`deduplicated`) or a new asset, with
// the asset count of the validation that followed the publish.
struct RegistrationResult {
  bool deduplicated = false;
  AssetMetadata metadata;
  std::uint64_t asset_count = 0;
};

// The result of `update_asset`; `metadata_version` is the SHA-256 of the new sidecar bytes.
struct UpdateAssetResult {
  AssetMetadata metadata;
  std::string metadata_version;
  std::uint64_t asset_count = 0;
};

// The argument records are read with json::read_value; the merge difference is written with
// json::write_into (the five lists in declared order, empty ones as []).

// The registration command keeps the first record for the registration itself and hands this copy
// to the second preflight, which consumes what it is given.
// Named, so that the one place that copies the input, where a move would leave nothing, says so.
RegistrationInput copy_registration_input(const RegistrationInput& input);

// Writes the member "mergeDiff" into the object `output` is writing: the difference, or null when
// there is none (the member is always present).
void write_merge_diff_field(const std::optional<RegistrationMergeDiff>& diff, json::Writer& output);

void write_registration_preflight(const RegistrationPreflight& preflight, json::Writer& output);

namespace detail {
// The patch as its array form reads it: all nine elements must be there, each possibly null. The
// record framework applies one presence policy to both forms, and the patch needs "optional by
// key, positional by element"; this second description supplies the array half.
struct AssetMetadataPatchElements : AssetMetadataPatch {};
}  // namespace detail

}  // namespace domain

template <>
struct json::Record<domain::RegistrationInput> {
  using T = domain::RegistrationInput;
  static constexpr std::string_view name = "RegistrationInput";
  static constexpr auto members =
      std::make_tuple(json::field("sourcePath", &T::source_path), json::field("type", &T::type),
                      json::field("filename", &T::filename), json::field("accountScopes", &T::account_scopes),
                      json::field("label", &T::label), json::field("description", &T::description),
                      json::field("tags", &T::tags), json::field("recommendedUses", &T::recommended_uses),
                      json::field("avoidUses", &T::avoid_uses), json::field("aliases", &T::aliases, json::defaulted),
                      json::field("provenance", &T::provenance), json::field("origin", &T::origin));
};

namespace domain::detail {
template <class T, json::Read presence>
constexpr auto asset_metadata_patch_members() {
  using P = AssetMetadataPatch;
  using Text = std::optional<std::string>;
  using List = std::optional<std::vector<std::string>>;
  return std::make_tuple(json::field<T, Text>("label", &P::label, presence),
                         json::field<T, Text>("description", &P::description, presence),
                         json::field<T, List>("accountScopes", &P::account_scopes, presence),
                         json::field<T, List>("tags", &P::tags, presence),
                         json::field<T, List>("recommendedUses", &P::recommended_uses, presence),
                         json::field<T, List>("avoidUses", &P::avoid_uses, presence),
                         json::field<T, List>("aliases", &P::aliases, presence),
                         json::field<T, std::optional<AssetProvenance>>("provenance", &P::provenance, presence),
                         json::field<T, std::optional<AssetOrigin>>("origin", &P::origin, presence));
}
}  // namespace domain::detail

template <>
struct json::Record<domain::AssetMetadataPatch> {
  static constexpr std::string_view name = "AssetMetadataPatch";
  static constexpr auto members =
      domain::detail::asset_metadata_patch_members<domain::AssetMetadataPatch, json::optional>();
  static constexpr json::Unknown unknown = json::Unknown::refuse;
};

template <>
struct json::Record<domain::detail::AssetMetadataPatchElements> {
  static constexpr std::string_view name = "AssetMetadataPatch";
  // Required here means "the element must exist"; its value may still be null (std::optional).
  static constexpr auto members =
      domain::detail::asset_metadata_patch_members<domain::detail::AssetMetadataPatchElements, json::required>();
};

template <>
struct json::Codec<domain::AssetMetadataPatch> {
  template <class Source>
  static bool read(Source& in, domain::AssetMetadataPatch& out) {
    json::Kind kind = in.peek();
    if (kind == json::Kind::object) return json::read_record_object(in, out);
    if (kind == json::Kind::array) {
      domain::detail::AssetMetadataPatchElements elements;
      if (!json::read_record_array(in, elements)) return false;
      out = std::move(elements);
      return true;
    }
    if (kind == json::Kind::invalid) return false;
    return in.fail_type(json::expected_text<domain::AssetMetadataPatch>());
  }
};

template <>
struct json::Record<domain::AssetSearchQuery> {
  using T = domain::AssetSearchQuery;
  static constexpr std::string_view name = "AssetSearchQuery";
  static constexpr auto members =
      std::make_tuple(json::field("audience", &T::audience), json::field("keyword", &T::keyword, json::defaulted),
                      json::field("account", &T::account), json::field("assetType", &T::asset_type),
                      json::field("page", &T::page), json::field("pageSize", &T::page_size));
};

template <>
struct json::Record<domain::RegistrationMergeDiff> {
  using T = domain::RegistrationMergeDiff;
  static constexpr std::string_view name = "RegistrationMergeDiff";
  static constexpr auto members =
      std::make_tuple(json::field("accountScopes", &T::account_scopes), json::field("tags", &T::tags),
                      json::field("recommendedUses", &T::recommended_uses), json::field("avoidUses", &T::avoid_uses),
                      json::field("aliases", &T::aliases));
};

template <>
struct json::Codec<domain::RegistrationPreflight> {
  static void write(json::Writer& out, const domain::RegistrationPreflight& record) {
    domain::write_registration_preflight(record, out);
  }
};

template <>
struct json::Record<domain::RegistrationResult> {
  using T = domain::RegistrationResult;
  static constexpr std::string_view name = "RegistrationResult";
  static constexpr auto members = std::make_tuple(json::field("deduplicated", &T::deduplicated),
                                                  json::field("metadata", &T::metadata),
                                                  json::field("assetCount", &T::asset_count));
};

template <>
struct json::Record<domain::UpdateAssetResult> {
  using T = domain::UpdateAssetResult;
  static constexpr std::string_view name = "UpdateAssetResult";
  static constexpr auto members = std::make_tuple(json::field("metadata", &T::metadata),
                                                  json::field("metadataVersion", &T::metadata_version),
                                                  json::field("assetCount", &T::asset_count));
};

// Compiled once, in asset_inputs.cpp.
extern template struct json::RecordReader<domain::RegistrationInput>;
extern template struct json::RecordWriter<domain::RegistrationInput>;
extern template struct json::RecordReader<domain::AssetSearchQuery>;
extern template struct json::RecordWriter<domain::AssetSearchQuery>;
extern template struct json::RecordReader<domain::RegistrationMergeDiff>;
extern template struct json::RecordWriter<domain::RegistrationMergeDiff>;
extern template struct json::RecordReader<domain::RegistrationResult>;
extern template struct json::RecordWriter<domain::RegistrationResult>;
extern template struct json::RecordReader<domain::UpdateAssetResult>;
extern template struct json::RecordWriter<domain::UpdateAssetResult>;
