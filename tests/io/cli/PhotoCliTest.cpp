// Photos and scans through the built tool: the color profile libpng calls
// known incorrect is carried, and small files declaring huge pictures are
// refused before memory is taken for them.
#include "CliRun.h"

namespace {

// The 3,144-byte sRGB profile libpng refuses by default stops no run: every
// output format carries it byte for byte, and nothing is said about it.
TEST(PhotoCli, KnownIncorrectSrgbProfileIsCarried) {
    pxtest::ScratchFolder folder;
    pxio::Picture picture = pxtest::NoisePicture(pxio::PictureKind::Rgb, 8, 20, 10);
    picture.iccProfile = pxtest::KnownIncorrectSrgbProfile();
    pxtest::SaveTestPicture(folder.File("photo.png"), picture);
    for (const char* output : {"out.png", "out.tif", "out.jpg"}) {
        SCOPED_TRACE(output);
        const pxtest::ToolResult result = pxtest::RunPxcolor(folder, {"invert", "photo.png", output});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(pxtest::LoadTestPicture(folder.File(output)).iccProfile, picture.iccProfile);
    }
    const pxtest::ToolResult info = pxtest::RunPxcolor(folder, {"info", "photo.png"});
    EXPECT_NE(info.out.find("profile:  ICC, 3144 bytes, color space 'RGB '"), std::string::npos) << info.out;
}

// The tool's peak memory allowed for a refused file: AddressSanitizer's
// shadow memory and quarantine take a few hundred megabytes of their own.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRefusalPeakKb = 700 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kRefusalPeakKb = 700 * 1024;
#else
constexpr long kRefusalPeakKb = 200 * 1024;
#endif
#else
constexpr long kRefusalPeakKb = 200 * 1024;
#endif

// A 57-byte PNG declaring 20000 x 20000 pixels (400 megapixels, 1.2 GB as a
// color bitmap) is refused without the memory its pixels would take.
TEST(PhotoCli, SmallFileDeclaringAHugePictureTakesNoMemory) {
    pxtest::ScratchFolder folder;
    pxtest::WriteBytes(folder.File("huge.png"), pxtest::HeaderOnlyPng(20000, 20000));
    long peak = 0;
    const pxtest::ToolResult result =
        pxtest::RunPxcolor(folder, {"convert", "--max-pixels", "1000000000", "huge.png", "out.png"}, &peak);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_LT(peak, kRefusalPeakKb) << peak << " KB";
    EXPECT_EQ(pxtest::FilesBesides(folder, {"huge.png"}), std::vector<std::string>{});
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* line;  // a part of the one error line
};

void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

class PhotoBadInput : public ::testing::TestWithParam<BadInput> {};

// One line and the exit code, nothing written.
TEST_P(PhotoBadInput, OneLineAndNoOutput) {
    const BadInput& c = GetParam();
    pxtest::ScratchFolder folder;
    pxtest::WriteBytes(folder.File("huge.png"), pxtest::HeaderOnlyPng(20000, 20000));
    pxtest::WriteBytes(folder.File("strips.tif"), pxtest::OverlappingStripsTiff());
    const pxtest::ToolResult result = pxtest::RunPxcolor(folder, c.args);
    pxtest::ExpectOneLineHolding(result, c.exitCode, c.line);
    EXPECT_EQ(pxtest::FilesBesides(folder, {"huge.png", "strips.tif"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PhotoBadInput,
    ::testing::Values(
        // 400 megapixels: over the default limit of 256 megapixels.
        BadInput{"OverDefaultLimit",
                 {"convert", "huge.png", "out.png"},
                 3,
                 "huge.png: the image is 20000 x 20000 = 400000000 pixels, over the limit of 256000000 pixels"},
        BadInput{"OverDefaultLimitInfo", {"info", "huge.png"}, 3, "over the limit of 256000000 pixels"},
        BadInput{"FileTooSmallForItsPixels",
                 {"convert", "--max-pixels", "1000000000", "huge.png", "out.png"},
                 3,
                 "huge.png: corrupt or truncated PNG file: 57 bytes cannot hold the 20000 x 20000 pixels"},
        BadInput{"TiffStripsClaimMoreThanTheFile",
                 {"convert", "--max-pixels", "1000000000", "strips.tif", "out.png"},
                 3,
                 "strips.tif: corrupt TIFF file: its 3750 strips claim 900000000 bytes together"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

}  // namespace
