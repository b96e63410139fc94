#pragma once
// The application context that the shell runs with: identity, the one configured window, the
// embedded web interface with its script hashes, the default window icon and the permission set.

#include <expected>
#include <string>

#include "command_table/permissions.h"
#include "shell/shell.h"

namespace app {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string authors;
  std::string description;
  std::string identifier;
  std::string package_name;
};

struct AppContext {
  AppIdentity identity;
  shell::WindowOptions main_window;
  const shell::AssetTable* assets = nullptr;
  shell::Icon icon;
  const command_table::PermissionSet* permissions = nullptr;
};

// Fails when the embedded interface lacks its page or the icon is not 32 x 32 RGBA.
std::expected<AppContext, std::string> build_context(const shell::AssetTable& assets);

// The table compiled into the program from the web build.
const shell::AssetTable& embedded_assets();

}  // namespace app
