// Color intensity balance: the worked examples of both methods, every level
// of both methods against a plain version of the curves at 8 and 16 bits,
// the palette path against the row path, checks, failures and progress.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/FastPaths.h"
#include "tests/FastPathTestSupport.h"
#include "tests/ToneTestSupport.h"

namespace px::test {
namespace {

// ---- Oracle ---------------------------------------------------------------------

struct Settings {
    int32_t shadows[3];  // red, green, blue
    int32_t midtones[3];
    int32_t highlights[3];
};

// The record's first field is its own size, which the export checks, so a caller who fills a
// record in by hand has to set it too. BalanceChecks overwrites it with 12 to provoke the size
// refusal.
BalanceRange RangeOf(const int32_t (&v)[3]) { return BalanceRange{sizeof(BalanceRange), v[0], v[1], v[2]}; }

// The numbers both curves are built from: 256, 255, 64 and 1 at 8 bits, 65536, 65535, 16384 and
// 257 at 16. Settings are given on the 8-bit scale, and multiplying by unit brings them to the
// bitmap's own scale.
struct Scale {
    int64_t n;
    int64_t top;
    int64_t quarter;
    int64_t unit;  // top / 255
};

// The division for unit is exact for the two sizes used here, 255 / 255 = 1 and 65535 / 255 = 257.
// Another level count could leave a remainder and shift every expected value.
Scale ScaleOf(int64_t n) { return {n, n - 1, n / 4, (n - 1) / 255}; }

int64_t Limit(const Scale& s, int64_t v) { return std::clamp<int64_t>(v, 0, s.top); }

// 1000000 - q^2 with q from -1000 (level 0) through 0 (n / 4) to 1000 (top).
int64_t Bell(const Scale& s, int64_t level, int64_t weight) {
    // The peak sits at a quarter of the range, so the two sides need different divisors to reach
    // -1000 and 1000 at the ends. Integer division is part of the expected result: level 128 at 8
    // bits gives 1000 x 64 / 191 = 335, not 335.08.
    const int64_t q = 1000 * (level - s.quarter) / (level <= s.quarter ? s.quarter : s.top - s.quarter);
    // Level 128 with weight 336 continues to (1000000 - 112225) x 336 / 100000 = 2982. At level 0
    // and at the top q * q is 1000000, so the bell is zero there and leaves black and white alone.
    // A level outside the range would turn it negative, which is why callers limit it first.
    return (1000000 - q * q) * weight / 100000;
}

// 11000 - 10^7 / (10000 i / (n / 8) + 10000).
int64_t Rising(const Scale& s, int64_t level) { return 11000 - 10000000 / (10000 * level / (s.n / 8) + 10000); }

// Shadows, midtones and highlights are applied in turn, each curve being read at the result of the
// step before. Changing the order changes the levels. A setting of zero adds nothing, whichever
// curve its sign selects.
int64_t WeightedOracle(const Scale& s, int32_t shadows, int32_t midtones, int32_t highlights, int64_t level) {
    // The product is divided last and truncates toward zero in both directions: 3360 x 100 / 10000
    // gives 33, and 10889 x -100 / 10000 gives -108. Flooring would make the negative case -109.
    const auto shift = [&](int64_t curve, int32_t value) { return curve * s.unit * value / 10000; };
    // Raising shadows uses the bell, while lowering them uses the rising curve mirrored, so that
    // dark levels lose the most. The highlight curve below chooses the other way round: the bell
    // for zero and below, the unmirrored rising curve above.
    const auto shadowCurve = [&](int64_t x) { return shadows > 0 ? Bell(s, x, 336) : Rising(s, s.top - x); };
    const auto highlightCurve = [&](int64_t x) { return highlights <= 0 ? Bell(s, x, 336) : Rising(s, x); };
    // The sum is kept unlimited and only the position at which the next curve is read is limited.
    // Level 0 with shadows -100 gives y1 = -108, the midtone bell is then read at 0, and the final
    // Limit brings the result back to range.
    const int64_t y1 = level + shift(shadowCurve(Limit(s, level)), shadows);
    const int64_t y2 = y1 + shift(Bell(s, Limit(s, y1), 666), midtones);
    return Limit(s, y2 + shift(highlightCurve(Limit(s, y2)), highlights));
}

// Moves the channel's black point, bends its midtones, then moves its white point. What counts is
// how a channel's setting compares with the other two, so equal shadows or equal highlights in all
// three channels move nothing.
int64_t PreservingOracle(const Scale& s, const Settings& v, int channel, int64_t level) {
    const int64_t darkest = *std::max_element(v.shadows, v.shadows + 3);
    // The channel with the largest shadow value gets a lift of zero and keeps its black point; the
    // others lose the difference. Settings within -100..100 keep the lift at 200 x unit or less,
    // so the divisor top - lift in the next step stays positive.
    const int64_t lift = (darkest - v.shadows[channel]) * s.unit;
    // Levels below the lift come out negative and are limited to black. With a lift of 50 at 8
    // bits, level 100 becomes 50 x 255 / 205 = 62.19, truncated to 62.
    int64_t x = Limit(s, static_cast<int64_t>(std::trunc(double(level - lift) * s.top / double(s.top - lift))));
    const int32_t* m = v.midtones;
    // A channel's midtone less the other two, so raising one channel lowers its neighbours.
    // Midtones 25, -5, 60 give red 25 + 5 - 60 = -30, green -5 - 60 - 25 = -90 and blue 60 + 5 -
    // 25 = 40.
    const int64_t excess[3] = {m[0] - m[1] - m[2], m[1] - m[2] - m[0], m[2] - m[1] - m[0]};
    const double u = x <= s.quarter ? double(x - s.quarter) / s.quarter : double(x - s.quarter) / (s.top - s.quarter);
    // The parabola is 1 at a quarter of the range and 0 at both ends, so black and white stay. The
    // sum is truncated, so regrouping these floating-point factors can move a result that lies
    // next to a whole number by one level.
    x = Limit(s, static_cast<int64_t>(std::trunc((1 - u * u) * (0.33 * double(excess[channel] * s.unit)) + x)));
    const int64_t brightest = *std::min_element(v.highlights, v.highlights + 3);
    const int64_t drop = (v.highlights[channel] - brightest) * s.unit;
    if (drop <= 0) return x;
    // Stretches 0..top - drop to the full range, so the level drop below the top becomes white.
    // With a drop of 90 at 8 bits, level 165 becomes 255 and level 100 becomes 255 - 65 x 255 /
    // 165 = 154.5, truncated to 154.
    return Limit(s, static_cast<int64_t>(std::trunc(s.top - double(s.top - x - drop) * s.top / double(s.top - drop))));
}

// Channels count red, green, blue here, as in Settings, while the samples of a Pixel run blue,
// green, red. The sweep therefore asks for channel 2 when it predicts samples[0].
int64_t Oracle(const Scale& s, const Settings& v, bool preserve, int channel, int64_t level) {
    if (preserve) return PreservingOracle(s, v, channel, level);
    return WeightedOracle(s, v.shadows[channel], v.midtones[channel], v.highlights[channel], level);
}

int32_t Balance(BitmapDescriptor* bitmap, const Settings& v, bool preserve) {
    const BalanceRange shadows = RangeOf(v.shadows);
    const BalanceRange midtones = RangeOf(v.midtones);
    const BalanceRange highlights = RangeOf(v.highlights);
    return Px_ColorIntensityBalance(bitmap, &shadows, &midtones, &highlights, preserve ? 1 : 0);
}

// Red, green and blue of pixel i of a ramp: each channel runs through the
// values in a different order.
Pixel RampPixel(uint32_t i, uint32_t top) {
    // Seven shares no factor with 256 or 65536, so green takes each level once as i runs through
    // the range, as do falling blue and rising red. At 8 bits, pixel 100 is blue 155, green 700 %
    // 256 = 188, red 100.
    return Bgr(static_cast<uint16_t>(top - i), static_cast<uint16_t>((i * 7) % (top + 1)), static_cast<uint16_t>(i));
}

// ---- Worked numbers -----------------------------------------------------------------

TEST(BalanceWorked, ShadowRedLiftsLevel64To97) {
    TestBitmap bitmap(3, 1, 24, OrderBgr);
    // Black and white stand beside level 64 because the bell is zero at both ends: they have to
    // come back unchanged even in red, the one channel with a setting.
    bitmap.SetPixels({Bgr(64, 64, 64), Bgr(0, 0, 0), Bgr(255, 255, 255)});
    ASSERT_EQ(Balance(bitmap.get(), {{100, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false), StatusSuccess);
    // B336(64) = 3360 and 3360 x 100 / 10000 = 33.
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(64, 64, 97), Bgr(0, 0, 0), Bgr(255, 255, 255)}));
}

TEST(BalanceWorked, DarkeningShadowRedTakes100FromTheTop) {
    TestBitmap bitmap(2, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(255, 255, 255), Bgr(0, 0, 0)});
    ASSERT_EQ(Balance(bitmap.get(), {{-100, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false), StatusSuccess);
    // R(255) = H(0) = 10000: -100; R(0) = H(255) = 10889: -108, limited to 0.
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(255, 255, 155), Bgr(0, 0, 0)}));
}

