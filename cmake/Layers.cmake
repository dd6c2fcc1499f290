# Precompiled headers: the standard and third-party headers nearly every unit includes. Parsing
# them once per target instead of once per file is a large share of a clean build's time.
option(HALVERD_PCH "Precompile the common standard and third-party headers" ON)
set(HALVERD_PCH_HEADERS
  <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <string> <string_view>
  <unordered_map> <utility> <variant> <vector> <fmt/format.h> <nlohmann/json.hpp>)
function(halverd_precompile target)
  if(HALVERD_PCH)
    target_precompile_headers(${target} PRIVATE ${HALVERD_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

# One static library per layer of src/. Sources are globbed so that a new unit is picked up
# without editing a shared list; CONFIGURE_DEPENDS re-globs on every build.
function(halverd_layer name dir)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    halverd_precompile(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()
