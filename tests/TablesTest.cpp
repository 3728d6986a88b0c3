// Lookup tables and histograms: table application in every mode, the
// bitmap's own table, table sizing, the signed adjustment, straight lines,
// channel and brightness histograms, the 256-entry table, the row window,
// the lookup-table window, signed-sample preparation and the completion call.
#include <cstring>

#include "tests/FastPathTestSupport.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// entry i = top - i over n entries.
std::vector<uint32_t> InvertingTable(uint32_t n, uint32_t top) {
    std::vector<uint32_t> table(n);
    // The minimum keeps the unsigned subtraction from wrapping: in a table longer than top + 1 the
    // entries past top would be 0. InvertingTable(256, 255) turns 0 into 255, 200 into 55 and 255
    // into 0.
    for (uint32_t i = 0; i < n; ++i) table[i] = top - std::min(i, top);
    return table;
}

int32_t Apply(BitmapDescriptor* bitmap, const std::vector<uint32_t>& table, uint32_t mode) {
    // The entry count passed on is the vector's own size, so a test picks the table length by the
    // vector it builds. Progress runs over the full 0 to 100; tests of other ranges call
    // ApplyLookupTable themselves.
    return ApplyLookupTable(bitmap, table.data(), static_cast<uint32_t>(table.size()), mode, 0, 100);
}

// The bytes as they lie in memory, palette indices included, where Pixels() shows the colors the
// indices stand for. Comparing both tells a changed palette from changed rows.
std::vector<uint8_t> StoredPixels(const TestBitmap& bitmap) { return bitmap.StoredBytes(); }

void ExpectProgressWithin(const std::vector<int32_t>& percents, int32_t first, int32_t last) {
    // Guards front() and back(), which are undefined on an empty vector. The assertion returns
    // from this helper only; the calling test goes on.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), first);
    EXPECT_EQ(percents.back(), last);
    for (size_t i = 1; i < percents.size(); ++i) {
        // Equal neighbors pass, because several rows of a short range can fall on the same
        // percentage. Only a step backwards fails.
        EXPECT_LE(percents[i - 1], percents[i]) << "progress goes forward";
        EXPECT_GE(percents[i], first);
        EXPECT_LE(percents[i], last);
    }
}

// ---- ApplyLookupTable: modes ------------------------------------------------------------

struct ModeCase {
    const char* name;
    uint32_t mode;
    // The three flags say which channels the mode is expected to map, in the order in which Bgr()
    // takes its samples: blue, green, red.
    bool blue;
    bool green;
    bool red;
};

class LookupMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LookupMode, AddressesItsChannels) {
    const ModeCase& c = GetParam();
    // The bitmap stores red first while Bgr() and Pixels() name blue first, so a mode that picked
    // its channel by the stored position would change the wrong sample and fail here.
    TestBitmap bitmap(2, 1, 32, OrderRgb);
    bitmap.SetPixels({Bgr(10, 20, 30, 40), Bgr(200, 100, 0, 250)});
    ASSERT_EQ(Apply(bitmap.get(), InvertingTable(256, 255), c.mode), StatusSuccess);
    // Subtracting from 255 yields an int, hence the cast back to the sample type. For mode 1 only
    // red changes: 30 becomes 225 and 0 becomes 255, while blue 10 and green 20 stay.
    auto mapped = [](bool on, uint16_t v) { return static_cast<uint16_t>(on ? 255 - v : v); };
    EXPECT_EQ(bitmap.Pixels(),
              (std::vector<Pixel>{Bgr(mapped(c.blue, 10), mapped(c.green, 20), mapped(c.red, 30), 40),
                                  Bgr(mapped(c.blue, 200), mapped(c.green, 100), mapped(c.red, 0), 250)}))
        << "the fourth sample is kept";
}

// Modes 0 and 256 expect the same result here because this bitmap has no table of its own.
// OwnTableIsMappedWithModeZeroAndTheFlag shows where the two part ways.
INSTANTIATE_TEST_SUITE_P(Modes, LookupMode,
                         ::testing::Values(ModeCase{"AllChannels", 0, true, true, true},
                                           ModeCase{"Red", 1, false, false, true},
                                           ModeCase{"Green", 2, false, true, false},
                                           ModeCase{"Blue", 3, true, false, false},
                                           ModeCase{"Samples", 256, true, true, true}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(ApplyLookupTable, ChannelModesMapTheOneSampleOfGrayBitmaps) {
    for (const uint32_t mode : {1u, 2u, 3u}) {
        // A new bitmap for each mode, since a second inversion of the same samples would bring
        // back the first values. With one sample per pixel, red, green and blue all mean that
        // sample: 1000 becomes 65535 - 1000 = 64535.
        TestBitmap gray(2, 1, 16, OrderGray);
        gray.SetPixels({Gray(0), Gray(1000)});
        ASSERT_EQ(Apply(gray.get(), InvertingTable(65536, 65535), mode), StatusSuccess);
        EXPECT_EQ(gray.Pixels(), (std::vector<Pixel>{Gray(65535), Gray(64535)})) << "mode " << mode;
    }
}

TEST(ApplyLookupTable, OwnTableIsMappedWithModeZeroAndTheFlag) {
    TestBitmap bitmap(2, 1, 12, OrderGray);
    // Pixels() shows 12-bit samples times 16, so 0x0100 and 0x0200 are the stored samples 16 and
    // 32.
    bitmap.SetPixels({Gray(0x0100), Gray(0x0200)});
    const std::vector<uint32_t> own = {0, 100, 4000, 4095};
    // The last argument is the flag that makes mode 0 work on these four entries instead of the
    // samples. With 0 in its place, further down, the same call reaches the pixels.
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), own.data(), 4, 1), StatusSuccess);
    std::vector<uint32_t> table(4096);
    for (uint32_t i = 0; i < 4096; ++i) table[i] = i + 50;  // beyond 4095 at the top: limited
    // Each own entry is used as an index into the applied table: 100 gives 150 and 4000 gives
    // 4050, while 4095 gives 4145 and is limited to the 12-bit top, 4095.
    ASSERT_EQ(Apply(bitmap.get(), table, LookupAllChannels), StatusSuccess);
    EXPECT_EQ((std::vector<uint32_t>(bitmap->lookupTable, bitmap->lookupTable + 4)),
              (std::vector<uint32_t>{50, 150, 4050, 4095}));
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(0x0100), Gray(0x0200)})) << "pixels stay";

    // Mode 256 never touches the own table.
    ASSERT_EQ(Apply(bitmap.get(), table, LookupSamples), StatusSuccess);
    // Entry 0 still has the 50 from the first call. A second pass through the table would have
    // made it 100.
    EXPECT_EQ(bitmap->lookupTable[0], 50u);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray((16 + 50) * 16), Gray((32 + 50) * 16)}));

    // Without the flag mode 0 maps the samples.
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), own.data(), 4, 0), StatusSuccess);
    // The samples are 66 and 82 after the previous call, so adding 50 again gives 116 and 132,
    // written below as 16 + 100 and 32 + 100. The own table was set afresh and keeps its 100 in
    // entry 1.
    ASSERT_EQ(Apply(bitmap.get(), table, LookupAllChannels), StatusSuccess);
    EXPECT_EQ(bitmap->lookupTable[1], 100u);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray((16 + 100) * 16), Gray((32 + 100) * 16)}));
}

TEST(ApplyLookupTable, SamplesBeyondTheTableKeepTheirValue) {
    TestBitmap bitmap(4, 1, 24, OrderBgr);
    // The values sit on both sides of the table's end: 99 is the last index it has and 100 the
    // first it lacks. The rule works sample by sample, so one pixel can be mapped in part, as (0,
    // 99, 100) becoming (7, 7, 100).
    bitmap.SetPixels({Bgr(0, 99, 100), Bgr(255, 50, 150), Bgr(1, 2, 3), Bgr(98, 99, 101)});
    const std::vector<uint32_t> table(100, 7);  // 100 entries, all 7
    ASSERT_EQ(Apply(bitmap.get(), table, LookupSamples), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(7, 7, 100), Bgr(255, 7, 150), Bgr(7, 7, 7), Bgr(7, 7, 101)}));
}

TEST(ApplyLookupTable, EntriesAreLimitedToTheSampleRange) {
    TestBitmap color(1, 1, 24, OrderBgr);
    // 1000 has to become 255. Cutting it to its low byte would give 232, so this tells limiting
    // from truncation.
    ASSERT_EQ(Apply(color.get(), std::vector<uint32_t>(256, 1000), LookupSamples), StatusSuccess);
    EXPECT_EQ(color.Pixels()[0], Bgr(255, 255, 255));

    TestBitmap gray12(1, 1, 12, OrderGray);
    // The limit follows the sample depth and not the 16-bit word that holds the sample: 70000
    // becomes 4095, which Pixels() shows as 4095 x 16.
    ASSERT_EQ(Apply(gray12.get(), std::vector<uint32_t>(4096, 70000), LookupSamples), StatusSuccess);
    EXPECT_EQ(gray12.Pixels()[0], Gray(4095 * 16));

    TestBitmap deep(1, 1, 48, OrderBgr);
    // 0x12345 is just past 16 bits. Keeping its low word would leave 0x2345 instead of 65535.
    ASSERT_EQ(Apply(deep.get(), std::vector<uint32_t>(65536, 0x12345), LookupSamples), StatusSuccess);
    EXPECT_EQ(deep.Pixels()[0], Bgr(65535, 65535, 65535));
}

