# Card-sized previews of photos, decoded at reduced scale with GdkPixbuf (which GTK brings along),
# and poster stills of videos made by ffmpeg, kept under the user's cache directory, within a memory
# budget of the whole program.
pkg_check_modules(TOLMIRA_GDK_PIXBUF REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0)
add_library(tolmira_preview_cache STATIC ${CMAKE_CURRENT_LIST_DIR}/preview_cache.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/poster_still.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/memory_budget.cpp)
target_link_libraries(tolmira_preview_cache
  PUBLIC Threads::Threads
  PRIVATE PkgConfig::TOLMIRA_GDK_PIXBUF tolmira_picture_header tolmira_file_ops tolmira_sha256 tolmira_file_type
          tolmira_programs tolmira_text)
tolmira_add_test(NAME preview_cache_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/preview_cache_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/memory_budget_test.cpp
  LIBS tolmira_preview_cache tolmira_sha256 tolmira_process PkgConfig::TOLMIRA_GDK_PIXBUF)
