// Target sampling: curve levels worked out by hand for the three shapes at
// 8 and 16 bits, every level against curves written here from their
// formulas, the modes, gray levels and 16-bit gray colors, nothing done for
// equal colors, the palette path with its progress and its agreement with
// the rows, regions, check order, allocation and row failures, the fast
// table kernels against the plain ones, and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "platform/FastPaths.h"
#include "platform/Threads.h"
#include "pxcolor_correction.h"

namespace px::test {
namespace {

using hue::ColorBitmap;
using hue::ColorsOf;
using hue::ExpectCheck;
using hue::kFourthSample;
using hue::Mutation;
using hue::PaletteBitmap;
using hue::PaletteOf;
using hue::Rgb;

// The curve choice is a bit that is combined by OR with one mode value, as in SampleTargetRed |
// kBlack. The check cases below show that a call without a curve, with 0x40 in its place, or with
// a stray bit such as 0x100, is refused.
constexpr uint32_t kWhite = SampleCurveWhiteKept;
constexpr uint32_t kBoth = SampleCurveBothKept;
constexpr uint32_t kBlack = SampleCurveBlackKept;

// The level sits in the low 16 bits under the SampleGrayLevel mark, so level16 must be at most
// 65535. A 16-bit bitmap uses the whole level and an 8-bit one only its high byte: 0x80FF counts
// as 0x80.
uint32_t GrayLevelColor(uint32_t level16) { return uint32_t{SampleGrayLevel} | level16; }

// ---- Oracle ------------------------------------------------------------------------------

// Level i on the curve through (s, t), levels 0 to top.
int64_t CurveOracle(uint32_t curve, int64_t s, int64_t t, int64_t top, int64_t i) {
    // Equal sample and target mean the identity for all three shapes. Returning here also keeps s
    // == t == 0 and s == t == top away from the special cases below.
    if (s == t) return i;
    // The value is held within 0 to top first and its fraction dropped after that, so 187.997
    // gives 187 and a negative value gives 0.
    const auto limit = [top](double v) { return int64_t(std::trunc(std::min(std::max(v, 0.0), double(top)))); };
    if (curve == kWhite) {
        // With the sample at the top the divisor top - s would be 0; every level then becomes top.
        if (s == top) return top;
        // Only the scaled distance is rounded up, before t is added. Below the sample that
        // distance is negative: for 200 -> 30 level 199 gives ceil(-225 / 55) = -4, so 26, while
        // level 0 falls far below zero and is limited to 0.
        return limit(std::ceil(double(i - s) * double(top - t) / double(top - s)) + double(t));
    }
    if (curve == kBlack) {
        // A sample of 0 would divide by zero. Black stays black and every other level goes to the
        // top.
        if (s == 0) return i == 0 ? 0 : top;
        // Integer division of values that are not negative truncates, as in 64 x 255 / 128 =
        // 127.5, which gives 127. Levels above the sample can pass the top, hence the minimum.
        return std::min(i * t / s, top);
    }
    // The lower piece adds the full shift t - s at the sample and fades it with the square of i,
    // so 0 stays 0. With s == 0 only level 0 comes in here, and it must return before the division
    // by s x s.
    if (i < s || i == 0) return s == 0 ? 0 : limit(double(i) + double(i * i) * double(t - s) / double(s * s));
    // Only i == top is left when the sample is the top, and it stays there; the upper piece would
    // divide by zero. For 255 -> 120 level 254 thus drops to 120 while 255 remains 255.
    if (s == top) return top;
    // The upper piece mirrors the lower one: the shift is whole at i == s, which gives exactly t,
    // and gone at the top. For 0 -> 120 level 1 gives 1 + 254^2 x 120 / 255^2 = 120.06, so 120.
    return limit(double(i) + double((top - i) * (top - i)) * double(t - s) / double((top - s) * (top - s)));
}

// ---- Curve levels by hand -----------------------------------------------------------------

struct LevelCase {
    const char* name;
    int32_t bitsPerPixel;  // 24 or 48: the red channel carries the level (mode 1)
    uint32_t curve;
    // Either PX_RGB colors, where only red matters to this test, or gray levels from
    // GrayLevelColor.
    uint32_t sample, target;
    // The red level before the call, at the bitmap's own depth: up to 255 for 24 bits per pixel
    // and up to 65535 for 48.
    int64_t level;
    int64_t want;
};
// GoogleTest finds PrintTo by argument lookup and prints the case's name in its messages instead
// of a dump of the struct's bytes.
void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

class SampleTargetLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(SampleTargetLevelTest, RedTakesTheWorkedLevel) {
    const LevelCase& c = GetParam();
    // A single pixel holds the level in red. The 7 and 9 are there to show that green and blue
    // pass through the red mode unchanged.
    TestBitmap bitmap = ColorBitmap({{c.level, 7, 9}}, c.bitsPerPixel, 1);
    ASSERT_EQ(Px_SampleTargetBitmap(bitmap.get(), c.sample, c.target, SampleTargetRed | c.curve), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 1)[0], (Rgb{c.want, 7, 9}));
}

// These results come from the arithmetic in the comments and not from CurveOracle, so a mistake
// that the oracle and the library shared would still show up here.
INSTANTIATE_TEST_SUITE_P(
    Hand, SampleTargetLevelTest,
    ::testing::Values(
        // Black kept, 128 -> 255: i x 255 / 128, truncated, at most 255.
        LevelCase{"BlackKeptOne", 24, kBlack, PX_RGB(128, 0, 0), PX_RGB(255, 0, 0), 1, 1},
        LevelCase{"BlackKeptHalfway", 24, kBlack, PX_RGB(128, 0, 0), PX_RGB(255, 0, 0), 64, 127},
        LevelCase{"BlackKeptHundred", 24, kBlack, PX_RGB(128, 0, 0), PX_RGB(255, 0, 0), 100, 199},
        LevelCase{"BlackKeptAtSample", 24, kBlack, PX_RGB(128, 0, 0), PX_RGB(255, 0, 0), 128, 255},
        LevelCase{"BlackKeptAboveLimited", 24, kBlack, PX_RGB(128, 0, 0), PX_RGB(255, 0, 0), 129, 255},
        // White kept, 0 -> 128: ceil(i x 127 / 255) + 128.
        LevelCase{"WhiteKeptZero", 24, kWhite, PX_RGB(0, 0, 0), PX_RGB(128, 0, 0), 0, 128},
        LevelCase{"WhiteKeptOneRoundsUp", 24, kWhite, PX_RGB(0, 0, 0), PX_RGB(128, 0, 0), 1, 129},
        LevelCase{"WhiteKeptMiddle", 24, kWhite, PX_RGB(0, 0, 0), PX_RGB(128, 0, 0), 128, 192},
        LevelCase{"WhiteKeptTop", 24, kWhite, PX_RGB(0, 0, 0), PX_RGB(128, 0, 0), 255, 255},
        // Both kept, 64 -> 128: 32 + 32^2 x 64 / 64^2 = 48; 63 + 3969 / 64 = 125.02;
        // 160 + 95^2 x 64 / 191^2 = 175.83.
        LevelCase{"BothKeptLowPiece", 24, kBoth, PX_RGB(64, 0, 0), PX_RGB(128, 0, 0), 32, 48},
        LevelCase{"BothKeptBelowSample", 24, kBoth, PX_RGB(64, 0, 0), PX_RGB(128, 0, 0), 63, 125},
        LevelCase{"BothKeptAtSample", 24, kBoth, PX_RGB(64, 0, 0), PX_RGB(128, 0, 0), 64, 128},
        LevelCase{"BothKeptHighPiece", 24, kBoth, PX_RGB(64, 0, 0), PX_RGB(128, 0, 0), 160, 175},
        LevelCase{"BothKeptTop", 24, kBoth, PX_RGB(64, 0, 0), PX_RGB(128, 0, 0), 255, 255},
        // Darkening, 128 -> 64: 64 - 16 = 48; 200 - 3025 x 64 / 16129 = 187.997.
        LevelCase{"BothKeptDarkLow", 24, kBoth, PX_RGB(128, 0, 0), PX_RGB(64, 0, 0), 64, 48},
        LevelCase{"BothKeptDarkHigh", 24, kBoth, PX_RGB(128, 0, 0), PX_RGB(64, 0, 0), 200, 187},
        // 16 bits with gray levels: 1000 x 65535 / 32768 = 1999.97; ceil(32767 / 65535) + 32768.
        LevelCase{"DeepBlackKept", 48, kBlack, GrayLevelColor(32768), GrayLevelColor(65535), 1000, 1999},
        LevelCase{"DeepWhiteKeptOne", 48, kWhite, GrayLevelColor(0), GrayLevelColor(32768), 1, 32769},
        LevelCase{"DeepWhiteKeptTop", 48, kWhite, GrayLevelColor(0), GrayLevelColor(32768), 65535, 65535},
        // Components at 16 bits are c x 257: 64 -> 128 is 16448 -> 32896, and
        // 8224 + 8224^2 x 16448 / 16448^2 = 12336.
        LevelCase{"DeepComponentsBothKept", 48, kBoth, PX_RGB(64, 0, 0), PX_RGB(128, 0, 0), 8224, 12336},
        // An 8-bit bitmap takes a gray level's high byte: 0x80 -> 0xFF.
        LevelCase{"GrayLevelHighByte", 24, kBlack, GrayLevelColor(0x80FF), GrayLevelColor(0xFF00), 64, 127}),
    CaseName<LevelCase>);

// ---- Every level against the oracle ----------------------------------------------------------

struct CurveCase {
    const char* name;
    uint32_t curve;
    // The added 100 gives the 16-bit sample a low byte that no widened 8-bit level has: 100
    // becomes 25800, not 25700. A sample of 0 becomes 100, so the cases from zero meet the s == 0
    // branches at 8 bits only.
    int64_t s, t;  // 8-bit levels; at 16 bits the gray levels s x 257 + 100 and t x 257
};
void PrintTo(const CurveCase& c, std::ostream* out) { *out << c.name; }

class SampleTargetCurveTest : public ::testing::TestWithParam<CurveCase> {};

// Gray bitmaps of every level (16 bits: a stepped sweep with both ends and
// the levels around the sample), corrected on their gray level.
TEST_P(SampleTargetCurveTest, GrayLevelsFollowTheFormula) {
    const CurveCase& c = GetParam();
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const int64_t top = deep ? 65535 : 255;
        // The limit matters for a sample of 255: 65535 + 100 is brought back to 65535, so the
        // cases from the top reach the s == top branches at 16 bits too.
        const int64_t s = deep ? std::min<int64_t>(c.s * 257 + 100, top) : c.s;
        const int64_t t = deep ? c.t * 257 : c.t;
        std::vector<int64_t> levels;
        // At 8 bits the step of 1 takes every level. At 16 bits the step of 97 ends at 675 x 97 =
        // 65475, which is why the top is added separately below.
        for (int64_t i = 0; i <= top; i += deep ? 97 : 1) levels.push_back(i);
        // The curve that keeps both ends changes its formula at the sample, so three levels on
        // each side are taken without gaps, cut off at 0 and top. Levels that appear twice do no
        // harm, as each has its own pixel.
        for (int64_t i = std::max<int64_t>(s - 3, 0); i <= std::min(s + 3, top); ++i) levels.push_back(i);
        levels.push_back(top);
        // One row with one pixel per level, so pixel k after the call belongs to levels[k].
        TestBitmap bitmap(int32_t(levels.size()), 1, deep ? 16 : 8, OrderGray);
        std::vector<Pixel> pixels;
        for (const int64_t i : levels) pixels.push_back(Gray(uint16_t(i)));
        bitmap.SetPixels(pixels);
        // A color with three equal components has exactly that gray level: (2 s + 5 s + s + 4) / 8
        // truncates to s. The 8-bit sweep can therefore hand s and t straight to the oracle.
        const uint32_t sample = deep ? GrayLevelColor(uint32_t(s)) : PX_RGB(s, s, s);
        const uint32_t target = deep ? GrayLevelColor(uint32_t(t)) : PX_RGB(t, t, t);
        ASSERT_EQ(Px_SampleTargetBitmap(bitmap.get(), sample, target, SampleTargetGreen | c.curve), StatusSuccess);
        const std::vector<Pixel> after = bitmap.Pixels();
        for (size_t k = 0; k < levels.size(); ++k) {
            // Asserting stops at the first wrong level; a broken curve would otherwise report
            // hundreds of them.
            ASSERT_EQ(after[k].samples[0], CurveOracle(c.curve, s, t, top, levels[k])) << "level " << levels[k];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SampleTargetCurveTest,
    ::testing::Values(CurveCase{"WhiteUp", kWhite, 100, 180}, CurveCase{"WhiteDown", kWhite, 200, 30},
                      CurveCase{"WhiteFromTop", kWhite, 255, 10}, CurveCase{"WhiteFromZero", kWhite, 0, 90},
                      CurveCase{"BlackUp", kBlack, 90, 250}, CurveCase{"BlackDown", kBlack, 240, 3},
                      CurveCase{"BlackFromZero", kBlack, 0, 70}, CurveCase{"BothUp", kBoth, 77, 201},
                      CurveCase{"BothDown", kBoth, 190, 20}, CurveCase{"BothFromZero", kBoth, 0, 120},
                      CurveCase{"BothFromTop", kBoth, 255, 120}, CurveCase{"BothToZero", kBoth, 128, 0}),
    CaseName<CurveCase>);

// ---- Modes, gray, nothing to do -----------------------------------------------------------------

std::vector<Rgb> Ramp(int64_t top) {
    std::vector<Rgb> colors;
    // Red rises, green falls and blue visits the same 64 levels in mixed order, since 37 is odd
    // and i x 37 % 64 repeats nothing. Each channel so holds both 0 and top, and swapped channels
    // would be noticed. With top 255, i = 1 gives (4, 250, 149).
    for (int64_t i = 0; i < 64; ++i) colors.push_back({i * top / 63, (63 - i) * top / 63, (i * 37 % 64) * top / 63});
    return colors;
}

struct ModeCase {
    const char* name;
    int32_t bitsPerPixel;
    // The mode alone; the test adds the curve that keeps both ends.
    uint32_t mode;
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class SampleTargetModeTest : public ::testing::TestWithParam<ModeCase> {};

// Sample (40, 80, 120) to target (60, 90, 100): each channel its own curve in
// mode 4, else only the mode's channel; a fourth sample kept.
TEST_P(SampleTargetModeTest, CorrectsTheModesChannels) {
    const ModeCase& c = GetParam();
    const bool deep = c.bitsPerPixel >= 48;
    // PX_RGB components are widened by 257 for 16-bit samples, so the oracle needs the same scale:
    // 40 -> 60 becomes 10280 -> 15420.
    const int64_t top = deep ? 65535 : 255, scale = deep ? 257 : 1;
    const std::vector<Rgb> colors = Ramp(top);
    TestBitmap bitmap = ColorBitmap(colors, c.bitsPerPixel, 16);
    ASSERT_EQ(Px_SampleTargetBitmap(bitmap.get(), PX_RGB(40, 80, 120), PX_RGB(60, 90, 100), c.mode | kBoth),
              StatusSuccess);
    // Modes are compared as whole numbers and not tested as bits: the mode for all channels is a
    // value of its own, not the three single ones put together.
    const bool red = c.mode == SampleTargetRed || c.mode == SampleTargetAll;
    const bool green = c.mode == SampleTargetGreen || c.mode == SampleTargetAll;
    const bool blue = c.mode == SampleTargetBlue || c.mode == SampleTargetAll;
    hue::ExpectColors(colors, ColorsOf(bitmap, colors.size()), [&](Rgb in) {
        // A channel outside the mode must come back exactly as it went in, although its sample and
        // target differ here as well.
        return Rgb{red ? CurveOracle(kBoth, 40 * scale, 60 * scale, top, in.red) : in.red,
                   green ? CurveOracle(kBoth, 80 * scale, 90 * scale, top, in.green) : in.green,
                   blue ? CurveOracle(kBoth, 120 * scale, 100 * scale, top, in.blue) : in.blue};
    });
    if (c.bitsPerPixel == 32 || c.bitsPerPixel == 64) {
        for (const Pixel& p : bitmap.Pixels()) EXPECT_EQ(p.samples[3], kFourthSample);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SampleTargetModeTest,
                         ::testing::Values(ModeCase{"Red", 24, SampleTargetRed},
                                           ModeCase{"Green", 32, SampleTargetGreen},
                                           ModeCase{"Blue", 24, SampleTargetBlue}, ModeCase{"All", 24, SampleTargetAll},
                                           ModeCase{"DeepRed", 48, SampleTargetRed},
                                           ModeCase{"DeepAll", 64, SampleTargetAll},
                                           ModeCase{"DeepBlue", 48, SampleTargetBlue}),
                         CaseName<ModeCase>);

// Gray levels (2 R + 5 G + B + 4) / 8: 944 / 8 = 118 and 1154 / 8 = 144;
// black kept, so level i becomes trunc(i x 144 / 118).
TEST(SampleTargetGray, CorrectedOnTheGrayLevelWhateverTheMode) {
    for (const uint32_t mode : {SampleTargetRed, SampleTargetBlue, SampleTargetAll}) {
        TestBitmap gray(4, 1, 8, OrderGray);
        gray.SetPixels({Gray(59), Gray(118), Gray(200), Gray(255)});
        ASSERT_EQ(Px_SampleTargetBitmap(gray.get(), PX_RGB(200, 100, 40), PX_RGB(100, 150, 200), mode | kBlack),
                  StatusSuccess);
        // 59 x 144 / 118 = 72 and 200 x 144 / 118 = 244.07, so 244; 255 would reach 311 and is
        // limited to 255. The result is the same for each mode in the loop.
        EXPECT_EQ(gray.Pixels(), (std::vector<Pixel>{Gray(72), Gray(144), Gray(244), Gray(255)})) << mode;
    }
}

TEST(SampleTargetNothing, EqualColorsChangeNothing) {
    struct Case {
        uint32_t sample, target, flags;
    };
    // Only the channels that the mode uses have to match. The second case differs in green and
    // blue but corrects red, the third differs in red and blue but corrects green, and in the last
    // one the high byte of 0x1234 equals 0x12 in all three channels.
    for (const Case& c : {Case{PX_RGB(1, 2, 3), PX_RGB(1, 2, 3), SampleTargetAll | kBoth},
                          Case{PX_RGB(50, 2, 3), PX_RGB(50, 200, 30), SampleTargetRed | kWhite},
                          Case{PX_RGB(5, 60, 3), PX_RGB(50, 60, 30), SampleTargetGreen | kBlack},
                          Case{GrayLevelColor(0x1234), PX_RGB(0x12, 0x12, 0x12), SampleTargetAll | kBlack}}) {
        TestBitmap bitmap = ColorBitmap(Ramp(255), 24, 16);
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        CallbackRecorder recorder;
        EXPECT_EQ(Px_SampleTargetBitmap(bitmap.get(), c.sample, c.target, c.flags), StatusSuccess);
        EXPECT_EQ(bitmap.StoredBytes(), before);
        // With nothing to correct the call reports no progress either, not even the starting zero.
        EXPECT_TRUE(recorder.percents().empty());
    }
    // Gray bitmaps compare gray levels: (2 x 10 + 5 x 20 + 30 + 4) / 8 = 19 = (0 + 5 x 30 + 0 + 4) / 8.
    TestBitmap gray(2, 1, 8, OrderGray);
    gray.SetPixels({Gray(3), Gray(190)});
    // Red differs, 10 against 0, and the mode is red, yet a gray bitmap goes by the gray levels
    // alone, and those are equal.
    EXPECT_EQ(Px_SampleTargetBitmap(gray.get(), PX_RGB(10, 20, 30), PX_RGB(0, 30, 0), SampleTargetRed | kBlack),
              StatusSuccess);
    EXPECT_EQ(gray.Pixels(), (std::vector<Pixel>{Gray(3), Gray(190)}));
}

// 16-bit gray levels that only differ below their high byte still correct
// a 16-bit bitmap, while an 8-bit one has nothing to do.
TEST(SampleTargetNothing, DeepLevelsAreComparedAtTheirDepth) {
    // Both levels have the high byte 0x80, so they differ by 255 at 16 bits and not at all at 8
    // bits.
    const uint32_t sample = GrayLevelColor(0x8000), target = GrayLevelColor(0x80FF);
    TestBitmap deep = ColorBitmap({{0x8000, 0x4000, 0xFFFF}}, 48, 1);
    ASSERT_EQ(Px_SampleTargetBitmap(deep.get(), sample, target, SampleTargetAll | kBlack), StatusSuccess);
    // 0x4000 x 0x80FF / 0x8000 = 16511.5: 16511; the top stays the top.
    EXPECT_EQ(ColorsOf(deep, 1)[0], (Rgb{0x80FF, 16511, 0xFFFF}));
    TestBitmap bytes = ColorBitmap({{0x80, 0x40, 0xFF}}, 24, 1);
    ASSERT_EQ(Px_SampleTargetBitmap(bytes.get(), sample, target, SampleTargetAll | kBlack), StatusSuccess);
    EXPECT_EQ(ColorsOf(bytes, 1)[0], (Rgb{0x80, 0x40, 0xFF}));
}

// ---- Palette path ---------------------------------------------------------------------------------

std::vector<Rgb> PaletteColors() {
    std::vector<Rgb> colors;
    // Red equals the index, which makes all 256 entries distinct and lets a failed comparison be
    // traced to its entry.
    for (int64_t i = 0; i < 256; ++i) colors.push_back({i, (i * 7) % 256, 255 - i});
    return colors;
}

TEST(SampleTargetPalette, ModeOneChangesOnlyTheRedOfEachEntry) {
    const std::vector<Rgb> colors = PaletteColors();
    TestBitmap paletted = PaletteBitmap(colors);
    TestBitmap rows = ColorBitmap(colors, 24, 16);
    // The stored pixels are indices into the palette; they are kept to show that this path
    // rewrites the entries and leaves the pixels alone.
    const std::vector<uint8_t> indices = paletted.StoredBytes();
    const uint32_t flags = SampleTargetRed | kBlack;
    // Green and blue of the two colors differ as well, 0 against 9, and must have no effect in the
    // red mode.
    ASSERT_EQ(Px_SampleTargetBitmap(paletted.get(), PX_RGB(128, 0, 0), PX_RGB(255, 9, 9), flags), StatusSuccess);
    ASSERT_EQ(Px_SampleTargetBitmap(rows.get(), PX_RGB(128, 0, 0), PX_RGB(255, 9, 9), flags), StatusSuccess);
    hue::ExpectColors(colors, PaletteOf(paletted.get()), [](Rgb in) {
        // Red 100 becomes 199, and from 128 upwards the limit of 255 applies: 129 x 255 / 128 =
        // 256.99.
        return Rgb{std::min<int64_t>(in.red * 255 / 128, 255), in.green, in.blue};
    });
    // The row bitmap holds the same colors as pixels, so correcting the entries and correcting the
    // rows must agree color for color.
    EXPECT_EQ(PaletteOf(paletted.get()), ColorsOf(rows, colors.size()));
    EXPECT_EQ(paletted.StoredBytes(), indices);
}

// 256 entries: 100 / 256 = 0 a step, every 2.56 entries one percent more;
// 16 entries: 6 a step and one more each fourth entry.
TEST(SampleTargetPalette, ReportsZeroThenAfterEachEntry) {
    // A percent is reported only when it changes, so 256 entries give 101 reports, 0 to 100, and
    // not 257.
    std::vector<int32_t> want256 = {0};
    for (int32_t p = 1; p <= 100; ++p) want256.push_back(p);
    std::vector<int32_t> want16 = {0};
    // 100 / 16 is 6 with 4 left over, and k / 4 hands out those 4: entry 3 reports 18, entry 4
    // reports 25 and entry 16 reports 96 + 4 = 100.
    for (int32_t k = 1; k <= 16; ++k) want16.push_back(6 * k + k / 4);
    {
        TestBitmap bitmap = PaletteBitmap(PaletteColors());
        CallbackRecorder recorder;
        ASSERT_EQ(Px_SampleTargetBitmap(bitmap.get(), PX_RGB(9, 9, 9), PX_RGB(99, 9, 9), SampleTargetAll | kBoth),
                  StatusSuccess);
        EXPECT_EQ(recorder.percents(), want256);
    }
    std::vector<PxPaletteEntry> palette(16);
    for (uint8_t i = 0; i < 16; ++i) palette[i] = {uint8_t(i * 16), uint8_t(i * 8), uint8_t(i * 4), 0};
    TestBitmap small(4, 4, 4, OrderBgr, ViewTopLeft, palette.data());
    CallbackRecorder recorder;
    ASSERT_EQ(Px_SampleTargetBitmap(small.get(), PX_RGB(9, 9, 9), PX_RGB(99, 9, 9), SampleTargetAll | kBoth),
              StatusSuccess);
    EXPECT_EQ(recorder.percents(), want16);
}

TEST(SampleTargetPalette, StoppedByTheCallbackWritesNothing) {
    // One early stop and one with many entries already worked out. Neither may leave a trace, so
    // the new entries must not go into the bitmap before the last report has been accepted. The
    // callback's own value, -77, comes back as the result.
    for (const int32_t at : {1, 40}) {
        TestBitmap bitmap = PaletteBitmap(PaletteColors());
        const std::vector<Rgb> before = PaletteOf(bitmap.get());
        CallbackRecorder recorder(at, -77);
        EXPECT_EQ(Px_SampleTargetBitmap(bitmap.get(), PX_RGB(9, 9, 9), PX_RGB(99, 9, 9), SampleTargetAll | kBoth), -77);
        EXPECT_EQ(PaletteOf(bitmap.get()), before);
    }
}

// One-sample rows (8-bit gray with a gray palette): every component of an
// entry from the gray curve of its red.
TEST(SampleTargetPalette, GrayPaletteTakesTheGrayCurve) {
    TestBitmap gray(4, 1, 8, OrderGray);
    gray.SetPixels({Gray(10), Gray(60), Gray(118), Gray(250)});
    ASSERT_EQ(Px_SampleTargetBitmap(gray.get(), PX_RGB(200, 100, 40), PX_RGB(100, 150, 200), SampleTargetAll | kBlack),
              StatusSuccess);
    // By the factor 144 / 118 from above: 10 gives 12.2, 60 gives 73.2, the sample 118 lands on
    // 144, and 250 passes the top and is limited to 255.
    EXPECT_EQ(gray.Pixels(), (std::vector<Pixel>{Gray(12), Gray(73), Gray(144), Gray(255)}));
}

// ---- Regions ----------------------------------------------------------------------------------------

TEST(SampleTargetRegion, OnlyThePixelsOfTheRegionChange) {
    const std::vector<Rgb> colors = Ramp(255);
    TestBitmap bitmap = ColorBitmap(colors, 24, 16);
    // The mask holds x = 4, 5, 7, 8, 10 and 11 on rows 1 and 2, three runs of two pixels per row,
    // so a correction that filled the whole span between the ends would be caught.
    const auto inside = [](int32_t x, int32_t y) { return y >= 1 && y <= 2 && x >= 3 && x < 13 && x % 3 != 0; };
    // A failed ASSERT inside a helper only leaves the helper; this wrapper ends the test too,
    // before it runs without its region.
    ASSERT_NO_FATAL_FAILURE(SetMaskRegion(bitmap, inside));
    ASSERT_EQ(Px_SampleTargetBitmap(bitmap.get(), PX_RGB(100, 100, 100), PX_RGB(140, 60, 100), SampleTargetAll | kBoth),
              StatusSuccess);
    const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        const int32_t x = int32_t(i) % 16, y = int32_t(i) / 16;
        const Rgb& c = colors[i];
        // Blue has the same sample and target, 100, so it keeps its level inside the region too.
        const Rgb want = inside(x, y) ? Rgb{CurveOracle(kBoth, 100, 140, 255, c.red),
                                            CurveOracle(kBoth, 100, 60, 255, c.green), c.blue}
                                      : c;
        EXPECT_EQ(after[i], want) << x << "," << y;
    }
}

// A palette bitmap with a region changes only the region's pixels: each
// takes the entry of its corrected color (here in the palette itself).
TEST(SampleTargetRegion, PaletteBitmapWithARegionKeepsItsPaletteAndOutsidePixels) {
    std::vector<Rgb> colors;
    // Only red varies, so each corrected color is itself in the palette, at the index equal to its
    // new red. The expected index can then be computed exactly, without a nearest match.
    for (int64_t i = 0; i < 256; ++i) colors.push_back({i, 50, 60});
    TestBitmap bitmap = PaletteBitmap(colors);
    const std::vector<Rgb> palette = PaletteOf(bitmap.get());
    // Left, top, right and bottom, with right and bottom outside the region: x from 2 to 9 and y
    // from 3 to 8.
    bitmap.SetRegion({2, 3, 10, 9});
    ASSERT_EQ(Px_SampleTargetBitmap(bitmap.get(), PX_RGB(128, 50, 60), PX_RGB(255, 50, 60), SampleTargetRed | kBlack),
              StatusSuccess);
    EXPECT_EQ(PaletteOf(bitmap.get()), palette);
    const auto* stored = static_cast<const uint8_t*>(bitmap->imageData);
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const int32_t index = y * 16 + x;
            const bool inside = x >= 2 && x < 10 && y >= 3 && y < 9;
            // Pixel (2, 3) holds index 50 and gets 50 x 255 / 128 = 99; pixel (9, 8) holds 137 and
            // is limited to 255. Rows are addressed by bytesPerLine, as a stored row may be longer
            // than its 16 pixels.
            EXPECT_EQ(stored[y * bitmap->bytesPerLine + x], inside ? std::min(index * 255 / 128, 255) : index)
                << x << "," << y;
        }
    }
}

// ---- Checks -------------------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    Mutation mutation;
    // A value of 0 names neither mode nor curve and is invalid by itself. Cases that pair it with
    // a broken bitmap therefore hold two errors, and want tells which one is found first.
    uint32_t flags;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class SampleTargetCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SampleTargetCheckTest, FailsInOrderAndChangesNothing) {
    const CheckCase& c = GetParam();
    ExpectCheck(
        c.mutation, 24,
        [&c](BitmapDescriptor* bitmap) {
            // The colors differ in each channel, so a call with good flags has real work to do and
            // does not end early for equal colors.
            return Px_SampleTargetBitmap(bitmap, PX_RGB(1, 1, 1), PX_RGB(200, 200, 200), c.flags);
        },
        c.want);
}

