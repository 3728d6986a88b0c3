// End-to-end runs of the tone subcommands of the built pxcolor binary: each
// one writes a picture at 8 and 16 bits, a value out of range gives the
// library's answer and no output, the levels of small pictures follow the
// formulas of the operations (worked out by hand below), a table file remaps
// and a bad one is a file error, and count-colors prints the count.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "CliRun.h"

namespace {

using LevelCase = pxtest::OneRowCase;
using pxio::PictureKind;
using pxtest::OneRowRun;
using pxtest::RefusedCase;
using pxtest::RunCase;
using pxtest::RunPxcolor;
using pxtest::ScratchFolder;
using pxtest::SubcommandRefused;
using pxtest::SubcommandRun;

// A table file: one entry a line.
void WriteTable(const ScratchFolder& folder, const std::string& name, const std::vector<uint32_t>& entries) {
    std::ofstream out(folder.File(name));
    for (uint32_t entry : entries) out << entry << "\n";
}

// "invert.txt": the 256 entries that invert 8-bit samples.
void WriteInvertingTable(const ScratchFolder& folder) {
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = 255 - i;
    WriteTable(folder, "invert.txt", table);
}

// ---- Every subcommand writes its picture ---------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Tone, SubcommandRun,
    ::testing::Values(
        RunCase{"Contrast", {"contrast", "--change", "500"}, true},
        RunCase{"Posterize", {"posterize", "--levels", "3"}, true},
        RunCase{"Solarize", {"solarize", "--threshold", "100"}, true},
        RunCase{"Multiply", {"multiply", "--factor", "150"}, true}, RunCase{"Gamma", {"gamma", "--gamma", "180"}, true},
        // The built-in picture already spans the full range of every channel.
        RunCase{"StretchIntensity", {"stretch-intensity"}, false},
        RunCase{"HistoContrast", {"histo-contrast", "--change", "-400"}, true},
        RunCase{"RemapIntensity", {"remap-intensity", "--table", "invert.txt"}, true, WriteInvertingTable},
        RunCase{"ContrastBrightnessIntensity",
                {"contrast-brightness-intensity", "--contrast", "200", "--brightness", "100", "--intensity", "-100"},
                true},
        RunCase{"GammaExtLuminance", {"gamma-ext", "--gamma", "150"}, true},
        RunCase{"GammaExtPerChannel", {"gamma-ext", "--gamma", "150", "--mode", "per-channel"}, true},
        RunCase{"Desaturate", {"desaturate"}, true},
        RunCase{"ColorBalance", {"color-balance", "--midtones", "40,0,-40"}, true},
        RunCase{"ColorBalanceLuminosity",
                {"color-balance", "--shadows", "-30,0,40", "--highlights", "0,20,0", "--preserve-luminosity"},
                true},
        // Only the gray ramps and the white and black bars are gray.
        RunCase{"Duotone", {"duotone", "--color", "1060c0"}, true},
        RunCase{"DuotoneScaled", {"duotone", "--color", "ff0000", "--mode", "0"}, true},
        RunCase{"DuotoneGrayInk", {"duotone", "--color", "gray:200"}, true},
        RunCase{"MultitoneOneInk", {"multitone", "--colors", "c08040"}, true},
        RunCase{"MultitoneFourInks", {"multitone", "--colors", "c08040,ffe0a0,gray:230,a0c0ff"}, true}),
    pxtest::CaseName<RunCase>);

