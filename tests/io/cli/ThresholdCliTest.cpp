// End-to-end runs of color-threshold of the built pxcolor binary: it writes a
// picture at 8 and 16 bits, values the library refuses give its answer and
// no output, the colors of small pictures follow the channel flags (worked
// out by hand below), and the help and gallery show it.
#include <gtest/gtest.h>

#include "CliRun.h"

namespace {

using ColorCase = pxtest::OneRowCase;
using pxtest::OneRowRun;
using pxtest::RefusedCase;
using pxtest::RunCase;
using pxtest::ScratchFolder;
using pxtest::SubcommandRefused;
using pxtest::SubcommandRun;

// ---- It writes its picture -------------------------------------------------------------

// Each changes builtin:sample at both depths: the red clamp its dark and
// bright reds, the HSV case its grays (no saturation: black), L*a*b* its
// black (L 0 becomes the upper limit), YUV every pixel with a U of 0 or below.
INSTANTIATE_TEST_SUITE_P(
    Threshold, SubcommandRun,
    ::testing::Values(
        RunCase{"RgbClamp", {"color-threshold", "--channel", "100,200,0x200"}},
        RunCase{"HsvGraysBlack", {"color-threshold", "--space", "hsv", "--channel", "keep", "--channel", "0,50,0x11"}},
        RunCase{"LabDarksLight", {"color-threshold", "--space", "lab", "--channel", "0,50,0x101"}},
        RunCase{"YuvU", {"color-threshold", "--space", "yuv", "--channel", "keep", "--channel", "-112,0,1"}}),
    pxtest::CaseName<RunCase>);

// ---- Values the library refuses --------------------------------------------------------

constexpr const char* kLimits =
    "color-threshold: invalid parameter (-13): each --channel's MIN and MAX must lie within its channel's limits in "
    "--space, the wider ones for 16-bit pictures (see --help)";

INSTANTIATE_TEST_SUITE_P(
    Threshold, SubcommandRefused,
    ::testing::Values(
        RefusedCase{"MinimumBelow", {"color-threshold", "--channel", "-1,255,0"}, kLimits},
        RefusedCase{"MaximumAbove", {"color-threshold", "--channel", "0,256,0"}, kLimits},
        RefusedCase{"HueAbove", {"color-threshold", "--space", "hsv", "--channel", "0,361,1"}, kLimits},
        // 36000 is a hue at 16 bits, not at 8.
        RefusedCase{
            "SixteenBitHueOnEightBits", {"color-threshold", "--space", "hls", "--channel", "0,36000,1"}, kLimits},
        RefusedCase{"MaximumBelowMinimum",
                    {"color-threshold", "--channel", "keep", "--channel", "100,99,1"},
                    "color-threshold: invalid parameter (-13): --channel 2: MAX must not be below MIN"},
        RefusedCase{"Flags513",
                    {"color-threshold", "--channel", "0,255,513"},
                    "color-threshold: --channel 1: FLAGS must be 0 to 511, or 512 (0x200) alone",
                    2},
        RefusedCase{"ClampWithOthers",
                    {"color-threshold", "--channel", "keep", "--channel", "keep", "--channel", "0,255,0x210"},
                    "color-threshold: --channel 3: FLAGS must be 0 to 511, or 512 (0x200) alone",
                    2},
        RefusedCase{"Gray",
                    {"color-threshold", "--channel", "0,255,1", "gray.png"},
                    "color-threshold: invalid bitmap kind (-12): this operation needs a color picture"},
        RefusedCase{"SpaceWithoutThresholds",
                    {"color-threshold", "--space", "cmyk"},
                    "color-threshold: --space: 'cmyk' is not one of rgb, hsv, hls, xyz, ycrcb, yuv, lab, cmy",
                    2},
        RefusedCase{"NotThreeNumbers",
                    {"color-threshold", "--channel", "5,40"},
                    "color-threshold: --channel 1: '5,40' is not MIN,MAX,FLAGS (whole numbers, FLAGS also in "
                    "hexadecimal as 0x...) or keep",
                    2},
        RefusedCase{
            "FourChannels",
            {"color-threshold", "--channel", "keep", "--channel", "keep", "--channel", "keep", "--channel", "keep"},
            "color-threshold: --channel: given 4 times; a space has three channels",
            2}),
    pxtest::CaseName<RefusedCase>);

// 36000 hundredths of a degree is the top hue of a 16-bit picture.
TEST(ThresholdRefusedNot, SixteenBitHueOnSixteenBits) {
    ScratchFolder folder;
    const pxtest::ToolResult result =
        pxtest::RunPxcolor(folder, {"color-threshold", "--space", "hsv", "--channel", "0,36000,0", "--size", "32x24",
                                    "builtin:sample16", "out.png"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// ---- Colors of small pictures ----------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Threshold, OneRowRun,
    ::testing::Values(
        // Red below 100 to 0, above 200 to 255, the rest kept.
        ColorCase{"ClampRed",
                  {"color-threshold", "--channel", "100,200,0x200"},
                  {50, 10, 20, 150, 10, 20, 201, 10, 20},
                  {0, 10, 20, 150, 10, 20, 255, 10, 20}},
        // Every red inside [0, 255]: the lower limit, or with 0x100 the upper one.
        ColorCase{"InsideFullRangeClears",
                  {"color-threshold", "--channel", "0,255,1"},
                  {7, 8, 9, 255, 0, 3},
                  {0, 8, 9, 0, 0, 3}},
        ColorCase{"InsideFullRangeFills",
                  {"color-threshold", "--channel", "0,255,0x101"},
                  {7, 8, 9, 255, 0, 3},
                  {255, 8, 9, 255, 0, 3}},
        // A pixel whose red lies in [100, 200] becomes black.
        ColorCase{"InsideBlackens",
                  {"color-threshold", "--channel", "100,200,0x11"},
                  {150, 60, 70, 99, 60, 70},
                  {0, 0, 0, 99, 60, 70}},
        // 511: inside, whole pixel, and red's upper limit; green and blue keep
        // their lower ones.
        ColorCase{
            "Flags511", {"color-threshold", "--channel", "10,20,511"}, {15, 1, 2, 21, 1, 2}, {255, 0, 0, 21, 1, 2}},
        // HSV: (255, 200, 200) has S trunc(100 x 55 / 255) = 21, below 50, so S
        // becomes 0: white. (100, 50, 50) has S 50 and V 100, both kept, and
        // comes back exactly. Pure red has V 255, above 200: the upper limit 255.
        ColorCase{"HsvSaturationAndValue",
                  {"color-threshold", "--space", "hsv", "--channel", "keep", "--channel", "50,100,0", "--channel",
                   "0,200,0x200"},
                  {255, 200, 200, 100, 50, 50, 255, 0, 0},
                  {255, 255, 255, 100, 50, 50, 255, 0, 0}},
        // CMY: cyan is 255 - red; cyan inside [0, 100] (red 155 and above)
        // becomes its upper limit 255, so red 0.
        ColorCase{"CmyCyan",
                  {"color-threshold", "--space", "cmy", "--channel", "0,100,0x101"},
                  {200, 5, 6, 100, 5, 6},
                  {0, 5, 6, 100, 5, 6}}),
    pxtest::CaseName<ColorCase>);

// ---- Help and gallery ----------------------------------------------------------------------

TEST(ThresholdHelp, SpacesChannelsAndFlags) {
    pxtest::ExpectHelpTexts({{"color-threshold", "One of: rgb, hsv, hls, xyz, ycrcb, yuv, lab, cmy. Default: rgb"},
                             {"color-threshold", "--channel MIN,MAX,FLAGS"},
                             {"color-threshold", "hsv H (degrees, 0 to 360)"},
                             {"color-threshold", "hue in hundredths of a degree (0 to 36000)"},
                             {"color-threshold", "0x200 alone"},
                             {"color-threshold", "May be given several times"}});
}

TEST(ThresholdGallery, WritesTheThresholdTiles) {
    pxtest::ExpectGalleryTiles({"color-threshold-1.png", "color-threshold-2.png"});
}

}  // namespace
