# The bank signing key. The engine compiles in its public half; banks are
# signed with the private half, which never enters the repository.
#  - NORVAK_BANK_SIGNING_KEY (environment, read when CMake configures): path of
#    the release key file (our key format or an RSA private key in PEM form).
#  - otherwise a throwaway pair made once in the build folder.
# NORVAK_BANK_KEY_FILE names the key file in use (tests sign with it).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(_bank_key_script ${PROJECT_SOURCE_DIR}/scripts/bank_key.py)
if(DEFINED ENV{NORVAK_BANK_SIGNING_KEY} AND NOT "$ENV{NORVAK_BANK_SIGNING_KEY}" STREQUAL "")
  set(NORVAK_BANK_KEY_FILE "$ENV{NORVAK_BANK_SIGNING_KEY}")
  message(STATUS "Bank signing key: ${NORVAK_BANK_KEY_FILE}")
else()
  set(NORVAK_BANK_KEY_FILE ${PROJECT_BINARY_DIR}/bank-key/throwaway.key)
  if(NOT EXISTS ${NORVAK_BANK_KEY_FILE})
    execute_process(COMMAND ${Python3_EXECUTABLE} ${_bank_key_script} generate ${NORVAK_BANK_KEY_FILE}
      RESULT_VARIABLE _bank_key_rc)
    if(NOT _bank_key_rc EQUAL 0)
      message(FATAL_ERROR "cannot make the throwaway bank signing key (openssl missing?)")
    endif()
  endif()
endif()
set(NORVAK_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
execute_process(COMMAND ${Python3_EXECUTABLE} ${_bank_key_script} header ${NORVAK_BANK_KEY_FILE}
  ${NORVAK_GENERATED_DIR}/bank_public_key.h RESULT_VARIABLE _bank_key_rc)
if(NOT _bank_key_rc EQUAL 0)
  message(FATAL_ERROR "cannot read the bank signing key ${NORVAK_BANK_KEY_FILE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NORVAK_BANK_KEY_FILE} ${_bank_key_script})
