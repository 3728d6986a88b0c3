# Fails when a function the public headers export is named in no fuzz target
# (called, or handed over as a pointer), naming it: a new export gets a row in fuzz/FuzzOperations.cpp (or a
# call in the target of its kind).
#
#   cmake -DINCLUDE_DIR=include -DFUZZ_DIR=fuzz -DNAMES_SCRIPT=tests/scripts/PxApiNames.cmake \
#         -P fuzz/CheckFuzzedExports.cmake

include(${NAMES_SCRIPT})
px_api_names(${INCLUDE_DIR} exports)
if(NOT exports)
  message(FATAL_ERROR "CheckFuzzedExports: no PX_API declarations found in ${INCLUDE_DIR}")
endif()

file(GLOB sources ${FUZZ_DIR}/*.cpp)
set(text)
foreach(source ${sources})
  file(READ ${source} content)
  string(APPEND text "${content}")
endforeach()

set(missing)
foreach(name ${exports})
  if(NOT text MATCHES "[^A-Za-z_0-9]${name}[^A-Za-z_0-9]")
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " names)
  message(FATAL_ERROR "CheckFuzzedExports: no fuzz target calls ${names}: add a row to kExports in "
    "fuzz/FuzzOperations.cpp (or a call to the target of its kind)")
endif()
message(STATUS "CheckFuzzedExports: the fuzz targets call every export")
