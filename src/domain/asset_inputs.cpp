#include "domain/asset_inputs.h"

namespace domain {

std::expected<RegistrationInput, json::Error> registration_input_from_value(const json::Value& value) {
  return json::read_value<RegistrationInput>(value);
}

std::expected<AssetMetadataPatch, json::Error> asset_metadata_patch_from_value(const json::Value& value) {
  return json::read_value<AssetMetadataPatch>(value);
}

std::expected<AssetSearchQuery, json::Error> asset_search_query_from_value(const json::Value& value) {
  return json::read_value<AssetSearchQuery>(value);
}

RegistrationInput copy_registration_input(const RegistrationInput& input) { return input; }

void write_registration_merge_diff(const RegistrationMergeDiff& diff, std::string& output) {
  json::Writer out(output, json::Form::compact);
  json::write_to(out, diff);
}

void write_merge_diff_field(const std::optional<RegistrationMergeDiff>& diff, json::Writer& output) {
  output.key("mergeDiff");
  json::write_to(output, diff);
}

void write_registration_preflight(const RegistrationPreflight& preflight, json::Writer& output) {
  output.begin_object();
  output.key("checksum");
  json::write_to(output, preflight.checksum);
  output.key("catalogVersion");
  output.value(preflight.catalog_version);
  output.key("technical");
  output.value(preflight.technical);
  output.key("proposedId");
  output.value(preflight.proposed_id);
  output.key("proposedPath");
  output.value(preflight.proposed_path);
  output.key("proposedMetadata");
  json::write_to(output, preflight.proposed_metadata);
  output.key("duplicate");
  json::write_to(output, preflight.duplicate);
  output.key("idConflict");
  json::write_to(output, preflight.id_conflict);
  output.key("pathConflict");
  json::write_to(output, preflight.path_conflict);
  write_merge_diff_field(preflight.merge_diff, output);
  output.end_object();
}

}  // namespace domain
