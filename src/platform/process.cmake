# The child-process runner: every external program of the program starts through it.
add_library(tolmira_process STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
# SysError texts live with the file operations.
target_link_libraries(tolmira_process PRIVATE tolmira_file_ops)

tolmira_add_test(NAME process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/process_test.cpp
  LIBS tolmira_process)

# Finding the external programs (bun, ffmpeg, ffprobe): fixed install places before PATH.
add_library(tolmira_programs STATIC ${CMAKE_CURRENT_LIST_DIR}/program.cpp)
target_link_libraries(tolmira_programs PUBLIC tolmira_process PRIVATE tolmira_file_ops)
tolmira_add_test(NAME platform_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/program_test.cpp
  LIBS tolmira_programs)
