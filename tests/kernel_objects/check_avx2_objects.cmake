# Fails when an object compiled from a file ending in _avx2.cpp defines a weak symbol that is
# not data (nm's W: functions from headers and templates), or when the build holds no such
# object at all (the check would prove nothing). Shared constant data (V, u) is the same
# bytes whichever copy the linker keeps.
file(GLOB_RECURSE objects "${BUILD_DIR}/CMakeFiles/*_avx2.cpp.o")
if(NOT objects)
  message(FATAL_ERROR "no AVX2 objects below ${BUILD_DIR}/CMakeFiles")
endif()
set(found "")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${NM} --defined-only -C ${object}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* W [^\n]*" weak "${symbols}")
  foreach(line IN LISTS weak)
    string(APPEND found "\n  ${object}: ${line}")
  endforeach()
endforeach()
list(LENGTH objects count)
if(found)
  message(FATAL_ERROR "weak definitions in AVX2 objects:${found}")
endif()
message(STATUS "${count} AVX2 objects, no weak definitions")
