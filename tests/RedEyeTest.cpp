// Red-eye removal: single pixels worked out by hand from the L*a*b*
// formulas, the whole operation against an oracle written here at both
// depths, thresholds and lightness at their edges, regions, bottom-up
// bitmaps turned and turned back on every way out, check order, the
// statuses of failed row-access calls (0 for open, begin and read),
// allocation failures, no progress, and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "platform/Threads.h"
#include "pxcolor_correction.h"

namespace px::test {
namespace {

using hue::ColorBitmap;
using hue::ColorsOf;
using hue::ExpectCheck;
using hue::kFourthSample;
using hue::Mutation;
using hue::Rgb;

// The status is passed through unchanged, which matters because the tests tell 0 apart from
// StatusSuccess and from the negative statuses.
int32_t Call(BitmapDescriptor* bitmap, uint32_t color, int32_t threshold, int32_t lightness) {
    return Px_RemoveRedeyeBitmap(bitmap, color, threshold, lightness);
}

// ---- Oracle ------------------------------------------------------------------------------

struct Depth {
    // Largest sample value. It is also the upper limit when Inverse turns L*a*b* back into
    // samples.
    double top;
    // The replacement color arrives with 8-bit components, and 255 * 257 = 65535, so the factor
    // stretches them over the full range of 16-bit samples. 0x20 becomes 8224.
    int64_t scale;  // of an 8-bit component
    // X, Y and Z of the brightest white: top times 0.950456, 1 and 1.088754, which are the row
    // sums of the matrix in Forward. Dividing by them gives 1, 1, 1 for white, so grays come out
    // with a* and b* 0.
    double white[3];
};
constexpr Depth k8{255, 1, {242.36628, 255.0, 277.63227}};
constexpr Depth k16{65535, 257, {62288.13396, 65535.0, 71351.49339}};

// Whole numbers, so a trip through Lab loses precision. Even a pixel that is not replaced can come
// back changed: gray 128 returns as 127.
struct Lab {
    int64_t l, a, b;
};

// The cube root is replaced by a straight line near zero. Both branches give about 0.20689 at
// 0.008856, so there is no jump between them, and F(0) is 16/116.
double F(double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; }
// 0.206893 is the cube root of 0.008856, so the branch taken here matches the one F took for the
// same value.
double FInverse(double f) { return f > 0.206893 ? f * f * f : (f - 16.0 / 116.0) / 7.787; }
// Limits before the cast, so a huge value such as one from lightness INT32_MAX still fits the
// integer. The cast cuts toward zero. Callers that round add 0.5 first, which for negative values
// is not rounding to nearest: -3.2 becomes -2.7 and then -2.
int64_t Limit(double v, double low, double high) { return static_cast<int64_t>(std::min(std::max(v, low), high)); }

// Goes from RGB through XYZ relative to white to whole L*, a* and b*. The samples must already be
// in the range of the depth, since the division by its white point is what makes both depths give
// comparable values.
Lab Forward(const Depth& d, Rgb c) {
    const double r = double(c.red), g = double(c.green), b = double(c.blue);
    const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / d.white[0];
    const double y = (0.212671 * r + 0.71516 * g + 0.072169 * b) / d.white[1];
    const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / d.white[2];
    // Below the limit L* is linear in y, so black gives 0.5, which is cut to 0. The cube root form
    // would give -15.5 there.
    const double l = y > 0.008856 ? 116 * std::pow(y, 1.0 / 3.0) - 16 + 0.5 : 903.3 * y + 0.5;
    // L* is kept in 0 to 100, a* and b* in the range of a signed byte. The threshold test in
    // Oracle relies on that range.
    return {Limit(l, 0, 100), Limit(500 * (F(x) - F(y)) + 0.5, -128, 127), Limit(200 * (F(y) - F(z)) + 0.5, -128, 127)};
}

// Recovers y from L* first, because x and z are offsets from it: a* / 500 is added to F(y) for x,
// and b* / 200 is subtracted for z.
Rgb Inverse(const Depth& d, Lab lab) {
    const double fy0 = (double(lab.l) + 16) / 116;
    double y = fy0 * fy0 * fy0;
    // Dark values belong to the linear part. For L* 7 the cube is 0.0078, below the limit, so y is
    // 7 / 903.3. For L* 0 the cube would leave 0.0026 instead of true black.
    if (y < 0.008856) y = double(lab.l) / 903.3;
    // Taken from the final y, after the linear correction. With L* 0 and no a* or b*, F(0) is
    // 16/116 and FInverse turns it back into 0, so black stays exactly 0.
    const double fy = F(y);
    const double x = FInverse(fy + double(lab.a) / 500) * d.white[0];
    const double z = FInverse(fy - double(lab.b) / 200) * d.white[2];
    // Scaled to the depth last, since the branch test and F above need y relative to white.
    y *= d.white[1];
    // Many L*a*b* triples lie outside RGB, above all after a* and b* were swapped in, so samples
    // are rounded and then held between 0 and top.
    const auto sample = [&](double v) { return Limit(v + 0.5, 0, d.top); };
    return {sample(3.240479 * x - 1.53715 * y - 0.498535 * z), sample(-0.969256 * x + 1.875992 * y + 0.041556 * z),
            sample(0.055648 * x - 0.204043 * y + 1.057311 * z)};
}

// The expected result for one pixel. The replacement color gives up its a* and b* while its L* is
// ignored; the pixel keeps its own L*, scaled by the lightness percentage.
Rgb Oracle(const Depth& d, uint32_t color, int32_t threshold, int32_t lightness, Rgb c) {
    // Red sits in the low byte, then green, then blue. The top byte is masked away, which the case
    // with 0xAB202020 checks.
    const Lab replacement =
        Forward(d, {(color & 0xFF) * d.scale, ((color >> 8) & 0xFF) * d.scale, ((color >> 16) & 0xFF) * d.scale});
    Lab lab = Forward(d, c);
    // The threshold is a* shifted by 128. 185 means a* of at least 57, which the pupil color with
    // a* 60 meets and the skin color with a* 6 does not. 0 takes in every pixel and 256 none. The
    // 64-bit subtraction keeps INT32_MIN from overflowing.
    if (lab.a >= int64_t{threshold} - 128) {
        // No 0.5 is added here, so the fraction is dropped: L* 53 at 150 percent is 79.5 and
        // becomes 79. Negative lightness is limited to 0 and large values to 100.
        lab = {Limit(double(lab.l) * (lightness / 100.0), 0, 100), replacement.a, replacement.b};
    }
    // Pixels below the threshold pass through here too, so they get the rounding of the round trip
    // instead of being left as they were.
    return Inverse(d, lab);
}

// Colors over the cube in steps, with both ends of every channel.
std::vector<Rgb> Cube(int64_t top, int64_t steps) {
    std::vector<Rgb> colors;
    for (int64_t r = 0; r <= steps; ++r) {
        for (int64_t g = 0; g <= steps; ++g) {
            for (int64_t b = 0; b <= steps; ++b) colors.push_back({r * top / steps, g * top / steps, b * top / steps});
        }
    }
    return colors;
}

// ---- Pixels worked out by hand -----------------------------------------------------------

// Expected colors from the formulas, step by step: (255, 0, 0) is L* 53,
// a* 80, b* 67; the pupil color (209, 18, 13) is 55, 60, 41; the skin color
// (230, 178, 145) is 89, 6, 13; 202020 is 42, 0, 0 and 0000FF... as PX_RGB
// FF0000 (blue) is 32, 79, -107.
struct HandCase {
    const char* name;
    int32_t bitsPerPixel;
    Rgb in;
    uint32_t color;
    int32_t threshold;
    int32_t lightness;
    Rgb want;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const HandCase& c, std::ostream* out) { *out << c.name; }

class RedeyeHandTest : public ::testing::TestWithParam<HandCase> {};

TEST_P(RedeyeHandTest, GivesTheWorkedColor) {
    const HandCase& c = GetParam();
    // The case color is the first of two pixels in one row. The second is a filler whose color is
    // not compared.
    TestBitmap bitmap = ColorBitmap({c.in, {1, 2, 3}}, c.bitsPerPixel, 2);
    ASSERT_EQ(Call(bitmap.get(), c.color, c.threshold, c.lightness), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 1)[0], c.want);
    // These depths carry a fourth sample per pixel. The operation must leave it alone, in the
    // filler pixel as well.
    if (c.bitsPerPixel == 32 || c.bitsPerPixel == 64) {
        for (const Pixel& p : bitmap.Pixels()) EXPECT_EQ(p.samples[3], kFourthSample);
    }
}

// PupilDarkened traced: L* 55 at 60 percent is 33, and a* and b* of the gray 0x202020 are 0. y is
// (49 / 116) cubed, about 0.07537; times 255 that is 19.2, so 19, and times 65535 it is 4940, the
// value of the deep case.
INSTANTIATE_TEST_SUITE_P(
    Pixels, RedeyeHandTest,
    ::testing::Values(
        // Threshold 0: every pixel; a* and b* 0 make gray of L* 53.
        HandCase{"RedToGrayOfItsLightness", 24, {255, 0, 0}, 0x202020, 0, 100, {54, 54, 54}},
        HandCase{"LightnessZeroBlackens", 24, {255, 0, 0}, 0x202020, 185, 0, {0, 0, 0}},
        // L* 106 limited to 100 with blue's a* and b*.
        HandCase{"LightnessTwoHundredStopsAtHundred", 32, {255, 0, 0}, PX_RGB(0, 0, 255), 128, 200, {255, 155, 255}},
        HandCase{"PupilDarkened", 24, {209, 18, 13}, 0x202020, 185, 60, {19, 19, 19}},
        // a* 6 is below 185 - 128: only the round trip.
        HandCase{"SkinOnlyRoundTrips", 24, {230, 178, 145}, 0x202020, 185, 60, {233, 180, 146}},
        HandCase{"SkinAtThresholdZero", 24, {230, 178, 145}, 0x202020, 0, 100, {189, 189, 189}},
        HandCase{"ThresholdAboveEveryRednessRoundTrips", 24, {128, 128, 128}, 0x202020, 256, 100, {127, 127, 127}},
        HandCase{"BlueTakesBlueAtHalfLightness", 24, {0, 0, 255}, PX_RGB(0, 0, 255), 128, 50, {0, 0, 157}},
        HandCase{"DeepRedToGray", 48, {65535, 0, 0}, 0x202020, 0, 100, {13793, 13793, 13793}},
        HandCase{"DeepLightnessTwoHundred", 64, {65535, 0, 0}, PX_RGB(0, 0, 255), 128, 200, {65535, 39918, 65535}},
        HandCase{"DeepPupilDarkened", 48, {53713, 4626, 3341}, 0x202020, 185, 60, {4940, 4940, 4940}},
        HandCase{"DeepSkinOnlyRoundTrips", 48, {59110, 45746, 37265}, 0x202020, 185, 60, {59921, 46359, 37499}},
        HandCase{"DeepGrayRoundTrips", 48, {32896, 32896, 32896}, 0x202020, 256, 100, {32694, 32694, 32694}},
        HandCase{"TopByteOfTheColorIgnored", 24, {255, 0, 0}, 0xAB202020, 0, 100, {54, 54, 54}}),
    CaseName<HandCase>);

// ---- The oracle over the cube ---------------------------------------------------------------

struct OracleCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t color;
    int32_t threshold;
    int32_t lightness;
};
void PrintTo(const OracleCase& c, std::ostream* out) { *out << c.name; }

class RedeyeOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(RedeyeOracleTest, EveryColorFollowsTheFormulas) {
    const OracleCase& c = GetParam();
    const bool deep = c.bitsPerPixel >= 48;
    const Depth& d = deep ? k16 : k8;
    // Steps of 15 for bytes give 18 cubed = 5832 colors; 14 steps for words give 15 cubed = 3375.
    // Neither count is a multiple of the width 37, so the colors are read back by count rather
    // than by whole rows.
    const std::vector<Rgb> colors = Cube(int64_t(d.top), deep ? 14 : 17);
    TestBitmap bitmap = ColorBitmap(colors, c.bitsPerPixel, 37);
    ASSERT_EQ(Call(bitmap.get(), c.color, c.threshold, c.lightness), StatusSuccess);
    // The operation works in place, so the untouched list of inputs is what the oracle is run on.
    hue::ExpectColors(colors, ColorsOf(bitmap, colors.size()),
                      [&](Rgb in) { return Oracle(d, c.color, c.threshold, c.lightness, in); });
}

// The edge cases by the oracle: lightness -50 drops L* to 0 for the selected pixels, threshold
// 1000 asks for a* 872 and selects nothing, and INT32_MIN with INT32_MAX selects everything and
// lifts each L* above 0 to 100.
INSTANTIATE_TEST_SUITE_P(Cube, RedeyeOracleTest,
                         ::testing::Values(OracleCase{"Bytes", 24, PX_RGB(40, 20, 20), 185, 60},
                                           OracleCase{"BytesEveryPixel", 32, PX_RGB(0, 90, 200), 0, 150},
                                           OracleCase{"BytesNone", 24, 0, 256, 100},
                                           OracleCase{"BytesNegativeLightness", 24, 0xFFFFFF, 100, -50},
                                           OracleCase{"Words", 48, PX_RGB(40, 20, 20), 185, 60},
                                           OracleCase{"WordsEveryPixel", 64, PX_RGB(0, 90, 200), 0, 200},
                                           OracleCase{"WordsNone", 48, 0, 1000, 100},
                                           OracleCase{"ExtremeThresholds", 24, 0, INT32_MIN, INT32_MAX}),
                         CaseName<OracleCase>);

