// Desaturation: the lightness (max + min) / 2 at 8 and 16 bits, the palette
// path against the row path, regions, the fourth sample, checks and failures;
// the SIMD rows against the plain ones over the 8-bit cube, a 16-bit sweep
// and awkward geometry.
#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/FastPathTestSupport.h"
#include "tests/ToneTestSupport.h"

namespace px::test {
namespace {

// (max + min) / 2 of the first three samples, the fourth kept.
Pixel LightnessOracle(const Pixel& p) {
    // Two 16-bit samples add up to as much as 131070, so the sum is held in 32 bits and only the
    // halved result goes back to 16.
    const uint32_t high = std::max({p.samples[0], p.samples[1], p.samples[2]});
    const uint32_t low = std::min({p.samples[0], p.samples[1], p.samples[2]});
    // The division drops the half: 200 and 10 give 105, while 255 and 0 give 127, not 128. The
    // middle sample has no influence.
    const auto level = static_cast<uint16_t>((high + low) / 2);
    return Bgr(level, level, level, p.samples[3]);
}

// Pins the rounding with literal numbers, without the oracle: (200 + 10) / 2 = 105, (255 + 0) / 2
// = 127 and, at 16 bits, (65535 + 0) / 2 = 32767. An implementation that rounded up would give 128
// and 32768.
TEST(DesaturateWorked, LightnessOfTheExamplePixels) {
    TestBitmap bitmap(2, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(10, 200, 101), Bgr(255, 0, 254)});
    ASSERT_EQ(Px_DesaturateBitmap(bitmap.get()), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(105, 105, 105), Bgr(127, 127, 127)}));
    TestBitmap deep(1, 1, 48, OrderBgr);
    deep.SetPixels({Bgr(0, 65535, 1)});
    ASSERT_EQ(Px_DesaturateBitmap(deep.get()), StatusSuccess);
    EXPECT_EQ(deep.Pixels()[0], Bgr(32767, 32767, 32767));
}

class DesaturateFormats : public ::testing::TestWithParam<Format> {};

// Every color format by its row path; 5-bit color stores the result as it
// stores any sample.
TEST_P(DesaturateFormats, EveryPixelBecomesItsLightness) {
    const Format& format = GetParam();
    TestBitmap bitmap(format, 9, 5);
    std::vector<Pixel> seed;
    // One seed for each of the 9 x 5 pixels. The casts wrap on purpose-sized products, for example
    // 9 * 7919 = 71271 becomes 5735, which spreads the samples over the range.
    for (uint32_t i = 0; i < 45; ++i) {
        seed.push_back(Bgr(static_cast<uint16_t>(i * 7919), static_cast<uint16_t>(65535 - i * 1237),
                           static_cast<uint16_t>(i * i * 97), static_cast<uint16_t>(i * 1001)));
    }
    bitmap.SetPixels(seed);
    // The expectation starts from what the bitmap reads back, not from the seed, because a format
    // with fewer bits cannot hold every seed value.
    const std::vector<Pixel> before = bitmap.Pixels();
    ASSERT_EQ(Px_DesaturateBitmap(bitmap.get()), StatusSuccess);
    std::vector<Pixel> want;
    for (const Pixel& p : before) want.push_back(LightnessOracle(p));
    // A mean of two 5-bit samples need not be a value that 5 bits can hold. The expected pixels
    // therefore make the same trip through a second bitmap of this format before they are
    // compared.
    if (format.bitsPerPixel == 16) {
        TestBitmap stored(format, 9, 5);
        stored.SetPixels(want);
        want = stored.Pixels();
    }
    EXPECT_EQ(bitmap.Pixels(), want);
}

INSTANTIATE_TEST_SUITE_P(Color, DesaturateFormats,
                         ::testing::Values(Format{"Color555", 16, OrderBgr}, Format{"Bgr24", 24, OrderBgr},
                                           Format{"Rgb24", 24, OrderRgb}, Format{"Bgr32", 32, OrderBgr},
                                           Format{"Bgr48", 48, OrderBgr}, Format{"Rgb64", 64, OrderRgb}),
                         FormatName);

