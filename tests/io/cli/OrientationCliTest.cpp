// Photos tagged with an EXIF orientation through the tool: turned upright
// and tagged 1 by default, kept as stored with --keep-orientation.
#include <exiv2/exiv2.hpp>

#include "CliRun.h"

namespace pxtest {
namespace {

// Stored rows 1 2 3 / 4 5 6 of an 8-bit gray picture, tagged `orientation`.
std::string TaggedGray(const ScratchFolder& folder, const std::string& name, uint16_t orientation) {
    pxio::Picture picture;
    EXPECT_TRUE(pxio::AllocatePicture(picture, 3, 2, pxio::PictureKind::Gray, 8).ok());
    for (int32_t y = 0; y < 2; ++y) {
        // The samples count up from 1 in reading order: y = 1, x = 0 gives 3 + 0 + 1 = 4. All six
        // differ, so no two orientations can show the same picture.
        for (int32_t x = 0; x < 3; ++x) picture.Row(y)[x] = static_cast<uint8_t>(3 * y + x + 1);
    }
    const std::string path = folder.File(name);
    SaveTestPicture(path, picture);
    // The tag is added to the finished file, so the picture must be saved first. Reading the
    // metadata before changing it keeps what the file already holds, because writeMetadata
    // replaces the file's metadata with what the image object has.
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = orientation;
    image->writeMetadata();
    return path;
}

// Samples become int so that a failed comparison prints numbers instead of characters. Each row
// stops at width, which leaves out any padding, and takes one byte per pixel, so this fits 8-bit
// gray only. Comparing nested rows checks the picture's shape as well.
std::vector<std::vector<int>> Rows(const pxio::Picture& picture) {
    std::vector<std::vector<int>> rows;
    for (int32_t y = 0; y < picture.height; ++y) rows.emplace_back(picture.Row(y), picture.Row(y) + picture.width);
    return rows;
}

struct TurnCase {
    const char* name;
    uint16_t orientation;
    std::vector<std::vector<int>> shown;  // worked from the tag's meaning by hand
};
void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.name; }

class OrientationCli : public ::testing::TestWithParam<TurnCase> {};

// Pixels and tag must change together: with the old tag left on turned pixels, a viewer would turn
// the picture a second time.
TEST_P(OrientationCli, TurnedUprightAndTaggedOne) {
    const TurnCase& c = GetParam();
    ScratchFolder folder;
    const std::string in = TaggedGray(folder, "in.png", c.orientation);
    const ToolResult run = RunPxcolor(folder, {"convert", in, folder.File("out.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const pxio::Picture out = LoadTestPicture(folder.File("out.png"));
    EXPECT_EQ(Rows(out), c.shown);
    EXPECT_EQ(out.metadata.orientation, 1);
}

// Here the tag has to survive, since the pixels stay as stored and only the tag still tells a
// viewer how to show them.
TEST_P(OrientationCli, KeptWithKeepOrientation) {
    const TurnCase& c = GetParam();
    ScratchFolder folder;
    const std::string in = TaggedGray(folder, "in.png", c.orientation);
    const ToolResult run = RunPxcolor(folder, {"convert", "--keep-orientation", in, folder.File("out.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const pxio::Picture out = LoadTestPicture(folder.File("out.png"));
    // The parentheses around the vector are needed: the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(Rows(out), (std::vector<std::vector<int>>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(out.metadata.orientation, c.orientation);
}

// For tag 6 the stored picture is turned clockwise, so its left column read from the bottom, 4
// then 1, becomes the top row. Tags 5 to 8 swap the sides, giving three rows of two from the
// stored two rows of three.
INSTANTIATE_TEST_SUITE_P(Tags, OrientationCli,
                         ::testing::Values(TurnCase{"Mirrored", 2, {{3, 2, 1}, {6, 5, 4}}},
                                           TurnCase{"HalfTurn", 3, {{6, 5, 4}, {3, 2, 1}}},
                                           TurnCase{"MirroredTopToBottom", 4, {{4, 5, 6}, {1, 2, 3}}},
                                           TurnCase{"Transposed", 5, {{1, 4}, {2, 5}, {3, 6}}},
                                           TurnCase{"QuarterClockwise", 6, {{4, 1}, {5, 2}, {6, 3}}},
                                           TurnCase{"Transverse", 7, {{6, 3}, {5, 2}, {4, 1}}},
                                           TurnCase{"QuarterCounterclockwise", 8, {{3, 6}, {2, 5}, {1, 4}}}),
                         CaseName<TurnCase>);

// Only the report is checked: info gets no output name, and the line must give both the tag's
// number and its meaning in words.
TEST(OrientationCliInfo, ShowsTheTag) {
    ScratchFolder folder;
    const std::string in = TaggedGray(folder, "in.png", 6);
    const ToolResult run = RunPxcolor(folder, {"info", in});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("orientation: 6 (turned a quarter turn clockwise to show)"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace pxtest
