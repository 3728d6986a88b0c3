// The fast converters of the color-space engine against the plain ones:
// every 8-bit color of the cube (every byte triple for the inverse forms)
// through each instruction set built in and run here, tails and offsets of
// short runs, the float quotients the SIMD forms stand on over every
// numerator and divisor their formulas give, and the per-thread switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Common/ClrSpc_hwy.h"
#include "Common/ColorSpaceEngine.h"
#include "harness/Harness.h"
#include "platform/SimdKernels.h"
#include "pxcolor_colorspace.h"
#include "tests/FastPathTestSupport.h"

namespace px::test {
namespace {

using fast::FastPaths;
using fast::kCubeStep;

// Puts this thread's instruction set back to the best one.
class KeepColorKernelTarget {
  public:
    KeepColorKernelTarget() = default;
    KeepColorKernelTarget(const KeepColorKernelTarget&) = delete;
    KeepColorKernelTarget& operator=(const KeepColorKernelTarget&) = delete;
    ~KeepColorKernelTarget() { px::testing::ForceSimdTarget(-1); }
};

// The kernel sets to compare with the plain formulas: the best one, then
// each instruction set by index.
struct Target {
    std::string name;
    int32_t index;  // -1 for the best
};

std::vector<Target> EveryTarget() {
    std::vector<Target> targets = {{"best", -1}};
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    for (size_t i = 0; i < names.size(); ++i) targets.push_back({names[i], static_cast<int32_t>(i)});
    return targets;
}

// ---- Float quotients ------------------------------------------------------------------

// trunc(float(n) / float(d)) == n / d for every numerator of a formula:
// numerators n = scale x k for k from kLow(d) to kHigh(d) (d the divisor),
// or every integer of [low, high] for a fixed divisor.
struct QuotientCase {
    const char* name;
    int32_t firstDivisor;
    int32_t lastDivisor;
    int32_t scale;
    int32_t (*kLow)(int32_t divisor);
    int32_t (*kHigh)(int32_t divisor);
};

int32_t Zero(int32_t) { return 0; }
int32_t Same(int32_t divisor) { return divisor; }
int32_t Negated(int32_t divisor) { return -divisor; }

class ClrSpcFastQuotientTest : public ::testing::TestWithParam<QuotientCase> {};

TEST_P(ClrSpcFastQuotientTest, FloatQuotientTruncatesExactly) {
    const QuotientCase& c = GetParam();
    for (int32_t d = c.firstDivisor; d <= c.lastDivisor; ++d) {
        for (int32_t k = c.kLow(d); k <= c.kHigh(d); ++k) {
            const int32_t n = c.scale * k;
            const auto have = static_cast<int32_t>(static_cast<float>(n) / static_cast<float>(d));
            ASSERT_EQ(have, n / d) << n << " / " << d;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formulas, ClrSpcFastQuotientTest,
                         ::testing::Values(
                             // HSV: 120 x rising over the two channels above the minimum (up to
                             // 510); 100 x (max - min) over max.
                             QuotientCase{"HsvHue", 1, 510, 120, Zero, Same},
                             QuotientCase{"HsvSaturation", 1, 255, 100, Zero, Same},
                             // HLS: 100 x (max - min) over a sum of up to 510 at least as large;
                             // 60 x a signed difference over max - min.
                             QuotientCase{"HlsSaturation", 1, 510, 100, Zero, Same},
                             QuotientCase{"HlsHue", 1, 255, 60, Negated, Same}),
                         CaseName<QuotientCase>);

// Fixed divisors: floor(n / d), limited to `limit`, is the integer nearest
// to n r - (1/2 - r/2) (r the float reciprocal of d), rounded once (fused) or
// twice, for every n the formula gives.
struct RoundedQuotientCase {
    const char* name;
    int32_t divisor;
    int32_t high;
    int32_t limit;
};

class ClrSpcFastRoundedQuotientTest : public ::testing::TestWithParam<RoundedQuotientCase> {};

TEST_P(ClrSpcFastRoundedQuotientTest, NearestIntegerIsTheFlooredQuotient) {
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

INSTANTIATE_TEST_SUITE_P(Formulas, ClrSpcFastRoundedQuotientTest,
                         ::testing::Values(
                             // YCrCb: Y's numerator over 1000.
                             RoundedQuotientCase{"YcrcbLuma", 1000, 255 * 1000 + 500, 255},
                             // XYZ: the sum over 64 (below 279 x 10^6 / 64) over 15625, limited to 255.
                             RoundedQuotientCase{"Xyz", 15625, 279 * 1000000 / 64, 255}),
                         CaseName<RoundedQuotientCase>);

// YCrCb's Cr and Cb: trunc(m / 3125) for every m = trunc(n / 32) of their
// numerators n (-255 x 50000 to 256 x 50000) is the truncated product of m
// with 1 / 3125 raised by 2^-22.
TEST(ClrSpcFastQuotients, RaisedReciprocalTruncatesTheChromaExactly) {
    const float reciprocal = (1.0f / 3125) * (1.0f + 1.0f / 4194304);
    for (int32_t m = -(255 * 50000) / 32; m <= 256 * 50000 / 32; ++m) {
        ASSERT_EQ(static_cast<int32_t>(std::trunc(static_cast<float>(m) * reciprocal)), m / 3125) << m;
    }
}

// ---- Every color ------------------------------------------------------------------------

struct SpaceCase {
    const char* name;
    int32_t code;     // conversion code of ConvertPixels8
    int32_t inBytes;  // bytes a pixel read: 3 (BGR) forward, the space's size back
    int32_t outBytes;
};

class ClrSpcFastSpaceTest : public ::testing::TestWithParam<SpaceCase> {};

// Converts `count` pixels of `in` with the plain or this thread's fast forms.
std::vector<uint8_t> Convert(const SpaceCase& c, const LabTables* tables, const std::vector<uint8_t>& in, int32_t first,
                             int32_t end, bool fast) {
    FastPaths paths(fast);
    std::vector<uint8_t> work(in);
    std::vector<uint8_t> out(static_cast<size_t>(end + 1) * c.outBytes, 0xA5);  // one more: never empty
    const bool inverse = c.code >= ToBgrFlag;
    uint8_t* bgr = inverse ? out.data() : work.data();
    uint8_t* space = inverse ? work.data() : out.data();
    EXPECT_EQ(ConvertPixels8(c.code, first, end, bgr, space, tables), StatusSuccess);
    return out;
}

// The first pixel where two outputs differ, described, or empty.
std::string FirstDifference(const SpaceCase& c, const std::vector<uint8_t>& in, const std::vector<uint8_t>& have,
                            const std::vector<uint8_t>& want) {
    for (size_t i = 0; i < want.size(); i += c.outBytes) {
        if (std::memcmp(&have[i], &want[i], c.outBytes) == 0) continue;
        const size_t pixel = i / c.outBytes;
        std::string text = "pixel " + std::to_string(pixel) + " in (";
        for (int32_t k = 0; k < c.inBytes; ++k) text += (k ? " " : "") + std::to_string(in[pixel * c.inBytes + k]);
        text += ") have (";
        for (int32_t k = 0; k < c.outBytes; ++k) text += (k ? " " : "") + std::to_string(have[i + k]);
        text += ") want (";
        for (int32_t k = 0; k < c.outBytes; ++k) text += (k ? " " : "") + std::to_string(want[i + k]);
        return text + ")";
    }
    return "";
}

// One slice of the cube of byte triples: the third byte `slice`, the first
// two running over every value.
std::vector<uint8_t> Slice(int32_t slice) {
    std::vector<uint8_t> pixels(3 * 65536);
    for (int32_t i = 0; i < 65536; ++i) {
        pixels[3 * i] = static_cast<uint8_t>(i);
        pixels[3 * i + 1] = static_cast<uint8_t>(i >> 8);
        pixels[3 * i + 2] = static_cast<uint8_t>(slice);
    }
    return pixels;
}

TEST_P(ClrSpcFastSpaceTest, EveryColorMatchesThePlainForm) {
    const SpaceCase& c = GetParam();
    px::ScopedLabTables tables;
    ASSERT_EQ(tables.Create(), StatusSuccess);
    const std::vector<Target> targets = EveryTarget();
    for (int32_t slice = 0; slice < 256; slice += kCubeStep) {
        const std::vector<uint8_t> in = Slice(slice);
        const std::vector<uint8_t> want = Convert(c, tables.get(), in, 0, 65536, false);
        for (const Target& target : targets) {
            KeepColorKernelTarget keep;
            px::testing::ForceSimdTarget(target.index);
            const std::vector<uint8_t> have = Convert(c, tables.get(), in, 0, 65536, true);
            ASSERT_EQ(FirstDifference(c, in, have, want), "") << target.name << ", slice " << slice;
        }
    }
}

// Runs of every length up to 70 from offsets 0 to 3: the vector loop and the
// plain tail convert exactly pixels first to end - 1.
TEST_P(ClrSpcFastSpaceTest, ShortRunsAndOffsetsMatchThePlainForm) {
    const SpaceCase& c = GetParam();
    px::ScopedLabTables tables;
    ASSERT_EQ(tables.Create(), StatusSuccess);
    std::mt19937 random(7);
    std::vector<uint8_t> in(static_cast<size_t>(80) * c.inBytes);
    for (uint8_t& byte : in) byte = static_cast<uint8_t>(random());
    for (const Target& target : EveryTarget()) {
        for (int32_t first = 0; first < 4; ++first) {
            for (int32_t end = first; end <= first + 70; ++end) {
                const std::vector<uint8_t> want = Convert(c, tables.get(), in, first, end, false);
                KeepColorKernelTarget keep;
                px::testing::ForceSimdTarget(target.index);
                const std::vector<uint8_t> have = Convert(c, tables.get(), in, first, end, true);
                ASSERT_EQ(have, want) << target.name << ", pixels " << first << " to " << end;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Spaces, ClrSpcFastSpaceTest,
                         ::testing::Values(SpaceCase{"Hsv", ColorSpaceHsv, 3, 4}, SpaceCase{"Hls", ColorSpaceHls, 3, 4},
                                           SpaceCase{"Ycrcb", ColorSpaceYcrcb, 3, 3},
                                           SpaceCase{"Xyz", ColorSpaceXyz, 3, 3},
                                           SpaceCase{"LabTable", ColorSpaceLabTable, 3, 3},
                                           SpaceCase{"LabTableBack", ColorSpaceLabTable + ToBgrFlag, 3, 3}),
                         CaseName<SpaceCase>);

// ---- Tables of other contents ------------------------------------------------------------

// The table-driven L*a*b* reads the record's tables: with an entry changed,
// in a matrix table (which sends the fast forms to the plain converters) or
// in any other, both forms still agree.
struct AlteredTableCase {
    const char* name;
    void (*alter)(LabTables& tables);
};

class ClrSpcFastAlteredTablesTest : public ::testing::TestWithParam<AlteredTableCase> {};

TEST_P(ClrSpcFastAlteredTablesTest, BothDirectionsKeepToTheTables) {
    px::ScopedLabTables owner;
    ASSERT_EQ(owner.Create(), StatusSuccess);
    LabTables tables = *owner.get();  // the same blocks, changed in place
    GetParam().alter(tables);
    std::mt19937 random(11);
    std::vector<uint8_t> in(3 * 5000);
    for (uint8_t& byte : in) byte = static_cast<uint8_t>(random());
    for (const int32_t code : {int32_t{ColorSpaceLabTable}, ColorSpaceLabTable + ToBgrFlag}) {
        const SpaceCase c{"", code, 3, 3};
        const std::vector<uint8_t> want = Convert(c, &tables, in, 0, 5000, false);
        const std::vector<uint8_t> have = Convert(c, &tables, in, 0, 5000, true);
        EXPECT_EQ(FirstDifference(c, in, have, want), "") << "code " << code;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ClrSpcFastAlteredTablesTest,
    ::testing::Values(AlteredTableCase{"ForwardMatrix", [](LabTables& t) { t.xFromGreen[7] += 1; }},
                      AlteredTableCase{"ForwardMatrixLast", [](LabTables& t) { t.zFromBlue[255] -= 3; }},
                      AlteredTableCase{"InverseMatrixFromZ", [](LabTables& t) { t.redFromZ[278] += 1; }},
                      AlteredTableCase{"InverseMatrixFromY", [](LabTables& t) { t.blueFromY[0] = 5; }},
                      AlteredTableCase{"Companding", [](LabTables& t) { t.FTable[5000] += 1; }},
                      AlteredTableCase{"Lightness", [](LabTables& t) { t.YToL[4000] += 2; }},
                      AlteredTableCase{"Differences", [](LabTables& t) { t.AFromDifference[-2] = 7; }},
                      AlteredTableCase{"InverseCompanding", [](LabTables& t) { t.FInverse[100] += 1; }},
                      AlteredTableCase{"LightnessToY", [](LabTables& t) { t.LToY[50] += 1; }}),
    CaseName<AlteredTableCase>);

// ---- The switch ---------------------------------------------------------------------------

bool AnyConverter(const FastSpaceConverters8& converters) {
    for (int32_t id = 0; id < FastSpaceConverters8::kSpaces; ++id) {
        if (converters.forward[id] != nullptr || converters.inverse[id] != nullptr) return true;
    }
    return false;
}

TEST(ClrSpcFastSwitch, OffGivesNoFastConvertersOnThisThreadOnly) {
    const bool built = !px::testing::SimdTargetNames().empty();
    {
        FastPaths on(true);
        EXPECT_EQ(AnyConverter(ChooseFastSpaceConverters8()), built);
    }
    FastPaths off(false);
    EXPECT_FALSE(AnyConverter(ChooseFastSpaceConverters8()));
    bool otherThread = false;
    std::thread([&] { otherThread = AnyConverter(ChooseFastSpaceConverters8()) == built; }).join();
    EXPECT_TRUE(otherThread);
}

}  // namespace
}  // namespace px::test
