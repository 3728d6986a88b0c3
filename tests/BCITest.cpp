// Contrast, brightness and intensity in one table: the brightness offset and
// intensity factor against their formulas, the contrast stage against the
// contrast operation, the palette path against the row path, depths, checks,
// failures and cancellation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "tests/ToneTestSupport.h"

namespace px::test {
namespace {

// ---- Oracles --------------------------------------------------------------------

// Brightness offset: (top x b + 500) / 1000, truncated toward zero.
int64_t OffsetOf(int64_t top, int64_t brightness) { return (top * brightness + 500) / 1000; }

// Intensity factor: ((c + 1000) / 2000 x 2n) / (n - 1); 1 for c = 0.
double FactorOf(int32_t intensity, double n) {
    // Without the special case the factor for 0 would be 256 / 255 for 8 bits, and the top value
    // 255 would become 256 before the offset is added.
    return intensity == 0 ? 1.0 : (intensity + 1000) / 1000.0 * n / (n - 1);
}

// Expected sample after the last two stages; the caller has already applied the contrast. n is the
// number of sample values, 256 for 8 bits.
uint32_t BciOracle(uint32_t contrasted, int32_t brightness, int32_t intensity, uint32_t n) {
    const int64_t top = n - 1;
    // The scaled value is cut to a whole number before the offset is added, and the range is
    // applied only to the sum. With full intensity and brightness -1000, 200 becomes 401 and then
    // 401 - 254 = 147; limiting it to 255 first would give 1.
    const int64_t value =
        static_cast<int64_t>(std::floor(contrasted * FactorOf(intensity, n))) + OffsetOf(top, brightness);
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, top));
}

// ---- Bitmaps ------------------------------------------------------------------------

TestBitmap EveryValue24() {
    TestBitmap bitmap(256, 1, 24, OrderBgr);
    std::vector<Pixel> pixels;
    // Blue equals the pixel's position, which AppliedTable relies on. Green also takes every value
    // once, because 37 is odd, and red runs backwards.
    for (uint16_t i = 0; i < 256; ++i) pixels.push_back(Bgr(i, (i * 37) % 256, 255 - i));
    bitmap.SetPixels(pixels);
    return bitmap;
}

// What each 8-bit value becomes on the row path (blue runs through every value).
std::vector<uint32_t> AppliedTable(const std::function<int32_t(BitmapDescriptor*)>& operation) {
    // Reads the mapping off a real bitmap: pixel i enters with blue i, so its blue afterwards is
    // entry i of the table. This holds only for operations that change each sample by itself.
    TestBitmap bitmap = EveryValue24();
    // EXPECT and not ASSERT, since a function that returns a value cannot leave through a failing
    // ASSERT.
    EXPECT_EQ(operation(bitmap.get()), StatusSuccess);
    std::vector<uint32_t> table;
    for (const Pixel& pixel : bitmap.Pixels()) table.push_back(pixel.samples[0]);
    return table;
}

std::vector<uint32_t> Identity256() {
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = i;
    return table;
}

// ---- Worked numbers ---------------------------------------------------------------------

TEST(BciWorked, FullBrightnessAddsTheWholeRange) {
    // The offset is (255 x 1000 + 500) / 1000 = 255.5, cut to 255, so even 0 reaches the top and
    // all other values are limited to it.
    EXPECT_EQ(AppliedTable([](BitmapDescriptor* b) { return Px_ContBrightIntBitmap(b, 0, 1000, 0); }),
              std::vector<uint32_t>(256, 255));
}

TEST(BciWorked, NoBrightnessTakesAwayOneLessThanTheTop) {
    // (255 x -1000 + 500) / 1000 = -254.5, truncated to -254.
    EXPECT_EQ(OffsetOf(255, -1000), -254);
    const std::vector<uint32_t> table =
        AppliedTable([](BitmapDescriptor* b) { return Px_ContBrightIntBitmap(b, 0, -1000, 0); });
    EXPECT_EQ(table[255], 1u);
    // 254 - 254 is exactly 0, and the smaller values would be negative and are held at 0.
    for (uint32_t i = 0; i < 255; ++i) EXPECT_EQ(table[i], 0u) << i;
}

