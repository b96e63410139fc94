# Precompiled headers. Nearly every source includes nlohmann/json (through json/json.h) and a
# handful of standard headers, and every test includes GoogleTest; parsing them again in each of
# the ~300 sources was a fifth to a third of a typical source's compile time. They are compiled once into
# two headers, one for the program's sources and one with GoogleTest for the tests, and every
# C++ target reuses one of the two (the targets share the global flags, so one compiled header
# fits them all). A target with flags of its own (the sanitized fuzz test) compiles its own.
#
# Only headers from outside the project go in: a change to one of the program's headers rebuilds
# just the sources that include it, and a source still has to include what it uses (the
# precompiled header is an extra, never the only place a name comes from).
set(tolmira_pch_headers
  <algorithm> <array> <chrono> <cstddef> <cstdint> <expected> <filesystem> <functional> <map>
  <memory> <optional> <span> <string> <string_view> <utility> <vector>
  <nlohmann/json.hpp>)
set(tolmira_test_pch_headers ${tolmira_pch_headers} <gtest/gtest.h> <gmock/gmock.h>)

# Sources compiled without the precompiled header: with it, GCC 12 inlines their string
# concatenations differently and then reports a copy past a std::string's inline buffer
# (-Warray-bounds on char_traits::copy), which it does not without the header. The warning is
# false; these few files keep it quiet by being compiled as before.
set(tolmira_pch_skipped
  src/library/registration/tests/preflight_test.cpp
  src/platform/tests/bounded_regex_test.cpp
  src/project_api/tests/session_store_test.cpp
  src/shell/builtin_commands.cpp
  src/shell/rules.cpp
  src/shell/windows.cpp)

option(TOLMIRA_PCH "Precompile the widely included outside headers" ON)

# ccache hashes a source that uses a precompiled header only when told that the header's
# defines and time macros are safe (else it passes every such compile through uncached). The
# developer's launcher is kept and the two are added to the sloppiness ccache already has.
function(tolmira_ccache_pch_launcher lang)
  set(launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
  if(NOT launcher)
    return()
  endif()
  list(GET launcher 0 first)
  get_filename_component(first_name "${first}" NAME)
  if(NOT first_name MATCHES "^ccache")
    return()
  endif()
  execute_process(COMMAND ${first} --get-config sloppiness OUTPUT_VARIABLE sloppiness
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(sloppiness "")
  endif()
  string(REPLACE " " "," sloppiness "${sloppiness}")
  foreach(needed pch_defines time_macros)
    if(NOT sloppiness MATCHES "(^|,)${needed}(,|$)")
      if(sloppiness)
        string(APPEND sloppiness ",${needed}")
      else()
        set(sloppiness "${needed}")
      endif()
    endif()
  endforeach()
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${sloppiness} ${launcher}
      PARENT_SCOPE)
endfunction()

if(TOLMIRA_PCH)
  # GCC refuses a precompiled header built without the _REENTRANT that -pthread defines, and the
  # GLib, GTK and libsecret flags bring -pthread to their users. Every source compiles with it
  # (with glibc it changes nothing in C++), so one compiled header fits every target.
  add_compile_options(-pthread)
  tolmira_ccache_pch_launcher(CXX)
  tolmira_ccache_pch_launcher(C)
endif()

# Called once, after every folder has added its targets.
function(tolmira_precompile_headers)
  if(NOT TOLMIRA_PCH)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/generated/pch/pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled headers' compile; nothing of its own.\n")
  add_library(tolmira_pch OBJECT ${source})
  target_link_libraries(tolmira_pch PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(tolmira_pch PRIVATE ${tolmira_pch_headers})
  add_library(tolmira_test_pch OBJECT ${source})
  target_link_libraries(tolmira_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  target_precompile_headers(tolmira_test_pch PRIVATE ${tolmira_test_pch_headers})
  target_compile_options(tolmira_test_pch PRIVATE ${tolmira_test_compile_options})

  tolmira_mark_sources(SKIP_PRECOMPILE_HEADERS ${tolmira_pch_skipped})
  tolmira_compiled_targets(targets ${PROJECT_SOURCE_DIR})
  list(REMOVE_ITEM targets tolmira_pch tolmira_test_pch)
  get_directory_property(shared_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  foreach(target IN LISTS targets)
    # Options of a target's own that GCC checks against the compiled header's (the sanitizers,
    # an optimisation level) need a header compiled with them; the tests' one does not.
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    list(REMOVE_ITEM options ${shared_options} ${tolmira_test_compile_options})
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(options)
      if(libraries MATCHES "GTest::")
        target_precompile_headers(${target} PRIVATE ${tolmira_test_pch_headers})
      else()
        target_precompile_headers(${target} PRIVATE ${tolmira_pch_headers})
      endif()
    elseif(libraries MATCHES "GTest::")
      target_precompile_headers(${target} REUSE_FROM tolmira_test_pch)
    else()
      target_precompile_headers(${target} REUSE_FROM tolmira_pch)
    endif()
  endforeach()
endfunction()
