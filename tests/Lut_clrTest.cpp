// Lookup-table operations: contrast, posterize, solarize, multiply, gamma
// (plain and window form), remap, color count, histogram, and the
// histogram-driven stretch and histogram contrast. Expected tables come from
// plain versions of the formulas written here.
#include <algorithm>
#include <cmath>
#include <functional>

#include "Common/ToneTables.h"
#include "tests/ToneTestSupport.h"

namespace px::test {
namespace {

using Operation = std::function<int32_t(BitmapDescriptor*)>;
using ValueMap = std::function<uint32_t(uint32_t)>;

// ---- Oracles ------------------------------------------------------------------

// Rounded to nearest, halves away from zero (the rounding of the line fill).
int64_t RoundHalfAway(int64_t numerator, int64_t denominator) {
    // The half is added to the magnitude and the sign is put back afterwards, so -3 / 2 becomes (3
    // + 1) / 2 = 2 and then -2. Adding it to the signed numerator would truncate to -1. The
    // denominator must be positive; the callers pass the length of a line.
    const int64_t magnitude = (std::llabs(numerator) + denominator / 2) / denominator;
    return numerator < 0 ? -magnitude : magnitude;
}

// The straight line through (first, from) and (end, to), at i.
uint32_t LineAt(int64_t first, int64_t end, int64_t from, int64_t to, int64_t i) {
    // The rounding applies to the distance from `from`, not to the finished value, which matters
    // for falling or offset lines. `end` is the first position past the line, so at i = end - 1
    // the result is still one step short of `to`. The clamp at 0 keeps a negative result from
    // turning into a huge unsigned value. A line of length 0 would divide by zero, so callers must
    // sort out that case first.
    return static_cast<uint32_t>(std::max<int64_t>(from + RoundHalfAway((to - from) * (i - first), end - first), 0));
}

// Both members are on the 0-to-256 scale whatever the table size; ContrastOracle scales them to n
// entries. `lower` is where the line starts and `upper` is the first position past it.
struct Cuts {
    int32_t lower;
    int32_t upper;
};

// Contrast cuts on the 0-to-256 scale: round(a x 0.032) and
// 256 - floor(5.34 x 1.5^log2(a x 0.128)).
Cuts ContrastCuts(int32_t magnitude) {
    // For a magnitude of 500 the lower cut is 16. The upper one uses log2(64) = 6, so 5.34 x 1.5^6
    // = 60.8, floored to 60, gives 196. A magnitude of 0 also works: log2 yields minus infinity,
    // the power becomes 0 and the cuts are 0 and 256.
    const auto lower = static_cast<int32_t>(std::lround(magnitude * 0.032));
    const auto upper = 256 - static_cast<int32_t>(std::floor(5.34 * std::pow(1.5, std::log2(magnitude * 0.128))));
    // Keeps the cuts in order for large magnitudes. Up to 1000 the lower cut is at most 32 and the
    // upper at least 165, so the maximum changes nothing in that range.
    return {lower, std::max(lower, upper)};
}

// A positive change spreads the entries between the cuts over the whole range and clips the rest.
// A negative one does the reverse: it squeezes the whole range into the span between the cuts and
// clips nothing. With n = 256 and change -1000, entry 255 becomes 32 + round(133 x 255 / 256) =
// 164.
uint32_t ContrastOracle(int32_t change, uint32_t n, uint32_t i) {
    const Cuts cuts = ContrastCuts(std::abs(change));
    // Integer division scales the cuts down to the table. From 256 entries up in powers of two it
    // is exact: cut 165 becomes 2640 in a 4096-entry table. Smaller tables lose the fraction,
    // which the 16-entry test below relies on.
    const int64_t a = int64_t{cuts.lower} * n / 256;
    const int64_t b = int64_t{cuts.upper} * n / 256;
    if (change < 0) return LineAt(0, n, a, b, i);
    // These two exits also cover a == b, where LineAt would divide by zero: an index is then
    // either below a or at least b. They must stay ahead of the line.
    if (i < a) return 0;
    if (i >= b) return n - 1;
    // The line aims at n, not n - 1. Its last entry is n - n / (b - a), and since b - a is at most
    // n, that cannot round above n - 1.
    return LineAt(a, b, 0, n, i);
}

// Level index q = (n / 2 + i K) / (n - 1), value (q (n - 1) + K / 2) / K.
uint32_t PosterizeOracle(uint64_t levels, uint64_t n, uint64_t i) {
    // For 4 levels and n = 256 this is 1024 / 255 - 1 = 3, the number of gaps between the levels.
    // One level would give 0 and a division by zero below, so the oracle needs at least 2 levels.
    // The arguments are 64-bit because n x levels can pass 32 bits.
    const uint64_t step = n * levels / (n - 1) - 1;
    // The added n / 2 moves the change points to the middle between two levels. With a step of 3,
    // entry 42 gives (128 + 126) / 255 = 0 and entry 43 gives 257 / 255 = 1, which is then written
    // as (255 + 1) / 3 = 85.
    const uint64_t level = (n / 2 + i * step) / (n - 1);
    return static_cast<uint32_t>((level * (n - 1) + step / 2) / step);
}

uint32_t GammaOracle(uint32_t gamma, uint32_t n, uint32_t i) {
    const double top = n - 1;
    // The exponent is 100 / gamma, so a gamma above 100 brightens: at gamma 200 and n = 256, entry
    // 64 becomes 255 x sqrt(64 / 255) = 127.7, rounded to 128. Both ends of the table stay where
    // they are, since 0 and 1 are unchanged by a positive power. Gamma must not be 0.
    return static_cast<uint32_t>(std::floor(top * std::pow(i / top, 100.0 / gamma) + 0.5));
}

// A map over offset values (lowest first) seen on two's-complement samples.
ValueMap OnSigned(uint32_t n, ValueMap onOffset) {
    // Flipping the top bit turns the stored pattern into a position counted from the lowest value:
    // -32768 (0x8000) becomes 0 and -1 (0xFFFF) becomes 0x7FFF. The second flip goes back to the
    // stored form. This needs n to be a power of two. The inner map is captured by copy, so the
    // result can outlive the argument.
    return [n, onOffset](uint32_t stored) { return onOffset(stored ^ (n / 2)) ^ (n / 2); };
}

// Applies f to the first `channels` samples of every pixel.
std::vector<Pixel> Mapped(std::vector<Pixel> pixels, int32_t channels, const ValueMap& f) {
    // The vector comes in by value, so the caller's list of old pixels stays intact for messages.
    // Samples from index `channels` on are carried over as they were, which is how the tests
    // require a fourth sample to survive.
    for (Pixel& pixel : pixels) {
        for (int32_t c = 0; c < channels; ++c) pixel.samples[c] = static_cast<uint16_t>(f(pixel.samples[c]));
    }
    return pixels;
}

// ---- Bitmaps ----------------------------------------------------------------------

// 256 pixels: blue runs up, green down, red in steps of 101 (mod 256).
TestBitmap EveryValue24() {
    // Blue equals the pixel index, and AppliedTable depends on that to read a table straight out
    // of the row. Because 101 is odd, red also takes each of the 256 values once, in scattered
    // order.
    TestBitmap bitmap(256, 1, 24, OrderBgr);
    std::vector<Pixel> pixels;
    for (uint16_t i = 0; i < 256; ++i) pixels.push_back(Bgr(i, 255 - i, (i * 101) % 256));
    bitmap.SetPixels(pixels);
    return bitmap;
}

// Every 16-bit value once.
TestBitmap EveryValueGray16() {
    TestBitmap bitmap(256, 256, 16, OrderGray);
    std::vector<Pixel> pixels;
    // The counter has to be wider than 16 bits, or it would wrap before reaching 65536 and the
    // loop would not end. Pixel i holds the pattern i, so tests can look up a sample value by
    // index, as in Pixels()[0x8000].
    for (uint32_t i = 0; i < 65536; ++i) pixels.push_back(Gray(static_cast<uint16_t>(i)));
    bitmap.SetPixels(pixels);
    return bitmap;
}

// Every 12-bit value once; the row access delivers them times 16.
TestBitmap EveryValueGray12() {
    TestBitmap bitmap(64, 64, 12, OrderGray);
    std::vector<Pixel> pixels;
    // The 12 bits sit at the top of the delivered 16, so value 4095 is passed as 65520. Checks on
    // this bitmap use a scale of 16 to get back to table indexes.
    for (uint32_t i = 0; i < 4096; ++i) pixels.push_back(Gray(static_cast<uint16_t>(i * 16)));
    bitmap.SetPixels(pixels);
    return bitmap;
}

// Runs the operation and compares every pixel with f applied to its samples
// (the sample values as delivered, times `scale` for 12-bit samples).
void ExpectMapped(TestBitmap& bitmap, const Operation& operation, const ValueMap& f, uint32_t scale = 1) {
    // The old pixels are read back from the bitmap instead of being taken from the caller, so the
    // comparison starts from what the format really stored.
    const std::vector<Pixel> before = bitmap.Pixels();
    // A fatal assertion leaves only this helper; the calling test goes on with its next statement.
    ASSERT_EQ(operation(bitmap.get()), StatusSuccess);
    const std::vector<Pixel> after = bitmap.Pixels();
    const int32_t channels = SamplesOf(bitmap.get()) == 1 ? 1 : 3;
    // Dividing by `scale` turns a delivered sample into a table index, and multiplying turns the
    // mapped index back into a sample. With a scale of 16, the delivered sample 1600 is looked up
    // as 100. A fourth sample is expected to be unchanged.
    const std::vector<Pixel> want = Mapped(before, channels, [&](uint32_t v) { return f(v / scale) * scale; });
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(after[i], want[i]) << "pixel " << i << " was " << before[i];
}

// The table an operation applies on the 8-bit row path: entry i is what
// sample value i becomes.
std::vector<uint32_t> AppliedTable(const Operation& operation) {
    TestBitmap bitmap = EveryValue24();
    // A non-fatal check, because ASSERT_EQ needs a function returning void. If the operation
    // fails, the table returned is simply read from whatever the row holds.
    EXPECT_EQ(operation(bitmap.get()), StatusSuccess);
    std::vector<uint32_t> table(256);
    const std::vector<Pixel> pixels = bitmap.Pixels();
    // Reads blue alone: pixel i started with blue = i, so its new blue is entry i of the table.
    for (uint32_t i = 0; i < 256; ++i) table[i] = pixels[i].samples[0];
    return table;
}

std::vector<uint32_t> Identity(uint32_t n) {
    std::vector<uint32_t> table(n);
    for (uint32_t i = 0; i < n; ++i) table[i] = i;
    return table;
}

// ---- Contrast -----------------------------------------------------------------------

TEST(LutContrast, FullContrastCutsAt32And165) {
    const Cuts cuts = ContrastCuts(1000);
    EXPECT_EQ(cuts.lower, 32);
    EXPECT_EQ(cuts.upper, 165);  // 5.34 x 1.5^7 = 91.24
    const std::vector<uint32_t> table =
        AppliedTable([](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 1000); });
    // Entry 32 belongs here although it is already on the line: the line starts at 0 there.
    for (uint32_t i = 0; i <= 32; ++i) EXPECT_EQ(table[i], 0u) << i;
    for (uint32_t i = 165; i < 256; ++i) EXPECT_EQ(table[i], 255u) << i;
    EXPECT_EQ(table[33], 2u);     // 256 x 1 / 133, rounded
    // This entry shows that the line aims at 256. Aiming at 255 would give 255 x 132 / 133 = 253.1
    // and so 253.
    EXPECT_EQ(table[164], 254u);  // 256 x 132 / 133, rounded
}

// The smallest change is close to the identity but not equal to it. The line runs from 0 to 256
// over 255 entries, so the upper half moves up by one: entry 128 is 128.502, rounded to 129, while
// entry 127 is 127.498 and stays 127.
TEST(LutContrast, ChangeOneKeepsTheWholeRange) {
    const Cuts cuts = ContrastCuts(1);
    EXPECT_EQ(cuts.lower, 0);
    EXPECT_EQ(cuts.upper, 255);
    const std::vector<uint32_t> table = AppliedTable([](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 1); });
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[254], 255u);  // 256 x 254 / 255 rounds up
    EXPECT_EQ(table[255], 255u);
}

