# tolmira_add_test(NAME name SOURCES ... LIBS ...): one GoogleTest binary under build/tests,
# registered with CTest case by case.
#
# Test code is compiled at -O1 with line tables only (-g1) in the default optimised build, without
# GCC's tracking of variable locations through assignments: together they were nearly two fifths of
# the compile time of the tests, which are nearly half of the build. What a test checks is compiled
# as the program is (the libraries under test keep -O2 and full debug information); the test's own
# code keeps its warnings, and a failure's backtrace or a sanitizer's report its files and lines.
# The tests' precompiled header and the library's test fixtures are compiled with the same options.
set(tolmira_test_compile_options -fno-var-tracking-assignments $<$<CONFIG:RelWithDebInfo>:-O1>
                                 $<$<CONFIG:RelWithDebInfo>:-g1>)

function(tolmira_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${tolmira_test_compile_options})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOLMIRA_TEST_OUTPUT_DIRECTORY})
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()

# The targets that compile sources (libraries and programs) of `directory` and the folders below.
function(tolmira_compiled_targets out_var directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  set(compiled)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      list(APPEND compiled ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tolmira_compiled_targets(nested ${subdirectory})
    list(APPEND compiled ${nested})
  endforeach()
  set(${out_var} ${compiled} PARENT_SCOPE)
endfunction()

# Turns the source property `property` on for each source given from the top of the checkout
# (src/<folder>/...), as seen by the targets of its folder.
function(tolmira_mark_sources property)
  foreach(source IN LISTS ARGN)
    string(REGEX MATCH "^src/[^/]+" folder "${source}")
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}
                                PROPERTIES ${property} ON)
  endforeach()
endfunction()
