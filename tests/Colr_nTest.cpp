// Histogram equalization and the line profile: the table builders against
// numbers worked out by hand (ramp, uniform counts, the single-precision
// count above 2^24, the integer table's split), the three variants at 8 and
// 16 bits against an oracle written here from the formulas (histograms over
// the pixels IsPointInRegion admits), luma worked out by hand, regions,
// fourth samples, signed samples, check order, fast and plain paths, threads,
// progress, allocation and row failures; the line profile's walk, values,
// window-level samples, progress, cancelling and its arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Common/Equalization.h"
#include "FastPathTestSupport.h"
#include "harness/Harness.h"
#include "pxcolor_equalize.h"

namespace px::test {
namespace {

// ---- Oracle ------------------------------------------------------------------------------

// trunc(cum / float(n) x top), the quotient in double precision.
std::vector<uint32_t> FloatTableOracle(const std::vector<uint64_t>& counts, uint32_t n, uint32_t top) {
    // Builds the wanted table from the counts of one histogram: entry v is the share of pixels
    // with a value up to v, stretched to 0 to top. n has to be the sum of the counts and not 0, as
    // nothing here guards the division.
    std::vector<uint32_t> table(counts.size());
    // The pixel count passes through single precision and is then widened. Up to 2^24 that changes
    // nothing; 16777219 becomes 16777220, and the last entry then falls short of the top.
    const double count = static_cast<double>(static_cast<float>(n));
    uint64_t cum = 0;
    for (size_t v = 0; v < counts.size(); ++v) {
        cum += counts[v];
        // The quotient is taken first and then multiplied. The other order can round differently
        // and truncate to a neighboring entry.
        table[v] = static_cast<uint32_t>(std::trunc(static_cast<double>(cum) / count * top));
    }
    return table;
}

// cum x 255 / n in integers (above 16777215 pixels cum / (n / 255)).
std::vector<uint32_t> IntegerTableOracle(const std::vector<uint64_t>& counts, uint32_t n) {
    std::vector<uint32_t> table(256);
    uint64_t cum = 0;
    for (size_t v = 0; v < 256; ++v) {
        cum += counts[v];
        // No entry passes 255 in either branch. In the upper one n = 255 q + r with r at most 254,
        // and q is at least 65793, so n / q is still 255. The sum has 64 bits, so cum x 255 does
        // not overflow.
        table[v] = static_cast<uint32_t>(n <= 0xFFFFFF ? cum * 255 / n : cum / (n / 255)) & 0xFF;
    }
    return table;
}

struct Picture {
    // Within a pixel the samples run blue, green, red, fourth; gray uses the first one.
    std::vector<Pixel> pixels;
    int32_t width;
    int32_t samples;  // 1, 3 or 4
    uint32_t top;     // 255 or 65535
};

// What equalization makes of the pixels that `inside` admits.
std::vector<Pixel> EqualizeOracle(const Picture& p, uint32_t flags, const std::function<bool(size_t)>& inside) {
    const size_t entries = size_t{p.top} + 1;
    const bool gray = p.samples == 1;
    uint32_t n = 0;
    // The count takes in the admitted pixels alone, as the histograms do, so the last entry of a
    // table stands for the whole region and not for the whole picture.
    for (size_t i = 0; i < p.pixels.size(); ++i) n += inside(i) ? 1 : 0;
    auto luma = [&](const Pixel& px) -> uint32_t {
        if (gray) return px.samples[0];
        // The weights add up to 32769, one more than the 32768 of the shift, so a 16-bit white
        // gives 65536. Without the limit on the next line that would index past the end of the
        // table. At 8 bits white gives 255.
        const uint64_t y = (9798ull * px.samples[2] + 19235ull * px.samples[1] + 3736ull * px.samples[0]) >> 15;
        return static_cast<uint32_t>(std::min<uint64_t>(y, p.top));
    };
    auto brightness = [&](const Pixel& px) -> uint32_t {
        if (gray) return px.samples[0];
        // The weights 2, 5 and 1 add up to 8, so the result stays within the samples' range
        // without a limit: pure red 255 gives 510 / 8 = 63.
        return (2u * px.samples[2] + 5u * px.samples[1] + px.samples[0]) / 8;
    };
    std::vector<Pixel> out = p.pixels;
    const int32_t channels = gray ? 1 : 3;
    if (flags == HistoEqualizeChannels) {
        std::vector<std::vector<uint64_t>> counts(3, std::vector<uint64_t>(entries));
        for (size_t i = 0; i < p.pixels.size(); ++i) {
            if (!inside(i)) continue;
            // Gray puts its one sample into all three histograms, so the three tables come out
            // equal and the choice of table 2 further down does not alter the result.
            for (int32_t c = 0; c < 3; ++c) ++counts[c][p.pixels[i].samples[gray ? 0 : c]];
        }
        std::vector<std::vector<uint32_t>> tables;
        for (int32_t c = 0; c < 3; ++c) tables.push_back(FloatTableOracle(counts[c], n, p.top));
        for (size_t i = 0; i < p.pixels.size(); ++i) {
            if (!inside(i)) continue;
            for (int32_t c = 0; c < channels; ++c) {
                // Reads from the untouched input and writes to the copy, so a sample already
                // mapped is not looked up again.
                out[i].samples[c] = static_cast<uint16_t>(tables[gray ? 2 : c][p.pixels[i].samples[c]]);
            }
        }
        return out;
    }
    const bool byLuma = flags == HistoEqualizeLuminance;
    // The integer table belongs to the 8-bit brightness variant alone; brightness at 16 bits and
    // the other two variants use the quotient in floating point.
    const bool integer = flags == HistoEqualizeBrightness && p.top == 255;
    std::vector<uint64_t> counts(entries);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        // One histogram serves all channels here: of the luma for the luminance variant, of the
        // weighted mean for brightness.
        if (inside(i)) ++counts[byLuma ? luma(p.pixels[i]) : brightness(p.pixels[i])];
    }
    const std::vector<uint32_t> table = integer ? IntegerTableOracle(counts, n) : FloatTableOracle(counts, n, p.top);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        if (!inside(i)) continue;
        const uint32_t y = luma(p.pixels[i]);
        for (int32_t c = 0; c < channels; ++c) {
            const int64_t s = p.pixels[i].samples[c];
            // The two variants use the table differently. Luminance adds the change of the pixel's
            // luma, table[y] - y, to each channel and limits the sum; brightness sends each sample
            // through the table directly. The arithmetic is signed with 64 bits, because the
            // change may be negative.
            out[i].samples[c] = static_cast<uint16_t>(byLuma ? std::clamp<int64_t>(s + int64_t{table[y]} - y, 0, p.top)
                                                             : table[static_cast<size_t>(s)]);
        }
    }
    return out;
}

