# The application context (identity, main window, default icon, permission set). Start-up itself
# (app.cpp) is linked in src/main, where the shell, the command handler and the media server are
# all defined.
set(tolmira_icon_rgba ${PROJECT_SOURCE_DIR}/icons/32x32.rgba)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tolmira_icon_rgba})
file(READ ${tolmira_icon_rgba} tolmira_icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," tolmira_icon_bytes "${tolmira_icon_hex}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/lib/default_icon.cpp CONTENT
"// Generated from icons/32x32.rgba; do not edit.
#include \"lib/default_icon.h\"
namespace lib {
namespace {
const std::uint8_t pixels[] = {${tolmira_icon_bytes}};
}
std::span<const std::uint8_t> default_icon_rgba() { return pixels; }
}  // namespace lib
")

add_library(tolmira_app_context STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/permissions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app_context.cpp
  ${CMAKE_BINARY_DIR}/generated/lib/default_icon.cpp)
target_link_libraries(tolmira_app_context PUBLIC tolmira_settings tolmira_web_assets nlohmann_json::nlohmann_json)

tolmira_add_test(NAME app_context_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/permissions_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/app_context_test.cpp
  LIBS tolmira_app_context)
