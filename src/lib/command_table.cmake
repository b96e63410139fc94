# The command table, its runtime, the registry of every module's commands and the command-line
# driver tolmira-dispatch that feeds the same table without a window.
#
#   tolmira_command_table    the mechanism (table, adapters, runtime); modules that register
#                            commands link this
#   tolmira_command_handler  the registry and make_command_handler; links every module that adds
#                            commands (add each one to its PUBLIC libraries when its commands join
#                            the table, beside tolmira_project_api_commands and tolmira_posting)
add_library(tolmira_command_table STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/command_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime.cpp)
target_link_libraries(tolmira_command_table PUBLIC tolmira_json tolmira_domain Threads::Threads)

add_library(tolmira_command_handler STATIC ${CMAKE_CURRENT_SOURCE_DIR}/command_registry.cpp)
# Linked by name: the modules' directories are configured after this one.
target_link_libraries(tolmira_command_handler PUBLIC tolmira_command_table tolmira_project_api_commands tolmira_posting tolmira_library_commands tolmira_manual_sources
                                                    tolmira_central_api_commands tolmira_knowledge tolmira_blueprint_commands tolmira_script_runs)

add_executable(tolmira-dispatch ${CMAKE_CURRENT_SOURCE_DIR}/dispatch_main.cpp)
target_link_libraries(tolmira-dispatch PRIVATE tolmira_command_handler tolmira_preview_scope tolmira_central_api)
tolmira_add_test(NAME dispatch_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/dispatch_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/dispatch_main.cpp
  LIBS tolmira_command_table tolmira_preview_scope)
target_compile_definitions(dispatch_tests PRIVATE TOLMIRA_DISPATCH_NO_MAIN)
target_compile_definitions(dispatch_tests PRIVATE TOLMIRA_DISPATCH_PATH="$<TARGET_FILE:tolmira-dispatch>")
add_dependencies(dispatch_tests tolmira-dispatch)

tolmira_add_test(NAME command_table_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/command_table_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/runtime_test.cpp
  LIBS tolmira_command_table)

tolmira_add_test(NAME command_registry_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/command_registry_test.cpp
  LIBS tolmira_command_handler tolmira_preview_scope)

# The names the web interface calls against the names of the table (tolmira-dispatch
# --list-commands); names not built yet stand in the one list at the top of the test file.
add_test(NAME command_names
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/node-env.sh node --test
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests/command_names.test.mjs)
set_tests_properties(command_names PROPERTIES
  ENVIRONMENT "TOLMIRA_DISPATCH=$<TARGET_FILE:tolmira-dispatch>;TOLMIRA_WEB_DIR=${PROJECT_SOURCE_DIR}/web"
  LABELS web)

# The answer time of a quick asynchronous command behind long tool runs (prints, asserts nothing).
add_executable(runtime_benchmark ${CMAKE_CURRENT_SOURCE_DIR}/bench/runtime_benchmark.cpp)
target_link_libraries(runtime_benchmark PRIVATE tolmira_command_table tolmira_process)
