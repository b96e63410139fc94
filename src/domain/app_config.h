#pragma once
// An account's app configuration ("accounts/{slug}/app.json"): which tabs are on and how they are
// set up. The reader checks only the JSON form; the account loader insists on schema version 1 and
// the knowledge service on the insights paths. The program never writes "app.json"; the writer
// serves the account records of command results.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/script_tab.h"
#include "json/record.h"

namespace domain {

struct AccountInsightsTabConfig {
  bool enabled = false;
  std::optional<std::string> workflow;
  std::optional<std::string> knowledge_file;
  std::optional<std::string> analyses_file;
  friend bool operator==(const AccountInsightsTabConfig&, const AccountInsightsTabConfig&) = default;
};

struct AccountAppTabs {
  AccountScriptTabConfig script;
  // A missing insights tab is off, and is written as {"enabled":false} like any other.
  AccountInsightsTabConfig insights;
  friend bool operator==(const AccountAppTabs&, const AccountAppTabs&) = default;
};

struct AccountAppConfig {
  std::uint32_t schema_version = 0;
  AccountAppTabs tabs;
  friend bool operator==(const AccountAppConfig&, const AccountAppConfig&) = default;
};

// Read from the whole text of "app.json" with json::read_text (one JSON value, only white space
// after it; errors end with " at line L column C") or from a parsed value with json::read_value.

}  // namespace domain

template <>
struct json::Record<domain::AccountInsightsTabConfig> {
  using T = domain::AccountInsightsTabConfig;
  static constexpr std::string_view name = "AccountInsightsTabConfig";
  static constexpr auto members =
      std::make_tuple(json::field("enabled", &T::enabled), json::field("workflow", &T::workflow),
                      json::field("knowledgeFile", &T::knowledge_file), json::field("analysesFile", &T::analyses_file));
};

template <>
struct json::Record<domain::AccountAppTabs> {
  using T = domain::AccountAppTabs;
  static constexpr std::string_view name = "AccountAppTabs";
  static constexpr auto members =
      std::make_tuple(json::field("script", &T::script), json::field("insights", &T::insights, json::defaulted));
};

template <>
struct json::Record<domain::AccountAppConfig> {
  using T = domain::AccountAppConfig;
  static constexpr std::string_view name = "AccountAppConfig";
  static constexpr auto members =
      std::make_tuple(json::field("schemaVersion", &T::schema_version), json::field("tabs", &T::tabs));
};

// Compiled once, in app_config.cpp.
extern template struct json::RecordReader<domain::AccountInsightsTabConfig>;
extern template struct json::RecordWriter<domain::AccountInsightsTabConfig>;
extern template struct json::RecordReader<domain::AccountAppTabs>;
extern template struct json::RecordWriter<domain::AccountAppTabs>;
extern template struct json::RecordReader<domain::AccountAppConfig>;
extern template struct json::RecordWriter<domain::AccountAppConfig>;
