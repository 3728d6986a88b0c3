// End-to-end runs of the hue subcommands and of convert-pixels of the built
// pxcolor binary: each subcommand writes a picture at 8 and 16 bits, a value
// out of range gives the library's answer and no output, the colors of small
// pictures follow the hue models (worked out by hand below), and
// convert-pixels prints the engine's numbers.
#include <gtest/gtest.h>

#include <sstream>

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

// Tables files of remap-hue that the tests read.
void WriteTablesFiles(const ScratchFolder& folder) {
    auto write = [&](const std::string& name, const std::string& text) {
        pxtest::WriteBytes(folder.File(name), std::vector<uint8_t>(text.begin(), text.end()));
    };
    auto run = [](const char* name, uint32_t count, auto entry) {
        std::string text = std::string(name) + ":";
        for (uint32_t i = 0; i < count; ++i) text += (i % 16 == 0 ? "\n" : " ") + std::to_string(entry(i));
        return text + "\n";
    };
    write("identity.txt", "# every hue to itself\n" + run("hue", 256, [](uint32_t i) { return i; }));
    // Hue 0 (reds, and every gray) selected, its value made 0.
    write("reds-black.txt",
          run("mask", 256, [](uint32_t i) { return i == 0 ? 1 : 0; }) + run("value", 256, [](uint32_t) { return 0; }));
    write("black4096.txt", run("value", 4096, [](uint32_t) { return 0; }));
    write("bad.txt", "hue: 1\nlightness: 2\n");
}

// ---- Every subcommand writes its picture ---------------------------------------------

// The picture's saturated bars change under each of them.
INSTANTIATE_TEST_SUITE_P(
    Hue, SubcommandRun,
    ::testing::Values(
        RunCase{"ChangeHue", {"change-hue", "--angle", "120"}},
        RunCase{"ChangeHueNegative", {"change-hue", "--angle", "-45"}},
        RunCase{"ChangeSaturation", {"change-saturation", "--change", "700"}},
        RunCase{"HueSatInt", {"hue-sat-int", "--hue", "3000", "--saturation", "200", "--intensity", "50"}},
        RunCase{"Tint", {"tint", "--angle-b", "4500"}}, RunCase{"TintAngleA", {"tint", "--angle-a", "-2000"}},
        RunCase{"HueSatIntBands",
                {"hue-sat-int", "--band", "6000,300,0,350,20,355,10", "--band", "-3000,0,-200,180,260,200,240"}}),
    pxtest::CaseName<RunCase>);

// ---- Values out of range ---------------------------------------------------------------

constexpr const char* kRemapCount =
    "remap-hue: invalid parameter (-13): every table of the file needs --count entries, and --count must be at "
    "least 256 for palette and 8-bit pictures, 65536 or more (or exactly 4096) for 16-bit ones";

