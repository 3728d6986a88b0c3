// Extended gamma correction: the luminance round trip in fixed point (worked
// by hand and against a plain version of the formulas), gray pixels at full
// precision, the per-channel mode, regions, checks, failures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "tests/ToneTestSupport.h"

namespace px::test {
namespace {

// ---- Oracle -----------------------------------------------------------------------

// Floor of value / 2^15, written as a division.
int64_t FloorFixed(int64_t value) { return value >= 0 ? value / 32768 : -((-value + 32767) / 32768); }

// Sixty-four bits because 32 are too few: the luma sum of 16-bit white is 32769 x 65535 =
// 2147516415, just over the signed 32-bit limit. U and V can also be negative.
struct Color {
    int64_t blue;
    int64_t green;
    int64_t red;
};

// One pixel through Y, U, V, the gamma table on Y, and back.
Color LumaGammaOracle(Color in, int64_t top, uint32_t gamma, bool gray) {
    // The weights add up to 32769, one more than 2^15, so 16-bit white comes out as 65536 and has
    // to be limited to top. Gray samples from 32768 up get a Y one above themselves.
    const int64_t y = std::min(FloorFixed(19235 * in.green + 9798 * in.red + 3736 * in.blue), top);
    // U and V can be negative, and the floor then matters: -16122 / 32768 becomes -1, where a
    // plain integer division would give 0.
    const int64_t u = FloorFixed((in.blue - y) * 16122);
    const int64_t v = FloorFixed((in.red - y) * 25203);
    // Gamma is in hundredths: 200 gives the exponent 0.5 and brightens, 45 gives about 2.2 and
    // darkens. Zero has no exponent, so it must not reach this function.
    const double e = 100.0 / gamma;
    // The cast truncates and does not round, so 180.7 becomes 180.
    const auto mapped = static_cast<int64_t>(std::min(std::pow(double(y) / double(top), e), 1.0) * top);
    // Gamma changes Y alone while U and V keep their old size, so a channel's sum can fall below 0
    // or above top.
    const auto limit = [top](int64_t x) { return std::clamp<int64_t>(x, 0, top); };
    const Color out{limit(mapped + FloorFixed(66883 * u - 33 * v)), limit(mapped + FloorFixed(-12943 * u - 18940 * v)),
                    limit(mapped + FloorFixed(37221 * v - 29 * u))};
    if (!gray) return out;
    // Integer division by 8, the sum of the weights, brings the three channels back to one gray
    // level.
    const int64_t level = (5 * out.green + 2 * out.red + out.blue) / 8;
    return {level, level, level};
}

// The casts lose nothing as long as the values lie in 0 to 65535, which the oracle's limits and
// the sweep's modulo ensure.
Pixel ToPixel(const Color& c, uint16_t fourth = 0) {
    return Bgr(static_cast<uint16_t>(c.blue), static_cast<uint16_t>(c.green), static_cast<uint16_t>(c.red), fourth);
}

// Rows are 256 wide, so count must be a multiple of 256 for the pixels to fill the bitmap. Step
// spreads the levels: 4096 levels of step 16 run from 0 to 65520.
TestBitmap GrayRamp(int32_t bitsPerPixel, uint32_t count, uint32_t step) {
    TestBitmap bitmap(256, static_cast<int32_t>(count / 256), bitsPerPixel, OrderGray);
    std::vector<Pixel> pixels;
    for (uint32_t i = 0; i < count; ++i) pixels.push_back(Gray(static_cast<uint16_t>(i * step)));
    bitmap.SetPixels(pixels);
    return bitmap;
}

// ---- Worked numbers -------------------------------------------------------------------

TEST(GammaExtLuma, NeutralGammaStillRoundTripsColor) {
    // Y = 4873958 >> 15 = 148, U = -2224836 >> 15 = -68, V = -1184541 >> 15 = -37;
    // red 148 + (-1375205 >> 15) = 106, green 148 + (1580904 >> 15) = 196,
    // blue 148 + (-4546823 >> 15) = 9.
    TestBitmap bitmap(1, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(10, 200, 101)});
    ASSERT_EQ(Px_GammaCorrectBitmapExt(bitmap.get(), 100, GammaModeLuminance), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels()[0], Bgr(9, 196, 106));
}

TEST(GammaExtLuma, GrayOf128WithGamma200Becomes180) {
    TestBitmap bitmap(2, 1, 8, OrderGray);
    bitmap.SetPixels({Gray(128), Gray(0)});
    ASSERT_EQ(Px_GammaCorrectBitmapExt(bitmap.get(), 200, GammaModeLuminance), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(180), Gray(0)}));  // 255 x (128 / 255)^0.5 = 180.7
}

