// End-to-end runs of separate and merge of the built pxcolor binary: one
// gray file per plane named by plane at both depths, the planes merged back
// to the picture (exactly in bgr, cmyk and cmy), small pictures worked out by
// hand, refusals with their lines and no output, help and the gallery strip.
#include <gtest/gtest.h>

#include <algorithm>

#include "CliRun.h"

namespace {

using pxio::PictureKind;
using pxtest::LoadTestPicture;
using pxtest::RunPxcolor;
using pxtest::ScratchFolder;

// The order of planes matters. The names pick the files that separate must have written, and the
// same order is the one in which they are handed to merge.
struct ModeCase {
    const char* name;
    const char* mode;
    std::vector<std::string> planes;
    bool exact;  // merging the planes gives the picture back
};

class PlanesCliModes : public ::testing::TestWithParam<ModeCase> {};

// The run is a round trip: separate writes the planes, each is checked and added to the merge
// command, and the merged file is compared with a plain conversion of the same input. Both depths
// share one folder, so the second pass writes over the files of the first under the same names.
TEST_P(PlanesCliModes, SeparateWritesAGrayFilePerPlaneAndMergeComesBack) {
    const ModeCase& c = GetParam();
    ScratchFolder folder;
    for (const std::string input : {"builtin:sample", "builtin:sample16"}) {
        SCOPED_TRACE(input);
        const int32_t bits = input == "builtin:sample" ? 8 : 16;
        // This is the reference for the exact modes. It must use the same input and size as the
        // separate run below, or the pixels could not match.
        ASSERT_EQ(RunPxcolor(folder, {"convert", "--size", "40x30", input, "original.png"}).exitCode, 0);
        // The last argument is a prefix, not a file: "planes" with the plane "blue" gives
        // planes-blue.png.
        const pxtest::ToolResult split =
            RunPxcolor(folder, {"separate", "--mode", c.mode, "--size", "40x30", input, "planes"});
        ASSERT_EQ(split.exitCode, 0) << split.err;
        EXPECT_TRUE(split.err.empty()) << split.err;
        // The arguments are gathered in the order merge expects: the mode, the planes in their
        // order, then the output as the last name.
        std::vector<std::string> merge{"merge", "--mode", c.mode};
        for (const std::string& plane : c.planes) {
            const std::string file = "planes-" + plane + ".png";
            const pxio::Picture picture = LoadTestPicture(folder.File(file));
            EXPECT_EQ(picture.kind, PictureKind::Gray) << file;
            EXPECT_EQ(picture.bitsPerSample, bits) << file;
            EXPECT_EQ(picture.width, 40) << file;
            EXPECT_EQ(picture.height, 30) << file;
            merge.push_back(file);
        }
        merge.push_back("merged.png");
        const pxtest::ToolResult joined = RunPxcolor(folder, merge);
        ASSERT_EQ(joined.exitCode, 0) << joined.err;
        const pxio::Picture original = LoadTestPicture(folder.File("original.png"));
        const pxio::Picture merged = LoadTestPicture(folder.File("merged.png"));
        EXPECT_EQ(merged.kind, PictureKind::Rgb);
        EXPECT_EQ(merged.bitsPerSample, bits);
        // For the other modes the pixels are not compared; the checks are that merge succeeds and
        // gives a color picture of the input's depth.
        if (c.exact) {
            EXPECT_EQ(merged.pixels, original.pixels);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlanesCliModes,
                         ::testing::Values(ModeCase{"Bgr", "bgr", {"blue", "green", "red"}, true},
                                           ModeCase{"Cmyk", "cmyk", {"cyan", "magenta", "yellow", "black"}, true},
                                           ModeCase{"Hsv", "hsv", {"hue", "saturation", "value"}, false},
                                           ModeCase{"Cmy", "cmy", {"cyan", "magenta", "yellow"}, true},
                                           ModeCase{"Lab", "lab", {"l", "a", "b"}, false},
                                           ModeCase{
                                               "Spherical", "spherical", {"magnitude", "angle-a", "angle-b"}, false}),
                         pxtest::CaseName<ModeCase>);

// A one-row picture: red (255, 0, 0) and (200, 100, 50) in red, green, blue.
// CMYK: C' M' Y' of the second are 55, 155, 205, K = 55; HSV of red: hue 0,
// saturation and value 255.
TEST(PlanesCliWorked, PlanesHoldTheChannelsWorkedByHand) {
    // In the expected samples black is taken out of the other three inks. For (200, 100, 50), K is
    // the smallest of 55, 155 and 205, so cyan is 55 - 55 = 0, magenta 155 - 55 = 100 and yellow
    // 205 - 55 = 150. Red has C' = 0, hence K = 0, and keeps magenta and yellow at 255.
    ScratchFolder folder;
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, 2, 1, PictureKind::Rgb, 8).ok());
    const uint8_t rgb[6] = {255, 0, 0, 200, 100, 50};
    std::copy(rgb, rgb + 6, picture.Row(0));
    pxtest::SaveTestPicture(folder.File("in.png"), picture);
    // An extension on the prefix chooses the format and moves behind the plane name: "c.tif" gives
    // c-cyan.tif. The prefix "h" further down has none and gives PNG files.
    ASSERT_EQ(RunPxcolor(folder, {"separate", "--mode", "cmyk", "in.png", "c.tif"}).exitCode, 0);
    // Each list holds one sample per pixel, red first, and is compared with all the pixels of its
    // file, so a plane of the wrong size fails too.
    const struct {
        const char* file;
        std::vector<uint8_t> samples;
    } cmyk[] = {
        {"c-cyan.tif", {0, 0}}, {"c-magenta.tif", {255, 100}}, {"c-yellow.tif", {255, 150}}, {"c-black.tif", {0, 55}}};
    for (const auto& plane : cmyk) EXPECT_EQ(LoadTestPicture(folder.File(plane.file)).pixels, plane.samples);
    ASSERT_EQ(RunPxcolor(folder, {"separate", "--mode", "hsv", "in.png", "h"}).exitCode, 0);
    // Only the first pixel, red, is compared for HSV; the second has no expected values here.
    EXPECT_EQ(LoadTestPicture(folder.File("h-hue.png")).pixels[0], 0);
    EXPECT_EQ(LoadTestPicture(folder.File("h-saturation.png")).pixels[0], 255);
    EXPECT_EQ(LoadTestPicture(folder.File("h-value.png")).pixels[0], 255);
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    const char* line;
    int exitCode;
};

class PlanesCliRefused : public ::testing::TestWithParam<RefusalCase> {};

// Each run starts in a fresh folder holding just gray.png, so a file found besides it was left by
// the refused run.
TEST_P(PlanesCliRefused, AnswerTheirLineAndWriteNothing) {
    const RefusalCase& c = GetParam();
    ScratchFolder folder;
    pxio::Picture gray;
    // A fatal failure inside a helper returns from the helper alone. The macro ends the test here
    // as well, so the tool is not run without its input.
    ASSERT_NO_FATAL_FAILURE(pxtest::SaveGrayInput(folder, gray));
    pxtest::ExpectRefusal(RunPxcolor(folder, c.args), c.exitCode, c.line);
    EXPECT_EQ(pxtest::FilesBesides(folder, {"gray.png"}), std::vector<std::string>{});
}

// Mistakes in the command itself answer with exit code 2, a plane file that cannot be opened with
// 3. The last name is the output, so PlaneCount passes three planes where cmyk needs four.
// OutputFormat gives bgr its proper three, which leaves the .bmp ending as the only fault.
INSTANTIATE_TEST_SUITE_P(
    Lines, PlanesCliRefused,
    ::testing::Values(
        RefusalCase{"UnknownMode",
                    {"separate", "--mode", "rgba", "gray.png", "p"},
                    "separate: --mode must be one of bgr, cmyk, hsv, hls, cmy, yuv, xyz, lab, ycrcb, spherical (not "
                    "'rgba')",
                    2},
        RefusalCase{"PlaneCount",
                    {"merge", "--mode", "cmyk", "gray.png", "gray.png", "gray.png", "out.png"},
                    "merge: --mode cmyk takes 4 planes (cyan, magenta, yellow, black), not 3",
                    2},
        RefusalCase{"OutputFormat",
                    {"merge", "--mode", "bgr", "gray.png", "gray.png", "gray.png", "out.bmp"},
                    "merge: cannot tell the format of 'out.bmp': name it .png, .jpg, .jpeg, .tif or .tiff",
                    2},
        RefusalCase{"MissingPlane",
                    {"merge", "--mode", "bgr", "gray.png", "none.png", "gray.png", "out.png"},
                    "none.png: cannot open: No such file or directory",
                    3}),
    pxtest::CaseName<RefusalCase>);

// The listed plane names are the ones used in file names, and their order is the order merge takes
// them in.
TEST(PlanesCliHelp, ModesAndPlanesAreListed) {
    pxtest::ExpectHelpTexts({{"separate", "spherical  magnitude, angle-a, angle-b"},
                             {"separate", "OUTPUT_PREFIX-<plane>.png"},
                             {"merge", "cmyk       cyan, magenta, yellow, black"}});
}

// "sheet" is a folder here, and the strip is one file in it. The strip is gray because it shows
// planes, not colors.
TEST(PlanesCliGallery, TheSheetHoldsTheStripOfPlanes) {
    ScratchFolder folder;
    const pxtest::ToolResult result = RunPxcolor(folder, {"gallery", "--size", "64x48", "-q", "sheet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const pxio::Picture strip = LoadTestPicture(folder.File("sheet/separate.png"));
    EXPECT_EQ(strip.kind, PictureKind::Gray);
    // Three tiles of 64 side by side with two gaps of 8 between them: 192 + 16 = 208. The height
    // stays that of one tile, so there is no gap above or below.
    EXPECT_EQ(strip.width, 3 * 64 + 2 * 8);
    EXPECT_EQ(strip.height, 48);
}

}  // namespace