// ---- Bitmaps ------------------------------------------------------------------------------

std::vector<Pixel> RandomPixels(size_t count, uint32_t top, uint32_t seed, uint32_t spread) {
    // The generator's raw output is fixed by the C++ standard, so a seed gives the same pixels
    // with any standard library.
    std::mt19937 random(seed);
    std::vector<Pixel> pixels(count);
    // Values bunched in part of the range, so that the tables do move them.
    for (Pixel& p : pixels) {
        // The range runs from top / 5 to top / 5 + top / spread: for 255 and a spread of 3 that is
        // 51 to 136, for 65535 and 2 it is 13107 to 45874. The sum has to stay at or below top,
        // which the spreads of 2 and 3 used here ensure.
        for (uint16_t& s : p.samples) s = static_cast<uint16_t>(random() % (top / spread + 1) + top / 5);
    }
    return pixels;
}

TestBitmap MakeBitmap(const Format& format, int32_t width, int32_t height, const std::vector<Pixel>& pixels,
                      uint32_t view = ViewTopLeft) {
    TestBitmap bitmap(format, width, height, view);
    bitmap.SetPixels(pixels);
    return bitmap;
}

// A mask with gaps: columns 0 to 2 and the rows 3, 8, 13 and so on are out entirely, the others
// have runs of five columns with two left out between them. Row 0 holds columns 3 to 6, then 9 to
// 13.
bool Ragged(int32_t x, int32_t y) { return y % 5 != 3 && (x + 2 * y) % 7 > 1 && x > 2; }

// ---- Table builders ---------------------------------------------------------------------

TEST(EqualizationTable, RampMapsEachValueToItsShareOfTheScale) {
    std::vector<uint32_t> histogram(256, 1);
    // The table starts out filled with 77, so an entry the builder skips does not pass for a
    // computed 0.
    std::vector<uint32_t> table(256, 77);
    BuildEqualizationTable(table.data(), histogram.data(), 256, 255);
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(table[i], (i + 1) * 255 / 256) << i;  // (i + 1) / 256 is exact
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[255], 255u);
}

struct UniformCase {
    const char* name;
    uint32_t pixels;
    uint32_t scale;
    uint32_t want;  // the entry of the one value
};
void PrintTo(const UniformCase& c, std::ostream* out) { *out << c.name; }

class EqualizationUniformTest : public ::testing::TestWithParam<UniformCase> {};

// float(16777218) is exact; 16777219 lies half-way between the floats
// 16777218 and 16777220 and goes to the even one, so 16777219 / 16777220
// of the scale truncates one below it.
TEST_P(EqualizationUniformTest, OneValueMapsToTheScaleOrJustBelow) {
    const UniformCase& c = GetParam();
    // A table reaching up to the scale has one entry more than the scale, 256 or 65536.
    const uint32_t entries = c.scale + 1;
    std::vector<uint32_t> histogram(entries), table(entries);
    // The one value lies a third of the way up, 85 or 21845, so there are entries on both sides:
    // those below have seen no pixels and stay 0, those from it on have seen them all.
    const uint32_t v = c.scale / 3;
    // Only the count is large. The builder works on the histogram, so more than 16 million pixels
    // can be tried without a bitmap of that size.
    histogram[v] = c.pixels;
    BuildEqualizationTable(table.data(), histogram.data(), c.pixels, c.scale);
    EXPECT_EQ(table[v - 1], 0u);
    EXPECT_EQ(table[v], c.want);
    EXPECT_EQ(table[c.scale], c.want);
}

// The single-precision case by numbers: 16777219 / 16777220 x 255 is about 254.99998 and truncates
// to 254; on the 16-bit scale the same quotient gives 65534.
INSTANTIATE_TEST_SUITE_P(Counts, EqualizationUniformTest,
                         ::testing::Values(UniformCase{"Five8", 5, 255, 255}, UniformCase{"Five16", 5, 65535, 65535},
                                           UniformCase{"Exact8", 16777218, 255, 255},
                                           UniformCase{"RoundedUp8", 16777219, 255, 254},
                                           UniformCase{"RoundedUp16", 16777219, 65535, 65534}),
                         CaseName<UniformCase>);

// With no pixels the quotient would be 0 / 0. The builders return the identity in that case, so
// mapping through the table changes nothing. The tables start out as 9 to show that the entries
// are written.
TEST(EqualizationTable, NoPixelsGiveTheIdentityInsteadOfDividingByZero) {
    std::vector<uint32_t> histogram(65536), table(65536, 9);
    BuildEqualizationTable(table.data(), histogram.data(), 0, 65535);
    // Steps of 257 touch 256 entries and hit both ends exactly, since 255 x 257 = 65535.
    for (uint32_t i = 0; i < 65536; i += 257) EXPECT_EQ(table[i], i);
    std::vector<uint32_t> small(256), integer(256, 9);
    BuildIntegerEqualizationTable(integer.data(), small.data(), 0);
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(integer[i], i);
}

struct IntegerCase {
    const char* name;
    uint32_t low;   // pixels of value 0
    uint32_t high;  // pixels of value 255
    uint32_t want0;
};
void PrintTo(const IntegerCase& c, std::ostream* out) { *out << c.name; }

class IntegerEqualizationTest : public ::testing::TestWithParam<IntegerCase> {};