TEST(GammaExtLuma, NeutralGammaKeepsEveryGrayLevel) {
    TestBitmap gray8 = GrayRamp(8, 256, 1);
    // The upper half survives by way of the 5, 2, 1 weights. Level 40000 has Y 40001, so U and V
    // are -1; green is 40001, red 39999, blue 39998, and (200005 + 79998 + 39998) / 8 = 40000.
    TestBitmap gray16 = GrayRamp(16, 65536, 1);
    // Step 16 keeps the low four bits at zero, because a 12-bit sample holds the top 12 bits of
    // the 16-bit scale and anything below them would be lost.
    TestBitmap gray12 = GrayRamp(12, 4096, 16);
    for (TestBitmap* bitmap : {&gray8, &gray16, &gray12}) {
        const std::vector<Pixel> before = bitmap->Pixels();
        ASSERT_EQ(Px_GammaCorrectBitmapExt(bitmap->get(), 100, GammaModeLuminance), StatusSuccess);
        EXPECT_EQ(bitmap->Pixels(), before) << (*bitmap)->bitsPerPixel << " bits";
    }
}

TEST(GammaExtLuma, SteepestGammaKeepsWhiteAtBothDepths) {
    // Gamma 1 is the exponent 100: white's Y is limited to the top and maps to
    // 1 x top; a mid gray maps to top x 0.5^100, which truncates to 0.
    for (const int32_t bitsPerPixel : {24, 48}) {
        const uint16_t top = bitsPerPixel == 48 ? 65535 : 255;
        // At 48 bits the middle's Y is 32769, so U and V are -1 and the channels come to blue -3,
        // green 0, red -2. Black therefore depends on the lower limit as well as on the tiny
        // power.
        const uint16_t middle = bitsPerPixel == 48 ? 32768 : 128;
        TestBitmap bitmap(2, 1, bitsPerPixel, OrderBgr);
        bitmap.SetPixels({Bgr(top, top, top), Bgr(middle, middle, middle)});
        ASSERT_EQ(Px_GammaCorrectBitmapExt(bitmap.get(), 1, GammaModeLuminance), StatusSuccess);
        EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(top, top, top), Bgr(0, 0, 0)})) << bitsPerPixel;
    }
}

struct GammaCase {
    const char* name;
    uint32_t gamma;
};

class GammaExtSweep : public ::testing::TestWithParam<GammaCase> {};

TEST_P(GammaExtSweep, ColorPixelsFollowTheFixedPointFormulas) {
    const uint32_t gamma = GetParam().gamma;
    for (const int32_t bits : {24, 48}) {
        const int64_t top = bits == 24 ? 255 : 65535;
        TestBitmap bitmap(64, 16, bits, OrderBgr);
        std::vector<Pixel> pixels;
        for (int64_t i = 0; i < 1024; ++i) {
            // Fixed steps spread the colors repeatably, and the modulo keeps each sample in 0 to
            // top. At 24 bits pixel 3 is blue 291 % 256 = 35, green 124, red 255 - 93 = 162.
            pixels.push_back(ToPixel({i * 97 % (top + 1), (i * i * 13 + 7) % (top + 1), (top - i * 31 % (top + 1))}));
        }
        bitmap.SetPixels(pixels);
        ASSERT_EQ(Px_GammaCorrectBitmapExt(bitmap.get(), gamma, GammaModeLuminance), StatusSuccess);
        const std::vector<Pixel> after = bitmap.Pixels();
        for (size_t i = 0; i < pixels.size(); ++i) {
            const Pixel& p = pixels[i];
            const Color want = LumaGammaOracle({p.samples[0], p.samples[1], p.samples[2]}, top, gamma, false);
            // Exact equality with no tolerance, so a different rounding in any step of the chain
            // shows up, named by its pixel.
            ASSERT_EQ(after[i], ToPixel(want)) << bits << " bits, pixel " << i << " was " << p;
        }
    }
}

