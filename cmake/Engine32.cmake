# The 32-bit engine tree, configured with cmake/i386-toolchain.cmake (see
# scripts/build32.sh): the engine library kaldera32.so, the bank signer, the
# concert grand's bank its checks play (the other banks on request: norvak-banks),
# and the entry-point checks, nothing else. Sanitizers and benchmarks stay out;
# the rest of the product needs libraries Debian ships for x86-64 only.
#  - NORVAK_REFERENCE_BUILD: a 64-bit build tree of the same sources; when given,
#    a test compares the 32-bit render of a short phrase with the 64-bit one, and
#    the soundboards that tree computed are signed into this tree's banks in place
#    of computing them again (the same WAV bytes either way; a board whose
#    description differs there is computed here).
set(NORVAK_REFERENCE_BUILD "" CACHE PATH "A 64-bit build tree to compare the 32-bit render with")
if(NORVAK_SANITIZE OR NORVAK_TSAN OR NORVAK_FUZZ)
  message(FATAL_ERROR "the 32-bit engine tree is built without sanitizers")
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
find_path(GMM_INCLUDE_DIR gmm/gmm.h REQUIRED)
include(cmake/BankKey.cmake)

# A kernel without 32-bit support runs the tree's programs under qemu-i386.
file(WRITE ${PROJECT_BINARY_DIR}/probe32/probe.c "int main(void) { return sizeof(void*) == 4 ? 0 : 1; }\n")
try_run(_runs32 _builds32 SOURCES ${PROJECT_BINARY_DIR}/probe32/probe.c)
set(NORVAK_TOOL_LAUNCHER)
if(NOT _builds32)
  message(FATAL_ERROR "g++ -m32 cannot build a program: run scripts/setup.sh --i386")
elseif(NOT _runs32 EQUAL 0)
  find_program(QEMU_I386 qemu-i386)
  if(NOT QEMU_I386)
    message(FATAL_ERROR "this kernel runs no 32-bit programs and qemu-i386 is missing: run scripts/setup.sh --i386")
  endif()
  set(NORVAK_TOOL_LAUNCHER ${QEMU_I386} -L /)
  message(STATUS "32-bit programs run under ${QEMU_I386}")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
add_compile_definitions(NORVAK_VERSION_TEXT="${PROJECT_VERSION}")
enable_testing()

add_library(platform STATIC basictools/platform/Platform.cpp)
target_include_directories(platform PUBLIC ${PROJECT_SOURCE_DIR}/basictools)
target_link_libraries(platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
add_subdirectory(engine)
set_target_properties(Kaldera PROPERTIES OUTPUT_NAME kaldera32)
set(NORVAK_CHECKED_BANKS concert-grand)
if(NORVAK_REFERENCE_BUILD)
  set(NORVAK_BOARDS_FROM ${NORVAK_REFERENCE_BUILD}/banks/src)
endif()
include(tools/engine-tools.cmake)

set(_engine32_tmp ${PROJECT_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${_engine32_tmp})
add_test(NAME kaldera32_exports_only_the_entry_point
  COMMAND sh -c "test \"$(nm -D --defined-only \"$0\" | awk '{print $3}')\" = kal_callback"
          $<TARGET_FILE:Kaldera>)
add_test(NAME kaldera32_renders
  COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-entry> render $<TARGET_FILE:Kaldera> ${NORVAK_BANKS_DIR}/concert-grand.svl
          ${_engine32_tmp}/phrase32.f32)
set_tests_properties(kaldera32_renders PROPERTIES FIXTURES_SETUP render32)
if(NORVAK_REFERENCE_BUILD)
  # The 64-bit side plays its own build's bank: same description, its own key.
  add_test(NAME kaldera64_renders
    COMMAND ${NORVAK_REFERENCE_BUILD}/tools/kelm-entry render ${NORVAK_REFERENCE_BUILD}/engine/kaldera64.so
            ${NORVAK_REFERENCE_BUILD}/banks/concert-grand.svl ${_engine32_tmp}/phrase64.f32)
  set_tests_properties(kaldera64_renders PROPERTIES FIXTURES_SETUP render64)
  # Not always bit for bit: i386's libm rounds cos, exp and pow differently in
  # the last bit. With the current banks the phrase comes out the same to the
  # last bit; with earlier instrument data the difference moved one string's
  # 46th partial of the phrase's A1 by half a hertz (2640.5 against 2641.0 Hz,
  # the rest of the note within -70 dB), so its beating with the other string
  # drifted apart and, through the soundboard, carried the phrase's difference
  # to about -29.5 dB. Faults show far above the limit: another instrument
  # +2.4 dB, a 0.2 s gap -6.5 dB, one channel at half level -9.5 dB.
  add_test(NAME kaldera32_matches_kaldera64
    COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-entry> compare ${_engine32_tmp}/phrase64.f32 ${_engine32_tmp}/phrase32.f32 -25)
  set_tests_properties(kaldera32_matches_kaldera64 PROPERTIES FIXTURES_REQUIRED "render32;render64")
endif()
