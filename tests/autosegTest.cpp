// Automatic binarization: thresholds of histograms laid out by hand (peaks,
// valleys, ties, counts outside the searched bins, products beyond 32 bits,
// a flat histogram), the threshold scaled to 16-bit and 12-bit samples,
// every stored format against an oracle that counts the histogram and picks
// the threshold itself, regions, the 8-bit gray path (SIMD comparisons on
// every instruction set) against the plain path and at several thread
// counts, the brightness counts of byte rows worked out and against the
// plain counting, the check order, progress and cancelling, allocation and
// row failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HueTestSupport.h"
#include "platform/Platform.h"
#include "platform/SimdKernels.h"
#include "pxcolor_binarize.h"
#include "tests/FastPathTestSupport.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// ---- Pictures of a given histogram -----------------------------------------------------------

using Counts = std::map<uint32_t, uint32_t>;  // bin on the 8-bit scale -> pixels

constexpr int32_t kWidth = 64;

// Gray pixels with `counts` pixels in each bin, spread over the values of
// the bin at 16 and 12 bits (on the 16-bit scale the rows show), the last
// row filled with 0 (a bin never searched).
std::vector<Pixel> PixelsOf(const Counts& counts, int32_t bitsPerPixel) {
    std::vector<Pixel> pixels;
    for (const auto& [bin, count] : counts) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t value = bin;
            if (bitsPerPixel == 16) value = bin * 256 + (i * 37) % 256;
            if (bitsPerPixel == 12) value = (bin * 16 + i % 16) << 4;
            pixels.push_back(Gray(static_cast<uint16_t>(value)));
        }
    }
    pixels.resize((pixels.size() + kWidth - 1) / kWidth * kWidth, Gray(0));
    return pixels;
}

// What white reads back as in a bitmap of the format.
Pixel WhiteOf(int32_t bitsPerPixel, uint32_t order) {
    TestBitmap bitmap(1, 1, bitsPerPixel, order);
    const uint16_t top = BitsOf(bitmap.get()) == 16 ? 65535 : 255;
    bitmap.SetPixels({Bgr(top, top, top)});
    return bitmap.Pixels()[0];
}

// The bin of a pixel's brightness: (2 red + 5 green + blue) / 8 or the gray
// sample, 16-bit samples by their high byte.
uint32_t BinOf(const Pixel& p, int32_t samples, int32_t bits) {
    const uint32_t value = samples == 1 ? p.samples[0] : (2u * p.samples[2] + 5u * p.samples[1] + p.samples[0]) / 8;
    return bits == 16 ? value >> 8 : value;
}

// ---- Worked thresholds -------------------------------------------------------------------------

struct ThresholdCase {
    const char* name;
    Counts counts;
    uint32_t threshold;  // worked out by hand below
};
void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << c.name; }

// `count` pixels in every bin from first to last.
Counts Bins(uint32_t first, uint32_t last, uint32_t count) {
    Counts counts;
    for (uint32_t k = first; k <= last; ++k) counts[k] = count;
    return counts;
}
Counts With(Counts counts, const Counts& more) {
    for (const auto& [bin, count] : more) counts[bin] = count;
    return counts;
}

// Peaks 40 (50 pixels) and 200 (30: 30 x 160^2 = 768000 beats any bin of 3,
// at most 3 x 210^2 = 132300), 3 pixels between them, 1 at 120.
const Counts kPeaksAndValley = With(Bins(41, 199, 3), {{40, 50}, {200, 30}, {120, 1}});

class AutoBinaryWorked : public ::testing::TestWithParam<ThresholdCase> {};