TEST_P(GammaExtSweep, GrayPixelsAtEveryDepth) {
    const uint32_t gamma = GetParam().gamma;
    struct Depth {
        int32_t bits;
        uint32_t count;
        // The distance between neighbouring levels on the delivered scale, used both to build the
        // ramp and to cut the expected level.
        uint32_t step;
        int64_t top;  // the delivered scale
    };
    for (const Depth d : {Depth{8, 256, 1, 255}, Depth{16, 65536, 1, 65535}, Depth{12, 4096, 16, 65535}}) {
        TestBitmap bitmap = GrayRamp(d.bits, d.count, d.step);
        ASSERT_EQ(Px_GammaCorrectBitmapExt(bitmap.get(), gamma, GammaModeLuminance), StatusSuccess);
        const std::vector<Pixel> after = bitmap.Pixels();
        for (uint32_t i = 0; i < d.count; ++i) {
            const int64_t s = int64_t{i} * d.step;
            // The oracle in gray mode returns three equal channels, so blue stands for the level.
            const int64_t level = LumaGammaOracle({s, s, s}, d.top, gamma, true).blue;
            // 12-bit samples are stored by their top 12 bits.
            ASSERT_EQ(after[i], Gray(static_cast<uint16_t>(level / d.step * d.step))) << d.bits << " bits, level " << i;
        }
    }
}

// The exponents are 1, about 0.45 and about 2.2, so the curve is tried straight, bent upwards and
// bent downwards.
INSTANTIATE_TEST_SUITE_P(Gammas, GammaExtSweep,
                         ::testing::Values(GammaCase{"Neutral", 100}, GammaCase{"Brighter", 220},
                                           GammaCase{"Darker", 45}),
                         [](const ::testing::TestParamInfo<GammaCase>& info) { return std::string(info.param.name); });

TEST(GammaExtLuma, ThirtyTwoBitsKeepTheFourthSampleAndTheRegionBounds) {
    TestBitmap bitmap(3, 2, 32, OrderBgr);
    // The same color throughout, with the fourth sample numbering the pixels, so a lost or moved
    // fourth sample can be told from a wrong color.
    const std::vector<Pixel> pixels = {Bgr(10, 200, 101, 1), Bgr(10, 200, 101, 2), Bgr(10, 200, 101, 3),
                                       Bgr(10, 200, 101, 4), Bgr(10, 200, 101, 5), Bgr(10, 200, 101, 6)};
    bitmap.SetPixels(pixels);
    // Right and bottom are exclusive: the region holds columns 1 and 2 of row 0, the two pixels
    // expected to change.
    bitmap.SetRegion({1, 0, 3, 1});
    ASSERT_EQ(Px_GammaCorrectBitmapExt(bitmap.get(), 100, GammaModeLuminance), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(10, 200, 101, 1), Bgr(9, 196, 106, 2), Bgr(9, 196, 106, 3),
                                                   Bgr(10, 200, 101, 4), Bgr(10, 200, 101, 5), Bgr(10, 200, 101, 6)}));
}

TEST(GammaExtLuma, ReportsNoProgress) {
    TestBitmap bitmap = GrayRamp(8, 256, 1);
    // The recorder is never passed to the call; constructing it is what connects it, so it must
    // exist before the correction starts.
    CallbackRecorder recorder;
    ASSERT_EQ(Px_GammaCorrectBitmapExt(bitmap.get(), 150, GammaModeLuminance), StatusSuccess);
    EXPECT_TRUE(recorder.percents().empty());
}

// ---- Per-channel mode and signed samples ----------------------------------------------

