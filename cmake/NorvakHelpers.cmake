# Source lists are collected per folder, subfolders included, so that adding a file
# needs no build edit. Folders named "fixture" hold programs of their own and are
# left out.
function(norvak_glob_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(FILTER found EXCLUDE REGEX "/fixture/")
    list(APPEND result ${found})
  endforeach()
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Files named *_avx.cpp hold AVX kernels; *_avx2.cpp AVX2 with FMA, fused only
# where the code asks for it (no contraction of a product and a sum, which would
# change the samples); *_avx512.cpp AVX-512F (with AVX2 and FMA), fused likewise
# only where asked. They are only called after the processor and the OS were
# checked for the feature at run time.
# Their flags differ from a precompiled header's, so they parse their headers.
function(norvak_mark_simd_sources)
  foreach(f IN LISTS ARGN)
    if(f MATCHES "_avx(2|512)?\\.cpp$")
      set_source_files_properties(${f} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(f MATCHES "_avx512\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx2;-mfma;-ffp-contract=off")
    elseif(f MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-ffp-contract=off")
    elseif(f MATCHES "_avx\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mavx")
    endif()
  endforeach()
endfunction()

# Test code is built for compile speed: the code under test keeps the build's
# optimisation, the tests themselves need none, and the test framework and the
# common standard headers are parsed once for all test programs, through one
# precompiled header that a small program owns and every test program reuses (a
# program, so that the header is built with the test programs' code model).
function(norvak_test_compile_options target)
  target_compile_options(${target} PRIVATE -O0 -g1)
  if(NOT TARGET norvak_test_pch)
    add_executable(norvak_test_pch ${PROJECT_SOURCE_DIR}/tests/support/pch_owner.cpp)
    target_compile_options(norvak_test_pch PRIVATE -O0 -g1)
    target_link_libraries(norvak_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(norvak_test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <array> <atomic> <cmath> <cstdint> <cstring> <filesystem>
      <fstream> <functional> <memory> <random> <set> <sstream> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM norvak_test_pch)
endfunction()

# The editor's test files each parse the GUI framework's headers as well: their
# program takes a second shared header that holds them too, owned by a program
# that links the GUI library (static, so nothing of it is linked in) to get its
# compile definitions.
function(norvak_test_gui_pch target gui_library)
  if(NOT TARGET norvak_test_gui_pch)
    add_executable(norvak_test_gui_pch ${PROJECT_SOURCE_DIR}/tests/support/pch_owner.cpp)
    target_compile_options(norvak_test_gui_pch PRIVATE -O0 -g1)
    target_link_libraries(norvak_test_gui_pch PRIVATE GTest::gtest ${gui_library})
    target_precompile_headers(norvak_test_gui_pch PRIVATE
      <gtest/gtest.h> <algorithm> <array> <atomic> <cmath> <cstdint> <cstring> <filesystem>
      <fstream> <functional> <memory> <random> <set> <sstream> <string> <thread> <vector>
      <juce_gui_basics/juce_gui_basics.h>)
    norvak_light_stack_checks(norvak_test_gui_pch)
  endif()
  set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM norvak_test_gui_pch)
  norvak_light_stack_checks(${target})
endfunction()

# The editor's code and its tests keep AddressSanitizer's heap and global checks
# but not its stack instrumentation: over the GUI framework's inline code that
# instrumentation trebled their compile time. The engine, processor and plug-in
# code keep the full checks.
function(norvak_light_stack_checks)
  if(NORVAK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fno-sanitize-address-use-after-scope --param=asan-stack=0)
    endforeach()
  endif()
endfunction()

# One GoogleTest program per test folder; every *.cpp in the folder belongs to it.
# A sanitizer tree may build a program from part of its folder: the list
# NORVAK_TEST_SUBSET_<program> names the files (relative to the source root) that
# hold the tests it runs; the folder's files without tests (helpers) are kept.
function(norvak_add_test_dir name dir)
  norvak_glob_sources(srcs ${dir})
  if(DEFINED NORVAK_TEST_SUBSET_${name})
    set(kept)
    foreach(f IN LISTS srcs)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      file(STRINGS ${f} test_lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      if(rel IN_LIST NORVAK_TEST_SUBSET_${name} OR NOT test_lines)
        list(APPEND kept ${f})
      endif()
    endforeach()
    set(srcs ${kept})
  endif()
  if(NOT srcs)
    return()
  endif()
  norvak_mark_simd_sources(${srcs})
  add_executable(${name} ${srcs})
  norvak_test_compile_options(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    NORVAK_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    NORVAK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NORVAK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "NORVAK_TEST_TMP=${PROJECT_BINARY_DIR}/test-tmp")
endfunction()

# One Google Benchmark program per benchmark folder.
function(norvak_add_bench_dir name dir)
  norvak_glob_sources(srcs ${dir})
  if(NOT srcs)
    return()
  endif()
  norvak_mark_simd_sources(${srcs})
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()