// Two pixels: 1 x 255 / 2 = 127. 2^25 pixels, half at 0: the divisor is
// trunc(2^25 / 255) = 131586, 2^24 / 131586 = 127 (131586 x 127 = 16711422);
// 2^24 pixels at 0 alone: the divisor 65793, 16777216 / 65793 = 255 (65793 x
// 255 = 16777215).
TEST_P(IntegerEqualizationTest, EntriesFromTheSplitDivision) {
    // All pixels sit at the values 0 and 255. Nothing is added in between, so entry 128 has to
    // repeat entry 0, and the last entry has seen every pixel.
    const IntegerCase& c = GetParam();
    std::vector<uint32_t> histogram(256), table(256);
    histogram[0] = c.low;
    histogram[255] = c.high;
    BuildIntegerEqualizationTable(table.data(), histogram.data(), c.low + c.high);
    EXPECT_EQ(table[0], c.want0);
    EXPECT_EQ(table[128], c.want0);
    EXPECT_EQ(table[255], 255u);
    // The builder overwrites the histogram with its running sums, so its last element ends up as
    // the total. A caller that needs the plain counts afterwards has to keep a copy.
    EXPECT_EQ(histogram[255], c.low + c.high) << "the counts are summed in place";
}

// AtTheExactLimit has 0xFFFFFF pixels in all and is the largest count that still uses the direct
// division: 16777214 x 255 / 16777215 is just under 255 and gives 254.
INSTANTIATE_TEST_SUITE_P(Counts, IntegerEqualizationTest,
                         ::testing::Values(IntegerCase{"TwoPixels", 1, 1, 127},
                                           IntegerCase{"AtTheExactLimit", 0xFFFFFE, 1, 254},
                                           IntegerCase{"HalvesAbove2To24", 1u << 24, 1u << 24, 127},
                                           IntegerCase{"AllAtZeroAbove2To24", 1u << 24, 0, 255}),
                         CaseName<IntegerCase>);

// ---- Worked numbers through the operation ----------------------------------------------

constexpr uint32_t kAllFlags[] = {HistoEqualizeChannels, HistoEqualizeLuminance, HistoEqualizeBrightness};
const Format kGray8{"Gray8", 8, OrderGray};
const Format kGray16{"Gray16", 16, OrderGray};
const Format kBgr24{"Bgr24", 24, OrderBgr};
const Format kBgr48{"Bgr48", 48, OrderBgr};

// With a single value the sum at that value is the whole count, so its entry is the top. The
// luminance variant gets there by the difference: 77 + (255 - 77) = 255.
TEST(HistoEqualize, UniformGrayBecomesTheTopInEveryVariant) {
    for (const uint32_t flags : kAllFlags) {
        for (const auto& [format, value, top] : {std::tuple{kGray8, 77, 255}, std::tuple{kGray16, 30000, 65535}}) {
            SCOPED_TRACE(std::string(format.name) + " flags " + std::to_string(flags));
            TestBitmap bitmap = MakeBitmap(format, 5, 3, std::vector<Pixel>(15, Gray(uint16_t(value))));
            ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), flags), StatusSuccess);
            EXPECT_EQ(bitmap.Pixels(), std::vector<Pixel>(15, Gray(uint16_t(top))));
        }
    }
}

// Each of the 256 values occurs once, so the sum at i is i + 1. Divisions by 256 are exact in
// binary, which is why the integer formula in the check holds for the floating-point variants as
// well as for the integer table.
TEST(HistoEqualize, GrayRampMapsEachValueToItsShare) {
    std::vector<Pixel> ramp;
    for (uint16_t i = 0; i < 256; ++i) ramp.push_back(Gray(i));
    for (const uint32_t flags : kAllFlags) {
        TestBitmap bitmap = MakeBitmap(kGray8, 16, 16, ramp);
        ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), flags), StatusSuccess);
        const std::vector<Pixel> after = bitmap.Pixels();
        for (uint16_t i = 0; i < 256; ++i) {
            EXPECT_EQ(after[i], Gray(static_cast<uint16_t>((i + 1) * 255 / 256)))
                << "value " << i << " flags " << flags;
        }
    }
}

// Pure blue: Y = 3736 x 255 >> 15 = 29 (952680 / 32768); black Y = 0. Of two
// pixels, table[0] = 127 and table[29] = 255: blue moves by 226 (its blue
// stops at 255), black by 127.
TEST(HistoEqualize, PureBlueHasLuma29) {
    TestBitmap bitmap = MakeBitmap(kBgr24, 2, 1, {Bgr(255, 0, 0), Bgr(0, 0, 0)});
    ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), HistoEqualizeLuminance), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(255, 226, 226), Bgr(127, 127, 127)}));
}

// Red (Y = 9798 x 255 >> 15 = 76) and three whites (Y 255): table[76] = 1 /
// 4 of 255 = 63, so red moves by -13; green and blue stop at 0.
TEST(HistoEqualize, LumaChangeStopsAtZeroWhileOtherChannelsMove) {
    TestBitmap bitmap =
        MakeBitmap(kBgr24, 4, 1, {Bgr(0, 0, 255), Bgr(255, 255, 255), Bgr(255, 255, 255), Bgr(255, 255, 255)});
    ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), HistoEqualizeLuminance), StatusSuccess);
    // The three whites are there to make up the count of four; the pixel of interest is red, with
    // 255 - 13 = 242 and the other channels held at 0.
    EXPECT_EQ(bitmap.Pixels()[0], Bgr(0, 0, 242));
}

// White at 16 bits: 32769 x 65535 >> 15 = 65536, limited to 65535, which
// stays (the table's last entry); black goes to 1 / 2 of 65535.
TEST(HistoEqualize, WhiteSixteenBitLumaIsLimitedToTheTop) {
    TestBitmap bitmap = MakeBitmap(kBgr48, 2, 1, {Bgr(65535, 65535, 65535), Bgr(0, 0, 0)});
    ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), HistoEqualizeLuminance), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(65535, 65535, 65535), Bgr(32767, 32767, 32767)}));
}