TEST(GammaExtPerChannel, ModeOneAndSignedSamplesAreTheTableOperation) {
    struct Case {
        int32_t bits;
        uint32_t order;
        bool isSigned;
        uint32_t mode;
    };
    // The second case asks for luminance mode on signed samples and still must match the table
    // operation, so the signed flag overrides the mode.
    for (const Case c : {Case{24, OrderBgr, false, GammaModePerChannel}, Case{16, OrderGray, true, GammaModeLuminance},
                         Case{48, OrderRgb, true, GammaModePerChannel}}) {
        TestBitmap mine(7, 3, c.bits, c.order);
        TestBitmap reference(7, 3, c.bits, c.order);
        std::vector<Pixel> pixels;
        for (uint16_t i = 0; i < 21; ++i) pixels.push_back(Bgr(i * 3001u % 65536, i * 12, 65535 - i * 999u));
        // Both bitmaps start out identical, and the plain correction of the second serves as the
        // expected result in place of the oracle.
        for (TestBitmap* bitmap : {&mine, &reference}) {
            bitmap->SetPixels(pixels);
            if (c.isSigned) (*bitmap)->flags |= FlagSignedSamples;
        }
        ASSERT_EQ(Px_GammaCorrectBitmapExt(mine.get(), 170, c.mode), StatusSuccess);
        ASSERT_EQ(Px_GammaCorrectBitmap(reference.get(), 170), StatusSuccess);
        EXPECT_EQ(mine.Pixels(), reference.Pixels()) << c.bits << " bits, mode " << c.mode;
    }
}

TEST(GammaExtPerChannel, ModeOneCancelsThroughTheTable) {
    TestBitmap bitmap = GrayRamp(16, 1024, 64);
    // The callback's -9 must come back as the call's status. Per-channel mode does call back,
    // unlike the luminance mode tested above.
    CallbackRecorder cancelling(1, -9);
    EXPECT_EQ(Px_GammaCorrectBitmapExt(bitmap.get(), 170, GammaModePerChannel), -9);
}

// ---- Checks and failures -------------------------------------------------------------------

struct CheckCase : tone::CheckSetup {
    uint32_t gamma;
    uint32_t mode;
    int32_t expected;
};

class GammaExtChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(GammaExtChecks, ReturnItsStatusAndChangeNothing) {
    const CheckCase& c = GetParam();
    tone::ExpectCheck(
        c, [&](BitmapDescriptor* bitmap) { return Px_GammaCorrectBitmapExt(bitmap, c.gamma, c.mode); }, c.expected);
}

// The first three cases also carry gamma 0 and mode 3, so their statuses prove that the record is
// checked before the parameters. Size is a 32-bit gray bitmap too, which puts the size check
// before the gray one. The last three each have a single wrong parameter on a good bitmap.
INSTANTIATE_TEST_SUITE_P(
    Order, GammaExtChecks,
    ::testing::Values(CheckCase{{"Null", 24, OrderBgr, nullptr, true}, 0, 3, StatusNullPointer},
                      CheckCase{{"Size", 32, OrderGray, tone::BadSize, false}, 0, 3, StatusInvalidStructSize},
                      CheckCase{{"Gray32", 32, OrderGray, nullptr, false}, 0, 3, StatusGray32NotSupported},
                      CheckCase{
                          {"GammaZero", 24, OrderBgr, nullptr, false}, 0, GammaModeLuminance, StatusInvalidParameter},
                      CheckCase{{"ModeZero", 24, OrderBgr, nullptr, false}, 100, 0, StatusInvalidParameter},
                      CheckCase{{"ModeThree", 16, OrderGray, nullptr, false}, 100, 3, StatusInvalidParameter}),
    CaseName<CheckCase>);

class GammaExtFailures : public ::testing::TestWithParam<Format> {};

TEST_P(GammaExtFailures, AllocationAndRowFailuresPassThrough) {
    tone::ExpectFailuresPassThrough(
        [&] {
            // The bitmap is built inside the callable, so a fresh one can be made for each run.
            // The region leaves the last column and the first row of the 5 x 3 picture outside.
            return PatternBitmap(GetParam(), 5, 3,
                                 [](uint16_t i) { return Bgr(i * 4000u % 65536, i * 16, 60000 - i * 16u, 9); },
                                 {0, 1, 4, 3});
        },
        [](BitmapDescriptor* bitmap) { return Px_GammaCorrectBitmapExt(bitmap, 60, GammaModeLuminance); });
}

// Color and gray, 8-bit and deeper samples, both channel orders and the 12-bit storage each get a
// run.
INSTANTIATE_TEST_SUITE_P(Depths, GammaExtFailures,
                         ::testing::Values(Format{"Bgr24", 24, OrderBgr}, Format{"Gray16", 16, OrderGray},
                                           Format{"Rgb64", 64, OrderRgb}, Format{"Gray12", 12, OrderGray}),
                         FormatName);

}  // namespace
}  // namespace px::test