// ---- Regions and orientation --------------------------------------------------------------------

constexpr int32_t kWidth = 9;

// Nine columns by six rows. Because 9 is a multiple of 3, the pupil color stands in columns 0, 3
// and 6 of each row and skin in the others.
std::vector<Rgb> RedAndSkin() {
    std::vector<Rgb> colors;
    for (int32_t i = 0; i < kWidth * 6; ++i) colors.push_back(i % 3 == 0 ? Rgb{209, 18, 13} : Rgb{230, 178, 145});
    return colors;
}

TEST(RedeyeRegion, OnlyThePixelsOfTheRegionChange) {
    const std::vector<Rgb> colors = RedAndSkin();
    TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
    // Leaving out column 5 splits rows 1 to 4 into two runs, [2, 5) and [6, 8), each holding one
    // pupil pixel. That makes the operation follow a run list with more than one entry.
    const auto inside = [](int32_t x, int32_t y) { return y >= 1 && y <= 4 && x >= 2 && x < 8 && x != 5; };
    // An ASSERT inside a helper returns from the helper alone, so this wrapper is needed to stop
    // the test when the region could not be set.
    ASSERT_NO_FATAL_FAILURE(SetMaskRegion(bitmap, inside));
    ASSERT_EQ(Call(bitmap.get(), 0x202020, 185, 60), StatusSuccess);
    const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        const int32_t x = int32_t(i) % kWidth, y = int32_t(i) / kWidth;
        // Outside the region the color must be exactly the original. Even the bare round trip
        // would show there, since it turns skin (230, 178, 145) into (233, 180, 146).
        EXPECT_EQ(after[i], inside(x, y) ? Oracle(k8, 0x202020, 185, 60, colors[i]) : colors[i]) << x << "," << y;
    }
}

