# The posting tool runner, the posting schedule, the posting and connection commands, and the
# Higgsfield production run (it shares the posting root and tool PATH). The command table is
# linked by name: src/lib is configured after this directory.
add_library(tolmira_posting STATIC
  ${CMAKE_CURRENT_LIST_DIR}/posting_tool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posting_schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posting_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/higgsfield.cpp)
target_link_libraries(tolmira_posting PUBLIC tolmira_domain tolmira_json tolmira_command_table PRIVATE tolmira_process tolmira_file_ops tolmira_text)

tolmira_add_test(NAME posting_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/posting_tool_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/posting_schedule_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/posting_commands_test.cpp
  LIBS tolmira_posting tolmira_process tolmira_text)
target_compile_definitions(posting_tests PRIVATE
  TOLMIRA_POSTING_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/posting-tools")
