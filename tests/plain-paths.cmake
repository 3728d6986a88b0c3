# The core test binary once more with every fast path off
# (PXCOLOR_TEST_PLAIN_KERNELS=1), so the suite runs both ways; in shards, as
# the first run. The fast-against-plain suites (*Fast*) set the switch
# themselves and would only repeat the first run, so they stay out.
pxcolor_add_gtest_shards(pxcolor_tests 4 core NAME pxcolor_tests_plain
  ENVIRONMENT PXCOLOR_TEST_PLAIN_KERNELS=1 GTEST_FILTER=-*Fast*)
