// The float quotients the SIMD color kernels stand on (Common/ColorLanes-inl.h)
// over every numerator and divisor the formulas of the conversion engine and
// the hue family give them: truncated float quotients, fixed divisors through
// their float reciprocals (rounded once or twice), YCrCb's 16-bit steps, and
// the integer multipliers of the table-driven L*a*b*.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "harness/Harness.h"

namespace px::test {
namespace {

// trunc(float(n) / float(d)) == n / d for d from firstDivisor to lastDivisor
// in steps of divisorStep and n = numerator(d, k), k from kLow(d) to kHigh(d).
struct QuotientCase {
    const char* name;
    int32_t firstDivisor;
    int32_t lastDivisor;
    int32_t divisorStep;
    int32_t (*kLow)(int32_t divisor);
    int32_t (*kHigh)(int32_t divisor);
    int32_t (*numerator)(int32_t divisor, int32_t k);
};

class ColorLanesQuotientTest : public ::testing::TestWithParam<QuotientCase> {};

TEST_P(ColorLanesQuotientTest, FloatQuotientTruncatesExactly) {
    const QuotientCase& c = GetParam();
    for (int32_t d = c.firstDivisor; d <= c.lastDivisor; d += c.divisorStep) {
        for (int32_t k = c.kLow(d); k <= c.kHigh(d); ++k) {
            const int32_t n = c.numerator(d, k);
            const auto have = static_cast<int32_t>(static_cast<float>(n) / static_cast<float>(d));
            ASSERT_EQ(have, n / d) << n << " / " << d;
        }
    }
}

int32_t Zero(int32_t) { return 0; }
int32_t Same(int32_t divisor) { return divisor; }
int32_t Negated(int32_t divisor) { return -divisor; }
int32_t ByteMax(int32_t) { return 255; }
int32_t UpToByteMax(int32_t divisor) { return std::min(divisor, 255); }

INSTANTIATE_TEST_SUITE_P(
    Formulas, ColorLanesQuotientTest,
    ::testing::Values(
        // Engine HSV: 120 x rising over the two channels above the minimum
        // (up to 510); 100 x (max - min) over max.
        QuotientCase{"HsvHue", 1, 510, 1, Zero, Same, [](int32_t, int32_t k) { return 120 * k; }},
        QuotientCase{"HsvSaturation", 1, 255, 1, Zero, Same, [](int32_t, int32_t k) { return 100 * k; }},
        // Engine HLS: 100 x (max - min) over a sum of up to 510 at least as
        // large; 60 x a signed difference over max - min.
        QuotientCase{"HlsSaturation", 1, 510, 1, Zero, Same, [](int32_t, int32_t k) { return 100 * k; }},
        QuotientCase{"HlsHue", 1, 255, 1, Negated, Same, [](int32_t, int32_t k) { return 60 * k; }},
        // Byte hue model: the share 30720 x rising over the pair; 255 x
        // (max - min) over max; a sector's ramp span x rise over 120 - rise
        // (rise up to 60, span up to 255).
        QuotientCase{"ByteHueShare", 1, 510, 1, Zero, Same, [](int32_t, int32_t k) { return 30720 * k; }},
        QuotientCase{"ByteHueSaturation", 1, 255, 1, Zero, Same, [](int32_t, int32_t k) { return 255 * k; }},
        QuotientCase{"ByteHueRamp", 60, 120, 1, Zero, ByteMax, [](int32_t d, int32_t k) { return k * (120 - d); }},
        // Byte HLS model: 255 x (max - min) over a sum of up to 510 at least
        // as large; 255 x a signed difference over 6 (max - min).
        QuotientCase{"ByteHlsSaturation", 1, 510, 1, Zero, UpToByteMax, [](int32_t, int32_t k) { return 255 * k; }},
        QuotientCase{"ByteHlsHue", 6, 1530, 6, [](int32_t d) { return -d / 6; }, [](int32_t d) { return d / 6; },
                     [](int32_t, int32_t k) { return 255 * k; }}),
    CaseName<QuotientCase>);

// Fixed divisors: floor(n / d), limited to `limit`, is the integer nearest
// to n r - (1/2 - r/2) (r the float reciprocal of d), rounded once (fused) or
// twice, for every n from 0 to `high` the formulas give.
struct RoundedQuotientCase {
    const char* name;
    int32_t divisor;
    int32_t high;
    int32_t limit;
};

class ColorLanesRoundedQuotientTest : public ::testing::TestWithParam<RoundedQuotientCase> {};

TEST_P(ColorLanesRoundedQuotientTest, NearestIntegerIsTheFlooredQuotient) {
    const RoundedQuotientCase& c = GetParam();
    const float reciprocal = 1.0f / static_cast<float>(c.divisor);
    const float offset = 0.5f - 0.5f * reciprocal;
    for (int32_t n = 0; n <= c.high; ++n) {
        const auto x = static_cast<float>(n);
        const int32_t want = std::min(n / c.divisor, c.limit);
        for (const float t : {x * reciprocal - offset, std::fma(x, reciprocal, -offset)}) {
            ASSERT_EQ(static_cast<int32_t>(std::nearbyint(std::min(t, static_cast<float>(c.limit)))), want)
                << n << " / " << c.divisor;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formulas, ColorLanesRoundedQuotientTest,
                         ::testing::Values(
                             // XYZ: the sum over 64 (below 279 x 10^6 / 64) over 15625, limited to 255.
                             RoundedQuotientCase{"Xyz", 15625, 279 * 1000000 / 64, 255},
                             // Byte hue: the share plus its offset (up to 30720 + 61620) over 360.
                             RoundedQuotientCase{"ByteHueSteps", 360, 30720 + 61620, INT_MAX},
                             // Over 255: the byte models' (255 - S) V, the HLS ramps 6 (m2 - m1)
                             // x steps (steps up to 43) and the products of m2.
                             RoundedQuotientCase{"ByteModels255", 255, 6 * 255 * 43, INT_MAX}),
                         CaseName<RoundedQuotientCase>);

// YCrCb in 16-bit lanes. Y: the estimate (77 R + 150 G + 29 B + 128) >> 8
// (below 2^16) is within one of (299 R + 587 G + 114 B + 500) / 1000 for
// every color, so the remainder lies between -1000 and 2000: its low 16 bits
// as a signed value are the remainder itself, and they step the estimate to
// the quotient. Worked by hand: white has estimate 255 and remainder 500.
TEST(ColorLanesYcrcb, LumaEstimateAndItsRemainderGiveTheQuotient) {
    for (int32_t red = 0; red < 256; ++red) {
        for (int32_t green = 0; green < 256; ++green) {
            for (int32_t blue = 0; blue < 256; ++blue) {
                const int32_t numerator = 299 * red + 587 * green + 114 * blue + 500;
                const int32_t estimate = (77 * red + 150 * green + 29 * blue + 128) >> 8;
                const int32_t remainder = numerator - 1000 * estimate;
                ASSERT_TRUE(remainder > -1000 && remainder < 2000) << red << " " << green << " " << blue;
                const auto low = static_cast<int16_t>(static_cast<uint16_t>(numerator - 1000 * estimate));
                const int32_t quotient = estimate + (low > 999 ? 1 : 0) - (low < 0 ? 1 : 0);
                ASSERT_EQ(quotient, numerator / 1000) << red << " " << green << " " << blue;
            }
        }
    }
    EXPECT_EQ((77 * 255 + 150 * 255 + 29 * 255 + 128) >> 8, 255);
    EXPECT_EQ(299 * 255 + 587 * 255 + 114 * 255 + 500 - 1000 * 255, 500);
}

// Cr and Cb: trunc((50000 u + c v) / 100000), limited to 127, from the high
// half of v times c' (floored), plus u shifted up, shifted down, stepped up
// by one where the floored quotient is negative and the numerator no
// multiple of 100000 (u even and v = 0). Every (u, v) a color gives: u = R +
// 1 - G and v = G - B for Cr, u = B + 1 - G and v = G - R for Cb, the same
// set. Worked by hand: pure red's Cr is 12800000 / 100000 = 128, limited to
// 127; u = -2, v = 0 (a multiple) gives -1.
struct ChromaCase {
    const char* name;
    int32_t coefficient;  // c
    int32_t multiplier;   // c'
    int32_t shift;        // c' v / 2^16 / 2^shift approximates c v / 100000
};

class ColorLanesChromaTest : public ::testing::TestWithParam<ChromaCase> {};

int32_t LaneChroma(const ChromaCase& c, int32_t u, int32_t v) {
    const int32_t high = (v * c.multiplier) >> 16;  // as the lanes' high half: floored
    const int32_t floored = (high + u * (1 << (c.shift - 1))) >> c.shift;
    const bool multiple = (u & 1) == 0 && v == 0;
    return std::min(floored + (floored < 0 && !multiple ? 1 : 0), 127);
}

TEST_P(ColorLanesChromaTest, HighHalfQuotientTruncatesExactly) {
    const ChromaCase& c = GetParam();
    for (int32_t green = 0; green < 256; ++green) {
        for (int32_t u = 1 - green; u <= 256 - green; ++u) {
            for (int32_t v = green - 255; v <= green; ++v) {
                const int32_t want = std::clamp((50000 * u + c.coefficient * v) / 100000, -128, 127);
                ASSERT_EQ(LaneChroma(c, u, v), want) << "u " << u << " v " << v;
            }
        }
    }
    EXPECT_EQ(LaneChroma(c, 256, 0), 127);
    EXPECT_EQ(LaneChroma(c, -2, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Formulas, ColorLanesChromaTest,
                         ::testing::Values(ChromaCase{"Cr", 8131, 21315, 2}, ChromaCase{"Cb", 16874, 22117, 1}),
                         CaseName<ChromaCase>);

// Table-driven L*a*b*: n / d for the matrix sums n (below 255 x 1088754, the
// largest row's coefficients summed) and white's sums d is the product with
// ceil(2^46 / d) shifted down by 46. Both are steps rising with n, so they
// agree everywhere when they agree on both sides of every multiple of d.
TEST(ColorLanesQuotients, WhiteSumsDivideThroughTheirMultipliers) {
    for (const uint64_t d : {24236u, 25500u, 27763u}) {
        const uint64_t multiplier = ((uint64_t{1} << 46) + d - 1) / d;
        ASSERT_LT(multiplier, uint64_t{1} << 32);
        for (uint64_t k = 1; k * d <= 255 * 1088754 + d; ++k) {
            ASSERT_EQ((k * d - 1) * multiplier >> 46, k - 1) << k << " x " << d << " - 1";
            ASSERT_EQ((k * d) * multiplier >> 46, k) << k << " x " << d;
        }
    }
}

}  // namespace
}  // namespace px::test