TEST(ApplyLookupTable, DeepGrayTablesAreIndexedByTheStoredSample) {
    // Ten significant bits at bits 2..11: the table has 1024 entries.
    TestBitmap bitmap(3, 1, 16, OrderGray);
    // The sample is the word shifted right by lowBit, with highBit - lowBit + 1 = 10 bits, hence
    // the 1024 entries below. Both fields must be set before the table is applied.
    bitmap->lowBit = 2;
    bitmap->highBit = 11;
    // The words are written raw so that the two bits below lowBit can be set. The middle word is 5
    // x 4 + 3 = 23, and its sample is 5.
    const uint16_t words[3] = {0 << 2, 5 << 2 | 0x3, 1023 << 2};  // stray low bits are kept
    std::memcpy(bitmap->imageData, words, sizeof words);
    std::vector<uint32_t> table(1024);
    for (uint32_t i = 0; i < 1024; ++i) table[i] = (i * 3) % 1024;
    ASSERT_EQ(Apply(bitmap.get(), table, LookupSamples), StatusSuccess);
    uint16_t after[3] = {};
    std::memcpy(after, bitmap->imageData, sizeof after);
    EXPECT_EQ(after[0], 0);
    // Sample 5 maps to 15 and goes back to bits 2 and up, beside the untouched low bits: 15 x 4 +
    // 3 = 63. The last word's sample 1023 maps to 3069 mod 1024 = 1021.
    EXPECT_EQ(after[1], (15 << 2) | 0x3);
    EXPECT_EQ(after[2], ((1023 * 3) % 1024) << 2);
}

TEST(ApplyLookupTable, PaletteBitmapsChangeThroughThePaletteWithoutARegion) {
    // Entries are blue, green, red and a fourth byte, so entry 1 has red 30. The 9 is there to
    // show that the fourth byte survives.
    PxPaletteEntry palette[4] = {{0, 0, 0, 9}, {10, 20, 30, 9}, {100, 110, 120, 9}, {250, 251, 252, 9}};
    TestBitmap bitmap(4, 1, 2, OrderBgr, ViewTopLeft, palette);
    // One byte holds all four 2-bit pixels, each with a different index, so any rewriting of the
    // row would show in the byte comparison.
    static_cast<uint8_t*>(bitmap->imageData)[0] = 0b00'01'10'11;
    const std::vector<uint8_t> stored = StoredPixels(bitmap);
    // The table has 256 entries although the indices go only to 3, because it is indexed by the
    // palette's color levels. Red 30 becomes 225 and red 252 becomes 3; blue and green stay.
    ASSERT_EQ(Apply(bitmap.get(), InvertingTable(256, 255), LookupRed), StatusSuccess);
    EXPECT_EQ(StoredPixels(bitmap), stored) << "indices stay";
    EXPECT_EQ(bitmap->palette[1].red, 225);
    EXPECT_EQ(bitmap->palette[1].green, 20);
    EXPECT_EQ(bitmap->palette[1].blue, 10);
    EXPECT_EQ(bitmap->palette[3].red, 3);
    EXPECT_EQ(bitmap->palette[3].reserved, 9) << "the fourth byte is kept";

    TestBitmap gray(2, 1, 8, OrderGray);
    gray.SetPixels({Gray(0), Gray(200)});
    ASSERT_EQ(Apply(gray.get(), InvertingTable(256, 255), LookupSamples), StatusSuccess);
    EXPECT_EQ(gray.Pixels(), (std::vector<Pixel>{Gray(255), Gray(55)}));
    // Entry 0 was black and is now white, which shows that the palette took the change and the
    // stored index 0 did not. The inverted ramp still counts as grayscale, as the next check asks.
    EXPECT_EQ(gray->palette[0].green, 255) << "through the palette";
    EXPECT_EQ(IsGrayscaleBitmap(gray.get()), 1);
}

TEST(ApplyLookupTable, EightBitGrayWithoutAFullPaletteChangesThroughItsRows) {
    // A record made by hand around the caller's image: its indices are its levels.
    std::vector<uint8_t> image = {10, 200, 0, 0, 255, 1, 0, 0};
    BitmapDescriptor bitmap{};
    // The record is set up for 2 x 2 pixels of 8 bits, with 168 as the structure size that the
    // calls check. Rows take four bytes, so each has two pixels and two bytes of padding in the
    // image above.
    ASSERT_EQ(InitBitmap(&bitmap, 168, 2, 2, 8), StatusSuccess);
    bitmap.order = OrderGray;
    // The vector keeps ownership of the pixels and has to outlive the calls through this record.
    bitmap.imageData = image.data();
    const std::vector<uint32_t> invert = InvertingTable(256, 255);
    ASSERT_EQ(Apply(&bitmap, invert, LookupSamples), StatusSuccess);
    // The padding stays 0 although the table turns 0 into 255, so only the pixels of each row are
    // mapped.
    EXPECT_EQ(image, (std::vector<uint8_t>{245, 55, 0, 0, 0, 254, 0, 0}));
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = i / 2;
    // ApplyTable256 has to take the same route through the rows: 245 becomes 122, 55 becomes 27
    // and 254 becomes 127, each halved and rounded down.
    ASSERT_EQ(ApplyTable256(&bitmap, table.data(), 0, 0, 100), StatusSuccess);
    EXPECT_EQ(image, (std::vector<uint8_t>{122, 27, 0, 0, 0, 127, 0, 0}));

    // A palette short of some indices: the pixels past it change as well.
    std::vector<PxPaletteEntry> partial(16);
    for (uint8_t i = 0; i < 16; ++i) partial[i] = PxPaletteEntry{i, i, i, 0};
    bitmap.palette = partial.data();
    // Sixteen entries cover the indices 0 to 15. Of the pixels now stored, 122, 27, 0 and 127,
    // only the 0 has a palette entry.
    bitmap.colorCount = 16;
    ASSERT_EQ(Apply(&bitmap, invert, LookupSamples), StatusSuccess);
    // All four are inverted alike: 122 to 133, 27 to 228, 0 to 255 and 127 to 128. Going through
    // the short palette would have reached just one of them.
    EXPECT_EQ(image, (std::vector<uint8_t>{133, 228, 0, 0, 255, 128, 0, 0}));
    EXPECT_EQ(FreeBitmap(&bitmap), StatusSuccess);
}

TEST(ApplyLookupTable, PaletteBitmapsWithARegionChangeThroughTheirRows) {
    TestBitmap bitmap(4, 1, 4, OrderBgr);  // gray ramp 0, 17, ..., 255
    // Two pixels a byte, the left one in the high half, so the row holds the indices 1, 2, 3 and
    // 4.
    static_cast<uint8_t*>(bitmap->imageData)[0] = 0x12;
    static_cast<uint8_t*>(bitmap->imageData)[1] = 0x34;
    // The right edge is exclusive, so the region covers columns 1 and 2. Pixels inside and outside
    // share the palette, and changing an entry could recolor pixels outside; the mapped color must
    // be stored as another index instead.
    bitmap.SetRegion(PxRect{1, 0, 3, 1});
    const std::vector<PxPaletteEntry> before(bitmap->palette, bitmap->palette + 16);
    ASSERT_EQ(Apply(bitmap.get(), InvertingTable(256, 255), LookupSamples), StatusSuccess);
    EXPECT_EQ(std::memcmp(before.data(), bitmap->palette, 16 * sizeof(PxPaletteEntry)), 0) << "palette stays";
    // Inside, level 17 i becomes 255 - 17 i = 17 (15 - i): index 15 - i.
    const auto* bytes = static_cast<const uint8_t*>(bitmap->imageData);
    EXPECT_EQ(bytes[0], 0x1D);  // 1 stays outside, 2 becomes 13
    EXPECT_EQ(bytes[1], 0xC4);  // 3 becomes 12, 4 stays outside
}