TEST(DesaturateRegion, OnlyTheRegionChangesAndTheFourthSampleStays) {
    TestBitmap bitmap(3, 2, 64, OrderBgr);
    std::vector<Pixel> pixels;
    for (uint16_t i = 0; i < 6; ++i) pixels.push_back(Bgr(i * 1000, 60000, 7, i));
    bitmap.SetPixels(pixels);
    // Right and bottom are exclusive, so this covers columns 1 and 2 of row 1, which are list
    // positions 1 * 3 + 1 = 4 and 5. Both become (60000 + 7) / 2 = 30003 and keep their own fourth
    // samples, 4 and 5.
    bitmap.SetRegion({1, 1, 3, 2});
    ASSERT_EQ(Px_DesaturateBitmap(bitmap.get()), StatusSuccess);
    std::vector<Pixel> want = pixels;
    want[4] = LightnessOracle(pixels[4]);
    want[5] = LightnessOracle(pixels[5]);
    EXPECT_EQ(bitmap.Pixels(), want);
}

// Runs the same four colors through a 2-bit palette bitmap and a 24-bit one and compares entry
// with pixel. The levels are 105, 127, 50 and 255. Entries are written blue, green, red, reserved.
TEST(DesaturatePalette, WholePaletteChangesAndAgreesWithTheRowPath) {
    PxPaletteEntry palette[4] = {{10, 200, 101, 9}, {0, 0, 255, 8}, {40, 50, 60, 7}, {255, 255, 255, 6}};
    const std::vector<Pixel> colors = {Bgr(10, 200, 101), Bgr(0, 0, 255), Bgr(40, 50, 60), Bgr(255, 255, 255)};
    TestBitmap indexed(4, 1, 2, OrderBgr, ViewTopLeft, palette);
    indexed.SetPixels(colors);
    // The region holds a single pixel, yet all four entries are expected to change: a palette is
    // shared by the whole bitmap, so the region does not limit this path.
    indexed.SetRegion({0, 0, 1, 1});
    const std::vector<uint8_t> indices = indexed.StoredBytes();
    TestBitmap rows(4, 1, 24, OrderBgr);
    rows.SetPixels(colors);
    ASSERT_EQ(Px_DesaturateBitmap(indexed.get()), StatusSuccess);
    ASSERT_EQ(Px_DesaturateBitmap(rows.get()), StatusSuccess);
    const std::vector<Pixel> want = rows.Pixels();
    for (uint32_t i = 0; i < 4; ++i) {
        const PxPaletteEntry& entry = indexed->palette[i];
        EXPECT_EQ(Bgr(entry.blue, entry.green, entry.red), want[i]) << i;
        EXPECT_EQ(entry.reserved, palette[i].reserved) << "the fourth byte stays";
    }
    EXPECT_EQ(indexed.StoredBytes(), indices) << "indices are not touched";
}

TEST(DesaturatePalette, FailedPaletteReadIsAFailure) {
    TestBitmap bitmap(2, 1, 8, OrderBgr);
    // The pointer is kept and put back at the end, so that the descriptor leaves the test with the
    // palette it came with.
    PxPaletteEntry* palette = bitmap->palette;
    bitmap->palette = nullptr;
    EXPECT_EQ(Px_DesaturateBitmap(bitmap.get()), StatusFailure);
    bitmap->palette = palette;
}

TEST(DesaturateRegion, ReportsNoProgress) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    CallbackRecorder recorder;
    ASSERT_EQ(Px_DesaturateBitmap(bitmap.get()), StatusSuccess);
    // The call succeeds and still leaves the list empty; a progress report added to this operation
    // would fail here.
    EXPECT_TRUE(recorder.percents().empty());
}

// ---- Fast rows against the plain ones -----------------------------------------------

TEST(DesaturateFast, EveryColorOfTheCubeAsThePlainRows) {
    for (const int32_t bitsPerPixel : {24, 32}) {
        SCOPED_TRACE(bitsPerPixel);
        // The operation works in place, so the bitmap is handed over as a function that builds a
        // new one on each call. Otherwise a second run would start from pixels that are already
        // desaturated.
        fast::ExpectSameBothWays([&] { return fast::CubeBitmap(bitsPerPixel, fast::kCubeStep); },
                                 [](BitmapDescriptor* bitmap) { return Px_DesaturateBitmap(bitmap); });
    }
}

