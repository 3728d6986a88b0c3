// End-to-end runs of channel-mix of the built pxcolor binary: it writes a
// picture at 8 and 16 bits, a value out of range gives the library's answer
// and no output, the colors of small pictures follow the two roundings
// (worked out by hand below), and its help and gallery tiles.
#include <gtest/gtest.h>

#include "CliRun.h"

namespace {

using ColorCase = pxtest::OneRowCase;
using pxio::PictureKind;
using pxtest::OneRowRun;
using pxtest::RefusedCase;
using pxtest::RunCase;
using pxtest::ScratchFolder;
using pxtest::SubcommandRefused;
using pxtest::SubcommandRun;

// ---- Every setting writes its picture ----------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Mixer, SubcommandRun,
    ::testing::Values(RunCase{"Sepia",
                              {"channel-mix", "--red", "39,77,19,0", "--green", "35,69,17,0", "--blue", "27,53,13,0"}},
                      RunCase{"SwapRedBlue", {"channel-mix", "--red", "0,0,100,0", "--blue", "100,0,0,0"}},
                      RunCase{"GreenFilled", {"channel-mix", "--green", "0,0,0,100"}},
                      RunCase{"Identity", {"channel-mix"}, false}),
    pxtest::CaseName<RunCase>);

// ---- Values out of range -------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Mixer, SubcommandRefused,
    ::testing::Values(RefusedCase{"RedWeightAbove",
                                  {"channel-mix", "--red", "1001,0,0,0"},
                                  "channel-mix: --red: red weight must be -1000 to 1000 (percent)",
                                  2},
                      RefusedCase{"GreenConstantBelow",
                                  {"channel-mix", "--green", "0,100,0,-1001"},
                                  "channel-mix: --green: constant must be -1000 to 1000 (percent)",
                                  2},
                      RefusedCase{"BlueBlueWeightAbove",
                                  {"channel-mix", "--blue", "0,0,1001,0"},
                                  "channel-mix: --blue: blue weight must be -1000 to 1000 (percent)",
                                  2},
                      RefusedCase{"GreenWeightBelow",
                                  {"channel-mix", "--red", "0,-1001,0,0"},
                                  "channel-mix: --red: green weight must be -1000 to 1000 (percent)",
                                  2},
                      RefusedCase{"GrayPicture",
                                  {"channel-mix", "--red", "0,0,0,100", "gray.png"},
                                  "channel-mix: invalid bitmap kind (-12): this operation needs a color picture"},
                      // The tool's range check comes before the picture is read.
                      RefusedCase{"RangeBeforeThePicture",
                                  {"channel-mix", "--red", "5000,0,0,0", "gray.png"},
                                  "channel-mix: --red: red weight must be -1000 to 1000 (percent)",
                                  2},
                      RefusedCase{"NotFourNumbers",
                                  {"channel-mix", "--red", "100,0,0"},
                                  "channel-mix: --red: '100,0,0' is not four whole numbers R,G,B,C",
                                  2},
                      RefusedCase{"TrailingComma",
                                  {"channel-mix", "--blue", "0,0,100,"},
                                  "channel-mix: --blue: constant '' is not a whole number",
                                  2},
                      RefusedCase{"NotAWholeNumber",
                                  {"channel-mix", "--green", "0,1.5,0,0"},
                                  "channel-mix: --green: green weight '1.5' is not a whole number",
                                  2}),
    pxtest::CaseName<RefusedCase>);

