// End-to-end runs of segment of the built pxcolor binary: it writes pictures
// at 8 and 16 bits, thresholds out of range give the library's answer and no
// output, the samples of one-row pictures follow the rules (worked out by
// hand below), a region limits the written pixels, and the help and gallery
// show it.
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
    Segment, SubcommandRun,
    ::testing::Values(RunCase{"Rgb", {"segment", "--threshold", "24"}},
                      RunCase{"RgbPercent", {"segment", "--threshold", "10%", "--mode", "rgb"}},
                      RunCase{"Luma", {"segment", "--mode", "y"}},
                      RunCase{"U", {"segment", "--threshold", "4", "--mode", "u"}},
                      RunCase{"SignedV", {"segment", "--threshold", "6", "--mode", "v", "--signed"}},
                      RunCase{"UvRenderOnly", {"segment", "--threshold", "0", "--mode", "uv"}},
                      // Threshold 0 in rgb segments nothing and renders nothing.
                      RunCase{"RgbZero", {"segment", "--threshold", "0"}, false},
                      RunCase{"LumaInARegion", {"segment", "--mode", "y", "--region", "8,6,20,12"}}),
    pxtest::CaseName<RunCase>);

// Threshold 0 in rgb mode writes the picture unchanged, at both depths.
TEST(SegmentRunZero, RgbAtZeroKeepsEverySample) {
    for (const std::string input : {"builtin:sample", "builtin:sample16"}) {
        ScratchFolder folder;
        pxio::Picture original, out;
        ASSERT_NO_FATAL_FAILURE(
            pxtest::RunBesideOriginal(folder, {"segment", "--threshold", "0"}, input, "20x16", original, out));
        EXPECT_EQ(out.pixels, original.pixels) << input;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Segment, SubcommandRefused,
    ::testing::Values(RefusedCase{"ThresholdAbove8Bits",
                                  {"segment", "--threshold", "256"},
                                  "segment: --threshold must be 0 to 255 for this picture",
                                  2},
                      RefusedCase{"ThresholdAbove8BitsInAComponentMode",
                                  {"segment", "--threshold", "256", "--mode", "uv"},
                                  "segment: --threshold must be 0 to 255 for this picture",
                                  2},
                      RefusedCase{"ThresholdAbove16Bits",
                                  {"segment", "--threshold", "65536", "--size", "32x24", "builtin:sample16"},
                                  "segment: --threshold must be 0 to 65535 for this picture",
                                  2},
                      RefusedCase{"ThresholdNegative",
                                  {"segment", "--threshold", "-1"},
                                  "segment: --threshold must be 0 to 255 for this picture",
                                  2},
                      RefusedCase{"ThresholdNotANumber",
                                  {"segment", "--threshold", "near"},
                                  "segment: --threshold: 'near' is neither a sample value nor a percentage",
                                  2},
                      RefusedCase{"UnknownMode",
                                  {"segment", "--mode", "hsv"},
                                  "segment: --mode: 'hsv' is not one of rgb, y, u, v, uv",
                                  2}),
    pxtest::CaseName<RefusedCase>);

// 256 is within a 16-bit picture's range.
TEST(SegmentRunDeep, ThresholdAbove255AcceptedAt16Bits) {
    ScratchFolder folder;
    const pxtest::ToolResult result =
        pxtest::RunPxcolor(folder, {"segment", "--threshold", "256", "--size", "32x24", "builtin:sample16", "out.png"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// ---- Samples of one-row pictures ------------------------------------------------------

// Red's Y is 9798 x 255 >> 15 = 76, green's 19235 x 255 >> 15 = 149, blue's
// 3736 x 255 >> 15 = 29. Red's V is (22970 x 255 >> 15 = 178) x 25203 >> 15
// = 136, green's (-150 x 25203) >> 15 = -116, blue's (-30 x 25203) >> 15 =
// -24; blue's U is (225 x 16122) >> 15 = 110, red's and green's are below 0.
INSTANTIATE_TEST_SUITE_P(Segment, OneRowRun,
                         ::testing::Values(
                             // T = 10 becomes trunc(10 sqrt 3) = 17 for colors: gray 104 is
                             // trunc(sqrt 48) = 6 from 100 and joins it; 130 is 51 away.
                             SampleCase{"RgbJoinsWithinSqrt3Threshold",
                                        {"segment", "--threshold", "10"},
                                        {100, 100, 100, 104, 104, 104, 130, 130, 130},
                                        {100, 100, 100, 100, 100, 100, 130, 130, 130}},
                             // The segment's color decides, not the left neighbour's: gray 100, 110
                             // (17 from 100: joins at T = 10), 120 (34 from 100: a new segment), 128
                             // (13 from 120: joins).
                             SampleCase{"RgbChainAlongTheSegmentColor",
                                        {"segment", "--threshold", "10"},
                                        {100, 100, 100, 110, 110, 110, 120, 120, 120, 128, 128, 128},
                                        {100, 100, 100, 100, 100, 100, 120, 120, 120, 120, 120, 120}},
                             SampleCase{"LumaRenderOnly",
                                        {"segment", "--threshold", "0", "--mode", "y"},
                                        {255, 0, 0, 0, 255, 0, 0, 0, 255},
                                        {76, 76, 76, 149, 149, 149, 29, 29, 29}},
                             // Unsigned U: 0 up to 0, blue 110 x 255 / 111 = 252.
                             SampleCase{"URenderOnly",
                                        {"segment", "--threshold", "0", "--mode", "u"},
                                        {255, 0, 0, 0, 255, 0, 0, 0, 255},
                                        {0, 0, 0, 0, 0, 0, 252, 252, 252}},
                             // Signed V: (136 + 138) x 255 / 274 = 255, 22 x 255 / 274 = 20,
                             // 114 x 255 / 274 = 106.
                             SampleCase{"SignedVRenderOnly",
                                        {"segment", "--threshold", "0", "--mode", "v", "--signed"},
                                        {255, 0, 0, 0, 255, 0, 0, 0, 255},
                                        {255, 255, 255, 20, 20, 20, 106, 106, 106}},
                             // Y of (250, 0, 0) is 74, 2 from red's 76: at T = 3 it joins red, then
                             // both show red's Y.
                             SampleCase{"LumaSegmentsThenRenders",
                                        {"segment", "--threshold", "3", "--mode", "y"},
                                        {255, 0, 0, 250, 0, 0, 0, 0, 255},
                                        {76, 76, 76, 76, 76, 76, 29, 29, 29}},
                             // Only the middle pixel is written.
                             SampleCase{"LumaInARegion",
                                        {"segment", "--threshold", "0", "--mode", "y", "--region", "1,0,1,1"},
                                        {255, 0, 0, 0, 255, 0, 0, 0, 255},
                                        {255, 0, 0, 149, 149, 149, 0, 0, 255}}),
                         pxtest::CaseName<SampleCase>);

// ---- Help and gallery -------------------------------------------------------------------

TEST(SegmentHelp, UnitsAndRanges) {
    pxtest::ExpectHelpTexts({{"segment", "0 to 4095 at 12 bits; 0 to 65535 for 16-bit pictures"},
                             {"segment", "Default: 8%"},
                             {"segment", "One of: rgb, y, u, v, uv. Default: rgb"},
                             {"segment", "--signed"}});
}

TEST(SegmentGallery, WritesEveryTile) {
    pxtest::ExpectGalleryTiles({"segment-1.png", "segment-2.png", "segment-3.png"});
}

}  // namespace
