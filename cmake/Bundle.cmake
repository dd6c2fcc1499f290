# `cmake --install` lays out one self-contained, relocatable folder, the bundle, at the install
# prefix (for example ~/.local/opt/com.brenmoor.halverd). Names follow the product file:
#
#   <prefix>/<executableName>                    the application, without debug information
#   <prefix>/resources/                          the application's Resource folder
#   <prefix>/icons/hicolor/<N>x<N>/apps/<identifier>.png   the icon, 16 to 512 pixels
#   <prefix>/HALVERD-BUNDLE                      the marker: the updater and `--install` replace
#                                                only folders that carry it
#   <prefix>/webextensions/                      the web engine's extension
#
# The release archive users download and the updater installs holds this folder as its single
# top folder; `<folder>/<executableName> --install` installs it for the user (desktop entry,
# icons, AppStream metainfo). The debug information stays in the build folder
# (<program>.debug beside each program) for the release owner.
#
# Components: the default one is the production bundle. "release-tool" installs halverd-release
# (bin/halverd-release under the prefix) for release owners. "loopback" lays out the same bundle
# around halverd-loopback (tests and the demo), "loopback-next" around a copy of it that reports
# the next version (update tests), "fixture" and "fixture-next" around the tests' product of
# another name and its next release; none of these is installed unless asked for by name, so a
# user's bundle never carries the release tool or an executable that trusts the test keys. With
# HALVERD_LAUNCHER_DIR set (for example ~/.local/bin) the default install also puts a link to the
# application there.

set(HALVERD_LAUNCHER_DIR "" CACHE PATH "Where `cmake --install` links the launcher (empty: nowhere)")

function(halverd_install_bundle component executable)
  cmake_parse_arguments(B "EXCLUDE_FROM_ALL" "" "" ${ARGN})
  set(optional "")
  if(B_EXCLUDE_FROM_ALL)
    set(optional EXCLUDE_FROM_ALL)
  endif()
  get_target_property(deployment ${executable} HALVERD_DEPLOYMENT)
  get_target_property(BUNDLE_EXECUTABLE ${executable} OUTPUT_NAME)
  get_target_property(BUNDLE_IDENTIFIER halverd_deployment_${deployment} HALVERD_IDENTIFIER)
  get_target_property(BUNDLE_NAME halverd_deployment_${deployment} HALVERD_NAME)
  # The bundle states its version: the archive's signature vouches for it (update/bundle.h).
  get_target_property(BUNDLE_VERSION halverd_deployment_${deployment} HALVERD_VERSION)
  get_target_property(hicolor halverd_deployment_${deployment} HALVERD_HICOLOR)

  set(generated ${CMAKE_BINARY_DIR}/bundle/${component})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/bundle/HALVERD-BUNDLE.in ${generated}/HALVERD-BUNDLE @ONLY)

  install(TARGETS ${executable} RUNTIME DESTINATION . COMPONENT ${component} ${optional})
  install(DIRECTORY DESTINATION resources COMPONENT ${component} ${optional})
  install(DIRECTORY ${hicolor}/ DESTINATION icons/hicolor COMPONENT ${component} ${optional})
  install(FILES ${generated}/HALVERD-BUNDLE DESTINATION . COMPONENT ${component} ${optional})
  if(TARGET halverd-webext)
    install(TARGETS halverd-webext LIBRARY DESTINATION webextensions
            COMPONENT ${component} ${optional})
  endif()
endfunction()

halverd_install_bundle(Halverd halverd)
if(HALVERD_LAUNCHER_DIR)
  get_target_property(launcher halverd OUTPUT_NAME)
  install(CODE "
    set(link \"\$ENV{DESTDIR}${HALVERD_LAUNCHER_DIR}/${launcher}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${HALVERD_LAUNCHER_DIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/${launcher}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Linking: \${link} -> \${CMAKE_INSTALL_PREFIX}/${launcher}\")"
    COMPONENT Halverd)
endif()
install(TARGETS halverd-release RUNTIME DESTINATION bin COMPONENT release-tool EXCLUDE_FROM_ALL)
halverd_install_bundle(loopback halverd-loopback EXCLUDE_FROM_ALL)
if(TARGET halverd-loopback-next)
  halverd_install_bundle(loopback-next halverd-loopback-next EXCLUDE_FROM_ALL)
endif()
if(TARGET halverd-fixture)
  halverd_install_bundle(fixture halverd-fixture EXCLUDE_FROM_ALL)
  halverd_install_bundle(fixture-next halverd-fixture-next EXCLUDE_FROM_ALL)
endif()
