// What a saved file holds for each bitmap kind: the pixels as the bitmap
// shows them (palette levels, significant bits, its own lookup table, row
// order), and the way a save fails without touching anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "IoTestSupport.h"

namespace {

using pxio::FileFormat;
using pxio::PictureKind;

// Builds the record first, then has AllocateBitmap fill it in for the given size, depth and order.
// The status is checked with EXPECT_EQ because an ASSERT macro returns without a value and so
// cannot stand in a function that returns the bitmap. A failed allocation is therefore recorded,
// but the test carries on with the record it gets.
pxio::BitmapPtr Allocate(int32_t width, int32_t height, int32_t bits, uint32_t order,
                         uint32_t perspective = ViewTopLeft, const PxPaletteEntry* palette = nullptr) {
    pxio::BitmapPtr bitmap = pxio::NewBitmapRecord();
    EXPECT_EQ(AllocateBitmap(bitmap.get(), PX_BITMAP_RECORD_SIZE, 0, width, height, bits, order, palette, perspective,
                             nullptr, 0),
              StatusSuccess);
    return bitmap;
}

// Writes one row by its stored index, not its place in the picture; the two differ for bottom-up
// views. The size passed on is in bytes, two per word. A failed ASSERT_GE leaves only this helper,
// and the calling test runs on.
void PutWords(BitmapDescriptor* bitmap, int32_t storedRow, const std::vector<uint16_t>& words) {
    ASSERT_GE(PutBitmapRow(bitmap, words.data(), storedRow, static_cast<uint32_t>(words.size() * 2)), 0);
}

// The same for rows given as bytes: packed pixels, 8-bit gray and 24-bit color.
void PutBytes(BitmapDescriptor* bitmap, int32_t storedRow, const std::vector<uint8_t>& bytes) {
    ASSERT_GE(PutBitmapRow(bitmap, bytes.data(), storedRow, static_cast<uint32_t>(bytes.size())), 0);
}

// Saves as PNG and reads the file back as it is.
pxio::Picture SavedPicture(const BitmapDescriptor& bitmap) {
    // PNG is lossless, so the samples read back are exactly the ones the save wrote. ReadPicture
    // stops at the file's own samples, red first, and does not turn them back into a bitmap, so a
    // fault in loading bitmaps cannot hide one in saving them.
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("out.png");
    const pxio::Status saved = pxio::SaveImageFile(path, bitmap, {}, pxio::SaveOptions{});
    EXPECT_TRUE(saved.ok()) << saved.message();
    pxio::Picture picture;
    EXPECT_TRUE(pxio::ReadPicture(path, pxio::LoadOptions{}, picture, nullptr).ok());
    return picture;
}

TEST(BitmapExport, GrayEightShowsItsPaletteLevels) {
    pxio::BitmapPtr bitmap = Allocate(4, 1, 8, OrderGray);
    // Reversed levels make palette and index differ for every pixel: stored 10 must come out as
    // 255 - 10 = 245, and 200 as 55. A save that wrote the raw indices would give 10 and 200.
    std::vector<PxPaletteEntry> reversed(256);
    for (int i = 0; i < 256; ++i) {
        const uint8_t level = static_cast<uint8_t>(255 - i);
        reversed[i] = PxPaletteEntry{level, level, level, 0};
    }
    ASSERT_EQ(PutBitmapColors(bitmap.get(), 0, 256, reversed.data()), 256);
    // Setting a palette must leave the bitmap gray, or the gray kind expected of the file below
    // would not follow.
    ASSERT_EQ(bitmap->order, static_cast<uint32_t>(OrderGray));
    PutBytes(bitmap.get(), 0, {0, 10, 200, 255});
    const pxio::Picture file = SavedPicture(*bitmap);
    ASSERT_EQ(file.kind, PictureKind::Gray);
    ASSERT_EQ(file.bitsPerSample, 8);
    EXPECT_EQ(file.pixels, (std::vector<uint8_t>{255, 245, 55, 0}));
}

TEST(BitmapExport, LookupTableIsAppliedOnlyWhenInUse) {
    pxio::BitmapPtr bitmap = Allocate(2, 1, 24, OrderBgr);
    PutBytes(bitmap.get(), 0, {10, 100, 200, 0, 51, 255});  // blue, green, red
    std::vector<uint32_t> half(256);
    for (uint32_t i = 0; i < 256; ++i) half[i] = i / 2;

    // The last argument says whether the table is in use. With 0 it is attached but ignored, so
    // the file holds the stored samples, only turned from blue first to red first.
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), half.data(), 256, 0), StatusSuccess);
    EXPECT_EQ(SavedPicture(*bitmap).pixels, (std::vector<uint8_t>{200, 100, 10, 255, 51, 0}));

    // The same table, now in use, halves each sample with integer division: 255 gives 127 and 51
    // gives 25. The stored pixels are still the original ones, since the first save takes the
    // bitmap as const.
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), half.data(), 256, 1), StatusSuccess);
    EXPECT_EQ(SavedPicture(*bitmap).pixels, (std::vector<uint8_t>{100, 50, 5, 127, 25, 0}));
}