// ---- Values out of range ---------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Tone, SubcommandRefused,
    ::testing::Values(
        RefusedCase{"ContrastAbove",
                    {"contrast", "--change", "1001"},
                    "contrast: --change must be -1000 to 1000 (tenths of a percent)",
                    2},
        RefusedCase{
            "PosterizeOneLevel", {"posterize", "--levels", "1"}, "posterize: --levels must be 2 or more (levels)", 2},
        // A negative count never reaches the library as a huge unsigned one.
        RefusedCase{
            "PosterizeNegative", {"posterize", "--levels", "-4"}, "posterize: --levels must be 2 or more (levels)", 2},
        RefusedCase{"SolarizeAbove",
                    {"solarize", "--threshold", "65536"},
                    "solarize: --threshold must be 0 to 65535 (sample value)",
                    2},
        RefusedCase{"MultiplyNegative",
                    {"multiply", "--factor", "-1"},
                    "multiply: --factor must be 0 or more (hundredths (100 is 1.0))",
                    2},
        RefusedCase{
            "GammaZero", {"gamma", "--gamma", "0"}, "gamma: --gamma must be 1 or more (hundredths (100 is 1.0))", 2},
        RefusedCase{"HistoContrastBelow",
                    {"histo-contrast", "--change", "-1001"},
                    "histo-contrast: --change must be -1000 to 1000 (tenths of a percent)",
                    2},
        RefusedCase{"BrightnessAbove",
                    {"contrast-brightness-intensity", "--brightness", "1001"},
                    "contrast-brightness-intensity: --brightness must be -1000 to 1000 (tenths of a percent)",
                    2},
        RefusedCase{"GammaExtZero",
                    {"gamma-ext", "--gamma", "0", "--mode", "per-channel"},
                    "gamma-ext: --gamma must be 1 or more (hundredths (100 is 1.0))",
                    2},
        RefusedCase{"DuotoneMode", {"duotone", "--mode", "2"}, "duotone: --mode must be 0 to 1 (mode)", 2},
        RefusedCase{"DesaturateGray",
                    {"desaturate", "gray.png"},
                    "desaturate: invalid bitmap kind (-12): this operation needs a color picture"},
        RefusedCase{"RemapChannel",
                    {"remap-intensity", "--table", "invert.txt", "--channel", "4"},
                    "remap-intensity: invalid parameter (-13): --channel must be 0, 1, 2, 3 or 256",
                    4,
                    WriteInvertingTable},
        RefusedCase{"BalanceAbove",
                    {"color-balance", "--midtones", "0,0,0", "--highlights", "0,-101,0"},
                    "color-balance: --highlights: green must be -100 to 100",
                    2},
        RefusedCase{"BalanceGray",
                    {"color-balance", "--shadows", "10,0,0", "gray.png"},
                    "color-balance: invalid bitmap kind (-12): this operation needs a color picture"},
        RefusedCase{"MultitoneMode",
                    {"multitone", "--colors", "ff0000,00ff00", "--mode", "3"},
                    "multitone: --mode must be 0 to 1 (mode)",
                    2}),
    pxtest::CaseName<RefusedCase>);

// ---- Levels of small pictures -----------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Tone, OneRowRun,
    ::testing::Values(
        // Change 1000 cuts at 32 (128 x 1000 / 4000) and 165 (256 - trunc(5.34 x 1.5^7)).
        LevelCase{
            "ContrastCuts", {"contrast", "--change", "1000"}, {0, 31, 32, 165, 200, 255}, {0, 0, 0, 255, 255, 255}},
        // Step K = 256 x 4 / 255 - 1 = 3; level q = (128 + 3i) / 255, value (255q + 1) / 3.
        LevelCase{"PosterizeFour",
                  {"posterize", "--levels", "4"},
                  {0, 42, 43, 127, 128, 212, 213, 255, 85},
                  {0, 0, 85, 85, 170, 170, 255, 255, 85}},
        // At or above the threshold v becomes 255 - v.
        LevelCase{"Solarize", {"solarize", "--threshold", "128"}, {0, 127, 128, 200, 255, 1}, {0, 127, 127, 55, 0, 1}},
        // trunc(1.5 v), at most 255.
        LevelCase{"Multiply", {"multiply", "--factor", "150"}, {0, 3, 100, 170, 171, 255}, {0, 4, 150, 255, 255, 255}},
        // trunc(255 x (v / 255)^0.5 + 0.5) = trunc(sqrt(255 v) + 0.5).
        LevelCase{"Gamma", {"gamma", "--gamma", "200"}, {0, 1, 64, 128, 200, 255}, {0, 16, 128, 181, 226, 255}},
        // Only 50 and 200 occur: they go to the ends of the range.
        LevelCase{"Stretch", {"stretch-intensity"}, {50, 200, 50, 200, 50, 200}, {0, 255, 0, 255, 0, 255}},
        // Offset (255 x -1000 + 500) / 1000 = -254, truncated.
        LevelCase{
            "BrightnessDown", {"contrast-brightness-intensity", "--brightness", "-1000"}, {255, 254, 255}, {1, 0, 1}},
        // Luma gamma 1.0 still rounds through Y 148, U -68, V -37.
        LevelCase{"GammaExtRoundTrip", {"gamma-ext", "--gamma", "100"}, {101, 200, 10}, {106, 196, 9}},
        // (max + min) / 2, rounded down.
        LevelCase{"Desaturate", {"desaturate"}, {101, 200, 10, 0, 0, 255}, {105, 105, 105, 127, 127, 127}},
        // Gradient entry 128 of pure red is (255, 128, 128); the colored pixel stays.
        LevelCase{
            "DuotonePlain", {"duotone", "--color", "ff0000"}, {128, 128, 128, 30, 20, 10}, {255, 128, 128, 30, 20, 10}},
        // Scaled by the level: (255 x 128 + 128) / 255 = 128, (128 x 128 + 128) / 255 = 64.
        LevelCase{"DuotoneScaled",
                  {"duotone", "--color", "ff0000", "--mode", "0"},
                  {128, 128, 128, 30, 20, 10},
                  {128, 64, 64, 30, 20, 10}},
        // A white ink: every entry of its gradient is (255 x 1000 + 500) / 1000 = 255.
        LevelCase{"DuotoneGrayInk",
                  {"duotone", "--color", "gray:255"},
                  {128, 128, 128, 0, 0, 0},
                  {255, 255, 255, 255, 255, 255}},
        // One ink is duotone with that ink.
        LevelCase{"MultitoneOneInk", {"multitone", "--colors", "ff0000"}, {128, 128, 128}, {255, 128, 128}},
        // Entry 128 of red (255, 128, 128) blended with entry 128 of green
        // (128, 255, 128): (255 x 128 + 128) / 255, (128 x 255 + 128) / 255,
        // (128 x 128 + 128) / 255.
        LevelCase{"MultitoneTwoInks", {"multitone", "--colors", "ff0000,00ff00"}, {128, 128, 128}, {128, 128, 64}},
        // Weighted shadows, red 100: B336(64) = 3360 moves red 64 by 33; red 0
        // stays (its curve is 0 there).
        LevelCase{"BalanceShadowsUp",
                  {"color-balance", "--shadows", "100,0,0"},
                  {64, 64, 64, 0, 0, 0},
                  {97, 64, 64, 0, 0, 0}},
        // Red -100 takes the reversed curve: R(255) = H(0) = 10000 moves 255 by
        // -100; at 0, R(0) = H(255) = 10889 is limited to 0.
        LevelCase{"BalanceShadowsDown",
                  {"color-balance", "--shadows", "-100,0,0"},
                  {255, 255, 255, 0, 0, 0},
                  {155, 255, 255, 0, 0, 0}},
        // Keeping the luminosity: green and blue lose their lowest 50 levels,
        // i -> (i - 50) x 255 / 205, and red, the largest, keeps its own.
        LevelCase{"BalanceLuminosity",
                  {"color-balance", "--shadows", "0,-50,-50", "--preserve-luminosity"},
                  {50, 50, 50, 255, 255, 255, 100, 100, 100},
                  {50, 0, 0, 255, 255, 255, 100, 62, 62}}),
    pxtest::CaseName<LevelCase>);

