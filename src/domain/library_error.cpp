/*
 * Builds the error value of a failed command and writes the validation records as JSON. An error
 * gains its optional members through chained builders and becomes a generic object member by
 * member, while issues and health results are written through their descriptions in the header.
 */
#include "domain/library_error.h"

#include "platform/text.h"

namespace domain {

LibraryError LibraryError::at_path(const std::filesystem::path& where) && {
  path = display_path(where);
  // Inside an && method *this is still an lvalue, so without std::move the strings would be copied
  // into the result.
  return std::move(*this);
}

LibraryError LibraryError::at_path_text(std::string where) && {
  path = std::move(where);
  return std::move(*this);
}

LibraryError LibraryError::at_asset(std::string asset) && {
  asset_id = std::move(asset);
  return std::move(*this);
}

LibraryError LibraryError::at_field(std::string member) && {
  field = std::move(member);
  return std::move(*this);
}

std::string with_cause(std::string_view phrase, std::string_view cause) {
  std::string out;
  // The 2 is the length of ": "; a 10-byte phrase with a 5-byte cause reserves 17 bytes, so the
  // appends below do not reallocate.
  out.reserve(phrase.size() + 2 + cause.size());
  out.append(phrase).append(": ").append(cause);
  return out;
}

std::string display_path(const std::filesystem::path& path) { return platform::lossy_utf8(path.native()); }

json::Value library_error_to_value(const LibraryError& error) {
  json::Value value = json::Value::object();
  value["code"] = error.code;
  value["message"] = error.message;
  if (error.path) value["path"] = *error.path;
  if (error.asset_id) value["assetId"] = *error.asset_id;
  if (error.field) value["field"] = *error.field;
  return value;
}

void write_validation_issue(const ValidationIssue& issue, std::string& output) {
  json::Writer out(output);
  json::write_to(out, issue);
}

void write_library_health(const LibraryHealth& health, std::string& output) {
  json::Writer out(output);
  json::write_to(out, health);
}

}  // namespace domain

template struct json::RecordReader<domain::ValidationIssue>;
template struct json::RecordWriter<domain::ValidationIssue>;
template struct json::RecordReader<domain::LibraryHealth>;
template struct json::RecordWriter<domain::LibraryHealth>;