TEST(RedeyeOrientation, BottomUpBitmapIsTurnedAndTurnedBack) {
    const std::vector<Rgb> colors = RedAndSkin();
    TestBitmap upright = ColorBitmap(colors, 24, kWidth);
    TestBitmap bottomUp = ColorBitmap(colors, 24, kWidth, ViewBottomLeft);
    // Columns 1 to 6 and rows 1 to 4, as right and bottom are exclusive. Both bitmaps get the same
    // numbers because regions use display coordinates.
    upright.SetRegion({1, 1, 7, 5});
    bottomUp.SetRegion({1, 1, 7, 5});
    ASSERT_EQ(Call(upright.get(), 0x202020, 185, 60), StatusSuccess);
    ASSERT_EQ(Call(bottomUp.get(), 0x202020, 185, 60), StatusSuccess);
    EXPECT_EQ(bottomUp->viewPerspective, uint32_t{ViewBottomLeft});
    EXPECT_EQ(ColorsOf(bottomUp, colors.size()), ColorsOf(upright, colors.size()));
    // Stored rows are the upright ones in reverse order.
    const std::vector<uint8_t> up = upright.StoredBytes(), down = bottomUp.StoredBytes();
    // Rows are stepped by bytesPerLine, which may be larger than the 27 bytes of nine pixels.
    const size_t row = size_t(upright->bytesPerLine);
    for (int32_t y = 0; y < upright->height; ++y) {
        EXPECT_TRUE(std::equal(up.begin() + y * row, up.begin() + (y + 1) * row,
                               down.begin() + (upright->height - 1 - y) * row))
            << "stored row " << y;
    }
}

