// Every file kind through a bitmap and back: the bitmap kind it maps to, and
// the pixels after saving and loading again (exact for PNG and TIFF, within
// JPEG's loss), with embedded ICC profiles carried over; and the memory a
// load takes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "IoTestSupport.h"

namespace {

using pxio::FileFormat;
using pxio::PictureKind;

// Builds pictures with known samples, sends them through PictureToBitmap and the savers into a
// scratch folder, and reads them back. A reloaded file is checked by two routes: ReadPicture,
// which gives the file's own samples, and LoadImageFile with BitmapToPicture, which gives what the
// bitmap shows. The value-parameterized suites run one body over a table of cases, so a new case
// is a new table row with a unique name. Tests that touch files each make their own ScratchFolder
// and share nothing but constant tables. The last suite measures memory in a forked child, which
// sends its figure back through a pipe.
struct KindCase {
    const char* name;
    PictureKind kind;
    // Bits of one sample, while bitmapBits counts the whole pixel: Rgb16 has 16 here and 3 x 16 =
    // 48 there.
    int32_t bits;
    int32_t bitmapBits;  // what the loaded bitmap must be
    // OrderGray is expected only for 8-bit and 16-bit gray. Gray of 1, 2 or 4 bits becomes a
    // palette bitmap and so has OrderBgr like the palettes.
    uint32_t bitmapOrder;
};

// Each row yields one PNG and one TIFF test. GrayAlpha has no row: a bitmap holds it as color with
// alpha, so it could not come back as the kind it started as.
const KindCase kKinds[] = {
    {"Palette1", PictureKind::Palette, 1, 1, OrderBgr}, {"Palette2", PictureKind::Palette, 2, 2, OrderBgr},
    {"Palette4", PictureKind::Palette, 4, 4, OrderBgr}, {"Palette8", PictureKind::Palette, 8, 8, OrderBgr},
    {"Gray1", PictureKind::Gray, 1, 1, OrderBgr},       {"Gray2", PictureKind::Gray, 2, 2, OrderBgr},
    {"Gray4", PictureKind::Gray, 4, 4, OrderBgr},       {"Gray8", PictureKind::Gray, 8, 8, OrderGray},
    {"Gray16", PictureKind::Gray, 16, 16, OrderGray},   {"Rgb8", PictureKind::Rgb, 8, 24, OrderBgr},
    {"Rgb16", PictureKind::Rgb, 16, 48, OrderBgr},      {"Rgba8", PictureKind::Rgba, 8, 32, OrderBgr},
    {"Rgba16", PictureKind::Rgba, 16, 64, OrderBgr},
};

// The extension goes into the path, which is all SaveImageFile is told about the format; `format`
// is what the loader must then report. The two have to agree.
struct LosslessCase {
    KindCase kind;
    FileFormat format;
    const char* extension;
};

// Crosses the 13 kinds with the two lossless formats, giving 26 cases. JPEG stays out because the
// comparison is byte for byte.
std::vector<LosslessCase> LosslessCases() {
    std::vector<LosslessCase> cases;
    for (const KindCase& kind : kKinds) {
        cases.push_back({kind, FileFormat::Png, ".png"});
        cases.push_back({kind, FileFormat::Tiff, ".tif"});
    }
    return cases;
}

// GoogleTest finds this overload by argument-dependent lookup and prints, say, Gray2.tif in its
// messages instead of the raw bytes of the struct.
void PrintTo(const LosslessCase& c, std::ostream* out) { *out << c.kind.name << c.extension; }

// Compares whole bytes, so the unused bits at the end of packed rows must match too: 37 pixels of
// 1 bit take 5 bytes with 3 bits to spare. An ASSERT here leaves only this function; the calling
// test carries on.
void ExpectSamePicture(const pxio::Picture& have, const pxio::Picture& want) {
    EXPECT_EQ(have.kind, want.kind);
    EXPECT_EQ(have.bitsPerSample, want.bitsPerSample);
    EXPECT_EQ(have.width, want.width);
    EXPECT_EQ(have.height, want.height);
    // The sizes must be equal before the loop indexes both vectors. Comparing byte by byte then
    // stops at the first difference and names its position, where comparing the vectors would
    // print their contents.
    ASSERT_EQ(have.pixels.size(), want.pixels.size());
    for (size_t i = 0; i < want.pixels.size(); ++i) {
        ASSERT_EQ(have.pixels[i], want.pixels[i]) << "byte " << i;
    }
    if (want.kind != PictureKind::Palette) return;
    // A palette that comes back padded or trimmed fails here, even if the entries in use are
    // right.
    ASSERT_EQ(have.palette.size(), want.palette.size());
    for (size_t i = 0; i < want.palette.size(); ++i) {
        EXPECT_EQ(have.palette[i].red, want.palette[i].red) << "entry " << i;
        EXPECT_EQ(have.palette[i].green, want.palette[i].green) << "entry " << i;
        EXPECT_EQ(have.palette[i].blue, want.palette[i].blue) << "entry " << i;
    }
}

class LosslessRoundTrip : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessRoundTrip, PixelsKindAndBitmapFormatSurvive) {
    const LosslessCase& c = GetParam();
    pxtest::ScratchFolder folder;
    // An odd width exercises packed rows that end inside a byte and row padding.
    const pxio::Picture original = pxtest::NoisePicture(c.kind.kind, c.kind.bits, 37, 11);

