# A user's view of the library: install it, then build a C program against
# the installed headers and library, once through pkg-config and once
# through find_package(pxcolor), and run it.
set(PXCOLOR_CONSUMER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/scripts/consumer.sh)
set(PXCOLOR_CONSUMER_STAGE ${CMAKE_CURRENT_BINARY_DIR}/consumer/stage)
set(PXCOLOR_CONSUMER_ENV CMAKE=${CMAKE_COMMAND} CC=${CMAKE_C_COMPILER})
if(PXCOLOR_SANITIZE)
  # The sanitizer runtime has to come first in the consumer too; clang links
  # a C program without the C++ part of it, which the library's checks need.
  list(APPEND PXCOLOR_CONSUMER_ENV "CONSUMER_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all")
  if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
    list(APPEND PXCOLOR_CONSUMER_ENV "CONSUMER_LINK_FLAGS=-fsanitize-link-c++-runtime -lstdc++")
  endif()
elseif(PXCOLOR_TSAN)
  list(APPEND PXCOLOR_CONSUMER_ENV "CONSUMER_FLAGS=-fsanitize=thread")
endif()

add_test(NAME consumer_install
  COMMAND bash ${PXCOLOR_CONSUMER_SCRIPT} install ${CMAKE_BINARY_DIR} ${PXCOLOR_CONSUMER_STAGE})
set_tests_properties(consumer_install PROPERTIES FIXTURES_SETUP pxcolor_installed LABELS packaging
  ENVIRONMENT "${PXCOLOR_CONSUMER_ENV}")

foreach(form pkgconfig cmake)
  add_test(NAME consumer_${form}
    COMMAND bash ${PXCOLOR_CONSUMER_SCRIPT} ${form} ${PXCOLOR_CONSUMER_STAGE} ${CMAKE_INSTALL_PREFIX}
      ${CMAKE_INSTALL_LIBDIR} ${CMAKE_CURRENT_LIST_DIR}/consumer ${CMAKE_CURRENT_BINARY_DIR}/consumer/${form})
  set_tests_properties(consumer_${form} PROPERTIES FIXTURES_REQUIRED pxcolor_installed LABELS packaging
    ENVIRONMENT "${PXCOLOR_CONSUMER_ENV}")
endforeach()