// A refused bottom-up bitmap must not be left turned: both the perspective field and the stored
// bytes are compared with their state before the call.
TEST(RedeyeOrientation, GrayIsRefusedWithItsPerspectiveKept) {
    for (const int32_t bits : {8, 16}) {
        TestBitmap gray(4, 3, bits, OrderGray, ViewBottomLeft);
        gray.SetPixels(std::vector<Pixel>(12, Gray(9)));
        const std::vector<uint8_t> before = gray.StoredBytes();
        EXPECT_EQ(Call(gray.get(), 0, 0, 100), StatusInvalidBitmapKind);
        EXPECT_EQ(gray->viewPerspective, uint32_t{ViewBottomLeft});
        EXPECT_EQ(gray.StoredBytes(), before);
    }
}

TEST(RedeyeProgress, ReportsNothing) {
    TestBitmap bitmap = ColorBitmap(RedAndSkin(), 24, kWidth);
    // Exists before the call, so a progress report made during it would be recorded.
    CallbackRecorder recorder(1, 0);
    ASSERT_EQ(Call(bitmap.get(), 0x202020, 185, 60), StatusSuccess);
    EXPECT_TRUE(recorder.percents().empty());
}

// ---- Checks --------------------------------------------------------------------------------------

using hue::CheckCase;

class RedeyeCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RedeyeCheckTest, FailsInOrderAndChangesNothing) {
    ExpectCheck(
        GetParam().mutation, 24, [](BitmapDescriptor* bitmap) { return Call(bitmap, 0, 0, 100); }, GetParam().want);
}

// The cases named Before carry two faults at once, and the status shows which check wins: struct
// size, then 32-bit gray, then signed data. The last case has no fault and shows that the same
// call succeeds on a good bitmap.
INSTANTIATE_TEST_SUITE_P(
    Order, RedeyeCheckTest,
    ::testing::Values(CheckCase{"NullBitmap", Mutation::Null, StatusFailure},
                      CheckCase{"Unallocated", Mutation::Unallocated, StatusFailure},
                      CheckCase{"StructSize", Mutation::StructSize, StatusInvalidStructSize},
                      CheckCase{"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, StatusInvalidStructSize},
                      CheckCase{"Gray32", Mutation::Gray32, StatusGray32NotSupported},
                      CheckCase{"Gray32BeforeSigned", Mutation::Gray32AndSigned, StatusGray32NotSupported},
                      CheckCase{"Signed", Mutation::Signed, StatusSignedNotSupported},
                      CheckCase{"Gray8", Mutation::Gray8, StatusInvalidBitmapKind},
                      CheckCase{"Gray16", Mutation::Gray16, StatusInvalidBitmapKind},
                      CheckCase{"Color", Mutation::None, StatusSuccess}),
    CaseName<CheckCase>);

// ---- Failures on the way ----------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;
    // ViewBottomLeft adds the turn before the work and the turn back after it, and with them more
    // steps that can fail.
    uint32_t perspective;
    bool region;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RedeyeFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Runs the case; each run checks that the bitmap leaves with the
// perspective it came with, each row unchanged or done.
int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    const std::vector<Rgb> colors = RedAndSkin();
    TestBitmap done = ColorBitmap(colors, c.bitsPerPixel, kWidth, c.perspective);
    TestBitmap bitmap = ColorBitmap(colors, c.bitsPerPixel, kWidth, c.perspective);
    if (c.region) {
        done.SetRegion({2, 1, 8, 5});
        bitmap.SetRegion({2, 1, 8, 5});
    }
    EXPECT_EQ(Call(done.get(), 0x202020, 185, 60), StatusSuccess);
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    // Armed last, right before the call under test. Armed earlier, the failure could strike the
    // setup or the reference run instead.
    arm();
    const int32_t status = Call(bitmap.get(), 0x202020, 185, 60);
    EXPECT_EQ(bitmap->viewPerspective, c.perspective) << "status " << status;
    // Rows already written stay written: each stored row is as it came or done.
    const std::vector<uint8_t> after = bitmap.StoredBytes(), finished = done.StoredBytes();
    const size_t row = size_t(bitmap->bytesPerLine);
    for (size_t at = 0; at < after.size(); at += row) {
        // Compares the stored row at this offset. The vectors have the same size and layout
        // because both bitmaps were made with the same arguments.
        const auto same = [&](const std::vector<uint8_t>& other) {
            return std::equal(after.begin() + at, after.begin() + at + row, other.begin() + at);
        };
        EXPECT_TRUE(same(before) || same(finished)) << "stored row " << at / row << ", status " << status;
    }
    return status;
}

