# tq_add_plugin: one of our plug-ins built from its processor library with
# juce_add_plugin. VST3 and LV2 everywhere, AU on Apple; the JUCE modules come
# precompiled from tq_juce (only the format wrappers are compiled here); the
# install step puts the bundles where Linux hosts look (~/.vst3, ~/.lv2).
#
#   tq_add_plugin(<target> NAME <shown name> CODE <4 chars> AU_PREFIX <prefix>
#                 LV2URI <uri> ENTRY <source with createPluginFilter> CORE <library>)
#
# The bundle paths are the target's properties TQ_VST3_BUNDLE and TQ_LV2_BUNDLE.
function(tq_add_plugin target)
  cmake_parse_arguments(P "" "NAME;CODE;AU_PREFIX;LV2URI;ENTRY;CORE" "" ${ARGN})
  set(formats VST3 LV2)
  if(APPLE)
    list(APPEND formats AU)
  endif()
  juce_add_plugin(${target}
    PRODUCT_NAME ${target}
    PLUGIN_NAME "${P_NAME}"
    DESCRIPTION "${P_NAME}"
    VERSION ${PROJECT_VERSION}
    COMPANY_NAME "Tarquel"
    COMPANY_EMAIL "plugins@tarquel.com"
    COMPANY_WEBSITE "https://tarquel.com"
    BUNDLE_ID "com.tarquel.${target}"
    PLUGIN_MANUFACTURER_CODE Tqrl
    PLUGIN_CODE ${P_CODE}
    FORMATS ${formats}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX ${P_AU_PREFIX}
    LV2URI "${P_LV2URI}")
  target_sources(${target} PRIVATE ${P_ENTRY})
  # Debian's JUCE headers do not take the URI from the LV2URI property.
  target_compile_definitions(${target} PUBLIC JucePlugin_LV2URI="${P_LV2URI}" ${TQ_JUCE_DEFINITIONS})
  target_link_libraries(${target} PRIVATE ${P_CORE} tq_juce)
  add_dependencies(${target}_LV2 tq_lv2_helper)
  if(TQ_JUCE_FIXES_DIR)
    target_include_directories(${target}_VST3 BEFORE PRIVATE ${TQ_JUCE_FIXES_DIR})
  endif()
  # Patched format wrappers (cmake/Juce.cmake) replace Debian's: only the format's
  # own target compiles anything of a wrapper, the others skip it too. A copy's
  # relative includes still find their files next to the original.
  foreach(format VST3 LV2)
    if(TQ_JUCE_${format}_CLIENT)
      set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_${format}.cpp
        PROPERTIES HEADER_FILE_ONLY ON)
      target_sources(${target}_${format} PRIVATE ${TQ_JUCE_${format}_CLIENT})
      target_compile_options(${target}_${format} PRIVATE -iquote ${JUCE_MODULES_DIR}/juce_audio_plugin_client/${format})
    endif()
  endforeach()

  set(artefacts ${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts/$<CONFIG>)
  # Where the bundles land, for tests: $<GENEX_EVAL:$<TARGET_PROPERTY:<target>,TQ_VST3_BUNDLE>>.
  set_target_properties(${target} PROPERTIES
    TQ_VST3_BUNDLE ${artefacts}/VST3/${target}.vst3
    TQ_LV2_BUNDLE ${artefacts}/LV2/${target}.lv2)
  # HOME is read when installing, not when configuring.
  install(CODE "file(INSTALL \"${artefacts}/VST3/${target}.vst3\" DESTINATION \"\$ENV{HOME}/.vst3\" USE_SOURCE_PERMISSIONS)")
  install(CODE "file(INSTALL \"${artefacts}/LV2/${target}.lv2\" DESTINATION \"\$ENV{HOME}/.lv2\" USE_SOURCE_PERMISSIONS)")
endfunction()
