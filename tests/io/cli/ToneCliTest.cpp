// End-to-end runs of the tone subcommands of the built pxcolor binary: each
// one writes a picture at 8 and 16 bits, a value out of range gives the
// library's answer and no output, and the levels of small pictures follow
// the formulas of the operations (worked out by hand below).
#include <gtest/gtest.h>

#include "CliRun.h"

namespace {

using pxio::PictureKind;
using pxtest::RunPxcolor;
using pxtest::ScratchFolder;

// ---- Every subcommand writes its picture ---------------------------------------------

struct RunCase {
    const char* name;
    std::vector<std::string> args;  // subcommand and options
    bool changes;                   // whether builtin:sample surely comes out different
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class ToneRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ToneRun, WritesThePictureAtBothDepths) {
    const RunCase& c = GetParam();
    ScratchFolder folder;
    for (const std::string input : {"builtin:sample", "builtin:sample16"}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(RunPxcolor(folder, {"convert", "--size", "48x36", input, "original.png"}).exitCode, 0);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--size", "48x36", input, "out.png"});
        const pxtest::ToolResult result = RunPxcolor(folder, args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(result.err.empty()) << result.err;
        const pxio::Picture original = pxtest::LoadTestPicture(folder.File("original.png"));
        const pxio::Picture out = pxtest::LoadTestPicture(folder.File("out.png"));
        EXPECT_EQ(out.width, 48);
        EXPECT_EQ(out.height, 36);
        EXPECT_EQ(out.kind, PictureKind::Rgb);
        EXPECT_EQ(out.bitsPerSample, original.bitsPerSample);
        if (c.changes) {
            EXPECT_NE(out.pixels, original.pixels);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EverySubcommand, ToneRun,
    ::testing::Values(
        RunCase{"Contrast", {"contrast", "--change", "500"}, true},
        RunCase{"Posterize", {"posterize", "--levels", "3"}, true},
        RunCase{"Solarize", {"solarize", "--threshold", "100"}, true},
        RunCase{"Multiply", {"multiply", "--factor", "150"}, true}, RunCase{"Gamma", {"gamma", "--gamma", "180"}, true},
        // The built-in picture already spans the full range of every channel.
        RunCase{"StretchIntensity", {"stretch-intensity"}, false},
        RunCase{"HistoContrast", {"histo-contrast", "--change", "-400"}, true},
        RunCase{"ContrastBrightnessIntensity",
                {"contrast-brightness-intensity", "--contrast", "200", "--brightness", "100", "--intensity", "-100"},
                true},
        RunCase{"GammaExtLuminance", {"gamma-ext", "--gamma", "150"}, true},
        RunCase{"GammaExtPerChannel", {"gamma-ext", "--gamma", "150", "--mode", "per-channel"}, true},
        RunCase{"Desaturate", {"desaturate"}, true},
        // Only the gray ramps and the white and black bars are gray.
        RunCase{"Duotone", {"duotone", "--color", "1060c0"}, true},
        RunCase{"DuotoneScaled", {"duotone", "--color", "ff0000", "--mode", "0"}, true}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// ---- Values out of range ---------------------------------------------------------------

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // "gray.png" is an 8-bit gray input
    const char* line;               // the whole line after "pxcolor: "
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class ToneRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ToneRefused, LibraryAnswerExitFourAndNoOutput) {
    const RefusedCase& c = GetParam();
    ScratchFolder folder;
    pxio::Picture gray;
    ASSERT_TRUE(pxio::AllocatePicture(gray, 20, 10, PictureKind::Gray, 8).ok());
    pxtest::SaveTestPicture(folder.File("gray.png"), gray);
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "gray.png") == args.end()) {
        args.insert(args.end(), {"--size", "32x24", "builtin:sample"});
    }
    args.push_back("out.png");
    const pxtest::ToolResult result = RunPxcolor(folder, args);
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_EQ(result.err, std::string("pxcolor: ") + c.line + "\n");
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(pxtest::FilesBesides(folder, {"gray.png"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EveryRange, ToneRefused,
    ::testing::Values(
        RefusedCase{"ContrastAbove",
                    {"contrast", "--change", "1001"},
                    "contrast: invalid parameter (-13): --change must be -1000 to 1000"},
        RefusedCase{"PosterizeOneLevel",
                    {"posterize", "--levels", "1"},
                    "posterize: invalid parameter (-13): --levels must be 2 to 2147483647"},
        // A negative count never reaches the library as a huge unsigned one.
        RefusedCase{"PosterizeNegative",
                    {"posterize", "--levels", "-4"},
                    "posterize: invalid parameter (-13): --levels must be 2 to 2147483647"},
        RefusedCase{"SolarizeAbove",
                    {"solarize", "--threshold", "65536"},
                    "solarize: invalid parameter (-13): --threshold must be 0 to 65535"},
        RefusedCase{"MultiplyNegative",
                    {"multiply", "--factor", "-1"},
                    "multiply: invalid parameter (-13): --factor must be 0 to 2147483647"},
        RefusedCase{
            "GammaZero", {"gamma", "--gamma", "0"}, "gamma: invalid parameter (-13): --gamma must be 1 to 2147483647"},
        RefusedCase{"HistoContrastBelow",
                    {"histo-contrast", "--change", "-1001"},
                    "histo-contrast: invalid parameter (-13): --change must be -1000 to 1000"},
        RefusedCase{"BrightnessAbove",
                    {"contrast-brightness-intensity", "--brightness", "1001"},
                    "contrast-brightness-intensity: invalid parameter (-13): --brightness must be -1000 to 1000"},
        RefusedCase{"GammaExtZero",
                    {"gamma-ext", "--gamma", "0", "--mode", "per-channel"},
                    "gamma-ext: invalid parameter (-13): --gamma must be 1 to 2147483647"},
        RefusedCase{
            "DuotoneMode", {"duotone", "--mode", "2"}, "duotone: invalid parameter (-13): --mode must be 0 to 1"},
        RefusedCase{"DesaturateGray",
                    {"desaturate", "gray.png"},
                    "desaturate: invalid bitmap kind (-12): this operation needs a color picture"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---- Levels of small pictures -----------------------------------------------------------

struct LevelCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<uint8_t> in;    // red, green, blue of each pixel of a one-row picture
    std::vector<uint8_t> want;  // the same after the run
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

class ToneLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ToneLevels, FollowTheFormula) {
    const LevelCase& c = GetParam();
    ASSERT_EQ(c.in.size() % 3, 0u);
    ASSERT_EQ(c.in.size(), c.want.size());
    ScratchFolder folder;
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, static_cast<int32_t>(c.in.size() / 3), 1, PictureKind::Rgb, 8).ok());
    std::copy(c.in.begin(), c.in.end(), picture.Row(0));
    pxtest::SaveTestPicture(folder.File("in.png"), picture);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"in.png", "out.png"});
    const pxtest::ToolResult result = RunPxcolor(folder, args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const pxio::Picture out = pxtest::LoadTestPicture(folder.File("out.png"));
    ASSERT_EQ(out.pixels.size(), c.want.size());
    EXPECT_EQ(out.pixels, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedNumbers, ToneLevels,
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
                  {128, 64, 64, 30, 20, 10}}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

// Threshold 0 inverts every sample, at full 16-bit precision.
TEST(ToneDepth, SolarizeKeepsSixteenBits) {
    ScratchFolder folder;
    ASSERT_EQ(RunPxcolor(folder, {"convert", "--size", "40x30", "builtin:sample16", "original.png"}).exitCode, 0);
    const pxtest::ToolResult result =
        RunPxcolor(folder, {"solarize", "--threshold", "0", "--size", "40x30", "builtin:sample16", "out.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const pxio::Picture original = pxtest::LoadTestPicture(folder.File("original.png"));
    const pxio::Picture out = pxtest::LoadTestPicture(folder.File("out.png"));
    ASSERT_EQ(out.bitsPerSample, 16);
    ASSERT_EQ(out.pixels.size(), original.pixels.size());
    for (size_t i = 0; i < out.pixels.size(); i += 2) {
        ASSERT_EQ(pxtest::GetWord(&out.pixels[i]), 65535 - pxtest::GetWord(&original.pixels[i])) << i;
    }
}

// ---- Help and gallery ----------------------------------------------------------------------

TEST(ToneHelp, UnitsAndRanges) {
    ScratchFolder folder;
    struct Case {
        const char* command;
        const char* text;
    };
    for (const Case& c :
         {Case{"contrast", "tenths of a percent, -1000 to 1000"}, Case{"solarize", "sample value, 0 to 65535"},
          Case{"solarize", "at most 4095 on 12-bit gray"}, Case{"gamma", "hundredths (100 is 1.0), 1 to"},
          Case{"gamma-ext", "One of: per-channel, luminance. Default: luminance"},
          Case{"duotone", "RRGGBB in hexadecimal"}}) {
        const pxtest::ToolResult result = RunPxcolor(folder, {c.command, "--help"});
        EXPECT_EQ(result.exitCode, 0) << c.command;
        EXPECT_NE(result.out.find(c.text), std::string::npos) << c.command << ": " << c.text << "\n" << result.out;
    }
}

TEST(ToneGallery, WritesTheToneTiles) {
    ScratchFolder folder;
    const pxtest::ToolResult result = RunPxcolor(folder, {"gallery", "--size", "64x48", "-q", "sheet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* name :
         {"contrast-1.png", "contrast-2.png", "posterize.png", "solarize.png", "gamma-1.png", "histo-contrast.png",
          "contrast-brightness-intensity.png", "desaturate.png", "duotone.png"}) {
        EXPECT_EQ(pxtest::LoadTestPicture(folder.File(std::string("sheet/") + name)).width, 64) << name;
    }
}

}  // namespace