TEST_P(RedeyeFailureTest, EveryAllocationFailureLeavesTheBitmapAsItCame) {
    // Each failing allocation answers what its step calls for: -1 for the
    // turn, the row buffer and the loop's blocks, 0 for the row access's
    // own (its open fails); a failure while turning back is made up for.
    // The harness fails allocation k of the call on its k-th run.
    const FailureCase& c = GetParam();
    uint64_t k = 0;
    ExpectAllocationFailures([&](const std::function<void()>& arm) {
        ++k;
        uint64_t armedAt = 0;
        const int32_t status = RunOn(c, [&] {
            arm();
            // Read after arm(), so what arming itself may allocate is not counted.
            armedAt = testing::AllocationCount();
        });
        // True when the run got as far as its k-th allocation, so the failure really happened. If
        // a run makes five allocations, k = 5 gives true and k = 6 gives false.
        const bool struck = testing::AllocationCount() - armedAt >= k;
        EXPECT_TRUE(status == StatusNoMemory || status == 0 || status == StatusSuccess) << "allocation " << k;
        // Translated for the harness, which looks for StatusNoMemory when a failure struck. Answer
        // 0 and a success that made up for the failure count as that; a success without a strike
        // goes back as success.
        return status == 0 || (status == StatusSuccess && struck) ? int32_t{StatusNoMemory} : status;
    });
}

TEST_P(RedeyeFailureTest, FailedOpenBeginAndReadAnswerZeroWritesTheirStatus) {
    const FailureCase& c = GetParam();
    constexpr int32_t kInjected = -4242;
    for (const auto call : {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read}) {
        // 0 is the answer these calls must give; the harness sees it as the injected status.
        ExpectRowFailures(call, [&](const std::function<void()>& arm) {
            const int32_t status = RunOn(c, arm);
            // If the operation passed the injected status on instead of answering 0, the harness
            // would get -4241, which does not match, and the test would fail.
            return status == 0 ? kInjected : status == kInjected ? kInjected + 1 : status;
        });
    }
    // Write failures need no translation: their own status must come out of the operation.
    ExpectRowFailures(testing::RowCall::Write, [&](const std::function<void()>& arm) { return RunOn(c, arm); });
}

INSTANTIATE_TEST_SUITE_P(Paths, RedeyeFailureTest,
                         ::testing::Values(FailureCase{"Upright", 24, ViewTopLeft, false},
                                           FailureCase{"BottomUpInARegion", 24, ViewBottomLeft, true},
                                           FailureCase{"DeepBottomUp", 64, ViewBottomLeft, false}),
                         CaseName<FailureCase>);

// ---- Threads ----------------------------------------------------------------------------------------

TEST(RedeyeThreads, SameBytesForEveryThreadCount) {
    const std::vector<Rgb> colors = Cube(255, 11);  // 1728 colors, 48 rows of 36
    TestBitmap one = ColorBitmap(colors, 24, 36);
    // The reference result is made before the chunk size and the thread count are changed.
    ASSERT_EQ(Call(one.get(), 0x202020, 150, 70), StatusSuccess);
    // 36 pixels is one row here, which lets the small picture be divided among threads row by row.
    testing::SetMinChunkPixels(36);
    // 48 rows split evenly over 2 threads but not over 5, so uneven shares are covered as well.
    for (const int32_t threads : {2, 5}) {
        ASSERT_EQ(SetThreadCount(threads), StatusSuccess);
        TestBitmap many = ColorBitmap(colors, 24, 36);
        EXPECT_EQ(Call(many.get(), 0x202020, 150, 70), StatusSuccess);
        EXPECT_EQ(many.StoredBytes(), one.StoredBytes()) << threads << " threads";
    }
    // Thread count and chunk size belong to no bitmap and outlast the test, so they are put back
    // for the tests that follow.
    ASSERT_EQ(SetThreadCount(1), StatusSuccess);
    testing::SetMinChunkPixels(0);
}

}  // namespace
}  // namespace px::test