    pxio::BitmapPtr bitmap;
    // An ASSERT, since the bitmap is dereferenced on the next lines.
    ASSERT_TRUE(pxio::PictureToBitmap(original, bitmap).ok());
    EXPECT_EQ(bitmap->bitsPerPixel, c.kind.bitmapBits);
    EXPECT_EQ(bitmap->order, c.kind.bitmapOrder);
    EXPECT_EQ(bitmap->width, 37);
    EXPECT_EQ(bitmap->height, 11);

    const std::string path = folder.File(std::string("round") + c.extension);
    // The empty braces are the ICC profile argument: none is embedded.
    const pxio::Status saved = pxio::SaveImageFile(path, *bitmap, {}, pxio::SaveOptions{});
    ASSERT_TRUE(saved.ok()) << saved.message();

    pxio::ImageFile loaded;
    const pxio::Status status = pxio::LoadImageFile(path, pxio::LoadOptions{}, loaded);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(loaded.format, c.format);
    EXPECT_EQ(loaded.bitmap->bitsPerPixel, c.kind.bitmapBits);
    EXPECT_EQ(loaded.bitmap->order, c.kind.bitmapOrder);

    // The file holds the original kind and samples...
    pxio::Picture file;
    // Reading the file without a bitmap in between tells a fault in the saved file from one in the
    // loader's bitmap.
    ASSERT_TRUE(pxio::ReadPicture(path, pxio::LoadOptions{}, file, nullptr).ok());
    ExpectSamePicture(file, original);
    // ...and the loaded bitmap shows them.
    pxio::Picture shown;
    ASSERT_TRUE(pxio::BitmapToPicture(*loaded.bitmap, shown).ok());
    // A bitmap of packed gray no longer says that it was gray, so the kind comes back as Palette
    // and ExpectSamePicture would fail on it. The packed bytes still match because entry n of the
    // ramp is level n.
    if (original.kind == PictureKind::Gray && original.bitsPerSample < 8) {
        EXPECT_EQ(shown.kind, PictureKind::Palette);  // the ramp palette; its indices are the levels
        // Comparing inside EXPECT_TRUE keeps a failure from printing both pixel vectors.
        EXPECT_TRUE(shown.pixels == original.pixels);
    } else {
        ExpectSamePicture(shown, original);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LosslessRoundTrip, ::testing::ValuesIn(LosslessCases()),
                         [](const ::testing::TestParamInfo<LosslessCase>& info) {
                             // Every kind occurs twice, so its name alone would clash. The format
                             // is spelled out because test names may not contain the dot of the
                             // extension.
                             return std::string(info.param.kind.name) +
                                    (info.param.format == FileFormat::Png ? "Png" : "Tiff");
                         });

// The bitmap keeps the file's samples in blue, green, red order.
TEST(PictureToBitmap, ColorSamplesAreStoredBlueFirst) {
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, 1, 1, PictureKind::Rgb, 8).ok());
    // Replaces the allocated bytes with exactly as many: 1 x 1 pixel of three samples, red 10,
    // green 20, blue 30.
    picture.pixels = {10, 20, 30};
    pxio::BitmapPtr bitmap;
    ASSERT_TRUE(pxio::PictureToBitmap(picture, bitmap).ok());
    uint8_t stored[3] = {};
    ASSERT_GE(GetBitmapRow(bitmap.get(), stored, 0, 3), 0);
    EXPECT_EQ(stored[0], 30);
    EXPECT_EQ(stored[1], 20);
    EXPECT_EQ(stored[2], 10);
    // The color read through the API must be the original one, whatever the order in memory.
    EXPECT_EQ(GetPixelColor(bitmap.get(), 0, 0), PX_RGB(10, 20, 30));
}

