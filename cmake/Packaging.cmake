# The Debian packages, made by CPack from the project's one version:
#   tq-call           TQ Call, its bundled studio page, desktop entry and icon
#   tq-plugins        TQ Receive and TQ Send (VST3 in /usr/lib/vst3, LV2 in
#                     /usr/lib/lv2) and tq-bridge
#   tq-studio-server  the web service, its pages, its systemd unit (not
#                     enabled) and its settings as a conffile
# `cmake --build build --target tq-packages` writes them. Their install rules
# are components a plain `cmake --install` leaves out: that one keeps
# installing into the user's home, as ./run expects.
#
# For other build steps and tests:
#   TQ_PACKAGE_VERSION  every package's Version field: the project's version as
#                       it is, with no Debian revision, since TQ Call's update
#                       check wants the package's own version to equal the offer
#   TQ_PACKAGE_DIR      the folder the packages are written to
#   TQ_CALL_PACKAGE, TQ_PLUGINS_PACKAGE, TQ_SERVER_PACKAGE
#                       each package's file (Debian's name_version_arch.deb)
#   tq-packages         the target that makes the three
set(TQ_PACKAGE_VERSION ${PROJECT_VERSION})
set(TQ_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packages)
set(TQ_PACKAGE_MAINTAINER "Tarquel <plugins@tarquel.com>")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE tq_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(TQ_CALL_PACKAGE ${TQ_PACKAGE_DIR}/tq-call_${TQ_PACKAGE_VERSION}_${tq_arch}.deb)
set(TQ_PLUGINS_PACKAGE ${TQ_PACKAGE_DIR}/tq-plugins_${TQ_PACKAGE_VERSION}_${tq_arch}.deb)
set(TQ_SERVER_PACKAGE ${TQ_PACKAGE_DIR}/tq-studio-server_${TQ_PACKAGE_VERSION}_${tq_arch}.deb)

