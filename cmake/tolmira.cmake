# tolmira_add_test(NAME name SOURCES ... LIBS ...): one GoogleTest binary under build/tests,
# registered with CTest case by case.
#
# Test sources are compiled without GCC's tracking of variable locations through assignments: it
# was a fifth of their compile time, and it changes neither the code nor the warnings, only how
# precisely a debugger shows a local variable of an optimised test (line tables stay whole).
function(tolmira_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE -fno-var-tracking-assignments)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOLMIRA_TEST_OUTPUT_DIRECTORY})
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()

# Every target of `directory` and the folders below it.
function(tolmira_collect_targets out_var directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tolmira_collect_targets(nested ${subdirectory})
    list(APPEND targets ${nested})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()