// Every pixel of a bin at or above the threshold becomes white, every other
// black, at 8 bits and with the bins spread over 16-bit and 12-bit values.
TEST_P(AutoBinaryWorked, PixelsFromTheThreshold) {
    const ThresholdCase& c = GetParam();
    for (const int32_t bits : {8, 16, 12}) {
        SCOPED_TRACE(bits);
        const std::vector<Pixel> pixels = PixelsOf(c.counts, bits);
        TestBitmap bitmap(kWidth, static_cast<int32_t>(pixels.size()) / kWidth, bits, OrderGray);
        bitmap.SetPixels(pixels);
        const std::vector<Pixel> before = bitmap.Pixels();
        ASSERT_EQ(Px_AutoBinaryBitmap(bitmap.get()), StatusSuccess);
        const std::vector<Pixel> after = bitmap.Pixels();
        const Pixel white = WhiteOf(bits, OrderGray);
        int failures = 0;
        for (size_t i = 0; i < after.size() && failures < 5; ++i) {
            const Pixel want = BinOf(before[i], 1, bits == 8 ? 8 : 16) >= c.threshold ? white : Gray(0);
            if (after[i].samples[0] != want.samples[0]) {
                ++failures;
                ADD_FAILURE() << "pixel " << i << " " << before[i] << ": have " << after[i] << ", want " << want;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AutoBinary, AutoBinaryWorked,
    ::testing::Values(
        ThresholdCase{"PeaksAndValley", kPeaksAndValley, 120},
        // 4000 black and 3000 white pixels outnumber every peak, but bins 0 to 4
        // and 251 to 255 are never searched.
        ThresholdCase{"CountsOutsideNeverCount", With(kPeaksAndValley, {{0, 4000}, {4, 900}, {251, 800}, {255, 3000}}),
                      120},
        // Every bin once: p1 = 5, each further bin is further from it, p2 =
        // 250, and no count between them is lower than 5's: t = 5.
        ThresholdCase{"Flat", Bins(0, 255, 1), 5},
        // Peaks 60 and 180 of 10 pixels (the lower is p1; 180 weighs 10 x 120^2
        // = 144000, bins of 5 at most 5 x 119^2 = 70805); 2 pixels at 100 and at
        // 150: the lower valley.
        ThresholdCase{"TiesKeepTheLowest", With(Bins(61, 179, 5), {{60, 10}, {180, 10}, {100, 2}, {150, 2}}), 100},
        // p1 = 100 (100 pixels); 110 holds 90 pixels but weighs 90 x 10^2 =
        // 9000, 20 holds 20 and weighs 20 x 80^2 = 128000 (bins of 5 from 21 on
        // at most 5 x 79^2 = 31205): p2 = 20, below p1; the valley at 50.
        ThresholdCase{"SecondPeakByDistance", With(Bins(21, 99, 5), {{100, 100}, {110, 90}, {20, 20}, {50, 1}}), 50},
        // Neighbouring peaks leave no bin between them: the lower one.
        ThresholdCase{"NeighbouringPeaks", Counts{{100, 10}, {101, 9}}, 100},
        // Nothing in the searched bins: every weight is 0, p1 = p2 = 5.
        ThresholdCase{"NothingSearched", Counts{{0, 30}, {255, 34}}, 5}),
    CaseName<ThresholdCase>);

// p1 = 5 (200000 pixels). Bin 250 (100000) weighs 100000 x 245^2 =
// 6002500000, beyond 32 bits (1707532704 once wrapped); bin 120 (150000)
// weighs 150000 x 115^2 = 1983750000. Exact products choose 250 and the
// valley between 5 and 250 is bin 230 (1 pixel, 2 everywhere else); wrapped
// ones would choose 120 and the threshold 6.
TEST(AutoBinaryProducts, BeyondThirtyTwoBits) {
    const Counts counts = With(Bins(6, 249, 2), {{5, 200000}, {250, 100000}, {120, 150000}, {230, 1}});
    const std::vector<Pixel> pixels = PixelsOf(counts, 8);
    TestBitmap bitmap(kWidth, static_cast<int32_t>(pixels.size()) / kWidth, 8, OrderGray);
    bitmap.SetPixels(pixels);
    ASSERT_EQ(Px_AutoBinaryBitmap(bitmap.get()), StatusSuccess);
    const std::vector<Pixel> after = bitmap.Pixels();
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i].samples[0], pixels[i].samples[0] >= 230 ? 255 : 0) << i << " was " << pixels[i];
    }
}

