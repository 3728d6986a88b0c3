// Adaptive contrast enhancement: the worked numbers of both modes at both
// depths (worked out by hand below), edge replication at the corners, even
// windows, every format and several windows against an oracle that gathers
// each neighbourhood sample by sample, a 16-bit window whose sum needs more
// than 32 bits, percentages whose product with the range needs more than 32
// bits, regions (their neighbours outside are real neighbours), signed
// samples, the check order with nothing changed, progress and cancelling,
// allocation and row failures; the separable window (the fast path) against
// the sliding histograms (the plain path) byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Common/ACE_hwy.h"
#include "FastPathTestSupport.h"
#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "platform/SimdKernels.h"
#include "pxcolor_adaptive.h"

namespace px::test {
namespace {

using fast::EveryTarget;
using fast::ForcedTarget;
using fast::TargetName;

// ---- Oracle -------------------------------------------------------------------------

struct Settings {
    int32_t window;
    uint32_t contrast;
    uint32_t mode;
};

// Samples of one picture in display order, and its shape.
struct Picture {
    int32_t width;
    int32_t height;
    int32_t channels;  // 1 or 3
    std::vector<Pixel> pixels;
    uint16_t At(int64_t x, int64_t y, int32_t c) const {
        x = std::clamp<int64_t>(x, 0, width - 1);
        y = std::clamp<int64_t>(y, 0, height - 1);
        return pixels[size_t(y) * width + size_t(x)].samples[c];
    }
};

// One sample from its neighbourhood, gathered sample by sample: the
// exponential formula in doubles, the linear one with (s - lo) x G / R in
// doubles; sums and products in 64 bits.
uint16_t Enhanced(const Picture& p, const Settings& s, int64_t x, int64_t y, int32_t c, int64_t top) {
    const int64_t n = s.window, h = (n - 1) / 2;
    int64_t lo = top, hi = 0;
    uint64_t sum = 0;
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i) {
            const int64_t v = p.At(x - h + i, y - h + j, c);
            lo = std::min(lo, v), hi = std::max(hi, v), sum += uint64_t(v);
        }
    }
    const int64_t sample = p.At(x, y, c);
    double value;
    if (s.mode == AceExponential) {
        const int64_t mean = int64_t(sum / uint64_t(n * n));
        const int64_t d = std::max(hi - mean, mean - lo);
        if (d == 0) return uint16_t(sample);
        const double t = std::pow(double(std::abs(sample - mean)) / double(d), 100.0 / s.contrast);
        value = sample >= mean ? double(mean) + double(d) * t : double(mean) - double(d) * t;
    } else {
        const int64_t range = hi - lo;
        if (range == 0) return uint16_t(sample);
        const int64_t stretched = std::min<int64_t>(range * int64_t(s.contrast) / 100, top);
        value = std::trunc(double(lo) + double(sample - lo) * double(stretched) / double(range)) -
                double((stretched - range) / 2);
    }
    return uint16_t(std::trunc(std::clamp(value, 0.0, double(top))));
}

// The whole picture after the operation: inside `inside` every channel
// enhanced, the fourth sample kept; outside as it was.
std::vector<Pixel> Expected(const Picture& p, const Settings& s, int64_t top,
                            const std::function<bool(int32_t, int32_t)>& inside) {
    std::vector<Pixel> out = p.pixels;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            if (!inside(x, y)) continue;
            for (int32_t c = 0; c < p.channels; ++c)
                out[size_t(y) * p.width + x].samples[c] = Enhanced(p, s, x, y, c, top);
        }
    }
    return out;
}

int64_t TopOf(TestBitmap& bitmap) { return BitsOf(bitmap.get()) == 16 ? 65535 : 255; }

// Clustered random samples: flat stretches, edges and noise.
std::vector<Pixel> Samples(int32_t count, int64_t top, uint32_t seed, uint16_t fourth) {
    std::mt19937 random(seed);
    std::vector<Pixel> pixels;
    for (int32_t i = 0; i < count; ++i) {
        Pixel pixel{{0, 0, 0, fourth}};
        for (int c = 0; c < 3; ++c) {
            const int64_t centre = (random() % 5) * top / 4;
            const int64_t spread = random() % 3 == 0 ? 0 : top / 20 + 1;
            const int64_t v = centre + int64_t(random() % (2 * spread + 1)) - spread;
            pixel.samples[c] = uint16_t(std::clamp<int64_t>(v, 0, top));
        }
        pixels.push_back(pixel);
    }
    return pixels;
}

Picture PictureOf(TestBitmap& bitmap) {
    return {bitmap->width, bitmap->height, SamplesOf(bitmap.get()) == 1 ? 1 : 3, bitmap.Pixels()};
}

int32_t Call(BitmapDescriptor* bitmap, const Settings& s) {
    return Px_AdaptiveContrastBitmap(bitmap, s.window, s.contrast, s.mode);
}

// ---- Worked numbers ---------------------------------------------------------------------

