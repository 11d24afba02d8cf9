# Builds and runs the consumer against this checkout: cmake -P check.cmake
# with -DMODE=subdirectory|package -DSOURCE=<checkout> -DBINARY=<kadu build>
# -DWORK=<scratch folder>, and kadu's -DFLAGS / -DLINK_FLAGS.
file(REMOVE_RECURSE ${WORK})
# The consumer is built with kadu's own compile flags (sanitizers included).
set(consumer_args -DKADU_CONSUMER_MODE=${MODE} -DKADU_SOURCE_DIR=${SOURCE}
                  "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
if(MODE STREQUAL "package")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY} --prefix ${WORK}/prefix
                  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  list(APPEND consumer_args -DCMAKE_PREFIX_PATH=${WORK}/prefix)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/consumer -B ${WORK}/build
                        -DCMAKE_BUILD_TYPE=Release ${consumer_args}
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build COMMAND_ERROR_IS_FATAL ANY
                OUTPUT_QUIET)
execute_process(COMMAND ${WORK}/build/consumer COMMAND_ERROR_IS_FATAL ANY)