// The threshold at bin 120 is applied as 30720 of 65535 at 16 bits and as
// 1920 of 4095 at 12 bits (30720 on the rows' 16-bit scale): the sample
// just below it is black, the threshold itself white.
TEST(AutoBinaryScale, DeepThresholds) {
    struct Deep {
        int32_t bits;
        uint16_t below, at;  // as the rows show them
    };
    for (const Deep& d : {Deep{16, 30719, 30720}, Deep{12, 1919 << 4, 1920 << 4}}) {
        SCOPED_TRACE(d.bits);
        // The two samples come first: bin 120's only pixel and one of bin 119's three.
        std::vector<Pixel> pixels = {Gray(d.below), Gray(d.at)};
        for (const Pixel& p : PixelsOf(With(kPeaksAndValley, {{119, 2}, {120, 0}}), d.bits)) pixels.push_back(p);
        pixels.resize((pixels.size() + kWidth - 1) / kWidth * kWidth, Gray(0));
        TestBitmap bitmap(kWidth, static_cast<int32_t>(pixels.size()) / kWidth, d.bits, OrderGray);
        bitmap.SetPixels(pixels);
        ASSERT_EQ(Px_AutoBinaryBitmap(bitmap.get()), StatusSuccess);
        const std::vector<Pixel> after = bitmap.Pixels();
        EXPECT_EQ(after[1], WhiteOf(d.bits, OrderGray));
        EXPECT_EQ(after[0], Gray(0));
    }
}

// ---- Every format against the oracle ----------------------------------------------------------

// The threshold of a picture's pixels by the rules: the highest count of bins
// 5 to 250, the largest count x squared distance from it, the lowest count
// between the two (lowest bins on ties).
uint32_t OracleThreshold(const std::vector<uint64_t>& counts) {
    uint64_t best = 0;
    uint32_t p1 = 5;
    for (uint32_t k = 5; k <= 250; ++k) {
        if (counts[k] > best) best = counts[k], p1 = k;
    }
    uint32_t p2 = 5;
    uint64_t weight = counts[5] * (p1 - 5) * (p1 - 5);
    for (uint32_t k = 6; k <= 250; ++k) {
        const uint64_t d = k > p1 ? k - p1 : p1 - k;
        if (counts[k] * d * d > weight) weight = counts[k] * d * d, p2 = k;
    }
    uint32_t t = std::min(p1, p2);
    for (uint32_t k = t + 1; k < std::max(p1, p2); ++k) {
        if (counts[k] < counts[t]) t = k;
    }
    return t;
}

// Two clusters of levels with noise.
std::vector<Pixel> TwoClusters(int32_t count, uint16_t top, uint32_t seed, uint16_t fourth) {
    std::mt19937 random(seed);
    std::vector<Pixel> pixels;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t centre = random() % 3 == 0 ? top / 5 : top * 3 / 4;
        Pixel p{{0, 0, 0, fourth}};
        for (int c = 0; c < 3; ++c) {
            const int64_t v = int64_t(centre) + int64_t(random() % (top / 4)) - top / 8;
            p.samples[c] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, top));
        }
        pixels.push_back(p);
    }
    return pixels;
}

// Inside `inside` the pixels of bins at or above the oracle's threshold of
// the inside pixels white, the others black, on every channel; outside
// unchanged.
void ExpectBinarized(TestBitmap& bitmap, const std::vector<Pixel>& before,
                     const std::function<bool(int32_t, int32_t)>& inside) {
    const int32_t samples = SamplesOf(bitmap.get()), bits = BitsOf(bitmap.get());
    std::vector<uint64_t> counts(256, 0);
    for (size_t i = 0; i < before.size(); ++i) {
        if (inside(int32_t(i) % bitmap->width, int32_t(i) / bitmap->width)) ++counts[BinOf(before[i], samples, bits)];
    }
    const uint32_t t = OracleThreshold(counts);
    const Pixel white = WhiteOf(bitmap->bitsPerPixel, bitmap->order);
    const std::vector<Pixel> after = bitmap.Pixels();
    int failures = 0;
    for (size_t i = 0; i < after.size() && failures < 5; ++i) {
        Pixel want = before[i];
        if (inside(int32_t(i) % bitmap->width, int32_t(i) / bitmap->width)) {
            const bool isWhite = BinOf(before[i], samples, bits) >= t;
            for (int c = 0; c < std::min(samples, 3); ++c) want.samples[c] = isWhite ? white.samples[c] : 0;
        }
        if (!(after[i] == want)) {
            ++failures;
            ADD_FAILURE() << "pixel " << i << " " << before[i] << ", threshold " << t << ": have " << after[i]
                          << ", want " << want;
        }
    }
}

