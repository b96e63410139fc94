# Manual post sources (store and classify), their preview stills, and the posting preview.
add_library(tolmira_manual_sources STATIC
  ${CMAKE_CURRENT_LIST_DIR}/manual_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manual_preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posting_preview.cpp)
target_link_libraries(tolmira_manual_sources
  PUBLIC tolmira_domain tolmira_json tolmira_command_table tolmira_file_ops
  PRIVATE tolmira_posting tolmira_script_workflow tolmira_process tolmira_file_type tolmira_text)

tolmira_add_test(NAME manual_source_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/manual_source_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/manual_preview_test.cpp
  LIBS tolmira_manual_sources tolmira_file_ops_twin tolmira_text)