TEST(HistoEqualize, OnePixelRegionBecomesTheScaleInTheChannelVariant) {
    for (const auto& [format, top] : {std::pair{kBgr24, 255}, std::pair{kBgr48, 65535}}) {
        TestBitmap bitmap = MakeBitmap(format, 4, 3, RandomPixels(12, top, 3, 2));
        // The right and bottom edges of a region are exclusive, so this one holds the single pixel
        // in column 2 of row 1, which is index 1 x 4 + 2 = 6 in the list.
        bitmap.SetRegion({2, 1, 3, 2});
        // Taken before the call, so the eleven pixels outside the region are required to keep
        // their values.
        std::vector<Pixel> want = bitmap.Pixels();
        ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), HistoEqualizeChannels), StatusSuccess);
        // One pixel counted gives the quotient 1 / 1 in each channel, whatever its color was, so
        // the three samples go to the top.
        want[6] = Bgr(uint16_t(top), uint16_t(top), uint16_t(top), 0);
        EXPECT_EQ(bitmap.Pixels(), want) << format.name;
    }
}

// 16-bit signed gray -100 and 100: moved to the unsigned range they are
// 32668 and 32868, which map to 32767 and 65535; moved back, -1 and 32767.
TEST(HistoEqualize, SignedSamplesCountFromTheLowestSignedValue) {
    TestBitmap bitmap = MakeBitmap(kGray16, 2, 1, {Gray(uint16_t(-100)), Gray(100)});
    // The flag alone makes the samples signed; the stored words stay as they are, with -100 held
    // as 65436.
    bitmap->flags |= FlagSignedSamples;
    ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), HistoEqualizeChannels), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(uint16_t(-1)), Gray(32767)}));
}

// ---- Against the oracle -------------------------------------------------------------------

struct OracleCase {
    // A string and not a pointer to characters, because OracleCases puts the names together at run
    // time and the cases have to keep them.
    std::string name;
    Format format;
    uint32_t flags;
    bool region;
};
void PrintTo(const OracleCase& c, std::ostream* out) { *out << c.name; }

class HistoEqualizeOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(HistoEqualizeOracleTest, RegionPixelsFollowTheFormulaOthersStay) {
    const OracleCase& c = GetParam();
    constexpr int32_t kWidth = 37, kHeight = 9;
    // A bitmap of one pixel answers how many samples the format has and how wide they are, so the
    // format list does not have to repeat it.
    TestBitmap probe(c.format, 1, 1);
    const int32_t samples = SamplesOf(probe.get());
    const uint32_t top = BitsOf(probe.get()) == 16 ? 65535 : 255;
    std::vector<Pixel> pixels = RandomPixels(kWidth * kHeight, top, 11, 3);
    // Brings the random pixels into the shape the format can hold: one gray value, or no fourth
    // sample for formats with three.
    if (samples == 1) {
        for (Pixel& p : pixels) p = Gray(p.samples[0]);
    }
    if (samples == 3) {
        for (Pixel& p : pixels) p.samples[3] = 0;
    }
    TestBitmap bitmap = MakeBitmap(c.format, kWidth, kHeight, pixels);
    if (c.region) SetMaskRegion(bitmap, Ragged, 7);
    // Read back after storing, so both the oracle and the messages start from what the bitmap
    // really holds.
    const std::vector<Pixel> before = bitmap.Pixels();
    const BitmapDescriptor* record = bitmap.get();
    const auto inside = [&](size_t i) {
        // IsPointInRegion takes the row first and then the column, hence the quotient before the
        // remainder. Swapping them would test the mask at mirrored points.
        return IsPointInRegion(record, static_cast<int32_t>(i / kWidth), static_cast<int32_t>(i % kWidth)) != 0;
    };
    // The wanted pixels are worked out before the call, while the bitmap is still in the state
    // that was read.
    const std::vector<Pixel> want = EqualizeOracle({before, kWidth, samples, top}, c.flags, inside);
    ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), c.flags), StatusSuccess);
    const std::vector<Pixel> after = bitmap.Pixels();
    ASSERT_EQ(after.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(after[i], want[i]) << "pixel " << i % kWidth << "," << i / kWidth << " was " << before[i];
    }
    // Guards against a comparison that proves nothing: if neither the operation nor the oracle
    // moved a pixel, the loop above would still pass.
    EXPECT_NE(after, before);
}

// Crosses seven formats with three variants, each with and without a mask, 42 cases in all. The
// format and variant names and the mask ending keep the test names distinct.
std::vector<OracleCase> OracleCases() {
    const Format formats[] = {
        kGray8, kGray16, kBgr24, {"Rgb24", 24, OrderRgb}, {"Bgr32", 32, OrderBgr}, kBgr48, {"Rgb64", 64, OrderRgb}};
    std::vector<OracleCase> cases;
    for (const Format& format : formats) {
        for (const uint32_t flags : kAllFlags) {
            for (const bool region : {false, true}) {
                // The names are chosen by the plain values 1 and 2, with anything else called
                // Brightness, so a new variant in kAllFlags needs a branch here or its name would
                // repeat.
                const char* variant = flags == 1 ? "Channels" : flags == 2 ? "Luminance" : "Brightness";
                cases.push_back(
                    {std::string(format.name) + variant + (region ? "InAMask" : ""), format, flags, region});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Variants, HistoEqualizeOracleTest, ::testing::ValuesIn(OracleCases()), CaseName<OracleCase>);

// The brightness pass of palette bitmaps without a region maps the palette
// through the integer table; the indices stay.
TEST(HistoEqualize, BrightnessMapsAPaletteAndKeepsItsIndices) {
    std::vector<PxPaletteEntry> palette(16);
    // Entry i is the gray level 8 i, so the four indices used below stand for the levels 8, 16, 24
    // and 32. For equal channels the weighted mean is the level itself.
    for (uint8_t i = 0; i < 16; ++i) palette[i] = PxPaletteEntry{uint8_t(i * 8), uint8_t(i * 8), uint8_t(i * 8), 0};
    TestBitmap bitmap(4, 4, 4, OrderBgr, ViewTopLeft, palette.data());
    auto* bits = static_cast<uint8_t*>(bitmap->imageData);
    // Each row is found through bytesPerLine, since a stored row may be longer than the two bytes
    // that four 4-bit pixels need. The upper half of a byte is the left pixel.
    for (int32_t y = 0; y < 4; ++y) {
        bits[y * bitmap->bytesPerLine] = 0x12;  // indices 1, 2, 3, 4
        bits[y * bitmap->bytesPerLine + 1] = 0x34;
    }
    // Taken after the indices were written. The operation may change the palette alone, so these
    // bytes have to come back equal.
    const std::vector<uint8_t> indices = bitmap.StoredBytes();
    ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), HistoEqualizeBrightness), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), indices);
    std::vector<PxPaletteEntry> after(16);
    ASSERT_EQ(GetBitmapColors(bitmap.get(), 0, 16, after.data()), 16);
    // Gray levels 8, 16, 24, 32 four times each: cum 4, 8, 12, 16 of 16.
    for (const auto& [index, want] : {std::pair{1, 63}, {2, 127}, {3, 191}, {4, 255}}) {
        // The integer table gives cum x 255 / 16: 4 x 255 / 16 = 63.75 becomes 63, then 127, 191
        // and 255. The entries not used by a pixel are not looked at.
        EXPECT_EQ(after[index].red, want) << index;
        EXPECT_EQ(after[index].blue, want) << index;
    }
}

