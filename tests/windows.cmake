# The tests of the Windows build, run under Wine (the toolchain's emulator; scripts/test-windows.sh
# runs them).  The unit tests here are those that need no helper of tests/support/ but the
# chunks' fixture: the others start programs and hold locks through POSIX calls.  What the user
# sees of the Windows build, tested through chunkedit.exe against the Linux build's results, is
# in tests/windows/.  The fuzz corpora are replayed too: the readers on hostile input under
# Windows' C runtime.
find_package(GTest REQUIRED CONFIG)
include(GoogleTest)

function(chunkedit_windows_tests name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_link_libraries(${name} PRIVATE chunkedit_core GTest::gtest GTest::gtest_main)
  # Unoptimised, as on Linux (tests/CMakeLists.txt): at -O3 g++ 12 warns falsely of overlapping
  # copies in the tests' string concatenations.
  target_compile_options(${name} PRIVATE -O0)
  # The emulator starts each executable in tens of milliseconds once a Wine server runs: listing
  # the tests when they run, rather than after every build, keeps a build free of Wine.
  gtest_discover_tests(${name} TEST_PREFIX windows. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

chunkedit_windows_tests(
  windows_unit_tests
  base/fixed_format_test.cpp
  base/random_test.cpp
  base/system_file_system_test.cpp
  cli/cli_test.cpp
  names/block_states_test.cpp
  names/legacy_blocks_test.cpp
  names/patterns_test.cpp
  nbt/nbt_edit_test.cpp
  tools/options_test.cpp
  tools/ore_hosts_test.cpp
  tools/oregen_test.cpp
  tools/replace_test.cpp
  world/chunk_files_test.cpp
  support/chunk_fixture.cpp)
# It counts every allocation of its program.
chunkedit_windows_tests(windows_status_test base/status/status_test.cpp)

foreach(target palette_fuzz region_fuzz lz4_fuzz palette_chunk_fuzz)
  add_executable(windows_${target}_replay fuzz/${target}.cpp fuzz/replay_main.cpp)
  target_link_libraries(windows_${target}_replay PRIVATE chunkedit_core)
endforeach()
add_test(NAME windows.palette_fuzz_corpus COMMAND windows_palette_fuzz_replay
                                                  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/palette_corpus)
add_test(NAME windows.region_fuzz_corpus COMMAND windows_region_fuzz_replay
                                                 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/region_corpus)
add_test(NAME windows.lz4_fuzz_corpus COMMAND windows_lz4_fuzz_replay
                                              ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/lz4_corpus)
add_test(NAME windows.palette_chunk_fuzz_corpus
         COMMAND windows_palette_chunk_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/palette_chunk_corpus)

# Holds a world's session.lock as the game does on Windows, for tests/windows/compare_test.sh.
add_executable(hold_lock windows/hold_lock.c)
