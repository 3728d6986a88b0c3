// Color swapping, balance and colored gray: every swap flag and the first
// bit winning, gray bitmaps left alone whatever the flags; identity and
// saturating balances worked by hand, every format against the double
// formula; colored gray worked by hand on rows and palettes (the two
// roundings of a negative tint), gray bitmaps coming back as color, every
// format against an oracle; check order, regions, the palette progress,
// cancelling, threads, allocation and row failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "pxcolor_effects.h"

namespace px::test {
namespace {

using namespace hue;

// A prime width, so the color lists used here do not fill whole rows: the 306 colors of
// Colors(top, seed, 300) take 8 rows of 37, which is 296 pixels, and 10 pixels of a ninth row.
constexpr int32_t kWidth = 37;

// Returns count + 6 colors: black, white, the three primaries and one dark color, then random
// ones. Callers that fill a palette stay at a count of 250 or below, because 250 + 6 = 256 is all
// an 8-bit palette holds. top has to be at least 3 for {1, 2, 3} to be in range.
std::vector<Rgb> Colors(int64_t top, uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> sample(0, top);
    std::vector<Rgb> colors = {{0, 0, 0}, {top, top, top}, {top, 0, 0}, {0, top, 0}, {0, 0, top}, {1, 2, 3}};
    // The elements of a braced list are evaluated left to right, so the three draws go to red,
    // green and blue in that order. As arguments of an ordinary call their order would be open,
    // and one seed could give different colors.
    for (int i = 0; i < count; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    return colors;
}

// ---- Swapping --------------------------------------------------------------------------------------------

struct SwapCase {
    const char* name;
    uint32_t flags;
    Rgb want;  // of (10, 20, 30)
};
void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

class SwapFlags : public ::testing::TestWithParam<SwapCase> {};

// (10, 20, 30) scaled to the depth; palettes and rows alike.
TEST_P(SwapFlags, NewChannelsComeFromTheTable) {
    const SwapCase& c = GetParam();
    for (const int32_t bitsPerPixel : {8, 24, 32, 48, 64}) {
        SCOPED_TRACE(bitsPerPixel);
        // 257 spreads a byte over 16 bits: 255 x 257 = 65535, and 10, 20, 30 become 2570, 5140,
        // 7710. The input and the wanted color take the same factor, so one table row serves both
        // sample sizes.
        const int64_t scale = bitsPerPixel >= 48 ? 257 : 1;
        const Rgb in{10 * scale, 20 * scale, 30 * scale};
        const Rgb want{c.want.red * scale, c.want.green * scale, c.want.blue * scale};
        // At 8 bits the color sits in the palette and the swap is read back from its first entry.
        // There is no row of color samples to look at, so the loop goes on to the next depth.
        if (bitsPerPixel == 8) {
            TestBitmap bitmap = PaletteBitmap({in});
            ASSERT_EQ(Px_SwapColors(bitmap.get(), c.flags), StatusSuccess);
            EXPECT_EQ(PaletteOf(bitmap.get()).front(), want);
            continue;
        }
        TestBitmap bitmap = ColorBitmap({in}, bitsPerPixel, 1);
        ASSERT_EQ(Px_SwapColors(bitmap.get(), c.flags), StatusSuccess);
        EXPECT_EQ(ColorsOf(bitmap, 1).front(), want);
        // With 32 and 64 bits a pixel has a fourth sample, which takes no part in a swap and has
        // to keep its value.
        if (SamplesOf(bitmap.get()) == 4) {
            EXPECT_EQ(bitmap.Pixels().front().samples[3], kFourthSample);
        }
    }
}

// The names give the source of the new red, green and blue in turn: BlueRedGreen makes (10, 20,
// 30) into (30, 10, 20). In the mixed cases the lowest set bit decides: 0x03 acts as 0x01, 0x06 as
// 0x02, and 0xFFFFFFF0 has its four low bits clear, so 0x10 is the first one found.
INSTANTIATE_TEST_SUITE_P(
    Flags, SwapFlags,
    ::testing::Values(SwapCase{"RedGreen", 0x01, {20, 10, 30}}, SwapCase{"RedBlue", 0x02, {30, 20, 10}},
                      SwapCase{"GreenBlue", 0x04, {10, 30, 20}}, SwapCase{"BlueRedGreen", 0x08, {30, 10, 20}},
                      SwapCase{"GreenBlueRed", 0x10, {20, 30, 10}},
                      // The first set bit wins.
                      SwapCase{"ThreeIsRedGreenOnly", 0x03, {20, 10, 30}}, SwapCase{"SixIsRedBlue", 0x06, {30, 20, 10}},
                      SwapCase{"BitsAboveTheFiveIgnored", 0xFFFFFFF0u, {20, 30, 10}}),
    CaseName<SwapCase>);

// A gray bitmap answers success before the flags are looked at. 0x20, which holds none of the five
// known bits, is refused on a color bitmap (SwapNoFlag below) but accepted here.
TEST(SwapGray, GrayBitmapsStayWhateverTheFlags) {
    for (const int32_t bitsPerPixel : {8, 12, 16}) {
        TestBitmap bitmap(5, 3, bitsPerPixel, OrderGray);
        std::vector<Pixel> pixels;
        // Steps of 17 run from 0 to 14 x 17 = 238, so the fifteen levels differ and still fit into
        // 8 bits.
        for (uint16_t i = 0; i < 15; ++i) pixels.push_back(Gray(static_cast<uint16_t>(i * 17)));
        bitmap.SetPixels(pixels);
        // The same bitmap goes through all three calls and is compared at the end, so a change
        // made by any one of them shows unless a later call undoes it.
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        for (const uint32_t flags : {0u, 0x20u, 0x01u}) {
            EXPECT_EQ(Px_SwapColors(bitmap.get(), flags), StatusSuccess) << bitsPerPixel << " " << flags;
        }
        EXPECT_EQ(bitmap.StoredBytes(), before);
    }
}

// ---- Balance ----------------------------------------------------------------------------------------------

struct Shares {
    // Each record belongs to one input channel and says how much of it goes to each output. An
    // output channel therefore gathers one member from all three records: the new red is the sum
    // of the three toRed products.
    ColorBalance red, green, blue;  // of the input red, green, blue
};

// The 28 is the structSize the calls accept; kShort below carries 27 and is refused for it.
constexpr ColorBalance Balance(double toRed, double toGreen, double toBlue) { return {28, toRed, toGreen, toBlue}; }
constexpr Shares kIdentity{Balance(1, 0, 0), Balance(0, 1, 0), Balance(0, 0, 1)};

int32_t BalanceCall(BitmapDescriptor* bitmap, const Shares& s) {
    return Px_BalanceColors(bitmap, &s.red, &s.green, &s.blue);
}

// Computes the wanted balance in plain doubles. For kMixed and (100, 50, 20) the new red is 100 x
// 0.5 + 50 x 0.5 + 20 x 0 = 75. The products are added in the order red, green, blue, because
// another order can round the sum differently and so truncate to a neighboring value.
Rgb BalanceOracle(const Shares& s, Rgb c, int64_t top) {
    // The pointer to member selects the output channel, so one lambda serves toRed, toGreen and
    // toBlue.
    const auto out = [&](double ColorBalance::*to) {
        const double sum =
            double(c.red) * (s.red.*to) + double(c.green) * (s.green.*to) + double(c.blue) * (s.blue.*to);
        // The comparison comes before the conversion: a sum of infinity has no integer value to
        // convert to, and HugeSharesSaturate reaches sums like that.
        return sum >= double(top) ? top : Trunc(sum);
    };
    return {out(&ColorBalance::toRed), out(&ColorBalance::toGreen), out(&ColorBalance::toBlue)};
}

TEST(ColorBalanceIdentity, LeavesEveryFormatUnchanged) {
    for (const int32_t bitsPerPixel : {16, 24, 32, 48, 64}) {
        // For 16-bit pixels the samples are drawn as levels 0 to 31 first, so that the spread
        // below lands on colors that five bits can hold.
        const std::vector<Rgb> colors = Colors(bitsPerPixel >= 48 ? 65535 : bitsPerPixel == 16 ? 31 : 255, 1, 300);
        std::vector<Rgb> scaled = colors;
        if (bitsPerPixel == 16) {
            // Spreads level v over 0 to 255 such that the top five bits of the result are v again:
            // level 5 gives 5 x 255 / 31 = 41, and 41 / 8 is 5.
            for (Rgb& c : scaled) c = {c.red * 255 / 31, c.green * 255 / 31, c.blue * 255 / 31};
        }
        TestBitmap bitmap = ColorBitmap(scaled, bitsPerPixel, kWidth);
        // The reference is read back from the bitmap and not built from the color list, so
        // whatever storing the colors did to them is already in it.
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        ASSERT_EQ(BalanceCall(bitmap.get(), kIdentity), StatusSuccess);
        EXPECT_EQ(bitmap.StoredBytes(), before) << bitsPerPixel;
    }
    const std::vector<Rgb> colors = Colors(255, 2, 200);
    TestBitmap paletted = PaletteBitmap(colors);
    ASSERT_EQ(BalanceCall(paletted.get(), kIdentity), StatusSuccess);
    const std::vector<Rgb> palette = PaletteOf(paletted.get());
    // The palette read back may hold more entries than colors were given, so the comparison stops
    // after the first 206.
    EXPECT_EQ(std::vector<Rgb>(palette.begin(), palette.begin() + colors.size()), colors);
}

struct BalanceCase {
    const char* name;
    Shares shares;
    int32_t bitsPerPixel;  // 8: a palette
    Rgb in;
    Rgb want;
};
void PrintTo(const BalanceCase& c, std::ostream* out) { *out << c.name; }

class ColorBalanceWorked : public ::testing::TestWithParam<BalanceCase> {};

// The case's bit depth picks the path: 8 puts the color into a palette, the others into the single
// pixel of a bitmap one pixel wide.
TEST_P(ColorBalanceWorked, GivesTheWorkedOutColor) {
    const BalanceCase& c = GetParam();
    if (c.bitsPerPixel == 8) {
        TestBitmap bitmap = PaletteBitmap({c.in});
        ASSERT_EQ(BalanceCall(bitmap.get(), c.shares), StatusSuccess);
        EXPECT_EQ(PaletteOf(bitmap.get()).front(), c.want);
        return;
    }
    TestBitmap bitmap = ColorBitmap({c.in}, c.bitsPerPixel, 1);
    ASSERT_EQ(BalanceCall(bitmap.get(), c.shares), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 1).front(), c.want);
}

// Red takes half the red and half the green (75); green a quarter of the
// red and the green (25 + 50 = 75); blue one and a half of the blue (30).
constexpr Shares kMixed{Balance(0.5, 0.25, 0), Balance(0.5, 1, 0), Balance(0, 0, 1.5)};
// Every channel the sum of all three: above the top, saturated.
constexpr Shares kSums{Balance(1, 1, 1), Balance(1, 1, 1), Balance(1, 1, 1)};

// The sums sit right around the limits: 100 + 100 + 56 = 256 is cut to 255, 100 + 100 + 55 reaches
// 255 by itself, 30000 + 30000 + 5536 = 65536 is cut to 65535, and 5534 in its place gives 65534
// untouched. Truncated also covers green: 7 x 0.25 = 1.75 becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Colors, ColorBalanceWorked,
    ::testing::Values(BalanceCase{"Mixed8", kMixed, 24, {100, 50, 20}, {75, 75, 30}},
                      BalanceCase{"MixedPalette", kMixed, 8, {100, 50, 20}, {75, 75, 30}},
                      // 20000 + 500, 10000 + 1000, 1.5 x 65535 saturated.
                      BalanceCase{"Mixed16", kMixed, 48, {40000, 1000, 65535}, {20500, 11000, 65535}},
                      // 7 x 0.5 = 3.5 truncated to 3.
                      BalanceCase{"Truncated", kMixed, 24, {7, 0, 0}, {3, 1, 0}},
                      BalanceCase{"SumsSaturate8", kSums, 32, {100, 100, 56}, {255, 255, 255}},
                      BalanceCase{"SumsAtTheTop8", kSums, 24, {100, 100, 55}, {255, 255, 255}},
                      BalanceCase{"SumsOfSmallColors8", kSums, 24, {10, 20, 30}, {60, 60, 60}},
                      BalanceCase{"SumsSaturate16", kSums, 64, {30000, 30000, 5536}, {65535, 65535, 65535}},
                      BalanceCase{"SumsBelowTheTop16", kSums, 64, {30000, 30000, 5534}, {65534, 65534, 65534}}),
    CaseName<BalanceCase>);

class ColorBalanceFormula : public ::testing::TestWithParam<int32_t> {};

// Shares of many sizes, the rows' per-call tables against the products
// taken here, and the palette by the same formula.
TEST_P(ColorBalanceFormula, FollowsTheDoubleFormula) {
    const int32_t bitsPerPixel = GetParam();
    const int64_t top = bitsPerPixel >= 48 ? 65535 : 255;
    // The sizes differ on purpose. 1e6 sends red to the top as soon as blue is 1 or more, 1e-9
    // adds next to nothing to green without being zero, and 2.25 pushes many blues over the top.
    const Shares shares{Balance(0.3, 0.59, 0.11), Balance(0.7, 1e-9, 2.25), Balance(1e6, 0.1, 0.33333)};
    // 240 random colors and the 6 fixed ones make 246, which fits a palette of 256 entries.
    const std::vector<Rgb> colors = Colors(top, 9, bitsPerPixel == 8 ? 240 : 2000);
    if (bitsPerPixel == 8) {
        TestBitmap bitmap = PaletteBitmap(colors);
        ASSERT_EQ(BalanceCall(bitmap.get(), shares), StatusSuccess);
        ExpectColors(colors, PaletteOf(bitmap.get()), [&](Rgb x) { return BalanceOracle(shares, x, top); });
        return;
    }
    TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth, ViewBottomLeft);
    ASSERT_EQ(BalanceCall(bitmap.get(), shares), StatusSuccess);
    ExpectColors(colors, ColorsOf(bitmap, colors.size()), [&](Rgb x) { return BalanceOracle(shares, x, top); });
}