TEST(HistoEqualize, BrightnessPassReportsCountingThenMapping) {
    TestBitmap bitmap = MakeBitmap(kBgr24, 8, 6, RandomPixels(48, 255, 5, 2));
    {
        // The recorder lives in a block of its own, so it is gone before the stopping one is set
        // up below.
        CallbackRecorder recorder;
        ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), HistoEqualizeBrightness), StatusSuccess);
        const std::vector<int32_t>& p = recorder.percents();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.front(), 0);
        EXPECT_EQ(p.back(), 100);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
        // Counting fills the first half and ends at 50, mapping begins at 51. Both have to appear,
        // or one of the two passes has reported nothing at the seam.
        EXPECT_NE(std::find(p.begin(), p.end(), 50), p.end());
        EXPECT_NE(std::find(p.begin(), p.end(), 51), p.end());
    }
    // A callback that answers -31 at its second report ends the operation, and that very status is
    // what the caller gets.
    CallbackRecorder stop(2, -31);
    EXPECT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), HistoEqualizeBrightness), -31);
}

// ---- Checks ---------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    enum class Mutation { None, Null, StructSize, Gray32, Signed } mutation;
    uint32_t flags;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class HistoEqualizeCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HistoEqualizeCheckTest, RefusalLeavesTheBitmapAlone) {
    // The bitmap is given at most one defect and then called with the flags of the case. The
    // status wanted shows which check answers first when both are wrong.
    const CheckCase& c = GetParam();
    using M = CheckCase::Mutation;
    TestBitmap bitmap = c.mutation == M::Gray32 ? TestBitmap(3, 2, 32, OrderGray) : TestBitmap(kBgr24, 3, 2);
    if (c.mutation != M::Gray32) bitmap.SetPixels(RandomPixels(6, 255, 1, 2));
    if (c.mutation == M::StructSize) bitmap->structSize = 167;
    if (c.mutation == M::Signed) bitmap->flags |= FlagSignedSamples;
    // The bytes and the record are copied after the defect was put in, so the comparison asks that
    // the call itself changed nothing, including the defect.
    const std::vector<uint8_t> bytes = bitmap.StoredBytes();
    const BitmapDescriptor record = *bitmap;
    EXPECT_EQ(Px_HistoEqualizeBitmap(c.mutation == M::Null ? nullptr : bitmap.get(), c.flags), c.want);
    EXPECT_EQ(bitmap.StoredBytes(), bytes);
    // Comparing the whole record also catches a changed flag: in the signed case the flag word has
    // to be the same afterwards as before.
    EXPECT_EQ(std::memcmp(&record, &*bitmap, sizeof record), 0);
    // The right size is put back before the bitmap is destroyed at the end of the test.
    bitmap->structSize = PX_BITMAP_RECORD_SIZE;
}

// The flags are one choice out of three and not a set of bits, so 3 is refused although 1 and 2
// are each accepted. Using 3 in the first rows makes these cases wrong twice: a null record, a
// wrong size and 32-bit gray all have to be noticed before the flags.
INSTANTIATE_TEST_SUITE_P(
    Order, HistoEqualizeCheckTest,
    ::testing::Values(CheckCase{"NullIsFailure", CheckCase::Mutation::Null, 3, StatusFailure},
                      CheckCase{"StructSize", CheckCase::Mutation::StructSize, 3, StatusInvalidStructSize},
                      CheckCase{"Gray32BeforeFlags", CheckCase::Mutation::Gray32, 3, StatusGray32NotSupported},
                      CheckCase{"Flags3", CheckCase::Mutation::None, 3, StatusInvalidParameter},
                      CheckCase{"Flags0", CheckCase::Mutation::None, 0, StatusInvalidParameter},
                      CheckCase{"Flags8", CheckCase::Mutation::None, 8, StatusInvalidParameter},
                      CheckCase{"Flags3Signed", CheckCase::Mutation::Signed, 3, StatusInvalidParameter}),
    CaseName<CheckCase>);

// ---- Paths, threads, failures ----------------------------------------------------------------

TEST(HistoEqualizeFast, FastAndPlainTableKernelsAgree) {
    // The plain path runs first and fills results[0], the fast one results[1]. Both start from the
    // same seed, so any difference in the stored bytes comes from the path taken. The width of 41
    // is odd, which leaves single pixels over after groups of any even size.
    const Format formats[] = {kGray8, kGray16, kBgr24, {"Bgr32", 32, OrderBgr}, kBgr48, {"Bgr64", 64, OrderBgr}};
    for (const Format& format : formats) {
        for (const uint32_t flags : kAllFlags) {
            std::vector<uint8_t> results[2];
            for (const bool fast : {false, true}) {
                fast::FastPaths paths(fast);
                TestBitmap bitmap = MakeBitmap(format, 41, 7, RandomPixels(41 * 7, 65535, 8, 2));
                ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), flags), StatusSuccess);
                results[fast ? 1 : 0] = bitmap.StoredBytes();
            }
            EXPECT_EQ(results[0], results[1]) << format.name << " flags " << flags;
        }
    }
}

