# SHA-256 digests (OpenSSL EVP), shared by the asset library and the project upload.
add_library(tolmira_sha256 STATIC ${CMAKE_CURRENT_LIST_DIR}/sha256.cpp)
target_link_libraries(tolmira_sha256 PUBLIC tolmira_file_ops PRIVATE OpenSSL::Crypto tolmira_text)

tolmira_add_test(NAME sha256_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sha256_test.cpp
  LIBS tolmira_sha256)