TEST(BitmapExport, DeepGrayLookupTable) {
    pxio::BitmapPtr bitmap = Allocate(3, 1, 16, OrderGray);
    PutWords(bitmap.get(), 0, {0, 1000, 65535});
    // A 16-bit sample needs a table of 65536 entries, one for each value; 1000 maps to 65535 -
    // 1000 = 64535. The offsets 0, 2 and 4 below are byte positions of 16-bit samples.
    std::vector<uint32_t> invert(65536);
    for (uint32_t i = 0; i < 65536; ++i) invert[i] = 65535 - i;
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), invert.data(), 65536, 1), StatusSuccess);
    const pxio::Picture file = SavedPicture(*bitmap);
    ASSERT_EQ(file.bitsPerSample, 16);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[0]), 65535);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[2]), 64535);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[4]), 0);
}

// 12-bit samples are written on the full 16-bit scale.
TEST(BitmapExport, TwelveBitGrayIsScaledToSixteen) {
    const std::vector<uint16_t> values = {0, 1, 2048, 4094, 4095};
    pxio::BitmapPtr bitmap = Allocate(static_cast<int32_t>(values.size()), 1, 12, OrderGray);
    PutWords(bitmap.get(), 0, values);
    const pxio::Picture file = SavedPicture(*bitmap);
    ASSERT_EQ(file.kind, PictureKind::Gray);
    ASSERT_EQ(file.bitsPerSample, 16);
    for (size_t i = 0; i < values.size(); ++i) {
        // Scaling by 65535 / 4095 takes both ends of the range exactly: 4095 becomes 65535, where
        // a plain shift by four bits would stop at 65520. In the middle, 2048 becomes 32775.502,
        // rounded to 32776.
        const auto want = static_cast<uint16_t>(std::lround(values[i] * 65535.0 / 4095.0));
        EXPECT_EQ(pxtest::GetWord(&file.pixels[2 * i]), want) << "value " << values[i];
    }
}

// Bits 4 to 11 of each word carry the sample; the rest is not part of it.
TEST(BitmapExport, SignificantBitsAreTakenAndScaled) {
    pxio::BitmapPtr bitmap = Allocate(3, 1, 16, OrderGray);
    bitmap->lowBit = 4;
    bitmap->highBit = 11;
    // The first word has bits set only outside the range and must give 0. 0x0FF0 fills the range,
    // which is sample 255, and 0x0800 sets only its top bit, which is sample 128. Multiplying by
    // 257 stretches 0..255 to 0..65535 exactly.
    PutWords(bitmap.get(), 0, {0xF00F, 0x0FF0, 0x0800});
    const pxio::Picture file = SavedPicture(*bitmap);
    ASSERT_EQ(file.bitsPerSample, 16);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[0]), 0);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[2]), 255 * 257);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[4]), 128 * 257);
}

TEST(BitmapExport, SignedSamplesMoveToTheUnsignedRange) {
    pxio::BitmapPtr bitmap = Allocate(3, 1, 16, OrderGray);
    // The flag changes only how the stored words are read. The save adds 32768 to each, so the
    // lowest signed value becomes black and -1 lands just below the middle, at 32767.
    bitmap->flags |= FlagSignedSamples;
    PutWords(bitmap.get(), 0, {0x8000, 0xFFFF, 0x7FFF});  // -32768, -1, 32767
    const pxio::Picture file = SavedPicture(*bitmap);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[0]), 0);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[2]), 32767);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[4]), 65535);
}

