# pxcolor_add_gtest_shards(TARGET SHARDS LABEL [COST cost] [NAME name]
#                          [ENVIRONMENT var=value...])
#
# Registers a GoogleTest binary as SHARDS ctest entries, TARGET.1of4 and so
# on (NAME.1of4 with NAME, for another run of the same binary, e.g. with
# ENVIRONMENT settings of its own), each running its share of the cases
# through GoogleTest's own sharding.
# One process per shard instead of one per case keeps process start-up (and
# the sanitizer runtime's) out of the suite's time, and `ctest -j` still runs
# the shards side by side. `ctest -R TARGET` picks one binary, `ctest -L
# LABEL` a group; a single case is the binary's own --gtest_filter.
#
# COST orders a first run, before ctest has timed anything: the binaries with
# the longest shards should start first.
#
# --gtest_brief prints only the failing cases (name, place and message) and
# the totals. Each shard also writes a GoogleTest XML report into
# gtest-results/ of the build tree, for case counts.
function(pxcolor_add_gtest_shards target shards label)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "COST;NAME" "ENVIRONMENT")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pxcolor_add_gtest_shards: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_NAME)
    set(arg_NAME ${target})
  endif()
  set(results ${CMAKE_BINARY_DIR}/gtest-results)
  math(EXPR last "${shards} - 1")
  foreach(index RANGE 0 ${last})
    math(EXPR number "${index} + 1")
    set(name ${arg_NAME}.${number}of${shards})
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${target}> --gtest_brief=1 --gtest_color=no
      --gtest_output=xml:${results}/${name}.xml)
    set(environment GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index} ${arg_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES LABELS ${label} ENVIRONMENT "${environment}")
    if(DEFINED arg_COST)
      set_tests_properties(${name} PROPERTIES COST ${arg_COST})
    endif()
  endforeach()
endfunction()
