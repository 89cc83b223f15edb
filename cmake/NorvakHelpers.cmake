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
set(NORVAK_TEST_OPTIONS -O0 -g1)
function(norvak_test_compile_options target)
  target_compile_options(${target} PRIVATE ${NORVAK_TEST_OPTIONS})
  if(NOT TARGET norvak_test_pch)
    add_executable(norvak_test_pch ${PROJECT_SOURCE_DIR}/tests/support/pch_owner.cpp)
    target_compile_options(norvak_test_pch PRIVATE ${NORVAK_TEST_OPTIONS})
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
    target_compile_options(norvak_test_gui_pch PRIVATE ${NORVAK_TEST_OPTIONS})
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

# In a sanitizer tree the editor's library is compiled unoptimised: over the GUI
# framework's inline code the optimiser's passes on the instrumented code took a
# third of its compile time (cold, two cores: 651 s of steps at -O1, 456 at -O0).
# The sanitizers check the same code either way; the framework itself comes
# optimised from the tree it is built in.
function(norvak_sanitizer_unoptimised)
  if(NORVAK_SANITIZE)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -O0)
    endforeach()
  endif()
endfunction()

# The editor's code converts numbers read from GUI files to int: GCC's UBSan checks
# such conversions only when asked (clang's -fsanitize=undefined includes it), so
# the sanitizer tree asks for it there, and a value no int holds is a report.
function(norvak_number_conversion_checks)
  if(NORVAK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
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

# The editor's files each pay a large fixed cost (the GUI framework's headers and
# the templates they instantiate) that is far above their own code's: its library
# and test programs are compiled in unity batches, NORVAK_UNITY_BATCH files to a
# compile, in the order of its sorted source list. The other test programs pay the
# same for the test framework's templates and the headers of the code they test,
# and the engine library for the standard and engine headers, and are batched too
# (NORVAK_TEST_UNITY_BATCH and NORVAK_ENGINE_UNITY_BATCH files). The files of a
# batch share one translation unit, so names at file scope must not meet: an
# anonymous namespace is shared by the whole batch. A clash shows as a
# "redefinition of" (or an ambiguity) error naming a file-scope helper of two
# files; give the newer file's helper a name of its own (or share one definition
# from a header). Each file's log source name, kSource, is made its own by the
# batch itself (it is defined in most files), so no class member may be called
# kSource. A file with compile options or definitions of its own is compiled
# alone, as CMake does for such files. Configure with -DNORVAK_UNITY=OFF to
# compile every file on its own, which also checks that each file includes what
# it uses.
option(NORVAK_UNITY "Compile the editor's and the engine's libraries and the test programs in unity batches" ON)
set(NORVAK_UNITY_BATCH 16 CACHE STRING "Files in one unity batch of the editor's library and test programs")
set(NORVAK_TEST_UNITY_BATCH 16 CACHE STRING "Files in one unity batch of the test programs other than the editor's")
set(NORVAK_ENGINE_UNITY_BATCH 16 CACHE STRING "Files in one unity batch of the engine library")
# Each file's log source name (kSource, at file scope) is made its own within a batch.
set(norvak_unity_before "#define NORVAK_UNITY_JOIN2(a, b) a##b\n#define NORVAK_UNITY_JOIN(a, b) NORVAK_UNITY_JOIN2(a, b)\n#define kSource NORVAK_UNITY_JOIN(kSource_, NORVAK_UNITY_FILE)")
set(norvak_unity_after "#undef kSource")
# A file that includes the X11 headers is compiled alone: their macros (KeyPress,
# None, Status) would break the framework's headers of the files after it.
#   norvak_unity_batches(TARGET... [BATCH FILES]), BATCH by default NORVAK_UNITY_BATCH.
function(norvak_unity_batches)
  cmake_parse_arguments(arg "" "BATCH" "" ${ARGN})
  if(NOT arg_BATCH)
    set(arg_BATCH ${NORVAK_UNITY_BATCH})
  endif()
  if(NORVAK_UNITY)
    foreach(target IN LISTS arg_UNPARSED_ARGUMENTS)
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE file)
        if(file MATCHES "\\.cpp$")
          file(STRINGS ${file} x11_lines REGEX "#include [<\"](X11/|tests/support/X11HostWindow.h)")
          if(x11_lines)
            set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
          endif()
        endif()
      endforeach()
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
        UNITY_BUILD_BATCH_SIZE ${arg_BATCH} UNITY_BUILD_UNIQUE_ID NORVAK_UNITY_FILE
        UNITY_BUILD_CODE_BEFORE_INCLUDE "${norvak_unity_before}" UNITY_BUILD_CODE_AFTER_INCLUDE "${norvak_unity_after}")
    endforeach()
  endif()
endfunction()

# A batch includes every file, so GCC takes a type in a file's anonymous namespace
# for one from a header (-Wsubobject-linkage); in one translation unit the warning
# has no ground. For batched targets whose files keep types in anonymous namespaces.
function(norvak_unity_no_subobject_warning)
  if(NORVAK_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endforeach()
  endif()
endfunction()