TEST(BitmapExport, BottomUpRowsAreWrittenTopFirst) {
    pxio::BitmapPtr bitmap = Allocate(1, 3, 8, OrderGray, ViewBottomLeft);
    for (int32_t stored = 0; stored < 3; ++stored) PutBytes(bitmap.get(), stored, {static_cast<uint8_t>(10 * stored)});
    // Stored row 0 is the bottom of the picture.
    EXPECT_EQ(SavedPicture(*bitmap).pixels, (std::vector<uint8_t>{20, 10, 0}));
}

struct OrderCase {
    const char* name;
    uint32_t order;
    std::vector<uint8_t> want;  // red, green, blue
};

// GoogleTest finds this overload by the argument's type and prints the name when a case fails,
// instead of the bytes of the struct.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class ColorOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ColorOrder, SamplesAreWrittenRedFirst) {
    pxio::BitmapPtr bitmap = Allocate(1, 1, 24, GetParam().order);
    // Both cases store the same three bytes, so only the order field can change the result. The
    // values all differ, so any swap of samples shows.
    PutBytes(bitmap.get(), 0, {10, 20, 30});
    EXPECT_EQ(SavedPicture(*bitmap).pixels, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ColorOrder,
                         ::testing::Values(OrderCase{"RedFirst", OrderRgb, {10, 20, 30}},
                                           OrderCase{"BlueFirst", OrderBgr, {30, 20, 10}}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(BitmapExport, FiveFiveFiveColorIsWidened) {
    pxio::BitmapPtr bitmap = Allocate(1, 1, 16, OrderBgr);
    // red 31, green 0, blue 16; widening repeats the top bits: 16 -> 128 + 4.
    PutWords(bitmap.get(), 0, {static_cast<uint16_t>((31 << 10) | 16)});
    const pxio::Picture file = SavedPicture(*bitmap);
    ASSERT_EQ(file.kind, PictureKind::Rgb);
    EXPECT_EQ(file.pixels, (std::vector<uint8_t>{255, 0, 132}));
}

TEST(BitmapExport, FourthSampleIsAlpha) {
    pxio::BitmapPtr bitmap = Allocate(1, 1, 64, OrderBgr);
    // The words are blue, green, red and fourth sample. In the file red and blue change places,
    // while the fourth stays last and keeps its value, at byte offset 6.
    PutWords(bitmap.get(), 0, {1, 2, 3, 40000});
    const pxio::Picture file = SavedPicture(*bitmap);
    ASSERT_EQ(file.kind, PictureKind::Rgba);
    ASSERT_EQ(file.bitsPerSample, 16);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[0]), 3);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[4]), 1);
    EXPECT_EQ(pxtest::GetWord(&file.pixels[6]), 40000);
}

TEST(BitmapExport, PaletteLookupTableMapsTheEntries) {
    // Entries list blue first, then green and red, so the first one has red 30 and blue 10.
    const PxPaletteEntry palette[2] = {{10, 20, 30, 0}, {200, 100, 50, 0}};
    pxio::BitmapPtr bitmap = Allocate(2, 1, 1, OrderBgr, ViewTopLeft, palette);
    PutBytes(bitmap.get(), 0, {0x40});  // pixels 0, 1
    std::vector<uint32_t> doubled(256);
    // Doubling is clamped to the 8-bit range: blue 200 in the second entry would be 400 and
    // becomes 255.
    for (uint32_t i = 0; i < 256; ++i) doubled[i] = std::min(255u, 2 * i);
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), doubled.data(), 256, 1), StatusSuccess);
    const pxio::Picture file = SavedPicture(*bitmap);
    ASSERT_EQ(file.kind, PictureKind::Palette);
    EXPECT_EQ(file.palette[0].red, 60);
    EXPECT_EQ(file.palette[0].blue, 20);
    EXPECT_EQ(file.palette[1].red, 100);
    EXPECT_EQ(file.palette[1].blue, 255);
    // The table applies to the palette colors, not to the indices, so the packed pixel byte is
    // written unchanged. The leftmost pixel is the highest bit: 0x40 is 0, then 1.
    EXPECT_EQ(file.pixels, (std::vector<uint8_t>{0x40}));
}

