# The JUCE modules the editor is built on, compiled once into one static library
# that every editor library, test and benchmark links. Position-independent (it
# ends up inside the plug-in module) and with hidden visibility, so that another
# plug-in built on JUCE in the same host never binds to our copy. Debian's JUCE
# uses the system's zlib, libpng and libjpeg.
#
# The library is third-party code: it is built without our warnings and without
# the sanitizers (their run-time still checks every call into it), which keeps
# the sanitizer tree's build close to the plain one.
set(NORVAK_JUCE_MODULES_DIR /usr/share/juce/modules CACHE PATH "Folder holding the JUCE modules")
set(NORVAK_JUCE_GUI_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
  juce_gui_extra juce_opengl)

pkg_check_modules(JUCE_GUI_DEPS REQUIRED IMPORTED_TARGET zlib libpng libjpeg freetype2 fontconfig gl)

add_library(norvak_juce_gui_settings INTERFACE)
target_include_directories(norvak_juce_gui_settings SYSTEM INTERFACE ${NORVAK_JUCE_MODULES_DIR})
target_compile_definitions(norvak_juce_gui_settings INTERFACE
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 JUCE_STANDALONE_APPLICATION=0 JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0
  JUCE_USE_XRANDR=1 JUCE_USE_XINERAMA=1 JUCE_USE_XSHM=1 JUCE_USE_XRENDER=1 JUCE_USE_XCURSOR=1
  DONT_SET_USING_JUCE_NAMESPACE=1)
foreach(m IN LISTS NORVAK_JUCE_GUI_MODULES)
  target_compile_definitions(norvak_juce_gui_settings INTERFACE JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()

# The modules that cmake/juce-patches changes are compiled from a patched copy in
# the build tree (see there); every other file, and every header our code
# includes, comes from the modules folder as it is. Whether each patch applied is
# a compile definition of every file that uses the framework
# (NORVAK_JUCE_LINUX_IDLE_FRAMES).
include(${CMAKE_CURRENT_LIST_DIR}/JucePatches.cmake)
norvak_patch_juce_modules(${NORVAK_JUCE_MODULES_DIR} ${PROJECT_BINARY_DIR}/juce-patched norvak_juce_patched
  norvak_juce_patch_definitions)
target_compile_definitions(norvak_juce_gui_settings INTERFACE ${norvak_juce_patch_definitions})

set(juce_gui_sources)
foreach(m IN LISTS NORVAK_JUCE_GUI_MODULES)
  if(m IN_LIST norvak_juce_patched)
    list(APPEND juce_gui_sources ${PROJECT_BINARY_DIR}/juce-patched/${m}/${m}.cpp)
  else()
    list(APPEND juce_gui_sources ${NORVAK_JUCE_MODULES_DIR}/${m}/${m}.cpp)
  endif()
endforeach()
# The framework's code goes into the plug-in's shared libraries: position
# independent, its symbols hidden, its own warnings off. This file is included
# before the directory-wide warning and sanitizer options; the thread sanitizer
# alone needs every piece of code instrumented.
#
# The sanitizer tree may link the framework libraries another tree of the same
# sources made (NORVAK_JUCE_FROM, that tree's folder; the test command passes its
# optimised tree): neither tree instruments them, so they would only be compiled
# a second time at another optimisation.
set(NORVAK_JUCE_FROM "" CACHE PATH "A build tree of the same sources whose framework libraries this tree links")
if(NORVAK_JUCE_FROM)
  if(NORVAK_TSAN)
    message(FATAL_ERROR "NORVAK_JUCE_FROM: a ThreadSanitizer tree compiles the framework instrumented")
  endif()
  load_cache(${NORVAK_JUCE_FROM} READ_WITH_PREFIX juce_from_ NorvakPiano_SOURCE_DIR NORVAK_JUCE_MODULES_DIR NORVAK_TSAN
    NORVAK_FUZZ)
  if(NOT juce_from_NorvakPiano_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR
      OR NOT juce_from_NORVAK_JUCE_MODULES_DIR STREQUAL NORVAK_JUCE_MODULES_DIR OR juce_from_NORVAK_TSAN
      OR juce_from_NORVAK_FUZZ)
    message(FATAL_ERROR "NORVAK_JUCE_FROM: ${NORVAK_JUCE_FROM} is no plain tree of these sources and modules")
  endif()
endif()
#   norvak_juce_library(NAME SOURCE... [DEFINITIONS DEFINITION...] LINK LIBRARY...):
#   the library, compiled here or, with NORVAK_JUCE_FROM, that tree's own.
function(norvak_juce_library name)
  cmake_parse_arguments(arg "" "" "DEFINITIONS;LINK" ${ARGN})
  if(NORVAK_JUCE_FROM)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${NORVAK_JUCE_FROM}/lib${name}.a)
    target_link_libraries(${name} INTERFACE ${arg_LINK})
    return()
  endif()
  add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC ${arg_LINK})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE -w)
  if(NORVAK_TSAN)
    target_compile_options(${name} PRIVATE -fsanitize=thread)
  endif()
endfunction()
norvak_juce_library(norvak_juce_gui ${juce_gui_sources}
  LINK norvak_juce_gui_settings PkgConfig::JUCE_GUI_DEPS Threads::Threads ${CMAKE_DL_LIBS} rt)

# The audio file readers of the editor (the waveform viewer's WAV, AIFF and FLAC),
# in a library of their own so that only the files that read audio see its settings.
# Debian's JUCE leaves out its bundled codecs: FLAC comes from the system's libFLAC,
# and Ogg Vorbis is off. A file that includes juce_audio_formats.h takes
# NORVAK_JUCE_AUDIO_DEFINITIONS as its compile definitions.
set(NORVAK_JUCE_AUDIO_DEFINITIONS JUCE_USE_FLAC=1 JUCE_USE_OGGVORBIS=0 JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_MODULE_AVAILABLE_juce_audio_basics=1 JUCE_MODULE_AVAILABLE_juce_audio_formats=1)
norvak_juce_library(norvak_juce_audio_formats ${NORVAK_JUCE_MODULES_DIR}/juce_audio_basics/juce_audio_basics.cpp
  ${NORVAK_JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
  DEFINITIONS ${NORVAK_JUCE_AUDIO_DEFINITIONS} JUCE_INCLUDE_FLAC_CODE=0 LINK norvak_juce_gui PkgConfig::FLAC)

# The MIDI devices of JUCE's audio device module (the ALSA sequencer), built without
# the module's audio device classes, for the hardware controllers' output. A file
# that includes juce_audio_devices.h takes NORVAK_JUCE_MIDI_DEFINITIONS as its
# compile definitions. MIDI messages come from the audio basics of the library above.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
set(NORVAK_JUCE_MIDI_DEFINITIONS JUCE_MODULE_AVAILABLE_juce_audio_basics=1 JUCE_MODULE_AVAILABLE_juce_audio_devices=1
  JUCE_ALSA=1 JUCE_JACK=0)
norvak_juce_library(norvak_juce_midi_devices ${CMAKE_CURRENT_LIST_DIR}/juce_midi_devices.cpp
  DEFINITIONS ${NORVAK_JUCE_MIDI_DEFINITIONS} JUCE_ALSA_MIDI_NAME="Norvak" LINK norvak_juce_audio_formats PkgConfig::ALSA)