TEST(HistoEqualizeThreads, SameBytesAtEveryThreadCount) {
    const Format formats[] = {kGray8, kBgr24, kBgr48, kGray16};
    for (const Format& format : formats) {
        for (const uint32_t flags : kAllFlags) {
            std::vector<uint8_t> first;
            for (const int32_t threads : {1, 2, 7}) {
                ASSERT_EQ(SetThreadCount(threads), StatusSuccess);
                // The bitmap has just 37 x 29 = 1073 pixels, so the smallest chunk is set to one
                // pixel to let several threads share it. It goes back to 0 once the thread counts
                // are done.
                px::testing::SetMinChunkPixels(1);
                TestBitmap bitmap = MakeBitmap(format, 37, 29, RandomPixels(37 * 29, 65535, 21, 2));
                SetMaskRegion(bitmap, Ragged, 7);
                ASSERT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), flags), StatusSuccess);
                // The run on one thread comes first in the list and gives the reference for the
                // runs with two and seven; the order of the list matters for that.
                if (threads == 1) {
                    first = bitmap.StoredBytes();
                } else {
                    EXPECT_EQ(bitmap.StoredBytes(), first) << format.name << " flags " << flags << " " << threads;
                }
            }
            px::testing::SetMinChunkPixels(0);
            SetThreadCount(1);
        }
    }
}

struct FailureCase {
    const char* name;
    Format format;
    uint32_t flags;
    bool region;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class HistoEqualizeFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Builds the bitmap and the region first and arms the failure last, so that it strikes within the
// equalization. A new bitmap is made on each call, because the helpers repeat the run with the
// failure moved along.
int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap = MakeBitmap(c.format, 9, 5, RandomPixels(45, 65535, 4, 2));
    if (c.region) bitmap.SetRegion({1, 1, 7, 4});
    arm();
    return Px_HistoEqualizeBitmap(bitmap.get(), c.flags);
}