// Taken together the cases fix this order: null pointer, struct size, 32-bit gray, signed samples,
// allocation, flags. Moving a check in the library changes which status a bitmap with two errors
// gets.
INSTANTIATE_TEST_SUITE_P(
    Order, SampleTargetCheckTest,
    ::testing::Values(CheckCase{"NullBitmap", Mutation::Null, 0, StatusNullPointer},
                      CheckCase{"StructSize", Mutation::StructSize, 0, StatusInvalidStructSize},
                      CheckCase{"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, 0, StatusInvalidStructSize},
                      CheckCase{"Gray32", Mutation::Gray32, 0, StatusGray32NotSupported},
                      CheckCase{"Gray32BeforeSigned", Mutation::Gray32AndSigned, 0, StatusGray32NotSupported},
                      CheckCase{"SignedBeforeFlags", Mutation::Signed, 0, StatusSignedNotSupported},
                      CheckCase{"UnallocatedBeforeFlags", Mutation::Unallocated, 0, StatusFailure},
                      CheckCase{"NoCurve", Mutation::None, SampleTargetAll, StatusInvalidParameter},
                      CheckCase{"CurveForty", Mutation::None, SampleTargetAll | 0x40, StatusInvalidParameter},
                      CheckCase{"ModeZero", Mutation::None, kBoth, StatusInvalidParameter},
                      CheckCase{"ModeFive", Mutation::None, 5 | kBoth, StatusInvalidParameter},
                      CheckCase{"HighBitsInBoth", Mutation::None, 0x100 | SampleTargetAll | kBoth,
                                StatusInvalidParameter},
                      CheckCase{"FlagsOnGray", Mutation::Gray8, 0x40, StatusInvalidParameter},
                      CheckCase{"Good", Mutation::None, SampleTargetAll | kWhite, StatusSuccess},
                      CheckCase{"GoodOnGray16", Mutation::Gray16, SampleTargetRed | kBoth, StatusSuccess}),
    CaseName<CheckCase>);

TEST(SampleTargetChecks, SignedComesBeforeAllocated) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    // The descriptor is now both signed and unallocated, and the call below also passes invalid
    // flags, so three errors compete and the signed one must win.
    bitmap->flags = (bitmap->flags & ~uint32_t{FlagAllocated}) | FlagSignedSamples;
    EXPECT_EQ(Px_SampleTargetBitmap(bitmap.get(), 0, 1, 0), StatusSignedNotSupported);
    // The real flags go back before the bitmap is destroyed, so that it is again marked as
    // allocated by then.
    bitmap->flags = (bitmap->flags | FlagAllocated) & ~uint32_t{FlagSignedSamples};
}

