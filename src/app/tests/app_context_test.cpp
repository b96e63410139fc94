/*
 * Calls build_context with two small asset tables, one holding the page and one lacking it, and
 * checks the filled context or the error text. The icon and the build settings are the program's
 * own, so changing them can fail these checks.
 */
#include <gtest/gtest.h>

#include "app/app_context.h"

namespace app {
namespace {

constexpr std::uint8_t page[] = {0};
// build_context asks only whether the path is present, so the entry's content does not matter.
const shell::AssetEntry with_page[] = {{"/index.html", page, 0}};

TEST(AppContext, ConfiguresTheMainWindowAndIcon) {
  auto context = build_context(shell::AssetTable{with_page, {}});
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->main_window.label, "main");
  EXPECT_EQ(context->main_window.url, "index.html");
  EXPECT_EQ(context->main_window.title, "TOLMIRA Studio");
  EXPECT_EQ(context->main_window.width, 1280);
  EXPECT_EQ(context->main_window.height, 820);
  EXPECT_EQ(context->main_window.min_width, 760);
  EXPECT_EQ(context->main_window.min_height, 620);
  EXPECT_EQ(context->icon.rgba.size(), 4096u);
  EXPECT_EQ(context->icon.width, 32);
  EXPECT_EQ(context->identity.product_name, "TOLMIRA Studio");
  EXPECT_EQ(context->identity.version, "0.1.0");
  EXPECT_EQ(context->identity.authors, "Velmora");
  EXPECT_EQ(context->identity.description, "Desktop asset manager for Velmora");
  // Compares addresses: the context must point to the program's own set, not to a copy.
  EXPECT_EQ(context->permissions, &command_table::program_permissions());
}

TEST(AppContext, FailsWithoutThePage) {
  // The table is not empty, so the failure comes from the missing path alone.
  const shell::AssetEntry other[] = {{"/favicon.svg", page, 0}};
  auto context = build_context(shell::AssetTable{other, {}});
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), "the embedded web interface has no /index.html");
}

}  // namespace
}  // namespace app