TEST_P(HistoEqualizeFailureTest, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

TEST_P(HistoEqualizeFailureTest, RowFailuresPassThrough) {
    // All four stages of row access are made to fail, and the status planted there has to reach
    // the caller unchanged.
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

// The six cases cover each variant at 8 and at 16 bits, in part with a region and in part without.
INSTANTIATE_TEST_SUITE_P(Variants, HistoEqualizeFailureTest,
                         ::testing::Values(FailureCase{"Channels8", kBgr24, HistoEqualizeChannels, true},
                                           FailureCase{"Channels16", kBgr48, HistoEqualizeChannels, false},
                                           FailureCase{"Luminance8", kGray8, HistoEqualizeLuminance, true},
                                           FailureCase{"Luminance16", kBgr48, HistoEqualizeLuminance, true},
                                           FailureCase{"Brightness8", kBgr24, HistoEqualizeBrightness, true},
                                           FailureCase{"Brightness16", kGray16, HistoEqualizeBrightness, false}),
                         CaseName<FailureCase>);

TEST(HistoEqualizeFailures, SignedBitmapIsRestoredWhenTheVariantFails) {
    TestBitmap bitmap = MakeBitmap(kGray16, 6, 4, RandomPixels(24, 65535, 9, 2));
    bitmap->flags |= FlagSignedSamples;
    // The signed samples are moved to the unsigned range in place before counting starts. The
    // bytes kept here show whether that move is taken back when the variant gives up.
    const std::vector<uint8_t> bytes = bitmap.StoredBytes();
    // The first row access is the preparation's, the second the variant's
    // counting pass.
    px::testing::FailRowAccessCall(px::testing::RowCall::Open, 2, -4242);
    EXPECT_EQ(Px_HistoEqualizeBitmap(bitmap.get(), HistoEqualizeChannels), -4242);
    px::testing::ClearFailures();
    EXPECT_EQ(bitmap.StoredBytes(), bytes);
}

// ---- Line profile ---------------------------------------------------------------------------

struct Profile {
    int32_t status;
    std::vector<int32_t> red, green, blue;
};

// Runs a profile, copies the three arrays into vectors and frees them, so the tests own nothing.
// The pointers start as null, which lets the other branch check that a call without success has
// stored nothing.
Profile RunProfile(const BitmapDescriptor* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t* red = nullptr;
    int32_t* green = nullptr;
    int32_t* blue = nullptr;
    Profile p{Px_LineProfile(bitmap, x1, y1, x2, y2, &red, &green, &blue), {}, {}, {}};
    if (p.status == StatusSuccess) {
        // The walk takes one point per step along the longer axis and counts both ends: from (0,
        // 0) to (10, 5) there are 10 + 1 = 11, and a line from a point to itself has 1.
        const size_t n = static_cast<size_t>(std::max(std::abs(x2 - x1), std::abs(y2 - y1)) + 1);
        p.red.assign(red, red + n);
        p.green.assign(green, green + n);
        p.blue.assign(blue, blue + n);
        EXPECT_EQ(Px_FreeLineProfile(red, green, blue), StatusSuccess);
    } else {
        EXPECT_EQ(red, nullptr);
        EXPECT_EQ(green, nullptr);
        EXPECT_EQ(blue, nullptr);
    }
    return p;
}

// One row of deep gray pixels with these stored words.
TestBitmap GrayWords(int32_t bitsPerPixel, const std::vector<uint16_t>& words) {
    TestBitmap bitmap(static_cast<int32_t>(words.size()), 1, bitsPerPixel, OrderGray);
    // Copies the words as they are, without scaling to 16 bits. There is a single row, so the
    // distance between rows does not matter.
    std::memcpy(bitmap->imageData, words.data(), words.size() * sizeof(uint16_t));
    return bitmap;
}

// A 24-bit bitmap whose pixel (x, y) has red x, green y and blue 200.
TestBitmap CoordinateBitmap(int32_t width, int32_t height, uint32_t view = ViewTopLeft) {
    std::vector<Pixel> pixels;
    for (int32_t y = 0; y < height; ++y) {
        // The coordinates are written into the color, so a profile shows which pixel it read. The
        // fixed blue of 200 tells pixel (0, 0) from a point outside the bitmap, which reads 0 in
        // all three channels.
        for (int32_t x = 0; x < width; ++x) pixels.push_back(Bgr(200, uint16_t(y), uint16_t(x)));
    }
    return MakeBitmap(kBgr24, width, height, pixels, view);
}

struct WalkCase {
    const char* name;
    int32_t x1, y1, x2, y2;
    std::vector<std::pair<int32_t, int32_t>> points;  // column, row
};
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class LineProfileWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(LineProfileWalkTest, VisitsThePointsInOrder) {
    const WalkCase& c = GetParam();
    // The points and values wanted are the same for both views: coordinates count in the view of
    // the bitmap and not in the order in which its rows are stored.
    for (const uint32_t view : {ViewTopLeft, ViewBottomLeft}) {
        TestBitmap bitmap = CoordinateBitmap(12, 10, view);
        const std::vector<uint8_t> bytes = bitmap.StoredBytes();
        const Profile p = RunProfile(bitmap.get(), c.x1, c.y1, c.x2, c.y2);
        ASSERT_EQ(p.status, StatusSuccess);
        ASSERT_EQ(p.red.size(), c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            const auto [x, y] = c.points[i];
            // Lines may leave the bitmap. Points outside keep their place in the arrays and read
            // as 0, so the number of values depends on the end points alone.
            const bool inside = x >= 0 && y >= 0 && x < 12 && y < 10;
            EXPECT_EQ(p.red[i], inside ? x : 0) << "point " << i;
            EXPECT_EQ(p.green[i], inside ? y : 0) << "point " << i;
            EXPECT_EQ(p.blue[i], inside ? 200 : 0) << "point " << i;
        }
        // The profile only reads. Neither the pixels nor the view in the record may differ
        // afterwards, even if the walk needed another view on the way.
        EXPECT_EQ(bitmap.StoredBytes(), bytes);
        EXPECT_EQ(bitmap->viewPerspective, view);
    }
}

// Steep line: m = 3 / 9 in single precision (0.33333334), so rows 3, 6 and 9
// land a hair above a whole column. Negative columns: row -0.25 c truncated
// toward zero, so columns 1 to 3 stay on row 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineProfileWalkTest,
    ::testing::Values(
        WalkCase{"OnePoint", 3, 4, 3, 4, {{3, 4}}},
        WalkCase{"MainlyAcross",
                 0,
                 0,
                 10,
                 5,
                 {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {10, 5}}},
        WalkCase{"MainlyAcrossReversed",
                 10,
                 5,
                 0,
                 0,
                 {{10, 5}, {9, 4}, {8, 4}, {7, 3}, {6, 3}, {5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        WalkCase{"Diagonal", 1, 1, 5, 5, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        WalkCase{"AntiDiagonal", 4, 0, 0, 4, {{4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 4}}},
        WalkCase{"Vertical", 7, 6, 7, 2, {{7, 6}, {7, 5}, {7, 4}, {7, 3}, {7, 2}}},
        WalkCase{"Steep", 2, 0, 5, 9, {{2, 0}, {2, 1}, {2, 2}, {3, 3}, {3, 4}, {3, 5}, {4, 6}, {4, 7}, {4, 8}, {5, 9}}},
        WalkCase{"TruncatedTowardZero",
                 -4,
                 1,
                 4,
                 -1,
                 {{-4, 1}, {-3, 0}, {-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, -1}}}),
    CaseName<WalkCase>);

// Colors are reported with 8 bits a channel, so 16-bit color gives its high bytes, 0x1234 becoming
// 0x12. Gray keeps its full value, sign included, and fills all three arrays with it.
TEST(LineProfile, ColorDeepAndSignedValues) {
    {
        TestBitmap bitmap = MakeBitmap(kBgr24, 1, 1, {Bgr(255, 128, 64)});  // packed 0x40, 0x80, 0xFF
        const Profile p = RunProfile(bitmap.get(), 0, 0, 0, 0);
        EXPECT_EQ(p.red, std::vector<int32_t>{64});
        EXPECT_EQ(p.green, std::vector<int32_t>{128});
        EXPECT_EQ(p.blue, std::vector<int32_t>{255});
    }
    {
        TestBitmap bitmap = MakeBitmap(kBgr48, 1, 1, {Bgr(0x1234, 0xABCD, 0xFF00)});  // high bytes
        const Profile p = RunProfile(bitmap.get(), 0, 0, 0, 0);
        EXPECT_EQ(p.red, std::vector<int32_t>{0xFF});
        EXPECT_EQ(p.green, std::vector<int32_t>{0xAB});
        EXPECT_EQ(p.blue, std::vector<int32_t>{0x12});
    }
    {
        TestBitmap bitmap = MakeBitmap(kGray16, 2, 1, {Gray(uint16_t(-1234)), Gray(1234)});
        bitmap->flags |= FlagSignedSamples;
        const Profile p = RunProfile(bitmap.get(), 0, 0, 1, 0);
        for (const auto* values : {&p.red, &p.green, &p.blue}) EXPECT_EQ(*values, (std::vector<int32_t>{-1234, 1234}));
    }
    {
        TestBitmap bitmap = GrayWords(12, {3000, 4095});
        const Profile p = RunProfile(bitmap.get(), 0, 0, 1, 0);
        EXPECT_EQ(p.green, (std::vector<int32_t>{3000, 4095}));
    }
}

// The window of a table flat to 1000, rising to 2000 and flat after: center
// 1500, width 1000, so points outside read trunc(1500 + 0.5 - 500) = 1000.
TEST(LineProfile, WindowLevelBitmapsReadRawSamples) {
    TestBitmap bitmap = GrayWords(16, {7, 40000, 65535});
    std::vector<uint32_t> table(65536);
    for (uint32_t k = 0; k < 65536; ++k) table[k] = std::clamp<int64_t>(int64_t{k} - 1000, 0, 1000);
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), table.data(), 65536, 1), StatusSuccess);
    // The line starts one column before the bitmap and ends one after it: five points, of which
    // the middle three hit pixels.
    const Profile p = RunProfile(bitmap.get(), -1, 0, 3, 0);
    EXPECT_EQ(p.red, (std::vector<int32_t>{1000, 7, 40000, 65535, 1000}));
    // Blue is the same as red, since a gray sample goes to all the channels. The stored words come
    // out as they are and are not sent through the table.
    EXPECT_EQ(p.blue, p.red);
}

// Significant bits 0 to 11 of signed samples: 0x0FFF is -1, 0x0800 the
// lowest value -2048, 0x07FF the highest 2047.
TEST(LineProfile, SignedWindowSamplesExtendFromTheHighBit) {
    TestBitmap bitmap = GrayWords(16, {0x0FFF, 0x0800, 0x07FF});
    bitmap->lowBit = 0;
    bitmap->highBit = 11;
    bitmap->flags |= FlagSignedSamples;
    // Bits 0 to 11 make 12 significant bits, so the table has 2^12 = 4096 entries.
    std::vector<uint32_t> table(4096);
    for (uint32_t k = 0; k < 4096; ++k) table[k] = k;
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), table.data(), 4096, 1), StatusSuccess);
    const Profile p = RunProfile(bitmap.get(), 0, 0, 2, 0);
    // With bit 11 as the sign, words from 0x0800 up stand for themselves less 4096: 4095 becomes
    // -1 and 2048 becomes -2048.
    EXPECT_EQ(p.green, (std::vector<int32_t>{-1, -2048, 2047}));
}

