# The preview scope: the state of the directories open to the web view and its transitions.
add_library(tolmira_preview_scope STATIC ${CMAKE_CURRENT_LIST_DIR}/preview_scope.cpp)
target_link_libraries(tolmira_preview_scope PUBLIC tolmira_domain PRIVATE tolmira_path_components)
tolmira_add_test(NAME preview_scope_tests
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/preview_scope_test.cpp
                 LIBS tolmira_preview_scope)

# The asset library's commands.
add_library(tolmira_library_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/library_commands.cpp)
target_link_libraries(tolmira_library_commands PUBLIC tolmira_library tolmira_preview_scope tolmira_command_table)
tolmira_add_test(NAME library_commands_tests
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/library_commands_test.cpp
                 LIBS tolmira_library_commands tolmira_library_fixture)
