# Fuzz targets. Each tools/fuzz/<Name>Fuzz.cpp defines LLVMFuzzerTestOneInput for one kind of
# file. Every target is built with the project's compiler as a replay program
# (fuzz-replay-<corpus>, tools/fuzz/ReplayMain.cpp) and CTest runs it over the committed corpus
# tests/fuzz-corpus/<corpus>/ in whatever build the tests use (the sanitized one in CI). With
# TESSARYN_FUZZ on and clang, each is also built as a libFuzzer program (fuzz-<corpus>):
# scripts/fuzz TARGET SECONDS configures and runs that.
option(TESSARYN_FUZZ "Also build the libFuzzer programs (clang only)" OFF)
set(TESSARYN_FUZZ_CORPUS "${CMAKE_SOURCE_DIR}/tests/fuzz-corpus")
if(TESSARYN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "TESSARYN_FUZZ is on, but ${CMAKE_CXX_COMPILER_ID} has no libFuzzer: no fuzz-<corpus> "
                  "program is built (only the replay programs). Configure with clang (CXX=clang++) to build them.")
endif()
# The replay driver is compiled once and linked into every replay program, with the tests' scratch
# home: each replay runs in a fresh home of its own, made at start and removed at exit.
add_library(fuzz_replay_main OBJECT "${CMAKE_SOURCE_DIR}/tools/fuzz/ReplayMain.cpp"
            "${CMAKE_SOURCE_DIR}/tests/support/ScratchHome.cpp")
target_include_directories(fuzz_replay_main PRIVATE "${CMAKE_SOURCE_DIR}")

function(tessaryn_fuzz_target corpus source)
  foreach(lib ${ARGN})
    if(NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  set(src "${CMAKE_SOURCE_DIR}/tools/fuzz/${source}")
  add_executable(fuzz-replay-${corpus} ${src} $<TARGET_OBJECTS:fuzz_replay_main>)
  if(TARGET test-programs)
    add_dependencies(test-programs fuzz-replay-${corpus})
  endif()
  target_link_libraries(fuzz-replay-${corpus} PRIVATE ${ARGN})
  add_test(NAME fuzz_replay_${corpus} COMMAND fuzz-replay-${corpus} "${TESSARYN_FUZZ_CORPUS}/${corpus}")
  set_tests_properties(fuzz_replay_${corpus} PROPERTIES LABELS fuzz)
  if(TESSARYN_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz-${corpus} ${src})
    target_link_libraries(fuzz-${corpus} PRIVATE ${ARGN})
    target_compile_options(fuzz-${corpus} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz-${corpus} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

tessaryn_fuzz_target(smf SmfFuzz.cpp tools_render)
tessaryn_fuzz_target(plist PropertyListFuzz.cpp platform_foundation)
tessaryn_fuzz_target(archive KeyedArchiveFuzz.cpp platform_foundation)
tessaryn_fuzz_target(state FullStateFuzz.cpp audiounit)
tessaryn_fuzz_target(midimap MidiMapFuzz.cpp audiounit)
tessaryn_fuzz_target(kbmapping KeyboardMappingFuzz.cpp ui_keyboard)
tessaryn_fuzz_target(settings SettingsFuzz.cpp platform_foundation)
tessaryn_fuzz_target(options RenderOptionsFuzz.cpp tools_render)
tessaryn_fuzz_target(importname ImportNameFuzz.cpp platform_foundation)
tessaryn_fuzz_target(import ImportFileFuzz.cpp audiounit)
tessaryn_fuzz_target(cloud CloudListingFuzz.cpp audiounit)
