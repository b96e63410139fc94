# Unity builds: the sources of a target are compiled in batches of up to eight, each batch one
# translation unit. The record readers, the GoogleTest assertions and the standard containers of
# JSON values a target's sources all use are then instantiated and optimised once a batch rather
# than once a source, which took 40 to 65 % off the targets measured.
#
# A source whose file-local names (anonymous namespace, `using` aliases at file scope) collide
# with a neighbour's is compiled on its own rather than renamed; a new collision shows as a
# redefinition or an ambiguity when the batch compiles, and its file joins this list.
set(tolmira_unity_skipped
  src/domain/tests/asset_inputs_test.cpp
  src/library/media/technical.cpp
  src/library/media/tests/file_type_rules_test.cpp
  src/library/registration/catalog_bytes.cpp
  src/library/registration/tests/registration_directories_test.cpp
  src/library/registration/tests/write_destination_test.cpp
  src/library/tests/accounts_test.cpp
  src/library/tests/asset_changes_test.cpp
  src/library/tests/recovery_test.cpp
  src/library/validation/inventory.cpp
  src/library/validation/tests/validation_test.cpp
  src/posting/commands.cpp
  src/script_workflow/tests/analysis_test.cpp
  src/shell/media_server.cpp)

option(TOLMIRA_UNITY "Compile each target's sources in batches of one translation unit" ON)

# Called once, after every folder has added its targets.
function(tolmira_unity_build)
  if(NOT TOLMIRA_UNITY)
    return()
  endif()
  # The sources kept from the precompiled header stay on their own too (a batch has one header).
  tolmira_mark_sources(SKIP_UNITY_BUILD_INCLUSION ${tolmira_unity_skipped} ${tolmira_pch_skipped})
  tolmira_compiled_targets(targets ${PROJECT_SOURCE_DIR})
  set_target_properties(${targets} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()
