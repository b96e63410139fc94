/*
 * Writes an asset record as one flat JSON object and instantiates the readers and writers of the
 * metadata records. The string overload wraps its target in a compact writer and passes it to the
 * writer overload, which json::Codec also calls for records inside lists.
 */
#include "domain/asset_metadata.h"

namespace domain {

void write_asset_record(const AssetRecord& record, json::Writer& output) {
  output.begin_object();
  // Adds no braces of its own, so it must stay between begin_object and end_object.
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

AssetMetadata copy_asset_metadata(const AssetMetadata& record) { return record; }
AssetProvenance copy_asset_provenance(const AssetProvenance& record) { return record; }
AssetChecksum copy_asset_checksum(const AssetChecksum& record) { return record; }

}  // namespace domain

// Pairs with the header's extern template declarations; dropping a line here can leave its users
// with unresolved symbols at link time.
template struct json::RecordReader<domain::AssetProvenance>;
template struct json::RecordWriter<domain::AssetProvenance>;
template struct json::RecordReader<domain::AssetOrigin>;
template struct json::RecordWriter<domain::AssetOrigin>;
template struct json::RecordReader<domain::AssetChecksum>;
template struct json::RecordWriter<domain::AssetChecksum>;
template struct json::RecordReader<domain::AssetCollection>;
template struct json::RecordWriter<domain::AssetCollection>;
template struct json::RecordReader<domain::AssetMetadata>;
template struct json::RecordWriter<domain::AssetMetadata>;
