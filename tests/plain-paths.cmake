# The core test binary once more with every fast path off
# (PXCOLOR_TEST_PLAIN_KERNELS=1), so the suite runs both ways.
add_test(NAME pxcolor_tests_plain COMMAND $<TARGET_FILE:pxcolor_tests> --gtest_brief=1 --gtest_color=no)
set_tests_properties(pxcolor_tests_plain PROPERTIES LABELS core ENVIRONMENT PXCOLOR_TEST_PLAIN_KERNELS=1)