// Gray under 8 bits becomes a palette bitmap whose entries are the gray ramp.
TEST(PictureToBitmap, PackedGrayGetsItsRampAsPalette) {
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, 4, 1, PictureKind::Gray, 2).ok());
    // 0x1B is 00 01 10 11 in binary, and the first pixel sits in the highest bits.
    picture.pixels = {0x1B};  // pixels 0, 1, 2, 3
    pxio::BitmapPtr bitmap;
    ASSERT_TRUE(pxio::PictureToBitmap(picture, bitmap).ok());
    // Two bits give levels 0 to 3, spread over the full range as v x 255 / 3: level 2 becomes 170.
    const uint32_t levels[4] = {0, 85, 170, 255};
    for (int32_t x = 0; x < 4; ++x) {
        // The row comes before the column in this call, so x is the last argument.
        EXPECT_EQ(GetPixelColor(bitmap.get(), 0, x), PX_RGB(levels[x], levels[x], levels[x])) << "pixel " << x;
    }
}

// ---- JPEG ----------------------------------------------------------------------

struct JpegCase {
    const char* name;
    PictureKind kind;
    int quality;
    double meanLimit;  // mean absolute difference per sample
};

void PrintTo(const JpegCase& c, std::ostream* out) { *out << c.name; }

class JpegRoundTrip : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegRoundTrip, StaysWithinTheLossOfTheQuality) {
    const JpegCase& c = GetParam();
    pxtest::ScratchFolder folder;
    // A smooth picture suits JPEG, which drops fine detail first; noise would lose far more and
    // need limits too wide to tell much. 64 x 48 also divides evenly into 8 x 8 and 16 x 16
    // blocks.
    const pxio::Picture original = pxtest::SmoothPicture(c.kind, 64, 48);
    pxio::BitmapPtr bitmap;
    ASSERT_TRUE(pxio::PictureToBitmap(original, bitmap).ok());
    pxio::SaveOptions options;
    options.jpegQuality = c.quality;
    const std::string path = folder.File("smooth.jpg");
    ASSERT_TRUE(pxio::SaveImageFile(path, *bitmap, {}, options).ok());

    pxio::ImageFile loaded;
    ASSERT_TRUE(pxio::LoadImageFile(path, pxio::LoadOptions{}, loaded).ok());
    EXPECT_EQ(loaded.format, FileFormat::Jpeg);
    EXPECT_EQ(loaded.bitmap->bitsPerPixel, c.kind == PictureKind::Gray ? 8 : 24);
    pxio::Picture back;
    ASSERT_TRUE(pxio::BitmapToPicture(*loaded.bitmap, back).ok());
    ASSERT_EQ(back.pixels.size(), original.pixels.size());
    double total = 0;
    // The bytes are promoted to int before the subtraction, so 10 - 12 gives -2 and counts as 2
    // instead of wrapping around.
    for (size_t i = 0; i < back.pixels.size(); ++i) total += std::abs(back.pixels[i] - original.pixels[i]);
    // The limit applies to the average: 64 x 48 in color has 9216 samples, so a limit of 2.0
    // allows a summed difference of 18432.
    EXPECT_LE(total / back.pixels.size(), c.meanLimit);
}

INSTANTIATE_TEST_SUITE_P(GrayAndColor, JpegRoundTrip,
                         ::testing::Values(JpegCase{"Gray95", PictureKind::Gray, 95, 1.5},
                                           JpegCase{"Color95", PictureKind::Rgb, 95, 2.0},
                                           JpegCase{"Color75", PictureKind::Rgb, 75, 4.0}),
                         [](const ::testing::TestParamInfo<JpegCase>& info) { return info.param.name; });

// 16-bit samples are reduced to the nearest 8-bit value, v x 255 / 65535
// rounded, and the note says so.
struct DeepJpegCase {
    const char* name;
    PictureKind kind;
    uint16_t word;  // every sample of a flat picture, which JPEG keeps exactly
    // The word divided by 257 and rounded, since 65535 = 255 x 257. The test compares it exactly,
    // without a tolerance.
    uint8_t want;
};

