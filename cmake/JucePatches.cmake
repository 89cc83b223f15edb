# Build-time patches of the framework's modules (cmake/juce-patches/*.patch).
#
# Debian's modules folder stays as it is: at configure, each module a patch names
# is copied into the build tree whole, its patched files made LF-only (the
# framework's sources come with CRLF line ends, the patches without), and the
# patches applied there with GNU patch. Only the module's own translation unit
# is then compiled from the copy: its quoted includes find the copy's files, and
# every other translation unit includes the framework's headers from the modules
# folder as before (the patches change no header, so both see the same
# declarations). The copy is made again when a patch or any file of a copied
# module changes, or a file comes or goes there: every one of them is hashed into
# the copy's stamp and is a dependency of the configure, so a framework update
# never leaves an older copy beside the newer headers.
#
# A patch is an optimisation of the one framework version it was made for: beside
# each NAME.patch, NAME.sha256 gives the SHA-256 (sha256sum's format) of every
# original file it changes, as the modules folder holds it, and in lines starting
# with "# " what a build without the patch loses. A patch applies only where every
# one of those files has its hash; otherwise the configure says so, and what is
# lost, in one warning, and the modules are built without it. Each patch's result is the
# compile definition NORVAK_JUCE_<NAME> (upper case, '-' as '_'), 1 where it
# applied and 0 where not, for the code that relies on what it changes. A patch
# that does not apply to the files it was made for stops the configure with
# patch's output.
#
#   norvak_patch_juce_modules(MODULES_DIR OUT_DIR MODULES_VAR DEFINITIONS_VAR)
# leaves the names of the patched modules in MODULES_VAR and the patches'
# definitions in DEFINITIONS_VAR.
function(norvak_patch_juce_modules modules_dir out_dir modules_var definitions_var)
  file(GLOB patches CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/*.patch)
  list(SORT patches)
  set(applied)
  set(modules)
  set(files)
  set(definitions)
  set(refused)
  set(stamp_text "${modules_dir}\n")
  foreach(patch IN LISTS patches)
    get_filename_component(name ${patch} NAME_WE)
    get_filename_component(dir ${patch} DIRECTORY)
    set(hash_file ${dir}/${name}.sha256)
    if(NOT EXISTS ${hash_file})
      message(FATAL_ERROR "JUCE patch ${patch}: ${hash_file} does not exist")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch} ${hash_file})
    file(STRINGS ${hash_file} made_for REGEX "^[0-9a-f]+  ")
    file(STRINGS ${hash_file} lost REGEX "^# ")
    list(TRANSFORM lost REPLACE "^# " "")
    list(JOIN lost " " lost)
    file(STRINGS ${patch} targets REGEX "^\\+\\+\\+ b/")
    set(patch_files)
    set(mismatches)
    foreach(target IN LISTS targets)
      string(REGEX REPLACE "^\\+\\+\\+ b/([^\t]+).*$" "\\1" path "${target}")
      set(wanted "")
      foreach(line IN LISTS made_for)
        if(line MATCHES "^([0-9a-f]+)  (.+)$" AND CMAKE_MATCH_2 STREQUAL path)
          set(wanted ${CMAKE_MATCH_1})
        endif()
      endforeach()
      if(wanted STREQUAL "")
        message(FATAL_ERROR "JUCE patch ${patch}: ${hash_file} gives no hash for ${path}")
      endif()
      list(APPEND patch_files ${path})
      if(EXISTS ${modules_dir}/${path})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${modules_dir}/${path})
        file(SHA256 ${modules_dir}/${path} hash)
      else()
        set(hash "(no such file)")
      endif()
      if(NOT hash STREQUAL wanted)
        list(APPEND mismatches "${path} (SHA-256 ${hash}, made for ${wanted})")
      endif()
    endforeach()
    string(TOUPPER "NORVAK_JUCE_${name}" definition)
    string(REPLACE "-" "_" definition ${definition})
    if(mismatches)
      list(APPEND definitions ${definition}=0)
      list(JOIN mismatches "; " mismatches)
      list(APPEND refused "${name}.patch, made for another ${mismatches}. ${lost}")
      continue()
    endif()
    list(APPEND definitions ${definition}=1)
    list(APPEND applied ${patch})
    file(SHA256 ${patch} hash)
    string(APPEND stamp_text "${patch} ${hash}\n")
    foreach(path IN LISTS patch_files)
      string(REGEX REPLACE "/.*$" "" module "${path}")
      list(APPEND modules ${module})
      list(APPEND files ${path})
      file(SHA256 ${modules_dir}/${path} hash)
      string(APPEND stamp_text "${path} ${hash}\n")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES modules)
  list(REMOVE_DUPLICATES files)
  foreach(module IN LISTS modules)
    file(GLOB_RECURSE module_files LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE ${modules_dir}
      ${modules_dir}/${module}/*)
    list(SORT module_files)
    foreach(path IN LISTS module_files)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${modules_dir}/${path})
      file(SHA256 ${modules_dir}/${path} hash)
      string(APPEND stamp_text "${path} ${hash}\n")
    endforeach()
  endforeach()
  if(refused)
    list(JOIN refused "\n  " refused)
    message(WARNING "JUCE modules in ${modules_dir} built without these patches of cmake/juce-patches:\n"
      "  ${refused}")
  endif()

  set(stamp_file ${out_dir}/patched.stamp)
  set(old_stamp "")
  if(EXISTS ${stamp_file})
    file(READ ${stamp_file} old_stamp)
  endif()
  if(NOT applied)
    file(REMOVE_RECURSE ${out_dir})
  elseif(NOT old_stamp STREQUAL stamp_text)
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
    foreach(patch IN LISTS applied)
      execute_process(COMMAND ${NORVAK_PATCH_PROGRAM} -p1 --batch --forward -d ${out_dir} -i ${patch}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
      if(NOT result EQUAL 0)
        file(REMOVE_RECURSE ${out_dir})
        message(FATAL_ERROR "JUCE patch ${patch} does not apply to ${modules_dir}:\n${output}")
      endif()
    endforeach()
    file(WRITE ${stamp_file} "${stamp_text}")
    list(LENGTH applied count)
    message(STATUS "JUCE modules patched (${count} patches): ${modules}")
  endif()
  set(${modules_var} ${modules} PARENT_SCOPE)
  set(${definitions_var} ${definitions} PARENT_SCOPE)
endfunction()
