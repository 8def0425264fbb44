# The Debian packages: `talvo` (the application) and `talvo-server` (the local server as a user
# service), made by CPack from a Release tree configured with -DTALVO_PACKAGING=ON
# (scripts/package does it all).

set(TALVO_MAINTAINER "The Talvo developers <developers@talvo.app>")
execute_process(COMMAND date -u -R -d "${TALVO_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE TALVO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND dpkg --print-architecture
                OUTPUT_VARIABLE TALVO_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

set(generated ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.talvo.desktop.metainfo.xml.in
               ${generated}/app.talvo.desktop.metainfo.xml @ONLY)

# Debian wants manual pages and changelogs compressed, reproducibly (no name or time inside).
function(talvo_gzipped template output)
  configure_file(${template} ${generated}/${output} @ONLY)
  add_custom_command(OUTPUT ${generated}/${output}.gz
    COMMAND gzip -9 -n -c ${generated}/${output} > ${generated}/${output}.gz
    DEPENDS ${generated}/${output} ${template})
  list(APPEND gzipped ${generated}/${output}.gz)
  set(gzipped ${gzipped} PARENT_SCOPE)
endfunction()
set(gzipped)
talvo_gzipped(${CMAKE_CURRENT_LIST_DIR}/talvo.1.in talvo.1)
talvo_gzipped(${CMAKE_CURRENT_LIST_DIR}/talvo-server.1.in talvo-server.1)
talvo_gzipped(${CMAKE_CURRENT_LIST_DIR}/changelog.in changelog)

# The icon at the theme's fixed sizes, drawn from the one SVG.
add_executable(talvo_render_icon ${CMAKE_CURRENT_LIST_DIR}/RenderIcon.cpp)
target_link_libraries(talvo_render_icon PRIVATE Qt6::Gui Qt6::Svg)
set(icon_sizes 16 22 24 32 48 64 128 256 512)
set(icons)
foreach(size IN LISTS icon_sizes)
  set(png ${generated}/icons/${size}x${size}/talvo.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
    COMMAND talvo_render_icon ${PROJECT_SOURCE_DIR}/resources/images/talvo.svg ${size} ${png}
    DEPENDS talvo_render_icon ${PROJECT_SOURCE_DIR}/resources/images/talvo.svg)
  list(APPEND icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT app)
endforeach()
add_custom_target(talvo_package_files ALL DEPENDS ${gzipped} ${icons})

# The application.
install(FILES ${generated}/app.talvo.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT app)
install(FILES ${generated}/talvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvo COMPONENT app)

# The server.
install(TARGETS talvo-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${generated}/talvo-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT server)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/talvo-server.service
        DESTINATION lib/systemd/user COMPONENT server)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvo-server COMPONENT server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VENDOR "The Talvo developers")
set(CPACK_PACKAGE_CONTACT "${TALVO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL app server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE talvo)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://talvo.app")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TALVO_DEB_ARCHITECTURE})

set(CPACK_DEBIAN_APP_PACKAGE_NAME talvo)
set(CPACK_DEBIAN_APP_FILE_NAME talvo_${PROJECT_VERSION}_${TALVO_DEB_ARCHITECTURE}.deb)
# What the program loads at run time but does not link: the windows' QML modules, Qt's SVG
# plugins that draw its images and icons, and the desktop's handler that opens web pages and the
# browser sign-in.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-window, qml6-module-qtquick-controls, \
qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtqml, \
qml6-module-qtqml-models, qml6-module-qtqml-workerscript, libqt6svg6, xdg-utils")
# The local server, a sound server to record from (the microphone is reached through the
# PulseAudio protocol, which PipeWire serves too), and a sound theme for the cues.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS
    "talvo-server, pulseaudio | pipewire-pulse, sound-theme-freedesktop")
set(CPACK_COMPONENT_APP_DESCRIPTION "push-to-talk dictation for the desktop
Hold Control+Alt, speak, and let go: Talvo transcribes what you said and
pastes it into the application you were typing in, then puts your clipboard
back. Add Shift to send the words to an assistant as an instruction, or tap a
letter while holding the chord to run a custom prompt bound to it; the prompts
follow your account to every device.

Talvo uses the local server of the talvo-server package unless it is set up
to use other servers.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME talvo-server)
set(CPACK_DEBIAN_SERVER_FILE_NAME talvo-server_${PROJECT_VERSION}_${TALVO_DEB_ARCHITECTURE}.deb)
# The recogniser's model, read at run time.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "pocketsphinx-en-us")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "local account service and transcription backend for Talvo
talvo-server serves the Talvo dictation application on this machine:
accounts and sign-in, custom prompts synced between devices and their change
feed, usage events, the data export, and transcription of recordings with a
built-in offline recogniser or an OpenAI-compatible transcription server.

It is installed as a systemd user service listening on 127.0.0.1:8787, which
Talvo starts when it finds the server not answering.")

set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/build/package)
include(CPack)