TEST(BalanceWorked, NeutralWeightsRewriteWithIdentityTables) {
    TestBitmap bitmap(256, 1, 24, OrderBgr);
    std::vector<Pixel> pixels;
    for (uint32_t i = 0; i < 256; ++i) pixels.push_back(RampPixel(i, 255));
    bitmap.SetPixels(pixels);
    // The counter is read before the call and compared as a difference, because earlier tests in
    // the same process may have raised it. Neutral settings still have to write the bitmap back,
    // which shows as one pass or three, not none.
    const uint64_t notified = px::testing::NotifyCount();
    ASSERT_EQ(Balance(bitmap.get(), {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), pixels);
    // Without a callback the three tables go over the rows in one pass; the
    // plain paths make one pass a channel.
    EXPECT_EQ(px::testing::NotifyCount(), notified + (px::FastPathsEnabled() ? 1 : 3));
}

TEST(BalanceWorked, PreservingShadowsMoveTheBlackPoints) {
    TestBitmap bitmap(256, 1, 24, OrderBgr);
    std::vector<Pixel> pixels;
    for (uint16_t i = 0; i < 256; ++i) pixels.push_back(Bgr(i, i, i));
    bitmap.SetPixels(pixels);
    // Red has the largest shadow value and so no lift; green and blue lift by 0 - (-50) = 50.
    // Level 50 must reach 0 in those two and stay 50 in red, while white stays white.
    ASSERT_EQ(Balance(bitmap.get(), {{0, -50, -50}, {0, 0, 0}, {0, 0, 0}}, true), StatusSuccess);
    const std::vector<Pixel> after = bitmap.Pixels();
    EXPECT_EQ(after[50], Bgr(0, 0, 50));
    EXPECT_EQ(after[255], Bgr(255, 255, 255));
    for (uint32_t i = 0; i < 256; ++i) {
        // The cast to a signed type comes before the subtraction, since an unsigned i below 50
        // would wrap to a huge level. For i = 60 the result is 10 x 255 / 205 = 12.
        const auto moved = static_cast<uint16_t>(std::max<int32_t>((static_cast<int32_t>(i) - 50) * 255 / 205, 0));
        EXPECT_EQ(after[i], Bgr(moved, moved, static_cast<uint16_t>(i))) << i;
    }
}

// ---- Every level ----------------------------------------------------------------------

struct SweepCase {
    const char* name;
    Settings settings;
    bool preserve;
};

class BalanceSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(BalanceSweep, EveryLevelOfEveryChannelAtEightAndSixteenBits) {
    const SweepCase& c = GetParam();
    for (const int32_t bits : {24, 64}) {
        const uint32_t top = bits == 24 ? 255 : 65535;
        const Scale scale = ScaleOf(top + 1);
        // One row of 256 pixels at 8 bits, 256 rows at 16, so that the ramp has one pixel for each
        // level.
        const int32_t height = static_cast<int32_t>((top + 1) / 256);
        TestBitmap bitmap(256, height, bits, OrderBgr);
        std::vector<Pixel> pixels;
        for (uint32_t i = 0; i <= top; ++i) pixels.push_back(RampPixel(i, top));
        // The value only has somewhere to live at 64 bits per pixel, where it must survive the
        // balance. At 24 bits the pixel reads back with a fourth sample of 0, which is what the
        // expected pixel below asks for.
        for (Pixel& p : pixels) p.samples[3] = 4321;
        bitmap.SetPixels(pixels);
        ASSERT_EQ(Balance(bitmap.get(), c.settings, c.preserve), StatusSuccess);
        const std::vector<Pixel> after = bitmap.Pixels();
        for (uint32_t i = 0; i <= top; ++i) {
            const Pixel& p = pixels[i];
            const Pixel want = Bgr(static_cast<uint16_t>(Oracle(scale, c.settings, c.preserve, 2, p.samples[0])),
                                   static_cast<uint16_t>(Oracle(scale, c.settings, c.preserve, 1, p.samples[1])),
                                   static_cast<uint16_t>(Oracle(scale, c.settings, c.preserve, 0, p.samples[2])),
                                   bits == 64 ? 4321 : 0);
            ASSERT_EQ(after[i], want) << bits << " bits, pixel " << i << " was " << p;
        }
    }
}

// Palette entries go through the low bytes of the same tables.
TEST_P(BalanceSweep, PalettePathAgreesWithTheRowPath) {
    const SweepCase& c = GetParam();
    PxPaletteEntry palette[256];
    std::vector<Pixel> colors;
    for (uint32_t i = 0; i < 256; ++i) {
        const Pixel p = RampPixel(i, 255);
        palette[i] = {static_cast<uint8_t>(p.samples[0]), static_cast<uint8_t>(p.samples[1]),
                      static_cast<uint8_t>(p.samples[2]), 0};
        colors.push_back(p);
    }
    TestBitmap indexed(16, 16, 8, OrderBgr, ViewTopLeft, palette);
    // The region covers four pixels, yet all 256 entries are compared below: the test expects a
    // palette to change as a whole, whatever region is set.
    indexed.SetRegion({0, 0, 2, 2});
    TestBitmap rows(16, 16, 24, OrderBgr);
    rows.SetPixels(colors);
    ASSERT_EQ(Balance(indexed.get(), c.settings, c.preserve), StatusSuccess);
    ASSERT_EQ(Balance(rows.get(), c.settings, c.preserve), StatusSuccess);
    const std::vector<Pixel> want = rows.Pixels();
    for (uint32_t i = 0; i < 256; ++i) {
        const PxPaletteEntry& entry = indexed->palette[i];
        ASSERT_EQ(Bgr(entry.blue, entry.green, entry.red), want[i]) << i;
    }
}

// The weighted sets hold settings of both signs, so both branches of each curve choice are taken.
// PreservingExtremes drives the preserving curves to their widest: green gets a lift and a drop of
// 200, and red a midtone excess of -100 - 100 - 100 = -300.
INSTANTIATE_TEST_SUITE_P(
    Settings, BalanceSweep,
    ::testing::Values(SweepCase{"WeightedWarm", {{40, 0, -30}, {20, -10, 0}, {-60, 5, 100}}, false},
                      SweepCase{"WeightedExtremes", {{-100, 100, -100}, {100, -100, 100}, {100, -100, -100}}, false},
                      SweepCase{"PreservingMixed", {{10, -40, 30}, {25, -5, 60}, {-20, 70, 0}}, true},
                      SweepCase{"PreservingExtremes", {{100, -100, 0}, {-100, 100, 100}, {-100, 100, 0}}, true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// ---- Progress ------------------------------------------------------------------------------

TEST(BalanceProgress, ThreePassesOneThirdEachAndCancels) {
    TestBitmap bitmap(4, 3, 24, OrderBgr);
    {
        // The inner block ends this recorder before the cancelling one is created further down.
        CallbackRecorder recorder;
        ASSERT_EQ(Balance(bitmap.get(), {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false), StatusSuccess);
        const std::vector<int32_t>& p = recorder.percents();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.front(), 0);
        EXPECT_EQ(p.back(), 100);
        for (const int32_t mark : {33, 34, 66, 67}) EXPECT_NE(std::find(p.begin(), p.end(), mark), p.end()) << mark;
    }
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    // The first progress call answers 0, and that answer becomes the return value. It arrives
    // before a row is written, hence the unchanged bytes.
    CallbackRecorder cancelling(1, 0);
    EXPECT_EQ(Balance(bitmap.get(), {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false), 0);
    EXPECT_EQ(bitmap.StoredBytes(), before);
}

// A callback sees the three passes, with the same progress calls, on the
// fast paths too.
TEST(BalanceProgress, ACallbackKeepsOnePassAChannelBothWays) {
    std::vector<int32_t> percents[2];
    for (const bool enabled : {true, false}) {
        fast::FastPaths paths(enabled);
        TestBitmap bitmap(5, 40, 24, OrderBgr);
        CallbackRecorder recorder;
        const uint64_t notified = px::testing::NotifyCount();
        ASSERT_EQ(Balance(bitmap.get(), {{10, 0, 0}, {0, 5, 0}, {0, 0, -5}}, false), StatusSuccess);
        // Three passes are expected even with the fast paths on, because a recorder is listening.
        // Without one, the neutral test above expects a single pass there.
        EXPECT_EQ(px::testing::NotifyCount(), notified + 3) << "one pass a channel";
        percents[enabled ? 1 : 0] = recorder.percents();
    }
    EXPECT_EQ(percents[1], percents[0]);
}

// Stopped in the second pass, red has changed and blue has not.
TEST(BalanceProgress, CancellingInTheGreenPassLeavesBlueAlone) {
    for (const bool enabled : {true, false}) {
        fast::FastPaths paths(enabled);
        TestBitmap bitmap(2, 3, 24, OrderBgr);
        bitmap.SetPixels(std::vector<Pixel>(6, Bgr(64, 64, 64)));
        std::vector<int32_t> seen;
        {
            CallbackRecorder recorder;
            ASSERT_EQ(Balance(bitmap.get(), {{100, 100, 100}, {0, 0, 0}, {0, 0, 0}}, false), StatusSuccess);
            seen = recorder.percents();
        }
        // The recording run has already changed the pixels, so they are set back to 64 before the
        // run that is cancelled.
        bitmap.SetPixels(std::vector<Pixel>(6, Bgr(64, 64, 64)));
        // The first call at or past 34 belongs to the green pass.
        const auto green = std::find_if(seen.begin(), seen.end(), [](int32_t p) { return p >= 34; });
        ASSERT_NE(green, seen.end());
        // A first, uncancelled run shows which progress call opens the green pass. The recorder
        // counts calls from one, so the position found is raised by one, and -5 is the answer that
        // must come back as the return value.
        CallbackRecorder cancelling(static_cast<int32_t>(green - seen.begin()) + 1, -5);
        EXPECT_EQ(Balance(bitmap.get(), {{100, 100, 100}, {0, 0, 0}, {0, 0, 0}}, false), -5);
        // B336(64) = 3360: shadows 100 lift level 64 by 33.
        for (const Pixel& p : bitmap.Pixels()) {
            // Green is left unchecked on purpose of the count: the stop falls inside its pass. Red
            // must be finished at 64 + 33 = 97 and blue untouched at 64.
            EXPECT_EQ(p.samples[2], 97) << (enabled ? "fast" : "plain");
            EXPECT_EQ(p.samples[0], 64) << (enabled ? "fast" : "plain");
        }
    }
}

class BalanceFast : public ::testing::TestWithParam<fast::GeometryCase> {};

// The one pass of the fast paths gives the bytes of the three passes.
TEST_P(BalanceFast, OnePassGivesThePlainBytes) {
    for (const SweepCase& c : {SweepCase{"Weighted", {{40, 0, -30}, {20, -10, 0}, {-60, 5, 100}}, false},
                               SweepCase{"Preserving", {{10, -40, 30}, {25, -5, 60}, {-20, 70, 0}}, true}}) {
        SCOPED_TRACE(c.name);
        fast::ExpectSameBothWays([] { return fast::GeometryBitmap(GetParam()); },
                                 [&c](BitmapDescriptor* b) { return Balance(b, c.settings, c.preserve); });
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BalanceFast, ::testing::ValuesIn(fast::ColorGeometryCases()),
                         CaseName<fast::GeometryCase>);

TEST(BalanceFast, TheCubeGivesThePlainBytes) {
    for (const int32_t bits : {24, 32}) {
        SCOPED_TRACE(bits);
        fast::ExpectSameBothWays([bits] { return fast::CubeBitmap(bits, 51); },
                                 [](BitmapDescriptor* b) {
                                     return Balance(b, {{-100, 100, 20}, {100, -100, 0}, {100, -100, -100}}, false);
                                 });
    }
}

TEST(BalancePalette, FailedPaletteReadIsAFailure) {
    TestBitmap bitmap(2, 1, 4, OrderBgr);
    // The pointer is kept and put back at the end, so that the bitmap is destroyed with the
    // palette it was built with.
    PxPaletteEntry* palette = bitmap->palette;
    bitmap->palette = nullptr;
    EXPECT_EQ(Balance(bitmap.get(), {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false), StatusFailure);
    bitmap->palette = palette;
}

// ---- Checks ----------------------------------------------------------------------------------

struct CheckCase : tone::CheckSetup {
    int nullRecord;   // 0 shadows, 1 midtones, 2 highlights, -1 none
    int shortRecord;  // the record whose size is 12, -1 none
    Settings settings;
    int32_t expected;
};

class BalanceChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(BalanceChecks, ReturnItsStatusAndChangeNothing) {
    const CheckCase& c = GetParam();
    BalanceRange ranges[3] = {RangeOf(c.settings.shadows), RangeOf(c.settings.midtones),
                              RangeOf(c.settings.highlights)};
    // Both faults can be set in one case, on different records. The case then shows which of the
    // two the export meets first.
    if (c.shortRecord >= 0) ranges[c.shortRecord].structSize = 12;
    const BalanceRange* pointers[3] = {&ranges[0], &ranges[1], &ranges[2]};
    if (c.nullRecord >= 0) pointers[c.nullRecord] = nullptr;
    tone::ExpectCheck(
        c,
        [&](BitmapDescriptor* bitmap) {
            return Px_ColorIntensityBalance(bitmap, pointers[0], pointers[1], pointers[2], 0);
        },
        c.expected);
}

// Blue shadows are one step past the limit of 100. Most cases below carry this fault along with an
// earlier one, so a wrong order of checks would show up as StatusInvalidParameter.
constexpr Settings kTooLarge{{0, 0, 101}, {0, 0, 0}, {0, 0, 0}};
constexpr Settings kFine{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

// Each early row holds later faults as well. ShortMidtones, for example, also has null highlights,
// and its size status shows that the records are examined one after another and not for null
// pointers first. GrayBeforeValues shows the bitmap's kind being refused before the values are
// looked at.
INSTANTIATE_TEST_SUITE_P(
    Order, BalanceChecks,
    ::testing::Values(
        CheckCase{{"Null", 24, OrderBgr, nullptr, true}, 0, -1, kTooLarge, StatusNullPointer},
        CheckCase{{"Size", 32, OrderGray, tone::BadSize, false}, 0, -1, kTooLarge, StatusInvalidStructSize},
        CheckCase{{"Gray32", 32, OrderGray, tone::MakeSigned, false}, 0, -1, kTooLarge, StatusGray32NotSupported},
        CheckCase{{"Signed", 16, OrderGray, tone::MakeSigned, false}, 0, -1, kTooLarge, StatusSignedNotSupported},
        CheckCase{{"NullShadows", 8, OrderGray, nullptr, false}, 0, -1, kTooLarge, StatusNullPointer},
        CheckCase{{"ShortMidtones", 8, OrderGray, nullptr, false}, 2, 1, kTooLarge, StatusInvalidStructSize},
        CheckCase{{"NullHighlights", 24, OrderBgr, nullptr, false}, 2, -1, kTooLarge, StatusNullPointer},
        CheckCase{{"GrayBeforeValues", 12, OrderGray, nullptr, false}, -1, -1, kTooLarge, StatusInvalidBitmapKind},
        CheckCase{{"Gray", 16, OrderGray, nullptr, false}, -1, -1, kFine, StatusInvalidBitmapKind},
        CheckCase{{"ShadowBlue", 24, OrderBgr, nullptr, false}, -1, -1, kTooLarge, StatusInvalidParameter},
        CheckCase{{"MidtoneGreen", 48, OrderBgr, nullptr, false},
                  -1,
                  -1,
                  {{0, 0, 0}, {0, -101, 0}, {0, 0, 0}},
                  StatusInvalidParameter},
        CheckCase{{"HighlightRed", 4, OrderBgr, nullptr, false},
                  -1,
                  -1,
                  {{0, 0, 0}, {0, 0, 0}, {101, 0, 0}},
                  StatusInvalidParameter}),
    CaseName<CheckCase>);

// ---- Failures ---------------------------------------------------------------------------------

class BalanceFailures : public ::testing::TestWithParam<Format> {};

TEST_P(BalanceFailures, AllocationAndRowFailuresPassThrough) {
    tone::ExpectFailuresPassThrough(
        [&] {
            return PatternBitmap(GetParam(), 3, 4,
                                 [](uint16_t i) { return Bgr(i * 21, 250 - i * 3, i * 5400u % 65536); }, {1, 0, 3, 3});
        },
        [&](BitmapDescriptor* bitmap) {
            // The 48-bit case runs the preserving method and the other two the weighted one, so
            // both methods meet the failures.
            return Balance(bitmap, {{20, -20, 0}, {0, 30, 0}, {-5, 0, 5}}, GetParam().bitsPerPixel == 48);
        });
}

INSTANTIATE_TEST_SUITE_P(Depths, BalanceFailures,
                         ::testing::Values(Format{"Palette8", 8, OrderBgr}, Format{"Bgr24", 24, OrderBgr},
                                           Format{"Bgr48", 48, OrderBgr}),
                         FormatName);

}  // namespace
}  // namespace px::test