INSTANTIATE_TEST_SUITE_P(Formats, ColorBalanceFormula, ::testing::Values(8, 24, 32, 48, 64));

// Shares so large that their products overflow to infinity still end at the top.
TEST(ColorBalanceLimits, HugeSharesSaturate) {
    // The largest finite double is used because an infinite share is refused (BalanceInfinite
    // below). It also keeps the second pixel defined: 0 x max is 0, while 0 x infinity would be no
    // number.
    constexpr double kHuge = std::numeric_limits<double>::max();
    const Shares huge{Balance(kHuge, 0, 0), Balance(kHuge, 0, 0), Balance(0, 0, 0)};
    // In the first pixel 255 x max is infinity, so red becomes 255. No share feeds green or blue,
    // so the 255, the 7 and the 9 come out as 0.
    TestBitmap bitmap = ColorBitmap({{255, 255, 7}, {0, 0, 9}}, 24, 2);
    ASSERT_EQ(BalanceCall(bitmap.get(), huge), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 2), (std::vector<Rgb>{{255, 0, 0}, {0, 0, 0}}));
}

// ---- Colored gray -------------------------------------------------------------------------------------------

struct Weights {
    // All six are in thousandths. The first three mix the gray and may be 0 to 1000 with a sum of
    // at most 1000; the tints may be -1000 to 1000.
    int32_t red, green, blue, redTint, greenTint, blueTint;
};

