# The symbols libpxcolor.so exports are exactly the functions the public
# headers declare with PX_API.
add_test(NAME exports_match_headers
  COMMAND ${CMAKE_COMMAND}
    -DLIBRARY=$<TARGET_FILE:pxcolor>
    -DINCLUDE_DIR=${PROJECT_SOURCE_DIR}/include
    -DNM=${CMAKE_NM}
    -P ${CMAKE_CURRENT_LIST_DIR}/scripts/CheckExports.cmake)
set_tests_properties(exports_match_headers PROPERTIES LABELS packaging)
