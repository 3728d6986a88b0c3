// Row access: normalization of every stored format, display order, regions,
// run lists, modes and progress.
#include <cstring>

#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// Pixels every format can hold exactly, on the format's own scale.
std::vector<Pixel> RepresentablePixels(BitmapDescriptor* bitmap, int32_t count) {
    // Colors depend on the sequence number alone, so two bitmaps of one format get the same pixels
    // whatever their orientation. Each branch keeps to values the format gives back unchanged; a
    // value in between would come back rounded and fail the round trip.
    std::vector<Pixel> pixels;
    const int32_t samples = SamplesOf(bitmap);
    const int32_t bits = BitsOf(bitmap);
    for (int32_t i = 0; i < count; ++i) {
        Pixel pixel{};
        if (bitmap->bitsPerPixel <= 8 && bitmap->order != OrderGray) {
            // Palette colors: the gray ramp of the default palette.
            const uint32_t entries = 1u << bitmap->bitsPerPixel;
            // With 4 bits there are 16 entries in steps of 17: i = 3 gives 21 % 16 = 5 and 5 x 255
            // / 15 = 85. The division is exact for 1, 2, 4 and 8 bits, because 1, 3, 15 and 255
            // all divide 255.
            const auto level = static_cast<uint16_t>((i * 7 % entries) * 255 / (entries - 1));
            pixel = Bgr(level, level, level);
        } else if (bitmap->bitsPerPixel == 16 && bitmap->order != OrderGray) {
            // 5-5-5 samples read back as (v << 3) | (v >> 2).
            const auto expand = [](uint32_t v) { return static_cast<uint16_t>((v << 3) | (v >> 2)); };
            // Repeating the top bits lets 31 reach full scale: (31 << 3) | (31 >> 2) = 248 | 7 =
            // 255. For i = 1 the samples are 8, 24 and 57.
            pixel = Bgr(expand(i % 32), expand((i * 3) % 32), expand((i * 7) % 32));
        } else {
            const uint32_t top = bits == 16 ? 65535 : 255;
            const uint32_t step = bitmap->bitsPerPixel == 12 ? 16 : 1;  // 12 bits arrive as v x 16
            for (int32_t c = 0; c < samples; ++c) {
                // The channel number enters the product so that swapped channels show up. For
                // 12-bit gray, i = 1 gives 36889, rounded down to a multiple of 16: 36880. With
                // 8-bit samples the same pixel gives 36889 % 256 = 25.
                pixel.samples[c] = static_cast<uint16_t>(((i * 37 + c * 101) * 997u % (top + 1)) / step * step);
            }
        }
        pixels.push_back(pixel);
    }
    return pixels;
}

class RowAccessFormat : public ::testing::TestWithParam<Format> {};

TEST_P(RowAccessFormat, RoundTripIsLosslessInBothOrientations) {
    for (const uint32_t perspective : {uint32_t{ViewTopLeft}, uint32_t{ViewBottomLeft}}) {
        // Seven pixels leave the last byte of a row partly used at 1, 2 and 4 bits, so the round
        // trip also covers rows that end inside a byte.
        TestBitmap bitmap(GetParam(), 7, 3, perspective);
        const std::vector<Pixel> pixels = RepresentablePixels(bitmap.get(), 21);
        bitmap.SetPixels(pixels);
        EXPECT_EQ(bitmap.Pixels(), pixels) << "perspective " << perspective;
        // Reading and writing every row back leaves the stored bytes alone.
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        bitmap.SetPixels(bitmap.Pixels());
        EXPECT_EQ(bitmap.StoredBytes(), before);
    }
}

