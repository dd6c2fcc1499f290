# Deployments: each executable is one product, read from its product file (cmake/Product.cmake)
# into one generated translation unit, with the access tables, the embedded web files and the
# icons made from the same file.
include(Product)

if(APPLE)
  set(HALVERD_OS_PROFILE "macos" CACHE STRING "OS profile compiled in (macos or linux)")
else()
  set(HALVERD_OS_PROFILE "linux" CACHE STRING "OS profile compiled in (macos or linux)")
endif()

set(HALVERD_UPDATE_PATH "/updates/desktop/stable/manifest/latest.json")
# The whole release archive is held in memory while it downloads; a larger one is refused.
set(HALVERD_UPDATE_MAX_ARCHIVE_BYTES "1073741824" CACHE STRING
    "Largest release archive the updater downloads, in bytes")
# One page call's body and one answer are held in memory; a larger one is refused.
set(HALVERD_MAX_PAYLOAD_BYTES "268435456" CACHE STRING
    "Largest body of one page call and largest answer to one, in bytes")
if(NOT HALVERD_MAX_PAYLOAD_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "HALVERD_MAX_PAYLOAD_BYTES must be a positive number of bytes")
endif()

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

# The text as the inside of a C++ string literal.
function(halverd_cpp_string text out_var)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# halverd_deployment(<name> PRODUCT_FILE <file> [VERSION <version>])
# Creates the object library halverd_deployment_<name>: the one translation unit of compiled-in
# settings, plus what is generated from them. VERSION replaces the file's version (the tests'
# "next release" of a product). The library carries the product's names as properties
# (HALVERD_NAME, HALVERD_IDENTIFIER, HALVERD_EXECUTABLE_NAME, HALVERD_VERSION, HALVERD_HICOLOR:
# the folder of its icon theme sizes), which halverd_product_executable and Bundle.cmake read.
function(halverd_deployment name)
  cmake_parse_arguments(D "" "PRODUCT_FILE;VERSION" "" ${ARGN})
  halverd_read_product("${D_PRODUCT_FILE}" P REPOSITORY "${PROJECT_SOURCE_DIR}")
  if(D_VERSION)
    if(NOT D_VERSION MATCHES "${HALVERD_SEMVER_REGEX}")
      message(FATAL_ERROR "deployment ${name}: VERSION `${D_VERSION}` is not a semantic version")
    endif()
    set(P_VERSION "${D_VERSION}")
  endif()
  set(out ${CMAKE_BINARY_DIR}/deployment/${name})
  file(MAKE_DIRECTORY ${out})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${P_FILE}" "${P_UPDATER_PUBLIC_KEY}" "${P_ICON}")
  if(P_EXTRA_CA_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${P_EXTRA_CA_FILE}")
  endif()

  execute_process(COMMAND base64 -w0 "${P_UPDATER_PUBLIC_KEY}"
    OUTPUT_VARIABLE pubkey_base64 RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read updater public key ${P_UPDATER_PUBLIC_KEY}")
  endif()
  halverd_bytes_initializer("${P_EXTRA_CA_FILE}" extra_ca_bytes)

  set(HALVERD_D_PRODUCT_FILE "${P_FILE}")
  foreach(field NAME IDENTIFIER EXECUTABLE_NAME PACKAGE_NAME DESCRIPTION AUTHORS VERSION
                DASHBOARD_ORIGIN PARENT_ORIGIN SIGNIN_ORIGIN LOG_LEVEL MAIN_WINDOW)
    halverd_cpp_string("${P_${field}}" HALVERD_D_${field})
  endforeach()
  string(REPLACE ";" "\n" bundle_icons "${P_BUNDLE_ICONS}")
  halverd_cpp_string("${bundle_icons}" HALVERD_D_BUNDLE_ICONS)
  string(TIMESTAMP HALVERD_D_BUILD_DATE "%Y-%m-%d" UTC)
  set(HALVERD_D_UPDATE_ENDPOINT "${P_DASHBOARD_ORIGIN}${HALVERD_UPDATE_PATH}")
  set(HALVERD_D_PUBKEY "${pubkey_base64}")
  set(HALVERD_D_EXTRA_CA_BYTES "${extra_ca_bytes}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/deployment.cpp.in ${out}/deployment.cpp @ONLY)

  # The main window's settings, read at build time with the reader the program uses.
  file(WRITE ${out}/main_window.json.new "${P_MAIN_WINDOW}")
  file(COPY_FILE ${out}/main_window.json.new ${out}/main_window.json ONLY_IF_DIFFERENT)
  add_custom_command(OUTPUT ${out}/main_window.checked
    COMMAND check_main_window --product ${P_FILE} --record ${out}/main_window.json
            --stamp ${out}/main_window.checked
    DEPENDS check_main_window ${out}/main_window.json
    COMMENT "Reading the main window of ${P_FILE}" VERBATIM)

  # The embedded web files. The placeholder page links to this deployment's dashboard, so the
  # table is per deployment: "@DASHBOARD_ORIGIN@" and "@DASHBOARD_HOST@" in dist/*.html are filled
  # in by the embedder.
  string(REGEX REPLACE "^https://([^/:]+).*$" "\\1" dashboard_host "${P_DASHBOARD_ORIGIN}")
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dist/*)
  add_custom_command(OUTPUT ${out}/assets.cpp
    COMMAND embed_assets --dir ${PROJECT_SOURCE_DIR}/dist --output ${out}/assets.cpp
            --define DASHBOARD_ORIGIN=${P_DASHBOARD_ORIGIN} --define DASHBOARD_HOST=${dashboard_host}
    DEPENDS embed_assets ${dist_files}
    COMMENT "Embedding dist/ for the ${name} deployment" VERBATIM)

  # The access policy: capabilities/ resolved into the allowed and denied tables, with this
  # deployment's origins in the remote URL patterns. A fault in the sources fails the build here.
  file(GLOB_RECURSE acl_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/capabilities/*.json)
  add_custom_command(OUTPUT ${out}/access_policy.cpp
    COMMAND acl_tables --dir ${PROJECT_SOURCE_DIR}/capabilities --output ${out}/access_policy.cpp
            --deployment ${name}
            --define DASHBOARD_ORIGIN=${P_DASHBOARD_ORIGIN}
            --define PARENT_ORIGIN=${P_PARENT_ORIGIN}
            --define SIGNIN_ORIGIN=${P_SIGNIN_ORIGIN}
    DEPENDS acl_tables ${acl_sources}
    COMMENT "Resolving the access policy for the ${name} deployment" VERBATIM)

  # The icon: the default window icon (512 x 512 RGBA, compiled in) and the icon theme's sizes
  # for the bundle, named after the identifier as desktop entries look them up.
  set(hicolor ${out}/hicolor)
  set(hicolor_files "")
  foreach(size 16 22 24 32 48 64 128 256 512)
    list(APPEND hicolor_files ${hicolor}/${size}x${size}/apps/${P_IDENTIFIER}.png)
  endforeach()
  add_custom_command(OUTPUT ${out}/default_icon.cpp ${hicolor_files}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${hicolor}
    COMMAND embed_icon --input ${P_ICON} --output ${out}/default_icon.cpp --size 512
            --hicolor ${hicolor} --name ${P_IDENTIFIER}
    DEPENDS embed_icon ${P_ICON}
    COMMENT "Making the icons of the ${name} deployment" VERBATIM)

  add_library(halverd_deployment_${name} OBJECT
    ${out}/deployment.cpp ${out}/assets.cpp ${out}/access_policy.cpp ${out}/default_icon.cpp
    ${out}/main_window.checked ${hicolor_files})
  set_source_files_properties(${out}/main_window.checked ${hicolor_files}
                              PROPERTIES HEADER_FILE_ONLY ON)
  target_link_libraries(halverd_deployment_${name} PUBLIC halverd_shell)
  set_target_properties(halverd_deployment_${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    HALVERD_NAME "${P_NAME}"
    HALVERD_IDENTIFIER "${P_IDENTIFIER}"
    HALVERD_EXECUTABLE_NAME "${P_EXECUTABLE_NAME}"
    HALVERD_VERSION "${P_VERSION}"
    HALVERD_HICOLOR "${hicolor}")
endfunction()

# halverd_product_executable(<target> <deployment> [OUTPUT_DIRECTORY <folder>])
# The program of one deployment, named as its product file says (in the build folder unless
# OUTPUT_DIRECTORY says otherwise). Its debug information is split off into <program>.debug
# beside it, with a debug link, so that what is installed carries none (gdb finds the .debug
# file beside the program).
function(halverd_product_executable target deployment)
  cmake_parse_arguments(E "" "OUTPUT_DIRECTORY" "" ${ARGN})
  if(NOT E_OUTPUT_DIRECTORY)
    set(E_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  get_target_property(executable_name halverd_deployment_${deployment} HALVERD_EXECUTABLE_NAME)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(${target} PRIVATE
    halverd_lib halverd_platform_gtk halverd_deployment_${deployment})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${executable_name}"
    RUNTIME_OUTPUT_DIRECTORY "${E_OUTPUT_DIRECTORY}"
    HALVERD_DEPLOYMENT ${deployment})
  halverd_split_debug_info(${target})
endfunction()

find_program(HALVERD_OBJCOPY NAMES objcopy ${CMAKE_OBJCOPY})
# Moves a linked target's debug information into <file>.debug beside it and strips the file,
# leaving a debug link (a no-op without objcopy, or in a sanitizer build, whose reports need
# the symbols in place).
function(halverd_split_debug_info target)
  if(NOT HALVERD_OBJCOPY OR HALVERD_SANITIZE OR APPLE)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${HALVERD_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
            $<TARGET_FILE:${target}>.debug
    COMMAND ${HALVERD_OBJCOPY} --strip-all
            --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