// A change of 0 must finish without a single progress report. Histogram contrast differs here:
// with 0 it still reports 0 and 100, as its own test further down requires.
TEST(LutContrast, ZeroChangesNothing) {
    TestBitmap bitmap = EveryValue24();
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    CallbackRecorder recorder;
    EXPECT_EQ(Px_ChangeBitmapContrast(bitmap.get(), 0), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), before);
    EXPECT_TRUE(recorder.percents().empty());
}

TEST(LutContrast, FewSignificantBitsKeepTheirCutsInProportion) {
    // Four significant bits: a 16-entry table. Cuts at 32 and 165 of 256
    // become 2 and 10 of 16.
    TestBitmap bitmap(16, 1, 16, OrderGray);
    // Bits 0 to 3 are significant, yet the row access delivers them at the top of the 16-bit
    // sample. That is why the pixels are written as v << 12 and checked with a scale of 4096.
    bitmap->lowBit = 0;
    bitmap->highBit = 3;
    std::vector<Pixel> pixels;
    for (uint16_t v = 0; v < 16; ++v) pixels.push_back(Gray(static_cast<uint16_t>(v << 12)));
    bitmap.SetPixels(pixels);
    ExpectMapped(
        bitmap, [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 1000); },
        [](uint32_t v) { return ContrastOracle(1000, 16, v); }, 4096);
    const std::vector<Pixel> after = bitmap.Pixels();
    // Sample 1 lies below the scaled lower cut of 2 and is clipped.
    EXPECT_EQ(after[1], Gray(0));
    EXPECT_EQ(after[6], Gray(8 << 12));  // 16 x 4 / 8 on the line from 2 to 10
    EXPECT_EQ(after[10], Gray(15 << 12));
}

// With 1 as the last argument of SetBitmapLookupTable, the operation works on the entries of the
// bitmap's table and the stored pixels must not move. The sixteen entries 0, 17, up to 255 are
// treated as 8-bit values, so the oracle runs with n = 256: entry 3 holds 51 and becomes round(256
// x 19 / 133) = 37.
TEST(LutContrast, OwnLookupTableIsMappedAndPixelsStay) {
    TestBitmap bitmap = EveryValue24();
    std::vector<uint32_t> own;
    for (uint32_t i = 0; i < 16; ++i) own.push_back(i * 17);
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), own.data(), 16, 1), StatusSuccess);
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    ASSERT_EQ(Px_ChangeBitmapContrast(bitmap.get(), 1000), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), before);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(bitmap->lookupTable[i], ContrastOracle(1000, 256, own[i])) << i;
}

TEST(LutContrast, OnlyTheRegionChanges) {
    TestBitmap bitmap(4, 3, 24, OrderBgr);
    bitmap.SetPixels(std::vector<Pixel>(12, Bgr(20, 100, 200)));
    // The right and bottom edges are excluded: columns 1 and 2 of row 1 are inside. In a row of 4
    // pixels these are the indexes 5 and 6.
    bitmap.SetRegion({1, 1, 3, 2});
    ASSERT_EQ(Px_ChangeBitmapContrast(bitmap.get(), 1000), StatusSuccess);
    // The three samples take the three branches of the contrast: 20 is below the cut at 32, 200 is
    // past the one at 165, and 100 is on the line, giving round(256 x 68 / 133) = 131.
    const Pixel inside = Bgr(0, static_cast<uint16_t>(ContrastOracle(1000, 256, 100)), 255);
    const std::vector<Pixel> pixels = bitmap.Pixels();
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(pixels[i], (i == 5 || i == 6) ? inside : Bgr(20, 100, 200)) << i;
    }
}

// ---- Posterize ------------------------------------------------------------------------

TEST(LutPosterize, FourLevelsChangeAt43And128And213) {
    const std::vector<uint32_t> table = AppliedTable([](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 4); });
    for (uint32_t i = 0; i < 256; ++i) {
        // The expected values are written out by hand, so this test does not lean on
        // PosterizeOracle. The step is 3. The change to 170 comes at (128 + 128 x 3) / 255 = 2,
        // and the change to 255 at (128 + 213 x 3) / 255 = 3.
        const uint32_t want = i < 43 ? 0 : i < 128 ? 85 : i < 213 ? 170 : 255;
        EXPECT_EQ(table[i], want) << i;
    }
}

TEST(LutPosterize, TwoLevelsSplitAt127) {
    const std::vector<uint32_t> table = AppliedTable([](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 2); });
    // The split is at 127 and not 128 because the step is 1 and the level is (128 + i) / 255,
    // which reaches 1 at i = 127.
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(table[i], i < 127 ? 0u : 255u) << i;
}

// A level count paired with the name its test gets.
struct LevelsCase {
    const char* name;
    uint32_t levels;
};

class LutPosterizeKeeps : public ::testing::TestWithParam<LevelsCase> {};

