# The seed corpus of every fuzz target, replayed with the normal compiler
# (fuzz/CMakeLists.txt builds the replay programs and their tests); builds
# made for fuzzing run the fuzzer itself instead.
if(NOT PXCOLOR_BUILD_FUZZ AND EXISTS ${PROJECT_SOURCE_DIR}/fuzz/CMakeLists.txt)
  add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_BINARY_DIR}/fuzz)
endif()