// Threshold 0 inverts every sample, at full 16-bit precision.
TEST(ToneDepth, SolarizeKeepsSixteenBits) {
    ScratchFolder folder;
    pxio::Picture original, out;
    ASSERT_NO_FATAL_FAILURE(pxtest::RunBesideOriginal(folder, {"solarize", "--threshold", "0"}, "builtin:sample16",
                                                      "40x30", original, out));
    ASSERT_EQ(out.bitsPerSample, 16);
    ASSERT_EQ(out.pixels.size(), original.pixels.size());
    for (size_t i = 0; i < out.pixels.size(); i += 2) {
        ASSERT_EQ(pxtest::GetWord(&out.pixels[i]), 65535 - pxtest::GetWord(&original.pixels[i])) << i;
    }
}

// ---- Tables from files -----------------------------------------------------------------------

struct RemapCase {
    const char* name;
    const char* channel;
    std::array<bool, 3> inverted;  // red, green, blue
};

void PrintTo(const RemapCase& c, std::ostream* out) { *out << c.name; }

class RemapTable : public ::testing::TestWithParam<RemapCase> {};

TEST_P(RemapTable, InvertingTableInvertsTheChannels) {
    const RemapCase& c = GetParam();
    ScratchFolder folder;
    WriteInvertingTable(folder);
    pxio::Picture original, out;
    ASSERT_NO_FATAL_FAILURE(
        pxtest::RunBesideOriginal(folder, {"remap-intensity", "--table", "invert.txt", "--channel", c.channel},
                                  "builtin:sample", "40x30", original, out));
    ASSERT_EQ(out.pixels.size(), original.pixels.size());
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint8_t before = original.pixels[i];
        ASSERT_EQ(out.pixels[i], c.inverted[i % 3] ? 255 - before : before) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryChannel, RemapTable,
                         ::testing::Values(RemapCase{"All", "0", {true, true, true}},
                                           RemapCase{"Red", "1", {true, false, false}},
                                           RemapCase{"Blue", "3", {false, false, true}},
                                           RemapCase{"SamplesOnly", "256", {true, true, true}}),
                         [](const ::testing::TestParamInfo<RemapCase>& info) { return info.param.name; });

struct TableFileCase {
    const char* name;
    const char* text;  // the table file; null: no file
    const char* line;  // what follows "pxcolor: remap-intensity: table.txt: "
};

void PrintTo(const TableFileCase& c, std::ostream* out) { *out << c.name; }

class BadTableFile : public ::testing::TestWithParam<TableFileCase> {};