TEST(ApplyLookupTable, PixelsOutsideTheRegionAreUntouched) {
    TestBitmap bitmap(3, 3, 48, OrderRgb, ViewBottomLeft);
    std::vector<Pixel> pixels;
    // The samples reach 8 x 3000 = 24000 and fit 16 bits. From pixel 1 on the three channels
    // differ, so swapped channels would show as well as a misplaced region.
    for (uint16_t i = 0; i < 9; ++i) pixels.push_back(Bgr(i * 1000, i * 2000, i * 3000));
    bitmap.SetPixels(pixels);
    TestBitmap mask(3, 3, 8, OrderGray);
    auto* m = static_cast<uint8_t*>(mask->imageData);
    m[0] = 1;                       // (0, 0)
    // Rows of the mask start bytesPerLine apart, which can be more than its three pixels, so the
    // stride is taken from the record and not from the width.
    m[mask->bytesPerLine + 2] = 1;  // (1, 2)
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    ASSERT_EQ(Apply(bitmap.get(), InvertingTable(65536, 65535), LookupSamples), StatusSuccess);
    const std::vector<Pixel> after = bitmap.Pixels();
    for (int32_t i = 0; i < 9; ++i) {
        // Pixel numbers run row by row: (1, 2) is 1 x 3 + 2 = 5. Pixel 5 goes from (5000, 10000,
        // 15000) to (60535, 55535, 50535). Row 0 of the mask has to meet row 0 of the pixels
        // although this bitmap is bottom-up.
        const bool inside = i == 0 || i == 5;
        const Pixel& p = pixels[i];
        const Pixel want = inside ? Bgr(65535 - p.samples[0], 65535 - p.samples[1], 65535 - p.samples[2]) : p;
        EXPECT_EQ(after[i], want) << "pixel " << i;
    }
}

TEST(ApplyLookupTable, ReportsProgressOverItsRange) {
    TestBitmap bitmap(2, 7, 24, OrderBgr);
    {
        // The braces end this recorder before the next one is made, so the calls of the two runs
        // are not mixed.
        CallbackRecorder recorder;
        ASSERT_EQ(ApplyLookupTable(bitmap.get(), InvertingTable(256, 255).data(), 256, LookupSamples, 51, 100),
                  StatusSuccess);
        ExpectProgressWithin(recorder.percents(), 51, 100);
    }
    TestBitmap palette(2, 2, 8, OrderBgr);
    CallbackRecorder recorder;
    // Without a region a palette bitmap changes in one step and not row by row, so the exact list
    // can be asked for: the start and the end of the range and nothing between.
    ASSERT_EQ(ApplyLookupTable(palette.get(), InvertingTable(256, 255).data(), 256, LookupSamples, 10, 30),
              StatusSuccess);
    EXPECT_EQ(recorder.percents(), (std::vector<int32_t>{10, 30}));
}

TEST(ApplyLookupTable, ACancellingCallbackStopsIt) {
    // Call 1 comes before any row is written; call 3 comes while the work is under way.
    for (const int32_t cancelAt : {1, 3}) {
        TestBitmap bitmap(2, 5, 24, OrderBgr);
        bitmap.SetPixels(std::vector<Pixel>(10, Bgr(1, 2, 3)));
        // The recorder answers the given call with -55, and the operation must hand back that very
        // number instead of a status of its own.
        CallbackRecorder recorder(cancelAt, -55);
        EXPECT_EQ(Apply(bitmap.get(), InvertingTable(256, 255), LookupSamples), -55);
        EXPECT_EQ(recorder.percents().size(), static_cast<size_t>(cancelAt)) << "no call after the answer";
        // Pixels are compared only for the first call. By the third some rows may already be
        // mapped, and the test promises nothing about them.
        if (cancelAt == 1) {
            EXPECT_EQ(bitmap.Pixels(), std::vector<Pixel>(10, Bgr(1, 2, 3))) << "stopped before the first row";
        }
    }
    TestBitmap palette(2, 2, 1, OrderBgr);
    const std::vector<PxPaletteEntry> before(palette->palette, palette->palette + 2);
    // An answer of 0 stops the work too and comes back as it is. On the palette path the question
    // must be put before the palette is changed, so both entries are compared with their copy.
    CallbackRecorder recorder(1, 0);
    EXPECT_EQ(Apply(palette.get(), InvertingTable(256, 255), LookupSamples), 0);
    EXPECT_EQ(std::memcmp(before.data(), palette->palette, 2 * sizeof(PxPaletteEntry)), 0);
}

TEST(ApplyLookupTable, Refusals) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    const std::vector<uint32_t> table = InvertingTable(256, 255);
    EXPECT_EQ(Apply(nullptr, table, 0), StatusNullPointer);
    EXPECT_EQ(ApplyLookupTable(bitmap.get(), nullptr, 256, 0, 0, 100), StatusNullPointer);
    EXPECT_EQ(ApplyLookupTable(bitmap.get(), table.data(), 0, 0, 0, 100), StatusInvalidParameter);
    // The accepted modes are 0 to 3 and 256. The values 4 and 255 are the edges of the gap between
    // them.
    EXPECT_EQ(Apply(bitmap.get(), table, 4), StatusInvalidParameter);
    EXPECT_EQ(Apply(bitmap.get(), table, 255), StatusInvalidParameter);
    TestBitmap gray32(2, 2, 32, OrderGray);
    EXPECT_EQ(Apply(gray32.get(), table, 0), StatusGray32NotSupported);
    // The record has to state its exact size, 168. The field is put back two lines later because
    // the bitmap is used again below.
    bitmap->structSize = 167;
    EXPECT_EQ(Apply(bitmap.get(), table, 0), StatusInvalidStructSize);
    bitmap->structSize = 168;
    // Black pixels would be white after one pass through the inverting table, so this shows that
    // no refused call had written before it noticed the error.
    EXPECT_EQ(bitmap.Pixels(), std::vector<Pixel>(4, Bgr(0, 0, 0)));
}

TEST(ApplyLookupTable, FailuresPassThroughAndLeakNothing) {
    const std::vector<uint32_t> table = InvertingTable(256, 255);
    // The scenario builds everything anew on each run and calls arm() last before the tested call,
    // so that the injected failure falls in that call and not in the setup. Its return value is
    // the status that gets checked.
    auto scenario = [&table](const std::function<void()>& arm) {
        TestBitmap bitmap(3, 4, 24, OrderBgr);
        bitmap.SetRegion(PxRect{1, 1, 3, 3});
        arm();
        return Apply(bitmap.get(), table, LookupSamples);
    };
    ExpectAllocationFailures(scenario);
    // Each kind of row access is made to fail in turn, covering an error before the first row,
    // while reading and while writing back.
    for (const auto call : {px::testing::RowCall::Open, px::testing::RowCall::Begin, px::testing::RowCall::Read,
                            px::testing::RowCall::Write}) {
        ExpectRowFailures(call, scenario);
    }
    // A palette bitmap without a region takes a different route, through its palette, and so needs
    // its own run.
    ExpectAllocationFailures([&table](const std::function<void()>& arm) {
        TestBitmap palette(3, 4, 8, OrderBgr);
        arm();
        return Apply(palette.get(), table, LookupSamples);
    });
}

// ---- Table sizing ---------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    // lowBit and highBit bound the significant bits of deep gray samples, both inclusive: 2 to 11
    // gives 2^10 = 1024 entries and 0 to 8 gives 512. The pair 0 and -1 in the cases below marks
    // no such range, and the bit depth alone decides.
    int32_t lowBit;
    int32_t highBit;
    uint32_t entries;
};

class TableSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TableSize, FollowsTheSampleRange) {
    const SizeCase& c = GetParam();
    TestBitmap bitmap(2, 2, c.bitsPerPixel, c.order);
    bitmap->lowBit = c.lowBit;
    bitmap->highBit = c.highBit;
    EXPECT_EQ(LookupTableSize(bitmap.get()), c.entries);
    uint32_t* table = nullptr;
    uint32_t count = 0;
    // Taken after the bitmap exists, since the bitmap may hold tracked blocks too. The check below
    // then asks for exactly one more block, the table.
    const int64_t before = px::testing::LiveTrackedBlocks();
    ASSERT_EQ(AllocBitmapLookupTable(bitmap.get(), &table, &count), StatusSuccess);
    EXPECT_EQ(count, c.entries);
    ASSERT_NE(table, nullptr);
    // Writing to the last entry lets a memory checker catch a block smaller than the reported
    // count.
    table[count - 1] = 1;  // every entry is there
    EXPECT_EQ(px::testing::LiveTrackedBlocks(), before + 1);
    // The table belongs to the caller, who gives it back with FreeTracked.
    FreeTracked(table);
}

