# Tests of the mingw build, included from tests/CMakeLists.txt. Programs run
# under wine through CMAKE_CROSSCOMPILING_EMULATOR (cmake/wine-run.sh), with a
# wine prefix of their own inside the build directory.

# The host program: plain C++, no GoogleTest. It links nothing of the filter
# and finds sdcfilter.dll by name, so it is placed beside the DLLs.
add_executable(sdc_win_tests ${CMAKE_CURRENT_LIST_DIR}/win_entry_test.cpp)
target_include_directories(sdc_win_tests PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/entry)
target_compile_options(sdc_win_tests PRIVATE ${SDC_WARNINGS})
target_link_options(sdc_win_tests PRIVATE -static-libgcc -static-libstdc++)
set_target_properties(sdc_win_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(sdc_win_tests sdcfilter sdcplatform)

set(SDC_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(SDC_WINE_ENV "WINEPREFIX=${SDC_WINEPREFIX}" "WINEDEBUG=-all")
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 SDC_WINE_RUN)

# Fixture: the prefix exists and its wineserver runs before any program; it is
# stopped after the last.
add_test(NAME wine_boot COMMAND ${SDC_WINE_RUN} --boot)
add_test(NAME wine_shutdown COMMAND ${SDC_WINE_RUN} --shutdown)
set_tests_properties(wine_boot PROPERTIES FIXTURES_SETUP wine TIMEOUT 600
  ENVIRONMENT "${SDC_WINE_ENV}")
set_tests_properties(wine_shutdown PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60
  ENVIRONMENT "${SDC_WINE_ENV}")

add_test(NAME win_entry COMMAND sdc_win_tests)
add_test(NAME demo_runs COMMAND sdc_demo)
set_tests_properties(win_entry demo_runs PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300
  ENVIRONMENT "${SDC_WINE_ENV}")

# The DLL exports exactly the 21 names, and no binary needs the compiler's
# run-time DLLs.
add_test(NAME exports_pe
  COMMAND ${SDC_EXPORTS_CHECK} pe ${CMAKE_OBJDUMP} $<TARGET_FILE:sdcfilter> ${SDC_EXPORTS_EXPECTED})
add_test(NAME imports_pe
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../exports/check_imports.sh ${CMAKE_OBJDUMP}
    $<TARGET_FILE:sdcfilter> $<TARGET_FILE:sdcplatform> $<TARGET_FILE:sdc_win_tests>
    $<TARGET_FILE:sdc_demo>)
set_tests_properties(exports_pe imports_pe PROPERTIES TIMEOUT 60)
sdc_exports_self_test(exports_pe_check_finds_extra
  ${SDC_EXPORTS_CHECK} pe ${CMAKE_OBJDUMP} $<TARGET_FILE:sdcfilter>)

# The golden trace runs, replayed against the DLL through the folder forms of
# the golden documents: the same traces as the native build, line for line.
add_executable(sdc_win_trace ${CMAKE_CURRENT_LIST_DIR}/win_trace.cpp
  ${PROJECT_SOURCE_DIR}/host/lib/read/driver.cpp ${PROJECT_SOURCE_DIR}/host/lib/read/recorder.cpp
  ${PROJECT_SOURCE_DIR}/host/lib/read/trace.cpp ${PROJECT_SOURCE_DIR}/host/lib/read/folder_stream.cpp)
target_include_directories(sdc_win_trace PRIVATE ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/host/lib/read ${PROJECT_SOURCE_DIR}/host/storage ${PROJECT_SOURCE_DIR}/platform)
target_compile_options(sdc_win_trace PRIVATE ${SDC_WARNINGS})
target_link_libraries(sdc_win_trace PRIVATE sdcplatform)
target_link_options(sdc_win_trace PRIVATE -static-libgcc -static-libstdc++)
set_target_properties(sdc_win_trace PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(sdc_win_trace sdcfilter sdcplatform)
add_test(NAME win_golden_traces
  COMMAND ${PROJECT_SOURCE_DIR}/tests/golden/check.sh wine $<TARGET_FILE:sdc_win_trace>
    ${SDC_WINE_RUN})
set_tests_properties(win_golden_traces PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600
  ENVIRONMENT "${SDC_WINE_ENV}")

# The DLL under damaged input: the regression corpus of the document fuzz
# target and the seeded damaged set of tests/hostile_inputs.h, through the
# same driver as the Linux builds (tests/hostile_driver.cpp), loading
# sdcfilter.dll by name. It checks that nothing crashes, every reading ends
# within its read limit, no sub-stream is left open and the output stays
# within its bound; scripts/compare-builds compares its trace hashes with
# those of the x86-64 and i386 builds.
add_executable(sdc_hostile_driver ${PROJECT_SOURCE_DIR}/tests/hostile_driver.cpp
  ${PROJECT_SOURCE_DIR}/host/lib/read/driver.cpp ${PROJECT_SOURCE_DIR}/host/lib/read/recorder.cpp
  ${PROJECT_SOURCE_DIR}/host/lib/read/trace.cpp ${PROJECT_SOURCE_DIR}/host/kit/memstream.cpp ${PROJECT_SOURCE_DIR}/host/kit/fixture.cpp)
target_include_directories(sdc_hostile_driver PRIVATE ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/host/kit ${PROJECT_SOURCE_DIR}/host/lib/read ${PROJECT_SOURCE_DIR}/platform)
target_compile_options(sdc_hostile_driver PRIVATE ${SDC_WARNINGS})
target_link_libraries(sdc_hostile_driver PRIVATE sdcplatform)
target_link_options(sdc_hostile_driver PRIVATE -static-libgcc -static-libstdc++)
set_target_properties(sdc_hostile_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(sdc_hostile_driver sdcfilter sdcplatform)
add_test(NAME win_hostile
  COMMAND sdc_hostile_driver ${PROJECT_SOURCE_DIR}/tests/golden
    --corpus ${PROJECT_SOURCE_DIR}/fuzz/regressions/document)
set_tests_properties(win_hostile PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600
  ENVIRONMENT "${SDC_WINE_ENV}")