set(tq_staging ${CMAKE_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Each package's copyright, changelog and its program's manual page. The
# changelog's date follows SOURCE_DATE_EPOCH when set, for a reproducible package.
string(TIMESTAMP TQ_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(entry call:tq-call:tq-call plugins:tq-plugins:tq-bridge server:tq-studio-server:tq-studio-server)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 TQ_DEB_PACKAGE)
  list(GET entry 2 program)
  set(docs ${tq_staging}/${TQ_DEB_PACKAGE})
  configure_file(${PROJECT_SOURCE_DIR}/packages/changelog.in ${docs}/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${docs}/changelog COMMAND_ERROR_IS_FATAL ANY)
  configure_file(${PROJECT_SOURCE_DIR}/packages/${program}.1 ${docs}/${program}.1 COPYONLY)
  execute_process(COMMAND gzip -9nf ${docs}/${program}.1 COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${PROJECT_SOURCE_DIR}/packages/copyright ${docs}/changelog.gz
          DESTINATION share/doc/${TQ_DEB_PACKAGE} COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${docs}/${program}.1.gz DESTINATION share/man/man1 COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# tq-call. The program finds its page in ../share/tq-call/studio.
set(TQ_CALL tq-call)
configure_file(${PROJECT_SOURCE_DIR}/app/gtk/tq-call.desktop ${tq_staging}/tq-call.desktop @ONLY)
install(TARGETS tq-call RUNTIME DESTINATION bin COMPONENT call EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/app/studio/ DESTINATION share/tq-call/studio
        COMPONENT call EXCLUDE_FROM_ALL)
install(FILES ${tq_staging}/tq-call.desktop DESTINATION share/applications COMPONENT call EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/app/gtk/tq-call.svg DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT call EXCLUDE_FROM_ALL)

# tq-plugins: the bundles where hosts look system-wide, their libraries
# stripped like the programs (CPACK_STRIP_FILES strips only installed targets).
foreach(plugin TQReceive TQSend)
  get_target_property(vst3 ${plugin} TQ_VST3_BUNDLE)
  get_target_property(lv2 ${plugin} TQ_LV2_BUNDLE)
  install(DIRECTORY ${vst3} DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS COMPONENT plugins EXCLUDE_FROM_ALL)
  install(DIRECTORY ${lv2} DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS COMPONENT plugins EXCLUDE_FROM_ALL)
endforeach()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE libraries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/vst3/*.so\"
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/lv2/*.so\")
    foreach(library IN LISTS libraries)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                              --remove-section=.note \"\${library}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()" COMPONENT plugins EXCLUDE_FROM_ALL)
install(TARGETS tq-bridge RUNTIME DESTINATION bin COMPONENT plugins EXCLUDE_FROM_ALL)

# tq-studio-server. It serves ../share/tq-studio-server/www by itself; the
# settings, which hold the TURN secret, are root's alone.
install(TARGETS tq-studio-server RUNTIME DESTINATION bin COMPONENT server EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/server/www/ DESTINATION share/tq-studio-server/www
        COMPONENT server EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/app/studio/ DESTINATION share/tq-studio-server/studio
        COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/server/tq-studio-server.service DESTINATION /lib/systemd/system
        COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/server/tq-studio-server.ini DESTINATION /etc
        PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT server EXCLUDE_FROM_ALL)
file(WRITE ${tq_staging}/tq-studio-server/conffiles "/etc/tq-studio-server.ini\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tq)
set(CPACK_PACKAGE_VENDOR Tarquel)
set(CPACK_PACKAGE_VERSION ${TQ_PACKAGE_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${TQ_PACKAGE_DIR})
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The unit and the settings go to /lib and /etc: install into a staging root.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_COMPONENTS_ALL call plugins server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TQ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tarquel.com)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CALL_PACKAGE_NAME tq-call)
set(CPACK_DEBIAN_CALL_PACKAGE_SECTION sound)
# What shlibdeps cannot see: the GStreamer elements of the call engine
# (webrtcbin, nice, Opus, VP8, RTP) and GIO's TLS for the update check.
set(CPACK_DEBIAN_CALL_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, glib-networking")
set(CPACK_DEBIAN_CALL_DESCRIPTION "TQ Call: records the remote guests of a video call for a DAW
TQ Call shows the studio's web page in its window, writes each guest's live
voice into shared-memory rings that the TQ Receive plug-in plays in a DAW,
hands the studio mix back to the guests, and receives the guests' own
recordings in resumable pieces into the session's folder.")

set(CPACK_DEBIAN_PLUGINS_PACKAGE_NAME tq-plugins)
set(CPACK_DEBIAN_PLUGINS_PACKAGE_SECTION sound)
# The X11 libraries JUCE opens at run time for the editors.
set(CPACK_DEBIAN_PLUGINS_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2")
set(CPACK_DEBIAN_PLUGINS_DESCRIPTION "TQ Receive and TQ Send audio plug-ins (VST3, LV2) and tq-bridge
TQ Receive plays one guest of TQ Call, or a bridge device's input, into a DAW
track, drift-compensated. TQ Send passes the track through and sends a copy
to TQ Call's studio ring, a bridge device or a local teleprompter.
tq-bridge runs the bridge devices as JACK clients.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tq-studio-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION web)
# GIO's TLS, and the group the unit reads the certificate's key with.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "glib-networking, ssl-cert")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${tq_staging}/tq-studio-server/conffiles)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "TQ studio web service: guests' page, call signaling and updates
tq-studio-server serves the guests' page of TQ Call's calls, relays their
signaling over WebSocket, hands out TURN credentials and offers TQ Call's
updates. Its systemd unit is installed but not enabled: edit
/etc/tq-studio-server.ini first.")

include(CPack)

add_custom_target(tq-packages
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Packages tq-call, tq-plugins and tq-studio-server into ${TQ_PACKAGE_DIR}"
  VERBATIM)
add_dependencies(tq-packages tq-call tq-bridge tq-studio-server
                 TQReceive_VST3 TQReceive_LV2 TQSend_VST3 TQSend_LV2)
