// End-to-end runs of adaptive-contrast of the built pxcolor binary: it writes
// a picture at 8 and 16 bits in both modes, a value out of range gives the
// library's answer and no output, the samples of one-row pictures follow the
// two formulas (worked out by hand below), a region limits the written
// pixels but not the neighbours, and the help and gallery show it.
#include <gtest/gtest.h>

#include "CliRun.h"

namespace {

using SampleCase = pxtest::OneRowCase;
using pxtest::OneRowRun;
using pxtest::RefusedCase;
using pxtest::RunCase;
using pxtest::ScratchFolder;
using pxtest::SubcommandRefused;
using pxtest::SubcommandRun;

INSTANTIATE_TEST_SUITE_P(
    Adaptive, SubcommandRun,
    ::testing::Values(RunCase{"Defaults", {"adaptive-contrast"}},
                      RunCase{"Linear", {"adaptive-contrast", "--window", "7", "--contrast", "400"}},
                      RunCase{"Exponential", {"adaptive-contrast", "--mode", "exponential", "--contrast", "250"}},
                      RunCase{"EvenWindow", {"adaptive-contrast", "--window", "4", "--mode", "exponential"}},
                      // 100 percent in the linear mode changes nothing.
                      RunCase{"LinearNeutral", {"adaptive-contrast", "--contrast", "100"}, false},
                      RunCase{"WindowOne", {"adaptive-contrast", "--window", "1", "--contrast", "900"}, false}),
    pxtest::CaseName<RunCase>);

TEST(AdaptiveRunNeutral, LinearAtOneHundredKeepsEverySample) {
    ScratchFolder folder;
    pxio::Picture original, out;
    ASSERT_NO_FATAL_FAILURE(pxtest::RunBesideOriginal(folder, {"adaptive-contrast", "--contrast", "100"},
                                                      "builtin:sample16", "40x30", original, out));
    EXPECT_EQ(out.pixels, original.pixels);
}

INSTANTIATE_TEST_SUITE_P(Adaptive, SubcommandRefused,
                         ::testing::Values(RefusedCase{"ContrastBelow100",
                                                       {"adaptive-contrast", "--contrast", "99"},
                                                       "adaptive-contrast: --contrast must be 100 or more (percent)",
                                                       2},
                                           RefusedCase{"NegativeContrast",
                                                       {"adaptive-contrast", "--contrast", "-5"},
                                                       "adaptive-contrast: --contrast must be 100 or more (percent)",
                                                       2},
                                           RefusedCase{"WindowZero",
                                                       {"adaptive-contrast", "--window", "0"},
                                                       "adaptive-contrast: --window must be 1 to 65535 (pixels)",
                                                       2},
                                           RefusedCase{"WindowAbove",
                                                       {"adaptive-contrast", "--window", "65536"},
                                                       "adaptive-contrast: --window must be 1 to 65535 (pixels)",
                                                       2},
                                           RefusedCase{
                                               "UnknownMode",
                                               {"adaptive-contrast", "--mode", "square"},
                                               "adaptive-contrast: --mode: 'square' is not one of linear, exponential",
                                               2}),
                         pxtest::CaseName<RefusedCase>);

// ---- Samples of one-row pictures ------------------------------------------------------

// In a one-row picture a 3 x 3 window is the pixel and its left and right
// neighbours (the edge pixel repeated), each three times.
INSTANTIATE_TEST_SUITE_P(
    Adaptive, OneRowRun,
    ::testing::Values(
        // Red 100, 110, 105: the centre sees 100 to 110, R = 10, G = 20: 100 + 10
        // x 20 / 10 - 5 = 115; the left 100 to 110: 100 - 5 = 95; the right 105 to
        // 110, R = 5, G = 10: 105 - 2 = 103. Green is flat and stays. Blue 0, 255,
        // 128: the left and centre see 0 to 255 (G = 255 after the limit) and keep
        // 0 and 255; the right 128 to 255, R = 127, G = 254: 128 - 63 = 65.
        SampleCase{"Linear",
                   {"adaptive-contrast", "--window", "3", "--contrast", "200"},
                   {100, 50, 0, 110, 50, 255, 105, 50, 128},
                   {95, 50, 0, 115, 50, 255, 103, 50, 65}},
        // Only the centre is written; its neighbours are still its neighbours.
        SampleCase{"LinearInARegion",
                   {"adaptive-contrast", "--window", "3", "--contrast", "200", "--region", "1,0,1,1"},
                   {100, 50, 0, 110, 50, 255, 105, 50, 128},
                   {100, 50, 0, 115, 50, 255, 105, 50, 128}},
        // Red 50, 125, 150. Left: sum 3 x 225, mean 75, D = 50, a = 25, t =
        // 0.5^0.5: 75 - 35.36 = 39. Centre: sum 3 x 325, mean 108, D = 58, a = 17,
        // t = (17 / 58)^0.5 = 0.5414: 108 + 31.40 = 139. Right: sum 3 x 425, mean
        // 141, D = 16, a = 9, t = 0.75: 141 + 12 = 153. Green and blue are flat.
        SampleCase{"Exponential",
                   {"adaptive-contrast", "--window", "3", "--contrast", "200", "--mode", "exponential"},
                   {50, 80, 0, 125, 80, 0, 150, 80, 0},
                   {39, 80, 0, 139, 80, 0, 153, 80, 0}}),
    pxtest::CaseName<SampleCase>);

// ---- Help and gallery -------------------------------------------------------------------

TEST(AdaptiveHelp, UnitsAndRanges) {
    pxtest::ExpectHelpTexts({{"adaptive-contrast", "Unit: pixels, 1 to 65535. Default: 15"},
                             {"adaptive-contrast", "Unit: percent, 100 or more. Default: 200"},
                             {"adaptive-contrast", "One of: linear, exponential. Default: linear"}});
}

TEST(AdaptiveGallery, WritesBothTiles) {
    pxtest::ExpectGalleryTiles({"adaptive-contrast-1.png", "adaptive-contrast-2.png"});
}

}  // namespace