// 255 levels give a step of 255; counts so large that n x levels passes 32
// bits (16777217 would make a 32-bit step 0) keep every value too.
TEST_P(LutPosterizeKeeps, EveryEightBitValue) {
    const uint32_t levels = GetParam().levels;
    // With a step of 255, the level of entry i is (128 + 255 i) / 255 = i and the value (255 i +
    // 127) / 255 = i again. Larger counts make the levels finer than the samples, and rounding
    // then leads back to the same entry.
    EXPECT_EQ(AppliedTable([levels](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, levels); }), Identity(256));
}

// GoogleTest accepts only letters, digits and underscores in parameter names and requires them to
// be unique, so a new case needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Levels, LutPosterizeKeeps,
                         ::testing::Values(LevelsCase{"L255", 255}, LevelsCase{"L16777217", 16777217},
                                           LevelsCase{"Largest", 0xFFFFFFFFu}),
                         [](const ::testing::TestParamInfo<LevelsCase>& info) { return std::string(info.param.name); });

// ---- Solarize ---------------------------------------------------------------------------

TEST(LutSolarize, InvertsFromTheThreshold) {
    // A threshold of 0 puts the whole range at or above it, which makes the result a plain
    // negative.
    std::vector<uint32_t> inverted(256);
    for (uint32_t i = 0; i < 256; ++i) inverted[i] = 255 - i;
    EXPECT_EQ(AppliedTable([](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 0); }), inverted);
    const std::vector<uint32_t> half = AppliedTable([](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 128); });
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(half[i], i < 128 ? i : 255 - i) << i;
    // A threshold one past the top sample is accepted for 24-bit bitmaps and inverts nothing. The
    // 12-bit case below is stricter: there 4096 is refused.
    EXPECT_EQ(AppliedTable([](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 256); }), Identity(256));
}

TEST(LutSolarize, TwelveBitGrayTakesThresholdsUpTo4095) {
    TestBitmap bitmap = EveryValueGray12();
    // With the threshold at the highest value, that value alone is inverted, from 4095 to 0.
    ExpectMapped(
        bitmap, [](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 4095); },
        [](uint32_t v) { return v < 4095 ? v : 0; }, 16);
    // Taken after the first call has already changed the bitmap, so the comparison covers the
    // refused call alone.
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    EXPECT_EQ(Px_SolarizeBitmap(bitmap.get(), 4096), StatusInvalidParameter);
    EXPECT_EQ(bitmap.StoredBytes(), before);
}

TEST(LutSolarize, TableSizesOtherThan8And12And16BitsAreRefused) {
    TestBitmap bitmap(2, 1, 16, OrderGray);
    bitmap->lowBit = 0;
    bitmap->highBit = 9;  // ten significant bits: a 1024-entry table
    // Ten significant bits are delivered at the top of 16, so both samples have their low six bits
    // clear. The threshold of 0 passed below would be in range for a table of whatever size, which
    // leaves the table size as the ground for refusal.
    bitmap.SetPixels({Gray(0x1000), Gray(0xFFC0)});
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    EXPECT_EQ(Px_SolarizeBitmap(bitmap.get(), 0), StatusInvalidParameter);
    EXPECT_EQ(bitmap.StoredBytes(), before);
}

TEST(LutSolarize, SixteenBitColorHasNoThresholdLimit) {
    TestBitmap bitmap(2, 1, 16, OrderBgr);
    // No sample comes near 70000, so a successful call must leave the stored bytes as they are.
    // The 24-bit bitmap further down shows that the missing limit is particular to 16-bit color:
    // there 65536 is refused.
    bitmap.SetPixels({Bgr(8, 16, 248), Bgr(0, 255, 132)});
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    EXPECT_EQ(Px_SolarizeBitmap(bitmap.get(), 70000), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), before);
    TestBitmap color(2, 1, 24, OrderBgr);
    EXPECT_EQ(Px_SolarizeBitmap(color.get(), 65536), StatusInvalidParameter);
}

// ---- Multiply ---------------------------------------------------------------------------

TEST(LutMultiply, KnownValues) {
    TestBitmap bitmap(3, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(0, 1, 255), Bgr(100, 170, 171), Bgr(3, 7, 9)});
    // The factor is a percentage and the product is truncated, not rounded: 7 x 150 / 100 = 10 and
    // 9 x 150 / 100 = 13. The limit shows between 170, which gives exactly 255, and 171, which
    // gives 256 and is clipped.
    ASSERT_EQ(Px_MultiplyBitmap(bitmap.get(), 150), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(0, 1, 255), Bgr(150, 255, 255), Bgr(4, 10, 13)}));
    // Runs on the result of the first call. With the largest factor each nonzero sample saturates,
    // while 0 stays 0.
    ASSERT_EQ(Px_MultiplyBitmap(bitmap.get(), 0xFFFFFFFFu), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(0, 255, 255), Bgr(255, 255, 255), Bgr(255, 255, 255)}));
}

// ---- Gamma -------------------------------------------------------------------------------

TEST(LutGamma, OneHundredIsTheIdentityInBothForms) {
    EXPECT_EQ(AppliedTable([](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 100); }), Identity(256));
    TestBitmap windowed = EveryValue24();
    std::vector<uint32_t> own(256);
    // A ramp that is 0 up to sample 50 and 255 from sample 150 on. The cast to a signed type is
    // needed because i - 50 is negative for the first entries; unsigned arithmetic would wrap and
    // the clamp would give 255 there.
    for (uint32_t i = 0; i < 256; ++i) own[i] = std::clamp<int32_t>((static_cast<int32_t>(i) - 50) * 255 / 100, 0, 255);
    // The final 0 attaches the table without making it the target: the gamma call then changes the
    // pixels and takes just its window from the table.
    ASSERT_EQ(SetBitmapLookupTable(windowed.get(), own.data(), 256, 0), StatusSuccess);
    const std::vector<uint8_t> before = windowed.StoredBytes();
    ASSERT_EQ(Px_GammaCorrectBitmap(windowed.get(), 100), StatusSuccess);
    EXPECT_EQ(windowed.StoredBytes(), before);
}

// The window of a lookup table: lo = trunc(R - w / 2), hi = trunc(R + w / 2 +
// 0.5) with R the center rounded away from zero, limited to the samples.
struct Window {
    int64_t low;
    int64_t high;
};

Window WindowOf(BitmapDescriptor* bitmap, int64_t lowest, int64_t highest) {
    double center = 0;
    double width = 0;
    EXPECT_EQ(GetLookupTableWindow(bitmap, &center, &width), StatusSuccess);
    // The half is added but not cut off here, so r keeps its fraction into the next two lines. A
    // center of 100 and a width of 100 give r = 100.5, low = trunc(50.5) = 50 and high =
    // trunc(151.0) = 151.
    const double r = center >= 0 ? center + 0.5 : center - 0.5;
    const auto low = static_cast<int64_t>(std::trunc(r - width * 0.5));
    const auto high = static_cast<int64_t>(std::trunc(r + width * 0.5 + 0.5));
    // A very wide table can push the ends past the sample type, so they are held within the range
    // the caller states: 0 to 255, or -32768 to 32767 for signed samples.
    return {std::clamp(low, lowest, highest), std::clamp(high, lowest, highest)};
}

// Inside the window: low + w ((v - low) / w)^e, rounded; the window maps onto itself.
int64_t WindowOracle(Window window, uint32_t gamma, int64_t value) {
    // Values outside the window are returned as they came. The test for equal ends must come
    // before the division by w. Past this line the ratio is between 0 and 1, which keeps the
    // result inside the window.
    if (value < window.low || value > window.high || window.high == window.low) return value;
    const double w = static_cast<double>(window.high - window.low);
    // With the window 50 to 151 and gamma 200, sample 75 becomes 50 + floor(101 x sqrt(25 / 101) +
    // 0.5) = 100. The lower end may be negative, so the sum stays in a signed type.
    return window.low + static_cast<int64_t>(std::floor(w * std::pow((value - window.low) / w, 100.0 / gamma) + 0.5));
}

