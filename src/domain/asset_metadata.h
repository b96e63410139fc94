#pragma once
// One asset of the shared library as its sidecar and the catalog hold it, with the four records
// nested inside, and the record the interface lists for it. The readers check only the JSON form;
// every value rule (schema version, id form, known types, digest) is the asset library's.
//
// `AssetMetadata`, `AssetProvenance` and `AssetOrigin` keep the keys they do not declare and write
// them back after their own members, in byte-wise order: the library files are shared with other
// tools, and what those tools add must survive an edit made here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/record.h"

namespace domain {

struct AssetProvenance {
  std::string source_type;
  std::string source;
  // Free text here; the library decides which statuses it accepts.
  std::string license_status;
  // An empty text is present and written; only absent or null gives none.
  std::optional<std::string> creator;
  std::optional<std::string> license;
  std::optional<std::string> landing_url;
  json::Object further;
};

struct AssetOrigin {
  std::string account;
  std::vector<std::string> episode_ids;
  json::Object further;
};

// Undeclared keys are dropped: nothing but the digest belongs here.
struct AssetChecksum {
  std::string algorithm;
  std::string value;
  friend bool operator==(const AssetChecksum&, const AssetChecksum&) = default;
};

struct AssetCollection {
  std::string pattern;
  std::uint64_t frame_count = 0;
  bool duplicate_content_allowed = false;
  friend bool operator==(const AssetCollection&, const AssetCollection&) = default;
};

// No operator==: `technical` and the further keys compare by JSON kind (1 and 1.0 differ), which
// nlohmann's own comparison does not do. Use json::equal, which walks the description.
struct AssetMetadata {
  std::uint32_t schema_version = 0;
  std::string id;
  std::string label;
  std::string description;
  std::string type;
  std::string path;
  std::vector<std::string> account_scopes;
  std::vector<std::string> tags;
  std::vector<std::string> recommended_uses;
  std::vector<std::string> avoid_uses;
  std::vector<std::string> aliases;
  // Any JSON value; null is a value of its own and is written back as null.
  json::Value technical;
  AssetProvenance provenance;
  AssetOrigin origin;
  AssetChecksum checksum;
  std::optional<AssetCollection> collection;
  json::Object further;
};

// Written only. The metadata's members (its further keys included) stand at the record's own level,
// followed by the three members the library computes. A further key named like one of those three
// therefore occurs twice in the output, the further key first: the metadata is written as it was
// read, not merged into a map that would silently drop one of the two.
struct AssetRecord {
  AssetMetadata metadata;
  std::optional<std::string> preview_path;     // written as null when absent
  std::string metadata_path;
  std::optional<std::string> metadata_version;  // written as null when absent
};

// Read, written and compared through the descriptions below: json::read_text / json::read_value
// (from text, errors end with " at line L column C"; from a parsed value, without a position),
// json::write_into (compact command results, the pretty library files), json::write_record_file_text
// (the bytes of a sidecar file: two spaces per level and one final "\n"), json::to_value (a generic
// object with the writer's members and omissions, for the schema check) and json::equal (lists by
// position, `technical` and further keys as JSON values of the same kind whatever order their keys
// were read in, optional members by presence and value).

// Compact only: the snapshot and the search page write their asset lists with it.
void write_asset_record(const AssetRecord& record, std::string& output);
void write_asset_record(const AssetRecord& record, json::Writer& output);

// Deep, independent copies (the records own every part, so a copy shares nothing).
// Named, so that each place keeping a catalog entry while it hands out another is found by one search.
AssetMetadata copy_asset_metadata(const AssetMetadata& record);
// Named, so that the metadata built from an input shows it copies the provenance the input keeps.
AssetProvenance copy_asset_provenance(const AssetProvenance& record);
// Named, so that the proposed metadata shows it copies the checksum the preflight keeps and answers.
AssetChecksum copy_asset_checksum(const AssetChecksum& record);

}  // namespace domain

template <>
struct json::Record<domain::AssetProvenance> {
  using T = domain::AssetProvenance;
  static constexpr std::string_view name = "AssetProvenance";
  static constexpr auto members =
      std::make_tuple(json::field("sourceType", &T::source_type), json::field("source", &T::source),
                      json::field("licenseStatus", &T::license_status), json::field("creator", &T::creator),
                      json::field("license", &T::license), json::field("landingUrl", &T::landing_url));
  static constexpr auto further = json::further_keys(&T::further);
};

template <>
struct json::Record<domain::AssetOrigin> {
  using T = domain::AssetOrigin;
  static constexpr std::string_view name = "AssetOrigin";
  static constexpr auto members =
      std::make_tuple(json::field("account", &T::account), json::field("episodeIds", &T::episode_ids));
  static constexpr auto further = json::further_keys(&T::further);
};

template <>
struct json::Record<domain::AssetChecksum> {
  using T = domain::AssetChecksum;
  static constexpr std::string_view name = "AssetChecksum";
  static constexpr auto members =
      std::make_tuple(json::field("algorithm", &T::algorithm), json::field("value", &T::value));
};

template <>
struct json::Record<domain::AssetCollection> {
  using T = domain::AssetCollection;
  static constexpr std::string_view name = "AssetCollection";
  static constexpr auto members =
      std::make_tuple(json::field("pattern", &T::pattern), json::field("frameCount", &T::frame_count),
                      json::field("duplicateContentAllowed", &T::duplicate_content_allowed));
};

template <>
struct json::Record<domain::AssetMetadata> {
  using T = domain::AssetMetadata;
  static constexpr std::string_view name = "AssetMetadata";
  static constexpr auto members = std::make_tuple(
      json::field("schemaVersion", &T::schema_version), json::field("id", &T::id), json::field("label", &T::label),
      json::field("description", &T::description), json::field("type", &T::type), json::field("path", &T::path),
      json::field("accountScopes", &T::account_scopes), json::field("tags", &T::tags),
      json::field("recommendedUses", &T::recommended_uses), json::field("avoidUses", &T::avoid_uses),
      json::field("aliases", &T::aliases), json::field("technical", &T::technical),
      json::field("provenance", &T::provenance), json::field("origin", &T::origin),
      json::field("checksum", &T::checksum), json::field("collection", &T::collection));
  static constexpr auto further = json::further_keys(&T::further);
};

// Write-only: no reader exists, so json::read_value<AssetRecord> does not compile.
template <>
struct json::Codec<domain::AssetRecord> {
  static void write(json::Writer& out, const domain::AssetRecord& record) { domain::write_asset_record(record, out); }
};

// Compiled once, in asset_metadata.cpp.
extern template struct json::RecordReader<domain::AssetProvenance>;
extern template struct json::RecordWriter<domain::AssetProvenance>;
extern template struct json::RecordReader<domain::AssetOrigin>;
extern template struct json::RecordWriter<domain::AssetOrigin>;
extern template struct json::RecordReader<domain::AssetChecksum>;
extern template struct json::RecordWriter<domain::AssetChecksum>;
extern template struct json::RecordReader<domain::AssetCollection>;
extern template struct json::RecordWriter<domain::AssetCollection>;
extern template struct json::RecordReader<domain::AssetMetadata>;
extern template struct json::RecordWriter<domain::AssetMetadata>;
