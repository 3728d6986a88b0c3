# Image files and the pxcolor tool: tests of the pxcolor_io library, and
# end-to-end runs of the built pxcolor binary.
if(TARGET pxcolor_io)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(TIFF REQUIRED)
  file(GLOB PXCOLOR_IO_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/io/*Test.cpp)
  add_executable(pxcolor_io_tests ${PXCOLOR_IO_TEST_SOURCES})
  target_include_directories(pxcolor_io_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/io)
  target_link_libraries(pxcolor_io_tests PRIVATE pxcolor_io PNG::PNG JPEG::JPEG TIFF::TIFF GTest::gtest GTest::gtest_main)
  pxcolor_add_gtest_shards(pxcolor_io_tests 2 io)
endif()

if(TARGET pxcolor_io AND TARGET pxcolor_cli)
  file(GLOB PXCOLOR_CLI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/io/cli/*Test.cpp)
  add_executable(pxcolor_cli_tests ${PXCOLOR_CLI_TEST_SOURCES})
  target_include_directories(pxcolor_cli_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/io)
  target_link_libraries(pxcolor_cli_tests PRIVATE pxcolor_cli_core TIFF::TIFF GTest::gtest GTest::gtest_main util)
  target_compile_definitions(pxcolor_cli_tests PRIVATE PXCOLOR_BINARY="$<TARGET_FILE:pxcolor_cli>")
  add_dependencies(pxcolor_cli_tests pxcolor_cli)
  # Its cases run the tool: the longest shards, started first.
  pxcolor_add_gtest_shards(pxcolor_cli_tests 2 cli COST 10)
endif()
