# The tools that need the engine core alone, included by tools/CMakeLists.txt
# and by the 32-bit engine tree (cmake/Engine32.cmake): the bank signer, our
# instruments' banks, and kelm-entry, which checks an engine library through
# its entry point. Expects the targets kaldera_core and platform; the programs
# run through NORVAK_TOOL_LAUNCHER when the tree sets one.
add_executable(kelm-bank ${CMAKE_CURRENT_LIST_DIR}/kelm-bank/main.cpp ${CMAKE_CURRENT_LIST_DIR}/kelm-bank/description.cpp)
target_include_directories(kelm-bank PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelm-bank PRIVATE kaldera_core)
add_test(NAME kelm_bank_usage COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-bank>)
set_tests_properties(kelm_bank_usage PROPERTIES WILL_FAIL TRUE)

# Our instruments: tools/instruments writes their descriptions from the pianos'
# physical data, kelm-bank signs them with the build's bank key. Nothing
# generated enters the repository.
set(NORVAK_BANKS_DIR ${PROJECT_BINARY_DIR}/banks)
set(NORVAK_INSTRUMENTS concert-grand medium-grand upright)
set(_instrument_script ${CMAKE_CURRENT_LIST_DIR}/instruments/make_instruments.py)
set(_instruments_python ${Python3_EXECUTABLE})
execute_process(COMMAND ${_instruments_python} -c "import numpy" RESULT_VARIABLE _numpy_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _numpy_rc EQUAL 0 AND EXISTS /usr/bin/python3)
  # A Python of its own (pyenv, a virtual environment) may lack Debian's numpy.
  set(_instruments_python /usr/bin/python3)
endif()
set(_instrument_texts)
set(_instrument_banks)
foreach(_i IN LISTS NORVAK_INSTRUMENTS)
  list(APPEND _instrument_texts ${NORVAK_BANKS_DIR}/src/${_i}.txt ${NORVAK_BANKS_DIR}/src/${_i}.keys
    ${NORVAK_BANKS_DIR}/src/${_i}.board)
  list(APPEND _instrument_banks ${NORVAK_BANKS_DIR}/${_i}.svl)
endforeach()
add_custom_command(OUTPUT ${_instrument_texts}
  COMMAND ${_instruments_python} ${_instrument_script} ${NORVAK_BANKS_DIR}/src
  DEPENDS ${_instrument_script} ${CMAKE_CURRENT_LIST_DIR}/instruments/make_samples.py
  COMMENT "Writing the instruments' descriptions")
# Their soundboards: the engine's plate simulation, heard at the instruments'
# microphones (kelm-soundboard), stored in the banks as impulse items.
add_executable(kelm-soundboard ${CMAKE_CURRENT_LIST_DIR}/kelm-soundboard/main.cpp)
target_include_directories(kelm-soundboard PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelm-soundboard PRIVATE kaldera_core)
# A tree given NORVAK_BOARDS_FROM (the banks/src folder of a tree that made
# them) takes each board from there when it was made from the same description.
set(NORVAK_BOARDS_FROM "" CACHE PATH "The banks/src folder of a tree whose soundboards this tree takes")
foreach(_i IN LISTS NORVAK_INSTRUMENTS)
  set(_board_stamp ${NORVAK_BANKS_DIR}/src/${_i}-board/.made)
  set(_board_command)
  if(NORVAK_BOARDS_FROM)
    set(_board_command sh ${CMAKE_CURRENT_LIST_DIR}/kelm-soundboard/board-from.sh ${NORVAK_BOARDS_FROM}
      ${NORVAK_BANKS_DIR}/src/${_i}.board ${NORVAK_BANKS_DIR}/src/${_i}-board)
  endif()
  add_custom_command(OUTPUT ${_board_stamp}
    COMMAND ${_board_command} ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-soundboard> ${NORVAK_BANKS_DIR}/src/${_i}.board ${NORVAK_BANKS_DIR}/src/${_i}-board
    COMMAND ${CMAKE_COMMAND} -E touch ${_board_stamp}
    DEPENDS kelm-soundboard ${NORVAK_BANKS_DIR}/src/${_i}.board
    COMMENT "Computing the ${_i} soundboard")
  add_custom_command(OUTPUT ${NORVAK_BANKS_DIR}/${_i}.svl
    COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-bank> ${NORVAK_BANKS_DIR}/src/${_i}.txt ${NORVAK_BANK_KEY_FILE} ${NORVAK_BANKS_DIR}/${_i}.svl
    DEPENDS kelm-bank ${NORVAK_BANKS_DIR}/src/${_i}.txt ${_board_stamp}
    COMMENT "Signing the ${_i} bank")
endforeach()
# Our rooms: tools/reverbs writes the reverb bank's description from the rooms'
# geometry, and the T60 per octave it aims at (rooms.t60, read by its test).
set(_reverb_script ${CMAKE_CURRENT_LIST_DIR}/reverbs/make_reverbs.py)
add_custom_command(OUTPUT ${NORVAK_BANKS_DIR}/src/rooms.txt ${NORVAK_BANKS_DIR}/src/rooms.t60
  COMMAND ${_instruments_python} ${_reverb_script} ${NORVAK_BANKS_DIR}/src
  DEPENDS ${_reverb_script}
  COMMENT "Writing the rooms' descriptions")
add_custom_command(OUTPUT ${NORVAK_BANKS_DIR}/rooms.svl
  COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-bank> ${NORVAK_BANKS_DIR}/src/rooms.txt ${NORVAK_BANK_KEY_FILE} ${NORVAK_BANKS_DIR}/rooms.svl
  DEPENDS kelm-bank ${NORVAK_BANKS_DIR}/src/rooms.txt
  COMMENT "Signing the rooms bank")