void PrintTo(const DeepJpegCase& c, std::ostream* out) { *out << c.name; }

class DeepJpeg : public ::testing::TestWithParam<DeepJpegCase> {};

TEST_P(DeepJpeg, SixteenBitsAreReducedWithANote) {
    pxtest::ScratchFolder folder;
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, 16, 16, GetParam().kind, 16).ok());
    // Each sample takes two bytes, hence the step of 2; `i + 1` keeps the second byte of a pair
    // inside the vector.
    for (size_t i = 0; i + 1 < picture.pixels.size(); i += 2) pxtest::PutWord(&picture.pixels[i], GetParam().word);
    std::vector<std::string> notes;
    const std::string path = folder.File("deep.jpg");
    // Writes the picture directly, with no bitmap between, so the reduction to 8 bits is the JPEG
    // writer's path alone.
    ASSERT_TRUE(pxio::WritePictureFile(path, FileFormat::Jpeg, picture, pxio::SaveOptions{}, &notes).ok());
    // Must stop the test on failure, because notes[0] is read next.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("8 bits"), std::string::npos) << notes[0];
    pxio::Picture back;
    ASSERT_TRUE(pxio::ReadPicture(path, pxio::LoadOptions{}, back, nullptr).ok());
    EXPECT_EQ(back.kind, GetParam().kind);
    EXPECT_EQ(back.bitsPerSample, 8);
    // One byte per sample instead of two: 16 x 16 RGB shrinks from 1536 bytes to 768.
    ASSERT_EQ(back.pixels.size(), picture.pixels.size() / 2);
    for (uint8_t v : back.pixels) ASSERT_EQ(v, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(GrayAndColor, DeepJpeg,
                         ::testing::Values(
                             // 0x8080 / 257 = 128 exactly.
                             DeepJpegCase{"Gray16", PictureKind::Gray, 0x8080, 128},
                             DeepJpegCase{"Rgb16", PictureKind::Rgb, 0x8080, 128},
                             // 32895 / 257 = 127.996: rounded to 128, where cutting off the fraction gives 127.
                             DeepJpegCase{"RoundedUp", PictureKind::Rgb, 32895, 128},
                             // 65280 / 257 = 254.004: 254, where taking the high byte would give 255.
                             DeepJpegCase{"NotTheHighByte", PictureKind::Gray, 65280, 254}),
                         [](const ::testing::TestParamInfo<DeepJpegCase>& info) { return info.param.name; });

TEST(JpegSave, PaletteIsWrittenAsColor) {
    pxtest::ScratchFolder folder;
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, 16, 16, PictureKind::Palette, 1).ok());
    // The entry's fields start with blue, so this color is red 50, green 100, blue 200, the order
    // in which the samples are checked below.
    picture.palette[0] = PxPaletteEntry{200, 100, 50, 0};  // blue, green, red
    picture.palette[1] = PxPaletteEntry{0, 0, 0, 0};
    std::vector<std::string> notes;
    const std::string path = folder.File("palette.jpg");
    ASSERT_TRUE(pxio::WritePictureFile(path, FileFormat::Jpeg, picture, pxio::SaveOptions{}, &notes).ok());
    EXPECT_EQ(notes.size(), 1u);
    pxio::Picture back;
    ASSERT_TRUE(pxio::ReadPicture(path, pxio::LoadOptions{}, back, nullptr).ok());
    ASSERT_EQ(back.kind, PictureKind::Rgb);
    // JPEG's color conversion and quantization round, so even a flat color may come back a few
    // levels off.
    EXPECT_NEAR(back.pixels[0], 50, 3);
    EXPECT_NEAR(back.pixels[1], 100, 3);
    EXPECT_NEAR(back.pixels[2], 200, 3);
}

TEST(JpegSave, AlphaIsRefusedAndNothingIsWritten) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::NoisePicture(PictureKind::Rgba, 8, 8, 8);
    const std::string path = folder.File("alpha.jpg");
    // An existing file with known bytes shows whether the refused save truncated or replaced its
    // target.
    pxtest::WriteBytes(path, {1, 2, 3});
    const pxio::Status status = pxio::WritePictureFile(path, FileFormat::Jpeg, picture, pxio::SaveOptions{});
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find("alpha"), std::string::npos) << status.message();
    EXPECT_EQ(pxtest::ReadBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    // A single entry means that no temporary file was left beside the target either.
    EXPECT_EQ(folder.Entries().size(), 1u);
}

