// End-to-end runs of redeye and sample-target of the built pxcolor binary:
// both write pictures at 8 and 16 bits, refusals give their line and no
// output, one-row pictures come out as worked out by hand, the pupils of
// builtin:sample turn to the new color while the skin around them keeps
// its hue, help and gallery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "CliRun.h"

namespace {

using ColorCase = pxtest::OneRowCase;
using pxtest::OneRowRun;
using pxtest::RefusedCase;
using pxtest::RunCase;
using pxtest::ScratchFolder;
using pxtest::SubcommandRefused;
using pxtest::SubcommandRun;

INSTANTIATE_TEST_SUITE_P(
    Correction, SubcommandRun,
    ::testing::Values(RunCase{"RedeyeEveryPixel", {"redeye", "--threshold", "0", "--color", "4060a0"}},
                      RunCase{"RedeyeDefaults", {"redeye"}},
                      RunCase{"SampleTarget", {"sample-target", "--sample", "a08070", "--target", "808080"}},
                      RunCase{"SampleTargetGrayLevels",
                              {"sample-target", "--sample", "gray:20000", "--target", "gray:40000", "--curve", "black",
                               "--mode", "green"}}),
    pxtest::CaseName<RunCase>);

INSTANTIATE_TEST_SUITE_P(
    Correction, SubcommandRefused,
    ::testing::Values(
        RefusedCase{"RedeyeOnGray",
                    {"redeye", "gray.png"},
                    "redeye: invalid bitmap kind (-12): this operation needs a color picture"},
        RefusedCase{"BadCurve",
                    {"sample-target", "--curve", "x"},
                    "sample-target: --curve: 'x' is not one of white, both, black",
                    2},
        RefusedCase{"BadMode",
                    {"sample-target", "--mode", "cyan"},
                    "sample-target: --mode: 'cyan' is not one of red, green, blue, all",
                    2},
        RefusedCase{"GrayLevelTooHigh",
                    {"sample-target", "--sample", "gray:65536"},
                    "sample-target: --sample: 'gray:65536' is not a color like ff8000 or a gray level like "
                    "gray:32768 (0 to 65535)",
                    2},
        RefusedCase{"ShortColor",
                    {"sample-target", "--target", "fff"},
                    "sample-target: --target: 'fff' is not a color like ff8000 or a gray level like gray:32768 (0 "
                    "to 65535)",
                    2}),
    pxtest::CaseName<RefusedCase>);

INSTANTIATE_TEST_SUITE_P(
    Correction, OneRowRun,
    ::testing::Values(
        // (255, 0, 0) is L* 53, a* 80: gray of L* 53 with 202020's a* = b* = 0.
        ColorCase{"RedeyeEveryPixel",
                  {"redeye", "--threshold", "0", "--lightness", "100", "--color", "202020"},
                  {255, 0, 0},
                  {54, 54, 54}},
        // The pupil color (a* 60) darkened to 60 % of L* 55; the skin (a* 6) only round-trips.
        ColorCase{"RedeyePupilAndSkin",
                  {"redeye", "--threshold", "185", "--lightness", "60", "--color", "202020"},
                  {209, 18, 13, 230, 178, 145},
                  {19, 19, 19, 233, 180, 146}},
        // Black kept, 128 -> 255 on red: i x 255 / 128.
        ColorCase{"SampleTargetRedDoubled",
                  {"sample-target", "--sample", "800000", "--target", "ff0000", "--mode", "red", "--curve", "black"},
                  {64, 10, 20, 128, 200, 30},
                  {127, 10, 20, 255, 200, 30}},
        // White kept, 0 -> 128 on every channel: ceil(i x 127 / 255) + 128.
        ColorCase{"SampleTargetWhiteKept",
                  {"sample-target", "--sample", "000000", "--target", "808080", "--curve", "white"},
                  {0, 1, 255},
                  {128, 129, 255}}),
    pxtest::CaseName<ColorCase>);

// At 512 x 384 the pupils of builtin:sample lie at about (119, 190) and
// (168, 190), red rings 2 to 4 pixels from their centres; the region box
// holds both eyes and the skin around them.
TEST(CorrectionPupils, PupilsTakeTheNewColorSkinKeepsItsHue) {
    ScratchFolder folder;
    pxio::Picture before, after;
    ASSERT_NO_FATAL_FAILURE(pxtest::RunBesideOriginal(folder,
                                                      {"redeye", "--region", "100,175,90,30", "--color", "202020"},
                                                      "builtin:sample", "512x384", before, after));
    int pupils = 0, skin = 0;
    for (int32_t y = 175; y < 205; ++y) {
        for (int32_t x = 100; x < 190; ++x) {
            const uint8_t* was = before.pixels.data() + (static_cast<size_t>(y) * before.width + x) * 3;
            const uint8_t* now = after.pixels.data() + (static_cast<size_t>(y) * before.width + x) * 3;
            if (was[0] > 180 && was[1] < 40 && was[2] < 40) {  // pupil red
                ++pupils;
                EXPECT_LE(std::max({now[0], now[1], now[2]}) - std::min({now[0], now[1], now[2]}), 2)
                    << x << "," << y << " is not the gray of 202020's a* and b*";
                EXPECT_LT(now[0], was[0] / 2);
            } else if (was[0] > 200 && was[1] > 150 && was[2] > 120 && was[0] > was[2] + 40) {  // skin
                ++skin;
                for (int s = 0; s < 3; ++s) EXPECT_LE(std::abs(now[s] - was[s]), 6) << x << "," << y;
            }
        }
    }
    EXPECT_GT(pupils, 10);
    EXPECT_GT(skin, 100);
    // Outside the box nothing changes, the red swatch included.
    for (int32_t y = 0; y < before.height; ++y) {
        const size_t row = static_cast<size_t>(y) * before.width * 3;
        if (y >= 175 && y < 205) {
            EXPECT_TRUE(
                std::equal(before.pixels.begin() + row, before.pixels.begin() + row + 300, after.pixels.begin() + row));
            EXPECT_TRUE(std::equal(before.pixels.begin() + row + 570, before.pixels.begin() + row + before.width * 3,
                                   after.pixels.begin() + row + 570));
        } else {
            EXPECT_TRUE(std::equal(before.pixels.begin() + row, before.pixels.begin() + row + before.width * 3,
                                   after.pixels.begin() + row))
                << "row " << y;
        }
    }
}

TEST(CorrectionHelp, NamesUnitsAndRanges) {
    pxtest::ExpectHelpTexts({{"redeye", "256 none"},
                             {"redeye", "200 doubles L*"},
                             {"sample-target", "gray:N for the gray level N on the 16-bit scale, 0 to 65535"},
                             {"sample-target", "One of: white, both, black"}});
}

TEST(CorrectionGallery, WritesTheTiles) {
    pxtest::ExpectGalleryTiles({"redeye.png", "sample-target-1.png", "sample-target-2.png"});
}

}  // namespace