// Both bitmaps get the same pixels in display order. The stored bytes are compared rather than the
// pixels read back, since reading undoes the flip: display row 0 is stored row 0 of one bitmap and
// stored row 3 of the other.
TEST_P(RowAccessFormat, RowZeroIsTheTopRowInEitherOrientation) {
    TestBitmap top(GetParam(), 5, 4, ViewTopLeft);
    TestBitmap bottom(GetParam(), 5, 4, ViewBottomLeft);
    const std::vector<Pixel> pixels = RepresentablePixels(top.get(), 20);
    top.SetPixels(pixels);
    bottom.SetPixels(pixels);
    // The stored rows of one are those of the other in reverse order.
    for (int32_t y = 0; y < 4; ++y) {
        const auto* a = static_cast<const uint8_t*>(top->imageData) + y * top->bytesPerLine;
        const auto* b = static_cast<const uint8_t*>(bottom->imageData) + (3 - y) * bottom->bytesPerLine;
        EXPECT_EQ(std::memcmp(a, b, top->bytesPerLine), 0) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, RowAccessFormat, ::testing::ValuesIn(AllFormats()), FormatName);

TEST(RowAccess, NormalizesSamplesAsDocumented) {
    struct Case {
        const char* name;
        int32_t bitsPerPixel;
        uint32_t order;
        std::vector<uint8_t> stored;  // first pixel's stored bytes
        int32_t bits;
        std::vector<uint16_t> samples;
    };
    const std::vector<Case> cases = {
        {"bgr24", 24, OrderBgr, {10, 20, 30}, 8, {10, 20, 30}},
        {"rgb24", 24, OrderRgb, {30, 20, 10}, 8, {10, 20, 30}},
        {"bgra32", 32, OrderBgr, {1, 2, 3, 4}, 8, {1, 2, 3, 4}},
        {"gray12", 12, OrderGray, {0xFF, 0x0F}, 16, {0xFFF0}},  // 4095 arrives as 4095 x 16
        {"gray16", 16, OrderGray, {0x34, 0x12}, 16, {0x1234}},
        {"color555", 16, OrderBgr, {0x1F, 0x7C}, 8, {255, 0, 255}},  // blue 31, green 0, red 31
        {"bgr48", 48, OrderBgr, {1, 2, 3, 4, 5, 6}, 16, {0x0201, 0x0403, 0x0605}},
    };
    for (const Case& c : cases) {
        TestBitmap bitmap(2, 1, c.bitsPerPixel, c.order);
        // The bytes go straight into memory, so the result doesn't depend on the writing code.
        // Color samples are expected blue first whatever the stored order: the 30, 20, 10 of rgb24
        // reads as 10, 20, 30.
        std::memcpy(bitmap->imageData, c.stored.data(), c.stored.size());
        ASSERT_EQ(BitsOf(bitmap.get()), c.bits) << c.name;
        const Pixel first = bitmap.Pixels()[0];
        for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(first.samples[i], c.samples[i]) << c.name << " " << i;
    }
}

TEST(RowAccess, SignificantBitsOfDeepGrayAreScaledToSixteenBits) {
    TestBitmap bitmap(1, 1, 16, OrderGray);
    bitmap->lowBit = 2;
    bitmap->highBit = 11;                      // ten significant bits at bits 2..11
    const uint16_t word = (0x3FF << 2) | 0x3;  // top value plus two stray low bits
    std::memcpy(bitmap->imageData, &word, 2);
    // The sample is taken from bits 2 to 11 and shifted to the top of sixteen: 1023 << 6 = 0xFFC0.
    // The two stray bits must not show in the result.
    EXPECT_EQ(bitmap.Pixels()[0], Gray(0xFFC0));
    bitmap.SetPixels({Gray(0x8000)});  // 512 on the ten-bit scale
    uint16_t stored = 0;
    std::memcpy(&stored, bitmap->imageData, 2);
    EXPECT_EQ(stored, (512 << 2) | 0x3) << "bits outside the sample are kept";
}

TEST(RowAccess, PaletteRowsKeepTheirIndicesAndTakeTheNearestEntry) {
    PxPaletteEntry palette[4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}};  // 1 and 2 alike
    TestBitmap bitmap(4, 1, 2, OrderBgr, ViewTopLeft, palette);
    auto* bytes = static_cast<uint8_t*>(bitmap->imageData);
    bytes[0] = 0b00'10'01'11;  // indices 0, 2, 1, 3
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    // Indices 1 and 2 show the same red, so a plain search for the nearest color would store one
    // index for both. A pixel whose color hasn't changed has to keep its old index instead.
    bitmap.SetPixels(bitmap.Pixels());
    EXPECT_EQ(bitmap.StoredBytes(), before) << "a duplicate entry keeps the index it had";
    bitmap.SetPixels({Bgr(10, 10, 200), Bgr(250, 240, 250), Bgr(0, 0, 0), Bgr(30, 30, 30)});
    // The first pixel is nearest to red, and of the two equal entries the lower index, 1, is
    // taken. (250, 240, 250) goes to white, index 3, and (30, 30, 30) to black, index 0. The
    // leftmost pixel sits in the top two bits.
    EXPECT_EQ(bytes[0], 0b01'11'00'00);
}

TEST(RowAccess, GrayPaletteIsReadThroughAndWrittenExactly) {
    TestBitmap bitmap(3, 1, 8, OrderGray);
    // A palette operation rewrote the gray palette (here: inverted it).
    PxPaletteEntry inverted[256];
    for (int i = 0; i < 256; ++i) inverted[i] = {uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
    ASSERT_EQ(PutBitmapColors(bitmap.get(), 0, 256, inverted), 256);
    auto* bytes = static_cast<uint8_t*>(bitmap->imageData);
    bytes[0] = 0;
    bytes[1] = 100;
    bytes[2] = 255;
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(255), Gray(155), Gray(0)}));
    // All three levels exist in the inverted palette. The first write turns that palette into a
    // plain ramp, as the GrayPaletteFold tests check, so this test compares the levels read back
    // and not the stored indices.
    bitmap.SetPixels({Gray(1), Gray(155), Gray(254)});
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(1), Gray(155), Gray(254)}));
    EXPECT_EQ(bitmap->order, uint32_t{OrderGray});
}

