# The loopback HTTP server behind the shell's file protocol (libsoup 3, already in the process
# with WebKitGTK).
pkg_check_modules(TOLMIRA_MEDIA_SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
add_library(tolmira_media_server STATIC ${CMAKE_CURRENT_LIST_DIR}/media_server.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/media_byte_lists.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/media_connections.cpp)
target_link_libraries(tolmira_media_server PUBLIC tolmira_preview_scope tolmira_preview_cache
                      PRIVATE PkgConfig::TOLMIRA_MEDIA_SOUP tolmira_text tolmira_file_type tolmira_file_ops)
tolmira_add_test(NAME media_server_tests
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/media_server_test.cpp
                 LIBS tolmira_media_server tolmira_text tolmira_sha256 PkgConfig::TOLMIRA_MEDIA_SOUP
                      PkgConfig::TOLMIRA_GDK_PIXBUF)