INSTANTIATE_TEST_SUITE_P(
    Hue, SubcommandRefused,
    ::testing::Values(
        RefusedCase{"SaturationAbove",
                    {"change-saturation", "--change", "1001"},
                    "change-saturation: --change must be -1000 to 1000 (tenths of a percent)",
                    2},
        RefusedCase{"SaturationBelow",
                    {"change-saturation", "--change", "-1001"},
                    "change-saturation: --change must be -1000 to 1000 (tenths of a percent)",
                    2},
        RefusedCase{"HueSatIntHue",
                    {"hue-sat-int", "--hue", "18001"},
                    "hue-sat-int: --hue must be -18000 to 18000 (hundredths of a degree)",
                    2},
        RefusedCase{"HueSatIntSaturation",
                    {"hue-sat-int", "--saturation", "-1001"},
                    "hue-sat-int: --saturation must be -1000 to 1000 (tenths of a percent)",
                    2},
        RefusedCase{"HueSatIntIntensity",
                    {"hue-sat-int", "--intensity", "1001"},
                    "hue-sat-int: --intensity must be -1000 to 1000 (tenths of a percent)",
                    2},
        // This operation answers a gray picture with invalid parameter, not with the bitmap kind.
        RefusedCase{"HueSatIntGray",
                    {"hue-sat-int", "--hue", "1000", "gray.png"},
                    "hue-sat-int: invalid parameter (-13): gray pictures are refused: this operation needs a color "
                    "picture"},
        RefusedCase{"TintAngleA",
                    {"tint", "--angle-a", "18001"},
                    "tint: --angle-a must be -18000 to 18000 (hundredths of a degree)",
                    2},
        RefusedCase{"TintAngleB",
                    {"tint", "--angle-b", "-18001"},
                    "tint: --angle-b must be -18000 to 18000 (hundredths of a degree)",
                    2},
        RefusedCase{"TintGray",
                    {"tint", "--angle-b", "4500", "gray.png"},
                    "tint: invalid bitmap kind (-12): this operation needs a color picture"},
        RefusedCase{"BandOutOfRange",
                    {"hue-sat-int", "--band", "0,0,0,-360,20,5,15"},
                    "hue-sat-int: --band 1: outer low must be -359 to 359",
                    2},
        RefusedCase{"SecondBandOutOfRange",
                    {"hue-sat-int", "--band", "0,0,0,100,200,120,180", "--band", "0,0,2000,10,20,12,18"},
                    "hue-sat-int: --band 2: intensity change must be -1000 to 1000",
                    2},
        // Outer 350 to 20 runs across 0 degrees; inner 5 to 15 does not.
        RefusedCase{"BandInnerAfterZero",
                    {"hue-sat-int", "--band", "0,0,0,350,20,5,15"},
                    "hue-sat-int: invalid parameter (-13): --band 1: the inner range must lie within the outer "
                    "range, both running upwards (the outer range runs across 0 degrees, so the inner one must "
                    "too)"},
        // A gray picture is refused before the library looks at the nesting.
        RefusedCase{"BandOnGray",
                    {"hue-sat-int", "--band", "0,0,0,350,20,5,15", "gray.png"},
                    "hue-sat-int: invalid parameter (-13): gray pictures are refused: this operation needs a color "
                    "picture"},
        RefusedCase{"BandNotSeven",
                    {"hue-sat-int", "--band", "1,2"},
                    "hue-sat-int: --band: '1,2' is not seven numbers H,S,I,OUTERLOW,OUTERHIGH,INNERLOW,INNERHIGH",
                    2},
        RefusedCase{"RemapCountOfTheFile",
                    {"remap-hue", "--tables", "identity.txt", "--count", "300"},
                    kRemapCount,
                    4,
                    WriteTablesFiles},
        RefusedCase{"RemapEightBitTablesOnSixteenBits",
                    {"remap-hue", "--tables", "identity.txt", "--size", "32x24", "builtin:sample16"},
                    kRemapCount,
                    4,
                    WriteTablesFiles},
        RefusedCase{"RemapNegativeCount",
                    {"remap-hue", "--count", "-1"},
                    "remap-hue: --count must be 0 or more (entries)",
                    2,
                    WriteTablesFiles},
        RefusedCase{"RemapBadFile",
                    {"remap-hue", "--tables", "bad.txt"},
                    "remap-hue: bad.txt: line 2: 'lightness' is not a table name (mask, hue, saturation or value)",
                    3,
                    WriteTablesFiles},
        RefusedCase{"RemapMissingFile",
                    {"remap-hue", "--tables", "absent.txt"},
                    "remap-hue: absent.txt: cannot open the tables file",
                    3,
                    WriteTablesFiles}),
    pxtest::CaseName<RefusedCase>);

// Both angles 0 change nothing, so even a gray picture is accepted.
TEST(HueRefusedNot, TintWithoutAnglesTakesAGrayPicture) {
    ScratchFolder folder;
    pxio::Picture gray;
    ASSERT_NO_FATAL_FAILURE(pxtest::SaveGrayInput(folder, gray));
    const pxtest::ToolResult result = RunPxcolor(folder, {"tint", "gray.png", "out.png"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("out.png")).pixels, gray.pixels);
}

