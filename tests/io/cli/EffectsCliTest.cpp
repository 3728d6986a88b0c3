// End-to-end runs of selective-color, swap-colors, balance-colors and
// colored-gray of the built pxcolor binary: each writes a picture at 8 and
// 16 bits, values out of range give the library's answer or a usage error
// and no output, the colors of small pictures follow the formulas (worked
// out by hand below), and their help and gallery tiles.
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

INSTANTIATE_TEST_SUITE_P(
    Effects, SubcommandRun,
    ::testing::Values(RunCase{"SelectiveReds", {"selective-color", "--reds", "-30,10,20,0", "--blacks", "0,0,0,25"}},
                      RunCase{"SelectiveDefaults", {"selective-color"}, false},
                      RunCase{"SwapRotate", {"swap-colors", "--order", "gbr"}},
                      RunCase{"BalanceWarm",
                              {"balance-colors", "--red", "0.39,0.35,0.27", "--green", "0.77,0.69,0.53"}},
                      RunCase{"BalanceIdentity", {"balance-colors"}, false},
                      RunCase{"ColoredGraySepia", {"colored-gray", "--tint", "200,0,-200"}}),
    pxtest::CaseName<RunCase>);

INSTANTIATE_TEST_SUITE_P(
    Effects, SubcommandRefused,
    ::testing::Values(RefusedCase{"WeightsAboveAThousand",
                                  {"colored-gray", "--weights", "500,500,1"},
                                  "colored-gray: invalid parameter (-13): --weights must add up to at most 1000"},
                      RefusedCase{"TintBelow",
                                  {"colored-gray", "--tint", "0,-1001,0"},
                                  "colored-gray: --tint: green must be -1000 to 1000 (thousandths)",
                                  2},
                      RefusedCase{"NegativeShare",
                                  {"balance-colors", "--green", "0,-1,0"},
                                  "balance-colors: --green: green share must be 0 or more",
                                  2},
                      RefusedCase{"BalanceOnGray",
                                  {"balance-colors", "--red", "0.5,0,0", "gray.png"},
                                  "balance-colors: invalid bitmap kind (-12): this operation needs a color picture"},
                      RefusedCase{"SelectiveOnGray",
                                  {"selective-color", "--reds", "10,0,0,0", "gray.png"},
                                  "selective-color: invalid bitmap kind (-12): this operation needs a color picture"},
                      RefusedCase{"SettingAbove",
                                  {"selective-color", "--reds", "101,0,0,0"},
                                  "selective-color: --reds: cyan must be -100 to 100",
                                  2},
                      RefusedCase{"NotFourNumbers",
                                  {"selective-color", "--blacks", "0,0,0"},
                                  "selective-color: --blacks: '0,0,0' is not four whole numbers C,M,Y,K",
                                  2},
                      RefusedCase{"NotAShare",
                                  {"balance-colors", "--blue", "0,x,1"},
                                  "balance-colors: --blue: green share 'x' is not a number",
                                  2}),
    pxtest::CaseName<RefusedCase>);

INSTANTIATE_TEST_SUITE_P(
    Effects, OneRowRun,
    ::testing::Values(
        // (200, 100, 50): L 78, S 75, hue 20 in the reds; red's room 55, hue
        // share T(55, 59) = 32, of which 11 go to the yellows and 21 to the reds.
        ColorCase{"SelectiveReds", {"selective-color", "--reds", "-100,0,0,0"}, {200, 100, 50}, {221, 100, 50}},
        // A gray of 100: neutral share 78 of the sample (cyan 50 takes 39 off
        // red), the blacks' rest 34 of green's room 155 (magenta -40 adds 14).
        ColorCase{"SelectiveGray",
                  {"selective-color", "--neutrals", "50,0,0,0", "--blacks", "0,-40,0,0", "--reds", "100,100,100,0"},
                  {100, 100, 100},
                  {61, 114, 100}},
        ColorCase{"SelectiveDefaults", {"selective-color"}, {1, 2, 3, 200, 100, 50}, {1, 2, 3, 200, 100, 50}},
        ColorCase{"SwapDefault", {"swap-colors"}, {10, 20, 30}, {30, 20, 10}},
        ColorCase{"SwapRedGreen", {"swap-colors", "--order", "grb"}, {10, 20, 30}, {20, 10, 30}},
        ColorCase{"SwapRotate", {"swap-colors", "--order", "gbr"}, {10, 20, 30}, {20, 30, 10}},
        // Red 50 + 25, green 25 + 50, blue 1.5 x 20.
        ColorCase{"BalanceMixed",
                  {"balance-colors", "--red", "0.5,0.25,0", "--green", "0.5,1,0", "--blue", "0,0,1.5"},
                  {100, 50, 20},
                  {75, 75, 30}},
        ColorCase{"BalanceSaturates", {"balance-colors", "--red", "2,0,0"}, {200, 9, 9}, {255, 9, 9}},
        // 59800 + 58700 + 5700 = 124200: gray 124; tints 500, -300, 1000 give
        // 124 + 62, 124 - 37, 248.
        ColorCase{"PlainGray", {"colored-gray"}, {200, 100, 50}, {124, 124, 124}},
        ColorCase{"TintedGray", {"colored-gray", "--tint", "500,-300,1000"}, {200, 100, 50}, {186, 87, 248}},
        ColorCase{"RegionKeepsTheRest",
                  {"swap-colors", "--region", "0,0,1,1"},
                  {10, 20, 30, 40, 50, 60},
                  {30, 20, 10, 40, 50, 60}}),
    pxtest::CaseName<ColorCase>);

// A 16-bit gray picture comes back from colored-gray as 16-bit color.
TEST(EffectsDepth, SixteenBitGrayBecomesColor) {
    ScratchFolder folder;
    // g + g x 100 div 1000, g, g - g x 200 div 1000.
    pxtest::ExpectSixteenBitRowRun(folder, {"colored-gray", "--tint", "100,0,-200"}, pxio::PictureKind::Gray,
                                   {0, 1000, 40000}, pxio::PictureKind::Rgb,
                                   {0, 0, 0, 1100, 1000, 800, 44000, 40000, 32000});
}

TEST(EffectsHelp, UnitsAndRanges) {
    pxtest::ExpectHelpTexts({{"selective-color", "--reds C,M,Y,K"},
                             {"selective-color", "each in percent, -100 to 100"},
                             {"selective-color", "--blacks C,M,Y,K"},
                             {"swap-colors", "grb exchanges red and green"},
                             {"balance-colors", "--red R,G,B"},
                             {"balance-colors", "Default: 0,0,1"},
                             {"colored-gray", "thousandths"},
                             {"colored-gray", "299,587,114"}});
}

TEST(EffectsGallery, WritesTheEffectsTiles) {
    pxtest::ExpectGalleryTiles({"selective-color-1.png", "selective-color-2.png", "swap-colors-1.png",
                                "swap-colors-2.png", "balance-colors.png", "colored-gray-1.png", "colored-gray-2.png"});
}

}  // namespace
