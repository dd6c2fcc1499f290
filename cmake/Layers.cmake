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
#
# Each layer compiles against an include root of its own, layers/<target>/ in the build tree,
# holding symlinks to its own folder and to the folders of the layers it builds on (DEPS, and
# SEES for a layer whose headers it includes without linking it), and nothing else: an include
# that runs up the layers does not compile. The roots are made once every layer is declared
# (halverd_make_layer_roots). Tests and tools compile against the whole of src/.
set(HALVERD_LAYERS_ROOT ${CMAKE_BINARY_DIR}/layers)
function(halverd_layer name dir)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE;SEES" ${ARGN})
  set(folders ${dir})
  foreach(dep IN LISTS L_DEPS L_SEES)
    get_property(seen GLOBAL PROPERTY HALVERD_LAYER_FOLDERS_${dep})
    list(APPEND folders ${seen})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY HALVERD_LAYER_FOLDERS_${name} ${folders})
  set_property(GLOBAL PROPERTY HALVERD_LAYER_DIR_${name} ${dir})
  set_property(GLOBAL APPEND PROPERTY HALVERD_LAYERS ${name})
  set(root ${HALVERD_LAYERS_ROOT}/${name})

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    halverd_precompile(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# Fills every layer's include root. A folder holding another layer's folder (platform/ holds
# platform/gtk/) becomes a real folder there with a symlink per entry but that one, so that the
# lower layer does not see the higher one inside it.
function(halverd_make_layer_roots)
  set(src ${PROJECT_SOURCE_DIR}/src)
  get_property(layers GLOBAL PROPERTY HALVERD_LAYERS)
  set(layer_dirs "")
  foreach(layer IN LISTS layers)
    get_property(dir GLOBAL PROPERTY HALVERD_LAYER_DIR_${layer})
    list(APPEND layer_dirs ${dir})
  endforeach()
  foreach(layer IN LISTS layers)
    set(root ${HALVERD_LAYERS_ROOT}/${layer})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    get_property(folders GLOBAL PROPERTY HALVERD_LAYER_FOLDERS_${layer})
    foreach(folder IN LISTS folders)
      set(inner "")
      foreach(other IN LISTS layer_dirs)
        string(FIND "${other}" "${folder}/" at)
        if(at EQUAL 0)
          string(LENGTH "${folder}/" skip)
          string(SUBSTRING "${other}" ${skip} -1 rest)
          string(REGEX REPLACE "/.*" "" first "${rest}")
          list(APPEND inner ${first})
        endif()
      endforeach()
      if(inner)
        file(MAKE_DIRECTORY ${root}/${folder})
        file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${src}/${folder}
             ${src}/${folder}/*)
        foreach(entry IN LISTS entries)
          if(NOT entry IN_LIST inner)
            file(CREATE_LINK ${src}/${folder}/${entry} ${root}/${folder}/${entry} SYMBOLIC)
          endif()
        endforeach()
      else()
        get_filename_component(parent ${root}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${src}/${folder} ${root}/${folder} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
endfunction()
