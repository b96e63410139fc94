#pragma once
// The result of loading a root's accounts: the canonical root, its account definitions with their
// app configurations filled in, and whether the root's aggregate catalog reads as a JSON array
// (used by the command to decide the preview scope, never sent to the interface).

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/account.h"
#include "json/record.h"

namespace domain {

struct AccountsProbe {
  std::string root;
  std::vector<AccountDefinition> accounts;
  bool public_catalog_readable = false;
  friend bool operator==(const AccountsProbe&, const AccountsProbe&) = default;
};

}  // namespace domain

// Written as {"root", "accounts"}; `public_catalog_readable` stays on the native side.
template <>
struct json::Record<domain::AccountsProbe> {
  using T = domain::AccountsProbe;
  static constexpr std::string_view name = "AccountsProbe";
  static constexpr auto members = std::make_tuple(json::field("root", &T::root), json::field("accounts", &T::accounts));
};

// Compiled once, in accounts_probe.cpp.
extern template struct json::RecordReader<domain::AccountsProbe>;
extern template struct json::RecordWriter<domain::AccountsProbe>;
