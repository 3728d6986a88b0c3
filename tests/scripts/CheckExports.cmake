# Compares the dynamic symbols that libpxcolor.so defines with the functions
# the public headers declare with PX_API. Any symbol on one side only fails.
#
#   cmake -DLIBRARY=<libpxcolor.so> -DINCLUDE_DIR=<include> -DNM=<nm> -P CheckExports.cmake

include(${CMAKE_CURRENT_LIST_DIR}/PxApiNames.cmake)

foreach(var LIBRARY INCLUDE_DIR NM)
  if(NOT ${var})
    message(FATAL_ERROR "CheckExports: ${var} not given")
  endif()
endforeach()

px_api_names(${INCLUDE_DIR} documented)
if(NOT documented)
  message(FATAL_ERROR "CheckExports: no PX_API declarations found in ${INCLUDE_DIR}")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE nm_output ERROR_VARIABLE nm_error RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "CheckExports: ${NM} -D failed on ${LIBRARY}: ${nm_error}")
endif()

# nm lines are "<address> <type> <name>[@version]".
set(exported)
string(REPLACE "\n" ";" nm_lines "${nm_output}")
foreach(line ${nm_lines})
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)

set(extra ${exported})
list(REMOVE_ITEM extra ${documented})
set(missing ${documented})
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()

list(LENGTH documented documented_count)
list(LENGTH exported exported_count)
if(extra OR missing)
  set(report "export list of ${LIBRARY} differs from the PX_API declarations in ${INCLUDE_DIR}\n")
  foreach(name ${extra})
    string(APPEND report "+ ${name}    (exported, not declared with PX_API)\n")
  endforeach()
  foreach(name ${missing})
    string(APPEND report "- ${name}    (declared with PX_API, not exported)\n")
  endforeach()
  # Printed as it stands: message() would rewrap the long C++ names.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${report}")
  list(LENGTH extra extra_count)
  list(LENGTH missing missing_count)
  message(FATAL_ERROR "CheckExports: ${extra_count} exported but not declared, ${missing_count} declared but not exported")
endif()
message(STATUS "CheckExports: ${exported_count} exported symbols, all declared with PX_API")
