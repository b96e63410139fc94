# Card-sized previews of photos, decoded at reduced scale with GdkPixbuf (which GTK brings along)
# and kept under the user's cache directory.
pkg_check_modules(TOLMIRA_GDK_PIXBUF REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0)
add_library(tolmira_preview_cache STATIC ${CMAKE_CURRENT_LIST_DIR}/preview_cache.cpp)
target_link_libraries(tolmira_preview_cache PRIVATE PkgConfig::TOLMIRA_GDK_PIXBUF tolmira_sha256 tolmira_file_type tolmira_text)
tolmira_add_test(NAME preview_cache_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/preview_cache_test.cpp
  LIBS tolmira_preview_cache tolmira_sha256 PkgConfig::TOLMIRA_GDK_PIXBUF)