// ---- Colors of small pictures ------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Hue, OneRowRun,
    ::testing::Values(
        // 120 degrees is trunc(120 x 256 / 360) = 85 hue steps. Red has hue 0 and
        // becomes hue 85, h = 85 x 360 >> 8 = 119 degrees: green 255, red
        // trunc(255 x 1 / 119) = 2. Blue has hue trunc((30720 + 30900) / 360) =
        // 171, and 171 + 85 = 256 wraps to 0: red. Gray has no saturation and stays.
        ColorCase{"HueOfPrimaries",
                  {"change-hue", "--angle", "120"},
                  {255, 0, 0, 0, 0, 255, 100, 100, 100},
                  {2, 255, 0, 255, 0, 0, 100, 100, 100}},
        // Byte HLS of (200, 100, 100): L 150, S trunc(255 x 100 / 210) = 121, H 0.
        // Factor 255: S' = 121 + floor(121 x 255 / 256) = 241; m2 = 241 + 150 -
        // trunc(241 x 150 / 255) = 250, m1 = 300 - 250 = 50: red m2, green and blue m1.
        ColorCase{"SaturationRaised",
                  {"change-saturation", "--change", "1000"},
                  {200, 100, 100, 90, 90, 90},
                  {250, 50, 50, 90, 90, 90}},
        // Factor -254: S' = 121 + floor(-121 x 254 / 256) = 0, so every channel is L 150.
        ColorCase{"SaturationRemoved", {"change-saturation", "--change", "-1000"}, {200, 100, 100}, {150, 150, 150}},
        // Red turned by 120 degrees in HSV is (0, 255, 0); the HLS pass (L 127,
        // S 100) gives m2 = trunc(127 x 200 / 100) = 254, m1 = 0: green 254.
        ColorCase{"HueSatIntTurnsRed", {"hue-sat-int", "--hue", "12000"}, {255, 0, 0}, {0, 254, 0}},
        // Offset trunc((1000 x 255 + 500) / 1000) = 255 makes every sample white.
        ColorCase{"IntensityUp",
                  {"hue-sat-int", "--intensity", "1000"},
                  {10, 20, 30, 0, 0, 0},
                  {255, 255, 255, 255, 255, 255}},
        // Offset trunc((-1000 x 255 + 500) / 1000) = -254: white keeps 1.
        ColorCase{
            "IntensityDown", {"hue-sat-int", "--intensity", "-1000"}, {255, 255, 255, 10, 20, 30}, {1, 1, 1, 0, 0, 0}},
        // Gray 100 is magnitude 173 at angle A 54.73 and angle B 45 degrees; B
        // shifted to 90 leaves no red: blue trunc(173 cos 54.73 + 0.5) = 100, green
        // trunc(sqrt(173^2 - 100^2)) = 141.
        ColorCase{"TintGrayToGreen", {"tint", "--angle-b", "4500"}, {100, 100, 100}, {0, 141, 100}},
        // Red is hue 0 in the HSV model of the engine; the band (outer 350 to
        // 10, inner 355 to 5) gives it the full intensity 1000, offset 255:
        // white. Blue (hue 240) and green (120) are outside and only go through
        // the HLS round trip: m2 = trunc(127 x 200 / 100) = 254.
        ColorCase{"BandOnReds",
                  {"hue-sat-int", "--band", "0,0,1000,350,10,355,5"},
                  {255, 0, 0, 0, 0, 255, 0, 255, 0},
                  {255, 255, 255, 0, 0, 254, 0, 254, 0}},
        // A second band around 240 degrees takes blue to white too.
        ColorCase{"TwoBands",
                  {"hue-sat-int", "--band", "0,0,1000,350,10,355,5", "--band", "0,0,1000,230,250,235,245"},
                  {255, 0, 0, 0, 0, 255, 0, 255, 0},
                  {255, 255, 255, 255, 255, 255, 0, 254, 0}},
        // Byte hue model: red is H 0, S 255, V 255 and comes back exactly; so do
        // blue (H 171, h = 171 x 360 >> 8 = 240) and every gray (S 0).
        ColorCase{"RemapIdentity",
                  {"remap-hue", "--tables", "identity.txt"},
                  {255, 0, 0, 0, 0, 255, 0, 0, 0, 100, 100, 100, 255, 255, 255},
                  {255, 0, 0, 0, 0, 255, 0, 0, 0, 100, 100, 100, 255, 255, 255},
                  WriteTablesFiles},
        // The mask selects hue 0 only, whose value becomes 0: red and the gray
        // (hue 0 as well) become black, blue stays.
        ColorCase{"RemapMaskedValue",
                  {"remap-hue", "--tables", "reds-black.txt"},
                  {255, 0, 0, 0, 0, 255, 100, 100, 100},
                  {0, 0, 0, 0, 0, 255, 0, 0, 0},
                  WriteTablesFiles}),
    pxtest::CaseName<ColorCase>);

