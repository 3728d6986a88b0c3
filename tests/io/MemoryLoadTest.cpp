// Loading from memory: the same pictures as loading the same bytes from a
// file, and the same refusals of cut, empty and foreign data.
#include <gtest/gtest.h>

#include <array>

#include "IoTestSupport.h"

namespace pxtest {
namespace {

// Checks that reading a picture from a byte buffer gives the same result as reading a file holding
// those bytes. Each parameter case is encoded to a scratch file, its bytes are read back, and
// those bytes go through both readers so that pictures, bitmaps and outcomes can be compared. The
// file reader serves as the reference, so a change that affects both alike is caught only where a
// test names a fixed value. The tests without parameters build small or hand-made inputs and check
// limits and exact refusal messages.
struct MemoryCase {
    const char* name;
    pxio::FileFormat format;
    pxio::PictureKind kind;
    int32_t bits;
};

// GoogleTest builds a new fixture object for each test, so every case works in its own scratch
// folder and the fixed file names below cannot collide between tests.
class MemoryLoad : public ::testing::TestWithParam<MemoryCase> {
  protected:
    // The case's picture written to a file of the case's format; its bytes.
    std::vector<uint8_t> Written() {
        const MemoryCase& c = GetParam();
        // JPEG is lossy, so it gets smooth content, and that branch ignores the case's bit depth
        // because the smooth picture is always 8-bit. A width of 13 leaves packed rows ending
        // inside a byte: at 4 bits a row is 52 bits in 7 bytes, at 1 bit it is 13 bits in 2.
        const pxio::Picture picture =
            c.format == pxio::FileFormat::Jpeg ? SmoothPicture(c.kind, 13, 7) : NoisePicture(c.kind, c.bits, 13, 7);
        const std::string path = folder_.File(std::string("in.") + (c.format == pxio::FileFormat::Jpeg  ? "jpg"
                                                                    : c.format == pxio::FileFormat::Png ? "png"
                                                                                                        : "tif"));
        const pxio::Status status = pxio::WritePictureFile(path, c.format, picture, pxio::SaveOptions());
        // An ASSERT cannot be used in a function that returns a value. After a failed write the
        // code goes on, and the callers' own assertions stop the test on the bytes they get.
        EXPECT_TRUE(status.ok()) << status.message();
        return ReadBytes(path);
    }
    // `bytes` read back through a file.
    pxio::Status FromFile(const std::vector<uint8_t>& bytes, pxio::Picture& picture, pxio::FileFormat* format) {
        // The name has no extension, so it gives the reader no hint of the format. The same file
        // is reused for each cut; WriteBytes truncates it, so a shorter cut keeps no tail of a
        // longer one.
        const std::string path = folder_.File("copy");
        WriteBytes(path, bytes);
        return pxio::ReadPicture(path, pxio::LoadOptions(), picture, format);
    }

