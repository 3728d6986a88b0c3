// Files that cannot be loaded: cut, damaged, not images at all, of an
// unsupported kind, or over the pixel limit. Each gives one line of error
// and never a crash.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "IoTestSupport.h"

namespace {

using pxio::FileFormat;
using pxio::PictureKind;

// A small valid file of each format, made by the library under test.
std::vector<uint8_t> ValidFile(const pxtest::ScratchFolder& folder, const char* extension) {
    const pxio::Picture picture = pxtest::NoisePicture(PictureKind::Rgb, 8, 24, 16);
    pxio::BitmapPtr bitmap;
    pxio::PictureToBitmap(picture, bitmap);
    const std::string path = folder.File(std::string("valid") + extension);
    pxio::SaveImageFile(path, *bitmap, {}, pxio::SaveOptions{});
    return pxtest::ReadBytes(path);
}

pxio::Status LoadBytes(const pxtest::ScratchFolder& folder, const std::vector<uint8_t>& bytes,
                       const pxio::LoadOptions& options = {}) {
    const std::string path = folder.File("input.bin");
    pxtest::WriteBytes(path, bytes);
    pxio::ImageFile image;
    return pxio::LoadImageFile(path, options, image);
}

void ExpectOneLineError(const pxio::Status& status, const std::string& part = std::string()) {
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.message().empty());
    EXPECT_EQ(status.message().find('\n'), std::string::npos) << status.message();
    if (!part.empty()) {
        EXPECT_NE(status.message().find(part), std::string::npos) << status.message();
    }
}

