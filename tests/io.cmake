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
  gtest_discover_tests(pxcolor_io_tests DISCOVERY_MODE PRE_TEST)
endif()