TEST(BitmapExport, GrayThirtyTwoIsRefused) {
    pxio::BitmapPtr bitmap = Allocate(2, 2, 32, OrderGray);
    pxtest::ScratchFolder folder;
    const pxio::Status status = pxio::SaveImageFile(folder.File("g.png"), *bitmap, {}, pxio::SaveOptions{});
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find("32-bit gray"), std::string::npos) << status.message();
    // The refusal must leave nothing behind, neither an output file nor a temporary one.
    EXPECT_TRUE(folder.Entries().empty());
}

// ---- Atomic saving -------------------------------------------------------------------

TEST(AtomicSave, CancelledSaveLeavesTheOldFileAndNoTemporary) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::NoisePicture(PictureKind::Rgb, 8, 64, 64);
    const std::string path = folder.File("kept.png");
    // Three bytes that no writer would produce stand for the old file, so any write to it shows.
    // The format is passed as an argument, which lets one path serve all three writers.
    pxtest::WriteBytes(path, {9, 8, 7});
    for (FileFormat format : {FileFormat::Png, FileFormat::Jpeg, FileFormat::Tiff}) {
        pxio::SaveOptions options;
        options.cancelled = [] { return true; };
        const pxio::Status status = pxio::WritePictureFile(path, format, picture, options);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.message(), "cancelled");
        EXPECT_EQ(pxtest::ReadBytes(path), (std::vector<uint8_t>{9, 8, 7}));
        // Listing the whole folder also catches a leftover temporary file, whatever its name.
        EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"kept.png"}));
    }
}

TEST(AtomicSave, ReplacingKeepsThePermissions) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("private.tif");
    pxtest::WriteBytes(path, {1});
    // Owner-only access differs from the usual mode of a new file, so it survives only if the save
    // carries it over to the replacement.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const pxio::Picture picture = pxtest::NoisePicture(PictureKind::Gray, 8, 8, 8);
    ASSERT_TRUE(pxio::WritePictureFile(path, FileFormat::Tiff, picture, pxio::SaveOptions{}).ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds. The size check that follows
    // proves the one-byte file was really replaced; an untouched file would keep its permissions
    // too.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_GT(info.st_size, 1);
}

TEST(AtomicSave, MissingFolderIsAnError) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::NoisePicture(PictureKind::Gray, 8, 8, 8);
    // Saving does not create missing folders on the way to the path.
    const pxio::Status status =
        pxio::WritePictureFile(folder.File("absent/out.png"), FileFormat::Png, picture, pxio::SaveOptions{});
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find("cannot create"), std::string::npos) << status.message();
}

TEST(AtomicSave, UnknownExtensionIsAnError) {
    pxtest::ScratchFolder folder;
    pxio::BitmapPtr bitmap = Allocate(2, 2, 24, OrderBgr);
    const pxio::Status status = pxio::SaveImageFile(folder.File("out.bmp"), *bitmap, {}, pxio::SaveOptions{});
    ASSERT_FALSE(status.ok());
    // The error must mention an extension that would work, and no file may appear under the
    // unknown one.
    EXPECT_NE(status.message().find(".png"), std::string::npos) << status.message();
    EXPECT_TRUE(folder.Entries().empty());
}

struct ExtensionCase {
    const char* path;
    bool known;
    // Compared only when `known` is true; in the other rows it is a filler.
    FileFormat format;
};

TEST(FormatFromPath, ExtensionsInAnyCase) {
    const ExtensionCase cases[] = {
        {"a.png", true, FileFormat::Png},         {"b.PNG", true, FileFormat::Png},  {"c.jpg", true, FileFormat::Jpeg},
        {"d.JPEG", true, FileFormat::Jpeg},       {"e.tif", true, FileFormat::Tiff}, {"f.TiFF", true, FileFormat::Tiff},
        {"dir.png/file", false, FileFormat::Png}, {"noext", false, FileFormat::Png}, {"g.gif", false, FileFormat::Png},
    };
    for (const ExtensionCase& c : cases) {
        FileFormat format = FileFormat::Png;
        EXPECT_EQ(pxio::FormatFromPath(c.path, &format), c.known) << c.path;
        if (c.known) {
            EXPECT_EQ(format, c.format) << c.path;
        }
    }
}

}  // namespace