// Color and palette bitmaps are sized by the range of a color sample and not by the bits of a
// pixel: 16-bit 555 color and 4-bit palettes both take 256 entries, since tables are indexed by
// 8-bit levels there.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableSize,
    ::testing::Values(SizeCase{"Bgr48", 48, OrderBgr, 0, -1, 65536}, SizeCase{"Rgb64", 64, OrderRgb, 0, -1, 65536},
                      SizeCase{"Bgr24", 24, OrderBgr, 0, -1, 256}, SizeCase{"Bgr32", 32, OrderBgr, 0, -1, 256},
                      SizeCase{"Color555", 16, OrderBgr, 0, -1, 256}, SizeCase{"Palette4", 4, OrderBgr, 0, -1, 256},
                      SizeCase{"Palette8", 8, OrderBgr, 0, -1, 256}, SizeCase{"Gray8", 8, OrderGray, 0, -1, 256},
                      SizeCase{"Gray12", 12, OrderGray, 0, -1, 4096}, SizeCase{"Gray16", 16, OrderGray, 0, -1, 65536},
                      SizeCase{"Gray16TenBits", 16, OrderGray, 2, 11, 1024},
                      SizeCase{"Gray12NineBits", 12, OrderGray, 0, 8, 512},
                      SizeCase{"Gray16AllBits", 16, OrderGray, 0, 15, 65536},
                      // A span that does not fit in 32 bits takes the whole 16-bit range.
                      SizeCase{"Gray16SpanPastInt", 16, OrderGray, INT32_MIN, INT32_MAX, 65536},
                      // Significant bits name deep samples only: 8-bit gray keeps its 256 values.
                      SizeCase{"Gray8SignificantBitsIgnored", 8, OrderGray, 0, 2, 256}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The palette path maps all 256 entries of an 8-bit gray bitmap through a
// table of LookupTableSize entries: significant bits set on the record must
// not make that table smaller.
TEST(TableSize, EightBitGrayPalettePathIgnoresSignificantBits) {
    TestBitmap marked(4, 1, 8, OrderGray);
    TestBitmap plain(4, 1, 8, OrderGray);
    const std::vector<Pixel> pixels = {Gray(0), Gray(100), Gray(200), Gray(255)};
    marked.SetPixels(pixels);
    plain.SetPixels(pixels);
    // Bits 0 to 2 would mean a table of 2^3 = 8 entries if they were honored, far too few for the
    // levels 100, 200 and 255 used here.
    marked->lowBit = 0;
    marked->highBit = 2;
    ASSERT_EQ(Px_ContBrightIntBitmap(marked.get(), 0, 300, 0), StatusSuccess);
    ASSERT_EQ(Px_ContBrightIntBitmap(plain.get(), 0, 300, 0), StatusSuccess);
    // Compared with an unmarked twin rather than with fixed numbers, so the test asks only that
    // the bit fields make no difference and not which curve the operation uses.
    EXPECT_EQ(marked.Pixels(), plain.Pixels());
}

TEST(AllocBitmapLookupTable, Refusals) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    uint32_t* table = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(AllocBitmapLookupTable(nullptr, &table, &count), StatusNullPointer);
    EXPECT_EQ(AllocBitmapLookupTable(bitmap.get(), nullptr, &count), StatusNullPointer);
    EXPECT_EQ(AllocBitmapLookupTable(bitmap.get(), &table, nullptr), StatusNullPointer);
    bitmap->structSize = 167;
    EXPECT_EQ(AllocBitmapLookupTable(bitmap.get(), &table, &count), StatusInvalidStructSize);
    bitmap->structSize = 168;
    // Makes the next allocation fail, which is the table's own. It is set after the bitmap was
    // built, so that the setup is not hit.
    px::testing::FailAllocation(1);
    EXPECT_EQ(AllocBitmapLookupTable(bitmap.get(), &table, &count), StatusNoMemory);
    // The pointer started as null, so this covers all the refused calls above: none of them may
    // leave an address behind that a caller could use or free.
    EXPECT_EQ(table, nullptr);
}

// ---- Signed tables ------------------------------------------------------------------------

// A table built for offset samples (0 = the most negative value): a curve
// that is neither symmetric nor monotonic at the ends.
std::vector<uint32_t> OffsetCurve(uint32_t n) {
    std::vector<uint32_t> table(n);
    for (uint32_t u = 0; u < n; ++u) {
        const uint64_t squared = static_cast<uint64_t>(u) * u / (n - 1);
        // The first eighth falls and the rest rises as a square. For 256 entries, 31 gives 224, 32
        // gives 1024 / 255 = 4 and 255 gives 255, so halves exchanged wrongly or read in reverse
        // cannot pass by symmetry.
        table[u] = u < n / 8 ? n - 1 - u : static_cast<uint32_t>(squared);
    }
    return table;
}

// The stored two's-complement pattern that the curve gives a stored pattern.
uint32_t SignedResult(const std::vector<uint32_t>& curve, uint32_t pattern) {
    // The size is held as a signed 64-bit number so that the subtractions below can go negative
    // instead of wrapping.
    const auto n = static_cast<int64_t>(curve.size());
    const int64_t value = pattern < n / 2 ? pattern : static_cast<int64_t>(pattern) - n;
    // The sample is moved up by n / 2 to index the curve, and the result is moved down again. With
    // n = 256, pattern 0xFF is -1 and index 127; the curve gives 16129 / 255 = 63, which is -65
    // and is stored as 191.
    const int64_t result = static_cast<int64_t>(curve[static_cast<size_t>(value + n / 2)]) - n / 2;
    return static_cast<uint32_t>(result < 0 ? result + n : result);
}

TEST(AdjustTableForSigned, IndexesAndValuesByTwosComplementPatterns) {
    for (const uint32_t n : {256u, 4096u, 65536u}) {
        const std::vector<uint32_t> curve = OffsetCurve(n);
        std::vector<uint32_t> table = curve;
        // The adjustment works in place, so the untouched curve is kept as the reference from
        // which SignedResult computes each expected entry.
        AdjustTableForSigned(table.data(), n);
        for (uint32_t p = 0; p < n; ++p) ASSERT_EQ(table[p], SignedResult(curve, p)) << "n " << n << " pattern " << p;
    }
}

TEST(AdjustTableForSigned, AnAdjustedTableGivesTheSignedResultsOnABitmap) {
    const std::vector<uint32_t> curve = OffsetCurve(65536);
    std::vector<uint32_t> table = curve;
    AdjustTableForSigned(table.data(), 65536);
    TestBitmap bitmap(5, 1, 16, OrderGray);
    bitmap->flags |= FlagSignedSamples;
    // Both ends of the signed range and the three values around zero, where the stored pattern
    // jumps from 65535 to 0.
    const int16_t values[5] = {-32768, -1, 0, 1, 32767};
    std::memcpy(bitmap->imageData, values, sizeof values);
    ASSERT_EQ(Apply(bitmap.get(), table, LookupSamples), StatusSuccess);
    uint16_t after[5] = {};
    std::memcpy(after, bitmap->imageData, sizeof after);
    for (int i = 0; i < 5; ++i) {
        // The cast turns the negative value into its stored pattern, -1 into 65535, which is what
        // SignedResult expects.
        EXPECT_EQ(after[i], SignedResult(curve, static_cast<uint16_t>(values[i]))) << "sample " << values[i];
    }

    // 8-bit gray goes through its palette with the same table.
    const std::vector<uint32_t> curve8 = OffsetCurve(256);
    std::vector<uint32_t> table8 = curve8;
    AdjustTableForSigned(table8.data(), 256);
    TestBitmap gray(3, 1, 8, OrderGray);
    gray->flags |= FlagSignedSamples;
    // By the curve of 256 entries, -128 takes index 0 and becomes 127, -1 becomes -65 (pattern
    // 191) and 5 takes index 133 and becomes -59 (pattern 197).
    gray.SetPixels({Gray(0x80), Gray(0xFF), Gray(0x05)});  // -128, -1, 5
    ASSERT_EQ(Apply(gray.get(), table8, LookupSamples), StatusSuccess);
    EXPECT_EQ(gray.Pixels(), (std::vector<Pixel>{Gray(static_cast<uint16_t>(SignedResult(curve8, 0x80))),
                                                 Gray(static_cast<uint16_t>(SignedResult(curve8, 0xFF))),
                                                 Gray(static_cast<uint16_t>(SignedResult(curve8, 0x05)))}));
}

// ---- Straight lines -----------------------------------------------------------------------

TEST(FillLinearRange, EntriesLieOnTheLineThroughBothEnds) {
    struct Case {
        int32_t first;
        // The end is exclusive: endValue is the height of the line at this index, which is not
        // itself written. Case{0, 4, 0, 10} has 0, 2.5, 5 and 7.5 as its exact heights and never
        // stores the 10.
        int32_t end;
        int32_t startValue;
        int32_t endValue;
    };
    for (const Case c : {Case{0, 4, 0, 10}, Case{2, 6, 100, 0}, Case{0, 256, 0, 4096}, Case{10, 13, 7, 8},
                         Case{0, 7, 255, 0}, Case{3, 4, 50, 90}}) {
        // Longer than the longest range, 256, and filled with a marker, so that a write before the
        // first entry or at the end index shows.
        std::vector<uint32_t> table(300, 0xDEAD);
        FillLinearRange(c.first, c.end, c.startValue, c.endValue, table.data());
        for (int32_t i = 0; i < 300; ++i) {
            if (i < c.first || i >= c.end) {
                ASSERT_EQ(table[i], 0xDEADu) << "entry " << i << " is outside the range";
                continue;
            }
            // Computed in floating point so that the division keeps its fraction. The tolerance of
            // one half accepts a halfway value rounded either way, 2.5 as 2 or 3, but not an entry
            // one step off.
            const double exact =
                c.startValue + static_cast<double>(c.endValue - c.startValue) * (i - c.first) / (c.end - c.first);
            EXPECT_NEAR(static_cast<double>(table[i]), exact, 0.5) << "entry " << i;
        }
    }
}