TEST(BciWorked, FullIntensityDoublesAndNoIntensityBlackens) {
    const std::vector<uint32_t> doubled =
        AppliedTable([](BitmapDescriptor* b) { return Px_ContBrightIntBitmap(b, 0, 0, 1000); });
    EXPECT_EQ(doubled[100], 200u);  // 100 x 512 / 255 = 200.8
    EXPECT_EQ(doubled[127], 254u);
    // 128 x 512 / 255 is 257.004, the first product above the range, so it is limited to 255; 127
    // gives 254.996 and is cut to 254.
    EXPECT_EQ(doubled[128], 255u);
    // At -1000 the factor is 0, and without brightness the offset is 500 / 1000, cut to 0.
    EXPECT_EQ(AppliedTable([](BitmapDescriptor* b) { return Px_ContBrightIntBitmap(b, 0, 0, -1000); }),
              std::vector<uint32_t>(256, 0));
}

TEST(BciWorked, ContrastAloneIsTheContrastOperation) {
    // With brightness and intensity at 0 the later stages add 0 and multiply by 1, so the contrast
    // stage is seen alone.
    for (const int32_t contrast : {1000, 300, -700}) {
        EXPECT_EQ(AppliedTable([contrast](BitmapDescriptor* b) { return Px_ContBrightIntBitmap(b, contrast, 0, 0); }),
                  AppliedTable([contrast](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, contrast); }))
            << contrast;
    }
}

struct Settings {
    const char* name;
    int32_t contrast;
    int32_t brightness;
    int32_t intensity;
};

class BciSettings : public ::testing::TestWithParam<Settings> {};

// Contrast first, then the factor, then the offset, limited to the range.
TEST_P(BciSettings, EightBitTableFollowsTheStages) {
    const Settings s = GetParam();
    // The contrast stage is taken from the contrast operation itself, so this test checks how the
    // stages are joined and not the contrast curve. A contrast of 0 starts from the unchanged
    // values.
    const std::vector<uint32_t> contrasted =
        s.contrast == 0 ? Identity256()
                        : AppliedTable([&](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, s.contrast); });
    const std::vector<uint32_t> table = AppliedTable(
        [&](BitmapDescriptor* b) { return Px_ContBrightIntBitmap(b, s.contrast, s.brightness, s.intensity); });
    for (uint32_t i = 0; i < 256; ++i) {
        // For the case All, a contrasted 100 becomes 130 with the factor 1.3 x 256 / 255, and the
        // offset (255 x 200 + 500) / 1000 = 51 makes it 181.
        EXPECT_EQ(table[i], BciOracle(contrasted[i], s.brightness, s.intensity, 256)) << i;
    }
}

// Palette bitmaps change their whole palette, region or not, to the colors
// the row path gives the same colors.
TEST_P(BciSettings, PalettePathAgreesWithTheRowPath) {
    const Settings s = GetParam();
    PxPaletteEntry palette[16];
    std::vector<Pixel> colors;
    for (uint8_t i = 0; i < 16; ++i) {
        // The 16 entries are all different, since i x 17 is, so each pixel set below has just one
        // matching entry. All three formulas stay within 0 to 255.
        palette[i] = {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i * 13), static_cast<uint8_t>(i * i), 0};
        colors.push_back(Bgr(palette[i].blue, palette[i].green, palette[i].red));
    }
    TestBitmap indexed(16, 1, 4, OrderBgr, ViewTopLeft, palette);
    indexed.SetPixels(colors);
    // A region of a single pixel must not narrow the change: the comparison below covers all 16
    // entries, including those no pixel of the region uses.
    indexed.SetRegion({0, 0, 1, 1});
    TestBitmap rows(16, 1, 24, OrderBgr);
    rows.SetPixels(colors);
    ASSERT_EQ(Px_ContBrightIntBitmap(indexed.get(), s.contrast, s.brightness, s.intensity), StatusSuccess);
    ASSERT_EQ(Px_ContBrightIntBitmap(rows.get(), s.contrast, s.brightness, s.intensity), StatusSuccess);
    const std::vector<Pixel> want = rows.Pixels();
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(Bgr(indexed->palette[i].blue, indexed->palette[i].green, indexed->palette[i].red), want[i]) << i;
        EXPECT_EQ(indexed->palette[i].reserved, 0) << i;
    }
}

// The first four cases move one stage alone, up and down; the others combine all three, with mixed
// signs in the last.
INSTANTIATE_TEST_SUITE_P(Combinations, BciSettings,
                         ::testing::Values(Settings{"Brighter", 0, 200, 0}, Settings{"Darker", 0, -350, 0},
                                           Settings{"Stronger", 0, 0, 400}, Settings{"Weaker", 0, 0, -250},
                                           Settings{"All", 500, 200, 300}, Settings{"AllDown", -400, -100, -600},
                                           Settings{"Mixed", 800, -300, 150}),
                         [](const ::testing::TestParamInfo<Settings>& info) { return std::string(info.param.name); });

