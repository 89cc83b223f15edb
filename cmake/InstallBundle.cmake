# Copies the plug-in bundle into the VST3 folder of whoever runs it
# ($HOME/.vst3, where Linux hosts look), the home read when it runs, not when the
# build was configured. Run by the "ambrel-install" target, or on its own:
#   cmake -DBUNDLE=<path>/ambrel.vst3 -P cmake/InstallBundle.cmake
if(NOT BUNDLE OR NOT IS_DIRECTORY "${BUNDLE}")
  message(FATAL_ERROR "No bundle to install: BUNDLE=\"${BUNDLE}\" is not a folder.")
endif()
if("$ENV{HOME}" STREQUAL "")
  message(FATAL_ERROR "HOME is not set: there is no user plug-in folder to install into.")
endif()
get_filename_component(name "${BUNDLE}" NAME)
set(folder "$ENV{HOME}/.vst3")
file(MAKE_DIRECTORY "${folder}")
file(REMOVE_RECURSE "${folder}/${name}")
file(COPY "${BUNDLE}" DESTINATION "${folder}")
message(STATUS "Installed ${folder}/${name}")
