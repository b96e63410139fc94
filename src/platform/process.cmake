# The child-process runner: every external program of the program starts through it.
add_library(tolmira_process STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
# SysError texts live with the file operations.
target_link_libraries(tolmira_process PRIVATE tolmira_file_ops)

tolmira_add_test(NAME process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/process_test.cpp
  LIBS tolmira_process)