int32_t GrayCall(BitmapDescriptor* bitmap, const Weights& w) {
    return Px_ConvertToColoredGray(bitmap, w.red, w.green, w.blue, w.redTint, w.greenTint, w.blueTint);
}

constexpr Weights kPlainGray{299, 587, 114, 0, 0, 0};
constexpr Weights kTinted{299, 587, 114, 500, -300, 1000};

// Integer division drops the fraction. Weights that sum to 1000 or less keep the gray within the
// range of the samples, so it is not clamped here.
int64_t GrayOf(const Weights& w, Rgb c) { return (c.red * w.red + c.green * w.green + c.blue * w.blue) / 1000; }

// Rows: g + (g x tint) div 1000 (toward zero).
Rgb RowGrayOracle(const Weights& w, Rgb c, int64_t top) {
    const int64_t g = GrayOf(w, c);
    // The product is divided before it is added to g, and integer division goes toward zero, so a
    // negative tint takes away a little less: -37200 / 1000 is -37 and 124 becomes 87. A tint of
    // -1000 gives exactly 0, so only the upper limit comes into play for accepted tints.
    const auto tinted = [&](int64_t tint) { return std::clamp<int64_t>(g + g * tint / 1000, 0, top); };
    return {tinted(w.redTint), tinted(w.greenTint), tinted(w.blueTint)};
}

