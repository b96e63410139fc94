#pragma once
// The results of loading a library and of one search page, as the interface receives them. Written
// only; their members are the shared records.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "domain/account.h"
#include "domain/asset_metadata.h"
#include "domain/library_error.h"
#include "json/record.h"

namespace domain {

struct LibrarySnapshot {
  std::string root;
  std::vector<AccountDefinition> accounts;
  std::vector<AssetRecord> assets;
  LibraryHealth health;
};

struct AssetSearchPage {
  std::vector<AssetRecord> items;
  std::uint64_t total = 0;
  std::uint64_t page = 0;
  std::uint64_t page_size = 0;
};

}  // namespace domain

template <>
struct json::Record<domain::LibrarySnapshot> {
  using T = domain::LibrarySnapshot;
  static constexpr std::string_view name = "LibrarySnapshot";
  static constexpr auto members = std::make_tuple(json::field("root", &T::root), json::field("accounts", &T::accounts),
                                                  json::field("assets", &T::assets), json::field("health", &T::health));
};

template <>
struct json::Record<domain::AssetSearchPage> {
  using T = domain::AssetSearchPage;
  static constexpr std::string_view name = "AssetSearchPage";
  static constexpr auto members = std::make_tuple(json::field("items", &T::items), json::field("total", &T::total),
                                                  json::field("page", &T::page),
                                                  json::field("pageSize", &T::page_size));
};

// Compiled once, in library_snapshot.cpp (written only: no reader).
extern template struct json::RecordWriter<domain::LibrarySnapshot>;
extern template struct json::RecordWriter<domain::AssetSearchPage>;
