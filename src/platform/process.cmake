# The child-process runner: every external program of the program starts through it.
add_library(tolmira_process STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cpp ${CMAKE_CURRENT_LIST_DIR}/process_groups.cpp)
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

# The first process of a PID namespace and a program in it, for the test that a stranger's group,
# given the id of a tool's emptied group, survives the program's end.
add_executable(process_stranger_scenario ${CMAKE_CURRENT_LIST_DIR}/tests/process_stranger.cpp)
target_link_libraries(process_stranger_scenario PRIVATE tolmira_process)
set_target_properties(process_stranger_scenario PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${TOLMIRA_TEST_OUTPUT_DIRECTORY} OUTPUT_NAME process-stranger-scenario)
target_compile_definitions(process_tests PRIVATE
  TOLMIRA_STRANGER_SCENARIO="$<TARGET_FILE:process_stranger_scenario>")
add_dependencies(process_tests process_stranger_scenario)
