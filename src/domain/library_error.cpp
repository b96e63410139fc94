#include "domain/library_error.h"

namespace domain {

LibraryError LibraryError::at_path(const std::filesystem::path& where) && {
  path = display_path(where);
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
  out.reserve(phrase.size() + 2 + cause.size());
  out.append(phrase).append(": ").append(cause);
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or, when it is ill-formed,
// minus the length of its maximal well-formed prefix (at least 1), which one U+FFFD replaces.
int sequence_length(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (at >= bytes.size()) return -i;
    const unsigned char next = byte(at);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) return -i;
  }
  return length;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const int length = sequence_length(bytes);
    if (length > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(length)));
      bytes.remove_prefix(static_cast<std::size_t>(length));
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(static_cast<std::size_t>(-length));
    }
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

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
