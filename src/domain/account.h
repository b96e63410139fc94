#pragma once
// The accounts of "accounts/catalog.json": identity, operating state, generation type, asset
// types, app configuration, Meta business link and public profiles. Only read from the catalog and
// written into command results; the program never writes the catalog. The readers check only the
// JSON form and the three letters of the generation type.

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/app_config.h"
#include "json/record.h"

namespace domain {

// The generation type, written as "A", "B" or "C".
enum class AccountType { a, b, c };

struct PlatformProfile {
  std::optional<std::string> username;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  friend bool operator==(const PlatformProfile&, const PlatformProfile&) = default;
};

// Keyed by platform ("instagram", "x", …, any text); held in byte-wise key order.
using PlatformProfiles = std::map<std::string, PlatformProfile>;

struct MetaBusinessLink {
  std::string business_id;
  std::string asset_id;
  std::optional<std::string> facebook_page_name;
  std::optional<std::string> instagram_username;
  std::optional<std::string> threads_username;
  std::optional<std::string> notes;
  friend bool operator==(const MetaBusinessLink&, const MetaBusinessLink&) = default;
};

struct AccountDefinition {
  std::string slug;
  std::string display_name;
  std::string status;  // "active" marks an account in operation; other values are shown as they are
  std::string icon;
  std::optional<AccountType> account_type;  // absent: the interface derives one itself
  std::optional<std::string> app_config;
  std::vector<std::string> enabled_asset_types;
  std::optional<AccountAppConfig> app;
  std::optional<MetaBusinessLink> meta_business;
  // An empty map is present and written as {}; only an absent one (or null) is left out.
  std::optional<PlatformProfiles> platform_profiles;
  friend bool operator==(const AccountDefinition&, const AccountDefinition&) = default;
};

// Read and written through the description below (json::read_text, json::read_value,
// json::write_into).

// "A", "B" or "C".
std::string_view account_type_text(AccountType type);

}  // namespace domain

template <>
struct json::Enum<domain::AccountType> {
  static constexpr std::string_view name = "AccountType";
  static constexpr std::array values = {std::pair{domain::AccountType::a, std::string_view("A")},
                                        std::pair{domain::AccountType::b, std::string_view("B")},
                                        std::pair{domain::AccountType::c, std::string_view("C")}};
};

template <>
struct json::Record<domain::PlatformProfile> {
  using T = domain::PlatformProfile;
  static constexpr std::string_view name = "PlatformProfile";
  static constexpr auto members = std::make_tuple(json::field("username", &T::username), json::field("url", &T::url),
                                                  json::field("notes", &T::notes));
};

template <>
struct json::Record<domain::MetaBusinessLink> {
  using T = domain::MetaBusinessLink;
  static constexpr std::string_view name = "MetaBusinessLink";
  static constexpr auto members = std::make_tuple(
      json::field("businessId", &T::business_id), json::field("assetId", &T::asset_id),
      json::field("facebookPageName", &T::facebook_page_name), json::field("instagramUsername", &T::instagram_username),
      json::field("threadsUsername", &T::threads_username), json::field("notes", &T::notes));
};

template <>
struct json::Record<domain::AccountDefinition> {
  using T = domain::AccountDefinition;
  static constexpr std::string_view name = "AccountDefinition";
  static constexpr auto members = std::make_tuple(
      json::field("slug", &T::slug), json::field("displayName", &T::display_name), json::field("status", &T::status),
      json::field("icon", &T::icon), json::field("accountType", &T::account_type),
      json::field("appConfig", &T::app_config), json::field("enabledAssetTypes", &T::enabled_asset_types),
      json::field("app", &T::app), json::field("metaBusiness", &T::meta_business),
      json::field("platformProfiles", &T::platform_profiles));
};

// Compiled once, in account.cpp.
extern template struct json::RecordReader<domain::PlatformProfile>;
extern template struct json::RecordWriter<domain::PlatformProfile>;
extern template struct json::RecordReader<domain::MetaBusinessLink>;
extern template struct json::RecordWriter<domain::MetaBusinessLink>;
extern template struct json::RecordReader<domain::AccountDefinition>;
extern template struct json::RecordWriter<domain::AccountDefinition>;