    ScratchFolder folder_;
};

TEST_P(MemoryLoad, GivesThePictureTheFileGives) {
    const std::vector<uint8_t> bytes = Written();
    ASSERT_FALSE(bytes.empty());
    pxio::Picture fromFile;
    pxio::Picture fromMemory;
    // Both start as Png, so the JPEG and TIFF cases fail if a reader leaves the format unset.
    pxio::FileFormat fileFormat = pxio::FileFormat::Png;
    pxio::FileFormat memoryFormat = pxio::FileFormat::Png;
    ASSERT_TRUE(FromFile(bytes, fromFile, &fileFormat).ok());
    const pxio::Status status =
        pxio::ReadPictureFromMemory(bytes.data(), bytes.size(), pxio::LoadOptions(), fromMemory, &memoryFormat);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(memoryFormat, GetParam().format);
    EXPECT_EQ(memoryFormat, fileFormat);
    EXPECT_EQ(fromMemory.width, fromFile.width);
    EXPECT_EQ(fromMemory.height, fromFile.height);
    EXPECT_EQ(fromMemory.kind, fromFile.kind);
    EXPECT_EQ(fromMemory.bitsPerSample, fromFile.bitsPerSample);
    EXPECT_EQ(fromMemory.pixels, fromFile.pixels);
    // The sizes must agree before the loop, which indexes both palettes by the file's count.
    ASSERT_EQ(fromMemory.palette.size(), fromFile.palette.size());
    for (size_t i = 0; i < fromFile.palette.size(); ++i) {
        EXPECT_EQ(std::memcmp(&fromMemory.palette[i], &fromFile.palette[i], sizeof(PxPaletteEntry)), 0) << i;
    }
}

TEST_P(MemoryLoad, RefusesWhatTheFileRefuses) {
    const std::vector<uint8_t> bytes = Written();
    // Keeps the 12-byte cut below within the data and shorter than the whole file.
    ASSERT_GT(bytes.size(), 16u);
    // Cut inside the header, and at a few points further on.
    for (size_t keep : {size_t{12}, bytes.size() / 3, bytes.size() * 2 / 3, bytes.size() - 1}) {
        SCOPED_TRACE(keep);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
        pxio::Picture fromFile;
        pxio::Picture fromMemory;
        const pxio::Status fileStatus = FromFile(cut, fromFile, nullptr);
        const pxio::Status memoryStatus =
            pxio::ReadPictureFromMemory(cut.data(), cut.size(), pxio::LoadOptions(), fromMemory, nullptr);
        EXPECT_EQ(memoryStatus.ok(), fileStatus.ok()) << memoryStatus.message() << " / " << fileStatus.message();
        // Only this cut has to be refused. The longer ones may load in part, as long as both
        // readers agree on the outcome and, when they succeed, on the pixels.
        if (keep == 12) {
            EXPECT_FALSE(memoryStatus.ok());
        }
        if (memoryStatus.ok() && fileStatus.ok()) {
            EXPECT_EQ(fromMemory.pixels, fromFile.pixels);
        }
    }
}

TEST_P(MemoryLoad, LoadsTheBitmapTheFileLoads) {
    const std::vector<uint8_t> bytes = Written();
    const std::string path = folder_.File("copy");
    WriteBytes(path, bytes);
    pxio::ImageFile fromFile;
    pxio::ImageFile fromMemory;
    ASSERT_TRUE(pxio::LoadImageFile(path, pxio::LoadOptions(), fromFile).ok());
    ASSERT_TRUE(pxio::LoadImageFromMemory(bytes.data(), bytes.size(), pxio::LoadOptions(), fromMemory).ok());
    EXPECT_EQ(fromMemory.fileKind, fromFile.fileKind);
    EXPECT_EQ(fromMemory.format, fromFile.format);
    const BitmapDescriptor& a = *fromFile.bitmap;
    const BitmapDescriptor& b = *fromMemory.bitmap;
    // The comparison below takes its length from the file's bitmap, so differing dimensions must
    // end the test first or it could read past the other bitmap.
    ASSERT_EQ(b.bitsPerPixel, a.bitsPerPixel);
    ASSERT_EQ(b.bytesPerLine, a.bytesPerLine);
    ASSERT_EQ(b.height, a.height);
    // Compares whole lines, so any bytes after the last pixel of a line must match too.
    EXPECT_EQ(std::memcmp(b.imageData, a.imageData, static_cast<size_t>(a.bytesPerLine) * a.height), 0);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, MemoryLoad,
    ::testing::Values(MemoryCase{"PngPalette4", pxio::FileFormat::Png, pxio::PictureKind::Palette, 4},
                      MemoryCase{"PngGray16", pxio::FileFormat::Png, pxio::PictureKind::Gray, 16},
                      MemoryCase{"PngRgba8", pxio::FileFormat::Png, pxio::PictureKind::Rgba, 8},
                      MemoryCase{"JpegRgb", pxio::FileFormat::Jpeg, pxio::PictureKind::Rgb, 8},
                      MemoryCase{"JpegGray", pxio::FileFormat::Jpeg, pxio::PictureKind::Gray, 8},
                      MemoryCase{"TiffPalette8", pxio::FileFormat::Tiff, pxio::PictureKind::Palette, 8},
                      MemoryCase{"TiffRgb16", pxio::FileFormat::Tiff, pxio::PictureKind::Rgb, 16},
                      MemoryCase{"TiffGray1", pxio::FileFormat::Tiff, pxio::PictureKind::Gray, 1}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

TEST(MemoryLoadRefusals, EmptyForeignAndNullData) {
    pxio::Picture picture;
    const pxio::Status empty = pxio::ReadPictureFromMemory(nullptr, 0, pxio::LoadOptions(), picture, nullptr);
    EXPECT_EQ(empty.message(), "empty file, not an image");
    const uint8_t text[] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    const pxio::Status foreign = pxio::ReadPictureFromMemory(text, sizeof text, pxio::LoadOptions(), picture, nullptr);
    EXPECT_EQ(foreign.message(), "not an image file that can be read (PNG, JPEG or TIFF)");
    // A null pointer with a nonzero size must be turned down without being read.
    EXPECT_FALSE(pxio::ReadPictureFromMemory(nullptr, 8, pxio::LoadOptions(), picture, nullptr).ok());
}

TEST(MemoryLoadRefusals, PixelLimitHoldsBeforeAnyPixelIsRead) {
    ScratchFolder folder;
    const std::string path = folder.File("big.png");
    ASSERT_TRUE(pxio::WritePictureFile(path, pxio::FileFormat::Png, NoisePicture(pxio::PictureKind::Rgb, 8, 20, 10),
                                       pxio::SaveOptions())
                    .ok());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    pxio::LoadOptions options;
    // The picture has 20 x 10 = 200 pixels, so 199 must refuse it and 200 accept it: the limit is
    // inclusive.
    options.maxPixels = 199;
    pxio::Picture picture;
    EXPECT_FALSE(pxio::ReadPictureFromMemory(bytes.data(), bytes.size(), options, picture, nullptr).ok());
    options.maxPixels = 200;
    EXPECT_TRUE(pxio::ReadPictureFromMemory(bytes.data(), bytes.size(), options, picture, nullptr).ok());
}

// A little-endian TIFF of one-value tags {tag, type (3 short, 4 long), value}
// in tag order, then `dataBytes` bytes of 0x80; a value kAtData becomes their
// offset.
constexpr uint32_t kAtData = UINT32_MAX;
std::vector<uint8_t> TinyTiff(const std::vector<std::array<uint32_t, 3>>& entries, uint32_t dataBytes) {
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Header, entry count, 12 bytes per entry and the closing link come before the data. Ten
    // entries put it at 8 + 2 + 120 + 4 = 134.
    const uint32_t dataOffset = static_cast<uint32_t>(8 + 2 + 12 * entries.size() + 4);
    put(static_cast<uint32_t>(entries.size()), 2);
    for (const auto& [tag, type, value] : entries) {
        put(tag, 2);
        put(type, 2);
        put(1, 4);
        put(value == kAtData ? dataOffset : value, type == 3 ? 2 : 4);
        // The value field is always four bytes wide, so a short needs two bytes of padding to keep
        // the next entry aligned.
        if (type == 3) put(0, 2);
    }
    // A zero link says that no further directory follows.
    put(0, 4);
    file.resize(file.size() + dataBytes, 0x80);
    return file;
}

// A 1x1 8-bit gray TIFF stored as one tile of the given size: uncompressed
// (every byte of the tile there), or deflated into one byte.
std::vector<uint8_t> OneTileTiff(uint32_t tileWidth, uint32_t tileLength, bool deflated) {
    // The product is 32-bit, so 65536 x 65536 would wrap to 0; a tile that large works only with
    // `deflated`, where the product is not evaluated.
    const uint32_t tileBytes = deflated ? 1 : tileWidth * tileLength;
    return TinyTiff({{256, 4, 1},
                     {257, 4, 1},
                     {258, 3, 8},
                     {259, 3, deflated ? 8u : 1u},
                     {262, 3, 1},
                     {277, 3, 1},
                     {322, 4, tileWidth},
                     {323, 4, tileLength},
                     {324, 4, kAtData},
                     {325, 4, tileBytes}},
                    tileBytes);
}

TEST(MemoryLoadRefusals, TileFarLargerThanThePictureIsRefusedBeforeItsBufferIsMade) {
    pxio::Picture picture;
    const std::vector<uint8_t> fitting = OneTileTiff(16, 16, false);
    const pxio::Status fits =
        pxio::ReadPictureFromMemory(fitting.data(), fitting.size(), pxio::LoadOptions(), picture, nullptr);
    // The control case: a tile of 256 bytes for one pixel is still accepted, and only that pixel
    // reaches the picture.
    ASSERT_TRUE(fits.ok()) << fits.message();
    EXPECT_EQ(picture.width, 1);
    EXPECT_EQ(picture.pixels, std::vector<uint8_t>{0x80});
    // 65536 x 65536 bytes of tile for one pixel, from one byte of file.
    const std::vector<uint8_t> huge = OneTileTiff(65536, 65536, true);
    // The tile needs 2^32 bytes, one more than 32 bits can hold, so the figure in the message also
    // shows that the size was not cut to 32 bits.
    const pxio::Status refused =
        pxio::ReadPictureFromMemory(huge.data(), huge.size(), pxio::LoadOptions(), picture, nullptr);
    // Deflate makes at most 1032 bytes of one.
    EXPECT_EQ(refused.message(),
              "corrupt or truncated TIFF file: tile 0 holds 1 bytes, too few to decode to the 4294967296 its pixels "
              "need");
}

// 65535 x 8 pixels of 56833 samples each, from one deflated byte: a raw
// row alone would be 7 GB.
TEST(MemoryLoadRefusals, ThousandsOfSamplesAPixelAreRefusedBeforeARowIsMade) {
    // Eight rows per strip make one strip of the whole picture. The exact message below ties the
    // refusal to the sample count rather than to the one-byte strip.
    const std::vector<uint8_t> file = TinyTiff({{256, 4, 65535},
                                                {257, 4, 8},
                                                {258, 3, 16},
                                                {259, 3, 8},
                                                {262, 3, 1},
                                                {273, 4, kAtData},
                                                {277, 3, 56833},
                                                {278, 4, 8},
                                                {279, 4, 1}},
                                               1);
    pxio::Picture picture;
    const pxio::Status refused =
        pxio::ReadPictureFromMemory(file.data(), file.size(), pxio::LoadOptions(), picture, nullptr);
    EXPECT_EQ(refused.message(), "unsupported TIFF file: 56833 samples per pixel (at most 64 are read)");
}

}  // namespace
}  // namespace pxtest