TEST(DesaturateFast, SixteenBitSweepAsThePlainRows) {
    // The step is 5 * 257, so 65535 / 1285 = 51 steps reach the top exactly and give 52 levels,
    // both 0 and 65535 among them.
    const std::vector<uint16_t> levels = fast::SweepLevels(1285);  // 0, 1285, ..., 65535
    for (const int32_t bitsPerPixel : {48, 64}) {
        SCOPED_TRACE(bitsPerPixel);
        fast::ExpectSameBothWays([&] { return fast::SweepBitmap(bitsPerPixel, levels, 1001); },
                                 [](BitmapDescriptor* bitmap) { return Px_DesaturateBitmap(bitmap); });
    }
}

class DesaturateFastGeometry : public ::testing::TestWithParam<fast::GeometryCase> {};

TEST_P(DesaturateFastGeometry, AsThePlainRows) {
    // GetParam is a static member of the fixture base, which is why this lambda can call it
    // without capturing anything.
    fast::ExpectSameBothWays([] { return fast::GeometryBitmap(GetParam()); },
                             [](BitmapDescriptor* bitmap) { return Px_DesaturateBitmap(bitmap); });
}

INSTANTIATE_TEST_SUITE_P(Cases, DesaturateFastGeometry, ::testing::ValuesIn(fast::ColorGeometryCases()),
                         CaseName<fast::GeometryCase>);

// ---- Checks and failures ----------------------------------------------------------

struct CheckCase : tone::CheckSetup {
    // The base is part of the aggregate, so each case lists the setup in an inner pair of braces
    // and this status after it.
    int32_t expected;
};

class DesaturateChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DesaturateChecks, ReturnItsStatusAndChangeNothing) {
    const CheckCase& c = GetParam();
    tone::ExpectCheck(
        c, [](BitmapDescriptor* bitmap) { return Px_DesaturateBitmap(bitmap); }, c.expected);
}

// Several cases break two rules at once, and the expected status shows which check comes first:
// struct size before 32-bit gray, 32-bit gray before signed, signed before the refusal of gray
// bitmaps. Reordering the checks in the function fails these cases.
INSTANTIATE_TEST_SUITE_P(
    Order, DesaturateChecks,
    ::testing::Values(CheckCase{{"Null", 24, OrderBgr, nullptr, true}, StatusFailure},
                      CheckCase{{"Size", 32, OrderGray, tone::BadSize, false}, StatusInvalidStructSize},
                      CheckCase{{"Gray32", 32, OrderGray, tone::MakeSigned, false}, StatusGray32NotSupported},
                      CheckCase{{"SignedBeforeGray", 16, OrderGray, tone::MakeSigned, false}, StatusSignedNotSupported},
                      CheckCase{{"Gray8", 8, OrderGray, nullptr, false}, StatusInvalidBitmapKind},
                      CheckCase{{"Gray12", 12, OrderGray, nullptr, false}, StatusInvalidBitmapKind},
                      CheckCase{{"Gray16", 16, OrderGray, nullptr, false}, StatusInvalidBitmapKind}),
    CaseName<CheckCase>);

class DesaturateFailures : public ::testing::TestWithParam<Format> {};

TEST_P(DesaturateFailures, AllocationAndRowFailuresPassThrough) {
    tone::ExpectFailuresPassThrough(
        [&] {
            // Position 15 gives 15 * 4000 = 60000, still below 65536, so the 16 pixels of a 4 x 4
            // bitmap get distinct third samples without wrapping.
            return PatternBitmap(GetParam(), 4, 4,
                                 [](uint16_t i) { return Bgr(i * 15, 255 - i, i * 4000u % 65536, 1); }, {0, 1, 3, 4});
        },
        [](BitmapDescriptor* bitmap) { return Px_DesaturateBitmap(bitmap); });
}

// One palette depth and two row depths, because desaturation changes palette entries in the first
// case and pixel rows in the others.
INSTANTIATE_TEST_SUITE_P(Depths, DesaturateFailures,
                         ::testing::Values(Format{"Palette4", 4, OrderBgr}, Format{"Bgr24", 24, OrderBgr},
                                           Format{"Rgb48", 48, OrderRgb}),
                         FormatName);

}  // namespace
}  // namespace px::test
