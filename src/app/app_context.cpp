/*
 * Fills an AppContext from the build settings, fixed window values and the caller's asset table,
 * and returns it only after the page and the icon pass their checks. The context merely points to
 * the asset table and the permission set, so both must outlive it.
 */
#include "app/app_context.h"

#include <tolmira/build_settings.h>

#include "app/default_icon.h"

namespace app {

std::expected<AppContext, std::string> build_context(const shell::AssetTable& assets) {
  AppContext context;
  context.identity = AppIdentity{std::string(tolmira::settings::product_name),
                                 std::string(tolmira::settings::version),
                                 "Velmora",
                                 "Desktop asset manager for Velmora",
                                 "jp.tolmira.studio",
                                 "tolmira-studio"};
  context.main_window.label = "main";
  context.main_window.url = "index.html";
  context.main_window.title = "TOLMIRA Studio";
  context.main_window.width = 1280;
  context.main_window.height = 820;
  context.main_window.min_width = 760;
  context.main_window.min_height = 620;
  // The table's key starts with a slash, while the window's url above is written without one.
  if (shell::find_asset(assets, "/index.html") == nullptr) {
    return std::unexpected(std::string("the embedded web interface has no /index.html"));
  }
  context.assets = &assets;
  // 32 x 32 pixels of four bytes make 4,096; the Icon below states its size separately, so another
  // length would not match it.
  if (default_icon_rgba().size() != 32u * 32u * 4u) {
    return std::unexpected(std::string("the default window icon is not 32 x 32 RGBA"));
  }
  context.icon = shell::Icon{default_icon_rgba(), 32, 32};
  context.permissions = &command_table::program_permissions();
  return context;
}

}  // namespace app
