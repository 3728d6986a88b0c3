# Lists the functions that the public headers declare with PX_API: the names
# libpxcolor.so is documented to export.
#
#   cmake -DINCLUDE_DIR=include -P tests/scripts/PxApiNames.cmake
# prints them one a line; included, it defines px_api_names(<dir> <out-var>).

function(px_api_names include_dir out_var)
  file(GLOB headers ${include_dir}/*.h)
  set(names)
  foreach(header ${headers})
    file(READ ${header} text)
    # Comments, continued lines and preprocessor lines carry no declarations
    # (the line that defines PX_API itself must not count).
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REPLACE "\\\n" " " text "${text}")
    string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" text "${text}")
    # A declaration runs from PX_API to its parameter list; the name is the
    # last identifier before the opening parenthesis.
    string(REGEX MATCHALL "PX_API[^;{}()]*\\(" declarations "${text}")
    foreach(declaration ${declarations})
      if(declaration MATCHES "([A-Za-z_][A-Za-z_0-9]*)[ \t\n]*\\($")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(SORT names)
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT INCLUDE_DIR)
    message(FATAL_ERROR "usage: cmake -DINCLUDE_DIR=<dir> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  px_api_names(${INCLUDE_DIR} names)
  list(JOIN names "\n" lines)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${lines}")
endif()