struct FormatCase {
    const char* name;
    const char* extension;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class DamagedFile : public ::testing::TestWithParam<FormatCase> {};

// Cut anywhere, the file never crashes the loader; cut inside the header or
// the pixel data, it is refused.
TEST_P(DamagedFile, CutFilesAreRefused) {
    pxtest::ScratchFolder folder;
    const std::vector<uint8_t> valid = ValidFile(folder, GetParam().extension);
    ASSERT_GT(valid.size(), 100u);
    ASSERT_TRUE(LoadBytes(folder, valid).ok());
    for (size_t length = 0; length < valid.size(); ++length) {
        const std::vector<uint8_t> cut(valid.begin(), valid.begin() + length);
        const pxio::Status status = LoadBytes(folder, cut);
        const bool mustFail = length < valid.size() / 2;
        if (mustFail || !status.ok()) {
            ExpectOneLineError(status);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_P(DamagedFile, FlippedBytesNeverCrash) {
    pxtest::ScratchFolder folder;
    const std::vector<uint8_t> valid = ValidFile(folder, GetParam().extension);
    for (size_t at = 0; at < valid.size(); at += 3) {
        std::vector<uint8_t> damaged = valid;
        damaged[at] ^= 0x5A;
        const pxio::Status status = LoadBytes(folder, damaged);
        if (!status.ok()) {
            ExpectOneLineError(status);
        }
    }
}

TEST_P(DamagedFile, PixelLimitIsCheckedBeforeReading) {
    pxtest::ScratchFolder folder;
    const std::vector<uint8_t> valid = ValidFile(folder, GetParam().extension);
    pxio::LoadOptions options;
    options.maxPixels = 24 * 16;
    EXPECT_TRUE(LoadBytes(folder, valid, options).ok());
    options.maxPixels = 24 * 16 - 1;
    ExpectOneLineError(LoadBytes(folder, valid, options), "over the limit");
}

TEST_P(DamagedFile, CancelledLoadStops) {
    pxtest::ScratchFolder folder;
    const std::vector<uint8_t> valid = ValidFile(folder, GetParam().extension);
    pxio::LoadOptions options;
    options.cancelled = [] { return true; };
    ExpectOneLineError(LoadBytes(folder, valid, options), "cancelled");
}

// The file with its pixel data spoilt and its header whole: PNG and JPEG cut
// short (their headers come first), TIFF (whose directory our writer puts
// last) with the start of its strips zeroed.
std::vector<uint8_t> WithoutPixels(const std::vector<uint8_t>& valid, const std::string& extension) {
    if (extension == ".png") return std::vector<uint8_t>(valid.begin(), valid.end() - 20);
    if (extension == ".jpg") return std::vector<uint8_t>(valid.begin(), valid.end() - 40);
    std::vector<uint8_t> spoilt = valid;
    std::fill(spoilt.begin() + 8, spoilt.begin() + static_cast<std::ptrdiff_t>(spoilt.size() / 3), 0);
    return spoilt;
}

// Reading the header only describes the bitmap the file makes, from a file
// whose pixels could not be read.
TEST_P(DamagedFile, HeaderOnlyLoadReadsNoPixels) {
    pxtest::ScratchFolder folder;
    const std::vector<uint8_t> spoilt = WithoutPixels(ValidFile(folder, GetParam().extension), GetParam().extension);
    ExpectOneLineError(LoadBytes(folder, spoilt));
    pxio::LoadOptions options;
    options.headerOnly = true;
    pxio::ImageFile image;
    const pxio::Status status = pxio::LoadImageFile(folder.File("input.bin"), options, image);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(image.fileKind, "RGB, 8 bits per sample");
    ASSERT_TRUE(image.bitmap);
    EXPECT_EQ(image.bitmap->width, 24);
    EXPECT_EQ(image.bitmap->height, 16);
    EXPECT_EQ(image.bitmap->bitsPerPixel, 24);
    EXPECT_EQ(image.bitmap->order, OrderBgr);
    EXPECT_EQ(image.bitmap->imageData, nullptr);
    // The same from the file's bytes in memory.
    pxio::ImageFile fromMemory;
    const pxio::Status read = pxio::LoadImageFromMemory(spoilt.data(), spoilt.size(), options, fromMemory);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(fromMemory.bitmap->width, 24);
    EXPECT_EQ(fromMemory.bitmap->bitsPerPixel, 24);
    EXPECT_EQ(fromMemory.bitmap->imageData, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, DamagedFile,
                         ::testing::Values(FormatCase{"Png", ".png"}, FormatCase{"Jpeg", ".jpg"},
                                           FormatCase{"Tiff", ".tif"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Every chunk of a PNG carries a checksum: any damaged byte is caught.
TEST(DamagedPng, AnyFlippedByteIsRefused) {
    pxtest::ScratchFolder folder;
    const std::vector<uint8_t> valid = ValidFile(folder, ".png");
    for (size_t at = 0; at < valid.size(); ++at) {
        std::vector<uint8_t> damaged = valid;
        damaged[at] ^= 0x01;
        ExpectOneLineError(LoadBytes(folder, damaged));
        if (HasFatalFailure()) return;
    }
}

TEST(DamagedPng, TruncationIsNamed) {
    pxtest::ScratchFolder folder;
    const std::vector<uint8_t> valid = ValidFile(folder, ".png");
    ExpectOneLineError(LoadBytes(folder, std::vector<uint8_t>(valid.begin(), valid.end() - 20)), "truncated");
}

TEST(DamagedJpeg, TruncationIsNamed) {
    pxtest::ScratchFolder folder;
    const std::vector<uint8_t> valid = ValidFile(folder, ".jpg");
    ExpectOneLineError(LoadBytes(folder, std::vector<uint8_t>(valid.begin(), valid.end() - 40)), "truncated");
}

// ---- Not images ------------------------------------------------------------------

TEST(NotAnImage, TextFile) {
    pxtest::ScratchFolder folder;
    const std::string text = "width=10 height=10\n";
    ExpectOneLineError(LoadBytes(folder, std::vector<uint8_t>(text.begin(), text.end())), "not an image");
}

TEST(NotAnImage, EmptyFile) {
    pxtest::ScratchFolder folder;
    ExpectOneLineError(LoadBytes(folder, {}), "empty");
}

TEST(NotAnImage, MissingFile) {
    pxtest::ScratchFolder folder;
    pxio::ImageFile image;
    ExpectOneLineError(pxio::LoadImageFile(folder.File("absent.png"), {}, image), "No such file");
}

TEST(NotAnImage, Folder) {
    pxtest::ScratchFolder folder;
    pxio::ImageFile image;
    ExpectOneLineError(pxio::LoadImageFile(folder.path(), {}, image), "folder");
}

TEST(NotAnImage, SignatureAloneIsTruncated) {
    pxtest::ScratchFolder folder;
    ExpectOneLineError(LoadBytes(folder, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    ExpectOneLineError(LoadBytes(folder, {0xFF, 0xD8, 0xFF}));
    ExpectOneLineError(LoadBytes(folder, {'I', 'I', 42, 0}));
}

// ---- Headers that promise too much -------------------------------------------------

void PutBig32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A PNG whose header says 200000 x 200000 (with a correct checksum) is
// refused from the header alone.
TEST(OverTheLimit, HugePngHeader) {
    pxtest::ScratchFolder folder;
    std::vector<uint8_t> bytes = ValidFile(folder, ".png");
    PutBig32(bytes, 16, 200000);  // IHDR width
    PutBig32(bytes, 20, 200000);  // IHDR height
    PutBig32(bytes, 29, static_cast<uint32_t>(crc32(0, bytes.data() + 12, 17)));
    ExpectOneLineError(LoadBytes(folder, bytes), "over the limit");
}

TEST(OverTheLimit, HugeJpegHeader) {
    pxtest::ScratchFolder folder;
    std::vector<uint8_t> bytes = ValidFile(folder, ".jpg");
    // The start-of-frame marker holds height, then width, as 16-bit values.
    size_t at = 2;
    while (at + 9 < bytes.size() && !(bytes[at] == 0xFF && (bytes[at + 1] == 0xC0 || bytes[at + 1] == 0xC2))) ++at;
    ASSERT_LT(at + 9, bytes.size());
    // 65000 x 65000: within what JPEG allows, over a gigapixel.
    bytes[at + 5] = 0xFD;
    bytes[at + 6] = 0xE8;
    bytes[at + 7] = 0xFD;
    bytes[at + 8] = 0xE8;
    ExpectOneLineError(LoadBytes(folder, bytes), "over the limit");
}

// ---- libtiff's messages ---------------------------------------------------------------

// libtiff's complaint about a tag it can work around does not stop the load.
TEST(TiffMessages, WarningsAboutTagsDoNotStopTheLoad) {
    pxtest::ScratchFolder folder;
    const pxio::Status status = LoadBytes(folder, pxtest::ContradictoryInksTiff());
    EXPECT_TRUE(status.ok()) << status.message();
}

// When the pixels cannot be read, the error is one line that neither names
// the file (the caller does) nor repeats libtiff's complaint about the tag.
TEST(TiffMessages, FailureIsOneLineWithoutTheFileName) {
    pxtest::ScratchFolder folder;
    const pxio::Status status = LoadBytes(folder, pxtest::ContradictoryInksTiff(100000));
    ExpectOneLineError(status, "truncated");
    EXPECT_EQ(status.message().find("input.bin"), std::string::npos) << status.message();
    EXPECT_EQ(status.message().find("InkNames"), std::string::npos) << status.message();
    EXPECT_EQ(status.message().find("Warning"), std::string::npos) << status.message();
}

// Small files whose header declares far more than they hold are refused
// before the pixels are allocated, so that the refusal comes at once.
struct PromiseCase {
    const char* name;
    std::vector<uint8_t> (*make)(const pxtest::ScratchFolder& folder);
    const char* message;  // a part of the error
};

void PrintTo(const PromiseCase& c, std::ostream* out) { *out << c.name; }

// A valid JPEG whose frame header now says 60000 x 15000, cut after the
// header of its scan: not one byte of pixel data.
std::vector<uint8_t> HeaderOnlyJpeg(const pxtest::ScratchFolder& folder) {
    std::vector<uint8_t> bytes = ValidFile(folder, ".jpg");
    size_t at = 2;
    while (at + 4 < bytes.size() && bytes[at] == 0xFF && bytes[at + 1] != 0xDA) {
        const size_t length = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        if (bytes[at + 1] == 0xC0 || bytes[at + 1] == 0xC2) {
            bytes[at + 5] = 15000 >> 8;  // height, then width
            bytes[at + 6] = 15000 & 0xFF;
            bytes[at + 7] = 60000 >> 8;
            bytes[at + 8] = 60000 & 0xFF;
        }
        at += 2 + length;
    }
    const size_t scanHeader = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    bytes.resize(at + 2 + scanHeader);
    return bytes;
}

class PromisesMore : public ::testing::TestWithParam<PromiseCase> {};

TEST_P(PromisesMore, IsRefusedBeforeThePixelsAreAllocated) {
    pxtest::ScratchFolder folder;
    // Above the default limit of pixels, so that the file's own size is what refuses it.
    pxio::LoadOptions options;
    options.maxPixels = 1000000000;
    ExpectOneLineError(LoadBytes(folder, GetParam().make(folder), options), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, PromisesMore,
    ::testing::Values(
        PromiseCase{"OverlappingTiffStrips",
                    [](const pxtest::ScratchFolder&) { return pxtest::OverlappingStripsTiff(); },
                    "corrupt TIFF file: its 3750 strips claim 900000000 bytes together"},
        // Two strips of 20 rows of 40 pixels: 800 bytes each.
        PromiseCase{"ShortUncompressedStrips",
                    [](const pxtest::ScratchFolder&) { return pxtest::UncompressedTiff(40, 40, 20, 100); },
                    "corrupt or truncated TIFF file: strip 0 holds 100 bytes of the 800 its pixels need"},
        PromiseCase{"StripPastTheEnd",
                    [](const pxtest::ScratchFolder&) { return pxtest::UncompressedTiff(40, 40, 40, 1600, 5000000); },
                    "corrupt or truncated TIFF file: strip 0 starts past the end of the file"},
        // 800 million pixels: under the limit, but 57 bytes inflate to at most 57 x 1032 bytes.
        PromiseCase{"HeaderOnlyPng", [](const pxtest::ScratchFolder&) { return pxtest::HeaderOnlyPng(200000000, 4); },
                    "corrupt or truncated PNG file: 57 bytes cannot hold the 200000000 x 4 pixels"},
        // 7500 x 1875 blocks of each of 3 components need at least one bit each; the file has a few hundred bytes.
        PromiseCase{"HeaderOnlyJpeg", HeaderOnlyJpeg, "cannot hold the 60000 x 15000 pixels its header declares"}),
    [](const ::testing::TestParamInfo<PromiseCase>& info) { return info.param.name; });

// ---- Kinds that are not supported ----------------------------------------------------

TEST(Unsupported, FloatingPointTiff) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("float.tif");
    TIFF* tiff = pxtest::CreateTiff(path, 4, 2, 32, 1, PHOTOMETRIC_MINISBLACK);
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    float row[4] = {0.f, 0.25f, 0.5f, 1.f};
    for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tiff, row, y, 0);
    TIFFClose(tiff);
    pxio::ImageFile image;
    ExpectOneLineError(pxio::LoadImageFile(path, {}, image), "floating-point");
}

// Valid files of a layout the loader does not read are called unsupported,
// not corrupt, and say which layout.
struct LayoutCase {
    const char* name;
    uint16_t bits;
    uint16_t samples;
    uint16_t photometric;
    const char* message;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class UnsupportedTiff : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(UnsupportedTiff, NamesTheLayout) {
    const LayoutCase& c = GetParam();
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("layout.tif");
    TIFF* tiff = pxtest::CreateTiff(path, 8, 2, c.bits, c.samples, c.photometric);
    ASSERT_NE(tiff, nullptr);
    std::vector<uint8_t> row((8 * c.samples * c.bits + 7) / 8, 0x5A);
    for (uint32_t y = 0; y < 2; ++y) ASSERT_GE(TIFFWriteScanline(tiff, row.data(), y, 0), 0);
    TIFFClose(tiff);
    pxio::ImageFile image;
    const pxio::Status status = pxio::LoadImageFile(path, {}, image);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnsupportedTiff,
                         ::testing::Values(LayoutCase{"OneBitRgb", 1, 3, PHOTOMETRIC_RGB,
                                                      "unsupported TIFF layout: RGB at 1 bit per sample"},
                                           LayoutCase{"FourBitRgb", 4, 3, PHOTOMETRIC_RGB,
                                                      "unsupported TIFF layout: RGB at 4 bits per sample"},
                                           LayoutCase{"TwelveBitGray", 12, 1, PHOTOMETRIC_MINISBLACK,
                                                      "unsupported TIFF layout: gray at 12 bits per sample"}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(Unsupported, CmykJpeg) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("cmyk.jpg");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(8 * 4, 100);
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    pxio::ImageFile image;
    ExpectOneLineError(pxio::LoadImageFile(path, {}, image), "CMYK");
}

}  // namespace