// ---- Depths -----------------------------------------------------------------------------

TEST(BciDepths, SixteenBitGrayKeepsFullPrecision) {
    // 256 x 256 pixels hold each 16-bit value exactly once, so the whole table is checked and not
    // a sample of it.
    TestBitmap bitmap(256, 256, 16, OrderGray);
    std::vector<Pixel> pixels;
    // The counter is 32 bits wide, as a 16-bit one would wrap to 0 and never reach 65536.
    for (uint32_t i = 0; i < 65536; ++i) pixels.push_back(Gray(static_cast<uint16_t>(i)));
    bitmap.SetPixels(pixels);
    ASSERT_EQ(Px_ContBrightIntBitmap(bitmap.get(), 0, 100, -200), StatusSuccess);
    const std::vector<Pixel> after = bitmap.Pixels();
    for (uint32_t i = 0; i < 65536; ++i) {
        ASSERT_EQ(after[i], Gray(static_cast<uint16_t>(BciOracle(i, 100, -200, 65536)))) << i;
    }
    // (65535 x 100 + 500) / 1000 is exactly 6554. With the factor 0.8 x 65536 / 65535 the top
    // value becomes 52428 + 6554 = 58982.
    EXPECT_EQ(OffsetOf(65535, 100), 6554);
}

TEST(BciDepths, TwelveBitGrayUsesItsOwnRange) {
    TestBitmap bitmap(64, 64, 12, OrderGray);
    std::vector<Pixel> pixels;
    // The test pixels hold 12-bit values in the upper bits of 16, hence the factor 16 here and in
    // the expected result.
    for (uint32_t i = 0; i < 4096; ++i) pixels.push_back(Gray(static_cast<uint16_t>(i * 16)));
    bitmap.SetPixels(pixels);
    ASSERT_EQ(Px_ContBrightIntBitmap(bitmap.get(), 0, 100, 0), StatusSuccess);
    const std::vector<Pixel> after = bitmap.Pixels();
    for (uint32_t i = 0; i < 4096; ++i) {
        // The offset comes from the 12-bit top: (4095 x 100 + 500) / 1000 = 410. Values above 3685
        // are held at 4095; with the 16-bit top the offset would be 6554.
        ASSERT_EQ(after[i], Gray(static_cast<uint16_t>(std::min<uint32_t>(i + 410, 4095) * 16))) << i;
    }
}

TEST(BciDepths, ThirtyTwoBitsKeepTheFourthSample) {
    TestBitmap bitmap(2, 1, 32, OrderBgr);
    bitmap.SetPixels({Bgr(10, 100, 200, 77), Bgr(0, 255, 128, 3)});
    ASSERT_EQ(Px_ContBrightIntBitmap(bitmap.get(), 0, 0, 1000), StatusSuccess);
    // Doubling gives 10 to 20 and 100 to 200, while 200 and 128 pass the top and become 255. The
    // fourth samples stay 77 and 3; treated as colors they would have changed as well.
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(20, 200, 255, 77), Bgr(0, 255, 255, 3)}));
}

TEST(BciDepths, GrayPaletteStaysGray) {
    TestBitmap bitmap(16, 16, 8, OrderGray);
    std::vector<Pixel> pixels;
    for (uint16_t i = 0; i < 256; ++i) pixels.push_back(Gray(i));
    bitmap.SetPixels(pixels);
    ASSERT_EQ(Px_ContBrightIntBitmap(bitmap.get(), 0, -1000, 0), StatusSuccess);
    EXPECT_EQ(bitmap->order, uint32_t{OrderGray});
    // The offset of -254 leaves 1 from 255 and 0 from 254, the same numbers as on the row path.
    EXPECT_EQ(bitmap.Pixels()[255], Gray(1));
    EXPECT_EQ(bitmap.Pixels()[254], Gray(0));
}

TEST(BciDepths, AllZeroChangesNothing) {
    TestBitmap bitmap = EveryValue24();
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    // Present during the call to show that the early return makes no progress reports either.
    CallbackRecorder recorder;
    EXPECT_EQ(Px_ContBrightIntBitmap(bitmap.get(), 0, 0, 0), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), before);
    EXPECT_TRUE(recorder.percents().empty());
}

