// End-to-end runs of color-replace and color-replace-weights of the built
// pxcolor binary: both write their pictures at 8 and 16 bits, values out of
// range give the library's answer (or a usage error) and no output, and the
// colors of small pictures follow the weights and models (worked out by hand
// below), inside a region only.
#include <gtest/gtest.h>

#include "CliRun.h"

namespace {

using ColorCase = pxtest::OneRowCase;
using pxio::PictureKind;
using pxtest::OneRowRun;
using pxtest::RefusedCase;
using pxtest::RunCase;
using pxtest::RunPxcolor;
using pxtest::ScratchFolder;
using pxtest::SubcommandRefused;
using pxtest::SubcommandRun;

// ---- Both subcommands write their pictures -------------------------------------------

// The green ball of the picture changes.
INSTANTIATE_TEST_SUITE_P(Replace, SubcommandRun,
                         ::testing::Values(RunCase{"GreenToRed",
                                                   {"color-replace", "--color", "26994a:60", "--hue", "-12000",
                                                    "--saturation", "300"}},
                                           RunCase{"TwoColorsDarker",
                                                   {"color-replace", "--color", "26994a:60", "--color", "#e6b391:20",
                                                    "--brightness", "-300"}}),
                         pxtest::CaseName<RunCase>);

// The weight picture is 8-bit gray whatever the input's depth.
TEST(ReplaceWeightsRun, WritesAnEightBitGrayPicture) {
    ScratchFolder folder;
    for (const std::string input : {"builtin:sample", "builtin:sample16"}) {
        SCOPED_TRACE(input);
        const pxtest::ToolResult result =
            RunPxcolor(folder, {"color-replace-weights", "--color", "26994a:60", "--size", "48x36", input, "out.png"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const pxio::Picture out = pxtest::LoadTestPicture(folder.File("out.png"));
        EXPECT_EQ(out.kind, PictureKind::Gray);
        EXPECT_EQ(out.bitsPerSample, 8);
        EXPECT_EQ(out.width, 48);
        EXPECT_NE(std::count(out.pixels.begin(), out.pixels.end(), 0), int64_t(out.pixels.size())) << "some weight";
        EXPECT_GT(std::count(out.pixels.begin(), out.pixels.end(), 0), 0) << "and pixels without any";
    }
}

// ---- Values out of range -----------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Replace, SubcommandRefused,
    ::testing::Values(
        RefusedCase{
            "NoColor", {"color-replace"}, "color-replace: --color: give at least one color as RRGGBB:FUZZINESS", 2},
        RefusedCase{"NoColorForWeights",
                    {"color-replace-weights"},
                    "color-replace-weights: --color: give at least one color as RRGGBB:FUZZINESS",
                    2},
        RefusedCase{"FuzzinessZero",
                    {"color-replace", "--color", "ff0000:0"},
                    "color-replace: --color 1: fuzziness must be 1 or more",
                    2},
        RefusedCase{"SecondFuzzinessZero",
                    {"color-replace-weights", "--color", "ff0000:3", "--color", "00ff00:0"},
                    "color-replace-weights: --color 2: fuzziness must be 1 or more",
                    2},
        RefusedCase{"NoFuzziness",
                    {"color-replace", "--color", "ff0000"},
                    "color-replace: --color: 'ff0000' is not RRGGBB:FUZZINESS",
                    2},
        RefusedCase{"BadFuzziness",
                    {"color-replace", "--color", "ff0000:x"},
                    "color-replace: --color: 'ff0000:x' has no fuzziness after the colon (a whole number, 1 or more)",
                    2},
        RefusedCase{"BadColor",
                    {"color-replace", "--color", "ff00:5"},
                    "color-replace: --color: 'ff00:5' does not start with a color RRGGBB in hexadecimal",
                    2},
        RefusedCase{"HueAbove",
                    {"color-replace", "--color", "ff0000:5", "--hue", "18001"},
                    "color-replace: --hue must be -18000 to 18000 (hundredths of a degree)",
                    2},
        RefusedCase{"SaturationAbove",
                    {"color-replace", "--color", "ff0000:5", "--saturation", "1001"},
                    "color-replace: --saturation must be -1000 to 1000 (tenths of a percent)",
                    2},
        RefusedCase{"BrightnessBelow",
                    {"color-replace", "--color", "ff0000:5", "--brightness", "-1001"},
                    "color-replace: --brightness must be -1000 to 1000 (tenths of a percent)",
                    2}),
    pxtest::CaseName<RefusedCase>);

// ---- Colors of small pictures ---------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Replace, OneRowRun,
    ::testing::Values(
        // Red equals the color: weight 1000. Turned by 120 degrees in HSV it is
        // (0, 255, 0); the HLS pass (L 127, S 100) gives m2 = trunc(127 x 200 /
        // 100) = 254. Blue lies 21 L* units from red (L* 53 and 32): no weight.
        ColorCase{"RedTurnedBlueKept",
                  {"color-replace", "--color", "ff0000:10", "--hue", "12000"},
                  {255, 0, 0, 0, 0, 255},
                  {0, 254, 0, 0, 0, 255}},
        // Half a turn is accepted: red at 180 degrees is (0, 255, 255) in HSV,
        // then m2 254, m1 0: green m2, blue m1 + trunc(6 x 254 x 60 / 360) = 254.
        ColorCase{"HalfTurn", {"color-replace", "--color", "ff0000:10", "--hue", "18000"}, {255, 0, 0}, {0, 254, 254}},
        // White, fuzziness 5: sigma trunc(5^1.5) = 11; (250, 250, 250) is one L*
        // unit away, weight trunc(1000 exp(-6.5 / 11)) = 553. The offset
        // trunc((-1000 x 255 + 500) / 1000) = -254: white becomes 1, the
        // neighbour trunc(250 x 447 / 1000) = 111, black (L* 0) stays.
        ColorCase{"NeighbourPartly",
                  {"color-replace", "--color", "ffffff:5", "--brightness", "-1000"},
                  {255, 255, 255, 250, 250, 250, 0, 0, 0},
                  {1, 1, 1, 111, 111, 111, 0, 0, 0}},
        // White and black each equal one of the colors: the offset +255 makes
        // both white. Gray 128 (L* 54) is far from either and stays.
        ColorCase{"TwoColors",
                  {"color-replace", "--color", "ffffff:5", "--color", "000000:5", "--brightness", "1000"},
                  {255, 255, 255, 0, 0, 0, 128, 128, 128},
                  {255, 255, 255, 255, 255, 255, 128, 128, 128}},
        // Only the region's two pixels change.
        ColorCase{"InsideTheRegion",
                  {"color-replace", "--color", "ffffff:5", "--brightness", "-1000", "--region", "0,0,2,1"},
                  {255, 255, 255, 255, 255, 255, 255, 255, 255},
                  {1, 1, 1, 1, 1, 1, 255, 255, 255}}),
    pxtest::CaseName<ColorCase>);

// The weights of the same three pixels as gray levels: 1000 is 255, 553 is
// trunc(553 x 255 / 1000) = 141, 0 is black.
TEST(ReplaceWeightsColors, GrayLevelsOfTheWeights) {
    ScratchFolder folder;
    ASSERT_NO_FATAL_FAILURE(pxtest::SaveRowPicture(folder, "in.png", {255, 255, 255, 250, 250, 250, 0, 0, 0}));
    pxio::Picture out;
    ASSERT_NO_FATAL_FAILURE(pxtest::RunFromInPng(folder, {"color-replace-weights", "--color", "ffffff:5"}, out));
    EXPECT_EQ(out.kind, PictureKind::Gray);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{255, 141, 0}));
}

// ---- Help and gallery ----------------------------------------------------------------------

TEST(ReplaceHelp, UnitsAndRanges) {
    pxtest::ExpectHelpTexts({{"color-replace", "--color RRGGBB:FUZZINESS"},
                             {"color-replace", "May be given several times"},
                             {"color-replace", "Unit: hundredths of a degree, -18000 to 18000. Default: 0"},
                             {"color-replace", "Unit: tenths of a percent, -1000 to 1000. Default: 0"},
                             {"color-replace-weights", "--color RRGGBB:FUZZINESS"}});
}

TEST(ReplaceGallery, WritesTheReplacementTiles) {
    pxtest::ExpectGalleryTiles({"color-replace.png", "color-replace-weights.png"});
}

}  // namespace