list(APPEND _instrument_banks ${NORVAK_BANKS_DIR}/rooms.svl)
# A tree that checks the engine alone names the banks its checks play
# (NORVAK_CHECKED_BANKS) and builds only those by default.
if(DEFINED NORVAK_CHECKED_BANKS)
  add_custom_target(norvak-banks DEPENDS ${_instrument_banks})
  list(TRANSFORM NORVAK_CHECKED_BANKS PREPEND ${NORVAK_BANKS_DIR}/ OUTPUT_VARIABLE _checked_banks)
  list(TRANSFORM _checked_banks APPEND .svl)
  add_custom_target(norvak-checked-banks ALL DEPENDS ${_checked_banks})
else()
  add_custom_target(norvak-banks ALL DEPENDS ${_instrument_banks})
endif()
# A test fixture: the concert grand without its pedal press noise.
set(_no_pedal ${NORVAK_BANKS_DIR}/src/concert-grand-no-pedal.txt)
add_custom_command(OUTPUT ${NORVAK_BANKS_DIR}/test/concert-grand-no-pedal.svl
  COMMAND sh -c "grep -v '^item = 3 ' \"$1\" > \"$2\"" sh ${NORVAK_BANKS_DIR}/src/concert-grand.txt ${_no_pedal}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVAK_BANKS_DIR}/test
  COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-bank> ${_no_pedal} ${NORVAK_BANK_KEY_FILE} ${NORVAK_BANKS_DIR}/test/concert-grand-no-pedal.svl
  DEPENDS kelm-bank ${NORVAK_BANKS_DIR}/src/concert-grand.txt ${NORVAK_BANKS_DIR}/src/concert-grand-board/.made
  COMMENT "Signing the test bank without a pedal noise"
  VERBATIM)
# A test fixture: the concert grand synthesising its damper noise, without
# the pedal press noise it then does not need.
set(_woosh ${NORVAK_BANKS_DIR}/src/concert-grand-woosh.txt)
add_custom_command(OUTPUT ${NORVAK_BANKS_DIR}/test/concert-grand-woosh.svl
  COMMAND sh -c "sed -e 's/^synthesizedDamperNoise = 0/synthesizedDamperNoise = 1/' -e '/^item = 3 /d' \"$1\" > \"$2\"" sh ${NORVAK_BANKS_DIR}/src/concert-grand.txt ${_woosh}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVAK_BANKS_DIR}/test
  COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-bank> ${_woosh} ${NORVAK_BANK_KEY_FILE} ${NORVAK_BANKS_DIR}/test/concert-grand-woosh.svl
  DEPENDS kelm-bank ${NORVAK_BANKS_DIR}/src/concert-grand.txt ${NORVAK_BANKS_DIR}/src/concert-grand-board/.made
  COMMENT "Signing the test bank with the synthesised damper noise"
  VERBATIM)
# A test fixture: the concert grand heard through its soundboard.
set(_board ${NORVAK_BANKS_DIR}/src/concert-grand-board.txt)
add_custom_command(OUTPUT ${NORVAK_BANKS_DIR}/test/concert-grand-board.svl
  COMMAND sh -c "sed -e 's/^# heard: cabinetImpulseItems/cabinetImpulseItems/' \"$1\" > \"$2\"" sh ${NORVAK_BANKS_DIR}/src/concert-grand.txt ${_board}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVAK_BANKS_DIR}/test
  COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-bank> ${_board} ${NORVAK_BANK_KEY_FILE} ${NORVAK_BANKS_DIR}/test/concert-grand-board.svl
  DEPENDS kelm-bank ${NORVAK_BANKS_DIR}/src/concert-grand.txt ${NORVAK_BANKS_DIR}/src/concert-grand-board/.made
  COMMENT "Signing the test bank heard through the soundboard"
  VERBATIM)
# A test fixture: the concert grand heard through fixed cabinet rays, without
# the soundboard's impulses.
set(_rays ${NORVAK_BANKS_DIR}/src/concert-grand-rays.txt)
add_custom_command(OUTPUT ${NORVAK_BANKS_DIR}/test/concert-grand-rays.svl
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/instruments/rays-variant.sh ${NORVAK_BANKS_DIR}/src/concert-grand.txt ${_rays}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVAK_BANKS_DIR}/test
  COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-bank> ${_rays} ${NORVAK_BANK_KEY_FILE} ${NORVAK_BANKS_DIR}/test/concert-grand-rays.svl
  DEPENDS kelm-bank ${CMAKE_CURRENT_LIST_DIR}/instruments/rays-variant.sh ${NORVAK_BANKS_DIR}/src/concert-grand.txt
    ${NORVAK_BANKS_DIR}/src/concert-grand-board/.made
  COMMENT "Signing the test bank heard through fixed cabinet rays"
  VERBATIM)
add_custom_target(norvak-test-banks DEPENDS ${NORVAK_BANKS_DIR}/test/concert-grand-no-pedal.svl
  ${NORVAK_BANKS_DIR}/test/concert-grand-woosh.svl ${NORVAK_BANKS_DIR}/test/concert-grand-board.svl
  ${NORVAK_BANKS_DIR}/test/concert-grand-rays.svl)

add_executable(kelm-entry ${CMAKE_CURRENT_LIST_DIR}/kelm-entry/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kelm-render/engine_client.cpp)
target_include_directories(kelm-entry PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(kelm-entry PRIVATE platform)
add_test(NAME kelm_entry_table
  COMMAND ${NORVAK_TOOL_LAUNCHER} $<TARGET_FILE:kelm-entry> table $<TARGET_FILE:Kaldera> ${NORVAK_BANKS_DIR}/concert-grand.svl)