TEST(RowAccess, ColoredPaletteMakesAGrayBitmapAPaletteBitmap) {
    TestBitmap bitmap(1, 1, 8, OrderGray);
    // One entry with unequal channels is enough to end the gray order. The pixel then reads as
    // that red because its stored index is 0.
    const PxPaletteEntry red{0, 0, 255, 0};
    ASSERT_EQ(PutBitmapColors(bitmap.get(), 0, 1, &red), 1);
    EXPECT_EQ(bitmap->order, uint32_t{OrderBgr});
    EXPECT_EQ(IsGrayscaleBitmap(bitmap.get()), 0);
    EXPECT_EQ(bitmap.Pixels()[0], Bgr(0, 0, 255));
}

TEST(RowAccess, RegionBeginWritesOnlyInsideAndHandsOutRuns) {
    TestBitmap bitmap(6, 2, 24, OrderBgr, ViewBottomLeft);
    TestBitmap mask(6, 2, 8, OrderGray);
    auto* maskBytes = static_cast<uint8_t*>(mask->imageData);
    // The region's bounds are columns 0 to 4 of row 0, given with exclusive ends as right 5 and
    // bottom 1. The mask's second row is left at zero, so row 1 is wholly outside.
    const uint8_t inside[2][6] = {{1, 1, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0}};
    for (int x = 0; x < 6; ++x) maskBytes[x] = inside[0][x];
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);

    RowAccess* access = nullptr;
    ASSERT_EQ(OpenRowAccess(bitmap.get(), &access, RowAccessReadWrite), StatusSuccess);
    ASSERT_EQ(BeginRegionRowAccess(access), StatusSuccess);
    PxRect rect{};
    ASSERT_EQ(GetRowAccessRect(access, &rect), StatusSuccess);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 5);
    EXPECT_EQ(rect.bottom, 1);
    std::vector<uint8_t> row(GetRowAccessRowBytes(access), 0);
    std::vector<int32_t> runs(8);
    int32_t runCount = 0;
    ASSERT_EQ(ReadRow(access, row.data(), 0, runs.data(), &runCount), StatusSuccess);
    ASSERT_EQ(runCount, 4);
    // Runs are pairs of first column and exclusive end: columns 0 and 1, then column 4. The count
    // is that of the values, 4, not of the pairs.
    EXPECT_EQ((std::vector<int32_t>(runs.begin(), runs.begin() + 4)), (std::vector<int32_t>{0, 2, 4, 5}));
    std::fill(row.begin(), row.end(), 200);
    ASSERT_EQ(WriteRow(access, row.data(), 0, nullptr, 0), StatusSuccess);
    // Row 1 lies below the bounds: writing it succeeds and changes nothing. In row 0, columns 2
    // and 3 lie within the bounds but outside the runs, and they keep their zeros too.
    ASSERT_EQ(WriteRow(access, row.data(), 1, nullptr, 0), StatusSuccess);
    CloseRowAccess(access);

    const std::vector<Pixel> pixels = bitmap.Pixels();
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 6; ++x) {
            const uint16_t want = inside[y][x] ? 200 : 0;
            EXPECT_EQ(pixels[y * 6 + x], Bgr(want, want, want)) << x << "," << y;
        }
    }
}