TEST(FillLinearRange, NegativeValuesBecomeZeroAndNothingIsWrittenOutside) {
    std::vector<uint32_t> storage(8, 0xDEAD);
    // The table starts two entries into the storage, so a write to index -1 or -2 lands in memory
    // the test owns and can inspect.
    uint32_t* table = storage.data() + 2;
    FillLinearRange(0, 4, -10, 10, table);  // -10, -5, 0, 5
    EXPECT_EQ((std::vector<uint32_t>(table, table + 4)), (std::vector<uint32_t>{0, 0, 0, 5}));
    storage.assign(8, 0xDEAD);
    // The slope comes from the whole range, (40 - 0) / 4 = 10 an entry, and only then are the
    // negative indices skipped. Starting the line at index 0 would give 0 and 20 instead of 20 and
    // 30.
    FillLinearRange(-2, 2, 0, 40, table);  // the line has 0 at -2: entries 0 and 1 are 20 and 30
    EXPECT_EQ(storage, (std::vector<uint32_t>{0xDEAD, 0xDEAD, 20, 30, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD}));
    // An empty range and a reversed one write nothing. The entry checked afterwards, storage[5],
    // is table[3], where the empty range would have begun.
    FillLinearRange(3, 3, 0, 9, table);
    FillLinearRange(4, 1, 0, 9, table);
    EXPECT_EQ(storage[5], 0xDEADu);
}

// ---- Histograms ------------------------------------------------------------------------------

std::vector<uint32_t> Counts(std::initializer_list<std::pair<uint32_t, uint32_t>> nonzero, uint32_t n) {
    std::vector<uint32_t> counts(n, 0);
    // Values not listed stay 0, so a comparison with the result also catches counts in unexpected
    // places. A value listed twice would keep its last count; the lists here have none.
    for (const auto& [value, count] : nonzero) counts[value] = count;
    return counts;
}

TEST(ChannelHistogram, CountsTheSelectedChannels) {
    TestBitmap bitmap(2, 2, 32, OrderBgr);
    bitmap.SetPixels({Bgr(1, 2, 3, 9), Bgr(1, 5, 3, 9), Bgr(7, 2, 3, 9), Bgr(1, 2, 200, 9)});
    // Filled with a nonzero number because the call must clear the histogram itself. The later
    // calls reuse the vector and depend on that too.
    std::vector<uint32_t> histogram(256, 0xEE);  // counts start from zero
    ASSERT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 256, HistogramRed, 0, 100), StatusSuccess);
    EXPECT_EQ(histogram, Counts({{3, 3}, {200, 1}}, 256));
    ASSERT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 256, HistogramGreen, 0, 100), StatusSuccess);
    EXPECT_EQ(histogram, Counts({{2, 3}, {5, 1}}, 256));
    ASSERT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 256, HistogramBlue, 0, 100), StatusSuccess);
    EXPECT_EQ(histogram, Counts({{1, 3}, {7, 1}}, 256));
    ASSERT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 256, HistogramAllChannels, 0, 100), StatusSuccess);
    // The three channels share one histogram, so four pixels give twelve counts. The fourth
    // samples, all 9, would show up as an entry at 9.
    EXPECT_EQ(histogram, Counts({{1, 3}, {7, 1}, {2, 3}, {5, 1}, {3, 3}, {200, 1}}, 256))
        << "the fourth sample is not counted";

    // The region is column 1 of both rows, that is the second and fourth pixels, with red 3 and
    // 200.
    bitmap.SetRegion(PxRect{1, 0, 2, 2});
    ASSERT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 256, HistogramRed, 0, 100), StatusSuccess);
    EXPECT_EQ(histogram, Counts({{3, 1}, {200, 1}}, 256));

    std::vector<uint32_t> small(100, 0xEE);
    // The red value 200 lies past the 100 entries. It is dropped without an error and must not be
    // added to the last entry.
    ASSERT_EQ(GetChannelHistogram(bitmap.get(), small.data(), 100, HistogramRed, 0, 100), StatusSuccess);
    EXPECT_EQ(small, Counts({{3, 1}}, 100)) << "values beyond the histogram are not counted";
}

TEST(ChannelHistogram, DeepAndPaletteBitmapsCountStoredValues) {
    TestBitmap gray12(3, 1, 12, OrderGray);
    gray12.SetPixels({Gray(4095 * 16), Gray(7 * 16), Gray(7 * 16)});
    std::vector<uint32_t> histogram(4096);
    // The index is the stored sample: Gray(7 x 16) is counted at 7 and not at 112.
    ASSERT_EQ(GetChannelHistogram(gray12.get(), histogram.data(), 4096, 0, 0, 100), StatusSuccess);
    EXPECT_EQ(histogram, Counts({{4095, 1}, {7, 2}}, 4096));

    TestBitmap gray16(2, 1, 16, OrderGray);
    gray16.SetPixels({Gray(65535), Gray(300)});
    std::vector<uint32_t> wide(65536);
    ASSERT_EQ(GetChannelHistogram(gray16.get(), wide.data(), 65536, 0, 0, 100), StatusSuccess);
    EXPECT_EQ(wide, Counts({{65535, 1}, {300, 1}}, 65536));

    // 8-bit gray is counted through its palette.
    TestBitmap gray8(2, 1, 8, OrderGray);
    PxPaletteEntry inverted[256];
    for (int i = 0; i < 256; ++i) inverted[i] = {uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
    // The call returns how many entries it set. Both pixels have index 0, which now stands for
    // level 255, so the count belongs at 255 and not at 0.
    ASSERT_EQ(PutBitmapColors(gray8.get(), 0, 256, inverted), 256);
    std::vector<uint32_t> levels(256);
    ASSERT_EQ(GetChannelHistogram(gray8.get(), levels.data(), 256, 0, 0, 100), StatusSuccess);
    EXPECT_EQ(levels, Counts({{255, 2}}, 256));
}

TEST(ChannelHistogram, RefusalsProgressAndFailures) {
    TestBitmap bitmap(2, 4, 24, OrderBgr);
    std::vector<uint32_t> histogram(256);
    EXPECT_EQ(GetChannelHistogram(nullptr, histogram.data(), 256, 0, 0, 100), StatusNullPointer);
    EXPECT_EQ(GetChannelHistogram(bitmap.get(), nullptr, 256, 0, 0, 100), StatusNullPointer);
    EXPECT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 0, 0, 0, 100), StatusInvalidParameter);
    // Selectors run from 0 to 3, which makes 4 the first one refused.
    EXPECT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 256, 4, 0, 100), StatusInvalidParameter);
    {
        CallbackRecorder recorder;
        ASSERT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 256, 0, 0, 50), StatusSuccess);
        ExpectProgressWithin(recorder.percents(), 0, 50);
    }
    {
        // The second progress call answers -9, so the operation stops in the middle and returns
        // that number.
        CallbackRecorder recorder(2, -9);
        EXPECT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 256, 0, 0, 50), -9);
    }
    auto scenario = [](const std::function<void()>& arm) {
        TestBitmap source(3, 3, 48, OrderBgr);
        std::vector<uint32_t> counts(65536);
        arm();
        return GetChannelHistogram(source.get(), counts.data(), 65536, 0, 0, 100);
    };
    ExpectAllocationFailures(scenario);
    ExpectRowFailures(px::testing::RowCall::Read, scenario);
    ExpectRowFailures(px::testing::RowCall::Open, scenario);
}

// ---- Histograms: the counters against a count of the pixels ---------------------------

// The samples a selector counts (0 all, 1 red, 2 green, 3 blue; the one
// sample of gray pixels), counted from the pixels the row access shows
// inside the region.
std::vector<uint32_t> CountedPixels(TestBitmap& bitmap, uint32_t selector, uint32_t n) {
    const std::vector<Pixel> pixels = bitmap.Pixels();
    const bool gray = SamplesOf(bitmap.get()) == 1;
    const bool region = BitmapHasRegion(bitmap.get()) != 0;
    std::vector<uint32_t> counts(n, 0);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        for (int32_t x = 0; x < bitmap->width; ++x) {
            // The region test takes the row first and then the column. The order matters as soon
            // as a picture is not square.
            if (region && IsPointInRegion(bitmap.get(), y, x) == 0) continue;
            const Pixel& pixel = pixels[static_cast<size_t>(y) * bitmap->width + x];
            for (int32_t c = 0; c < 3; ++c) {
                // Pixels hold blue, green and red at 0, 1 and 2 while the selectors count red as
                // 1, green as 2 and blue as 3, so 3 - selector is the sample's position. Gray
                // pixels count their one sample whatever the selector.
                const bool counted = gray ? c == 0 : selector == 0 || static_cast<int32_t>(3 - selector) == c;
                // Values at or past n are left out, the same rule as in the histogram under test,
                // so this count also serves for the small histogram of 100 entries.
                if (counted && pixel.samples[c] < n) ++counts[pixel.samples[c]];
            }
        }
    }
    return counts;
}

