# `cmake --install` lays out one self-contained, relocatable folder, the bundle, at the install
# prefix (for example /opt/halverd or ~/.local/opt/halverd):
#
#   <prefix>/halverd                         the application
#   <prefix>/halverd-release                 the release tool
#   <prefix>/resources/                      the application's Resource folder
#   <prefix>/halverd.png                     the icon
#   <prefix>/halverd.desktop                 the desktop entry (Exec and Icon by name)
#   <prefix>/HALVERD-BUNDLE                  the marker: the updater replaces only marked folders
#   <prefix>/webextensions/                  the web engine's extension, when it is built
#
# The release archive of an update holds this folder as its single top folder. With
# HALVERD_LAUNCHER_DIR set (for example ~/.local/bin) the install also puts a link to the
# application there.
#
# Components: the default one is the production bundle. "loopback" lays out the same bundle
# around halverd-loopback (tests and the demo), and "loopback-next" around a copy of it that
# reports the next version (update tests); neither is installed unless asked for by name, so a
# user's install never carries an executable that trusts the test keys.

set(HALVERD_LAUNCHER_DIR "" CACHE PATH "Where `cmake --install` links the launcher (empty: nowhere)")

function(halverd_install_bundle component executable)
  cmake_parse_arguments(B "EXCLUDE_FROM_ALL" "INSTALL_AS" "" ${ARGN})
  set(name "${executable}")
  if(B_INSTALL_AS)
    set(name "${B_INSTALL_AS}")
  endif()
  set(optional "")
  if(B_EXCLUDE_FROM_ALL)
    set(optional EXCLUDE_FROM_ALL)
  endif()

  set(generated ${CMAKE_BINARY_DIR}/bundle/${component})
  set(BUNDLE_EXECUTABLE "${name}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/bundle/HALVERD-BUNDLE.in ${generated}/HALVERD-BUNDLE @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/bundle/halverd.desktop.in ${generated}/halverd.desktop @ONLY)

  install(PROGRAMS $<TARGET_FILE:${executable}> DESTINATION . RENAME ${name}
          COMPONENT ${component} ${optional})
  if(TARGET halverd-release)
    install(PROGRAMS $<TARGET_FILE:halverd-release> DESTINATION . COMPONENT ${component} ${optional})
  endif()
  install(DIRECTORY DESTINATION resources COMPONENT ${component} ${optional})
  install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.png DESTINATION . RENAME halverd.png
          COMPONENT ${component} ${optional})
  install(FILES ${generated}/halverd.desktop ${generated}/HALVERD-BUNDLE DESTINATION .
          COMPONENT ${component} ${optional})
  if(TARGET halverd-webext)
    install(PROGRAMS $<TARGET_FILE:halverd-webext> DESTINATION webextensions
            COMPONENT ${component} ${optional})
  endif()
endfunction()

halverd_install_bundle(Halverd halverd)
if(HALVERD_LAUNCHER_DIR)
  install(CODE "
    set(link \"\$ENV{DESTDIR}${HALVERD_LAUNCHER_DIR}/halverd\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${HALVERD_LAUNCHER_DIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/halverd\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Linking: \${link} -> \${CMAKE_INSTALL_PREFIX}/halverd\")"
    COMPONENT Halverd)
endif()
halverd_install_bundle(loopback halverd-loopback EXCLUDE_FROM_ALL)
if(TARGET halverd-loopback-next)
  halverd_install_bundle(loopback-next halverd-loopback-next INSTALL_AS halverd-loopback
                         EXCLUDE_FROM_ALL)
endif()
