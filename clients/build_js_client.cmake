# Compiles the page client library into OUT: cmake -DNODE=… -DSOURCE=clients/js -DOUT=… -P this.
set(tsc ${SOURCE}/node_modules/typescript/bin/tsc)
if(NOT NODE OR NOT EXISTS ${tsc})
  message(FATAL_ERROR "The page client library needs Node.js and its locked TypeScript compiler: "
                      "run scripts/setup.sh (it runs npm ci in clients/js).")
endif()
# A fresh dist/ each time, so that a deleted module does not live on in the build.
file(REMOVE_RECURSE ${OUT}/dist)
execute_process(COMMAND ${NODE} ${tsc} -p ${SOURCE}/tsconfig.json --outDir ${OUT}/dist --pretty false
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the page client library does not type-check")
endif()
file(COPY ${SOURCE}/package.json ${SOURCE}/README.md DESTINATION ${OUT})