// Odd widths (rows of an odd number of bytes), masks of several runs a row,
// and pictures of more than a million samples, which count byte pairs.
std::vector<fast::GeometryCase> CountingCases() {
    // The large cases are 1031 x 1020 = 1,051,620 samples of gray and 613 x 580 x 3 = 1,066,620 of
    // color. Shrinking them can bring them under the size that pairs need, and the test would
    // still pass without covering that path.
    std::vector<fast::GeometryCase> cases = {
        {"Gray8Width37", {"", 8, OrderGray}, 37, 3, ViewTopLeft, false},
        {"Gray8Width77Masked", {"", 8, OrderGray}, 77, 4, ViewBottomLeft, true},
        {"Gray8Width1031Pairs", {"", 8, OrderGray}, 1031, 1020, ViewTopLeft, false},
        {"Bgr24Width613Pairs", {"", 24, OrderBgr}, 613, 580, ViewBottomLeft, false},
        {"Bgr24Width611PairsMasked", {"", 24, OrderBgr}, 611, 580, ViewTopLeft, true},
        {"Bgr32Width520Masked", {"", 32, OrderBgr}, 520, 520, ViewTopLeft, true},
        {"Palette4Width33Masked", {"", 4, OrderBgr}, 33, 3, ViewTopLeft, true},
    };
    // The shared color cases follow, so layouts added for other tests are counted here as well.
    for (const fast::GeometryCase& c : fast::ColorGeometryCases()) cases.push_back(c);
    return cases;
}

class CountingGeometry : public ::testing::TestWithParam<fast::GeometryCase> {};

TEST_P(CountingGeometry, EverySelectorCountsThePixelsBothWays) {
    TestBitmap bitmap = fast::GeometryBitmap(GetParam());
    // Only 16-bit samples need 65536 entries. Palette bitmaps have 256 because their colors are
    // counted and not their indices.
    const uint32_t n = BitsOf(bitmap.get()) == 16 ? 65536 : 256;
    for (const uint32_t selector : {0u, 1u, 2u, 3u}) {
        const std::vector<uint32_t> want = CountedPixels(bitmap, selector, n);
        for (const bool enabled : {true, false}) {
            // The switch holds for this scope, one turn of the loop, so the fast and plain runs do
            // not affect each other or later tests.
            fast::FastPaths paths(enabled);
            std::vector<uint32_t> histogram(n, 0xEE);
            ASSERT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), n, selector, 0, 100), StatusSuccess);
            EXPECT_EQ(histogram, want) << "selector " << selector << (enabled ? ", fast" : ", plain");
        }
    }
    // A histogram shorter than the sample range is tried on 8-bit samples only, with the values
    // 100 to 255 left out.
    if (n == 256) {
        // A smaller histogram leaves the values beyond it out.
        std::vector<uint32_t> want = CountedPixels(bitmap, 0, 100);
        for (const bool enabled : {true, false}) {
            fast::FastPaths paths(enabled);
            std::vector<uint32_t> small(100, 0xEE);
            ASSERT_EQ(GetChannelHistogram(bitmap.get(), small.data(), 100, 0, 0, 100), StatusSuccess);
            EXPECT_EQ(small, want) << (enabled ? "fast" : "plain");
        }
    }
}

