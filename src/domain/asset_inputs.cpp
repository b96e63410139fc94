/*
 * Writes the registration preflight as JSON by hand and compiles the record readers and writers of
 * the asset commands. The preflight has no member table; its codec in the header calls the
 * function here, so this code alone fixes its keys and their order.
 */
#include "domain/asset_inputs.h"

namespace domain {

RegistrationInput copy_registration_input(const RegistrationInput& input) { return input; }

// Call it only between `begin_object` and `end_object`, since it emits a key.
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
  // The whole optional is passed, so an absent neighbour still yields its key, as
  // `"duplicate":null`.
  json::write_to(output, preflight.duplicate);
  output.key("idConflict");
  json::write_to(output, preflight.id_conflict);
  output.key("pathConflict");
  json::write_to(output, preflight.path_conflict);
  write_merge_diff_field(preflight.merge_diff, output);
  output.end_object();
}

}  // namespace domain

// A record declared `extern template` in the header needs its pair here, or linking fails.
template struct json::RecordReader<domain::RegistrationInput>;
template struct json::RecordWriter<domain::RegistrationInput>;
template struct json::RecordReader<domain::AssetSearchQuery>;
template struct json::RecordWriter<domain::AssetSearchQuery>;
template struct json::RecordReader<domain::RegistrationMergeDiff>;
template struct json::RecordWriter<domain::RegistrationMergeDiff>;
template struct json::RecordReader<domain::RegistrationResult>;
template struct json::RecordWriter<domain::RegistrationResult>;
template struct json::RecordReader<domain::UpdateAssetResult>;
template struct json::RecordWriter<domain::UpdateAssetResult>;
