# Builds TARGET in BUILD_DIR. COMPILES=yes: the build must succeed. COMPILES=no: it must
# fail, and the compiler's output must name HEADER as the file it cannot find.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(COMPILES STREQUAL "yes")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} should compile:\n${output}")
  endif()
else()
  if(result EQUAL 0)
    message(FATAL_ERROR "${TARGET} compiled: ${HEADER} is reachable from a lower layer")
  endif()
  string(FIND "${output}" "${HEADER}" at)
  if(at EQUAL -1 OR NOT output MATCHES "No such file|cannot open|not found")
    message(FATAL_ERROR "${TARGET} failed for another reason than the missing ${HEADER}:\n${output}")
  endif()
endif()