// ---- ICC profiles ----------------------------------------------------------------

struct IccCase {
    const char* name;
    const char* from;
    const char* to;
    PictureKind kind;
};

void PrintTo(const IccCase& c, std::ostream* out) { *out << c.name; }

class IccCarriedOver : public ::testing::TestWithParam<IccCase> {};

// Two legs in a row: the second save takes the bitmap and profile that the first load returned, so
// the profile must survive both formats.
TEST_P(IccCarriedOver, ProfileBytesArriveUnchanged) {
    const IccCase& c = GetParam();
    pxtest::ScratchFolder folder;
    // ICC color space signatures are four characters long, hence the blank in "RGB ". It has to
    // fit the picture's kind, as a profile for another color space is left out on saving.
    const std::vector<uint8_t> profile = pxtest::TestIccProfile(c.kind == PictureKind::Gray ? "GRAY" : "RGB ");
    const pxio::Picture picture = pxtest::SmoothPicture(c.kind, 16, 8);
    pxio::BitmapPtr bitmap;
    ASSERT_TRUE(pxio::PictureToBitmap(picture, bitmap).ok());
    const std::string first = folder.File(std::string("first") + c.from);
    ASSERT_TRUE(pxio::SaveImageFile(first, *bitmap, profile, pxio::SaveOptions{}).ok());

    pxio::ImageFile loaded;
    ASSERT_TRUE(pxio::LoadImageFile(first, pxio::LoadOptions{}, loaded).ok());
    EXPECT_EQ(loaded.iccProfile, profile);
    const std::string second = folder.File(std::string("second") + c.to);
    ASSERT_TRUE(pxio::SaveImageFile(second, *loaded.bitmap, loaded.iccProfile, pxio::SaveOptions{}).ok());
    pxio::ImageFile again;
    ASSERT_TRUE(pxio::LoadImageFile(second, pxio::LoadOptions{}, again).ok());
    EXPECT_EQ(again.iccProfile, profile);
}

INSTANTIATE_TEST_SUITE_P(AcrossFormats, IccCarriedOver,
                         ::testing::Values(IccCase{"PngToJpeg", ".png", ".jpg", PictureKind::Rgb},
                                           IccCase{"JpegToTiff", ".jpg", ".tif", PictureKind::Rgb},
                                           IccCase{"TiffToPng", ".tif", ".png", PictureKind::Rgb},
                                           IccCase{"GrayPngToTiff", ".png", ".tif", PictureKind::Gray},
                                           IccCase{"GrayJpegToPng", ".jpg", ".png", PictureKind::Gray}),
                         [](const ::testing::TestParamInfo<IccCase>& info) { return info.param.name; });

TEST(IccProfile, ProfileOfTheWrongColorSpaceIsLeftOutWithANote) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::SmoothPicture(PictureKind::Gray, 8, 8);
    pxio::BitmapPtr bitmap;
    ASSERT_TRUE(pxio::PictureToBitmap(picture, bitmap).ok());
    std::vector<std::string> notes;
    const std::string path = folder.File("gray.png");
    // The mismatch does not fail the save: the picture is written without the profile, and the
    // note is the only sign of it.
    ASSERT_TRUE(pxio::SaveImageFile(path, *bitmap, pxtest::TestIccProfile("RGB "), pxio::SaveOptions{}, &notes).ok());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("profile"), std::string::npos);
    pxio::ImageFile loaded;
    ASSERT_TRUE(pxio::LoadImageFile(path, pxio::LoadOptions{}, loaded).ok());
    EXPECT_TRUE(loaded.iccProfile.empty());
}

// ---- Memory while loading ------------------------------------------------------------

// AddressSanitizer keeps freed blocks resident for a while (its quarantine),
// so under it the peak counts every band a load has been through.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedBlocksStay = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested above. The
// nested #if is needed because a preprocessor without __has_feature could not parse the call, even
// behind a `defined` test on the same line.
constexpr bool kFreedBlocksStay = true;
#else
constexpr bool kFreedBlocksStay = false;
#endif
#else
constexpr bool kFreedBlocksStay = false;
#endif