TEST(LutGammaWindow, UnsignedWindowAwayFromZeroMapsOntoItself) {
    // The table rises from sample 50 to 150: window 50 to 151.
    TestBitmap bitmap = EveryValue24();
    std::vector<uint32_t> own(256);
    for (uint32_t i = 0; i < 256; ++i) own[i] = std::clamp<int32_t>((static_cast<int32_t>(i) - 50) * 255 / 100, 0, 255);
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), own.data(), 256, 0), StatusSuccess);
    // The window is read from a bitmap that is not changed afterwards. The copies in the loop
    // carry the same table, so one window serves both gammas.
    const Window window = WindowOf(bitmap.get(), 0, 255);
    EXPECT_EQ(window.low, 50);
    EXPECT_EQ(window.high, 151);
    // One gamma on either side of 100: 50 squares the ratio and darkens, 200 takes its square root
    // and brightens.
    for (const uint32_t gamma : {50u, 200u}) {
        TestBitmap copy = EveryValue24();
        ASSERT_EQ(SetBitmapLookupTable(copy.get(), own.data(), 256, 0), StatusSuccess);
        ExpectMapped(
            copy, [gamma](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, gamma); },
            [&](uint32_t v) { return static_cast<uint32_t>(WindowOracle(window, gamma, v)); });
        const std::vector<Pixel> after = copy.Pixels();
        // Pixel i held blue = i, so the index is the old sample value. The bounds are checked
        // directly here, apart from the oracle.
        for (uint32_t i = 50; i <= 151; ++i) {
            EXPECT_GE(after[i].samples[0], 50) << i;
            EXPECT_LE(after[i].samples[0], 151) << i;
        }
        // The neighbors just outside the window must not move, which pins both ends to the exact
        // sample.
        EXPECT_EQ(after[49].samples[0], 49);
        EXPECT_EQ(after[152].samples[0], 152);
    }
}

TEST(LutGammaWindow, SignedWindowIsWrittenByStoredPattern) {
    // A signed table rising from -1000 to 1000.
    TestBitmap bitmap = EveryValueGray16();
    bitmap->flags |= FlagSignedSamples;
    std::vector<uint32_t> own(65536);
    // The table is indexed by the stored pattern, so p has to be read as a signed number before
    // the ramp is computed: entry 0xFFFF describes the value -1.
    for (uint32_t p = 0; p < 65536; ++p) {
        const int32_t value = static_cast<int16_t>(p);
        // The product needs 64 bits: at the value 32767 it is 33767 x 65535, about 2.21 billion
        // and more than a 32-bit integer holds.
        own[p] = static_cast<uint32_t>(std::clamp<int64_t>((value + 1000) * int64_t{65535} / 2000, 0, 65535));
    }
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), own.data(), 65536, 0), StatusSuccess);
    const Window window = WindowOf(bitmap.get(), -32768, 32767);
    // The ramp is symmetric but the window is not. With center 0 and width 2000, r is 0.5, so low
    // = trunc(-999.5) = -999 and high = trunc(1001.0) = 1001.
    EXPECT_EQ(window.low, -999);
    EXPECT_EQ(window.high, 1001);
    // The oracle works on signed values and the mask returns its result to a 16-bit pattern: -999
    // becomes 0xFC19. Without the mask the upper bits of the sign would stay set.
    ExpectMapped(
        bitmap, [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 200); },
        [&](uint32_t p) { return static_cast<uint32_t>(WindowOracle(window, 200, static_cast<int16_t>(p))) & 0xFFFF; });
}

TEST(LutGammaWindow, NegativeHalfCenterIsRoundedAwayFromZero) {
    // A signed table flat up to -1001 and from -100 on: center -550.5, width
    // 901. Rounded away from zero the center is -551, so the window runs from
    // trunc(-551 - 450.5) = -1001 to trunc(-551 + 450.5 + 0.5) = -100
    // (rounding toward zero would give -1000 to -99).
    TestBitmap bitmap = EveryValueGray16();
    bitmap->flags |= FlagSignedSamples;
    std::vector<uint32_t> own(65536);
    for (uint32_t p = 0; p < 65536; ++p) {
        const int32_t value = static_cast<int16_t>(p);
        own[p] = static_cast<uint32_t>(std::clamp<int64_t>((value + 1001) * int64_t{65535} / 901, 0, 65535));
    }
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), own.data(), 65536, 0), StatusSuccess);
    // Written out instead of taken from WindowOf, so that the expected window does not depend on
    // the helper's own rounding.
    const Window window{-1001, -100};
    ExpectMapped(
        bitmap, [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 50); },
        [&](uint32_t p) { return static_cast<uint32_t>(WindowOracle(window, 50, static_cast<int16_t>(p))) & 0xFFFF; });
}

TEST(LutGammaWindow, FullSignedWindowAgreesWithThePlainForm) {
    // A one-entry table spans the whole signed range: the window must stop at
    // -32768 and 32767 rather than reach past them.
    TestBitmap windowed = EveryValueGray16();
    TestBitmap plain = EveryValueGray16();
    windowed->flags |= FlagSignedSamples;
    plain->flags |= FlagSignedSamples;
    const uint32_t one = 7;
    // The plain bitmap gets no table. Equal pixels then show that a window over the whole range
    // and the form without a window draw the same curve.
    ASSERT_EQ(SetBitmapLookupTable(windowed.get(), &one, 1, 0), StatusSuccess);
    ASSERT_EQ(Px_GammaCorrectBitmap(windowed.get(), 200), StatusSuccess);
    ASSERT_EQ(Px_GammaCorrectBitmap(plain.get(), 200), StatusSuccess);
    EXPECT_EQ(windowed.Pixels(), plain.Pixels());
    // The lowest signed value is the start of the curve and must stay put. A curve laid over
    // unsigned patterns would have moved 0x8000.
    EXPECT_EQ(windowed.Pixels()[0x8000], Gray(0x8000));
}

TEST(LutGammaWindow, OwnLookupTableTakesThePlainForm) {
    TestBitmap bitmap = EveryValue24();
    std::vector<uint32_t> own{0, 64, 128, 192, 255};
    // The same call as in the window tests but with 1 as the last argument, which makes the five
    // entries themselves the target. They are corrected over the full range 0 to 255: 64 becomes
    // 128 at gamma 200.
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), own.data(), 5, 1), StatusSuccess);
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    ASSERT_EQ(Px_GammaCorrectBitmap(bitmap.get(), 200), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), before);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(bitmap->lookupTable[i], GammaOracle(200, 256, own[i])) << i;
}

// ---- Remap, color count, histogram --------------------------------------------------------

TEST(LutRemap, CallerTableOnOneChannel) {
    TestBitmap bitmap = EveryValue24();
    const std::vector<Pixel> before = bitmap.Pixels();
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = 255 - i;
    ASSERT_EQ(Px_RemapBitmapIntensity(bitmap.get(), table.data(), 256, LookupRed), StatusSuccess);
    std::vector<Pixel> want = before;
    // Samples are ordered blue, green, red, so index 2 is the channel that LookupRed selects. The
    // other two must come back untouched.
    for (Pixel& pixel : want) pixel.samples[2] = static_cast<uint16_t>(255 - pixel.samples[2]);
    EXPECT_EQ(bitmap.Pixels(), want);
}

TEST(LutRemap, StatusesOfTheApplicationPassThrough) {
    TestBitmap bitmap = EveryValue24();
    const uint32_t table[2] = {1, 0};
    // The expected status is obtained from the underlying call and not written as a constant, so
    // the test holds whatever that call answers to a null table.
    EXPECT_EQ(Px_RemapBitmapIntensity(bitmap.get(), nullptr, 256, 0),
              ApplyLookupTable(bitmap.get(), nullptr, 256, 0, 0, 100));
    // The table is usable here; the channel selector 9 is what gets refused.
    EXPECT_EQ(Px_RemapBitmapIntensity(bitmap.get(), table, 2, 9), StatusInvalidParameter);
}

TEST(LutColorCount, CountsTheRegionsColors) {
    TestBitmap bitmap(3, 2, 24, OrderBgr);
    bitmap.SetPixels({Bgr(1, 2, 3), Bgr(1, 2, 3), Bgr(9, 9, 9), Bgr(4, 5, 6), Bgr(1, 2, 3), Bgr(9, 9, 9)});
    uint32_t count = 0;
    ASSERT_EQ(Px_GetBitmapColorCount(bitmap.get(), &count), StatusSuccess);
    EXPECT_EQ(count, 3u);
    // The region covers the first two pixels of the top row, which share one color. Without it
    // there are three colors in six pixels, so repeats must be counted once.
    bitmap.SetRegion({0, 0, 2, 1});
    ASSERT_EQ(Px_GetBitmapColorCount(bitmap.get(), &count), StatusSuccess);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Px_GetBitmapColorCount(bitmap.get(), nullptr), GetColorCount(bitmap.get(), nullptr, 0));
}

TEST(LutColorCount, GrayThirtyTwoIsLeftToTheKernel) {
    TestBitmap gray32(2, 2, 32, OrderGray);
    uint32_t mine = 0;
    uint32_t kernels = 0;
    // Most operations in these tests refuse 32-bit gray with their own status. The color count
    // must instead return what GetColorCount returns; the two counts are not compared.
    EXPECT_EQ(Px_GetBitmapColorCount(gray32.get(), &mine), GetColorCount(gray32.get(), &kernels, 0));
}