// Palettes: trunc(g x (1 + tint / 1000)).
Rgb PaletteGrayOracle(const Weights& w, Rgb c) {
    const double g = double(GrayOf(w, c));
    // The factor is formed first and the whole product is truncated, so a negative tint rounds the
    // other way than on rows: 124 x 0.7 = 86.8 gives 86. This is why palettes and rows need an
    // oracle each.
    const auto tinted = [&](int64_t tint) { return std::clamp<int64_t>(Trunc(g * (1 + tint / 1000.0)), 0, 255); };
    return {tinted(w.redTint), tinted(w.greenTint), tinted(w.blueTint)};
}

// (200, 100, 50) with 299, 587, 114: 59800 + 58700 + 5700 = 124200, gray 124.
// Tints 500, -300, 1000 on rows: 124 + 62, 124 - 37 (-37.2 toward zero),
// 248; in a palette trunc(124 x 0.7) = 86 for green.
TEST(ColoredGrayWorked, RowsAndPalettesRoundTheirOwnWay) {
    TestBitmap rows = ColorBitmap({{200, 100, 50}}, 24, 1);
    ASSERT_EQ(GrayCall(rows.get(), kPlainGray), StatusSuccess);
    EXPECT_EQ(ColorsOf(rows, 1).front(), (Rgb{124, 124, 124}));
    // The conversion works in place, so the tinted run starts from a fresh bitmap with the
    // original color.
    TestBitmap tinted = ColorBitmap({{200, 100, 50}}, 24, 1);
    ASSERT_EQ(GrayCall(tinted.get(), kTinted), StatusSuccess);
    EXPECT_EQ(ColorsOf(tinted, 1).front(), (Rgb{186, 87, 248}));
    TestBitmap paletted = PaletteBitmap({{200, 100, 50}});
    ASSERT_EQ(GrayCall(paletted.get(), kTinted), StatusSuccess);
    EXPECT_EQ(PaletteOf(paletted.get()).front(), (Rgb{186, 86, 248}));
    // At 16 bits (51400, 25700, 12850): 15368600 + 15085900 + 1464900 is
    // 31919400, gray 31919; red + 15959, green - 9575 (-9575.7), blue doubled
    // and limited.
    TestBitmap deep = ColorBitmap({{51400, 25700, 12850}}, 48, 1);
    ASSERT_EQ(GrayCall(deep.get(), kTinted), StatusSuccess);
    // Blue is 31919 + 31919 = 63838, which still lies below 65535.
    EXPECT_EQ(ColorsOf(deep, 1).front(), (Rgb{47878, 22344, 63838}));
}

// The plain weights sum to 1000 and the tints are 0, so white stays white (255 x 1000 / 1000) and
// the three channels of any result are equal.
TEST(ColoredGrayWorked, PlainWeightsGiveAPlainGrayInEveryFormat) {
    for (const int32_t bitsPerPixel : {24, 32, 48, 64}) {
        const int64_t top = bitsPerPixel >= 48 ? 65535 : 255;
        const std::vector<Rgb> colors = Colors(top, 3, 400);
        TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth);
        ASSERT_EQ(GrayCall(bitmap.get(), kPlainGray), StatusSuccess);
        ExpectColors(colors, ColorsOf(bitmap, colors.size()), [&](Rgb x) {
            const int64_t g = GrayOf(kPlainGray, x);
            return Rgb{g, g, g};
        });
    }
}

class ColoredGrayFormula : public ::testing::TestWithParam<int32_t> {};

