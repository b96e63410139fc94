# JSON Schema patterns through ICU's regular-expression matcher (icu-i18n), with bounded work.
pkg_check_modules(TOLMIRA_ICU_I18N REQUIRED IMPORTED_TARGET icu-i18n)
add_library(tolmira_bounded_regex STATIC ${CMAKE_CURRENT_LIST_DIR}/bounded_regex.cpp)
target_link_libraries(tolmira_bounded_regex PRIVATE PkgConfig::TOLMIRA_ICU_I18N PkgConfig::TOLMIRA_ICU)

tolmira_add_test(NAME platform_bounded_regex_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/bounded_regex_test.cpp
  LIBS tolmira_bounded_regex)

# Prints the time of one search on each known attack (a figure, not a test).
add_executable(regex_benchmark ${CMAKE_CURRENT_LIST_DIR}/bench/regex_benchmark.cpp)
target_link_libraries(regex_benchmark PRIVATE tolmira_bounded_regex)