// ---- Colors of small pictures ------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Mixer, OneRowRun,
    ::testing::Values(
        ColorCase{"DefaultsKeepEveryColor",
                  {"channel-mix"},
                  {0, 0, 0, 255, 255, 255, 1, 2, 3, 200, 100, 50},
                  {0, 0, 0, 255, 255, 255, 1, 2, 3, 200, 100, 50}},
        // Constant 100 is trunc((100 x 255 + 50) / 100) = 255.
        ColorCase{"RedFilled", {"channel-mix", "--red", "0,0,0,100"}, {10, 20, 30, 0, 0, 0}, {255, 20, 30, 255, 0, 0}},
        // trunc((-100 v + 50) / 100) + 255 = 256 - v, limited to 255: 0 and 1 give 255.
        ColorCase{"NegativeRed",
                  {"channel-mix", "--red", "-100,0,0,100"},
                  {0, 7, 7, 1, 7, 7, 128, 7, 7, 255, 7, 7},
                  {255, 7, 7, 255, 7, 7, 128, 7, 7, 1, 7, 7}},
        // G = B = 1: each term trunc((50 + 50) / 100) = 1, so 2.
        ColorCase{"TermsRoundedOneByOne", {"channel-mix", "--red", "0,50,50,0"}, {9, 1, 1}, {2, 1, 1}},
        ColorCase{"SwapRedBlue",
                  {"channel-mix", "--red", "0,0,100,0", "--blue", "100,0,0,0"},
                  {10, 20, 30, 255, 0, 1},
                  {30, 20, 10, 1, 0, 255}},
        // (200, 100, 50) with 30, 59, 11: trunc(60.5) + trunc(59.5) + trunc(6) = 125.
        ColorCase{"Luma",
                  {"channel-mix", "--red", "30,59,11,0", "--green", "30,59,11,0", "--blue", "30,59,11,0"},
                  {200, 100, 50},
                  {125, 125, 125}},
        // A region of the first pixel only.
        ColorCase{"RegionKeepsTheRest",
                  {"channel-mix", "--red", "0,0,0,100", "--region", "0,0,1,1"},
                  {10, 20, 30, 40, 50, 60},
                  {255, 20, 30, 40, 50, 60}}),
    pxtest::CaseName<ColorCase>);

// -100 on each own channel with constant 100: at 16 bits the single rounding
// gives 65535 - v for every sample; at 8 bits 256 - v (255 for 0).
TEST(MixerDepth, NegativeChannelsAtBothDepths) {
    ScratchFolder folder;
    for (const bool deep : {false, true}) {
        pxio::Picture original, out;
        ASSERT_NO_FATAL_FAILURE(pxtest::RunBesideOriginal(
            folder, {"channel-mix", "--red", "-100,0,0,100", "--green", "0,-100,0,100", "--blue", "0,0,-100,100"},
            deep ? "builtin:sample16" : "builtin:sample", "40x30", original, out));
        ASSERT_EQ(out.bitsPerSample, deep ? 16 : 8);
        ASSERT_EQ(out.pixels.size(), original.pixels.size());
        if (deep) {
            for (size_t i = 0; i < out.pixels.size(); i += 2) {
                ASSERT_EQ(pxtest::GetWord(&out.pixels[i]), 65535 - pxtest::GetWord(&original.pixels[i])) << i;
            }
        } else {
            for (size_t i = 0; i < out.pixels.size(); ++i) {
                const int v = original.pixels[i];
                ASSERT_EQ(out.pixels[i], v == 0 ? 255 : 256 - v) << i;
            }
        }
    }
}

// Halves of green and blue at 16 bits, one rounding: G = B = 1 gives
// trunc(150 / 100) = 1 where 8 bits give 2; G = B = 3 gives trunc(350 / 100) = 3.
TEST(MixerDepth, SixteenBitsRoundTheSumOnce) {
    ScratchFolder folder;
    pxtest::ExpectSixteenBitRowRun(folder, {"channel-mix", "--red", "0,50,50,0"}, PictureKind::Rgb, {9, 1, 1, 9, 3, 3},
                                   PictureKind::Rgb, {1, 1, 1, 3, 3, 3});
}

// ---- Help and gallery ----------------------------------------------------------------------

TEST(MixerHelp, UnitsAndRanges) {
    pxtest::ExpectHelpTexts({{"channel-mix", "--red R,G,B,C"},
                             {"channel-mix", "each in percent, -1000 to 1000"},
                             {"channel-mix", "Default: 100,0,0,0"},
                             {"channel-mix", "Default: 0,100,0,0"},
                             {"channel-mix", "Default: 0,0,100,0"}});
}

TEST(MixerGallery, WritesTheMixerTiles) { pxtest::ExpectGalleryTiles({"channel-mix-1.png", "channel-mix-2.png"}); }

}  // namespace
