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

# The fuzzing build (cmake/Fuzz.cmake) links only the two processors: their
# modules, without audio formats, audio utilities and codecs.
set(_tq_modules juce_audio_processors juce_gui_extra juce_gui_basics juce_graphics juce_audio_basics
                juce_events juce_data_structures juce_core)
set(_tq_codecs)
if(NOT TQ_FUZZ)
  list(APPEND _tq_modules juce_audio_utils juce_audio_formats)
  set(_tq_codecs PkgConfig::TQ_CODECS)
endif()
list(TRANSFORM _tq_modules PREPEND juce::)

add_library(tq_juce STATIC)
target_link_libraries(tq_juce
  PRIVATE
    ${_tq_modules}
  PUBLIC
    juce::juce_recommended_config_flags
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    ${_tq_codecs})
target_compile_definitions(tq_juce PRIVATE ${TQ_JUCE_DEFINITIONS}
  INTERFACE $<TARGET_PROPERTY:tq_juce,COMPILE_DEFINITIONS>)
# Consumers see the modules' headers and settings but compile none of their sources.
target_include_directories(tq_juce INTERFACE $<TARGET_PROPERTY:tq_juce,INCLUDE_DIRECTORIES>)
set_target_properties(tq_juce PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  VISIBILITY_INLINES_HIDDEN ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
# The fuzzing build needs none of the plug-in bundles' patched wrappers below.
if(TQ_FUZZ)
  return()
endif()

# Patched copies of JUCE files, each made only where the faulty text is found
# (made in new/, copied into place only when they differ, so a new configure
# rebuilds nothing).
set(_tq_fixes ${CMAKE_BINARY_DIR}/juce-fixes)

# JUCE 7.0.5's VST3 wrapper copies a channel mapping (and its vector) by value
# on every process call: a heap allocation on the audio thread. Later JUCE takes
# a reference. Plug-in targets put this patched copy of the one header ahead of
# Debian's (TQ_JUCE_FIXES_DIR).
set(_tq_vst3_common ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h)
if(EXISTS ${_tq_vst3_common})
  file(READ ${_tq_vst3_common} _tq_text)
  string(FIND "${_tq_text}" "const auto mapping = map[busIndex];" _tq_at)
  if(NOT _tq_at EQUAL -1)
    string(REPLACE "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];" _tq_text "${_tq_text}")
    set(TQ_JUCE_FIXES_DIR ${_tq_fixes})
    file(WRITE ${TQ_JUCE_FIXES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h "${_tq_text}")
  endif()
endif()

# JUCE 7.0.5's VST3 wrapper gives a stepped parameter plain values of 0 to 1 and
# a choice no list flag, so hosts such as Ardour show a choice as a 0 to 1 slider
# instead of a stepped list of its texts. Plug-in VST3 targets compile this
# patched wrapper (TQ_JUCE_VST3_CLIENT): a stepped parameter's plain value is its
# step, as for the SDK's own list parameters, and every choice that is not a
# switch is a list.
set(_tq_vst3_wrapper ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)
if(EXISTS ${_tq_vst3_wrapper})
  file(READ ${_tq_vst3_wrapper} _tq_text)
  set(_tq_line "info.flags |= Vst::ParameterInfo::kIsBypass;")
  set(_tq_plain "Vst::ParamValue toPlain (Vst::ParamValue v) const override       { return v; }")
  set(_tq_normal "Vst::ParamValue toNormalized (Vst::ParamValue v) const override  { return v; }")
  string(FIND "${_tq_text}" "${_tq_line}" _tq_at)
  string(FIND "${_tq_text}" "${_tq_plain}" _tq_plain_at)
  string(FIND "${_tq_text}" "kIsList" _tq_listed)
  if(NOT _tq_at EQUAL -1 AND NOT _tq_plain_at EQUAL -1 AND _tq_listed EQUAL -1)
    string(REPLACE "\r\n" "\n" _tq_text "${_tq_text}")
    string(REPLACE "${_tq_line}" "${_tq_line}

            if (dynamic_cast<const AudioParameterChoice*> (&param) != nullptr && ! param.isBoolean())
                info.flags |= Vst::ParameterInfo::kIsList;" _tq_text "${_tq_text}")
    string(REPLACE "${_tq_plain}"
           "Vst::ParamValue toPlain (Vst::ParamValue v) const override { return info.stepCount > 0 ? v * info.stepCount : v; }"
           _tq_text "${_tq_text}")
    string(REPLACE "${_tq_normal}"
           "Vst::ParamValue toNormalized (Vst::ParamValue v) const override { return info.stepCount > 0 ? jlimit (0.0, 1.0, v / info.stepCount) : v; }"
           _tq_text "${_tq_text}")
    file(WRITE ${_tq_fixes}/new/juce_VST3_Wrapper.cpp "${_tq_text}")
    configure_file(${_tq_fixes}/new/juce_VST3_Wrapper.cpp
                   ${_tq_fixes}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp COPYONLY)
    configure_file(${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
                   ${_tq_fixes}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp COPYONLY)
    set(TQ_JUCE_VST3_CLIENT ${_tq_fixes}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)
  endif()
endif()

# JUCE 7.0.5's LV2 wrapper makes parameters patch properties: hosts such as Ardour
# and jalv show them without scale points or toggles and never learn their values,
# and the scale points it writes carry normalised values against a plain range.
# cmake/juce-lv2-ports.patch makes them control ports with plain values (the saved
# state stays as it is), and writes no preset for a program without a name (our
# one program has none, which Ardour's preset menu showed as an empty entry);
# plug-in LV2 targets compile this patched wrapper (TQ_JUCE_LV2_CLIENT) instead of Debian's.
set(_tq_lv2_client ${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/juce-lv2-ports.patch)
if(EXISTS ${_tq_lv2_client})
  file(READ ${_tq_lv2_client} _tq_text)
  string(FIND "${_tq_text}" "const auto value = (float) i / (float) maxIndex;" _tq_at)
  if(NOT _tq_at EQUAL -1)
    string(REPLACE "\r\n" "\n" _tq_text "${_tq_text}")
    set(_tq_copy ${_tq_fixes}/new/juce_LV2_Client.cpp)
    file(WRITE ${_tq_copy} "${_tq_text}")
    execute_process(
      COMMAND patch --silent --no-backup-if-mismatch --reject-file=- ${_tq_copy} ${CMAKE_CURRENT_LIST_DIR}/juce-lv2-ports.patch
      RESULT_VARIABLE _tq_patched)
    if(_tq_patched EQUAL 0)
      configure_file(${_tq_copy} ${_tq_fixes}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp COPYONLY)
      configure_file(${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
                     ${_tq_fixes}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp COPYONLY)
      set(TQ_JUCE_LV2_CLIENT ${_tq_fixes}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp)
    else()
      message(WARNING "This JUCE's LV2 wrapper does not take cmake/juce-lv2-ports.patch: "
                      "LV2 parameters keep JUCE's own form")
    endif()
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