TEST(LutHistogram, CountsEachChannelAndPassesStatusesThrough) {
    TestBitmap bitmap(2, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(1, 2, 3), Bgr(3, 3, 7)});
    // The 99s make sure that counts are set and not added to old contents; entry 0, which no
    // sample hits, must come out as 0.
    std::vector<uint32_t> histogram(256, 99);
    ASSERT_EQ(Px_GetBitmapHistogram(bitmap.get(), histogram.data(), 256, HistogramAllChannels), StatusSuccess);
    EXPECT_EQ(histogram[1], 1u);
    EXPECT_EQ(histogram[2], 1u);
    // Three samples from two pixels and three channels fall together here: red of the first pixel,
    // blue and green of the second.
    EXPECT_EQ(histogram[3], 3u);
    EXPECT_EQ(histogram[7], 1u);
    EXPECT_EQ(histogram[0], 0u);
    // The same buffer is used again without clearing. Entry 3 must fall from 3 to 1, so the call
    // has to start from zero by itself.
    ASSERT_EQ(Px_GetBitmapHistogram(bitmap.get(), histogram.data(), 256, HistogramRed), StatusSuccess);
    EXPECT_EQ(histogram[3], 1u);
    EXPECT_EQ(histogram[7], 1u);
    EXPECT_EQ(Px_GetBitmapHistogram(nullptr, histogram.data(), 256, 0), StatusNullPointer);
    EXPECT_EQ(Px_GetBitmapHistogram(bitmap.get(), histogram.data(), 256, 4), StatusInvalidParameter);
}

// ---- Stretch ------------------------------------------------------------------------------------

// Entries [0, lo) 0, [lo, mid] on the line 0 to n / 2, (mid, hi) on the line
// n / 2 to n - 1, [hi, n) n - 1.
uint32_t StretchOracle(uint32_t low, uint32_t high, uint32_t n, uint32_t i) {
    // The middle belongs to the lower line. For 50 to 200 it is 125, and entry 126 opens the upper
    // line at n / 2 = 128.
    const uint32_t middle = (low + high) / 2;
    if (i < low) return 0;
    // This test has to come before the one for the middle. It also guards the upper line: an index
    // that gets past both is above the middle and below `high`, so that line has a length of at
    // least 1.
    if (i >= high) return n - 1;
    if (i <= middle) return LineAt(low, middle + 1, 0, n / 2, i);
    return LineAt(middle + 1, high + 1, n / 2, n - 1, i);
}

TEST(LutStretch, SamplesAt50And200BecomeBlackAndWhite) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    bitmap.SetPixels({Bgr(50, 50, 50), Bgr(200, 200, 200), Bgr(50, 200, 50), Bgr(200, 50, 200)});
    ASSERT_EQ(Px_StretchBitmapIntensity(bitmap.get()), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(),
              (std::vector<Pixel>{Bgr(0, 0, 0), Bgr(255, 255, 255), Bgr(0, 255, 0), Bgr(255, 0, 255)}));
    // A filler no 8-bit entry can have, so a position the builder skipped would show up in the
    // comparison.
    std::vector<uint32_t> table(256, 0xDEAD);
    ASSERT_TRUE(BuildStretchTable({50, 200}, 256, table.data()));
    EXPECT_EQ(table[125], 126u);  // 128 x 75 / 76, rounded
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(table[i], StretchOracle(50, 200, 256, i)) << i;
}

TEST(LutStretch, OnlyZeroAndOneBecomeBlackAndWhite) {
    // The highest occupied value is 1: mid = 0, so 0 is the start of the
    // lower line and 1 is the top of the range, which takes the top value.
    TestBitmap bitmap(2, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(0, 0, 0), Bgr(1, 1, 1)});
    ASSERT_EQ(Px_StretchBitmapIntensity(bitmap.get()), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(0, 0, 0), Bgr(255, 255, 255)}));
}

TEST(LutHistoContrast, OnlyZeroAndOneKeepTheirLevels) {
    // L = 0, H = (256 + 254) / 255 = 2, mid = 1; P = 0, Q = max(2 - 5, mid + 1)
    // = 2, R = 1 - 1 = 0, S = 255 + 1 = 256: one line from 0 toward 255 over
    // the whole table, end excluded, so entry 1 is round(255 / 256) = 1.
    TestBitmap bitmap(2, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(0, 0, 0), Bgr(1, 1, 1)});
    ASSERT_EQ(Px_HistoContrastBitmap(bitmap.get(), 1000), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(0, 0, 0), Bgr(1, 1, 1)}));
}

TEST(LutStretch, OneValueLeavesTheBitmapAlone) {
    TestBitmap bitmap(3, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(77, 77, 77), Bgr(77, 77, 77), Bgr(77, 77, 77)});
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    // Taken before the call, because the counter may already stand above 0. An unchanged count
    // means that the call must not announce a change when there is just one occupied value.
    const uint64_t notified = px::testing::NotifyCount();
    EXPECT_EQ(Px_StretchBitmapIntensity(bitmap.get()), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), before);
    EXPECT_EQ(px::testing::NotifyCount(), notified);
}

TEST(LutStretch, AnEmptyHistogramHasNothingToStretch) {
    std::vector<uint32_t> histogram(256, 0);
    const OccupiedRange range = FindOccupiedRange(histogram.data(), 256);
    // With nothing counted the range comes back reversed, low above high. That is the mark of an
    // empty histogram, and both builders must refuse it.
    EXPECT_EQ(range.low, 255u);
    EXPECT_EQ(range.high, 0u);
    std::vector<uint32_t> table(256, 7);
    EXPECT_FALSE(BuildStretchTable(range, 256, table.data()));
    EXPECT_FALSE(BuildHistoContrastTable(range, 256, 500, table.data()));
    // A refusal must leave the caller's table as it was, without a partial fill.
    EXPECT_EQ(table, std::vector<uint32_t>(256, 7));
}

// As unsigned patterns, -100, 0 and 100 are 65436, 0 and 100 and would span almost the whole
// table. Counted from the lowest value they lie side by side, 200 steps apart from end to end.
TEST(LutStretch, SignedRangeAroundZeroIsOneContiguousRange) {
    TestBitmap bitmap(3, 1, 16, OrderGray);
    bitmap.SetPixels({Gray(static_cast<uint16_t>(-100)), Gray(0), Gray(100)});
    bitmap->flags |= FlagSignedSamples;
    ASSERT_EQ(Px_StretchBitmapIntensity(bitmap.get()), StatusSuccess);
    // Offset values 32668 to 32868 stretched over 0 to 65535, then stored signed.
    const auto stored = [](uint32_t offset) { return Gray(static_cast<uint16_t>(offset ^ 0x8000)); };
    // The value 0 does not stay 0. It is the middle of the range, at 32768 x 100 / 101 = 32443.6
    // on the lower line, so it becomes offset 32444, which is stored as -324.
    EXPECT_EQ(bitmap.Pixels(),
              (std::vector<Pixel>{stored(0), stored(StretchOracle(32668, 32868, 65536, 32768)), stored(65535)}));
}

TEST(LutStretch, ReportsTheHistogramThenTheTable) {
    TestBitmap bitmap = EveryValue24();
    CallbackRecorder recorder;
    ASSERT_EQ(Px_StretchBitmapIntensity(bitmap.get()), StatusSuccess);
    const std::vector<int32_t>& percents = recorder.percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // Two passes share one scale from 0 to 100. If the second pass started again at 0, the reports
    // would no longer be in ascending order.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // The two passes meet between 50 and 51, so both values have to be reported.
    EXPECT_NE(std::find(percents.begin(), percents.end(), 50), percents.end());
    EXPECT_NE(std::find(percents.begin(), percents.end(), 51), percents.end());
}

// ---- Histogram contrast --------------------------------------------------------------------------

TEST(LutHistoContrast, ZeroOnlyReportsStartAndEnd) {
    TestBitmap bitmap = EveryValue24();
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    // Runs before a recorder exists, so the call must also succeed with none in place.
    EXPECT_EQ(Px_HistoContrastBitmap(bitmap.get(), 0), StatusSuccess);
    {
        CallbackRecorder recorder;
        EXPECT_EQ(Px_HistoContrastBitmap(bitmap.get(), 0), StatusSuccess);
        EXPECT_EQ(recorder.percents(), (std::vector<int32_t>{0, 100}));
    }
    {
        // Answers the first report with -55. The call must return that number as it is and must
        // not go on to report 100.
        CallbackRecorder cancelling(1, -55);
        EXPECT_EQ(Px_HistoContrastBitmap(bitmap.get(), 0), -55);
        EXPECT_EQ(cancelling.percents(), (std::vector<int32_t>{0}));
    }
    // The second report is the last one, when nothing is left to stop, and its answer must still
    // become the return value. The earlier recorders are in blocks of their own so that they are
    // gone by the time this one is set up.
    CallbackRecorder late(2, -56);
    EXPECT_EQ(Px_HistoContrastBitmap(bitmap.get(), 0), -56);
    EXPECT_EQ(bitmap.StoredBytes(), before);
}