TEST(RowAccess, ModesEightBitColorAndSingleSample) {
    TestBitmap deep(2, 1, 64, OrderBgr);
    deep.SetPixels({Bgr(0x1234, 0x5678, 0x9ABC, 0xDEF0), Bgr(0, 0xFFFF, 0, 7)});
    RowAccess* access = nullptr;
    ASSERT_EQ(OpenRowAccess(deep.get(), &access, RowAccessEightBitColor), StatusSuccess);
    EXPECT_EQ(GetRowAccessBits(access), 8);
    EXPECT_EQ(GetRowAccessSamples(access), 3);
    uint8_t row[6] = {};
    ASSERT_EQ(ReadRow(access, row, 0, nullptr, nullptr), StatusSuccess);
    EXPECT_EQ((std::vector<uint8_t>(row, row + 6)), (std::vector<uint8_t>{0x12, 0x56, 0x9A, 0, 0xFF, 0}));
    row[0] = 0x80;  // change one sample; the rest is written back unchanged
    // A changed byte is repeated to fill its sample, 0x80 to 0x8080, while a byte equal to what
    // was read keeps the full sample: 0x5678 doesn't become 0x5656. The fourth sample isn't in the
    // row buffer and has to survive.
    ASSERT_EQ(WriteRow(access, row, 0, nullptr, 0), StatusSuccess);
    CloseRowAccess(access);
    EXPECT_EQ(deep.Pixels(), (std::vector<Pixel>{Bgr(0x8080, 0x5678, 0x9ABC, 0xDEF0), Bgr(0, 0xFFFF, 0, 7)}));

    TestBitmap color(2, 1, 24, OrderBgr);
    color.SetPixels({Bgr(0, 0, 255), Bgr(9, 9, 9)});
    ASSERT_EQ(OpenRowAccess(color.get(), &access, RowAccessSingleSample), StatusSuccess);
    EXPECT_EQ(GetRowAccessSamples(access), 1);
    uint8_t levels[2] = {};
    ASSERT_EQ(ReadRow(access, levels, 0, nullptr, nullptr), StatusSuccess);
    EXPECT_EQ(levels[0], 76);  // (299 x 255 + 500) / 1000
    EXPECT_EQ(levels[1], 9);
    // levels[0] goes back as it was read, so the red pixel keeps its color and isn't turned into
    // gray 76. The changed level 40 is stored in all three samples.
    levels[1] = 40;
    ASSERT_EQ(WriteRow(access, levels, 0, nullptr, 0), StatusSuccess);
    CloseRowAccess(access);
    EXPECT_EQ(color.Pixels(), (std::vector<Pixel>{Bgr(0, 0, 255), Bgr(40, 40, 40)}));
}

TEST(RowAccess, ReadOnlyModeRefusesWrites) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    RowAccess* access = nullptr;
    ASSERT_EQ(OpenRowAccess(bitmap.get(), &access, RowAccessReadOnly), StatusSuccess);
    uint8_t row[6] = {};
    EXPECT_EQ(WriteRow(access, row, 0, nullptr, 0), StatusInvalidParameter);
    CloseRowAccess(access);
}

TEST(RowAccess, OpenRefusesBadRecords) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    RowAccess* access = nullptr;
    EXPECT_EQ(OpenRowAccess(nullptr, &access, 2), StatusNullPointer);
    EXPECT_EQ(OpenRowAccess(bitmap.get(), &access, 7), StatusInvalidParameter);
    bitmap->structSize = 167;
    EXPECT_EQ(OpenRowAccess(bitmap.get(), &access, 2), StatusInvalidStructSize);
    bitmap->structSize = 168;
    TestBitmap gray32(2, 2, 32, OrderGray);
    EXPECT_EQ(OpenRowAccess(gray32.get(), &access, 2), StatusGray32NotSupported);
    // None of the refused calls may leave an access behind, so there is nothing to close here.
    EXPECT_EQ(access, nullptr);
}

TEST(RowAccess, ProgressIsSpreadOverTheRangeAndCancels) {
    TestBitmap bitmap(1, 4, 24, OrderBgr);
    uint8_t row[3] = {};
    {
        CallbackRecorder recorder;
        RowAccess* access = nullptr;
        ASSERT_EQ(OpenRowAccess(bitmap.get(), &access, RowAccessReadWrite), StatusSuccess);
        ASSERT_EQ(BeginRowAccessWithProgress(access, 20, 60), StatusSuccess);
        for (int y = 0; y < 4; ++y) {
            ASSERT_EQ(ReadRow(access, row, y, nullptr, nullptr), StatusSuccess);
            ASSERT_EQ(WriteRow(access, row, y, nullptr, 0), StatusSuccess);
        }
        CloseRowAccess(access);
        // Four rows share 40 percent, 10 each, after the first report at 20. A row that is both
        // read and written counts once, so there are five reports and not nine.
        EXPECT_EQ(recorder.percents(), (std::vector<int32_t>{20, 30, 40, 50, 60}));
    }
    CallbackRecorder cancelling(3, -77);
    RowAccess* access = nullptr;
    ASSERT_EQ(OpenRowAccess(bitmap.get(), &access, RowAccessReadWrite), StatusSuccess);
    ASSERT_EQ(BeginRowAccessWithProgress(access, 0, 100), StatusSuccess);
    EXPECT_EQ(WriteRow(access, row, 0, nullptr, 0), StatusSuccess);
    // The begin makes the first report and row 0 the second. The third, at row 1, returns -77, and
    // the write hands that value on as its status.
    EXPECT_EQ(WriteRow(access, row, 1, nullptr, 0), -77);
    CloseRowAccess(access);
}

}  // namespace
}  // namespace px::test