// A gray picture given row by row, the settings and the result, at 8 bits
// and with every sample 257 times as large at 16 bits.
struct WorkedCase {
    const char* name;
    int32_t width;
    std::vector<uint16_t> in;  // 8-bit samples
    Settings settings;
    std::vector<uint16_t> want8;
    std::vector<uint16_t> want16;
};
void PrintTo(const WorkedCase& c, std::ostream* out) { *out << c.name; }

class AceWorked : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(AceWorked, GrayPictures) {
    const WorkedCase& c = GetParam();
    for (const int32_t bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const int32_t height = int32_t(c.in.size()) / c.width;
        TestBitmap bitmap(c.width, height, bits, OrderGray);
        std::vector<Pixel> pixels;
        for (const uint16_t v : c.in) pixels.push_back(Gray(uint16_t(bits == 8 ? v : v * 257)));
        bitmap.SetPixels(pixels);
        ASSERT_EQ(Call(bitmap.get(), c.settings), StatusSuccess);
        std::vector<uint16_t> have;
        for (const Pixel& p : bitmap.Pixels()) have.push_back(p.samples[0]);
        EXPECT_EQ(have, bits == 8 ? c.want8 : c.want16);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ace, AceWorked,
    ::testing::Values(
        // A 3 x 3 window on a 2 x 2 picture: the corner pixel counts 4 times, its
        // row and column neighbours twice, the opposite corner once. Top left
        // (60): sum 4 x 60 + 4 x 30 = 360, mean 40, D = 40, a = 20, t = 0.70711,
        // 40 + 28.28 = 68 (without the repeats the mean would be 30 and 60 stay
        // 60). Top right (30): sum 2 x 60 + 5 x 30 = 270, mean 30 = the sample: 30.
        // Bottom right (0): mean 180 / 9 = 20, D = 40, 20 - 28.28 < 0: 0. At 16
        // bits mean 10280, D = 10280, 10280 + 7269.06 = 17549.
        WorkedCase{
            "CornerReplication", 2, {60, 30, 30, 0}, {3, 200, AceExponential}, {68, 30, 30, 0}, {17549, 7710, 7710, 0}},
        // A 2 x 2 window holds the pixel, the one right of it and the two below.
        // Top left: 10 to 40, R = 30, G = 60: 10 - 15 < 0: 0. Top right: 20 to 40
        // (the right edge repeated), R = 20, G = 40: 20 - 10 = 10. Bottom left: 30
        // to 40: 30 - 5 = 25. Bottom right: flat, 40. At 16 bits: 0, 5140 - 2570,
        // 7710 - 1285, 10280.
        WorkedCase{"EvenWindow", 2, {10, 20, 30, 40}, {2, 200, AceLinear}, {0, 10, 25, 40}, {0, 2570, 6425, 10280}},
        // 2147483653 percent: R x percent / 100 exceeds 32 bits (2 x 2147483653
        // is 2^32 + 10) and G is the top value. Left: 100 to 102, s = lo: 100 -
        // (255 - 2) / 2 < 0: 0. Centre: 100 + 2 x 255 / 2 - 126 = 229. Right: 101
        // to 102, s = lo: 0. At 16 bits R = 514, G = 65535: 25700 + 65535 - 32510.
        WorkedCase{
            "PercentProductBeyond32Bits", 3, {100, 102, 101}, {3, 2147483653u, AceLinear}, {0, 229, 0}, {0, 58725, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The centre of a 3 x 3 picture has the whole picture as its neighbourhood;
// the other pixels, whose windows repeat the edges, follow the oracle below.
// Linear: 100 to 110, R = 10, G = 20, 110 becomes 100 + 10 x 20 / 10 - 5 =
// 115; at 16 bits R = 2570, G = 5140: 25700 + 5140 - 1285 = 29555.
// Exponential: sum 900, mean 100, lo 50, hi 150: D = 50; 125 is a = 25
// above the mean, t = 0.5^0.5 = 0.70711, 100 + 35.355 = 135; at 16 bits mean
// 25700, D = 12850, 25700 + 9086.3 = 34786.
TEST(AceWorkedCentres, LinearAndExponential) {
    struct Centre {
        std::vector<uint16_t> in;
        Settings settings;
        uint16_t want8, want16;
    };
    for (const Centre& c : {Centre{{100, 101, 102, 103, 110, 104, 105, 106, 107}, {3, 200, AceLinear}, 115, 29555},
                            Centre{{50, 95, 96, 96, 125, 96, 96, 96, 150}, {3, 200, AceExponential}, 135, 34786}}) {
        for (const int32_t bits : {8, 16}) {
            TestBitmap bitmap(3, 3, bits, OrderGray);
            std::vector<Pixel> pixels;
            for (const uint16_t v : c.in) pixels.push_back(Gray(uint16_t(bits == 8 ? v : v * 257)));
            bitmap.SetPixels(pixels);
            const Picture before = PictureOf(bitmap);
            ASSERT_EQ(Call(bitmap.get(), c.settings), StatusSuccess);
            const std::vector<Pixel> after = bitmap.Pixels();
            EXPECT_EQ(after[4].samples[0], bits == 8 ? c.want8 : c.want16) << bits;
            ExpectPixels(after, Expected(before, c.settings, TopOf(bitmap), [](int32_t, int32_t) { return true; }), 3);
        }
    }
}

// ---- Every format against the oracle ---------------------------------------------------

struct SettingsCase {
    const char* name;
    Settings settings;
};
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

constexpr int32_t kWidth = 13;
constexpr int32_t kHeight = 11;
constexpr uint16_t kFourth = 77;

class AceOracle : public ::testing::TestWithParam<std::tuple<Format, SettingsCase>> {};

TEST_P(AceOracle, EveryPixel) {
    const auto& [format, settings] = GetParam();
    TestBitmap bitmap(kWidth, kHeight, format.bitsPerPixel, format.order);
    const int64_t top = TopOf(bitmap);
    bitmap.SetPixels(Samples(kWidth * kHeight, top, 11, kFourth));
    const Picture before = PictureOf(bitmap);
    ASSERT_EQ(Call(bitmap.get(), settings.settings), StatusSuccess);
    ExpectPixels(bitmap.Pixels(), Expected(before, settings.settings, top, [](int32_t, int32_t) { return true; }),
                 kWidth);
}

INSTANTIATE_TEST_SUITE_P(
    Ace, AceOracle,
    ::testing::Combine(
        ::testing::Values(Format{"Gray8", 8, OrderGray}, Format{"Gray16", 16, OrderGray}, Format{"Bgr24", 24, OrderBgr},
                          Format{"Rgb24", 24, OrderRgb}, Format{"Bgr32", 32, OrderBgr}, Format{"Bgr48", 48, OrderBgr},
                          Format{"Rgb64", 64, OrderRgb}),
        ::testing::Values(SettingsCase{"Exponential3", {3, 200, AceExponential}},
                          SettingsCase{"Exponential4", {4, 150, AceExponential}},
                          SettingsCase{"Exponential5Neutral", {5, 100, AceExponential}},
                          SettingsCase{"Exponential2Strong", {2, 1000, AceExponential}},
                          SettingsCase{"Exponential25", {25, 300, AceExponential}},
                          SettingsCase{"Linear3", {3, 200, AceLinear}}, SettingsCase{"Linear4", {4, 350, AceLinear}},
                          SettingsCase{"Linear6", {6, 125, AceLinear}}, SettingsCase{"Linear25", {25, 150, AceLinear}},
                          SettingsCase{"Linear2Huge", {2, 4000000000u, AceLinear}})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; });

// Neighbourhoods of one row repeated: every pixel's window is its left and
// right neighbours and itself, three times. 2^18 such triples of random
// bytes cover the exponential mode's distances and ranges, including the
// offsets that fall a rounding step short of an integer (at 100 percent
// D x (a / D) is not always a).
// Every instruction set's rows give them.
TEST(AceExponentialBytes, ManyNeighbourhoodsAgreeWithTheDoubles) {
    constexpr int32_t kLength = 1 << 18;
    std::mt19937 random(3);
    std::vector<Pixel> pixels;
    for (int32_t i = 0; i < kLength; ++i) pixels.push_back(Gray(uint16_t(random() % 256)));
    for (const int32_t target : EveryTarget()) {
        ForcedTarget forced(target);
        for (const uint32_t contrast : {100u, 137u, 200u, 1000u}) {
            SCOPED_TRACE(TargetName(target) + ", " + std::to_string(contrast));
            TestBitmap bitmap(kLength, 1, 8, OrderGray);
            bitmap.SetPixels(pixels);
            const Settings settings{3, contrast, AceExponential};
            ASSERT_EQ(Call(bitmap.get(), settings), StatusSuccess);
            ExpectPixels(bitmap.Pixels(),
                         Expected({kLength, 1, 1, pixels}, settings, 255, [](int32_t, int32_t) { return true; }),
                         kLength);
        }
    }
}

// ---- SIMD rows on their own ---------------------------------------------------------------

// The pair tables in the layout the kernels read (index d (d + 1) / 2 + a,
// one spare entry), built here from the formulas.
uint32_t PairAt(uint32_t d, uint32_t a) { return d * (d + 1) / 2 + a; }
constexpr uint32_t kPairs = 256 * 257 / 2;

// Exponential entries at 100 / contrast: the offset's integer part, 0x100
// for a fraction, 0x200 (the doubles) for one within 1e-9 of an integer.
std::vector<uint16_t> ExponentialPairs(uint32_t contrast) {
    std::vector<uint16_t> table(kPairs + 1, 0);
    for (uint32_t d = 1; d < 256; ++d) {
        for (uint32_t a = 0; a <= d; ++a) {
            const double offset = double(d) * std::pow(double(a) / double(d), 100.0 / contrast);
            const double fraction = offset - std::floor(offset);
            uint16_t entry = uint16_t(std::floor(offset));
            if (fraction > 0) entry |= 0x100;
            if (fraction > 0 && (fraction < 1e-9 || fraction > 1 - 1e-9)) entry |= 0x200;
            table[PairAt(d, a)] = entry;
        }
    }
    return table;
}

// Samples with their statistics: every (D, a) above and below the mean, in
// a scrambled order.
struct ByteStatistics {
    std::vector<uint8_t> source, lowest, highest, means;
};
ByteStatistics EveryDistance() {
    struct Tuple {
        uint8_t s, lo, hi, mean;
    };
    std::vector<Tuple> tuples;
    for (int32_t d = 0; d < 256; ++d) {
        for (int32_t a = 0; a <= d; ++a) {
            // Above: D reached by the maximum; below: by the minimum.
            const int32_t upMean = std::min(128, 255 - d), downMean = std::max(127, d);
            tuples.push_back(
                {uint8_t(upMean + a), uint8_t(upMean - std::min(upMean, d / 2)), uint8_t(upMean + d), uint8_t(upMean)});
            tuples.push_back({uint8_t(downMean - a), uint8_t(downMean - d),
                              uint8_t(downMean + std::min(255 - downMean, d / 3)), uint8_t(downMean)});
        }
    }
    std::shuffle(tuples.begin(), tuples.end(), std::mt19937(5));
    ByteStatistics out;
    for (const Tuple& t : tuples) {
        out.source.push_back(t.s), out.lowest.push_back(t.lo), out.highest.push_back(t.hi);
        out.means.push_back(t.mean);
    }
    return out;
}

// Each instruction set's kernel maps whole vectors as the doubles do and
// stops right before each sample whose entry asks for them (the test then
// skips that sample, as the caller maps it); what it leaves at the end is
// less than a vector (64 bytes at the most).
TEST(AceSimdRows, ExponentialStopsBeforeEachPixelForTheDoubles) {
    const ByteStatistics rows = EveryDistance();
    const size_t count = rows.source.size();
    for (const int32_t target : EveryTarget()) {
        ForcedTarget forced(target);
        const AceExponentialBytesKernel kernel = ChooseAceKernels().exponential;
        if (kernel == nullptr) continue;
        for (const uint32_t contrast : {100u, 200u, 300u, 1000u}) {
            SCOPED_TRACE(TargetName(target) + ", " + std::to_string(contrast));
            const std::vector<uint16_t> table = ExponentialPairs(contrast);
            std::vector<uint8_t> out(count, 0);
            size_t i = 0, stops = 0, mapped = 0;
            int failures = 0;
            while (i < count) {
                const size_t done = kernel(table.data(), rows.source.data() + i, rows.lowest.data() + i,
                                           rows.highest.data() + i, rows.means.data() + i, out.data() + i, count - i);
                for (size_t k = i; k < i + done && failures < 10; ++k) {
                    const int32_t s = rows.source[k], m = rows.means[k];
                    const int32_t d = std::max(rows.highest[k] - m, m - rows.lowest[k]);
                    const uint16_t entry = table[PairAt(uint32_t(d), uint32_t(std::abs(s - m)))];
                    double want = s;
                    if (d > 0) {
                        const double offset = double(d) * std::pow(double(std::abs(s - m)) / d, 100.0 / contrast);
                        want = std::trunc(std::clamp(s >= m ? m + offset : m - offset, 0.0, 255.0));
                    }
                    if ((entry & 0x200) != 0 || out[k] != uint8_t(want)) {
                        ++failures;
                        ADD_FAILURE() << "sample " << k << " (s " << s << ", mean " << m << ", D " << d << "): have "
                                      << int(out[k]) << ", want " << want << ", entry " << entry;
                    }
                }
                mapped += done;
                i += done;
                if (i == count) break;
                const int32_t s = rows.source[i], m = rows.means[i];
                const int32_t d = std::max(rows.highest[i] - m, m - rows.lowest[i]);
                if ((table[PairAt(uint32_t(d), uint32_t(std::abs(s - m)))] & 0x200) == 0) {
                    EXPECT_LT(count - i, 64u) << "stopped at " << i << " without a reason";
                    break;
                }
                ++stops;
                ++i;
            }
            EXPECT_GT(mapped + stops, count - 64);
            // At 200 percent the offset is sqrt(a D): perfect squares come
            // out of pow a rounding step off.
            if (contrast == 200) {
                EXPECT_GT(stops, 0u) << "no pixel needed the doubles";
            }
        }
    }
}

// Linear entries d x G / R - (G - R) / 2 at several percentages, added to
// several minimums and limited to 0 to 255.
TEST(AceSimdRows, LinearGivesTheFormula) {
    for (const int32_t target : EveryTarget()) {
        ForcedTarget forced(target);
        const AceLinearBytesKernel kernel = ChooseAceKernels().linear;
        if (kernel == nullptr) continue;
        for (const uint32_t percent : {100u, 150u, 333u, 4000000000u}) {
            SCOPED_TRACE(TargetName(target) + ", " + std::to_string(percent));
            std::vector<int16_t> table(kPairs + 1, 0);
            for (uint64_t r = 1; r < 256; ++r) {
                const uint64_t g = std::min<uint64_t>(r * percent / 100, 255);
                for (uint64_t d = 0; d <= r; ++d) {
                    table[PairAt(uint32_t(r), uint32_t(d))] = int16_t(int64_t(d * g / r) - int64_t((g - r) / 2));
                }
            }
            ByteStatistics rows;
            std::vector<int32_t> want;
            std::mt19937 random(percent);
            for (int32_t r = 0; r < 256; ++r) {
                for (int32_t d = 0; d <= r; ++d) {
                    const int32_t lo = int32_t(random() % uint32_t(256 - r));
                    rows.source.push_back(uint8_t(lo + d)), rows.lowest.push_back(uint8_t(lo));
                    rows.highest.push_back(uint8_t(lo + r));
                    const int64_t g = std::min<int64_t>(int64_t(r) * percent / 100, 255);
                    want.push_back(r == 0 ? lo : int32_t(std::clamp<int64_t>(lo + d * g / r - (g - r) / 2, 0, 255)));
                }
            }
            const size_t count = want.size();
            std::vector<uint8_t> out(count, 0);
            const size_t done =
                kernel(table.data(), rows.source.data(), rows.lowest.data(), rows.highest.data(), out.data(), count);
            EXPECT_GT(done, count - 64);
            int failures = 0;
            for (size_t k = 0; k < done && failures < 10; ++k) {
                if (out[k] == want[k]) continue;
                ++failures;
                ADD_FAILURE() << "sample " << k << ": have " << int(out[k]) << ", want " << want[k];
            }
        }
    }
}

// floor(W / area) of prefix differences that wrap past 2^32, for window
// areas from 4 to 256 x 256, sums from 0 to 255 x area and the integers
// around each multiple of the area.
TEST(AceSimdRows, MeansAreTheTruncatedQuotients) {
    for (const int32_t target : EveryTarget()) {
        ForcedTarget forced(target);
        const AceMeansKernel kernel = ChooseAceKernels().means;
        if (kernel == nullptr) continue;
        for (const uint32_t side : {2u, 3u, 15u, 16u, 63u, 255u, 256u}) {
            const uint32_t area = side * side;
            SCOPED_TRACE(TargetName(target) + ", window " + std::to_string(side));
            for (const size_t reach : {size_t(1), size_t(3)}) {
                std::vector<uint32_t> sums;
                for (uint32_t q = 0; q < 256; ++q) {
                    for (const int64_t step : {-1, 0, 1}) {
                        const int64_t w = int64_t(q) * area + step;
                        if (w >= 0 && w <= 255 * int64_t(area)) sums.push_back(uint32_t(w));
                    }
                }
                std::mt19937 random(side);
                for (int32_t k = 0; k < 500; ++k) sums.push_back(random() % (255 * area + 1));
                // prefix[i + reach] - prefix[i] = sums[i], from near the top of 32 bits.
                std::vector<uint32_t> prefix(sums.size() + reach);
                for (size_t k = 0; k < reach; ++k) prefix[k] = 0xFFFFFF00u + uint32_t(k);
                for (size_t k = 0; k < sums.size(); ++k) prefix[k + reach] = prefix[k] + sums[k];
                std::vector<uint8_t> means(sums.size(), 0);
                const size_t done = kernel(prefix.data(), reach, area, means.data(), sums.size());
                EXPECT_GT(done, sums.size() - 64);
                int failures = 0;
                for (size_t k = 0; k < done && failures < 10; ++k) {
                    if (means[k] == sums[k] / area) continue;
                    ++failures;
                    ADD_FAILURE() << "sum " << sums[k] << ": have " << int(means[k]) << ", want " << sums[k] / area;
                }
            }
        }
    }
}

TEST(AceSimdRows, SwitchOffGivesNoKernels) {
    const bool built = !px::testing::SimdTargetNames().empty();
    {
        fast::FastPaths on(true);
        const AceKernels kernels = ChooseAceKernels();
        EXPECT_EQ(kernels.exponential != nullptr, built);
        EXPECT_EQ(kernels.linear != nullptr, built);
        EXPECT_EQ(kernels.means != nullptr, built);
    }
    fast::FastPaths off(false);
    const AceKernels kernels = ChooseAceKernels();
    EXPECT_EQ(kernels.exponential, nullptr);
    EXPECT_EQ(kernels.linear, nullptr);
    EXPECT_EQ(kernels.means, nullptr);
}

// ---- Invariants ---------------------------------------------------------------------------

TEST(AceInvariants, LinearAtOneHundredPercentChangesNothing) {
    for (const int32_t bits : {24, 64}) {
        for (const int32_t window : {2, 3, 9}) {
            TestBitmap bitmap(kWidth, kHeight, bits, OrderBgr);
            bitmap.SetPixels(Samples(kWidth * kHeight, TopOf(bitmap), 5, kFourth));
            const std::vector<uint8_t> before = bitmap.StoredBytes();
            ASSERT_EQ(Call(bitmap.get(), {window, 100, AceLinear}), StatusSuccess);
            EXPECT_EQ(bitmap.StoredBytes(), before) << bits << " bits, window " << window;
        }
    }
}

TEST(AceInvariants, FlatPicturesStayInBothModes) {
    for (const int32_t bits : {8, 16}) {
        for (const uint32_t mode : {uint32_t(AceExponential), uint32_t(AceLinear)}) {
            TestBitmap bitmap(7, 5, bits, OrderGray);
            bitmap.SetPixels(std::vector<Pixel>(35, Gray(bits == 8 ? 93 : 40000)));
            const std::vector<uint8_t> before = bitmap.StoredBytes();
            ASSERT_EQ(Call(bitmap.get(), {5, 400, mode}), StatusSuccess);
            EXPECT_EQ(bitmap.StoredBytes(), before) << bits << " bits, mode " << mode;
        }
    }
}

TEST(AceInvariants, WindowOfOneChangesNothing) {
    TestBitmap bitmap(kWidth, kHeight, 24, OrderBgr);
    bitmap.SetPixels(Samples(kWidth * kHeight, 255, 8, 0));
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    const uint64_t notified = px::testing::NotifyCount();
    CallbackRecorder recorder;
    EXPECT_EQ(Call(bitmap.get(), {1, 400, AceLinear}), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), before);
    EXPECT_EQ(px::testing::NotifyCount(), notified);
    EXPECT_TRUE(recorder.percents().empty());
}

// N x N x 65535 passes 2^32 from N = 257 on: the mean comes from a 64-bit
// sum. The oracle's sum wrapped to 32 bits gives other pixels, so the
// comparison tells the two apart.
TEST(AceInvariants, LargeSixteenBitWindowsTakeTheWholeSum) {
    constexpr int32_t kWindow = 301;
    std::vector<Pixel> pixels;
    for (const uint16_t v : {65535, 65535, 60000, 1000, 65535, 30000, 0, 65535}) pixels.push_back(Gray(v));
    const Picture picture{4, 2, 1, pixels};
    const Settings settings{kWindow, 150, AceExponential};
    const std::vector<Pixel> want = Expected(picture, settings, 65535, [](int32_t, int32_t) { return true; });

    // The oracle with the sum wrapped: the mean of the first pixel's
    // neighbourhood as a 32-bit sum would give it.
    uint64_t sum = 0;
    for (int64_t j = 0; j < kWindow; ++j) {
        for (int64_t i = 0; i < kWindow; ++i) sum += picture.At(i - 150, j - 150, 0);
    }
    ASSERT_GT(sum, uint64_t(UINT32_MAX));
    const uint64_t wrappedMean = (sum & UINT32_MAX) / (uint64_t(kWindow) * kWindow);
    ASSERT_NE(wrappedMean, sum / (uint64_t(kWindow) * kWindow));

    TestBitmap bitmap(4, 2, 16, OrderGray);
    bitmap.SetPixels(pixels);
    ASSERT_EQ(Call(bitmap.get(), settings), StatusSuccess);
    ExpectPixels(bitmap.Pixels(), want, 4);
}

// A window far larger than the picture: every neighbourhood is the whole
// 2 x 2 picture, each pixel counted about N x N / 4 times (32768 x 32768 for
// the nearest), 10 to 40 everywhere. R = 30, G = 60: s becomes 10 + (s - 10)
// x 2 - 15.
TEST(AceInvariants, LargestWindowOnATinyPicture) {
    TestBitmap bitmap(2, 2, 8, OrderGray);
    bitmap.SetPixels({Gray(10), Gray(20), Gray(30), Gray(40)});
    ASSERT_EQ(Call(bitmap.get(), {65535, 200, AceLinear}), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(0), Gray(15), Gray(35), Gray(55)}));
}

// Every stored format, palettes and packed ones included, in both views:
// the call succeeds, pixels outside the region keep their values, and the
// bottom-up view gives the same picture as the top-down one.
TEST(AceFormats, EveryStoredFormatAndView) {
    ExpectRegionKeptInEveryFormatAndView([](TestBitmap& bitmap) { return Samples(63, TopOf(bitmap), 6, 0); },
                                         [](BitmapDescriptor* bitmap) {
                                             return Call(bitmap, {3, 300, AceExponential});
                                         });
}

// ---- Fast path against plain path ----------------------------------------------------------

// The separable window and the sliding histograms measure the same
// neighbourhoods: every stored format, both modes, odd and even windows and
// windows larger than the picture (up to one whose area is past what the
// means' lanes divide), without a region, in a rectangle and in a mask, give
// the same bytes both ways, with the rows of every instruction set. The wide
// pictures take whole vectors and a tail in every row pass.
struct BothWaysShape {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t region;  // 0 none, 1 a rectangle, 2 a mask of several runs a row
};
void PrintTo(const BothWaysShape& c, std::ostream* out) { *out << c.name; }

class AceBothWays : public ::testing::TestWithParam<BothWaysShape> {};

TEST_P(AceBothWays, EveryFormatModeAndWindow) {
    const BothWaysShape& shape = GetParam();
    const std::vector<Settings> settings{
        {2, 300, AceLinear},       {3, 200, AceExponential}, {4, 150, AceExponential},
        {5, 400, AceLinear},       {8, 250, AceExponential}, {15, 180, AceLinear},
        {40, 220, AceExponential}, {41, 300, AceLinear},     {257, 170, AceExponential}};
    for (const int32_t target : EveryTarget()) {
        ForcedTarget forced(target);
        for (const Format& format : AllFormats()) {
            for (const Settings& s : settings) {
                SCOPED_TRACE(TargetName(target) + ", " + format.name + ", window " + std::to_string(s.window) +
                             ", mode " + std::to_string(s.mode));
                fast::ExpectSameBothWays(
                    [&] {
                        TestBitmap bitmap(format, shape.width, shape.height);
                        bitmap.SetPixels(Samples(shape.width * shape.height, TopOf(bitmap), 31, kFourth));
                        if (shape.region == 1) bitmap.SetRegion({1, 2, shape.width - 2, shape.height - 1});
                        if (shape.region == 2) {
                            TestBitmap mask(shape.width, shape.height, 8, OrderGray);
                            auto* bytes = static_cast<uint8_t*>(mask->imageData);
                            for (int32_t y = 0; y < shape.height; ++y) {
                                for (int32_t x = 0; x < shape.width; ++x) {
                                    bytes[y * mask->bytesPerLine + x] = (x * 5 + y * 3) % 7 < 4 ? 255 : 0;
                                }
                            }
                            EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
                        }
                        return bitmap;
                    },
                    [&](BitmapDescriptor* bitmap) { return Call(bitmap, s); });
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ace, AceBothWays,
                         ::testing::Values(BothWaysShape{"Small", 9, 7, 0}, BothWaysShape{"SmallRectangle", 9, 7, 1},
                                           BothWaysShape{"WideMask", 83, 6, 2}, BothWaysShape{"OneColumn", 1, 12, 0},
                                           BothWaysShape{"WideRectangle", 150, 5, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Regions and signed samples ---------------------------------------------------------------

// A mask of several runs a row: the pixels outside keep their values, those
// inside take neighbours from everywhere in the picture.
TEST(AceRegions, MaskedPixelsOnlyWithEveryNeighbour) {
    const auto inside = [](int32_t x, int32_t y) { return y >= 2 && y <= 8 && x >= 1 && x < 12 && x % 3 != 1; };
    for (const int32_t bits : {24, 48}) {
        for (const Settings& settings : {Settings{5, 250, AceExponential}, Settings{4, 300, AceLinear}}) {
            TestBitmap bitmap(kWidth, kHeight, bits, OrderBgr);
            bitmap.SetPixels(Samples(kWidth * kHeight, TopOf(bitmap), 21, 0));
            TestBitmap mask(kWidth, kHeight, 8, OrderGray);
            auto* bytes = static_cast<uint8_t*>(mask->imageData);
            for (int32_t y = 0; y < kHeight; ++y) {
                for (int32_t x = 0; x < kWidth; ++x) bytes[y * mask->bytesPerLine + x] = inside(x, y) ? 255 : 0;
            }
            ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
            const Picture before = PictureOf(bitmap);
            ASSERT_EQ(Call(bitmap.get(), settings), StatusSuccess);
            ExpectPixels(bitmap.Pixels(), Expected(before, settings, TopOf(bitmap), inside), kWidth);
        }
    }
}

TEST(AceRegions, RectangleAtTheEdge) {
    // Rows 6 to 10, columns 9 to 12: the bottom right corner.
    TestBitmap bitmap(kWidth, kHeight, 16, OrderGray);
    bitmap.SetPixels(Samples(kWidth * kHeight, 65535, 4, 0));
    bitmap.SetRegion({9, 6, kWidth, kHeight});
    const Picture before = PictureOf(bitmap);
    const Settings settings{7, 180, AceExponential};
    ASSERT_EQ(Call(bitmap.get(), settings), StatusSuccess);
    ExpectPixels(bitmap.Pixels(),
                 Expected(before, settings, 65535, [](int32_t x, int32_t y) { return x >= 9 && y >= 6; }), kWidth);
}

// Signed samples are offset to unsigned for the work: the result is the
// unsigned result of the offset samples, offset back.
TEST(AceSigned, WorksOnOffsetSamples) {
    for (const int32_t bits : {8, 16}) {
        const uint16_t sign = bits == 8 ? 0x80 : 0x8000;
        TestBitmap bitmap(kWidth, kHeight, bits, OrderGray);
        bitmap.SetPixels(Samples(kWidth * kHeight, bits == 8 ? 255 : 65535, 9, 0));
        const std::vector<Pixel> stored = bitmap.Pixels();
        bitmap->flags |= FlagSignedSamples;
        Picture offset{kWidth, kHeight, 1, stored};
        for (Pixel& p : offset.pixels) p.samples[0] ^= sign;
        const Settings settings{3, 300, AceLinear};
        std::vector<Pixel> want =
            Expected(offset, settings, bits == 8 ? 255 : 65535, [](int32_t, int32_t) { return true; });
        for (Pixel& p : want) p.samples[0] ^= sign;
        ASSERT_EQ(Call(bitmap.get(), settings), StatusSuccess);
        bitmap->flags &= ~uint32_t{FlagSignedSamples};
        ExpectPixels(bitmap.Pixels(), want, kWidth);
    }
}

// ---- Checks ---------------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    hue::Mutation mutation;
    Settings settings;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class AceChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AceChecks, FailInOrderAndChangeNothing) {
    const CheckCase& c = GetParam();
    hue::ExpectCheckWithoutNotice(
        c.mutation, 24, [&](BitmapDescriptor* bitmap) { return Call(bitmap, c.settings); }, c.want);
}

using hue::Mutation;
INSTANTIATE_TEST_SUITE_P(
    Ace, AceChecks,
    ::testing::Values(
        CheckCase{"NullBitmap", Mutation::Null, {0, 0, 0}, StatusNullPointer},
        CheckCase{"StructSize", Mutation::StructSize, {0, 0, 0}, StatusInvalidStructSize},
        CheckCase{"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, {0, 0, 0}, StatusInvalidStructSize},
        CheckCase{"Gray32BeforeWindow", Mutation::Gray32, {0, 0, 0}, StatusGray32NotSupported},
        CheckCase{"Gray32Signed", Mutation::Gray32AndSigned, {3, 200, AceLinear}, StatusGray32NotSupported},
        CheckCase{"WindowZero", Mutation::None, {0, 99, 0}, StatusInvalidParameter},
        CheckCase{"WindowNegative", Mutation::None, {-3, 200, AceLinear}, StatusInvalidParameter},
        CheckCase{"WindowAbove65535", Mutation::None, {65536, 200, AceLinear}, StatusInvalidParameter},
        // A window of 1 answers before the percentage and the mode are looked at.
        CheckCase{"WindowOneFirst", Mutation::None, {1, 99, 9}, StatusSuccess},
        CheckCase{"Percent99", Mutation::None, {3, 99, AceLinear}, StatusInvalidParameter},
        CheckCase{"PercentZeroBeforeMode", Mutation::None, {3, 0, 9}, StatusInvalidParameter},
        CheckCase{"ModeZero", Mutation::None, {3, 200, 0}, StatusInvalidParameter},
        CheckCase{"ModeThree", Mutation::None, {3, 200, 3}, StatusInvalidParameter},
        // Signed samples are offset first and back after the refusal.
        CheckCase{"SignedWindowZero", Mutation::Signed, {0, 200, AceLinear}, StatusInvalidParameter}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Progress and failures -------------------------------------------------------------------------

TEST(AceProgress, ReportsEveryRowAndStopsWhenTold) {
    {
        TestBitmap bitmap(kWidth, kHeight, 24, OrderBgr);
        bitmap.SetPixels(Samples(kWidth * kHeight, 255, 1, 0));
        CallbackRecorder recorder;
        ASSERT_EQ(Call(bitmap.get(), {3, 200, AceLinear}), StatusSuccess);
        ASSERT_NO_FATAL_FAILURE(ExpectProgressFrom0To100(recorder.percents()));
    }
    TestBitmap bitmap(kWidth, kHeight, 24, OrderBgr);
    bitmap.SetPixels(Samples(kWidth * kHeight, 255, 1, 0));
    const std::vector<Pixel> before = bitmap.Pixels();
    const uint64_t notified = px::testing::NotifyCount();
    CallbackRecorder recorder(3, -31);
    EXPECT_EQ(Call(bitmap.get(), {3, 200, AceLinear}), -31);
    EXPECT_EQ(recorder.percents().size(), 3u) << "nothing heard after the stop";
    EXPECT_EQ(px::testing::NotifyCount(), notified);
    // The begin reports 0, rows 0 and 1 report 9 and 18, and the answer to
    // 18 stops the work: two rows were written.
    const std::vector<Pixel> after = bitmap.Pixels();
    EXPECT_EQ(std::vector<Pixel>(after.begin() + 2 * kWidth, after.end()),
              std::vector<Pixel>(before.begin() + 2 * kWidth, before.end()));
}

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    Settings settings;
    bool region;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class AceFailures : public ::testing::TestWithParam<FailureCase> {};

int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap(9, 7, c.bitsPerPixel, c.order);
    bitmap.SetPixels(
        Samples(63, c.bitsPerPixel >= 48 || (c.bitsPerPixel == 16 && c.order == OrderGray) ? 65535 : 255, 2, 0));
    if (c.region) bitmap.SetRegion({2, 1, 8, 6});
    arm();
    return Call(bitmap.get(), c.settings);
}

TEST_P(AceFailures, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

TEST_P(AceFailures, RowFailuresPassThrough) {
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ace, AceFailures,
    ::testing::Values(FailureCase{"BytesExponential", 24, OrderBgr, {3, 200, AceExponential}, false},
                      FailureCase{"BytesLinearInARegion", 8, OrderGray, {4, 200, AceLinear}, true},
                      FailureCase{"WordsExponentialInARegion", 64, OrderBgr, {5, 200, AceExponential}, true},
                      FailureCase{"WordsLinear", 16, OrderGray, {2, 300, AceLinear}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace px::test
