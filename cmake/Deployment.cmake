# Deployment settings: the values compiled into each executable.
set(HALVERD_IDENTIFIER "com.brenmoor.halverd" CACHE STRING "Application identifier (production)")
set(HALVERD_DASHBOARD_ORIGIN "https://app.halverd.io" CACHE STRING "Dashboard origin (production)")
set(HALVERD_PARENT_ORIGIN "https://halverd.io" CACHE STRING "Parent-domain origin (production)")
set(HALVERD_SIGNIN_ORIGIN "https://login.halverd.io" CACHE STRING "Sign-in origin (production)")
set(HALVERD_UPDATER_PUBKEY_FILE "${PROJECT_SOURCE_DIR}/keys/release.pub" CACHE FILEPATH
    "minisign public key that verifies releases (production)")
set(HALVERD_EXTRA_CA_FILE "" CACHE FILEPATH "Extra trusted CA certificate (production: none)")

set(HALVERD_LOOPBACK_IDENTIFIER "com.brenmoor.halverd.loopback" CACHE STRING "")
set(HALVERD_LOOPBACK_DASHBOARD_ORIGIN "https://127.0.0.1:47443" CACHE STRING "")
set(HALVERD_LOOPBACK_PARENT_ORIGIN "https://127.0.0.2:47443" CACHE STRING "")
set(HALVERD_LOOPBACK_SIGNIN_ORIGIN "https://127.0.0.3:47443" CACHE STRING "")
set(HALVERD_LOOPBACK_UPDATER_PUBKEY_FILE "${PROJECT_SOURCE_DIR}/tests/fixtures/minisign/test.pub"
    CACHE FILEPATH "")
set(HALVERD_LOOPBACK_EXTRA_CA_FILE "${PROJECT_SOURCE_DIR}/tests/fixtures/tls/ca.pem" CACHE FILEPATH "")

if(APPLE)
  set(HALVERD_OS_PROFILE "macos" CACHE STRING "OS profile compiled in (macos or linux)")
else()
  set(HALVERD_OS_PROFILE "linux" CACHE STRING "OS profile compiled in (macos or linux)")
endif()

set(HALVERD_UPDATE_PATH "/updates/desktop/stable/manifest/latest.json")
# The whole release archive is held in memory while it downloads; a larger one is refused.
set(HALVERD_UPDATE_MAX_ARCHIVE_BYTES "1073741824" CACHE STRING
    "Largest release archive the updater downloads, in bytes")

# Turns bytes into a C++ raw-string-safe initializer: a comma-separated list of char codes.
function(halverd_bytes_initializer file out_var)
  if(file STREQUAL "")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

# halverd_deployment(<name> IDENTIFIER .. DASHBOARD_ORIGIN .. PARENT_ORIGIN .. SIGNIN_ORIGIN ..
#                    UPDATER_PUBKEY_FILE .. EXTRA_CA_FILE .. [VERSION ..])
# VERSION defaults to the project's version.
# Creates the object library halverd_deployment_<name>: the one translation unit of compiled-in
# settings, plus what is generated from them.
function(halverd_deployment name)
  cmake_parse_arguments(D "" "IDENTIFIER;DASHBOARD_ORIGIN;PARENT_ORIGIN;SIGNIN_ORIGIN;UPDATER_PUBKEY_FILE;EXTRA_CA_FILE;VERSION" "" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/deployment/${name})
  file(MAKE_DIRECTORY ${out})

  execute_process(COMMAND base64 -w0 "${D_UPDATER_PUBKEY_FILE}"
    OUTPUT_VARIABLE pubkey_base64 RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read updater public key ${D_UPDATER_PUBKEY_FILE}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${D_UPDATER_PUBKEY_FILE}")
  if(D_EXTRA_CA_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${D_EXTRA_CA_FILE}")
  endif()
  halverd_bytes_initializer("${D_EXTRA_CA_FILE}" extra_ca_bytes)

  set(HALVERD_D_IDENTIFIER "${D_IDENTIFIER}")
  set(HALVERD_D_DASHBOARD_ORIGIN "${D_DASHBOARD_ORIGIN}")
  set(HALVERD_D_PARENT_ORIGIN "${D_PARENT_ORIGIN}")
  set(HALVERD_D_SIGNIN_ORIGIN "${D_SIGNIN_ORIGIN}")
  set(HALVERD_D_UPDATE_ENDPOINT "${D_DASHBOARD_ORIGIN}${HALVERD_UPDATE_PATH}")
  set(HALVERD_D_PUBKEY "${pubkey_base64}")
  set(HALVERD_D_EXTRA_CA_BYTES "${extra_ca_bytes}")
  if(D_VERSION)
    set(HALVERD_D_VERSION "${D_VERSION}")
  else()
    set(HALVERD_D_VERSION "${PROJECT_VERSION}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/deployment.cpp.in ${out}/deployment.cpp @ONLY)

  # The embedded web files. The placeholder page links to this deployment's dashboard, so the
  # table is per deployment: "@DASHBOARD_ORIGIN@" and "@DASHBOARD_HOST@" in dist/*.html are filled
  # in by the embedder.
  if(NOT D_DASHBOARD_ORIGIN MATCHES "^[a-z][a-z0-9+.-]*://([^/:@]+)(:[0-9]+)?$")
    message(FATAL_ERROR "dashboard origin ${D_DASHBOARD_ORIGIN} is not scheme://host[:port]")
  endif()
  set(dashboard_host "${CMAKE_MATCH_1}")
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dist/*)
  add_custom_command(OUTPUT ${out}/assets.cpp
    COMMAND embed_assets --dir ${PROJECT_SOURCE_DIR}/dist --output ${out}/assets.cpp
            --define DASHBOARD_ORIGIN=${D_DASHBOARD_ORIGIN} --define DASHBOARD_HOST=${dashboard_host}
    DEPENDS embed_assets ${dist_files}
    COMMENT "Embedding dist/ for the ${name} deployment" VERBATIM)

  # The access policy: capabilities/ resolved into the allowed and denied tables, with this
  # deployment's origins in the remote URL patterns. A fault in the sources fails the build here.
  file(GLOB_RECURSE acl_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/capabilities/*.json)
  add_custom_command(OUTPUT ${out}/access_policy.cpp
    COMMAND acl_tables --dir ${PROJECT_SOURCE_DIR}/capabilities --output ${out}/access_policy.cpp
            --deployment ${name}
            --define DASHBOARD_ORIGIN=${D_DASHBOARD_ORIGIN}
            --define PARENT_ORIGIN=${D_PARENT_ORIGIN}
            --define SIGNIN_ORIGIN=${D_SIGNIN_ORIGIN}
    DEPENDS acl_tables ${acl_sources}
    COMMENT "Resolving the access policy for the ${name} deployment" VERBATIM)

  add_library(halverd_deployment_${name} OBJECT
    ${out}/deployment.cpp ${out}/assets.cpp ${out}/access_policy.cpp)
  target_link_libraries(halverd_deployment_${name} PUBLIC halverd_shell)
  set_target_properties(halverd_deployment_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
