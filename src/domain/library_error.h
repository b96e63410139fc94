#pragma once
// The error record of the library-side commands, and the result records of a whole-library
// validation. They do no input or output of their own: the areas build them, the command table
// writes them as a command's error or result.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/record.h"

namespace domain {

// The failure of a library-side command. `code` names the failure (snake_case, by area), `message`
// is the Japanese text shown to the user; `path`, `asset_id` ("assetId") and `field` say what the
// failure concerns and are left out when absent. A present member is written even when empty.
struct LibraryError {
  std::string code;
  std::string message;
  std::optional<std::string> path;
  std::optional<std::string> asset_id;
  std::optional<std::string> field;

  LibraryError() = default;
  LibraryError(std::string code_, std::string message_) : code(std::move(code_)), message(std::move(message_)) {}
  LibraryError(std::string code_, std::string message_, std::optional<std::string> path_,
               std::optional<std::string> asset_id_ = std::nullopt, std::optional<std::string> field_ = std::nullopt)
      : code(std::move(code_)),
        message(std::move(message_)),
        path(std::move(path_)),
        asset_id(std::move(asset_id_)),
        field(std::move(field_)) {}

  // Builders for the optional members: LibraryError(code, message).at_path(p).at_field("appConfig").
  LibraryError at_path(const std::filesystem::path& where) &&;
  LibraryError at_path_text(std::string where) &&;
  LibraryError at_asset(std::string asset) &&;
  LibraryError at_field(std::string member) &&;

  friend bool operator==(const LibraryError&, const LibraryError&) = default;
};

// One finding of a library validation; `asset_id` stands before `path` in this record.
struct ValidationIssue {
  std::string code;
  std::string message;
  std::optional<std::string> asset_id;
  std::optional<std::string> path;
  std::optional<std::string> field;

  friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

// The result of a whole-library validation. `ok` is true exactly when `errors` is empty; the
// validation that fills the record keeps the two in step.
struct LibraryHealth {
  bool ok = true;
  std::uint64_t asset_count = 0;
  std::string validated_at;
  std::vector<ValidationIssue> errors;

  friend bool operator==(const LibraryHealth&, const LibraryHealth&) = default;
};

// The message of a failure with a lower-level cause: the Japanese phrase (no closing punctuation),
// ": ", then the cause as it describes itself.
std::string with_cause(std::string_view phrase, std::string_view cause);

// The display text of a path: its bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The error value of a failed command: a generic JSON object (keys in byte-wise order) with
// `code`, `message` and each present optional member as a string.
json::Value library_error_to_value(const LibraryError& error);

// Append the compact JSON object of the record to `output`, members in declared order, absent
// optional members left out.
void write_validation_issue(const ValidationIssue& issue, std::string& output);
void write_library_health(const LibraryHealth& health, std::string& output);

}  // namespace domain

// The two validation records are also members of other records (the library snapshot's `health`),
// so they are described for the record framework; the writers above use these descriptions.
template <>
struct json::Record<domain::ValidationIssue> {
  static constexpr std::string_view name = "ValidationIssue";
  static constexpr auto members = std::make_tuple(
      json::field("code", &domain::ValidationIssue::code), json::field("message", &domain::ValidationIssue::message),
      json::field("assetId", &domain::ValidationIssue::asset_id), json::field("path", &domain::ValidationIssue::path),
      json::field("field", &domain::ValidationIssue::field));
};

template <>
struct json::Record<domain::LibraryHealth> {
  static constexpr std::string_view name = "LibraryHealth";
  static constexpr auto members = std::make_tuple(json::field("ok", &domain::LibraryHealth::ok),
                                                  json::field("assetCount", &domain::LibraryHealth::asset_count),
                                                  json::field("validatedAt", &domain::LibraryHealth::validated_at),
                                                  json::field("errors", &domain::LibraryHealth::errors));
};

// Compiled once, in library_error.cpp.
extern template struct json::RecordReader<domain::ValidationIssue>;
extern template struct json::RecordWriter<domain::ValidationIssue>;
extern template struct json::RecordReader<domain::LibraryHealth>;
extern template struct json::RecordWriter<domain::LibraryHealth>;
