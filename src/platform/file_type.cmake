# The file-type detector (leading-byte signatures), shared by the areas that take in media.
add_library(tolmira_file_type STATIC ${CMAKE_CURRENT_SOURCE_DIR}/file_type.cpp)

tolmira_add_test(NAME file_type_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/file_type_test.cpp
  LIBS tolmira_file_type)

# The HTTP client's head check, which the media download relies on.
tolmira_add_test(NAME http_head_check_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/http_head_check_test.cpp
  LIBS tolmira_http_client)