TEST_P(ColoredGrayFormula, FollowsTheOracle) {
    const int32_t bitsPerPixel = GetParam();
    const bool deep = bitsPerPixel >= 48;
    const int64_t top = deep ? 65535 : 255;
    // The second set takes gray from blue alone and sits at the edges: red goes to 0, green 255
    // becomes 255 - 254 = 1, and a blue tint of 1 adds nothing at 255 but 65 at 65535. The third
    // mixes a tint just past a half with small and nearly full ones.
    for (const Weights& w : {kTinted, Weights{0, 0, 1000, -1000, -999, 1}, Weights{333, 333, 334, -501, 7, 999}}) {
        const std::vector<Rgb> colors = Colors(top, 5, 1500);
        TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth, ViewBottomLeft);
        ASSERT_EQ(GrayCall(bitmap.get(), w), StatusSuccess);
        EXPECT_EQ(bitmap->bitsPerPixel, bitsPerPixel);
        ExpectColors(colors, ColorsOf(bitmap, colors.size()), [&](Rgb x) { return RowGrayOracle(w, x, top); });
        if (SamplesOf(bitmap.get()) == 4) {
            // The fourth sample is checked in every pixel, as the conversion writes the other
            // three of the same pixel.
            for (const Pixel& p : bitmap.Pixels()) ASSERT_EQ(p.samples[3], kFourthSample);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ColoredGrayFormula, ::testing::Values(24, 32, 48, 64));

TEST(ColoredGrayPalette, EveryEntryByTheDoubleFormula) {
    const std::vector<Rgb> colors = Colors(255, 7, 240);
    for (const Weights& w : {kTinted, Weights{100, 200, 300, -777, 250, -1}}) {
        TestBitmap bitmap = PaletteBitmap(colors);
        // A region limits pixels, not palette entries: all entries have to be converted even
        // though the region covers 3 by 3 pixels.
        bitmap.SetRegion({0, 0, 3, 3});
        ASSERT_EQ(GrayCall(bitmap.get(), w), StatusSuccess);
        ExpectColors(colors, PaletteOf(bitmap.get()), [&](Rgb x) { return PaletteGrayOracle(w, x); });
    }
}

// 8-bit gray palettes become color palettes; 12- and 16-bit gray come back
// as 48-bit color with the tinted levels; 64-bit stays 64-bit.
TEST(ColoredGrayDepth, GrayBitmapsComeBackAsColor) {
    const Weights w{299, 587, 114, 100, 0, -200};
    {
        TestBitmap bitmap(4, 2, 8, OrderGray);
        ASSERT_EQ(GrayCall(bitmap.get(), w), StatusSuccess);
        EXPECT_EQ(bitmap->order, uint32_t{OrderBgr});
        EXPECT_EQ(IsGrayscaleBitmap(bitmap.get()), 0);
        // Entry 200: gray 200; trunc(200 x 1.1) = 220, 200, trunc(200 x 0.8) = 160.
        EXPECT_EQ(PaletteOf(bitmap.get())[200], (Rgb{220, 200, 160}));
    }
    for (const int32_t bitsPerPixel : {12, 16}) {
        SCOPED_TRACE(bitsPerPixel);
        TestBitmap bitmap(3, 2, bitsPerPixel, OrderGray);
        // Brings the levels into 12 bits: 65520 / 16 = 4095 is the highest, and 1000 / 16 becomes
        // 62.
        const int64_t scale = bitsPerPixel == 12 ? 16 : 1;
        const std::vector<int64_t> levels = {0, 1000, 4000, 20000, 40000, 65520};
        std::vector<Pixel> pixels;
        for (const int64_t v : levels) pixels.push_back(Gray(static_cast<uint16_t>(v / scale)));
        bitmap.SetPixels(pixels);
        bitmap.SetRegion({0, 0, 3, 1});
        // The expected grays come from this read and not from levels, because the division by 16
        // has dropped bits at 12 bits: 62 no longer stands for exactly 1000. It has to happen
        // before the call turns the bitmap into color.
        const std::vector<Pixel> seen = bitmap.Pixels();  // on the 16-bit scale
        ASSERT_EQ(GrayCall(bitmap.get(), w), StatusSuccess);
        EXPECT_EQ(bitmap->bitsPerPixel, 48);
        EXPECT_EQ(bitmap->order, uint32_t{OrderBgr});
        EXPECT_EQ(IsGrayscaleBitmap(bitmap.get()), 0);
        ASSERT_EQ(ClearBitmapRegion(bitmap.get()), StatusSuccess);
        const std::vector<Rgb> after = ColorsOf(bitmap, levels.size());
        for (size_t i = 0; i < levels.size(); ++i) {
            const int64_t g = seen[i].samples[0];
            // The second row lies outside the region: gray, as converted.
            const Rgb want = i < 3 ? Rgb{g + g * 100 / 1000, g, g - g * 200 / 1000} : Rgb{g, g, g};
            // The first row needs no clamp in the wanted color: its levels reach 4000 at most, and
            // a tenth more is far below 65535.
            EXPECT_EQ(after[i], want) << i;
        }
    }
    TestBitmap wide = ColorBitmap(Colors(65535, 1, 10), 64, 4);
    ASSERT_EQ(GrayCall(wide.get(), w), StatusSuccess);
    EXPECT_EQ(wide->bitsPerPixel, 64);
}

// ---- Checks of the three --------------------------------------------------------------------------------------

enum class Op { Swap, Balance, Gray };

struct CheckCase {
    const char* name;
    Op op;
    Mutation mutation;
    std::function<int32_t(BitmapDescriptor*)> call;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class RecombineChecks : public ::testing::TestWithParam<CheckCase> {};

// Many cases combine a damaged bitmap with arguments that are wrong as well. The status wanted
// then tells which check has to come first, so reordering the checks of a call shows up here.
TEST_P(RecombineChecks, FailInOrderAndChangeNothing) {
    const CheckCase& c = GetParam();
    ExpectCheck(c.mutation, 24, c.call, c.want);
}

int32_t Swap(BitmapDescriptor* b, uint32_t flags) { return Px_SwapColors(b, flags); }

// The record is taken by value, so the caller's keeps its size and the changed copy is returned.
ColorBalance With(ColorBalance record, uint32_t size) {
    record.structSize = size;
    return record;
}

// These records need static storage: the calls built by BalanceCase hold their addresses and run
// long after the table of cases was made. Apart from kShort, the bad ones carry a correct size, so
// that the value alone is at fault.
const ColorBalance kOne = Balance(1, 0, 0);
const ColorBalance kNegative = Balance(0, -0.5, 0);
const ColorBalance kNan = Balance(0, std::nan(""), 0);
const ColorBalance kInfinite = Balance(std::numeric_limits<double>::infinity(), 0, 0);
const ColorBalance kShort = With(Balance(1, 0, 0), 27);

// From here on the plain name BalanceCase means this function and hides the struct of the same
// name, so uses of the struct as a type have to stay above. The lambda copies the three pointers,
// not the records.
CheckCase BalanceCase(const char* name, Mutation m, const ColorBalance* r, const ColorBalance* g, const ColorBalance* b,
                      int32_t want) {
    return {name, Op::Balance, m, [=](BitmapDescriptor* bitmap) { return Px_BalanceColors(bitmap, r, g, b); }, want};
}

// The weights are copied into the lambda, so a braced list written in the table is enough.
CheckCase GrayCase(const char* name, Mutation m, Weights w, int32_t want) {
    return {name, Op::Gray, m, [=](BitmapDescriptor* bitmap) { return GrayCall(bitmap, w); }, want};
}

// For the balance, red is finished before green: a short red wins over a null green, and a null
// green over a short blue. All three records are checked before the kind of bitmap, and the kind
// before the share values (BalanceGrayBeforeShares). For gray, {500, 500, 1} fails by its sum of
// 1001, while {-1, 500, 0} has a fitting sum and fails by its sign.
INSTANTIATE_TEST_SUITE_P(
    Order, RecombineChecks,
    ::testing::Values(
        CheckCase{"SwapNull", Op::Swap, Mutation::Null, [](BitmapDescriptor* b) { return Swap(b, 0); }, StatusFailure},
        CheckCase{"SwapStructSize", Op::Swap, Mutation::StructSizeOnGray32,
                  [](BitmapDescriptor* b) { return Swap(b, 0); }, StatusInvalidStructSize},
        CheckCase{"SwapGray32BeforeGray", Op::Swap, Mutation::Gray32, [](BitmapDescriptor* b) { return Swap(b, 1); },
                  StatusGray32NotSupported},
        CheckCase{"SwapNoFlag", Op::Swap, Mutation::None, [](BitmapDescriptor* b) { return Swap(b, 0x20); },
                  StatusInvalidParameter},
        CheckCase{"SwapGrayBeforeFlags", Op::Swap, Mutation::Gray8, [](BitmapDescriptor* b) { return Swap(b, 0); },
                  StatusSuccess},
        CheckCase{"SwapSignedTaken", Op::Swap, Mutation::Signed, [](BitmapDescriptor* b) { return Swap(b, 1); },
                  StatusSuccess},
        BalanceCase("BalanceNull", Mutation::Null, nullptr, nullptr, nullptr, StatusFailure),
        BalanceCase("BalanceStructSize", Mutation::StructSize, nullptr, nullptr, nullptr, StatusInvalidStructSize),
        BalanceCase("BalanceGray32", Mutation::Gray32, nullptr, &kOne, &kOne, StatusGray32NotSupported),
        BalanceCase("BalanceNullRed", Mutation::Gray8, nullptr, &kOne, &kOne, StatusNullPointer),
        BalanceCase("BalanceShortRed", Mutation::None, &kShort, nullptr, &kOne, StatusInvalidStructSize),
        BalanceCase("BalanceNullGreen", Mutation::None, &kOne, nullptr, &kShort, StatusNullPointer),
        BalanceCase("BalanceShortBlue", Mutation::Gray8, &kOne, &kOne, &kShort, StatusInvalidStructSize),
        BalanceCase("BalanceGrayBeforeShares", Mutation::Gray16, &kNegative, &kOne, &kOne, StatusInvalidBitmapKind),
        BalanceCase("BalanceNegative", Mutation::None, &kOne, &kNegative, &kOne, StatusInvalidParameter),
        BalanceCase("BalanceNan", Mutation::None, &kOne, &kOne, &kNan, StatusInvalidParameter),
        BalanceCase("BalanceInfinite", Mutation::None, &kInfinite, &kOne, &kOne, StatusInvalidParameter),
        BalanceCase("BalanceAccepted", Mutation::Signed, &kOne, &kOne, &kOne, StatusSuccess),
        GrayCase("GrayNull", Mutation::Null, {-1, 0, 0, 0, 0, 0}, StatusFailure),
        GrayCase("GrayStructSize", Mutation::StructSize, {-1, 0, 0, 0, 0, 0}, StatusInvalidStructSize),
        GrayCase("GrayGray32", Mutation::Gray32, {-1, 0, 0, 0, 0, 0}, StatusGray32NotSupported),
        GrayCase("GraySumAbove", Mutation::None, {500, 500, 1, 0, 0, 0}, StatusInvalidParameter),
        GrayCase("GrayWeightBelow", Mutation::None, {-1, 500, 0, 0, 0, 0}, StatusInvalidParameter),
        GrayCase("GrayWeightAbove", Mutation::None, {0, 1001, 0, 0, 0, 0}, StatusInvalidParameter),
        GrayCase("GrayTintAbove", Mutation::None, {0, 0, 0, 0, 1001, 0}, StatusInvalidParameter),
        GrayCase("GrayTintBelow", Mutation::Gray8, {0, 0, 0, 0, 0, -1001}, StatusInvalidParameter),
        GrayCase("GrayLimitsAccepted", Mutation::None, {0, 0, 1000, -1000, 1000, -1000}, StatusSuccess),
        GrayCase("GrayOnGrayAccepted", Mutation::Gray16, {500, 500, 0, 10, 0, 0}, StatusSuccess)),
    CaseName<CheckCase>);

// ---- Regions, progress, threads ---------------------------------------------------------------------------------

struct OpCase {
    const char* name;
    std::function<int32_t(BitmapDescriptor*)> call;
    // Takes the old color and the highest sample value and returns the color wanted in a row.
    std::function<Rgb(Rgb, int64_t)> oracle;  // rows
};
void PrintTo(const OpCase& c, std::ostream* out) { *out << c.name; }

// The shares into green add up to 1.05 and those into blue to 1.2, so bright colors saturate
// there: for white, blue would be 306 and is held at 255.
const Shares kBalance{Balance(0.8, 0.1, 0.3), Balance(0.15, 0.75, 0), Balance(0.05, 0.2, 0.9)};

// The suites below run on this table, so an operation added here needs a row oracle that matches
// its call exactly.
const OpCase kOps[] = {
    {"Swap", [](BitmapDescriptor* b) { return Swap(b, 0x10); },
     [](Rgb c, int64_t) {
         return Rgb{c.green, c.blue, c.red};
     }},
    {"Balance", [](BitmapDescriptor* b) { return BalanceCall(b, kBalance); },
     [](Rgb c, int64_t top) { return BalanceOracle(kBalance, c, top); }},
    {"ColoredGray", [](BitmapDescriptor* b) { return GrayCall(b, kTinted); },
     [](Rgb c, int64_t top) { return RowGrayOracle(kTinted, c, top); }},
};

class RecombineRegion : public ::testing::TestWithParam<OpCase> {};

// A mask of several runs a row: inside the oracle's colors, outside the old ones.
TEST_P(RecombineRegion, OnlyTheRegionChanges) {
    // Cuts out every fifth column, shifted from row to row. In row 1 column 2 is inside, 3 is out,
    // 4 to 7 are inside and 8 is out again; row 0 and the columns from 31 on stay out altogether.
    const auto inside = [](int32_t x, int32_t y) { return y >= 1 && x >= 2 && x < 31 && (x + 2 * y) % 5 != 0; };
    for (const int32_t bitsPerPixel : {24, 48}) {
        SCOPED_TRACE(bitsPerPixel);
        const int64_t top = bitsPerPixel == 48 ? 65535 : 255;
        const std::vector<Rgb> colors = Colors(top, 3, 180);
        TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth, ViewBottomLeft);
        // A fatal failure inside a helper returns from the helper alone; this wrapper ends the
        // test as well, so the operation does not run on a bitmap without its mask.
        ASSERT_NO_FATAL_FAILURE(SetMaskRegion(bitmap, inside));
        ASSERT_EQ(GetParam().call(bitmap.get()), StatusSuccess);
        const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
        for (size_t i = 0; i < colors.size(); ++i) {
            // The colors were laid out row by row, so the index splits into column and row by the
            // width.
            const int32_t x = int32_t(i) % kWidth, y = int32_t(i) / kWidth;
            const Rgb want = inside(x, y) ? GetParam().oracle(colors[i], top) : colors[i];
            ASSERT_EQ(after[i], want) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ops, RecombineRegion, ::testing::ValuesIn(kOps), CaseName<OpCase>);

class RecombineProgress : public ::testing::TestWithParam<OpCase> {};

// Palettes of n entries report 0, then floor(100 i / n) after entry i when
// it moved or when 100 div n is not 0; rows report nothing.
TEST_P(RecombineProgress, PalettesReportByEntryRowsNot) {
    for (const int32_t bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        const uint32_t n = 1u << bits;
        std::vector<int32_t> want = {0};
        for (uint32_t i = 1; i <= n; ++i) {
            const auto percent = static_cast<int32_t>(100 * i / n);
            // With 2 entries the reports are 0, 50, 100. With 256 the step 100 / 256 is 0, so an
            // entry reports only when the percentage has moved, which gives 0 to 100 once each,
            // 101 reports in all.
            if (100 / n != 0 || percent != want.back()) want.push_back(percent);
        }
        // 250 + 6 colors are just enough for the largest palette of 256 entries; the smaller ones
        // take the first n.
        const std::vector<Rgb> colors = Colors(255, 1, 250);
        std::vector<PxPaletteEntry> entries(n);
        for (uint32_t i = 0; i < n; ++i) {
            entries[i] = {static_cast<uint8_t>(colors[i].blue), static_cast<uint8_t>(colors[i].green),
                          static_cast<uint8_t>(colors[i].red), 0};
        }
        TestBitmap bitmap(4, 2, bits, OrderBgr, ViewTopLeft, entries.data());
        CallbackRecorder recorder;
        ASSERT_EQ(GetParam().call(bitmap.get()), StatusSuccess);
        EXPECT_EQ(recorder.percents(), want);
    }
    TestBitmap rows = ColorBitmap(Colors(255, 1, 100), 24, kWidth);
    // This recorder would answer 0 at a first report. Rows make none, so the call succeeds and the
    // list stays empty.
    CallbackRecorder recorder(1, 0);
    EXPECT_EQ(GetParam().call(rows.get()), StatusSuccess);
    EXPECT_TRUE(recorder.percents().empty());
}

// A cancel at any report leaves the palette as it was and answers the callback's status.
TEST_P(RecombineProgress, CancelledPalettesWriteNothing) {
    // Report 1 is the opening 0 and report 101 the closing 100 of an 8-bit palette. Cancelling at
    // the last one must still leave the palette alone, so the new entries may be written back only
    // after all reports have been answered.
    for (const int32_t at : {1, 2, 50, 101}) {
        TestBitmap bitmap = PaletteBitmap(Colors(255, 4, 200));
        const std::vector<Rgb> before = PaletteOf(bitmap.get());
        CallbackRecorder recorder(at, -77);
        EXPECT_EQ(GetParam().call(bitmap.get()), -77) << at;
        EXPECT_EQ(recorder.percents().size(), static_cast<size_t>(at));
        EXPECT_EQ(PaletteOf(bitmap.get()), before) << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Ops, RecombineProgress, ::testing::ValuesIn(kOps), CaseName<OpCase>);

class RecombineThreads : public ::testing::TestWithParam<OpCase> {};

TEST_P(RecombineThreads, SameBytesAtEveryCount) {
    for (const int32_t bitsPerPixel : {32, 48}) {
        const std::vector<Rgb> colors = Colors(bitsPerPixel == 48 ? 65535 : 255, 11, 41 * 61);
        // Builds a new bitmap for each thread count, as the operations work in place. The lambda
        // returns a bitmap, so it uses EXPECT: a failing ASSERT returns without a value and would
        // not compile here.
        const auto run = [&](int32_t threads) {
            TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, 41);
            bitmap.SetRegion({3, 2, 40, 55});
            ThreadSetting setting(threads);
            EXPECT_EQ(GetParam().call(bitmap.get()), StatusSuccess) << threads;
            return bitmap;
        };
        TestBitmap one = run(1);
        for (const int32_t threads : {2, 7}) {
            EXPECT_EQ(run(threads).StoredBytes(), one.StoredBytes()) << bitsPerPixel << " bits, " << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ops, RecombineThreads, ::testing::ValuesIn(kOps), CaseName<OpCase>);

// ---- Failures on the way -----------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;  // 8: a palette bitmap; 16: 16-bit gray
    bool region;
    int32_t threads;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

int32_t RunOn(const OpCase& op, const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap;
    if (c.bitsPerPixel == 8) {
        bitmap = PaletteBitmap(Colors(255, 2, 50));
    } else if (c.bitsPerPixel == 16) {
        bitmap = TestBitmap(kWidth, 5, 16, OrderGray);
    } else {
        bitmap = ColorBitmap(Colors(c.bitsPerPixel >= 48 ? 65535 : 255, 2, 300), c.bitsPerPixel, kWidth);
    }
    if (c.region) bitmap.SetRegion({2, 1, 12, 4});
    ThreadSetting setting(c.threads);
    // Armed last, after the bitmap, the region and the threads are set up, so that the failure
    // hits the operation and not the preparation.
    arm();
    return op.call(bitmap.get());
}

const FailureCase kFailureCases[] = {{"Palette", 8, false, 1},
                                     {"Rows", 24, false, 1},
                                     {"RowsInARegion", 32, true, 1},
                                     {"WordRows", 48, true, 1},
                                     {"WideWordRows", 64, false, 1},
                                     {"Gray16", 16, true, 1},
                                     {"RowsOnThreeThreads", 24, false, 3}};

class RecombineFailures : public ::testing::TestWithParam<std::tuple<OpCase, FailureCase>> {};

TEST_P(RecombineFailures, EveryAllocationFailureGivesNoMemory) {
    const auto& [op, c] = GetParam();
    // Swapping leaves gray bitmaps alone and balancing refuses them, so just the colored gray has
    // work to do on this case. The name is made a string to compare its characters and not two
    // addresses.
    if (c.bitsPerPixel == 16 && std::string(op.name) != "ColoredGray") GTEST_SKIP() << "gray is not recombined";
    // Structured bindings cannot be captured by name in C++17, so the lambda makes references of
    // its own to the operation and the case.
    ExpectAllocationFailures([&, &op = op, &c = c](const std::function<void()>& arm) { return RunOn(op, c, arm); });
}

TEST_P(RecombineFailures, RowFailuresPassThrough) {
    const auto& [op, c] = GetParam();
    if (c.bitsPerPixel == 8) GTEST_SKIP() << "palettes use no row access";
    if (c.bitsPerPixel == 16 && std::string(op.name) != "ColoredGray") GTEST_SKIP() << "gray is not recombined";
    // Opening, beginning, reading and writing are made to fail in turn, so a status lost at one of
    // the stages is noticed.
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&, &op = op, &c = c](const std::function<void()>& arm) { return RunOn(op, c, arm); });
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RecombineFailures,
                         ::testing::Combine(::testing::ValuesIn(kOps), ::testing::ValuesIn(kFailureCases)),
                         [](const auto& info) {
                             // Joins the two names, as in Swap_Palette. Test names may hold
                             // letters, digits and underscores and must differ within the suite.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A palette that cannot be written back: -2.
TEST(RecombinePaletteWrite, FailedWriteIsAFailure) {
    for (const OpCase& op : kOps) {
        TestBitmap bitmap(4, 1, 8, OrderBgr);
        const uint32_t count = bitmap->colorCount;
        // With no colors in the record the new palette cannot be stored, which has to come back as
        // a failure from all three operations. The true count is put back before the bitmap is
        // destroyed.
        bitmap->colorCount = 0;
        EXPECT_EQ(op.call(bitmap.get()), StatusFailure) << op.name;
        bitmap->colorCount = count;
    }
}

}  // namespace
}  // namespace px::test