// Samples 50 to 200 on 8 bits: L = 50, H = 201, mid = 125, w = 151;
// P = round(1000 x 151 / 8000) + 50 = 69; Q = 201 - trunc(5.34 x
// 1.5^log2(75.5)) = 201 - 66 = 135; R = 125 - round(125 x 56 / 75) = 32;
// S = round(131 x 10 / 76) + 125 = 142.
TEST(LutHistoContrast, WorkedRange50To200) {
    TestBitmap bitmap(3, 1, 24, OrderBgr);
    // 50 and 200 set the occupied range. 141 and 142 lie on the two sides of S, so a cut that is
    // off by one would change one of them.
    bitmap.SetPixels({Bgr(50, 100, 150), Bgr(200, 141, 142), Bgr(60, 51, 199)});
    TestBitmap less(3, 1, 24, OrderBgr);
    less.SetPixels({Bgr(50, 100, 150), Bgr(200, 141, 142), Bgr(60, 51, 199)});
    ASSERT_EQ(Px_HistoContrastBitmap(bitmap.get(), 1000), StatusSuccess);
    ASSERT_EQ(Px_HistoContrastBitmap(less.get(), -1000), StatusSuccess);
    // Unlike the plain contrast, the line runs to 255 and not to 256. Sample 141 gives round(255 x
    // 109 / 110) = 253, and from 142 on the result is 255.
    const auto more = [](uint32_t v) -> uint16_t { return v < 32 ? 0 : v >= 142 ? 255 : LineAt(32, 142, 0, 255, v); };
    // Less contrast squeezes the whole scale into 32 to 142, so sample 200 becomes 32 + round(110
    // x 200 / 256) = 118.
    const auto lessMap = [](uint32_t v) -> uint16_t { return LineAt(0, 256, 32, 142, v); };
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(more(50), more(100), 255), Bgr(255, more(141), 255),
                                                   Bgr(more(60), more(51), 255)}));
    EXPECT_EQ(more(50), 42);  // 255 x 18 / 110, rounded
    EXPECT_EQ(less.Pixels(), (std::vector<Pixel>{Bgr(lessMap(50), lessMap(100), lessMap(150)),
                                                 Bgr(lessMap(200), lessMap(141), lessMap(142)),
                                                 Bgr(lessMap(60), lessMap(51), lessMap(199))}));
}

// Every occupied range of an 8-bit histogram: the table stays inside its
// bounds (guard entries after it) and inside the sample range, and more
// contrast never reverses the order of two values.
TEST(LutHistoContrast, EveryEightBitRangeStaysInsideTheTable) {
    // No entry limited to 255 can equal this value, so a write past the end of the table is
    // recognized.
    constexpr uint32_t kGuard = 0xA5A5A5A5u;
    std::vector<uint32_t> table(256 + 16);
    for (const int32_t change : {1, 7, 250, 999, 1000, -1, -640, -1000}) {
        for (uint32_t low = 0; low < 256; ++low) {
            // Starts at `low`, so ranges of a single value are included, and the builder must
            // accept those too. That makes 32896 ranges for one change.
            for (uint32_t high = low; high < 256; ++high) {
                // Refilled for each range, so that entries left unwritten cannot pass with values
                // from the previous round: the guard value fails the check against 255.
                std::fill(table.begin(), table.end(), kGuard);
                ASSERT_TRUE(BuildHistoContrastTable({low, high}, 256, change, table.data()));
                for (uint32_t i = 256; i < table.size(); ++i) ASSERT_EQ(table[i], kGuard) << low << "-" << high;
                for (uint32_t i = 0; i < 256; ++i) {
                    ASSERT_LE(table[i], 255u) << low << "-" << high << " change " << change << " at " << i;
                    if (i > 0) {
                        // Equal neighbors are fine, since clipped parts are flat. The check runs
                        // for negative changes as well.
                        ASSERT_LE(table[i - 1], table[i]) << low << "-" << high << " change " << change;
                    }
                }
            }
        }
    }
}

// ---- Every format ------------------------------------------------------------------------------------

// How a format's samples meet the table: entries, the step of one table value
// in delivered samples, and whether the stored form rounds written samples.
struct TableScale {
    uint32_t entries;
    uint32_t step;
    bool requantized;
};

TableScale ScaleOf(const Format& format) {
    if (format.bitsPerPixel == 12) return {4096, 16, false};
    if (format.bitsPerPixel >= 48 || (format.bitsPerPixel == 16 && format.order == OrderGray)) return {65536, 1, false};
    // A 16-bit format that gets this far is color, because gray was answered above. Its samples
    // are delivered on the 8-bit scale but stored with fewer bits, so a mapped value may come back
    // slightly different.
    return {256, 1, format.bitsPerPixel == 16};
}

// Samples as stored and read back by the format (nearest palette entry,
// 5-bit color), from arbitrary values.
std::vector<Pixel> Storable(const Format& format, const std::vector<Pixel>& pixels) {
    // One row as wide as the list, used just to send the values through the format's own write and
    // read.
    TestBitmap scratch(format, static_cast<int32_t>(pixels.size()), 1);
    scratch.SetPixels(pixels);
    return scratch.Pixels();
}

struct TableOperation {
    const char* name;
    std::function<int32_t(BitmapDescriptor*)> run;
    // Takes a table index, not a delivered sample, and the table size, so one formula serves each
    // depth.
    std::function<uint32_t(uint32_t value, uint32_t entries)> oracle;
};

const std::vector<TableOperation>& TableOperations() {
    // Built on the first call and shared by all formats; callers get a reference to this one list.
    // The solarize threshold of 100 fits the smallest table, 256 entries, as well as the largest.
    static const std::vector<TableOperation> operations = {
        {"contrast", [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 600); },
         [](uint32_t v, uint32_t n) { return ContrastOracle(600, n, v); }},
        {"posterize", [](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 3); },
         [](uint32_t v, uint32_t n) { return PosterizeOracle(3, n, v); }},
        {"multiply", [](BitmapDescriptor* b) { return Px_MultiplyBitmap(b, 170); },
         [](uint32_t v, uint32_t n) { return std::min(v * 170 / 100, n - 1); }},
        {"gamma", [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 250); },
         [](uint32_t v, uint32_t n) { return GammaOracle(250, n, v); }},
        {"solarize", [](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 100); },
         [](uint32_t v, uint32_t n) { return v < 100 ? v : n - 1 - v; }},
    };
    return operations;
}

class LutEveryFormat : public ::testing::TestWithParam<Format> {};

