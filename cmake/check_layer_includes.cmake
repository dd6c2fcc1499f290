# The check behind the tests layers.<target>: compiles probes with exactly the include folders and
# definitions the layer's own sources get, and fails unless
#   - an include of a header of each layer it does not build on fails, for want of that header;
#   - every header of the layers it builds on is found;
#   - a header of its own compiles (so the flags are whole and the refusals mean what they say).
#
#   cmake -DINPUT=<layers/<target>.check> -P check_layer_includes.cmake
# INPUT sets CXX, FLAGS (a response file), WORK, OWN, SEEN and HIDDEN (lists of headers).
include(${INPUT})
file(MAKE_DIRECTORY ${WORK})

function(compile source out_result out_output)
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only @${FLAGS} -x c++ ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(header IN LISTS HIDDEN)
  string(MAKE_C_IDENTIFIER "${header}" id)
  set(probe ${WORK}/up_${id}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  compile(${probe} result output)
  if(result EQUAL 0)
    string(APPEND failures "  ${header} compiled: the layer reaches a layer it does not build on\n")
  else()
    # GCC: "error: a/b.h: No such file or directory"; clang: "error: 'a/b.h' file not found".
    string(REPLACE "." "\\." pattern "${header}")
    if(NOT output MATCHES "error: (${pattern}: No such file|'${pattern}' file not found)")
      string(APPEND failures
             "  ${header} failed for a reason other than being out of reach:\n${output}\n")
    endif()
  endif()
endforeach()

set(probe ${WORK}/seen.cpp)
file(WRITE ${probe} "")
foreach(header IN LISTS SEEN)
  file(APPEND ${probe} "#if !__has_include(\"${header}\")\n#error ${header} is out of reach\n#endif\n")
endforeach()
compile(${probe} result output)
if(NOT result EQUAL 0)
  string(APPEND failures "  a header of a layer below is out of reach:\n${output}\n")
endif()

set(probe ${WORK}/own.cpp)
file(WRITE ${probe} "#include \"${OWN}\"\n")
compile(${probe} result output)
if(NOT result EQUAL 0)
  string(APPEND failures "  the layer's own ${OWN} does not compile with its flags:\n${output}\n")
endif()

list(LENGTH HIDDEN refused)
list(LENGTH SEEN found)
if(failures)
  message(FATAL_ERROR "layer include check failed:\n${failures}")
endif()
message(STATUS "${refused} headers out of reach, ${found} in reach, ${OWN} compiles")