TEST(BciDepths, FailedPaletteReadAnswersZero) {
    TestBitmap bitmap(4, 1, 8, OrderBgr);
    // The pointer is kept and put back at the end, so that the bitmap is whole again when it is
    // destroyed.
    PxPaletteEntry* palette = bitmap->palette;
    bitmap->palette = nullptr;
    // The brightness is not 0, because a call with three zeros changes nothing and would not show
    // the failed palette read.
    EXPECT_EQ(Px_ContBrightIntBitmap(bitmap.get(), 0, 10, 0), 0);
    bitmap->palette = palette;
}

// ---- Checks, failures, cancellation -----------------------------------------------------

struct CheckCase : tone::CheckSetup {
    Settings settings;
    int32_t expected;
};

class BciChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(BciChecks, ReturnItsStatusAndChangeNothing) {
    const CheckCase& c = GetParam();
    const Settings& s = c.settings;
    tone::ExpectCheck(
        c,
        [&](BitmapDescriptor* bitmap) { return Px_ContBrightIntBitmap(bitmap, s.contrast, s.brightness, s.intensity); },
        c.expected);
}

// The first four rows also carry a contrast of 2000, which is out of range, so their statuses show
// that null, struct size, 32-bit gray and signed data are checked before the settings. The Gray32
// row is signed as well and must still report the depth.
INSTANTIATE_TEST_SUITE_P(
    Order, BciChecks,
    ::testing::Values(
        CheckCase{{"Null", 24, OrderBgr, nullptr, true}, {"", 2000, 0, 0}, StatusNullPointer},
        CheckCase{{"Size", 32, OrderGray, tone::BadSize, false}, {"", 2000, 0, 0}, StatusInvalidStructSize},
        CheckCase{{"Gray32", 32, OrderGray, tone::MakeSigned, false}, {"", 2000, 0, 0}, StatusGray32NotSupported},
        CheckCase{{"Signed", 16, OrderGray, tone::MakeSigned, false}, {"", 2000, 0, 0}, StatusSignedNotSupported},
        CheckCase{{"ContrastAbove", 24, OrderBgr, nullptr, false}, {"", 1001, 0, 0}, StatusInvalidParameter},
        CheckCase{{"BrightnessBelow", 24, OrderBgr, nullptr, false}, {"", 0, -1001, 0}, StatusInvalidParameter},
        CheckCase{{"IntensityAbove", 8, OrderBgr, nullptr, false}, {"", 0, 0, 1001}, StatusInvalidParameter}),
    CaseName<CheckCase>);

class BciFailures : public ::testing::TestWithParam<Format> {};

TEST_P(BciFailures, AllocationAndRowFailuresPassThrough) {
    // Takes a function that makes the bitmap instead of a finished one, so that every forced
    // failure can start from fresh pixels.
    tone::ExpectFailuresPassThrough(
        [&] {
            return PatternBitmap(GetParam(), 4, 3,
                                 [](uint16_t i) { return Bgr(i * 20, 200 - i * 9, i * 5000u % 65536); }, {1, 1, 4, 3});
        },
        [](BitmapDescriptor* bitmap) { return Px_ContBrightIntBitmap(bitmap, 300, -100, 200); });
}

// Covers 24-bit rows, 64-bit rows in the other color order, a color palette and 8-bit gray.
INSTANTIATE_TEST_SUITE_P(Depths, BciFailures,
                         ::testing::Values(Format{"Bgr24", 24, OrderBgr}, Format{"Rgb64", 64, OrderRgb},
                                           Format{"Palette8", 8, OrderBgr}, Format{"Gray8", 8, OrderGray}),
                         FormatName);

TEST(BciProgress, RowPathReportsAndCancels) {
    TestBitmap bitmap = EveryValue24();
    {
        // The inner block ends this recorder before the cancelling one is created, so the two are
        // not active together.
        CallbackRecorder recorder;
        ASSERT_EQ(Px_ContBrightIntBitmap(bitmap.get(), 0, 10, 0), StatusSuccess);
        // ASSERT, because front and back of an empty vector are undefined.
        ASSERT_FALSE(recorder.percents().empty());
        EXPECT_EQ(recorder.percents().front(), 0);
        EXPECT_EQ(recorder.percents().back(), 100);
    }
    // Taken after the first run, which has already brightened the bitmap.
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    // The callback's answer of -31 must come back as the status, and the unchanged bytes show that
    // the call stopped before it wrote a row.
    CallbackRecorder cancelling(1, -31);
    EXPECT_EQ(Px_ContBrightIntBitmap(bitmap.get(), 0, 10, 0), -31);
    EXPECT_EQ(bitmap.StoredBytes(), before);
}

}  // namespace
}  // namespace px::test