TEST_P(CountingGeometry, ThreeHistogramsInOnePassAreTheChannelCounts) {
    TestBitmap bitmap = fast::GeometryBitmap(GetParam());
    const uint32_t n = BitsOf(bitmap.get()) == 16 ? 65536 : 256;
    for (const bool enabled : {true, false}) {
        fast::FastPaths paths(enabled);
        std::vector<uint32_t> blue(n, 0xEE), green(n, 0xEE), red(n, 0xEE);
        // The array's order is blue, green, red, unlike the selectors' order. For gray bitmaps all
        // three expected counts are the same, since each selector counts the one sample.
        uint32_t* const histograms[3] = {blue.data(), green.data(), red.data()};
        ASSERT_EQ(GetChannelHistograms(bitmap.get(), histograms, n, 0, 100), StatusSuccess);
        EXPECT_EQ(blue, CountedPixels(bitmap, HistogramBlue, n)) << (enabled ? "fast" : "plain");
        EXPECT_EQ(green, CountedPixels(bitmap, HistogramGreen, n)) << (enabled ? "fast" : "plain");
        EXPECT_EQ(red, CountedPixels(bitmap, HistogramRed, n)) << (enabled ? "fast" : "plain");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CountingGeometry, ::testing::ValuesIn(CountingCases()), CaseName<fast::GeometryCase>);

TEST(ChannelHistograms, RefusalsProgressAndFailures) {
    TestBitmap bitmap(2, 4, 24, OrderBgr);
    std::vector<uint32_t> a(256), b(256), c(256);
    uint32_t* const histograms[3] = {a.data(), b.data(), c.data()};
    // The gap is in the middle, so checking only the array or its first pointer would not find it.
    uint32_t* const missing[3] = {a.data(), nullptr, c.data()};
    EXPECT_EQ(GetChannelHistograms(nullptr, histograms, 256, 0, 100), StatusNullPointer);
    EXPECT_EQ(GetChannelHistograms(bitmap.get(), nullptr, 256, 0, 100), StatusNullPointer);
    EXPECT_EQ(GetChannelHistograms(bitmap.get(), missing, 256, 0, 100), StatusNullPointer);
    EXPECT_EQ(GetChannelHistograms(bitmap.get(), histograms, 0, 0, 100), StatusInvalidParameter);
    {
        CallbackRecorder recorder;
        ASSERT_EQ(GetChannelHistograms(bitmap.get(), histograms, 256, 0, 50), StatusSuccess);
        ExpectProgressWithin(recorder.percents(), 0, 50);
    }
    {
        CallbackRecorder recorder(2, -9);
        EXPECT_EQ(GetChannelHistograms(bitmap.get(), histograms, 256, 0, 50), -9);
    }
    for (const int32_t bits : {24, 48}) {
        auto scenario = [bits](const std::function<void()>& arm) {
            TestBitmap source(3, 3, bits, OrderBgr);
            // The histogram must match the sample depth, so each of the two depths gets buffers of
            // its own size before arm() is called.
            const uint32_t n = bits == 48 ? 65536 : 256;
            std::vector<uint32_t> x(n), y(n), z(n);
            uint32_t* const counts[3] = {x.data(), y.data(), z.data()};
            arm();
            return GetChannelHistograms(source.get(), counts, n, 0, 100);
        };
        ExpectAllocationFailures(scenario);
        ExpectRowFailures(px::testing::RowCall::Read, scenario);
    }
}

// ---- Three channel tables in one pass ------------------------------------------------------

// Tables of n entries that move every channel differently, some entries
// past the top (limited to it).
std::vector<uint32_t> ChannelTable(uint32_t n, uint32_t channel) {
    std::vector<uint32_t> table(n);
    for (uint32_t i = 0; i < n; ++i) {
        switch (channel) {
            case LookupRed:
                // The remainder can reach n + 39. With n = 256, index 41 gives 290, which is
                // limited to 255, and index 42 gives 297 mod 296 = 1.
                table[i] = (i * 7 + 3) % (n + 40);
                break;
            case LookupGreen:
                table[i] = n - 1 - i;
                break;
            default:
                // Stays below the top: for n = 256 it runs from 85 to 127 + 85 = 212. Neighboring
                // indices share an entry, so this table cannot be undone, unlike the green one.
                table[i] = i / 2 + n / 3;
                break;
        }
    }
    return table;
}

int32_t ThroughChannelTables(BitmapDescriptor* bitmap, bool onePass) {
    const uint32_t n = LookupTableSize(bitmap);
    const std::vector<uint32_t> red = ChannelTable(n, LookupRed);
    const std::vector<uint32_t> green = ChannelTable(n, LookupGreen);
    const std::vector<uint32_t> blue = ChannelTable(n, LookupBlue);
    if (onePass) return ApplyChannelLookupTables(bitmap, red.data(), green.data(), blue.data(), n, 0, 100);
    // The order counts for gray bitmaps, where every single-channel mode maps the same sample: 0
    // becomes 3 by the red table, 252 by the green and 126 + 85 = 211 by the blue. The single pass
    // has to chain the tables in this same order. Naming the pair's type once lets the other
    // braces follow it.
    for (const auto& [table, mode] : {std::pair{&red, LookupRed}, {&green, LookupGreen}, {&blue, LookupBlue}}) {
        if (const int32_t status = ApplyLookupTable(bitmap, table->data(), n, mode, 0, 100); status != StatusSuccess) {
            return status;
        }
    }
    return StatusSuccess;
}

class ChannelTablesGeometry : public ::testing::TestWithParam<fast::GeometryCase> {};

// One pass with the three tables gives the bytes and palette of the three
// single-channel calls, on the fast paths and the plain ones.
TEST_P(ChannelTablesGeometry, OnePassIsTheThreeCallsInTurn) {
    for (const bool enabled : {true, false}) {
        fast::FastPaths paths(enabled);
        // Two equal bitmaps made from the same case, one for each way, since both ways change
        // their bitmap in place.
        TestBitmap together = fast::GeometryBitmap(GetParam());
        TestBitmap inTurn = fast::GeometryBitmap(GetParam());
        ASSERT_EQ(ThroughChannelTables(together.get(), true), StatusSuccess);
        ASSERT_EQ(ThroughChannelTables(inTurn.get(), false), StatusSuccess);
        EXPECT_EQ(fast::FirstDifference(together, inTurn), "") << (enabled ? "fast" : "plain");
        // Only palette bitmaps have entries to compare. Equal indices alone would not prove equal
        // colors, because without a region the change goes to the palette.
        if (together->palette != nullptr) {
            EXPECT_EQ(std::memcmp(together->palette, inTurn->palette, sizeof(PxPaletteEntry) * together->colorCount),
                      0);
        }
    }
}

std::vector<fast::GeometryCase> ChannelTableCases() {
    // To the shared color cases come gray ones, where the three tables act on one sample, and
    // palette ones with and without a mask, which change through the rows and through the palette.
    std::vector<fast::GeometryCase> cases = fast::ColorGeometryCases();
    cases.push_back({"Gray8Width37", {"", 8, OrderGray}, 37, 3, ViewTopLeft, false});
    cases.push_back({"Gray16Width45Masked", {"", 16, OrderGray}, 45, 3, ViewTopLeft, true});
    cases.push_back({"Palette8Width41", {"", 8, OrderBgr}, 41, 3, ViewTopLeft, false});
    cases.push_back({"Palette4Width33Masked", {"", 4, OrderBgr}, 33, 3, ViewTopLeft, true});
    cases.push_back({"Bgr24Width300", {"", 24, OrderBgr}, 300, 40, ViewBottomLeft, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelTablesGeometry, ::testing::ValuesIn(ChannelTableCases()),
                         CaseName<fast::GeometryCase>);

TEST(ApplyChannelLookupTables, RefusalsProgressAndFailures) {
    TestBitmap bitmap(2, 4, 24, OrderBgr);
    const std::vector<uint32_t> table = InvertingTable(256, 255);
    const uint32_t* t = table.data();
    EXPECT_EQ(ApplyChannelLookupTables(nullptr, t, t, t, 256, 0, 100), StatusNullPointer);
    // A null in the middle place, with valid tables on both sides, shows that each pointer is
    // checked and not just the first.
    EXPECT_EQ(ApplyChannelLookupTables(bitmap.get(), t, nullptr, t, 256, 0, 100), StatusNullPointer);
    EXPECT_EQ(ApplyChannelLookupTables(bitmap.get(), t, t, t, 0, 0, 100), StatusInvalidParameter);
    {
        CallbackRecorder recorder;
        ASSERT_EQ(ApplyChannelLookupTables(bitmap.get(), t, t, t, 256, 40, 90), StatusSuccess);
        ExpectProgressWithin(recorder.percents(), 40, 90);
    }
    {
        // Taken after the successful run above, so it holds inverted pixels. Cancelling at the
        // first call must leave exactly these bytes.
        const std::vector<uint8_t> before = StoredPixels(bitmap);
        CallbackRecorder recorder(1, -9);
        EXPECT_EQ(ApplyChannelLookupTables(bitmap.get(), t, t, t, 256, 0, 100), -9);
        EXPECT_EQ(StoredPixels(bitmap), before) << "stopped before the first row";
    }
    for (const int32_t bits : {24, 48}) {
        auto scenario = [bits](const std::function<void()>& arm) {
            TestBitmap source(3, 3, bits, OrderBgr);
            arm();
            // The one-pass branch, with tables sized by LookupTableSize, so the same scenario
            // serves 8-bit and 16-bit samples.
            return ThroughChannelTables(source.get(), true);
        };
        ExpectAllocationFailures(scenario);
        ExpectRowFailures(px::testing::RowCall::Read, scenario);
        ExpectRowFailures(px::testing::RowCall::Write, scenario);
    }
}

TEST(Histogram256, CountsBrightnessOnAnEightBitScale) {
    TestBitmap color(3, 1, 24, OrderBgr);
    // (2 red + 5 green + blue) / 8: (0 + 0 + 255) / 8 = 31, (2 x 255) / 8 = 63, (5 x 100 + 7) / 8 = 63.
    color.SetPixels({Bgr(255, 0, 0), Bgr(0, 0, 255), Bgr(7, 100, 0)});
    // Starts at 5 in every entry, so a call that added to old counts instead of clearing them
    // would fail.
    std::vector<uint32_t> histogram(256, 5);
    ASSERT_EQ(GetHistogram256(color.get(), histogram.data(), 0, 0, 100), StatusSuccess);
    EXPECT_EQ(histogram, Counts({{31, 1}, {63, 2}}, 256));

    // Deep samples v x 257 are the 8-bit value v.
    TestBitmap deep(2, 1, 48, OrderRgb);
    // 257 times a byte repeats it in both halves of the word: 40 x 257 is 0x2828. Equal channels
    // keep their value, since the weights 2, 5 and 1 add up to 8.
    deep.SetPixels({Bgr(40 * 257, 40 * 257, 40 * 257), Bgr(255 * 257, 255 * 257, 255 * 257)});
    ASSERT_EQ(GetHistogram256(deep.get(), histogram.data(), 0, 0, 100), StatusSuccess);
    EXPECT_EQ(histogram, Counts({{40, 1}, {255, 1}}, 256));

    TestBitmap gray(3, 1, 16, OrderGray);
    gray.SetPixels({Gray(0), Gray(128 * 257), Gray(128 * 257)});
    // Leaves out the first column, whose sample 0 would otherwise appear as a count at 0.
    gray.SetRegion(PxRect{1, 0, 3, 1});
    ASSERT_EQ(GetHistogram256(gray.get(), histogram.data(), 0, 0, 100), StatusSuccess);
    EXPECT_EQ(histogram, Counts({{128, 2}}, 256));

    // The third argument has to be 0; any use of 1 is refused here and in ApplyTable256.
    EXPECT_EQ(GetHistogram256(gray.get(), histogram.data(), 1, 0, 100), StatusInvalidParameter);
    EXPECT_EQ(GetHistogram256(gray.get(), nullptr, 0, 0, 100), StatusNullPointer);
}

TEST(ApplyTable256, MapsEveryChannelAndDeepSamplesByTheirHighByte) {
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = (i * 7) % 256;
    // Overrides the formula's entry for 0x12, 18 x 7 = 126, with a byte easy to recognize when it
    // is repeated in a deep sample.
    table[0x12] = 0xAB;
    table[0x40] = 999;  // limited to 255

    TestBitmap color(2, 1, 32, OrderBgr);
    color.SetPixels({Bgr(1, 2, 0x40, 77), Bgr(0x12, 0, 255, 78)});
    ASSERT_EQ(ApplyTable256(color.get(), table.data(), 0, 0, 100), StatusSuccess);
    EXPECT_EQ(color.Pixels(), (std::vector<Pixel>{Bgr(7, 14, 255, 77), Bgr(0xAB, 0, (255 * 7) % 256, 78)}));

    TestBitmap deep(2, 1, 64, OrderBgr);
    deep.SetPixels({Bgr(0x12FF, 0x1200, 0x0001, 5), Bgr(0x40AA, 0, 0xFFFF, 6)});
    deep.SetRegion(PxRect{0, 0, 1, 1});
    ASSERT_EQ(ApplyTable256(deep.get(), table.data(), 0, 0, 100), StatusSuccess);
    // The table is read at the high byte and the result fills both bytes: 0x12FF and 0x1200 both
    // give 0xAB and so 0xABAB, and 0x0001 gives entry 0. The second pixel lies outside the region
    // and keeps its low byte 0xAA.
    EXPECT_EQ(deep.Pixels(), (std::vector<Pixel>{Bgr(0xABAB, 0xABAB, 0, 5), Bgr(0x40AA, 0, 0xFFFF, 6)}));

    TestBitmap palette(2, 1, 8, OrderBgr);
    ASSERT_EQ(ApplyTable256(palette.get(), table.data(), 0, 0, 100), StatusSuccess);
    // Entry 1 of the default palette has red 1, which the table turns into 7.
    EXPECT_EQ(palette->palette[1].red, 7) << "through the palette";

    EXPECT_EQ(ApplyTable256(color.get(), table.data(), 1, 0, 100), StatusInvalidParameter);
    EXPECT_EQ(ApplyTable256(color.get(), nullptr, 0, 0, 100), StatusNullPointer);
}

// ---- Row window and lookup-table window ----------------------------------------------------------

TEST(OrderRowWindow, PutsTheRingPositionInTheMiddle) {
    // Only the addresses matter; the integers are never read, so they need no values.
    int rows[5];
    void* ring[5] = {&rows[0], &rows[1], &rows[2], &rows[3], &rows[4]};
    void* window[5] = {};
    // The window starts count / 2 places before the given position, wrapping below zero: 0 - 2 is
    // slot 3 of five. The row at the position so lands in window[2].
    OrderRowWindow(ring, window, 5, 0);
    EXPECT_EQ((std::vector<void*>(window, window + 5)),
              (std::vector<void*>{ring[3], ring[4], ring[0], ring[1], ring[2]}));
    OrderRowWindow(ring, window, 5, 4);
    EXPECT_EQ((std::vector<void*>(window, window + 5)),
              (std::vector<void*>{ring[2], ring[3], ring[4], ring[0], ring[1]}));
    // With four rows the start is 1 - 2 = -1, which wraps to slot 3, since only the first four
    // pointers belong to the ring. ring[1] ends up at index 2.
    OrderRowWindow(ring, window, 4, 1);  // even: two rows above the middle, one below
    EXPECT_EQ((std::vector<void*>(window, window + 4)), (std::vector<void*>{ring[3], ring[0], ring[1], ring[2]}));
    OrderRowWindow(ring, window, 1, 0);
    EXPECT_EQ(window[0], ring[0]);
    window[0] = nullptr;
    // A count of zero must write nothing, so the null set just before has to survive.
    OrderRowWindow(ring, window, 0, 0);
    EXPECT_EQ(window[0], nullptr);
}

TEST(LookupTableWindow, IsWhereTheOwnTableRises) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    double center = 0;
    double width = 0;
    ASSERT_EQ(GetLookupTableWindow(bitmap.get(), &center, &width), StatusSuccess);
    EXPECT_DOUBLE_EQ(center, 127.5) << "without a table: the full range";
    // The width is only asked to cover 0 to 255. A range of 255 or of 256 would both do, so the
    // test does not fix which.
    EXPECT_LE(center - width / 2, 0.0);
    EXPECT_GE(center + width / 2, 255.0);

    // Flat at 0 up to 10, rising to 50, flat after.
    std::vector<uint32_t> ramp(256);
    // The clamp followed by the subtraction gives 0 up to index 10, then one step per index to 40
    // at index 50. The window is that rise: center (10 + 50) / 2 = 30 and width 50 - 10 = 40.
    for (uint32_t i = 0; i < 256; ++i) ramp[i] = std::clamp<uint32_t>(i, 10, 50) - 10;
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), ramp.data(), 256, 0), StatusSuccess);
    ASSERT_EQ(GetLookupTableWindow(bitmap.get(), &center, &width), StatusSuccess);
    EXPECT_DOUBLE_EQ(center, 30.0);
    EXPECT_DOUBLE_EQ(width, 40.0);
}

