# The core test binary once more with every fast path off
# (PXCOLOR_TEST_PLAIN_KERNELS=1), so the suite runs both ways; in shards, as
# the first run.
pxcolor_add_gtest_shards(pxcolor_tests 4 core NAME pxcolor_tests_plain ENVIRONMENT PXCOLOR_TEST_PLAIN_KERNELS=1)