TEST_P(LutEveryFormat, TableOperationsMapEverySampleAndKeepTheFourth) {
    const Format& format = GetParam();
    const TableScale scale = ScaleOf(format);
    // The highest delivered sample: the full 16-bit range for 16-bit samples, 255 otherwise. The
    // seed is kept within it.
    const uint16_t top = BitsOf(TestBitmap(format, 1, 1).get()) == 16 ? 65535 : 255;
    std::vector<Pixel> seed;
    for (uint32_t i = 0; i < 40; ++i) {
        // Uneven multipliers scatter the 40 pixels over the range, each channel in its own
        // pattern. The remainder is taken before the subtraction from `top`, so the second sample
        // cannot go below 0. The fourth value is there to be found unchanged.
        seed.push_back(
            Bgr(static_cast<uint16_t>(i * 6553 % (top + 1u)), static_cast<uint16_t>(top - i * 977 % (top + 1u)),
                static_cast<uint16_t>(i * i * 331 % (top + 1u)), static_cast<uint16_t>(i * 40503 % (top + 1u))));
    }
    for (const TableOperation& operation : TableOperations()) {
        TestBitmap bitmap(format, 8, 5);
        bitmap.SetPixels(seed);
        // The format may have altered the seed while storing it, so the expected result starts
        // from what is read back.
        const std::vector<Pixel> before = bitmap.Pixels();
        ASSERT_EQ(operation.run(bitmap.get()), StatusSuccess) << operation.name;
        std::vector<Pixel> want = Mapped(before, SamplesOf(bitmap.get()) == 1 ? 1 : 3, [&](uint32_t v) {
            return operation.oracle(v / scale.step, scale.entries) * scale.step;
        });
        // Without this step 16-bit color would be compared with values it cannot hold. The
        // expected pixels take the same way through the format as the real ones.
        if (scale.requantized) want = Storable(format, want);
        EXPECT_EQ(bitmap.Pixels(), want) << operation.name;
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, LutEveryFormat, ::testing::ValuesIn(AllFormats()), FormatName);

// ---- Every sample value ---------------------------------------------------------------

// One operation over a bitmap holding every sample value of its depth,
// against its formula over the table of that depth.
struct SweepBitmap {
    const char* name;
    // A function and not a bitmap, so that each test gets a fresh one and the constants below can
    // be constexpr.
    TestBitmap (*make)();
    uint32_t entries;  // table entries of the depth
    uint32_t step;     // delivered samples per table value (12-bit: 16)
    // Tells the sweep to wrap the formula with OnSigned, since the formulas count from the lowest
    // value.
    bool isSigned;
};

TestBitmap EveryValueSigned16() {
    TestBitmap bitmap = EveryValueGray16();
    // Set after the pixels were written. The stored patterns stay the same; from here on they are
    // read as signed.
    bitmap->flags |= FlagSignedSamples;
    return bitmap;
}

constexpr SweepBitmap kRows24{"Rows24", EveryValue24, 256, 1, false};
constexpr SweepBitmap kGray16{"Gray16", EveryValueGray16, 65536, 1, false};
constexpr SweepBitmap kGray12{"Gray12", EveryValueGray12, 4096, 16, false};
constexpr SweepBitmap kSigned16{"Signed16", EveryValueSigned16, 65536, 1, true};

struct SweepCase {
    std::string name;
    SweepBitmap bitmap;
    Operation run;
    std::function<uint32_t(uint32_t value, uint32_t entries)> oracle;
};

// Pairs each operation with the bitmaps listed for it and gives each pair its own name, such as
// Contrast1000OnRows24.
std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    const auto add = [&](const std::string& name, std::initializer_list<SweepBitmap> bitmaps, Operation run,
                         std::function<uint32_t(uint32_t, uint32_t)> oracle) {
        // The operation and the formula are copied into each case. They hold their own copies of
        // the loop values, so the cases stay valid after this function returns.
        for (const SweepBitmap& bitmap : bitmaps) cases.push_back({name + "On" + bitmap.name, bitmap, run, oracle});
    };
    for (const int32_t change : {1000, 500, 1, -1, -500, -1000}) {
        // The sign is spelled out as Minus because a dash is not allowed in a GoogleTest name, and
        // 500 and -500 would otherwise clash.
        add(
            "Contrast" + std::string(change < 0 ? "Minus" : "") + std::to_string(std::abs(change)),
            {kRows24, kGray16, kGray12, kSigned16},
            [change](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, change); },
            [change](uint32_t v, uint32_t n) { return ContrastOracle(change, n, v); });
    }
    for (const uint32_t levels : {3u, 5u}) {
        add(
            "Posterize" + std::to_string(levels), {kRows24, kGray16, kSigned16},
            [levels](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, levels); },
            [levels](uint32_t v, uint32_t n) { return PosterizeOracle(levels, n, v); });
    }
    // 40000 lies above the 12-bit limit of 4095, so this threshold is paired with the 16-bit
    // bitmaps alone.
    add(
        "Solarize40000", {kGray16, kSigned16}, [](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 40000); },
        [](uint32_t v, uint32_t n) { return v < 40000 ? v : n - 1 - v; });
    // 0 turns every sample black, 100 is the identity and the largest factor saturates whatever is
    // not 0.
    for (const uint32_t factor : {0u, 50u, 100u, 150u, 0xFFFFFFFFu}) {
        add(
            "Multiply" + std::to_string(factor), {kRows24, kGray16, kGray12},
            [factor](BitmapDescriptor* b) { return Px_MultiplyBitmap(b, factor); },
            [factor](uint32_t v, uint32_t n) {
                // 65535 times the largest factor is far beyond 32 bits, so the product is formed
                // in 64 bits and limited before it is narrowed.
                return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{v} * factor / 100, n - 1));
            });
    }
    // Signed samples without a lookup table: the curve runs from the lowest
    // signed value to the highest.
    for (const uint32_t gamma : {50u, 100u, 200u, 1000u}) {
        add(
            "Gamma" + std::to_string(gamma), {kRows24, kGray16, kGray12, kSigned16},
            [gamma](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, gamma); },
            [gamma](uint32_t v, uint32_t n) { return GammaOracle(gamma, n, v); });
    }
    return cases;
}

class LutSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(LutSweep, EverySampleValueFollowsTheFormula) {
    const SweepCase& c = GetParam();
    TestBitmap bitmap = c.bitmap.make();
    const uint32_t n = c.bitmap.entries;
    const auto onTable = [&](uint32_t v) { return c.oracle(v, n); };
    // ExpectMapped does the scaling by the step, so `onTable` sees plain table indexes. OnSigned
    // then adds the two bit flips for signed samples.
    ExpectMapped(bitmap, c.run, c.bitmap.isSigned ? OnSigned(n, onTable) : ValueMap(onTable), c.bitmap.step);
}