TEST(AutoBinaryFormats, EveryStoredFormatAndView) {
    for (const Format& format : AllFormats()) {
        for (const uint32_t view : {uint32_t(ViewTopLeft), uint32_t(ViewBottomLeft)}) {
            SCOPED_TRACE(std::string(format.name) + (view == ViewTopLeft ? " top-down" : " bottom-up"));
            TestBitmap bitmap(13, 11, format.bitsPerPixel, format.order, view);
            bitmap.SetPixels(TwoClusters(143, BitsOf(bitmap.get()) == 16 ? 65535 : 255, 7, 77));
            const std::vector<Pixel> before = bitmap.Pixels();
            ASSERT_EQ(Px_AutoBinaryBitmap(bitmap.get()), StatusSuccess);
            ExpectBinarized(bitmap, before, [](int32_t, int32_t) { return true; });
        }
    }
}

// Only the region is counted and changed: a rectangle, and a mask of
// several runs a row.
TEST(AutoBinaryRegions, CountedAndChangedInside) {
    const auto inRect = [](int32_t x, int32_t y) { return x >= 3 && x < 17 && y >= 2 && y < 9; };
    const auto inMask = [](int32_t x, int32_t y) { return (x * 7 + y * 3) % 11 < 6; };
    for (const int32_t bits : {8, 24, 48, 16}) {
        for (const bool mask : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (mask ? " mask" : " rectangle"));
            TestBitmap bitmap(19, 10, bits, bits == 8 || bits == 16 ? OrderGray : OrderBgr);
            bitmap.SetPixels(TwoClusters(190, BitsOf(bitmap.get()) == 16 ? 65535 : 255, 3, 0));
            if (mask) {
                TestBitmap region(19, 10, 8, OrderGray);
                auto* bytes = static_cast<uint8_t*>(region->imageData);
                for (int32_t y = 0; y < 10; ++y) {
                    for (int32_t x = 0; x < 19; ++x) bytes[y * region->bytesPerLine + x] = inMask(x, y) ? 255 : 0;
                }
                ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), region.get()), StatusSuccess);
            } else {
                bitmap.SetRegion({3, 2, 17, 9});
            }
            const std::vector<Pixel> before = bitmap.Pixels();
            ASSERT_EQ(Px_AutoBinaryBitmap(bitmap.get()), StatusSuccess);
            ExpectBinarized(bitmap, before, mask ? std::function<bool(int32_t, int32_t)>(inMask) : inRect);
        }
    }
}

// ---- The table path -----------------------------------------------------------------------------

// 8-bit gray rows go through the byte table and the SIMD kernels: the same
// bytes as the intensity detection's own rows, at odd widths, with masks, in
// both views, with gray palettes that are not the identity.
TEST(AutoBinaryFast, GrayTablePathMatchesThePlainPath) {
    struct Case {
        int32_t width, height;
        uint32_t view;
        bool mask;
    };
    // On every instruction set built in and run here: the comparisons of
    // whole vectors and the table for the rest of each stretch.
    for (const int32_t target : fast::EveryTarget()) {
        SCOPED_TRACE(fast::TargetName(target));
        fast::ForcedTarget forced(target);
        for (const Case& c :
             {Case{35, 3, ViewTopLeft, false}, Case{41, 5, ViewBottomLeft, true}, Case{1, 9, ViewTopLeft, false},
              Case{100, 7, ViewTopLeft, true}, Case{257, 4, ViewBottomLeft, false},
              Case{1031, 1030, ViewTopLeft, false}, Case{1024, 1025, ViewBottomLeft, true}}) {
            SCOPED_TRACE(c.width);
            const fast::GeometryCase geometry{"", {"", 8, OrderGray}, c.width, c.height, c.view, c.mask};
            fast::ExpectSameBothWays([&] { return fast::GeometryBitmap(geometry); }, Px_AutoBinaryBitmap);
        }
    }
    // A gray palette running from white down to black.
    std::vector<PxPaletteEntry> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
    fast::ExpectSameBothWays(
        [&] {
            TestBitmap bitmap(37, 6, 8, OrderGray, ViewTopLeft, palette.data());
            bitmap.SetPixels(TwoClusters(37 * 6, 255, 5, 0));
            return bitmap;
        },
        Px_AutoBinaryBitmap);
}