// The three pointers aim at a local number, so a refused call that stored even a null would be
// noticed. The addresses are compared; the number itself is of no interest.
TEST(LineProfile, ChecksComeFirstAndNothingIsStored) {
    int32_t sentinel = 5;
    int32_t* red = &sentinel;
    int32_t* green = &sentinel;
    int32_t* blue = &sentinel;
    EXPECT_EQ(Px_LineProfile(nullptr, 0, 0, 1, 1, &red, &green, &blue), StatusFailure);
    TestBitmap bitmap = CoordinateBitmap(3, 3);
    bitmap->structSize = 167;
    EXPECT_EQ(Px_LineProfile(bitmap.get(), 0, 0, 1, 1, &red, &green, &blue), StatusInvalidStructSize);
    // Put back at once, as the bitmap still has to be destroyed with a correct record.
    bitmap->structSize = PX_BITMAP_RECORD_SIZE;
    TestBitmap gray32(3, 3, 32, OrderGray);
    EXPECT_EQ(Px_LineProfile(gray32.get(), 0, 0, 1, 1, &red, &green, &blue), StatusGray32NotSupported);
    EXPECT_EQ(red, &sentinel);
    EXPECT_EQ(green, &sentinel);
    EXPECT_EQ(blue, &sentinel);
}

TEST(LineProfile, NullOutputAddressesReceiveNothing) {
    TestBitmap bitmap = CoordinateBitmap(6, 2);
    int32_t* red = nullptr;
    int32_t* blue = nullptr;
    // A null address means that the channel is not wanted. The others are filled as usual: row 1
    // from column 0 to 5 gives the columns 0 to 5 as red.
    ASSERT_EQ(Px_LineProfile(bitmap.get(), 0, 1, 5, 1, &red, nullptr, &blue), StatusSuccess);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    EXPECT_EQ(std::vector<int32_t>(red, red + 6), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // Freeing takes null for the array that was not asked for. When all three addresses are null
    // there is nothing to free, and the call still succeeds.
    Px_FreeLineProfile(red, nullptr, blue);
    EXPECT_EQ(Px_LineProfile(bitmap.get(), 0, 0, 1, 0, nullptr, nullptr, nullptr), StatusSuccess);
}

// n = 11: 100 / 11 = 9 a point with 1 left over, which adds the last
// percent at the eleventh. n = 301: less than one a point, 100 of 301 left
// over each, so a percent is reported each time 301 has been gathered: 1 to
// 100, the last at the last point.
TEST(LineProfile, ProgressRisesToOneHundred) {
    TestBitmap bitmap = CoordinateBitmap(4, 4);
    {
        CallbackRecorder recorder;
        ASSERT_EQ(RunProfile(bitmap.get(), 2, 2, 2, 2).status, StatusSuccess);
        // One point is worth the full 100 percent, after the 0 that is reported before the walk.
        EXPECT_EQ(recorder.percents(), (std::vector<int32_t>{0, 100}));
    }
    {
        CallbackRecorder recorder;
        ASSERT_EQ(RunProfile(bitmap.get(), 0, 0, 10, 0).status, StatusSuccess);
        // The bitmap is 4 pixels wide, so 7 of the 11 points lie outside. They count for the
        // progress like the others, up to 10 x 9 = 90 and then 90 + 9 + 1 = 100.
        EXPECT_EQ(recorder.percents(), (std::vector<int32_t>{0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 100}));
    }
    {
        CallbackRecorder recorder;
        ASSERT_EQ(RunProfile(bitmap.get(), 0, 0, 0, 300).status, StatusSuccess);
        std::vector<int32_t> want;
        for (int32_t p = 0; p <= 100; ++p) want.push_back(p);
        EXPECT_EQ(recorder.percents(), want);
    }
}

TEST(LineProfile, StoppedByTheCallbackAnswersZeroAndStoresNothing) {
    TestBitmap bitmap = CoordinateBitmap(8, 8);
    // The line has 8 points and so makes 9 reports: stopping at 1 ends it before the first point,
    // at 5 in the middle of the walk. Unlike the equalization, the profile does not pass on the
    // callback's -31 but answers 0, and RunProfile checks that the three arrays are still null.
    for (const int32_t at : {1, 2, 5}) {
        CallbackRecorder recorder(at, -31);
        EXPECT_EQ(RunProfile(bitmap.get(), 0, 0, 7, 7).status, 0) << at;
        EXPECT_EQ(recorder.percents().size(), static_cast<size_t>(at));
    }
}

TEST(LineProfile, EveryAllocationFailureGivesNoMemory) {
    // The failure is armed after the bitmap was made, so it strikes within the profile. On each
    // failing run RunProfile also checks that no array was handed out.
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap bitmap = CoordinateBitmap(5, 5, ViewBottomLeft);
        arm();
        return RunProfile(bitmap.get(), 0, 4, 4, 0).status;
    });
}

}  // namespace
}  // namespace px::test