// The palette of an 8-bit gray picture goes through the identity tables unchanged.
TEST(HueRemap, IdentityKeepsAGrayPicture) {
    ScratchFolder folder;
    WriteTablesFiles(folder);
    const pxio::Picture gray = pxtest::SmoothPicture(PictureKind::Gray, 40, 30);
    pxtest::SaveTestPicture(folder.File("gray.png"), gray);
    const pxtest::ToolResult result =
        RunPxcolor(folder, {"remap-hue", "--tables", "identity.txt", "gray.png", "out.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const pxio::Picture out = pxtest::LoadTestPicture(folder.File("out.png"));
    EXPECT_EQ(out.kind, PictureKind::Gray);
    EXPECT_EQ(out.pixels, gray.pixels);
}

// 4096 entries index 16-bit pictures by the top 12 bits; value 0 makes every
// pixel black (V 0 leaves no channel above 0).
TEST(HueRemap, TwelveBitTablesOnSixteenBits) {
    ScratchFolder folder;
    WriteTablesFiles(folder);
    const pxtest::ToolResult result = RunPxcolor(
        folder, {"remap-hue", "--tables", "black4096.txt", "--size", "40x30", "builtin:sample16", "out.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const pxio::Picture out = pxtest::LoadTestPicture(folder.File("out.png"));
    EXPECT_EQ(out.bitsPerSample, 16);
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(out.pixels.size(), 0));
}

// ---- Help and gallery ----------------------------------------------------------------------

TEST(HueHelp, UnitsAndRanges) {
    pxtest::ExpectHelpTexts({{"change-hue", "Unit: degrees, any value"},
                             {"change-saturation", "Unit: tenths of a percent, -1000 to 1000. Default: 0"},
                             {"hue-sat-int", "Unit: hundredths of a degree, -18000 to 18000"},
                             {"hue-sat-int", "Unit: tenths of a percent, -1000 to 1000"},
                             {"tint", "Unit: hundredths of a degree, -18000 to 18000"},
                             {"hue-sat-int", "--band H,S,I,OUTERLOW,OUTERHIGH,INNERLOW,INNERHIGH"},
                             {"hue-sat-int", "May be given several times"},
                             {"remap-hue", "--tables FILE"},
                             {"remap-hue", "Unit: entries, 0 or more. Default: 0"},
                             {"convert-pixels", "hsv        H degrees 0-359, S percent 0-100, V 0-255"}});
}

TEST(HueGallery, WritesTheHueTiles) {
    pxtest::ExpectGalleryTiles({"change-hue.png", "change-saturation.png", "hue-sat-int.png", "tint.png"});
}

// ---- convert-pixels ---------------------------------------------------------------------

struct PixelCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each a part of one printed line
};

void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }

class ConvertPixels : public ::testing::TestWithParam<PixelCase> {};

// convert-pixels with `args`; it reads and writes no file.
pxtest::ToolResult RunConvertPixels(const std::vector<std::string>& args) {
    ScratchFolder folder;
    std::vector<std::string> all{"convert-pixels"};
    all.insert(all.end(), args.begin(), args.end());
    return RunPxcolor(folder, all);
}

TEST_P(ConvertPixels, PrintsTheEngineNumbers) {
    const PixelCase& c = GetParam();
    const pxtest::ToolResult result = RunConvertPixels(c.args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    std::vector<std::string> printed;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) printed.push_back(line);
    for (const std::string& want : c.lines) {
        EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                                [&](const std::string& line) { return line.find(want) != std::string::npos; }))
            << "no line with '" << want << "' in\n"
            << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedNumbers, ConvertPixels,
    ::testing::Values(
        // White has no saturation; its value is its largest channel.
        PixelCase{"HsvWhite",
                  {"--space", "hsv", "ffffff"},
                  {"ffffff: red 255, green 255, blue 255 (8 bits per sample)", "hsv", "H 0 deg, S 0 %, V 255",
                   "back 255,255,255 (exact)"}},
        // Y trunc((11400 x 255 + 50000) / 100000) = 29, Cr trunc((50000 - 8131 x
        // 255) / 100000) = -20, Cb (256 x 50000) / 100000 = 128 limited to 127.
        // Back: blue trunc((2900000 + 177200 x 127) / 100000) = 254, red
        // trunc(0.96) = 0, green trunc(-0.42) = 0.
        PixelCase{"YcrcbBlue", {"--space", "ycrcb", "0,0,255"}, {"Y 29, Cr -20, Cb 127", "back 0,0,254 (off by 1)"}},
        // K is the least of the complements 0, 127, 255.
        PixelCase{"CmykOrange", {"--space", "cmyk", "#FF8000"}, {"C 0, M 127, Y 255, K 0", "back 255,128,0 (exact)"}},
        // White is L 100 both ways; a gray has no a and b.
        PixelCase{"LabWhite",
                  {"--space", "lab,lab-table", "ffffff"},
                  {"lab        L 100 of 100, a 0, b 0", "lab-table  L 100 of 100, a 0, b 0"}},
        PixelCase{"LabTableGray", {"--space", "lab-table", "808080"}, {", a 0, b 0"}},
        // Angle A of a gray is acos(1 / sqrt 3) = 54.73 degrees, angle B 45; magnitude round(100 sqrt 3).
        PixelCase{
            "SphericalGray", {"--space", "spherical", "646464"}, {"magnitude 173, A 5473/100 deg, B 4500/100 deg"}},
        // At 16 bits: Y trunc(0.114 x 65535) = 7470, Cr trunc(-0.08131 x 65535) =
        // -5328, Cb trunc(0.5 x 65535) = 32767. Back: red trunc(7470 - 1.402 x
        // 5328) = 0, green below 0 limited to 0, blue trunc(7470 + 1.772 x 32767) = 65533.
        PixelCase{"YcrcbBlueSixteen",
                  {"--16", "--space", "ycrcb", "0000ff"},
                  {"0000ff: red 0, green 0, blue 65535 (16 bits per sample", "Y 7470, Cr -5328, Cb 32767",
                   "back 0,0,65533 (off by 2)"}},
        PixelCase{"HsvWhiteSixteen",
                  {"--16", "--space", "hsv", "ffffff"},
                  {"H 0/100 deg, S 0/100 %, V 65535", "back 65535,65535,65535 (exact)"}},
        PixelCase{"EverySpace",
                  {"ff0000"},
                  {"  rgb ", "  hsv ", "  hls ", "  xyz ", "  ycrcb ", "  yuv ", "  lab ", "  cmy ", "  cmyk ",
                   "  lab-table ", "  spherical "}},
        PixelCase{"SeveralColors",
                  {"--space", "rgb", "000000", "10,20,30"},
                  {"000000: red 0, green 0, blue 0", "R 0, G 0, B 0", "10,20,30: red 10, green 20, blue 30",
                   "R 10, G 20, B 30"}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

TEST(ConvertPixelsLines, OneHeadingAndOneLinePerSpace) {
    const pxtest::ToolResult result = RunConvertPixels({"--space", "all", "123456", "abcdef"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2 * (1 + 11)) << result.out;
}

struct PixelErrorCase {
    const char* name;
    std::vector<std::string> args;
    const char* line;  // the whole line after "pxcolor: "
};

void PrintTo(const PixelErrorCase& c, std::ostream* out) { *out << c.name; }

class ConvertPixelsRefused : public ::testing::TestWithParam<PixelErrorCase> {};

TEST_P(ConvertPixelsRefused, UsageErrorAndNothingPrinted) {
    const PixelErrorCase& c = GetParam();
    pxtest::ExpectRefusal(RunConvertPixels(c.args), 2, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    BadValues, ConvertPixelsRefused,
    ::testing::Values(
        PixelErrorCase{"UnknownSpace",
                       {"--space", "hsb", "ff0000"},
                       "convert-pixels: --space: 'hsb' is not one of rgb, hsv, hls, xyz, ycrcb, yuv, lab, cmy, cmyk, "
                       "lab-table, spherical, all"},
        PixelErrorCase{"ShortHex",
                       {"fff"},
                       "convert-pixels: 'fff' is not a color: write RRGGBB in hexadecimal or R,G,B with each 0 to 255"},
        PixelErrorCase{"LevelAbove255",
                       {"1,2,256"},
                       "convert-pixels: '1,2,256' is not a color: write RRGGBB in hexadecimal or R,G,B with each 0 to "
                       "255"},
        // A bad color anywhere prints nothing for the good ones before it.
        PixelErrorCase{"SecondColorBad",
                       {"ffffff", "1,2"},
                       "convert-pixels: '1,2' is not a color: write RRGGBB in hexadecimal or R,G,B with each 0 to "
                       "255"}),
    [](const ::testing::TestParamInfo<PixelErrorCase>& info) { return info.param.name; });

}  // namespace
