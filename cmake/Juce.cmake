# JUCE from Debian (juce-modules-source), and `tq_juce`: the one compiled copy
# of the JUCE modules that every plug-in and JUCE test links, instead of one
# copy per target. JUCE 7.0.5 is what Debian ships; the code also builds on 8.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TQ_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)

# Settings every JUCE translation unit of ours must agree on.
set(TQ_JUCE_DEFINITIONS
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=1)

add_library(tq_juce STATIC)
target_link_libraries(tq_juce
  PRIVATE
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_audio_formats
    juce::juce_gui_basics
    juce::juce_graphics
    juce::juce_events
    juce::juce_data_structures
    juce::juce_core
  PUBLIC
    juce::juce_recommended_config_flags
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PkgConfig::TQ_CODECS)
target_compile_definitions(tq_juce PRIVATE ${TQ_JUCE_DEFINITIONS}
  INTERFACE $<TARGET_PROPERTY:tq_juce,COMPILE_DEFINITIONS>)
# Consumers see the modules' headers and settings but compile none of their sources.
target_include_directories(tq_juce INTERFACE $<TARGET_PROPERTY:tq_juce,INCLUDE_DIRECTORIES>)
set_target_properties(tq_juce PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  VISIBILITY_INLINES_HIDDEN ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)

# JUCE 7.0.5's VST3 wrapper copies a channel mapping (and its vector) by value
# on every process call: a heap allocation on the audio thread. Later JUCE takes
# a reference. Plug-in targets put this patched copy of the one header ahead of
# Debian's; where the line is already fixed, nothing is patched.
set(_tq_vst3_common ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h)
if(EXISTS ${_tq_vst3_common})
  file(READ ${_tq_vst3_common} _tq_text)
  string(FIND "${_tq_text}" "const auto mapping = map[busIndex];" _tq_at)
  if(NOT _tq_at EQUAL -1)
    string(REPLACE "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];" _tq_text "${_tq_text}")
    set(TQ_JUCE_FIXES_DIR ${CMAKE_BINARY_DIR}/juce-fixes)
    file(WRITE ${TQ_JUCE_FIXES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h "${_tq_text}")
  endif()
endif()

# Writing an LV2 bundle's manifest loads the plug-in, which maps the call rings
# and reads the guest names live on this machine into the choice labels. JUCE
# runs `juce_lv2_helper <plugin>` after linking each LV2 target, and builds that
# helper itself unless a target of the name exists: ours is a wrapper that runs
# JUCE's helper (built here as tq_lv2_helper) through the isolating launcher,
# so a build touches no live ring and every machine writes the same dsp.ttl.
get_target_property(_tq_client_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
add_executable(tq_lv2_helper ${_tq_client_path}/juce_audio_plugin_client/LV2/juce_LV2TurtleDumpProgram.cpp)
target_compile_features(tq_lv2_helper PRIVATE cxx_std_17)
target_link_libraries(tq_lv2_helper PRIVATE ${CMAKE_DL_LIBS})
set(_tq_lv2_wrapper ${CMAKE_BINARY_DIR}/juce_lv2_helper_isolated)
file(GENERATE OUTPUT ${_tq_lv2_wrapper}
  CONTENT "#!/bin/sh\nexec \"${TQ_ISOLATED}\" \"$<TARGET_FILE:tq_lv2_helper>\" \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_executable(juce_lv2_helper IMPORTED GLOBAL)
set_target_properties(juce_lv2_helper PROPERTIES IMPORTED_LOCATION ${_tq_lv2_wrapper})
