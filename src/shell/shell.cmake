# The window shell over GTK 3 / WebKitGTK 4.1, its plug-ins and the embedded web interface.
#
#   embed_assets               build-time tool: a web build directory -> brotli asset table (.cpp)
#   tolmira_web_assets         lookup and decompression of an asset table (no GTK)
#   tolmira_web_table          the table of TOLMIRA_WEB_DIST (default web/dist)
#   tolmira_shell_rules        address, label and filter rules, page scripts, main-thread hand-off, the
#                              default handler's launch (GLib)
#   tolmira_shell_bridge       the page bridge without GTK: names, authorization, envelope, built-in areas,
#                              the byte store of large byte lists
#   tolmira_shell              windows, app scheme, drops, the bridge's GTK side, HTTP plug-in
#   tolmira_shell_native       native dialogs and opener (the shipped program)
#   tolmira_shell_automation   WebDriver automation and scripted stand-ins (the test build)
pkg_check_modules(TOLMIRA_WEBKIT REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
pkg_check_modules(TOLMIRA_GIO REQUIRED IMPORTED_TARGET GLOBAL glib-2.0 gio-2.0)
pkg_check_modules(TOLMIRA_BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)

set(TOLMIRA_WEB_DIST "${PROJECT_SOURCE_DIR}/web/dist" CACHE PATH "Web build directory embedded in the program")

add_executable(embed_assets ${CMAKE_CURRENT_LIST_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::TOLMIRA_BROTLI OpenSSL::Crypto)
set_target_properties(embed_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# tolmira_embed_web(OUTPUT_VAR DIRECTORY FUNCTION [DEPENDS ...]): generates the table source of
# DIRECTORY, defining `const shell::AssetTable& shell::generated::FUNCTION()`.
function(tolmira_embed_web out_var directory function)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${directory}/*)
  set(output ${CMAKE_BINARY_DIR}/generated/shell/${function}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_assets ${directory} ${output} ${function}
    DEPENDS embed_assets ${files} ${E_DEPENDS}
    COMMENT "Embedding ${directory}"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()

add_library(tolmira_web_assets STATIC ${CMAKE_CURRENT_LIST_DIR}/web_assets.cpp)
target_link_libraries(tolmira_web_assets PUBLIC PkgConfig::TOLMIRA_BROTLI PRIVATE tolmira_file_type)

# The web build runs first when the embedded directory is its output (cmake/web.cmake); a
# directory given from elsewhere is embedded as it stands.
set(tolmira_web_deps)
if(TOLMIRA_WEB_DIST STREQUAL "${PROJECT_SOURCE_DIR}/web/dist")
  set(tolmira_web_deps web_dist ${CMAKE_BINARY_DIR}/web_dist.stamp)
endif()
tolmira_embed_web(tolmira_web_table_source ${TOLMIRA_WEB_DIST} web_assets DEPENDS ${tolmira_web_deps})
add_library(tolmira_web_table STATIC ${tolmira_web_table_source})
target_link_libraries(tolmira_web_table PUBLIC tolmira_web_assets)

add_library(tolmira_shell_rules STATIC ${CMAKE_CURRENT_LIST_DIR}/rules.cpp ${CMAKE_CURRENT_LIST_DIR}/page_scripts.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/main_thread.cpp ${CMAKE_CURRENT_LIST_DIR}/launch.cpp)
target_link_libraries(tolmira_shell_rules PUBLIC PkgConfig::TOLMIRA_GIO nlohmann_json::nlohmann_json)

add_library(tolmira_shell_bridge STATIC ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp ${CMAKE_CURRENT_LIST_DIR}/builtin_commands.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/byte_store.cpp)
target_link_libraries(tolmira_shell_bridge PUBLIC tolmira_json PRIVATE tolmira_text)

add_library(tolmira_shell STATIC ${CMAKE_CURRENT_LIST_DIR}/app_shell.cpp ${CMAKE_CURRENT_LIST_DIR}/windows.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/app_scheme.cpp ${CMAKE_CURRENT_LIST_DIR}/drops.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/http_plugin.cpp)
target_link_libraries(tolmira_shell PUBLIC tolmira_shell_bridge tolmira_shell_rules tolmira_web_assets
                                     nlohmann_json::nlohmann_json PkgConfig::TOLMIRA_WEBKIT
                                     PRIVATE tolmira_command_table)

add_library(tolmira_shell_native STATIC ${CMAKE_CURRENT_LIST_DIR}/dialog_plugin.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/opener_plugin.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/flavor_shipped.cpp)
target_link_libraries(tolmira_shell_native PUBLIC tolmira_shell)

add_library(tolmira_shell_automation STATIC ${CMAKE_CURRENT_LIST_DIR}/automation.cpp)
target_link_libraries(tolmira_shell_automation PUBLIC tolmira_shell tolmira_preview_scope tolmira_central_api tolmira_library)

tolmira_embed_web(tolmira_fixture_table_source ${CMAKE_CURRENT_LIST_DIR}/tests/fixture_site fixture_assets)
tolmira_add_test(NAME shell_tests
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/web_assets_test.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/tests/rules_test.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/tests/main_thread_test.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/tests/bridge_test.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/tests/byte_store_test.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/tests/launch_test.cpp
                         ${tolmira_fixture_table_source}
                 LIBS tolmira_web_assets tolmira_shell_rules tolmira_shell_bridge tolmira_permissions tolmira_text
                      tolmira_process
                      OpenSSL::Crypto
                      Threads::Threads)
