// End-to-end runs of equalize and line-profile of the built pxcolor binary:
// equalize writes a picture at 8 and 16 bits in each mode, small pictures
// come out as the tables worked out by hand below say, bad values are usage
// errors; line-profile prints the values along a line, writes nothing but
// its plot, and refuses a missing or malformed line.
#include <gtest/gtest.h>

#include "CliRun.h"

namespace {

using EqualizeCase = pxtest::OneRowCase;
using pxio::PictureKind;
using pxtest::OneRowRun;
using pxtest::RefusedCase;
using pxtest::RunCase;
using pxtest::RunPxcolor;
using pxtest::ScratchFolder;
using pxtest::SubcommandRefused;
using pxtest::SubcommandRun;

// ---- equalize ---------------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(Equalize, SubcommandRun,
                         ::testing::Values(RunCase{"Default", {"equalize"}},
                                           RunCase{"Channels", {"equalize", "--mode", "channels"}},
                                           RunCase{"Luminance", {"equalize", "--mode", "luminance"}},
                                           RunCase{"Brightness", {"equalize", "--mode", "brightness"}}),
                         pxtest::CaseName<RunCase>);

// Pure blue has luma 29 and black 0: table[0] = 127, table[29] = 255, so blue
// moves by 226 (its blue stops at 255) and black by 127. Red (luma 76) of
// four pixels with three whites: table[76] = 63, red moves by -13 and its
// green and blue stay at 0.
INSTANTIATE_TEST_SUITE_P(Equalize, OneRowRun,
                         ::testing::Values(EqualizeCase{"BlueAndBlackByLuminance",
                                                        {"equalize", "--mode", "luminance"},
                                                        {0, 0, 255, 0, 0, 0},
                                                        {226, 226, 255, 127, 127, 127}},
                                           EqualizeCase{"RedStopsAtZeroByLuminance",
                                                        {"equalize", "--mode", "luminance"},
                                                        {255, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                        {242, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                           EqualizeCase{"ChannelsApart",
                                                        {"equalize", "--mode", "channels"},
                                                        {0, 100, 200, 50, 100, 0},
                                                        {127, 255, 255, 255, 255, 127}}),
                         pxtest::CaseName<EqualizeCase>);

// Four grays 10 to 40, each a quarter of the pixels: cum 1 to 4 of 4 gives
// 63, 127, 191, 255 in every mode (their luma and brightness are the gray).
TEST(EqualizeGrays, EveryModeMapsThemAlike) {
    // Twelve samples are four RGB pixels. The levels are cut, not rounded: 1/4 x 255 = 63.75 gives
    // 63 and 2/4 x 255 = 127.5 gives 127. An engine that rounded would give 64 and 128 and fail in
    // all three modes.
    for (const char* mode : {"channels", "luminance", "brightness"}) {
        // All modes share one test body, so the trace is what tells a reader of a failure which
        // mode broke.
        SCOPED_TRACE(mode);
        // A new folder for each mode, so a picture written by one pass cannot stand in for one the
        // next pass failed to write.
        ScratchFolder folder;
        pxtest::ExpectOneRowRun(folder, {"equalize", "--mode", mode}, {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40},
                                {63, 63, 63, 127, 127, 127, 191, 191, 191, 255, 255, 255});
    }
}

// The fields are name, arguments, expected error line and exit code. The code 2 is given here
// because a bad mode is a usage error; cases that leave it out take the default of RefusedCase.
INSTANTIATE_TEST_SUITE_P(Equalize, SubcommandRefused,
                         ::testing::Values(RefusedCase{
                             "UnknownMode",
                             {"equalize", "--mode", "contrast"},
                             "equalize: --mode: 'contrast' is not one of channels, luminance, brightness",
                             2}),
                         pxtest::CaseName<RefusedCase>);

// ---- line-profile -----------------------------------------------------------------------

TEST(LineProfileRun, PrintsTheValuesAlongTheLine) {
    ScratchFolder folder;
    // Three RGB pixels: x 0 is 64,128,255, x 1 is 1,2,3 and x 2 is 9,8,7. A fatal failure inside a
    // helper only returns from that helper, so without this wrapper the test would go on and run
    // the tool with no input.
    ASSERT_NO_FATAL_FAILURE(pxtest::SaveRowPicture(folder, "in.png", {64, 128, 255, 1, 2, 3, 9, 8, 7}));
    // The line runs right to left and ends one pixel outside the picture: x takes 2, 1, 0, -1,
    // which makes four points.
    const pxtest::ToolResult result = RunPxcolor(folder, {"line-profile", "--line", "2,0,-1,0", "in.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    // The whole output is compared, so headings, order and the last newline count too. Points are
    // numbered from the first end given, so point 0 is the rightmost pixel; point 3 is x -1 and
    // reads as zeros.
    EXPECT_EQ(result.out,
              "# line profile from 2,0 to -1,0: 4 points (points off the picture read as black)\n"
              "point red green blue\n"
              "0 9 8 7\n"
              "1 1 2 3\n"
              "2 64 128 255\n"
              "3 0 0 0\n");
    // No --plot was given, so the input must still be the only file. Comparing with an empty list
    // makes a failure print the names of the extra files.
    EXPECT_EQ(pxtest::FilesBesides(folder, {"in.png"}), std::vector<std::string>{});
}

TEST(LineProfileRun, GrayPicturesPrintOneValueAPoint) {
    ScratchFolder folder;
    // As a gray picture the same three numbers are three pixels, not one, so the line from x 0 to
    // x 2 stays inside and prints one column.
    ASSERT_NO_FATAL_FAILURE(pxtest::SaveRowPicture(folder, "in.png", {5, 50, 250}, PictureKind::Gray));
    const pxtest::ToolResult result = RunPxcolor(folder, {"line-profile", "--line", "0,0,2,0", "in.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "# line profile from 0,0 to 2,0: 3 points (points off the picture read as black)\n"
              "point gray\n0 5\n1 50\n2 250\n");
}

TEST(LineProfileRun, PlotsTheValues) {
    ScratchFolder folder;
    // The sample is built in, so the folder starts empty. The line spans x 0 to 63 and y 10 to 40,
    // both ends inside 64x48; the longer span sets the count, 63 - 0 + 1 = 64 points.
    const pxtest::ToolResult result = RunPxcolor(
        folder, {"line-profile", "--line", "0,10,63,40", "--plot", "profile.png", "--size", "64x48", "builtin:sample"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(": 64 points"), std::string::npos) << result.out;
    // Loading the plot shows that it is a readable picture and not merely a file of that name. Its
    // size is its own and does not follow the 64x48 of the sample.
    const pxio::Picture plot = pxtest::LoadTestPicture(folder.File("profile.png"));
    EXPECT_EQ(plot.width, 536);
    EXPECT_EQ(plot.height, 256);
    EXPECT_EQ(pxtest::FilesBesides(folder, {"profile.png"}), std::vector<std::string>{});
}

// The body uses only the arguments, exit code and line of a RefusedCase. A setup function, as the
// remap-hue cases carry, would not be called here.
class LineProfileRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(LineProfileRefused, IsAUsageError) {
    const RefusedCase& c = GetParam();
    ScratchFolder folder;
    // The parameter is const and shared, so the arguments are copied before more are added.
    std::vector<std::string> args = c.args;
    // A valid size and picture follow every case, which leaves the case's own arguments as the
    // only reason to refuse.
    args.insert(args.end(), {"--size", "32x24", "builtin:sample"});
    pxtest::ExpectRefusal(RunPxcolor(folder, args), c.exitCode, c.line);
    // With a built-in input nothing belongs in the folder, so even an empty plot file left behind
    // fails the test.
    EXPECT_TRUE(folder.Entries().empty());
}

// The message quotes the value back as typed, so each malformed line has its own text. PlotFormat
// passes a valid line, so that the ending of the plot name is what gets refused.
INSTANTIATE_TEST_SUITE_P(
    Values, LineProfileRefused,
    ::testing::Values(RefusedCase{"NoLine", {"line-profile"}, "line-profile: --line X1,Y1,X2,Y2 is required", 2},
                      RefusedCase{"ThreeNumbers",
                                  {"line-profile", "--line", "1,2,3"},
                                  "line-profile: --line: '1,2,3' is not four whole numbers X1,Y1,X2,Y2",
                                  2},
                      RefusedCase{"NotANumber",
                                  {"line-profile", "--line", "1,2,x,4"},
                                  "line-profile: --line: '1,2,x,4' is not four whole numbers X1,Y1,X2,Y2",
                                  2},
                      RefusedCase{
                          "PlotFormat",
                          {"line-profile", "--line", "0,0,1,1", "--plot", "plot.bmp"},
                          "line-profile: --plot: cannot tell the format of 'plot.bmp': name it .png, .jpg, .jpeg, .tif "
                          "or .tiff",
                          2}),
    pxtest::CaseName<RefusedCase>);

// Each pair is a subcommand and a text that its help must contain; rewording the help means
// changing the text here.
TEST(EqualizeHelp, NamesTheModesAndTheLine) {
    pxtest::ExpectHelpTexts({{"equalize", "luminance equalizes the luma"}, {"line-profile", "X1,Y1,X2,Y2"}});
}

// The tile names are fixed here, so adding, renaming or renumbering an equalize tile means
// changing this list.
TEST(EqualizeGallery, WritesEachMode) {
    pxtest::ExpectGalleryTiles({"equalize-1.png", "equalize-2.png", "equalize-3.png"});
}

// ---- local-equalize ---------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    LocalEqualize, SubcommandRun,
    ::testing::Values(RunCase{"Default", {"local-equalize"}},
                      RunCase{"SmallTilesWithBands",
                              {"local-equalize", "--tile-width", "16", "--tile-height", "12", "--smooth", "4"}},
                      RunCase{"ChannelsInARegion",
                              {"local-equalize", "--mode", "channels", "--tile-width", "10", "--region", "4,4,30,20"}}),
    pxtest::CaseName<RunCase>);

// Grays 10 20 30 40 in tiles of 2 whose windows take one more column on each
// side: the first counts 10 20 30 (N = 3: 10 -> 1/3 x 255 = 85, 20 -> 170),
// the second 20 30 40 (30 -> 170, 40 -> 255). A gray pixel's luma and
// brightness are its level, so every mode agrees.
TEST(LocalEqualizeGrays, TilesFollowTheirWindows) {
    for (const char* mode : {"channels", "luminance", "brightness"}) {
        SCOPED_TRACE(mode);
        ScratchFolder folder;
        // Windows are cut at the picture's edges, so each counts three pixels, not four. Levels 20
        // and 30 both become 170 because each is second or middle in its own tile's window; plain
        // equalize gives 127 and 191 for them. A tile height of 1 rules out any --smooth above 0,
        // so no blending blurs these numbers.
        pxtest::ExpectOneRowRun(folder,
                                {"local-equalize", "--mode", mode, "--tile-width", "2", "--tile-height", "1",
                                 "--extend-x", "1", "--extend-y", "0"},
                                {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40},
                                {85, 85, 85, 170, 170, 170, 170, 170, 170, 255, 255, 255});
    }
}

// The first case sits on the limit: a band of 4 equals the tile width of 4 and is already refused.
// The two band cases report invalid parameter and keep the default exit code, while the values
// wrong on their own are usage errors with code 2.
INSTANTIATE_TEST_SUITE_P(
    LocalEqualize, SubcommandRefused,
    ::testing::Values(
        RefusedCase{"BandAsWideAsATile",
                    {"local-equalize", "--tile-width", "4", "--smooth", "4"},
                    "local-equalize: invalid parameter (-13): --smooth must be 0 or below both --tile-width and "
                    "--tile-height"},
        RefusedCase{"BandAsHighAsATile",
                    {"local-equalize", "--tile-height", "3", "--smooth", "5"},
                    "local-equalize: invalid parameter (-13): --smooth must be 0 or below both --tile-width and "
                    "--tile-height"},
        RefusedCase{"TileWidthZero",
                    {"local-equalize", "--tile-width", "0"},
                    "local-equalize: --tile-width must be 1 or more (pixels)",
                    2},
        RefusedCase{"NegativeTileHeight",
                    {"local-equalize", "--tile-height", "-8"},
                    "local-equalize: --tile-height must be 1 or more (pixels)",
                    2},
        RefusedCase{"NegativeMargin",
                    {"local-equalize", "--extend-y", "-1"},
                    "local-equalize: --extend-y must be 0 or more (pixels)",
                    2},
        RefusedCase{"UnknownMode",
                    {"local-equalize", "--mode", "contrast"},
                    "local-equalize: --mode: 'contrast' is not one of channels, luminance, brightness",
                    2}),
    pxtest::CaseName<RefusedCase>);

// The subcommand is listed twice because each pair checks one text: an option name and the rule
// that limits the bands.
TEST(LocalEqualizeHelp, NamesTheTilesAndTheBands) {
    pxtest::ExpectHelpTexts({{"local-equalize", "--tile-width"}, {"local-equalize", "below both tile sides"}});
}

TEST(LocalEqualizeGallery, WritesBothTiles) {
    pxtest::ExpectGalleryTiles({"local-equalize-1.png", "local-equalize-2.png"});
}

}  // namespace