TEST_P(BadTableFile, FileErrorAndNoOutput) {
    const TableFileCase& c = GetParam();
    ScratchFolder folder;
    std::vector<std::string> inputs;
    if (c.text != nullptr) {
        std::ofstream(folder.File("table.txt")) << c.text;
        inputs.push_back("table.txt");
    }
    const pxtest::ToolResult result =
        RunPxcolor(folder, {"remap-intensity", "--table", "table.txt", "--size", "32x24", "builtin:sample", "out.png"});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.err, std::string("pxcolor: remap-intensity: table.txt: ") + c.line + "\n");
    EXPECT_EQ(pxtest::FilesBesides(folder, inputs), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EveryFault, BadTableFile,
    ::testing::Values(
        TableFileCase{"Missing", nullptr, "cannot open: No such file or directory"},
        TableFileCase{"Empty", "", "the table has no entries (one unsigned whole number a line)"},
        TableFileCase{"NotANumber", "0\n1\ntwo\n", "line 3: 'two' is not an unsigned whole number (0 to 4294967295)"},
        TableFileCase{"Negative", "5\n-1\n", "line 2: '-1' is not an unsigned whole number (0 to 4294967295)"},
        TableFileCase{"PastThirtyTwoBits", "4294967296\n",
                      "line 1: '4294967296' is not an unsigned whole number (0 to 4294967295)"},
        TableFileCase{"BlankLine", "1\n\n2\n", "line 2 is empty (one entry a line)"}),
    [](const ::testing::TestParamInfo<TableFileCase>& info) { return info.param.name; });

TEST(RemapTableFile, MustBeGiven) {
    ScratchFolder folder;
    const pxtest::ToolResult result = RunPxcolor(folder, {"remap-intensity", "builtin:sample", "out.png"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "pxcolor: remap-intensity: --table: a table file is required\n");
    EXPECT_TRUE(folder.Entries().empty());
}

// A short table with Windows line ends and spaces maps the values it has and
// leaves the others.
TEST(RemapTableFile, ShortTableKeepsTheRest) {
    ScratchFolder folder;
    std::ofstream(folder.File("short.txt")) << " 7\r\n9 \r\n";
    pxtest::ExpectOneRowRun(folder, {"remap-intensity", "--table", "short.txt"}, {0, 1, 2}, {7, 9, 2});
}

// ---- Color count -------------------------------------------------------------------------------

TEST(CountColors, PrintsTheCountAndWritesNothing) {
    ScratchFolder folder;
    // 6 x 4: the left half holds three colors by rows, the right half two more.
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, 6, 4, PictureKind::Rgb, 8).ok());
    const uint8_t left[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 0}};
    for (int32_t y = 0; y < 4; ++y) {
        const uint8_t right[3] = {10, 20, static_cast<uint8_t>(y < 2 ? 30 : 31)};
        for (int32_t x = 0; x < 6; ++x) {
            const uint8_t* color = x < 3 ? left[y] : right;
            std::copy(color, color + 3, picture.Row(y) + 3 * x);
        }
    }
    pxtest::SaveTestPicture(folder.File("five.png"), picture);

    pxtest::ToolResult result = RunPxcolor(folder, {"count-colors", "five.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "5\n");
    EXPECT_TRUE(result.err.empty()) << result.err;
    // The region's colors only: rows 1 and 2 of the left half.
    result = RunPxcolor(folder, {"count-colors", "--region", "0,1,3,2", "five.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "2\n");
    // No OUTPUT is taken.
    result = RunPxcolor(folder, {"count-colors", "five.png", "out.png"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(pxtest::FilesBesides(folder, {"five.png"}), std::vector<std::string>{});
}

// ---- Help and gallery ----------------------------------------------------------------------

TEST(ToneHelp, UnitsAndRanges) {
    pxtest::ExpectHelpTexts({{"contrast", "tenths of a percent, -1000 to 1000"},
                             {"solarize", "sample value, 0 to 65535"},
                             {"solarize", "at most 4095 on 12-bit gray"},
                             {"gamma", "hundredths (100 is 1.0), 1 or more"},
                             {"gamma-ext", "One of: per-channel, luminance. Default: luminance"},
                             {"color-balance", "--shadows R,G,B"},
                             {"color-balance", "red, green and blue, each -100 to 100"},
                             {"multitone", "1 to 4 colors separated by commas"},
                             {"remap-intensity", "--table FILE"},
                             {"duotone", "RRGGBB in hexadecimal, or gray:N"}});
}

TEST(ToneGallery, WritesTheToneTiles) {
    pxtest::ExpectGalleryTiles({"contrast-1.png", "contrast-2.png", "posterize.png", "solarize.png", "gamma-1.png",
                                "histo-contrast.png", "contrast-brightness-intensity.png", "desaturate.png",
                                "duotone.png", "color-balance-1.png", "color-balance-2.png", "multitone.png"});
}

}  // namespace