// ---- Failures on the way ------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;  // 4: a palette bitmap
    uint32_t flags;
    bool region;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SampleTargetFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Each run builds a new bitmap, since an earlier run may have changed the pixels or stopped
// halfway.
int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap =
        c.bitsPerPixel == 4 ? TestBitmap(5, 3, 4, OrderBgr) : ColorBitmap(Ramp(255), c.bitsPerPixel, 16);
    if (c.region) bitmap.SetRegion({2, 1, 12, 3});
    // Arming comes after the bitmap and its region are set up and directly before the call, so the
    // planned failure hits the library's work and not the test's own allocations.
    arm();
    // Sample and target differ in all three channels, so no mode in the cases can finish early and
    // miss the failure.
    return Px_SampleTargetBitmap(bitmap.get(), PX_RGB(9, 90, 200), PX_RGB(20, 80, 100), c.flags);
}

TEST_P(SampleTargetFailureTest, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

TEST_P(SampleTargetFailureTest, RowFailuresPassThrough) {
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        if (GetParam().bitsPerPixel == 4 && call != testing::RowCall::Open) continue;  // the palette has no rows
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

// The palette case has no region on purpose: with one, a palette bitmap is corrected pixel by
// pixel and its palette stays as it is, which is a different path.
INSTANTIATE_TEST_SUITE_P(Paths, SampleTargetFailureTest,
                         ::testing::Values(FailureCase{"Bytes", 24, SampleTargetAll | kBoth, true},
                                           FailureCase{"Words", 48, SampleTargetAll | kWhite, false},
                                           FailureCase{"WordsOneChannel", 64, SampleTargetGreen | kBlack, true},
                                           FailureCase{"Palette", 4, SampleTargetBlue | kBoth, false}),
                         CaseName<FailureCase>);

// ---- Fast kernels and threads ---------------------------------------------------------------------------

std::vector<uint8_t> Corrected(const Format& format, uint32_t flags) {
    // The region covers x from 3 to 36, 34 pixels that start at an odd offset. That is no multiple
    // of 4, 8 or 16, so kernels that work in blocks also have a remainder to handle.
    TestBitmap bitmap = PatternBitmap(format, 41, 7,
                                      [](uint16_t i) {
                                          // The first and third samples spread over 16 bits and
                                          // wrap at 65536, while the second stays within 0 to 255.
                                          // For i = 1 they are 97, 31 and 7919.
                                          return Bgr(uint16_t(i * 97 % 65536), uint16_t(i * 31 % 256),
                                                     uint16_t(i * 7919 % 65536), uint16_t(i));
                                      },
                                      {3, 1, 37, 6});
    // EXPECT is needed here, because a fatal ASSERT can only be used in a function that returns
    // void.
    EXPECT_EQ(Px_SampleTargetBitmap(bitmap.get(), PX_RGB(70, 140, 210), PX_RGB(90, 120, 250), flags), StatusSuccess);
    // All stored bytes are returned, not just the region's, so the comparisons also notice a
    // kernel that writes past the region's edges.
    return bitmap.StoredBytes();
}

class SampleTargetFastTest : public ::testing::TestWithParam<Format> {};

TEST_P(SampleTargetFastTest, FastAndPlainKernelsGiveTheSameBytes) {
    // Each of the three curves appears once, with all channels and with a single one, as the
    // tables differ in both respects.
    for (const uint32_t flags : {SampleTargetAll | kBoth, SampleTargetGreen | kWhite, SampleTargetRed | kBlack}) {
        testing::SetFastPathsEnabled(false);
        const std::vector<uint8_t> plain = Corrected(GetParam(), flags);
        testing::SetFastPathsEnabled(true);
        EXPECT_EQ(Corrected(GetParam(), flags), plain) << flags;
    }
    // The switch outlives the test, so it returns to what this run asked for. The checks above do
    // not abort, which means this line is reached even after a mismatch.
    testing::SetFastPathsEnabled(!PlainPathsRequested());
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleTargetFastTest, ::testing::ValuesIn(AllFormats()), FormatName);

TEST(SampleTargetThreads, SameBytesForEveryThreadCount) {
    const Format format{"Bgr24", 24, OrderBgr};
    // The reference bytes are made before the chunk size and the thread count are changed.
    const std::vector<uint8_t> one = Corrected(format, SampleTargetAll | kBoth);
    const std::vector<uint8_t> deepOne = Corrected({"Bgr48", 48, OrderBgr}, SampleTargetAll | kWhite);
    // The whole bitmap has only 41 x 7 = 287 pixels. Lowering the smallest chunk to one row's
    // width lets work this small be divided among threads.
    testing::SetMinChunkPixels(41);
    for (const int32_t threads : {2, 4}) {
        ASSERT_EQ(SetThreadCount(threads), StatusSuccess);
        EXPECT_EQ(Corrected(format, SampleTargetAll | kBoth), one) << threads << " threads";
        EXPECT_EQ(Corrected({"Bgr48", 48, OrderBgr}, SampleTargetAll | kWhite), deepOne) << threads << " threads";
    }
    // Thread count and chunk size apply beyond this test, so both are put back for the tests that
    // run after it.
    ASSERT_EQ(SetThreadCount(1), StatusSuccess);
    testing::SetMinChunkPixels(0);
}

}  // namespace
}  // namespace px::test