INSTANTIATE_TEST_SUITE_P(Operations, LutSweep, ::testing::ValuesIn(SweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

TEST(LutGamma, SignedSamplesKeepTheirOrder) {
    TestBitmap bitmap = EveryValueSigned16();
    ASSERT_EQ(Px_GammaCorrectBitmap(bitmap.get(), 300), StatusSuccess);
    const std::vector<Pixel> after = bitmap.Pixels();
    EXPECT_EQ(after[0x8000], Gray(0x8000)) << "lowest value";
    EXPECT_EQ(after[0x7FFF], Gray(0x7FFF)) << "highest value";
    // The value 1 is offset 32769, just above the middle. Gamma 300 takes the cube root of its
    // ratio, which gives roughly 52000 and is stored as about 19250. A curve over the raw patterns
    // would not respect the sign like this.
    EXPECT_LT(after[1].samples[0], 0x8000) << "a positive value stays positive";
}

// ---- Checks, failures, cancellation ---------------------------------------------------------------------

struct ValidationCase {
    // One refused call: the bitmap to build, what to spoil in it, and the status that must come
    // back.
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    void (*mutate)(BitmapDescriptor*);  // null: the bitmap as made; nullptr bitmap when passNull
    bool passNull;
    int32_t (*call)(BitmapDescriptor*);
    int32_t expected;
};

class LutValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(LutValidation, ReturnsItsStatusAndChangesNothing) {
    const ValidationCase& c = GetParam();
    tone::ExpectCheck(
        c.bitsPerPixel, c.order, c.mutate, c.passNull, [&](BitmapDescriptor* bitmap) { return c.call(bitmap); },
        c.expected);
}

// The depth means gray together with OrderGray alone. With OrderBgr, 32 bits is a color format,
// which the solarize scenario below uses.
constexpr int32_t kGray32 = 32;

// Several cases carry more than one fault on purpose and so fix the order of the checks: null
// bitmap, structure size, 32-bit gray, then the parameters. ContrastSize, for example, has a wrong
// size, 32-bit gray and a change of 5000, and the size must win; ContrastGray32 keeps the last
// two, and the gray status must win.
INSTANTIATE_TEST_SUITE_P(
    Checks, LutValidation,
    ::testing::Values(
        ValidationCase{"ContrastNull", 24, OrderBgr, nullptr, true,
                       [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 5); }, StatusNullPointer},
        ValidationCase{"ContrastSize", kGray32, OrderGray, tone::BadSize, false,
                       [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 5000); }, StatusInvalidStructSize},
        ValidationCase{"ContrastGray32", kGray32, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 5000); }, StatusGray32NotSupported},
        ValidationCase{"ContrastAbove", 24, OrderBgr, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 1001); }, StatusInvalidParameter},
        ValidationCase{"ContrastBelow", 24, OrderBgr, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, -1001); }, StatusInvalidParameter},
        ValidationCase{"PosterizeNull", 24, OrderBgr, nullptr, true,
                       [](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 1); }, StatusNullPointer},
        ValidationCase{"PosterizeSize", kGray32, OrderGray, tone::BadSize, false,
                       [](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 1); }, StatusInvalidStructSize},
        ValidationCase{"PosterizeGray32", kGray32, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 1); }, StatusGray32NotSupported},
        ValidationCase{"PosterizeOneLevel", 24, OrderBgr, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 1); }, StatusInvalidParameter},
        ValidationCase{"PosterizeNoLevel", 8, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 0); }, StatusInvalidParameter},
        ValidationCase{"SolarizeNull", 24, OrderBgr, nullptr, true,
                       [](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 1u << 20); }, StatusNullPointer},
        ValidationCase{"SolarizeSize", 24, OrderBgr, tone::BadSize, false,
                       [](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 1u << 20); }, StatusInvalidStructSize},
        ValidationCase{"SolarizeGray32", kGray32, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 1u << 20); }, StatusGray32NotSupported},
        ValidationCase{"SolarizeThreshold", 48, OrderBgr, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 65536); }, StatusInvalidParameter},
        ValidationCase{"MultiplyNull", 24, OrderBgr, nullptr, true,
                       [](BitmapDescriptor* b) { return Px_MultiplyBitmap(b, 100); }, StatusNullPointer},
        ValidationCase{"MultiplySize", 24, OrderBgr, tone::BadSize, false,
                       [](BitmapDescriptor* b) { return Px_MultiplyBitmap(b, 100); }, StatusInvalidStructSize},
        ValidationCase{"MultiplyGray32", kGray32, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_MultiplyBitmap(b, 100); }, StatusGray32NotSupported},
        ValidationCase{"GammaNull", 24, OrderBgr, nullptr, true,
                       [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 0); }, StatusNullPointer},
        ValidationCase{"GammaSize", kGray32, OrderGray, tone::BadSize, false,
                       [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 0); }, StatusInvalidStructSize},
        ValidationCase{"GammaGray32", kGray32, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 0); }, StatusGray32NotSupported},
        ValidationCase{"GammaZero", 24, OrderBgr, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 0); }, StatusInvalidParameter},
        ValidationCase{"RemapNull", 24, OrderBgr, nullptr, true,
                       [](BitmapDescriptor* b) { return Px_RemapBitmapIntensity(b, nullptr, 0, 99); },
                       StatusNullPointer},
        ValidationCase{"RemapSize", 24, OrderBgr, tone::BadSize, false,
                       [](BitmapDescriptor* b) { return Px_RemapBitmapIntensity(b, nullptr, 0, 99); },
                       StatusInvalidStructSize},
        ValidationCase{"RemapGray32", kGray32, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_RemapBitmapIntensity(b, nullptr, 0, 99); },
                       StatusGray32NotSupported},
        ValidationCase{"CountNull", 24, OrderBgr, nullptr, true,
                       [](BitmapDescriptor* b) { return Px_GetBitmapColorCount(b, nullptr); }, StatusNullPointer},
        ValidationCase{"CountSize", kGray32, OrderGray, tone::BadSize, false,
                       [](BitmapDescriptor* b) { return Px_GetBitmapColorCount(b, nullptr); }, StatusInvalidStructSize},
        ValidationCase{"StretchNull", 24, OrderBgr, nullptr, true,
                       [](BitmapDescriptor* b) { return Px_StretchBitmapIntensity(b); }, StatusNullPointer},
        ValidationCase{"StretchSize", kGray32, OrderGray, tone::BadSize, false,
                       [](BitmapDescriptor* b) { return Px_StretchBitmapIntensity(b); }, StatusInvalidStructSize},
        ValidationCase{"StretchGray32", kGray32, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_StretchBitmapIntensity(b); }, StatusGray32NotSupported},
        ValidationCase{"HistoContrastNull", 24, OrderBgr, nullptr, true,
                       [](BitmapDescriptor* b) { return Px_HistoContrastBitmap(b, 2000); }, StatusNullPointer},
        ValidationCase{"HistoContrastSize", kGray32, OrderGray, tone::BadSize, false,
                       [](BitmapDescriptor* b) { return Px_HistoContrastBitmap(b, 2000); }, StatusInvalidStructSize},
        ValidationCase{"HistoContrastGray32", kGray32, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_HistoContrastBitmap(b, 2000); }, StatusGray32NotSupported},
        ValidationCase{"HistoContrastAbove", 24, OrderBgr, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_HistoContrastBitmap(b, 1001); }, StatusInvalidParameter},
        ValidationCase{"HistoContrastBelow", 16, OrderGray, nullptr, false,
                       [](BitmapDescriptor* b) { return Px_HistoContrastBitmap(b, -1001); }, StatusInvalidParameter}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

// The operations of this family on a bitmap they change, for the failure sweeps.
struct Scenario {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    bool ownTable;  // with FlagUseLookupTable
    int32_t (*call)(BitmapDescriptor*);
};

// Depths and orders vary between the entries so that the failure tests reach different row
// formats, and two entries work on the bitmap's own table instead of its pixels.
const Scenario kScenarios[] = {
    {"Contrast", 24, OrderBgr, false, [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, -300); }},
    {"ContrastOwnTable", 48, OrderBgr, true, [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 300); }},
    {"Posterize", 16, OrderGray, false, [](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 6); }},
    {"Solarize", 32, OrderBgr, false, [](BitmapDescriptor* b) { return Px_SolarizeBitmap(b, 30); }},
    {"Multiply", 64, OrderRgb, false, [](BitmapDescriptor* b) { return Px_MultiplyBitmap(b, 120); }},
    {"Gamma", 12, OrderGray, false, [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 180); }},
    {"Remap", 24, OrderBgr, false,
     [](BitmapDescriptor* b) {
         static const uint32_t table[4] = {3, 2, 1, 0};
         return Px_RemapBitmapIntensity(b, table, 4, 0);
     }},
    {"Stretch", 24, OrderRgb, false, [](BitmapDescriptor* b) { return Px_StretchBitmapIntensity(b); }},
    {"HistoContrast", 48, OrderBgr, false, [](BitmapDescriptor* b) { return Px_HistoContrastBitmap(b, 700); }},
    {"HistoContrastOwnTable", 24, OrderBgr, true, [](BitmapDescriptor* b) { return Px_HistoContrastBitmap(b, -700); }},
};

// A small bitmap of varied samples (so stretch has a range), with a region.
TestBitmap ScenarioBitmap(const Scenario& s) {
    TestBitmap bitmap(5, 4, s.bitsPerPixel, s.order);
    std::vector<Pixel> pixels;
    // Twenty pixels for the 5 x 4 bitmap. The largest i is 19, so the first sample ends at 57000
    // and the third at 21000, and neither wraps.
    for (uint16_t i = 0; i < 20; ++i) pixels.push_back(Bgr(i * 3000u % 65536, i * 11, 40000 - i * 1000u, 5));
    if (s.bitsPerPixel == 12) {
        // 12-bit samples are delivered as multiples of 16, so the low four bits are cleared before
        // writing.
        for (Pixel& pixel : pixels) pixel.samples[0] &= 0xFFF0;
    }
    bitmap.SetPixels(pixels);
    // Columns 1 to 3 of rows 0 to 2, as the right and bottom edges are excluded. The failures thus
    // hit operations that work on part of a bitmap.
    bitmap.SetRegion({1, 0, 4, 3});
    if (s.ownTable) {
        const uint32_t own[3] = {10, 20, 250};
        SetBitmapLookupTable(bitmap.get(), own, 3, 1);
    }
    return bitmap;
}

class LutFailures : public ::testing::TestWithParam<Scenario> {};

TEST_P(LutFailures, AllocationAndRowFailuresPassThrough) {
    const Scenario& s = GetParam();
    const auto scenario = [&](const std::function<void()>& arm) {
        TestBitmap bitmap = ScenarioBitmap(s);
        // The bitmap is built first and the failure armed afterwards. The other way round, the
        // failure could strike in the setup instead of the operation under test.
        arm();
        return s.call(bitmap.get());
    };
    tone::ExpectFailuresPassThrough(scenario);
}

TEST_P(LutFailures, CancellingCallbackStopsWithItsAnswer) {
    const Scenario& s = GetParam();
    {
        TestBitmap bitmap = ScenarioBitmap(s);
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        const std::vector<uint32_t> table(bitmap->lookupTable, bitmap->lookupTable + bitmap->lookupTableLength);
        // Answers the first report with 0. The operation must return that 0 and must have touched
        // neither the pixels nor the lookup table by then, which is why both were copied
        // beforehand.
        CallbackRecorder first(1, 0);
        EXPECT_EQ(s.call(bitmap.get()), 0);
        EXPECT_EQ(bitmap.StoredBytes(), before);
        EXPECT_EQ(std::vector<uint32_t>(bitmap->lookupTable, bitmap->lookupTable + bitmap->lookupTableLength), table);
    }
    // A fresh bitmap, with the answer given at the second report. Work may have begun by then, so
    // the return value is checked and the contents are not.
    TestBitmap bitmap = ScenarioBitmap(s);
    CallbackRecorder later(2, -77);
    EXPECT_EQ(s.call(bitmap.get()), -77);
}

INSTANTIATE_TEST_SUITE_P(Operations, LutFailures, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace px::test