// The brightness counts of one-byte rows: the sample itself, counted in
// interleaved copies, or as neighbour pairs from a million samples on. Level
// (x + y) mod 256 gives each row every level width / 256 times, so a
// 1024-wide picture of h rows has 4 h of each; masks and other widths count
// as the plain loop does, and every counted pixel once.
TEST(AutoBinaryFast, BrightnessCountsOfByteRows) {
    for (const int32_t height : {3, 1030}) {
        SCOPED_TRACE(height);
        TestBitmap bitmap(1024, height, 8, OrderGray);
        for (int32_t y = 0; y < height; ++y) {
            auto* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
            for (int32_t x = 0; x < 1024; ++x) row[x] = static_cast<uint8_t>((x + y) % 256);
        }
        for (const bool fastPaths : {true, false}) {
            fast::FastPaths paths(fastPaths);
            std::vector<uint32_t> counts(256);
            ASSERT_EQ(px::GetHistogram256(bitmap.get(), counts.data(), 0, 0, 100), StatusSuccess);
            EXPECT_EQ(counts, std::vector<uint32_t>(256, 4u * static_cast<uint32_t>(height)));
        }
    }
    struct Case {
        int32_t width, height;
        uint32_t view;
        bool mask;
    };
    for (const Case& c : {Case{37, 5, ViewTopLeft, true}, Case{1, 9, ViewBottomLeft, false},
                          Case{1031, 1021, ViewTopLeft, false}, Case{1027, 1030, ViewBottomLeft, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TestBitmap bitmap = fast::GeometryBitmap({"", {"", 8, OrderGray}, c.width, c.height, c.view, c.mask});
        std::vector<uint32_t> fastCounts(256), plainCounts(256);
        {
            fast::FastPaths on(true);
            ASSERT_EQ(px::GetHistogram256(bitmap.get(), fastCounts.data(), 0, 0, 100), StatusSuccess);
        }
        {
            fast::FastPaths off(false);
            ASSERT_EQ(px::GetHistogram256(bitmap.get(), plainCounts.data(), 0, 0, 100), StatusSuccess);
        }
        EXPECT_EQ(fastCounts, plainCounts);
        uint64_t total = 0;
        for (const uint32_t count : fastCounts) total += count;
        uint32_t area = static_cast<uint32_t>(c.width * c.height);
        if (c.mask) {
            ASSERT_EQ(GetRegionArea(bitmap.get(), &area), StatusSuccess);
        }
        EXPECT_EQ(total, area);
    }
}

TEST(AutoBinaryThreads, TheSameBytesAtEveryThreadCount) {
    for (const int32_t bits : {8, 24, 48}) {
        const auto run = [&](int32_t threads) {
            ThreadSetting settings(threads);
            TestBitmap bitmap(61, 47, bits, bits == 8 ? OrderGray : OrderBgr);
            bitmap.SetPixels(TwoClusters(61 * 47, bits == 48 ? 65535 : 255, 9, 0));
            bitmap.SetRegion({4, 3, 59, 45});
            EXPECT_EQ(Px_AutoBinaryBitmap(bitmap.get()), StatusSuccess);
            return bitmap.StoredBytes();
        };
        const std::vector<uint8_t> one = run(1);
        EXPECT_EQ(run(2), one) << bits;
        EXPECT_EQ(run(7), one) << bits;
    }
}

// ---- Checks ---------------------------------------------------------------------------------------

using hue::CheckCase;

class AutoBinaryChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AutoBinaryChecks, FailInOrderAndChangeNothing) {
    const CheckCase& c = GetParam();
    hue::ExpectCheckWithoutNotice(c.mutation, 24, Px_AutoBinaryBitmap, c.want);
}

using hue::Mutation;
INSTANTIATE_TEST_SUITE_P(
    AutoBinary, AutoBinaryChecks,
    ::testing::Values(CheckCase{"NullBitmap", Mutation::Null, StatusNullPointer},
                      CheckCase{"StructSize", Mutation::StructSize, StatusInvalidStructSize},
                      CheckCase{"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, StatusInvalidStructSize},
                      CheckCase{"Gray32", Mutation::Gray32, StatusGray32NotSupported},
                      CheckCase{"Gray32BeforeSigned", Mutation::Gray32AndSigned, StatusGray32NotSupported},
                      CheckCase{"Signed", Mutation::Signed, StatusSignedNotSupported},
                      CheckCase{"Color", Mutation::None, StatusSuccess},
                      CheckCase{"Gray16", Mutation::Gray16, StatusSuccess}),
    CaseName<CheckCase>);

// ---- Progress and failures -------------------------------------------------------------------------

TEST(AutoBinaryProgress, CountsThenConvertsAndStopsWhenTold) {
    for (const int32_t bits : {8, 24}) {
        SCOPED_TRACE(bits);
        const uint32_t order = bits == 8 ? OrderGray : OrderBgr;
        {
            TestBitmap bitmap(13, 11, bits, order);
            bitmap.SetPixels(TwoClusters(143, 255, 1, 0));
            CallbackRecorder recorder;
            ASSERT_EQ(Px_AutoBinaryBitmap(bitmap.get()), StatusSuccess);
            const std::vector<int32_t>& percents = recorder.percents();
            // The counting pass reports up to 20, the conversion from there
            // to 100: never back.
            EXPECT_EQ(percents.front(), 0);
            EXPECT_NE(std::find(percents.begin(), percents.end(), 20), percents.end());
            EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
            EXPECT_GT(std::count_if(percents.begin(), percents.end(), [](int32_t p) { return p > 20; }), 1);
            EXPECT_EQ(percents.back(), 100);
        }
        // Stopped while counting: nothing changes. Stopped while converting:
        // the answer is the status.
        for (const int32_t stopAt : {2, 16}) {
            TestBitmap bitmap(13, 11, bits, order);
            bitmap.SetPixels(TwoClusters(143, 255, 1, 0));
            const std::vector<uint8_t> before = bitmap.StoredBytes();
            const uint64_t notified = px::testing::NotifyCount();
            CallbackRecorder recorder(stopAt, -31);
            EXPECT_EQ(Px_AutoBinaryBitmap(bitmap.get()), -31) << stopAt;
            EXPECT_EQ(recorder.percents().size(), size_t(stopAt)) << "nothing heard after the stop";
            EXPECT_EQ(px::testing::NotifyCount(), notified);
            if (stopAt == 2) {
                EXPECT_EQ(bitmap.StoredBytes(), before);
            }
        }
    }
}

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    bool region;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class AutoBinaryFailures : public ::testing::TestWithParam<FailureCase> {};

int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap(9, 7, c.bitsPerPixel, c.order);
    bitmap.SetPixels(TwoClusters(63, BitsOf(bitmap.get()) == 16 ? 65535 : 255, 2, 0));
    if (c.region) bitmap.SetRegion({2, 1, 8, 6});
    arm();
    return Px_AutoBinaryBitmap(bitmap.get());
}

TEST_P(AutoBinaryFailures, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

TEST_P(AutoBinaryFailures, RowFailuresPassThrough) {
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

INSTANTIATE_TEST_SUITE_P(AutoBinary, AutoBinaryFailures,
                         ::testing::Values(FailureCase{"Gray8", 8, OrderGray, false},
                                           FailureCase{"Gray8InARegion", 8, OrderGray, true},
                                           FailureCase{"Bgr24InARegion", 24, OrderBgr, true},
                                           FailureCase{"Gray16", 16, OrderGray, false},
                                           FailureCase{"Palette4", 4, OrderBgr, false}),
                         CaseName<FailureCase>);

}  // namespace
}  // namespace px::test
