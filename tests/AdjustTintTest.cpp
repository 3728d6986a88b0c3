// Tint: every path against an oracle written here from the spherical form's
// formulas and the angle folding, hand-derived colors (the gray that loses
// its red), the mirrored angle A, check order, the palette and row paths on
// the same colors, regions, allocation and row failures; the fast rows
// against the exact formula over the 8-bit cube and a 16-bit sweep, and the
// bounds their approximations rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Common/AdjustTint_hwy.h"
#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "platform/SimdKernels.h"
#include "pxcolor_hue.h"
#include "tests/FastPathTestSupport.h"

namespace px::test {
namespace {

using namespace hue;

// ---- Oracle -----------------------------------------------------------------------

constexpr double kPi = 3.1415926535;  // the angle scale of the spherical form

// Polar form of a color. The magnitude is the length of the red, green, blue vector, angleA its
// angle from the blue axis, and angleB the angle from the red axis within the red-green plane.
// Angles are whole hundredths of a degree: 0 to 9000 as SphericalOf gives them, -9000 to 9000 once
// Folded has turned them.
struct Spherical {
    int64_t magnitude, angleA, angleB;
};

// The fraction is cut off, not rounded: a gray lies 54.7356 degrees from the blue axis, which
// becomes 5473. Rounding here would move the color that comes back and part the oracle from the
// formulas.
int64_t Hundredths(double radians) { return std::clamp<int64_t>(Trunc(radians * 18000 / kPi), 0, 9000); }

// A cosine computed a hair above 1 counts as 1.
Spherical SphericalOf(int64_t maxMagnitude, Rgb c) {
    // The squares are summed as 64-bit integers, since three times 65535 squared is about 1.29e10,
    // more than 32 bits hold.
    const double r = std::sqrt(double(c.red * c.red + c.green * c.green + c.blue * c.blue));
    // Rounded half up, then capped. The cap matters for 16-bit white: its length is about
    // 113509.95, which rounds to 113510 and is held at 113509. 8-bit white gives 442, below its
    // cap of 443.
    const int64_t magnitude = std::min<int64_t>(Trunc(r + 0.5), maxMagnitude);
    // The angle is taken from the unrounded length r, not from the magnitude. Black has no
    // direction and would divide 0 by 0, so its angles are set to 0.
    const double a = magnitude != 0 ? std::acos(std::min(1.0, c.blue / r)) : 0;
    // r times sin(a) is the length of the red-green part. For pure blue it is 0, so B is set to 0
    // instead of dividing by it. The limit to 1 in both lines keeps acos from returning NaN.
    const double b = std::sin(a) != 0 ? std::acos(std::min(1.0, c.red / (r * std::sin(a)))) : 0;
    return {magnitude, Hundredths(a), Hundredths(b)};
}

// Way back from turned angles to a color. Blue and red come from the angles; green is what is left
// of the magnitude, so rounding in the other two ends up in green.
Rgb RgbOf(int64_t top, Spherical s) {
    const double a = s.angleA * kPi / 18000, b = s.angleB * kPi / 18000, r = double(s.magnitude);
    // The half is added before the sign is dropped, and that order shows when A is negative. A red
    // product of 100.3 gives 100, while -100.3 gives -99.8 and so 99. Moving the half outside fabs
    // would change such colors by one.
    const int64_t blue = Trunc(std::fabs(std::cos(a) * r + 0.5));
    const int64_t red = Trunc(std::fabs(std::sin(a) * std::cos(b) * r + 0.5));
    // Taken from the rounded red and blue, so it can fall below 0. Magnitude 1 with A = 4500 and B
    // = 0 rounds both blue and red up to 1, which leaves 1 - 1 - 1 = -1; green is then 0 instead
    // of the root of a negative number.
    const int64_t rest = s.magnitude * s.magnitude - red * red - blue * blue;
    const int64_t green = rest < 0 ? 0 : Trunc(std::sqrt(double(rest)));
    // A turn can lay a long vector on one axis. 8-bit white has magnitude 442, well above the
    // largest sample, so each sample is limited on its own.
    return {std::min(red, top), std::min(green, top), std::min(blue, top)};
}

// Shifted in 16 bits, read signed, folded once into -9000 to 9000.
int64_t Folded(int64_t angle, int32_t shift) {
    // One fold is enough for the accepted shifts: an angle of 0 to 9000 plus -18000 to 18000 lies
    // between -18000 and 27000. 8000 + 2000 = 10000 folds to -8000, and 9000 + 18000 = 27000 folds
    // to 9000. Exactly 9000 or -9000 stays as it is.
    int64_t sum = (angle + shift) & 0xFFFF;
    if (sum >= 0x8000) sum -= 0x10000;
    return sum > 9000 ? sum - 18000 : sum < -9000 ? sum + 18000 : sum;
}

// Expected color of one pixel: into the spherical form, both angles shifted and folded separately,
// and back. The magnitude is not changed by the shifts, so black stays black for every pair of
// shifts.
Rgb TintOracle(int bits, int32_t angleA, int32_t angleB, Rgb c) {
    Spherical s = SphericalOf(bits == 8 ? 443 : 113509, c);
    s.angleA = Folded(s.angleA, angleA);
    s.angleB = Folded(s.angleB, angleB);
    return RgbOf(bits == 8 ? 255 : 65535, s);
}

// Returns count + 11 colors: black, white, the pure and mixed primaries, a gray and the two
// smallest steps off black come first, then random ones. Callers that need an exact total must
// allow for the 11; 245 gives the 256 entries of a full palette.
std::vector<Rgb> Colors(int bits, uint32_t seed, int count) {
    std::mt19937 random(seed);
    const int64_t top = bits == 8 ? 255 : 65535;
    std::uniform_int_distribution<int64_t> sample(0, top);
    std::vector<Rgb> colors = {{0, 0, 0},     {top, top, top}, {top, 0, 0},     {0, top, 0}, {0, 0, top}, {top, top, 0},
                               {0, top, top}, {top, 0, top},   {100, 100, 100}, {1, 0, 0},   {0, 0, 1}};
    // Braces evaluate from left to right, so red, green and blue are drawn in a fixed order and a
    // seed repeats the same colors with the same library.
    for (int i = 0; i < count; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    return colors;
}

// An odd width, so that rows do not end on an even vector boundary: 39 pixels of 24 bits are 117
// bytes. RegionLimitsTheWrittenPixels also relies on it to turn a color's index into x and y.
constexpr int32_t kWidth = 39;

int32_t Tint(BitmapDescriptor* bitmap, int32_t angleA, int32_t angleB) {
    return Px_AdjustBitmapTint(bitmap, angleA, angleB);
}

// ---- The formulas over many colors ---------------------------------------------------

struct ShiftCase {
    const char* name;
    // Both shifts are in hundredths of a degree, so 4500 is 45 degrees and 18000 a half turn.
    int32_t angleA;
    int32_t angleB;
};
// GoogleTest finds this overload by argument lookup and prints the case name in a failure message
// instead of the bytes of the struct.
void PrintTo(const ShiftCase& c, std::ostream* out) { *out << c.name; }

class TintFormulaTest : public ::testing::TestWithParam<std::tuple<ShiftCase, int32_t>> {};

TEST_P(TintFormulaTest, FollowsTheOracle) {
    const auto& [c, bitsPerPixel] = GetParam();
    const int bits = bitsPerPixel >= 48 ? 16 : 8;
    const std::vector<Rgb> colors = Colors(bits, 8, 3000);
    TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth);
    ASSERT_EQ(Tint(bitmap.get(), c.angleA, c.angleB), StatusSuccess);
    // c is a structured binding, which a lambda could not capture by name before C++20; the init
    // capture makes a reference to it that the lambda can hold.
    ExpectColors(colors, ColorsOf(bitmap, colors.size()),
                 [&, &c = c](Rgb x) { return TintOracle(bits, c.angleA, c.angleB, x); });
    // Formats with a fourth sample must keep it, as the turn concerns only the three colors.
    if (SamplesOf(bitmap.get()) == 4) {
        for (const Pixel& p : bitmap.Pixels()) ASSERT_EQ(p.samples[3], kFourthSample);
    }
}

// A half turn brings an angle back to itself through the fold, as in 3000 + 18000 - 18000. The
// exception is 9000 - 18000 = -9000, which stays negative. These cases therefore show the rounding
// of the way there and back, including red from a negative sine.
INSTANTIATE_TEST_SUITE_P(Shifts, TintFormulaTest,
                         ::testing::Combine(::testing::Values(ShiftCase{"BOnly", 0, 4500}, ShiftCase{"AOnly", 2000, 0},
                                                              ShiftCase{"Both", -3000, 1500}, ShiftCase{"Small", 1, -1},
                                                              ShiftCase{"HalfTurns", 18000, -18000},
                                                              ShiftCase{"HalfTurnsBack", -18000, 18000}),
                                            ::testing::Values(24, 32, 48, 64)),
                         [](const auto& info) {
                             // Names such as BOnlyBits24 keep the 24 combinations apart;
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores.
                             return std::string(std::get<0>(info.param).name) + "Bits" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- Hand-derived colors ---------------------------------------------------------------

struct HandCase {
    const char* name;
    int32_t bitsPerPixel;
    int32_t angleA;
    int32_t angleB;
    Rgb input;
    Rgb want;
};
void PrintTo(const HandCase& c, std::ostream* out) { *out << c.name; }

class TintHandTest : public ::testing::TestWithParam<HandCase> {};

// The wanted colors are literals and not results of TintOracle, so an error that the oracle and
// the operation had in common would still show here.
TEST_P(TintHandTest, GivesTheWorkedOutColor) {
    const HandCase& c = GetParam();
    TestBitmap bitmap = ColorBitmap({c.input}, c.bitsPerPixel, kWidth);
    ASSERT_EQ(Tint(bitmap.get(), c.angleA, c.angleB), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 1)[0], c.want);
}

INSTANTIATE_TEST_SUITE_P(Colors, TintHandTest,
                         ::testing::Values(
                             // Magnitude 173, A = 5473, B = 4500 + 4500 = 9000: cos B is about 0,
                             // blue = trunc(cos(54.73 degrees) x 173 + 0.5) = 100, green =
                             // trunc(sqrt(173^2 - 100^2)) = 141.
                             HandCase{"GrayLosesItsRed", 24, 0, 4500, {100, 100, 100}, {0, 141, 100}},
                             // Magnitude 44514, the same angles: blue = trunc(0.577430 x 44514 +
                             // 0.5) = 25704, green = trunc(sqrt(44514^2 - 25704^2)) = 36342.
                             HandCase{"WordGrayLosesItsRed", 48, 0, 4500, {25700, 25700, 25700}, {0, 36342, 25704}},
                             // Pure blue: A = 0, so B plays no part; A + 9000 lays it on red.
                             HandCase{"BlueTurnedOntoRed", 24, 9000, 0, {0, 0, 255}, {255, 0, 0}},
                             // Pure red: A = 9000, B = 0; B + 9000 lays it on green (red keeps
                             // trunc(cos(89.99999 degrees) x 255 + 0.5) = 0).
                             HandCase{"RedTurnedOntoGreen", 24, 0, 9000, {255, 0, 0}, {0, 255, 0}},
                             // A = 9000 - 9000 = 0 folds nothing: everything is blue.
                             HandCase{"RedTurnedOntoBlue", 24, -9000, 0, {255, 0, 0}, {0, 0, 255}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tint, AngleCarriedPastARightAngleMirrorsTheVector) {
    // A + 2000 beyond 9000 folds to A - 16000: for A = 8000 that is -8000,
    // whose cosine gives the blue of 8000; blue depends on A alone, so a
    // shift of B alone gives the same blue.
    std::vector<Rgb> colors;
    // Searches a coarse grid of red and green with every blue level for colors whose truncated
    // angle A is exactly 8000, and stops collecting at 200.
    for (int64_t r = 0; r < 256; r += 3) {
        for (int64_t g = 0; g < 256; g += 3) {
            for (int64_t b = 0; b < 256 && colors.size() < 200; ++b) {
                if (SphericalOf(443, {r, g, b}).angleA == 8000) colors.push_back({r, g, b});
            }
        }
    }
    // Guards the comparison below: with too few colors found, the loop would pass while showing
    // little or nothing.
    ASSERT_GE(colors.size(), 100u);
    TestBitmap folded = ColorBitmap(colors, 24, kWidth);
    TestBitmap plain = ColorBitmap(colors, 24, kWidth);
    ASSERT_EQ(Tint(folded.get(), 2000, 0), StatusSuccess);
    // A shift of 0 and 0 would return without converting anything, so B is shifted by 1 to send
    // these pixels through the same rounding of blue.
    ASSERT_EQ(Tint(plain.get(), 0, 1), StatusSuccess);
    const std::vector<Rgb> a = ColorsOf(folded, colors.size()), b = ColorsOf(plain, colors.size());
    // Only blue can be compared. Red comes from the sine, which is negative for -8000 and rounds
    // differently, and B differs between the two bitmaps.
    for (size_t i = 0; i < colors.size(); ++i) EXPECT_EQ(a[i].blue, b[i].blue) << colors[i];
}

// Gray bitmaps are refused for other shifts, but two zero shifts succeed before that check and
// must leave both pixels and palette alone.
TEST(Tint, NoShiftChangesNothingEvenOnGray) {
    for (const auto& [bits, order] : {std::pair{24, OrderBgr}, std::pair{8, OrderGray}, std::pair{4, OrderBgr}}) {
        TestBitmap bitmap(5, 3, bits, uint32_t(order));
        // Only the 24-bit bitmap is filled; the other two are compared with whatever they held
        // after construction.
        if (order != OrderGray && bits > 8) bitmap.SetPixels(std::vector<Pixel>(15, Bgr(9, 80, 200)));
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        const std::vector<Rgb> palette = bits <= 8 ? PaletteOf(bitmap.get()) : std::vector<Rgb>{};
        EXPECT_EQ(Tint(bitmap.get(), 0, 0), StatusSuccess) << bits;
        EXPECT_EQ(bitmap.StoredBytes(), before) << bits;
        if (bits <= 8) {
            EXPECT_EQ(PaletteOf(bitmap.get()), palette) << bits;
        }
    }
}

// ---- Checks --------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    Mutation mutation;
    int32_t angleA;
    int32_t angleB;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class TintCheckTest : public ::testing::TestWithParam<CheckCase> {};

// Each case applies one mutation to a 24-bit bitmap and expects one status. Where an input breaks
// two rules, the status shows which check runs first.
TEST_P(TintCheckTest, FailsInOrderAndChangesNothing) {
    const CheckCase& c = GetParam();
    ExpectCheck(
        c.mutation, 24, [&](BitmapDescriptor* bitmap) { return Tint(bitmap, c.angleA, c.angleB); }, c.want);
}

// An angle of 99999 would give StatusInvalidParameter by itself, so another status proves an
// earlier check. Together the rows fix the order: null, struct size, 32-bit gray, signed data,
// angle ranges, the early success without a shift, and last the refusal of gray. The ranges
// include 18000 and -18000.
INSTANTIATE_TEST_SUITE_P(
    Order, TintCheckTest,
    ::testing::Values(CheckCase{"NullBitmap", Mutation::Null, 99999, 0, StatusNullPointer},
                      CheckCase{"StructSize", Mutation::StructSize, 99999, 0, StatusInvalidStructSize},
                      CheckCase{"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, 0, 0, StatusInvalidStructSize},
                      CheckCase{"Gray32", Mutation::Gray32, 99999, 0, StatusGray32NotSupported},
                      CheckCase{"Gray32BeforeSigned", Mutation::Gray32AndSigned, 100, 0, StatusGray32NotSupported},
                      CheckCase{"SignedBeforeRanges", Mutation::Signed, 99999, 0, StatusSignedNotSupported},
                      CheckCase{"AngleAAbove", Mutation::None, 18001, 0, StatusInvalidParameter},
                      CheckCase{"AngleABelow", Mutation::None, -18001, 0, StatusInvalidParameter},
                      CheckCase{"AngleBAbove", Mutation::None, 0, 18001, StatusInvalidParameter},
                      CheckCase{"AngleBBelow", Mutation::None, 0, -18001, StatusInvalidParameter},
                      CheckCase{"RangeBeforeGray", Mutation::Gray8, 18001, 0, StatusInvalidParameter},
                      CheckCase{"Gray8", Mutation::Gray8, 100, 0, StatusInvalidBitmapKind},
                      CheckCase{"Gray16", Mutation::Gray16, 0, -100, StatusInvalidBitmapKind},
                      CheckCase{"NoShiftBeforeGray", Mutation::Gray16, 0, 0, StatusSuccess},
                      CheckCase{"LimitsAccepted", Mutation::None, -18000, 18000, StatusSuccess}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Paths and regions ------------------------------------------------------------------------

TEST(TintPaths, PaletteAndRowsAgree) {
    const std::vector<Rgb> colors = Colors(8, 5, 245);  // 256 entries
    TestBitmap paletted = PaletteBitmap(colors);
    TestBitmap rows = ColorBitmap(colors, 24, kWidth);
    // Kept to show that without a region the operation recolors the palette entries and leaves the
    // stored indices alone.
    const std::vector<uint8_t> indices = paletted.StoredBytes();
    ASSERT_EQ(Tint(paletted.get(), 1200, -2500), StatusSuccess);
    ASSERT_EQ(Tint(rows.get(), 1200, -2500), StatusSuccess);
    // Entry i of the palette and pixel i of the rows began as the same color, so equal results
    // mean that both paths use the same arithmetic.
    EXPECT_EQ(PaletteOf(paletted.get()), ColorsOf(rows, colors.size()));
    EXPECT_EQ(paletted.StoredBytes(), indices);
}

TEST(TintPaths, PaletteBitmapWithARegionTakesTheRows) {
    const std::vector<Rgb> colors = Colors(8, 5, 245);
    TestBitmap bitmap = PaletteBitmap(colors);
    // Covers the first 128 of the 256 pixels. Pixels outside share the palette, so recoloring it
    // would change them too; the pixels inside must get new indices instead.
    bitmap.SetRegion({0, 0, 16, 8});
    const std::vector<Pixel> before = bitmap.Pixels();
    ASSERT_EQ(Tint(bitmap.get(), 0, 4500), StatusSuccess);
    EXPECT_EQ(PaletteOf(bitmap.get()), colors) << "the palette stays";
    const std::vector<Pixel> after = bitmap.Pixels();
    // Asks only that something inside the region changed. The palette limits which colors can be
    // stored, so the exact turned colors cannot be expected here.
    EXPECT_NE(std::vector<Pixel>(after.begin(), after.begin() + 128),
              std::vector<Pixel>(before.begin(), before.begin() + 128));
    EXPECT_EQ(std::vector<Pixel>(after.begin() + 128, after.end()),
              std::vector<Pixel>(before.begin() + 128, before.end()));
}

TEST(TintPaths, PaletteRegionThroughTheIndexTableAsThroughTheRows) {
    // Colors with repeats, so that entries share a nearest color.
    std::vector<Rgb> colors = Colors(8, 11, 245);
    // Copies entry 0 to 3, 7 to 10, 14 to 17 and so on, which leaves pairs of indices with the
    // same color.
    for (size_t i = 3; i < colors.size(); i += 7) colors[i] = colors[i - 3];
    // Builds a new bitmap on every call, because the operation overwrites its input and both ways
    // must start from the same pixels.
    const auto make = [&colors] {
        TestBitmap bitmap = PaletteBitmap(colors);
        TestBitmap mask(16, 16, 8, OrderGray);
        for (int32_t y = 0; y < 16; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                // Takes three of every five pixels in a row and shifts the pattern from row to
                // row, so the pixels inside come in runs of one or two. The row offset uses
                // bytesPerLine, not the width, because rows may be padded.
                static_cast<uint8_t*>(mask->imageData)[y * mask->bytesPerLine + x] = (x * 3 + y) % 5 < 3 ? 1 : 0;
            }
        }
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a lambda that
        // returns a bitmap cannot do.
        EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
        return bitmap;
    };
    for (const auto& [angleA, angleB] : {std::pair{0, 4500}, std::pair{-3000, 1500}, std::pair{18000, -18000}}) {
        SCOPED_TRACE(std::to_string(angleA) + ", " + std::to_string(angleB));
        fast::ExpectSameBothWays(make,
                                 [a = angleA, b = angleB](BitmapDescriptor* bitmap) { return Tint(bitmap, a, b); });
    }
}

TEST(TintPaths, RegionLimitsTheWrittenPixels) {
    const std::vector<Rgb> colors = Colors(16, 3, 190);
    // The bottom-left view checks that mask, colors and pixels agree on which row is which when
    // the image is not seen from the top.
    TestBitmap bitmap = ColorBitmap(colors, 64, kWidth, ViewBottomLeft);
    TestBitmap mask(kWidth, bitmap->height, 8, OrderGray);
    auto* bits = static_cast<uint8_t*>(mask->imageData);
    // Leaves out the whole first row, three columns on the left, those from 33 on, and every third
    // diagonal: (4, 1) is inside as 5 % 3 = 2, while (5, 1) is outside as 6 % 3 = 0.
    const auto inside = [](int32_t x, int32_t y) { return y >= 1 && x >= 3 && x < 33 && (x + y) % 3 != 0; };
    for (int32_t y = 0; y < mask->height; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) bits[y * mask->bytesPerLine + x] = inside(x, y) ? 1 : 0;
    }
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    ASSERT_EQ(Tint(bitmap.get(), -700, 3100), StatusSuccess);
    const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        const int32_t x = int32_t(i) % kWidth, y = int32_t(i) / kWidth;
        // Pixels outside must keep their exact input; sending them through the form with no turn
        // could already change them by rounding.
        EXPECT_EQ(after[i], inside(x, y) ? TintOracle(16, -700, 3100, colors[i]) : colors[i]) << x << "," << y;
    }
}

TEST(TintPaths, MakesNoProgressCalls) {
    TestBitmap bitmap = ColorBitmap(Colors(8, 1, 100), 24, kWidth);
    // Lives across both calls, so a progress report from either the row path or the palette path
    // would be recorded.
    CallbackRecorder recorder(1, 0);
    EXPECT_EQ(Tint(bitmap.get(), 100, 100), StatusSuccess);
    TestBitmap paletted = PaletteBitmap(Colors(8, 1, 100));
    EXPECT_EQ(Tint(paletted.get(), 100, 100), StatusSuccess);
    EXPECT_TRUE(recorder.percents().empty());
}

// ---- The approximations and their bands --------------------------------------------------

// The double polynomial against long double asin over a dense sweep, with and
// without fused multiply-adds.
TEST(TintApproximations, AsinPolynomialStaysWithinItsBound) {
    constexpr int kDegree = sizeof kAsinCoefficients / sizeof kAsinCoefficients[0] - 1;
    // Horner's scheme in z = s squared, from the highest coefficient down. The result is s + s x z
    // x p, so the small correction is added to s last and the rounding error stays small near 0.
    const auto evaluate = [](double s, bool fused) {
        const double z = s * s;
        double p = kAsinCoefficients[kDegree];
        for (int i = kDegree - 1; i >= 0; --i)
            p = fused ? std::fma(p, z, kAsinCoefficients[i]) : p * z + kAsinCoefficients[i];
        return fused ? std::fma(s * z, p, s) : s * z * p + s;
    };
    // The full sweep takes two million steps; when the cube is thinned out by a larger kCubeStep,
    // this sweep is thinned out with it.
    const int steps = fast::kCubeStep == 1 ? 2000000 : 200000;
    long double worst = 0;
    for (int k = 0; k <= steps; ++k) {
        // Runs from one end of the allowed argument range to the other, both ends included, since
        // a polynomial fit is often worst there.
        const double s = -kAsinArgumentLimit + 2 * kAsinArgumentLimit * k / steps;
        for (const bool fused : {true, false}) {
            worst = std::max(worst, std::fabs(static_cast<long double>(evaluate(s, fused)) - asinl(s)));
        }
    }
    EXPECT_LE(worst, kAsinErrorBound);
}

// The float cosine and sine of every turned angle, with and without fused
// multiply-adds, against the doubles of the way back: times the largest
// magnitude, far inside the rounding band.
TEST(TintApproximations, FloatCosineAndSineOfEveryTurnedAngle) {
    // Takes the coefficients by reference to the array, so that sizeof still sees the whole array
    // and the count follows from it. A pointer parameter would give a wrong count.
    const auto evaluate = [](const auto& coefficients, float z, bool fused) {
        constexpr size_t kCount = sizeof coefficients / sizeof coefficients[0];
        float p = coefficients[kCount - 1];
        for (size_t i = kCount - 1; i-- > 0;) p = fused ? std::fma(p, z, coefficients[i]) : p * z + coefficients[i];
        return p;
    };
    double worst = 0;
    // Covers each whole hundredth of a degree that Folded can return, so the error found is the
    // largest one and not a sample.
    for (int32_t angle = -9000; angle <= 9000; ++angle) {
        const double radians = angle * kPi / 18000;
        // The angle is scaled in float, so the error of this product is part of what is measured
        // against the double cosine and sine.
        const float t = static_cast<float>(angle) * static_cast<float>(kPi / 18000.0);
        for (const bool fused : {true, false}) {
            const float z = t * t;
            worst = std::max(worst, std::fabs(evaluate(kCosCoefficientsF, z, fused) - std::cos(radians)));
            worst = std::max(worst, std::fabs(t * evaluate(kSinCoefficientsF, z, fused) - std::sin(radians)));
        }
    }
    // A product of two such values with the magnitude, and two float roundings of it.
    EXPECT_LE((2 * worst + 2 * 6e-8) * 443 + 2 * 3e-5, kQuickRoundingBand / 2) << worst;
}

// The float angle A of every 8-bit color the 8-bit rows compute (the blue,
// half-way and on-axis colors are exact and skipped) against the formula's
// angle before its truncation, less the float's whole pivot, on every
// instruction set: within half the band.
TEST(TintApproximations, FloatAngleOfEveryColorWithinHalfTheBand) {
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    if (names.empty()) GTEST_SKIP() << "SIMD is not built in";
    std::vector<float> blue(65536), green(65536), red(65536), pivot(65536), relative(65536);
    for (int32_t i = 0; i < 65536; ++i) {
        // One call covers all red-green pairs for one blue level: entry 1000 has green 3 and red
        // 232.
        green[i] = static_cast<float>(i / 256);
        red[i] = static_cast<float>(i % 256);
    }
    double worst = 0;
    for (size_t target = 0; target < names.size(); ++target) {
        SCOPED_TRACE(names[target]);
        px::testing::ForceSimdTarget(static_cast<int32_t>(target));
        for (int32_t b = 1; b < 256; b += fast::kCubeStep) {
            std::fill(blue.begin(), blue.end(), static_cast<float>(b));
            testing::TintQuickAnglesA(blue.data(), green.data(), red.data(), 65536, pivot.data(), relative.data());
            for (int32_t i = 0; i < 65536; ++i) {
                const int64_t g = i / 256, r = i % 256, q = r * r + g * g;
                // Skips pure blue, where A is 0, and colors whose red-green part is as long as
                // blue, where A is exactly 4500. Red 3, green 4, blue 5 is one: 9 + 16 = 25.
                if (q == 0 || q == int64_t{b} * b) continue;
                const double length = std::sqrt(static_cast<double>(q + int64_t{b} * b));
                const double want = std::acos(std::min(1.0, b / length)) * 18000 / kPi;
                // Both pivots are whole numbers that a float holds exactly, so comparing with ==
                // is right here.
                ASSERT_TRUE(pivot[i] == 2250 || pivot[i] == 6750) << pivot[i];
                // The float is compared as a distance from its pivot. Near 6750 floats are about
                // 0.0005 apart, so a whole angle in float would lose digits that the small
                // remainder keeps.
                worst = std::max(worst, std::fabs(relative[i] - (want - pivot[i])));
            }
        }
        px::testing::ForceSimdTarget(-1);
    }
    EXPECT_LE(worst, kQuickAngleBand / 2) << worst;
    // Writes the measured error to the test report, where a shrinking margin can be seen before
    // the bound fails.
    RecordProperty("LargestFloatAngleError", std::to_string(worst));
}

// The 8-bit rows with every red-green pair marked open: each pixel whose
// turned sin A' is not 0 must reach the doubles through the rounding band
// (the rows take their cos B' from nowhere else), the others are right as
// they stand; every instruction set, against the oracle.
struct OracleShifts {
    // Handed to OraclePixel8 through the untyped context pointer; the object must outlive the row
    // calls that use it.
    int32_t angleA, angleB;
};

// The exact fallback for one pixel stored as blue, green, red. The new color is complete before
// the first byte is written, since input and output are the same three bytes.
void OraclePixel8(const void* context, uint8_t* pixel) {
    const auto& s = *static_cast<const OracleShifts*>(context);
    const Rgb c = TintOracle(8, s.angleA, s.angleB, {pixel[2], pixel[1], pixel[0]});
    pixel[0] = uint8_t(c.blue), pixel[1] = uint8_t(c.green), pixel[2] = uint8_t(c.red);
}

TEST(TintApproximations, OpenRedGreenPairsGoToTheDoubles) {
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    if (names.empty()) GTEST_SKIP() << "SIMD is not built in";
    // A shift of A by 500 turns every A of 8500 to 0, whose sine is 0.
    const OracleShifts shifts{500, 1000};
    // Indexed by a color's angle before the shift; the entries already hold the shift and the
    // fold. With a shift of 500, cosA[8501] is the cosine of -8999, because 9001 folds once.
    std::vector<double> cosA(kTintAngleEntries), sinA(kTintAngleEntries), cosB(kTintAngleEntries);
    for (int32_t angle = 0; angle < kTintAngleEntries; ++angle) {
        cosA[angle] = std::cos(Folded(angle, shifts.angleA) * kPi / 18000);
        sinA[angle] = std::sin(Folded(angle, shifts.angleA) * kPi / 18000);
        cosB[angle] = std::cos(Folded(angle, shifts.angleB) * kPi / 18000);
    }
    // One entry for each of the 256 x 256 red-green pairs, all marked open, so no pair offers a
    // ready cosine.
    const std::vector<float> open(65536, kRedGreenOpen);
    // The parameters only point at the tables and the shifts, which have to stay alive during the
    // row calls. exact16 can be null because this test calls row8 alone.
    const TintFastParams params{.shiftA = shifts.angleA,
                                .shiftB = shifts.angleB,
                                .cosA = cosA.data(),
                                .sinA = sinA.data(),
                                .cosB = cosB.data(),
                                .redGreenCosB = open.data(),
                                .maxMagnitude = 443,
                                .maxSample = 255,
                                .exact8 = &OraclePixel8,
                                .exact16 = nullptr,
                                .context = &shifts};
    std::vector<uint8_t> row(3 * 65536);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        px::testing::ForceSimdTarget(static_cast<int32_t>(i));
        // Chosen inside the loop, after the target has been forced; kernels picked earlier would
        // not follow the change.
        const TintRowKernels kernels = ChooseTintRowKernels();
        for (const int32_t blue : {1, 90, 255}) {
            for (size_t k = 0; k < 65536; ++k) {
                // Refilled for each blue level, because row8 turns the pixels in place. The low
                // byte of k is red and the high byte green.
                row[3 * k] = uint8_t(blue), row[3 * k + 1] = uint8_t(k >> 8), row[3 * k + 2] = uint8_t(k);
            }
            kernels.row8(params, row.data(), 3, 65536);
            for (size_t k = 0; k < 65536; ++k) {
                // The input color is rebuilt from k, as the row now holds results.
                const Rgb want = TintOracle(8, shifts.angleA, shifts.angleB, {int64_t(k & 255), int64_t(k >> 8), blue});
                ASSERT_EQ((Rgb{row[3 * k + 2], row[3 * k + 1], row[3 * k]}), want) << blue << " " << k;
            }
        }
        px::testing::ForceSimdTarget(-1);
    }
}

// ---- Fast rows against the exact formula -----------------------------------------------

// Both ways over the cube: the forward angles depend on the color alone, so
// every band of the way there is checked for every 8-bit color; the way back
// for each setting. 32-bit pixels take every 15th blue level.
struct FastCase {
    const char* name;
    int32_t angleA;
    int32_t angleB;
};
void PrintTo(const FastCase& c, std::ostream* out) { *out << c.name; }

class TintFastTest : public ::testing::TestWithParam<FastCase> {};

// Runs the operation over the 8-bit cube both ways and requires equal results. With kCubeStep at 1
// the 24-bit run holds every color, while the 32-bit run is thinned because it mainly checks the
// other pixel size.
TEST_P(TintFastTest, EveryColorOfTheCubeAsTheFormula) {
    const FastCase& c = GetParam();
    const auto tint = [&c](BitmapDescriptor* bitmap) { return Tint(bitmap, c.angleA, c.angleB); };
    fast::ExpectSameBothWays([] { return fast::CubeBitmap(24, fast::kCubeStep); }, tint);
    fast::ExpectSameBothWays([] { return fast::CubeBitmap(32, std::max(fast::kCubeStep, 15)); }, tint);
}

TEST_P(TintFastTest, SixteenBitSweepAsTheFormula) {
    const FastCase& c = GetParam();
    // Both steps divide 65535 evenly, as 771 x 85 and 4369 x 15, so a sweep from 0 can end exactly
    // on the largest sample.
    const std::vector<uint16_t> levels = fast::SweepLevels(fast::kCubeStep == 1 ? 771 : 4369);
    for (const int32_t bitsPerPixel : {48, 64}) {
        SCOPED_TRACE(bitsPerPixel);
        fast::ExpectSameBothWays([&] { return fast::SweepBitmap(bitsPerPixel, levels, 1001); },
                                 [&c](BitmapDescriptor* bitmap) { return Tint(bitmap, c.angleA, c.angleB); });
    }
}

// Every instruction set built in and run here, the best included (its own
// rounding, and without fused multiply-adds on the older ones): the whole
// cube at 24 bits, every 15th blue level at 32 bits, and an odd width.
TEST(TintFastTargets, EveryInstructionSetAsTheFormula) {
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    if (names.empty()) GTEST_SKIP() << "SIMD is not built in";
    const auto tint = [](BitmapDescriptor* bitmap) { return Tint(bitmap, -3000, 1500); };
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        px::testing::ForceSimdTarget(static_cast<int32_t>(i));
        fast::ExpectSameBothWays([] { return fast::CubeBitmap(24, fast::kCubeStep); }, tint);
        fast::ExpectSameBothWays([] { return fast::CubeBitmap(32, std::max(fast::kCubeStep, 15)); }, tint);
        // Picks the second shared geometry case by its position, so reordering that list would
        // change what is tested here.
        fast::ExpectSameBothWays([] { return fast::GeometryBitmap(fast::ColorGeometryCases()[1]); }, tint);
        px::testing::ForceSimdTarget(-1);
    }
}

class TintFastGeometry : public ::testing::TestWithParam<fast::GeometryCase> {};

// The shifts 500 and 1000 fold A only above 8500 and B only above 8000, so a bitmap can hold both
// folded and unfolded angles.
TEST_P(TintFastGeometry, AsTheFormula) {
    fast::ExpectSameBothWays([] { return fast::GeometryBitmap(GetParam()); },
                             [](BitmapDescriptor* bitmap) { return Tint(bitmap, 500, 1000); });
}

INSTANTIATE_TEST_SUITE_P(Cases, TintFastGeometry, ::testing::ValuesIn(fast::ColorGeometryCases()),
                         CaseName<fast::GeometryCase>);

// In Odd, A + 12345 is past 9000 for every A and folds to A - 5655, from -5655 to 3345, while B -
// 777 lies between -777 and 8223 and does not fold.
INSTANTIATE_TEST_SUITE_P(Settings, TintFastTest,
                         ::testing::Values(FastCase{"Bench", 500, 1000}, FastCase{"BOnly", 0, 4500},
                                           FastCase{"Both", -3000, 1500}, FastCase{"Small", 1, -1},
                                           FastCase{"HalfTurns", 18000, -18000}, FastCase{"Odd", 12345, -777}),
                         CaseName<FastCase>);

// ---- Failures on the way ------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;  // 8: a palette bitmap
    bool region;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class TintFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Builds the bitmap and its region first and arms the failure last, so that only the operation
// itself can meet it and not the setup. Every call starts from a new bitmap.
int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap =
        c.bitsPerPixel == 8 ? PaletteBitmap(Colors(8, 2, 50)) : ColorBitmap(Colors(8, 2, 100), c.bitsPerPixel, kWidth);
    if (c.region) bitmap.SetRegion({2, 1, 12, 3});
    arm();
    return Tint(bitmap.get(), 500, -500);
}

TEST_P(TintFailureTest, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

INSTANTIATE_TEST_SUITE_P(Paths, TintFailureTest,
                         ::testing::Values(FailureCase{"Rows", 24, false}, FailureCase{"WordRowsInARegion", 48, true},
                                           FailureCase{"Palette", 8, false},
                                           FailureCase{"PaletteRowsInARegion", 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fixture of its own, so that it can have its own list of cases. The palette bitmap without a
// region is left out, since that path changes only the palette and leaves the pixel rows alone.
class TintRowFailureTest : public TintFailureTest {};

TEST_P(TintRowFailureTest, RowFailuresPassThrough) {
    // Lets each kind of row call fail in turn; ExpectRowFailures judges the status that RunOn
    // returns.
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TintRowFailureTest,
                         ::testing::Values(FailureCase{"Rows", 24, false}, FailureCase{"WordRowsInARegion", 48, true},
                                           FailureCase{"PaletteRowsInARegion", 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace px::test
