# Build-time patches of the framework's modules (cmake/juce-patches/*.patch).
#
# Debian's modules folder stays as it is: at configure, each module a patch names
# is copied into the build tree whole, its patched files made LF-only (the
# framework's sources come with CRLF line ends, the patches without), and the
# patches applied there with GNU patch. Only the module's own translation unit
# is then compiled from the copy: its quoted includes find the copy's files, and
# every other translation unit includes the framework's headers from the modules
# folder as before (the patches change no header, so both see the same
# declarations). The copy is made again when a patch or a patched original file
# changes; a patch that no longer applies stops the configure with its output.
#
#   norvak_patch_juce_modules(MODULES_DIR OUT_DIR OUT_VAR)
# leaves the names of the patched modules in OUT_VAR.
function(norvak_patch_juce_modules modules_dir out_dir out_var)
  file(GLOB patches CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/*.patch)
  list(SORT patches)
  set(modules)
  set(files)
  set(stamp_text "${modules_dir}\n")
  foreach(patch IN LISTS patches)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch})
    file(SHA256 ${patch} hash)
    string(APPEND stamp_text "${patch} ${hash}\n")
    file(STRINGS ${patch} targets REGEX "^\\+\\+\\+ b/")
    foreach(target IN LISTS targets)
      string(REGEX REPLACE "^\\+\\+\\+ b/([^\t]+).*$" "\\1" path "${target}")
      string(REGEX REPLACE "/.*$" "" module "${path}")
      if(NOT EXISTS ${modules_dir}/${path})
        message(FATAL_ERROR "JUCE patch ${patch}: ${modules_dir}/${path} does not exist")
      endif()
      list(APPEND modules ${module})
      list(APPEND files ${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${modules_dir}/${path})
      file(SHA256 ${modules_dir}/${path} hash)
      string(APPEND stamp_text "${path} ${hash}\n")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES modules)
  list(REMOVE_DUPLICATES files)

  set(stamp_file ${out_dir}/patched.stamp)
  set(old_stamp "")
  if(EXISTS ${stamp_file})
    file(READ ${stamp_file} old_stamp)
  endif()
  if(NOT old_stamp STREQUAL stamp_text)
    file(REMOVE_RECURSE ${out_dir})
    file(MAKE_DIRECTORY ${out_dir})
    foreach(module IN LISTS modules)
      file(COPY ${modules_dir}/${module} DESTINATION ${out_dir})
    endforeach()
    foreach(path IN LISTS files)
      file(READ ${out_dir}/${path} text)
      string(REPLACE "\r\n" "\n" text "${text}")
      file(WRITE ${out_dir}/${path} "${text}")
    endforeach()
    find_program(NORVAK_PATCH_PROGRAM patch REQUIRED)
    foreach(patch IN LISTS patches)
      execute_process(COMMAND ${NORVAK_PATCH_PROGRAM} -p1 --batch --forward -d ${out_dir} -i ${patch}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
      if(NOT result EQUAL 0)
        file(REMOVE_RECURSE ${out_dir})
        message(FATAL_ERROR "JUCE patch ${patch} does not apply to ${modules_dir}:\n${output}")
      endif()
    endforeach()
    file(WRITE ${stamp_file} "${stamp_text}")
    list(LENGTH patches count)
    message(STATUS "JUCE modules patched (${count} patches): ${modules}")
  endif()
  set(${out_var} ${modules} PARENT_SCOPE)
endfunction()
