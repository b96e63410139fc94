#include "domain/asset_metadata.h"

#include <algorithm>
#include <utility>

namespace domain {

namespace {

template <class T>
void append_record(const T& record, std::string& output, json::Form form, int indent) {
  json::Writer out(output, form, indent);
  json::write_to(out, record);
}

}  // namespace

std::expected<AssetMetadata, json::Error> asset_metadata_from_text(std::string_view text) {
  return json::read_text<AssetMetadata>(text);
}
std::expected<AssetMetadata, json::Error> asset_metadata_from_value(const json::Value& value) {
  return json::read_value<AssetMetadata>(value);
}
std::expected<AssetProvenance, json::Error> asset_provenance_from_text(std::string_view text) {
  return json::read_text<AssetProvenance>(text);
}
std::expected<AssetProvenance, json::Error> asset_provenance_from_value(const json::Value& value) {
  return json::read_value<AssetProvenance>(value);
}
std::expected<AssetOrigin, json::Error> asset_origin_from_text(std::string_view text) {
  return json::read_text<AssetOrigin>(text);
}
std::expected<AssetOrigin, json::Error> asset_origin_from_value(const json::Value& value) {
  return json::read_value<AssetOrigin>(value);
}
std::expected<AssetChecksum, json::Error> asset_checksum_from_text(std::string_view text) {
  return json::read_text<AssetChecksum>(text);
}
std::expected<AssetChecksum, json::Error> asset_checksum_from_value(const json::Value& value) {
  return json::read_value<AssetChecksum>(value);
}
std::expected<AssetCollection, json::Error> asset_collection_from_text(std::string_view text) {
  return json::read_text<AssetCollection>(text);
}
std::expected<AssetCollection, json::Error> asset_collection_from_value(const json::Value& value) {
  return json::read_value<AssetCollection>(value);
}

void write_asset_metadata(const AssetMetadata& record, std::string& output, json::Form form, int indent) {
  append_record(record, output, form, indent);
}
void write_asset_metadata(const AssetMetadata& record, json::Writer& output) { json::write_to(output, record); }
void write_asset_provenance(const AssetProvenance& record, std::string& output, json::Form form, int indent) {
  append_record(record, output, form, indent);
}
void write_asset_provenance(const AssetProvenance& record, json::Writer& output) { json::write_to(output, record); }
void write_asset_origin(const AssetOrigin& record, std::string& output, json::Form form, int indent) {
  append_record(record, output, form, indent);
}
void write_asset_origin(const AssetOrigin& record, json::Writer& output) { json::write_to(output, record); }
void write_asset_checksum(const AssetChecksum& record, std::string& output, json::Form form, int indent) {
  append_record(record, output, form, indent);
}
void write_asset_checksum(const AssetChecksum& record, json::Writer& output) { json::write_to(output, record); }
void write_asset_collection(const AssetCollection& record, std::string& output, json::Form form, int indent) {
  append_record(record, output, form, indent);
}
void write_asset_collection(const AssetCollection& record, json::Writer& output) { json::write_to(output, record); }

std::string asset_metadata_file_text(const AssetMetadata& record) { return json::write_record_file_text(record); }

void write_asset_record(const AssetRecord& record, json::Writer& output) {
  output.begin_object();
  json::write_members(output, record.metadata);
  output.key("previewPath");
  json::write_to(output, record.preview_path);
  output.key("metadataPath");
  json::write_to(output, record.metadata_path);
  output.key("metadataVersion");
  json::write_to(output, record.metadata_version);
  output.end_object();
}

void write_asset_record(const AssetRecord& record, std::string& output) {
  json::Writer out(output, json::Form::compact);
  write_asset_record(record, out);
}

json::Value asset_metadata_to_value(const AssetMetadata& record) { return json::to_value(record); }

AssetMetadata copy_asset_metadata(const AssetMetadata& record) { return record; }
AssetProvenance copy_asset_provenance(const AssetProvenance& record) { return record; }
AssetChecksum copy_asset_checksum(const AssetChecksum& record) { return record; }

bool json_objects_equal(const json::Object& a, const json::Object& b) {
  // Both maps hold their keys sorted, so equal objects line up entry by entry.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.first == y.first && json::equal(x.second, y.second);
         });
}

bool asset_provenance_equal(const AssetProvenance& a, const AssetProvenance& b) {
  return a.source_type == b.source_type && a.source == b.source && a.license_status == b.license_status &&
         a.creator == b.creator && a.license == b.license && a.landing_url == b.landing_url &&
         json_objects_equal(a.further, b.further);
}

bool asset_origin_equal(const AssetOrigin& a, const AssetOrigin& b) {
  return a.account == b.account && a.episode_ids == b.episode_ids && json_objects_equal(a.further, b.further);
}

bool asset_metadata_equal(const AssetMetadata& a, const AssetMetadata& b) {
  return a.schema_version == b.schema_version && a.id == b.id && a.label == b.label &&
         a.description == b.description && a.type == b.type && a.path == b.path &&
         a.account_scopes == b.account_scopes && a.tags == b.tags && a.recommended_uses == b.recommended_uses &&
         a.avoid_uses == b.avoid_uses && a.aliases == b.aliases && json::equal(a.technical, b.technical) &&
         asset_provenance_equal(a.provenance, b.provenance) && asset_origin_equal(a.origin, b.origin) &&
         a.checksum == b.checksum && a.collection == b.collection && json_objects_equal(a.further, b.further);
}

}  // namespace domain
