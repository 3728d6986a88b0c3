// End-to-end runs of auto-binary and dynamic-binary of the built pxcolor
// binary: they write pictures at 8 and 16 bits, values out of range give the
// library's answer and no output, the samples of one-row pictures follow the
// rules (worked out by hand below), a region limits the written pixels but
// not the neighbours, and the help and gallery show them.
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
    Binarize, SubcommandRun,
    ::testing::Values(RunCase{"Auto", {"auto-binary"}}, RunCase{"Dynamic", {"dynamic-binary"}},
                      RunCase{"DynamicWideFlat", {"dynamic-binary", "--window", "41", "--contrast", "30%"}},
                      RunCase{"DynamicEvenWindow", {"dynamic-binary", "--window", "4", "--contrast", "0"}},
                      RunCase{"DynamicWindowOne", {"dynamic-binary", "--window", "1"}},
                      RunCase{"AutoInARegion", {"auto-binary", "--region", "8,6,20,12"}}),
    pxtest::CaseName<RunCase>);

// A window of 1 makes every pixel white, at both depths.
TEST(BinarizeRunWhite, WindowOneWhitensEverything) {
    for (const std::string input : {"builtin:sample", "builtin:sample16"}) {
        ScratchFolder folder;
        const pxtest::ToolResult result =
            pxtest::RunPxcolor(folder, {"dynamic-binary", "--window", "1", "--size", "20x16", input, "out.png"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const pxio::Picture out = pxtest::LoadTestPicture(folder.File("out.png"));
        const std::vector<uint8_t> white(out.pixels.size(), 255);
        EXPECT_EQ(out.pixels, white) << input;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Binarize, SubcommandRefused,
    ::testing::Values(RefusedCase{"WindowZero",
                                  {"dynamic-binary", "--window", "0"},
                                  "dynamic-binary: --window must be 1 to 65535 (pixels)",
                                  2},
                      RefusedCase{"WindowNegative",
                                  {"dynamic-binary", "--window", "-9"},
                                  "dynamic-binary: --window must be 1 to 65535 (pixels)",
                                  2},
                      RefusedCase{"WindowAbove",
                                  {"dynamic-binary", "--window", "65536"},
                                  "dynamic-binary: --window must be 1 to 65535 (pixels)",
                                  2},
                      RefusedCase{"ContrastAbove8Bits",
                                  {"dynamic-binary", "--contrast", "256"},
                                  "dynamic-binary: --contrast must be 0 to 255 for this picture",
                                  2},
                      RefusedCase{"ContrastAbove16Bits",
                                  {"dynamic-binary", "--contrast", "65536", "--size", "32x24", "builtin:sample16"},
                                  "dynamic-binary: --contrast must be 0 to 65535 for this picture",
                                  2},
                      RefusedCase{"ContrastNegative",
                                  {"dynamic-binary", "--contrast", "-1"},
                                  "dynamic-binary: --contrast must be 0 to 255 for this picture",
                                  2},
                      RefusedCase{"ContrastNotANumber",
                                  {"dynamic-binary", "--contrast", "high"},
                                  "dynamic-binary: --contrast: 'high' is neither a sample value nor a percentage",
                                  2}),
    pxtest::CaseName<RefusedCase>);

// ---- Samples of one-row pictures ------------------------------------------------------

// In a one-row picture a 3 x 3 window is the pixel and its left and right
// neighbours (the edge pixel repeated), each three times.
INSTANTIATE_TEST_SUITE_P(
    Binarize, OneRowRun,
    ::testing::Values(
        // Gray 40 three times, 120 once, 200 twice: p1 = 40; 200 weighs 2 x 160^2
        // = 51200, 120 only 1 x 80^2: p2 = 200. Bin 41 is empty, the lowest count
        // between the peaks: 41 and above becomes white.
        SampleCase{"AutoEmptyValley",
                   {"auto-binary"},
                   {40, 40, 40, 40, 40, 40, 40, 40, 40, 120, 120, 120, 200, 200, 200, 200, 200, 200},
                   {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        // Gray 100 three times, then 150 three times, C = 10: the two pixels at
        // the step see 100 to 150 (midpoint 125), the others are flat and their
        // maximum (100 below 128, 150 above) decides.
        SampleCase{"DynamicStep",
                   {"dynamic-binary", "--window", "3", "--contrast", "10"},
                   {100, 100, 100, 100, 100, 100, 100, 100, 100, 150, 150, 150, 150, 150, 150, 150, 150, 150},
                   {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        // C = 60 takes the step's windows for flat too: their maximum 150 makes
        // the dark pixel beside the step white.
        SampleCase{"DynamicStepWithinContrast",
                   {"dynamic-binary", "--window", "3", "--contrast", "60"},
                   {100, 100, 100, 100, 100, 100, 100, 100, 100, 150, 150, 150, 150, 150, 150, 150, 150, 150},
                   {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        // Red, blue, green have the gray levels (luma) 76, 29 and 150. Left:
        // 29 to 76, midpoint 52: white. Centre: 29 to 150, midpoint 89: black.
        // Right: 29 to 150: white. Each channel takes the decision.
        SampleCase{"DynamicColorsByTheirLuma",
                   {"dynamic-binary", "--window", "3", "--contrast", "10"},
                   {255, 0, 0, 0, 0, 255, 0, 255, 0},
                   {255, 255, 255, 0, 0, 0, 255, 255, 255}},
        // Only the centre is written; its neighbours are still its neighbours.
        SampleCase{"DynamicInARegion",
                   {"dynamic-binary", "--window", "3", "--contrast", "10", "--region", "1,0,1,1"},
                   {255, 0, 0, 0, 0, 255, 0, 255, 0},
                   {255, 0, 0, 0, 0, 0, 0, 255, 0}}),
    pxtest::CaseName<SampleCase>);

// ---- Help and gallery -------------------------------------------------------------------

TEST(BinarizeHelp, UnitsAndRanges) {
    pxtest::ExpectHelpTexts({{"dynamic-binary", "Unit: pixels, 1 to 65535. Default: 15"},
                             {"dynamic-binary", "0 to 4095 at 12 bits; 0 to 65535 for 16-bit pictures"},
                             {"dynamic-binary", "Default: 6%"},
                             {"auto-binary", "lowest valley between the histogram's two main peaks"}});
}

TEST(BinarizeGallery, WritesEveryTile) {
    pxtest::ExpectGalleryTiles({"auto-binary.png", "dynamic-binary-1.png", "dynamic-binary-2.png"});
}

}  // namespace