TEST(LookupTableWindow, SignedTablesSpeakSignedSampleValues) {
    TestBitmap bitmap(2, 2, 16, OrderGray);
    bitmap->flags |= FlagSignedSamples;
    // Starts at a value the call cannot return here, so the -0.5 must come from the call: (-32768
    // + 32767) / 2.
    double center = 1;
    double width = 0;
    ASSERT_EQ(GetLookupTableWindow(bitmap.get(), &center, &width), StatusSuccess);
    EXPECT_DOUBLE_EQ(center, -0.5);
    EXPECT_LE(center - width / 2, -32768.0);
    EXPECT_GE(center + width / 2, 32767.0);

    // Indexed by stored patterns: rises over the samples -20 to 20.
    std::vector<uint32_t> table(256);
    for (uint32_t p = 0; p < 256; ++p) {
        // Patterns from 128 on are the negative samples, 236 being -20. Read in stored order the
        // table falls from 40 at 127 to 0 at 128; only in signed order is it one rise from -20 to
        // 20.
        const int32_t value = p < 128 ? static_cast<int32_t>(p) : static_cast<int32_t>(p) - 256;
        table[p] = static_cast<uint32_t>(std::clamp(value, -20, 20) + 20);
    }
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), table.data(), 256, 1), StatusSuccess);
    ASSERT_EQ(GetLookupTableWindow(bitmap.get(), &center, &width), StatusSuccess);
    EXPECT_DOUBLE_EQ(center, 0.0);
    EXPECT_DOUBLE_EQ(width, 40.0);

    EXPECT_EQ(GetLookupTableWindow(nullptr, &center, &width), StatusNullPointer);
    EXPECT_EQ(GetLookupTableWindow(bitmap.get(), nullptr, &width), StatusNullPointer);
    bitmap->structSize = 167;
    EXPECT_EQ(GetLookupTableWindow(bitmap.get(), &center, &width), StatusInvalidStructSize);
    bitmap->structSize = 168;
}

// ---- Signed-sample preparation -------------------------------------------------------------------

TEST(SignedPreparation, TurnsTwosComplementIntoOffsetSamplesAndBack) {
    TestBitmap deep(4, 1, 16, OrderGray);
    deep->flags |= FlagSignedSamples;
    const int16_t values[4] = {-32768, -5, 0, 32767};
    std::memcpy(deep->imageData, values, sizeof values);
    deep.SetRegion(PxRect{0, 0, 1, 1});  // the whole bitmap is prepared, region or not
    // Kept to show that preparing and restoring are exact inverses, byte for byte.
    const std::vector<uint8_t> stored = deep.StoredBytes();
    ASSERT_EQ(PrepareSignedBitmap(deep.get(), 0, 0), StatusSuccess);
    // Half the range is added to every signed value: -5 becomes 32768 - 5 = 32763. The order of
    // the samples is kept, so unsigned comparisons work until RestoreSignedBitmap puts the
    // patterns back.
    EXPECT_EQ(deep.Pixels(), (std::vector<Pixel>{Gray(0), Gray(32763), Gray(32768), Gray(65535)}));
    ASSERT_EQ(RestoreSignedBitmap(deep.get(), 1, 0), StatusSuccess);
    EXPECT_EQ(deep.StoredBytes(), stored);

    TestBitmap gray12(2, 1, 12, OrderGray);
    gray12->flags |= FlagSignedSamples;
    const uint16_t words[2] = {0xFFB, 0x005};  // -5 and 5 in twelve bits
    // Written and read back as raw words, since Pixels() would show twelve-bit samples times 16.
    // The offset here is half of twelve bits, 2048, and not 32768.
    std::memcpy(gray12->imageData, words, sizeof words);
    ASSERT_EQ(PrepareSignedBitmap(gray12.get(), 0, 0), StatusSuccess);
    uint16_t prepared[2] = {};
    std::memcpy(prepared, gray12->imageData, sizeof prepared);
    EXPECT_EQ(prepared[0], 2048 - 5);
    EXPECT_EQ(prepared[1], 2048 + 5);
    ASSERT_EQ(RestoreSignedBitmap(gray12.get(), 1, 0), StatusSuccess);
    std::memcpy(prepared, gray12->imageData, sizeof prepared);
    EXPECT_EQ(prepared[0], 0xFFB);

    TestBitmap color(1, 1, 32, OrderBgr);
    color->flags |= FlagSignedSamples;
    // The lowest, highest and zero of signed bytes: -128 becomes 0, 127 becomes 255 and 0 becomes
    // 128. Only the three colors are shifted.
    color.SetPixels({Bgr(0x80, 0x7F, 0x00, 0x11)});
    ASSERT_EQ(PrepareSignedBitmap(color.get(), 0, 0), StatusSuccess);
    EXPECT_EQ(color.Pixels()[0], Bgr(0x00, 0xFF, 0x80, 0x11)) << "the fourth sample is carried";
    ASSERT_EQ(RestoreSignedBitmap(color.get(), 1, 0), StatusSuccess);
    EXPECT_EQ(color.Pixels()[0], Bgr(0x80, 0x7F, 0x00, 0x11));
}

TEST(SignedPreparation, UnsignedBitmapsAreLeftAlone) {
    TestBitmap bitmap(2, 1, 16, OrderGray);
    // 40000 has its top bit set and would read as negative if the samples were signed; shifted it
    // would be 7232. Without FlagSignedSamples nothing may change.
    bitmap.SetPixels({Gray(1), Gray(40000)});
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    ASSERT_EQ(PrepareSignedBitmap(bitmap.get(), 0, 0), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), stored);
    EXPECT_EQ(PrepareSignedBitmap(nullptr, 0, 0), StatusNullPointer);
}

TEST(SignedPreparation, FailuresPassThroughAndLeakNothing) {
    auto scenario = [](const std::function<void()>& arm) {
        TestBitmap bitmap(3, 3, 48, OrderBgr);
        // The flag is needed for the scenario to do any work. Without it the call would leave the
        // rows alone and an injected write failure would never occur.
        bitmap->flags |= FlagSignedSamples;
        arm();
        return PrepareSignedBitmap(bitmap.get(), 0, 0);
    };
    ExpectAllocationFailures(scenario);
    ExpectRowFailures(px::testing::RowCall::Write, scenario);
}

TEST(CompleteOperation, Succeeds) { EXPECT_EQ(CompleteOperation(), StatusSuccess); }

}  // namespace
}  // namespace px::test
