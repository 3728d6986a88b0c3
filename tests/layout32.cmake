# The 32-bit layout of the record and a 32-bit build of the core (export
# list and consumer program included). Skipped
# (with a message) where the compilers have no -m32 support; the sanitizer
# builds leave it to the plain one.
if(NOT PXCOLOR_SANITIZE AND NOT PXCOLOR_TSAN)
  add_test(NAME layout32
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/layout32.sh ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/layout32)
  set_tests_properties(layout32 PROPERTIES SKIP_RETURN_CODE 77 LABELS packaging
    ENVIRONMENT "CC=${CMAKE_C_COMPILER};CXX=${CMAKE_CXX_COMPILER};CMAKE=${CMAKE_COMMAND};NM=${CMAKE_NM}")
endif()