// The peak resident memory of this process so far, in bytes (0 if unknown).
size_t PeakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests for a prefix. After its six characters stoul skips the
        // blanks and stops before the unit: "VmHWM:   36000 kB" gives 36000 x 1024 = 36864000.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    // Also reached where /proc does not exist: the stream fails to open and the loop never runs.
    return 0;
}

// How far the peak resident memory of a child process rises while it loads
// `path` into a bitmap; 0 when the load fails or nothing could be measured.
size_t LoadPeakGrowth(const std::string& path) {
    int ends[2];
    if (::pipe(ends) != 0) return 0;
    // The load runs in a child so that its memory goes away with it and each measurement has a
    // peak counter of its own.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // The temporary stream is destroyed at the end of this statement, which flushes the 5 to
        // the kernel before the first reading is taken.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const size_t before = PeakResident();
        pxio::ImageFile image;
        const bool loaded = pxio::LoadImageFile(path, pxio::LoadOptions{}, image).ok();
        const size_t after = PeakResident();
        // The sizes are unsigned, so without the comparison a peak that did not rise could wrap to
        // a huge number.
        const size_t growth = loaded && after > before ? after - before : 0;
        // The child must end with _exit: returning would let it run on through the remaining
        // tests, and a plain exit would flush stdio buffers copied from the parent.
        const bool written = ::write(ends[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    size_t growth = 0;
    // The parent has closed its write end by now; otherwise a child that died without writing
    // would leave this read waiting forever. A failed fork skips the read, and an error or short
    // read counts as 0.
    if (child < 0 || ::read(ends[0], &growth, sizeof growth) != sizeof growth) growth = 0;
    ::close(ends[0]);
    // Reaps the child so that no zombie remains; after a failed fork there is nothing to wait for.
    if (child > 0) ::waitpid(child, nullptr, 0);
    return growth;
}

struct FormatCase {
    const char* name;
    const char* extension;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class LoadMemory : public ::testing::TestWithParam<FormatCase> {};

// A 6000 x 6000 gray picture is 36 MB decoded and 36 MB again as a bitmap
// (rows of 6000 bytes). The rows go into the bitmap as they are decoded: the
// load's peak is the bitmap and a few bands, not the two side by side.
TEST_P(LoadMemory, TheDecodedPictureIsNotHeldBesideTheBitmap) {
    if (kFreedBlocksStay) GTEST_SKIP() << "freed blocks stay resident under AddressSanitizer";
    constexpr int32_t kSide = 6000;
    constexpr size_t kBytes = size_t{kSide} * kSide;
    pxtest::ScratchFolder folder;
    const std::string path = folder.File(std::string("large") + GetParam().extension);
    {
        // The enclosing block frees this 36 MB source picture before the fork, so the child does
        // not start out with it.
        pxio::Picture picture;
        ASSERT_TRUE(pxio::AllocatePicture(picture, kSide, kSide, PictureKind::Gray, 8).ok());
        for (int32_t y = 0; y < kSide; ++y) {
            // Squares of 4 x 4 equal pixels, with levels that wrap after 255: pixel (10, 7) is 2 +
            // 1 = 3.
            for (int32_t x = 0; x < kSide; ++x) picture.Row(y)[x] = static_cast<uint8_t>((x / 4 + y / 4) & 0xFF);
        }
        FileFormat format = FileFormat::Png;
        // Overwrites the initial value with the format that the extension stands for.
        ASSERT_TRUE(pxio::FormatFromPath(path, &format));
        ASSERT_TRUE(pxio::WritePictureFile(path, format, picture, pxio::SaveOptions{}).ok());
    }
    const size_t growth = LoadPeakGrowth(path);
    // The bitmap itself is there: the measure sees it.
    EXPECT_GT(growth, kBytes * 9 / 10);
    // With 36 MB for the bitmap, growth has to lie between 32.4 and 54 MB. Holding the decoded
    // picture as well would take about 72 MB, and a failed load or measurement gives 0, which the
    // lower bound catches.
    EXPECT_LT(growth, kBytes * 3 / 2) << "peak growth " << growth << " bytes for a " << kBytes << "-byte bitmap";
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, LoadMemory,
                         ::testing::Values(FormatCase{"Png", ".png"}, FormatCase{"Jpeg", ".jpg"},
                                           FormatCase{"Tiff", ".tif"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

}  // namespace
