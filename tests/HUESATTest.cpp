// Hue rotation, saturation change and hue remapping: every path against an
// oracle written here from the hue and HLS model formulas (in doubles, with
// the hue inverse worked out per third of the circle), hand-derived colors,
// the palette and row paths on the same colors, one-sample pixels, regions,
// argument checks, allocation and row failures, progress and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "pxcolor_hue.h"

namespace px::test {
namespace {

using namespace hue;

// ---- Oracles ----------------------------------------------------------------------

struct Hsv {
    // Runs from 0 to 256 at 8 bits, one past the last byte step, and can also pass 65535 at 16
    // bits. Each user therefore has to wrap or limit it before using it as a table index.
    int64_t hue;
    int64_t saturation;
    int64_t value;
};

// Forward hue model at either depth: the third of the circle comes from the
// smallest channel (blue, red, green tested in that order), the position in
// it from the share of the channel that rises through it.
struct HueScale {
    // 120 x 256 = 30720 at byte depth, and 257 times that, 7895040, at word depth. Dividing by 360
    // gives hue steps, so a whole circle is 256 steps or 65792 steps.
    double thirdSteps;  // 120 degrees in hue steps x 360
    // 180 is half of 360, so the byte hue is rounded to the nearest step. The word constant is 257
    // x 180 = 46260, which adds 128.5 steps rather than half a step.
    double rounding;    // added before the division by 360
    int64_t top;        // sample top
    double sectorUnit;  // degrees -> inverse unit (1 or 257)
};
constexpr HueScale kByte{30720, 180, 255, 1};
constexpr HueScale kWord{7895040, 46260, 65535, 257};

// Turns a color into hue, saturation and value. The gray exit comes first because it keeps both
// later divisions away from zero: past it, hi is above lo, so hi and rising + other are positive.
Hsv HsvOf(const HueScale& s, Rgb c) {
    const int64_t hi = std::max({c.red, c.green, c.blue});
    const int64_t lo = std::min({c.red, c.green, c.blue});
    if (hi == lo) return {0, 0, hi};
    double rising, other;
    int third;
    // The order of the tests decides ties. Pure red has blue and green both at the minimum, is
    // taken as third 0 with rising = 0, and so gets hue 0. Pure green also lands in third 0, but
    // at its far end.
    if (lo == c.blue) {
        third = 0, rising = c.green - lo, other = c.red - lo;
    } else if (lo == c.red) {
        third = 1, rising = c.blue - lo, other = c.green - lo;
    } else {
        third = 2, rising = c.red - lo, other = c.blue - lo;
    }
    const double share = s.thirdSteps * rising / (rising + other);
    // The byte model drops the fraction of the share before the offsets are added, while the word
    // model keeps it until the final division. Example: (200, 100, 50) gives 30720 x 50 / 200 =
    // 7680, and (7680 + 180) / 360 truncates to 21.
    const double position = (s.top == 255 ? std::trunc(share) : share) + third * s.thirdSteps + s.rounding;
    // (200, 100, 50) gives 255 x 150 / 200 = 191.25, so the saturation is 191.
    return {Trunc(position / 360), Trunc(static_cast<double>(s.top) * (hi - lo) / hi), hi};
}

// Inverse: degrees (x 257 at 16 bits) h = floor(H x 360 / 256); within the
// third t starting at 120t degrees the lead channel (red, green, blue for
// t = 0, 1, 2) or the next one is the value, the channel after them the
// minimum, and the other one is interpolated.
Rgb RgbOf(const HueScale& s, Hsv p) {
    // Zero saturation ignores the hue, so a gray comes back exactly whatever was done to its hue.
    if (p.saturation == 0) return {p.value, p.value, p.value};
    const double third = 120 * s.sectorUnit;
    const int64_t h = Floor(p.hue * 360.0 / 256.0);
    const int64_t low = s.top == 255 ? Trunc(static_cast<double>(s.top - p.saturation) * p.value / s.top)
                                     : Trunc(static_cast<double>(p.value) * (s.top - p.saturation) / s.top);
    const int64_t span = p.value - low;
    // A boundary belongs to the third that ends there. h = 120 stays in third 0 with x = 120,
    // which makes green the value and leaves red at low + span x 0 / 120 = low.
    const int t = h <= third ? 0 : h <= 2 * third ? 1 : 2;
    const double x = h - t * third;
    int64_t channels[3];
    const int lead = t, next = (t + 1) % 3, last = (t + 2) % 3;
    channels[last] = low;
    // Picking the half by x keeps the divisor at half a third or more, so neither branch can
    // divide by zero. At x = third / 2 the quotient is 1 and both channels equal the value, so the
    // halves meet without a jump.
    if (x <= third / 2) {
        channels[lead] = p.value;
        channels[next] = low + Trunc(span * x / (third - x));
    } else {
        channels[next] = p.value;
        channels[lead] = low + Trunc(span * (third - x) / x);
    }
    return {channels[0], channels[1], channels[2]};
}

struct Hls {
    int64_t hue;
    int64_t lightness;
    int64_t saturation;
};

// HLS with `top` steps for the circle and for lightness and saturation.
Hls HlsOf(int64_t top, Rgb c) {
    // Lightness is the truncated mean of the extremes, and the saturation divides by the distance
    // to the nearer end of the lightness range. Example at top 255: (200, 100, 100) has L = 150,
    // sum = 510 - 300 = 210 and S = 25500 / 210, truncated to 121.
    const int64_t hi = std::max({c.red, c.green, c.blue});
    const int64_t lo = std::min({c.red, c.green, c.blue});
    const int64_t l = (hi + lo) / 2;
    if (hi == lo) return {0, l, 0};
    // The sum cannot be zero here: that would need both extremes at 0 or both at top, and equal
    // extremes have already returned.
    const double sum = l > top / 2 ? 2 * top - hi - lo : hi + lo;
    const int64_t s = Trunc(static_cast<double>(top) * (hi - lo) / sum);
    if (s == 0) return {0, l, 0};
    const double sixth = 6.0 * (hi - lo);
    const int64_t third = top / 3;
    int64_t h;
    // Red is tested first, then green, so a tie for the largest channel goes to the earlier one.
    // The offsets use the integer third: 85 at byte depth and 21845 at word depth.
    if (hi == c.red) {
        h = Trunc(top * (c.green - c.blue) / sixth);
    } else if (hi == c.green) {
        h = third + Trunc(top * (c.blue - c.red) / sixth);
    } else {
        h = 2 * third + Trunc(top * (c.red - c.green) / sixth);
    }
    // With red largest and blue above green the hue is negative and wraps by top, not by top + 1.
    // (255, 0, 51) gives 255 x -51 / 1530 = -8.5, truncated to -8, and ends as 247.
    return {h < 0 ? h + top : h, l, s};
}

// Each channel is read from one trapezoid between m1 and m2, with the hue moved by a third of the
// circle for red and blue. Byte example: L = 150 and S = 241 give m2 = 241 + 150 - 141 = 250 and
// m1 = 300 - 250 = 50.
Rgb RgbOfHls(int64_t top, Hls p) {
    if (p.saturation == 0) return {p.lightness, p.lightness, p.lightness};
    const double s = p.saturation, l = p.lightness;
    int64_t m2 = l <= top / 2 ? Trunc((s + top) * l / top) : p.saturation + p.lightness - Trunc(s * l / top);
    m2 = std::min(m2, top);
    const int64_t m1 = 2 * p.lightness - m2;
    // Integer breakpoints are part of the model: 42, 127 and 170 for top 255, and 10922, 32767 and
    // 43690 for top 65535. Using exact fractions would move colors near a breakpoint to another
    // branch.
    const int64_t sixth = top / 6, half = top / 2, twoThirds = 2 * (top / 3);
    const auto channel = [&](int64_t h) {
        // Brings the shifted hue back into 0..top. For byte hue 0, red reads position 85 and gets
        // m2, green reads 0 and gets m1, and blue reads -85 + 255 = 170, which is no longer below
        // twoThirds and gets m1.
        if (h > top) h -= top;
        if (h < 0) h += top;
        if (h < sixth) return std::min<int64_t>(m1 + Trunc(6.0 * (m2 - m1) * h / top), top);
        if (h < half) return m2;
        if (h < twoThirds) return std::min<int64_t>(m1 + Trunc(6.0 * (m2 - m1) * (twoThirds - h) / top), top);
        return m1;
    };
    return {channel(p.hue + top / 3), channel(p.hue), channel(p.hue - top / 3)};
}

// Degrees become byte hue steps, truncated toward zero, so 1 degree is no shift at all, 120
// degrees is 85 steps and -240 degrees is -170. The double product also holds angles such as
// 2000000000, where a 32-bit product would overflow.
int64_t ShiftOf(int32_t angle) { return Trunc(angle * 256.0 / 360.0); }
// Maps thousandths to a factor over 256. The added 500 followed by truncation toward zero makes
// the ends uneven: 1000 gives 255.5, so 255, while -1000 gives -254.5, so -254.
int64_t FactorOf(int32_t change) { return Trunc((change * 255.0 + 500) / 1000); }

Rgb RotateOracle(int bits, int32_t angle, Rgb c) {
    const HueScale& s = bits == 8 ? kByte : kWord;
    Hsv p = HsvOf(s, c);
    // Word shifts are the byte shift times 257, not a finer division of the angle. One turn is
    // therefore 257 x 256 = 65792 steps, which is 256 more than the modulus, so a full turn does
    // not return a word color to its start.
    const int64_t steps = bits == 8 ? ShiftOf(angle) : 257 * ShiftOf(angle);
    const int64_t modulus = bits == 8 ? 256 : 65536;
    // The remainder of a negative number is negative in C++, hence the second addition and modulo:
    // 0 - 170 becomes 86. The same step folds a byte hue of 256 onto 0.
    p.hue = ((p.hue + steps) % modulus + modulus) % modulus;
    return RgbOf(s, p);
}

Rgb SaturateOracle(int bits, int32_t change, Rgb c) {
    const int64_t top = bits == 8 ? 255 : 65535;
    Hls p = HlsOf(top, c);
    // The change is floored, not truncated, so a reduction rounds away from zero. S = 121 at
    // factor -254 gives -120.05, floored to -121, and ends at 0. Raising S = 255 gives 509, which
    // the clamp brings back to 255.
    p.saturation = std::clamp<int64_t>(p.saturation + Floor(p.saturation * FactorOf(change) / 256.0), 0, top);
    return RgbOfHls(top, p);
}

// The four tables must have the same length, because Remap passes the size of the mask as the
// count for all of them.
struct Tables {
    std::vector<uint32_t> mask, hue, saturation, value;
};

Rgb RemapOracle(int bits, const Tables& t, Rgb c) {
    // Tables of 4096 entries use 16 sample steps per entry, so the word top 65535 falls on the
    // last index, 65535 / 16 = 4095.
    const bool twelve = t.mask.size() == 4096;
    const int64_t top = bits == 8 ? 255 : 65535;
    const int64_t unit = twelve ? 16 : 1;
    Hsv p = HsvOf(bits == 8 ? kByte : kWord, c);
    // The two depths treat a hue past the end differently: a byte hue of 256 wraps to index 0,
    // while a word hue above 65535 is limited to the last step on the next line.
    if (bits == 8) p.hue %= 256;
    p.hue = std::min(p.hue, top) / unit;
    p.saturation /= unit;
    p.value /= unit;
    // The mask is looked up by hue alone. Where it is zero the tables are skipped, but the color
    // still goes through the division and multiplication by unit, so a 12-bit lookup drops the low
    // four bits even from unselected colors.
    if (t.mask[p.hue] != 0) p = {t.hue[p.hue], t.saturation[p.saturation], t.value[p.value]};
    // Scales the entries back to samples and limits them, since a table may hold values above the
    // range: 1000 in a byte table counts as 255.
    p = {std::min(p.hue * unit, top), std::min(p.saturation * unit, top), std::min(p.value * unit, top)};
    return RgbOf(bits == 8 ? kByte : kWord, p);
}

// ---- Bitmaps of colors --------------------------------------------------------------

// Colors on a grid with `step`, plus the given extras.
std::vector<Rgb> Grid8(int step, std::vector<Rgb> extras = {}) {
    // The grid is appended after the extras, so an extra keeps its own index at the front. The
    // rounding test relies on this when it reads color 0.
    for (int r = 0; r < 256; r += step) {
        for (int g = 0; g < 256; g += step) {
            for (int b = 0; b < 256; b += step) extras.push_back({r, g, b});
        }
    }
    return extras;
}

std::vector<Rgb> Sweep16() {
    // Levels sit at the ends of the range and on both sides of 255/256 and of the middle,
    // 32767/32768, where truncation and the lightness branch change. Their 1331 combinations are
    // followed by 3000 random colors.
    const int64_t levels[] = {0, 1, 255, 256, 4095, 12345, 32767, 32768, 40000, 65534, 65535};
    std::vector<Rgb> colors;
    for (int64_t r : levels) {
        for (int64_t g : levels) {
            for (int64_t b : levels) colors.push_back({r, g, b});
        }
    }
    // The fixed seed repeats the colors from run to run. The distribution's output may differ
    // between standard libraries, which does no harm because the expected colors are computed from
    // the same list.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> sample(0, 65535);
    for (int i = 0; i < 3000; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    return colors;
}

// Pixels per row. The region tests turn color index i into x = i % 37 and y = i / 37, so they must
// build their bitmaps with this same width.
constexpr int32_t kWidth = 37;

using Operation = std::function<int32_t(BitmapDescriptor*)>;

Operation Hue(int32_t angle) {
    return [angle](BitmapDescriptor* b) { return Px_ChangeBitmapHue(b, angle); };
}
Operation Saturation(int32_t change) {
    return [change](BitmapDescriptor* b) { return Px_ChangeBitmapSaturation(b, change); };
}
// Keeps the pointer and reads the tables when the operation runs, so the tables must outlive it.
// That is why tables used in test parameters are constants at namespace scope.
Operation Remap(const Tables* t) {
    return [t](BitmapDescriptor* b) {
        return Px_RemapBitmapHue(b, t->mask.data(), t->hue.data(), t->saturation.data(), t->value.data(),
                                 static_cast<uint32_t>(t->mask.size()));
    };
}

template <class F>
std::vector<uint32_t> MakeTable(uint32_t size, F f) {
    std::vector<uint32_t> table(size);
    for (uint32_t i = 0; i < size; ++i) table[i] = f(i);
    return table;
}

// Selects reds and magentas, turns them a third onwards, halves saturation
// and darkens a little; scaled to the table size.
Tables SampleTables(uint32_t size) {
    const uint32_t top = size - 1;
    // With 256 entries the mask selects hues below 42 and above 204. The hue table adds 85 and
    // wraps, the saturation table ends at 127, and the value table falls from 255 to 170.
    return {MakeTable(size, [&](uint32_t i) { return uint32_t(i < size / 6 || i > size * 4 / 5); }),
            MakeTable(size, [&](uint32_t i) { return (i + size / 3) % size; }),
            MakeTable(size, [&](uint32_t i) { return i / 2; }),
            MakeTable(size, [&](uint32_t i) { return top - i / 3; })};
}

// ---- The formulas over many colors, row path ----------------------------------------

struct FormulaCase {
    const char* name;
    enum { HueOp, SaturationOp } kind;
    // Degrees for HueOp, where any integer is valid, and thousandths from -1000 to 1000 for
    // SaturationOp.
    int32_t argument;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in messages
// instead of the bytes of the struct. The other case types have one for the same reason.
void PrintTo(const FormulaCase& c, std::ostream* out) { *out << c.name; }

class HueSatFormulaTest : public ::testing::TestWithParam<FormulaCase> {};

// The returned function refers to the case instead of copying it. This holds because GetParam()
// returns a reference that stays valid for the whole test.
std::function<Rgb(Rgb)> OracleOf(const FormulaCase& c, int bits) {
    if (c.kind == FormulaCase::HueOp) return [&c, bits](Rgb x) { return RotateOracle(bits, c.argument, x); };
    return [&c, bits](Rgb x) { return SaturateOracle(bits, c.argument, x); };
}

Operation OperationOf(const FormulaCase& c) {
    return c.kind == FormulaCase::HueOp ? Hue(c.argument) : Saturation(c.argument);
}

TEST_P(HueSatFormulaTest, EightBitRowsFollowTheByteModels) {
    // The extras hit spots the step of 9 misses: (245, 0, 232) shows the largest round-trip error,
    // and (255, 0, 1) has hue 256, which must wrap to 0.
    const std::vector<Rgb> colors = Grid8(9, {{245, 0, 232}, {255, 0, 1}, {1, 2, 3}});
    TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
    ASSERT_EQ(OperationOf(GetParam())(bitmap.get()), StatusSuccess);
    ExpectColors(colors, ColorsOf(bitmap, colors.size()), OracleOf(GetParam(), 8));
}

TEST_P(HueSatFormulaTest, SixteenBitRowsFollowTheWordModels) {
    const std::vector<Rgb> colors = Sweep16();
    TestBitmap bitmap = ColorBitmap(colors, 48, kWidth);
    ASSERT_EQ(OperationOf(GetParam())(bitmap.get()), StatusSuccess);
    ExpectColors(colors, ColorsOf(bitmap, colors.size()), OracleOf(GetParam(), 16));
}

// The arguments are chosen by what they become. 1 degree truncates to no shift, -725 is more than
// two turns backwards, and 2000000000 overflows 32 bits when multiplied by 256. A change of -6
// becomes factor -1, which still takes one step off any nonzero saturation because of the floor.
INSTANTIATE_TEST_SUITE_P(HueAndSaturation, HueSatFormulaTest,
                         ::testing::Values(FormulaCase{"HueZero", FormulaCase::HueOp, 0},
                                           FormulaCase{"HueOne", FormulaCase::HueOp, 1},
                                           FormulaCase{"Hue45", FormulaCase::HueOp, 45},
                                           FormulaCase{"Hue200", FormulaCase::HueOp, 200},
                                           FormulaCase{"HueFullTurn", FormulaCase::HueOp, 360},
                                           FormulaCase{"HueMinus725", FormulaCase::HueOp, -725},
                                           FormulaCase{"HueHuge", FormulaCase::HueOp, 2000000000},
                                           FormulaCase{"SaturationLowest", FormulaCase::SaturationOp, -1000},
                                           FormulaCase{"SaturationMinus500", FormulaCase::SaturationOp, -500},
                                           FormulaCase{"SaturationMinus6", FormulaCase::SaturationOp, -6},
                                           FormulaCase{"SaturationZero", FormulaCase::SaturationOp, 0},
                                           FormulaCase{"Saturation250", FormulaCase::SaturationOp, 250},
                                           FormulaCase{"SaturationHighest", FormulaCase::SaturationOp, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RemapCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t tableSize;
};
void PrintTo(const RemapCase& c, std::ostream* out) { *out << c.name; }

class HueSatRemapTest : public ::testing::TestWithParam<RemapCase> {};

TEST_P(HueSatRemapTest, RowsFollowTheTables) {
    const RemapCase& c = GetParam();
    // 24 bits per pixel means byte samples; the other cases, 48 and 64, hold 16-bit samples and
    // use the word model.
    const int bits = c.bitsPerPixel == 24 ? 8 : 16;
    const std::vector<Rgb> colors = bits == 8 ? Grid8(9, {{255, 0, 1}}) : Sweep16();
    // Must stay alive until the call below has finished, as the operation holds just a pointer to
    // it.
    const Tables tables = SampleTables(c.tableSize);
    TestBitmap bitmap = ColorBitmap(colors, c.bitsPerPixel, kWidth);
    ASSERT_EQ(Remap(&tables)(bitmap.get()), StatusSuccess);
    ExpectColors(colors, ColorsOf(bitmap, colors.size()), [&](Rgb x) { return RemapOracle(bits, tables, x); });
}

INSTANTIATE_TEST_SUITE_P(Tables, HueSatRemapTest,
                         ::testing::Values(RemapCase{"Byte", 24, 256}, RemapCase{"Word", 48, 65536},
                                           RemapCase{"TwelveBit", 48, 4096}, RemapCase{"WordWithAlpha", 64, 65536}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Hand-derived colors ------------------------------------------------------------

struct HandCase {
    const char* name;
    int32_t bitsPerPixel;
    Operation operation;
    Rgb input;
    Rgb want;
};
void PrintTo(const HandCase& c, std::ostream* out) { *out << c.name; }

class HueSatHandTest : public ::testing::TestWithParam<HandCase> {};

// Compares with literal colors instead of an oracle, so a mistake made in the same way by the
// oracle and the library would still show here.
TEST_P(HueSatHandTest, GivesTheWorkedOutColor) {
    const HandCase& c = GetParam();
    TestBitmap bitmap = ColorBitmap({c.input}, c.bitsPerPixel, kWidth);
    ASSERT_EQ(c.operation(bitmap.get()), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 1)[0], c.want);
}

// Changes nothing but hue index 0, which it sends to 85. (255, 0, 1) can come out green only if
// its hue of 256 is looked up as 0: with index 255 the mask would be zero and the color would stay
// red.
const Tables kOnlyZeroToGreen{MakeTable(256, [](uint32_t i) { return uint32_t(i == 0); }),
                              MakeTable(256, [](uint32_t i) { return i == 0 ? 85u : i; }),
                              MakeTable(256, [](uint32_t i) { return i; }),
                              MakeTable(256, [](uint32_t i) { return i; })};
// Selects each hue and keeps hue and value, so a difference from the plain round trip comes from
// the saturation entry of 1000 alone.
const Tables kSaturationTooHigh{
    MakeTable(256, [](uint32_t) { return 1u; }), MakeTable(256, [](uint32_t i) { return i; }),
    MakeTable(256, [](uint32_t) { return 1000u; }), MakeTable(256, [](uint32_t i) { return i; })};

INSTANTIATE_TEST_SUITE_P(
    Colors, HueSatHandTest,
    ::testing::Values(
        // Red: H = 180 / 360 = 0; back at h = 0: (V, m, m).
        HandCase{"RedKeepsItsHue", 24, Hue(0), {255, 0, 0}, {255, 0, 0}},
        // Shift trunc(120 x 256 / 360) = 85, h = 85 x 360 >> 8 = 119: red = 255 x 1 / 119.
        HandCase{"RedTurnedByAThird", 24, Hue(120), {255, 0, 0}, {2, 255, 0}},
        // Shift -170: H = 86, h = 120: green is the value, red = m.
        HandCase{"RedTurnedBackTwoThirds", 24, Hue(-240), {255, 0, 0}, {0, 255, 0}},
        // H = (7680 + 180) / 360 = 21, S = 191, h = 29, m = 50: green = 50 + 150 x 29 / 91.
        HandCase{"RoundingOfTheByteModel", 24, Hue(0), {200, 100, 50}, {200, 97, 50}},
        HandCase{"FullTurnIsNoTurn", 24, Hue(360), {200, 100, 50}, {200, 97, 50}},
        // L = 150, S = 121, S' = 241, m2 = 250, m1 = 50.
        HandCase{"SaturationRaised", 24, Saturation(1000), {200, 100, 100}, {250, 50, 50}},
        // S' = 121 - ceil(254 x 121 / 256) = 0: the lightness.
        HandCase{"WeakColorLosesItsSaturation", 24, Saturation(-1000), {200, 100, 100}, {150, 150, 150}},
        // S = 255, S' = 1, L = 152: m2 = 153, m1 = 151.
        HandCase{"StrongColorKeepsATrace", 24, Saturation(-1000), {255, 50, 50}, {153, 151, 151}},
        // Word model: red lands at H = 128, h = 180: green = 65535 x 180 / 30660.
        HandCase{"WordRoundingOfRed", 48, Hue(0), {65535, 0, 0}, {65535, 384, 0}},
        // H' = (128 + 257 x 256) mod 65536 = 384, h = 540: green = 65535 x 540 / 30300.
        HandCase{"WordFullTurnMovesTheHue", 48, Hue(360), {65535, 0, 0}, {65535, 1167, 0}},
        // L = 30000, S = 21845, S' = 43604, m2 = 49960, m1 = 10040.
        HandCase{"WordSaturationRaised", 48, Saturation(1000), {40000, 20000, 20000}, {49960, 10040, 10040}},
        // H = (30600 + 61620) / 360 = 256, looked up as 0 and turned to 85.
        HandCase{"HueJustBelowAFullTurnIndexesZero", 24, Remap(&kOnlyZeroToGreen), {255, 0, 1}, {2, 255, 0}},
        // S from the table is limited to 255: m = 0, h = 29, green = 200 x 29 / 91.
        HandCase{"TableEntriesAreLimited", 24, Remap(&kSaturationTooHigh), {200, 100, 50}, {200, 63, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Invariants ---------------------------------------------------------------------

TEST(HueRotation, NoTurnChangesByteColorsByTheModelRoundingOnly) {
    // Measured over the whole cube: the round trip through the 256-step hue
    // moves a channel by at most 13, at (245, 0, 232).
    const std::vector<Rgb> colors = Grid8(5, {{245, 0, 232}});
    // Each angle is a whole number of turns and shifts by a multiple of 256 steps, which vanishes
    // in the byte modulus. What remains is the rounding of the forward and inverse models.
    for (const int32_t angle : {0, 360, -360, 720}) {
        TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
        ASSERT_EQ(Px_ChangeBitmapHue(bitmap.get(), angle), StatusSuccess);
        const std::vector<Rgb> have = ColorsOf(bitmap, colors.size());
        // An exact match, not an upper limit, so a change in rounding is noticed in either
        // direction. The list must contain the extra color for the 13 to appear.
        EXPECT_EQ(LargestChange(colors, have), 13) << "angle " << angle;
        // The hue is (15778 + 61440 + 180) / 360 = 214, then h = 214 x 360 / 256 = 300, which is x
        // = 60 in the last third. There red = 245 x 60 / 60 = 245 and blue is the value, 245, so
        // blue moves from 232 by 13.
        EXPECT_EQ(have[0], (Rgb{245, 0, 245})) << "angle " << angle;
    }
}

// Null tables must act as identity, so both calls run the forward and inverse models and nothing
// between them. Comparing the two results needs no knowledge of the rounding.
TEST(HueRotation, RemapWithoutTablesIsTheSameRoundTrip) {
    const std::vector<Rgb> colors = Grid8(17);
    TestBitmap turned = ColorBitmap(colors, 24, kWidth);
    TestBitmap remapped = ColorBitmap(colors, 24, kWidth);
    ASSERT_EQ(Px_ChangeBitmapHue(turned.get(), 0), StatusSuccess);
    ASSERT_EQ(Px_RemapBitmapHue(remapped.get(), nullptr, nullptr, nullptr, nullptr, 256), StatusSuccess);
    EXPECT_EQ(ColorsOf(turned, colors.size()), ColorsOf(remapped, colors.size()));
}

struct GrayCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    Operation operation;
};
void PrintTo(const GrayCase& c, std::ostream* out) { *out << c.name; }

class HueSatGrayTest : public ::testing::TestWithParam<GrayCase> {};

// Equal channels have saturation 0 in both models. The hue inverse then returns the value and the
// HLS inverse the lightness (v + v) / 2 = v, so the stored bytes must match exactly, with no
// rounding allowance.
TEST_P(HueSatGrayTest, GrayPixelsAreUnchanged) {
    const GrayCase& c = GetParam();
    TestBitmap bitmap(5, 2, c.bitsPerPixel, c.order);
    const bool deep = BitsOf(bitmap.get()) == 16;
    const bool oneSample = SamplesOf(bitmap.get()) == 1;
    std::vector<Pixel> pixels;
    for (int i = 0; i < 10; ++i) {
        // The steps keep ten grays within the sample range: 9 x 7281 = 65529 and 9 x 28 = 252.
        const auto v = static_cast<uint16_t>(deep ? i * 7281 : i * 28);
        pixels.push_back(oneSample ? Gray(v) : Bgr(v, v, v));
    }
    bitmap.SetPixels(pixels);
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    ASSERT_EQ(c.operation(bitmap.get()), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Gray, HueSatGrayTest,
                         ::testing::Values(GrayCase{"Bgr24Hue", 24, OrderBgr, Hue(77)},
                                           GrayCase{"Bgr24Saturation", 24, OrderBgr, Saturation(1000)},
                                           GrayCase{"Bgr48Hue", 48, OrderBgr, Hue(-133)},
                                           GrayCase{"Bgr48Saturation", 48, OrderBgr, Saturation(-1000)},
                                           GrayCase{"Gray8PaletteHue", 8, OrderGray, Hue(150)},
                                           GrayCase{"Gray8PaletteSaturation", 8, OrderGray, Saturation(800)},
                                           GrayCase{"Gray16Hue", 16, OrderGray, Hue(90)},
                                           GrayCase{"Gray16Saturation", 16, OrderGray, Saturation(1000)},
                                           GrayCase{"Gray12Hue", 12, OrderGray, Hue(300)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HueSatSaturation, ExtremesGiveTheClosedFormSaturations) {
    // -1000 (factor -254): S' = 0 up to S = 127, 1 above. 1000 (factor 255):
    // S' = 2S - 1, at most 255. Checked through the colors they give.
    const std::vector<Rgb> colors = Grid8(11);
    for (const int32_t change : {-1000, 1000}) {
        TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
        ASSERT_EQ(Px_ChangeBitmapSaturation(bitmap.get(), change), StatusSuccess);
        ExpectColors(colors, ColorsOf(bitmap, colors.size()), [change](Rgb x) {
            Hls p = HlsOf(255, x);
            // Grays are left out because the closed form does not hold for them: 2 x 0 - 1 would
            // be -1, while the model keeps 0.
            if (p.saturation > 0) {
                // Lowering: S = 127 gives -254 x 127 / 256 = -126.01, floored to -127, so 0
                // remains; S = 128 gives exactly -127, so 1 remains. Raising: S x 255 / 256 floors
                // to S - 1 for S from 1 to 255, hence 2S - 1.
                p.saturation =
                    change < 0 ? (p.saturation <= 127 ? 0 : 1) : std::min<int64_t>(2 * p.saturation - 1, 255);
            }
            return RgbOfHls(255, p);
        });
    }
}

// ---- Palette path and row path --------------------------------------------------------

std::vector<Rgb> PaletteColors() {
    std::vector<Rgb> colors;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int i = 0; i < 256; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    // Fixed entries for the special cases: a hue that reaches 256, the color with the largest
    // known round-trip error, and a gray.
    colors[0] = {255, 0, 1};
    colors[1] = {245, 0, 232};
    colors[2] = {90, 90, 90};
    return colors;
}

const Tables kByteTables = SampleTables(256);

struct PathCase {
    const char* name;
    Operation operation;
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class HueSatPathTest : public ::testing::TestWithParam<PathCase> {};

// Entry i of the palette and pixel i of the rows start as the same color, so both paths must give
// the same list. The indices are saved first to show that the palette path rewrites entries and
// not pixels.
TEST_P(HueSatPathTest, PaletteAndRowsAgree) {
    const std::vector<Rgb> colors = PaletteColors();
    TestBitmap palette = PaletteBitmap(colors);
    TestBitmap rows = ColorBitmap(colors, 24, kWidth);
    const std::vector<uint8_t> indices = palette.StoredBytes();
    ASSERT_EQ(GetParam().operation(palette.get()), StatusSuccess);
    ASSERT_EQ(GetParam().operation(rows.get()), StatusSuccess);
    EXPECT_EQ(PaletteOf(palette.get()), ColorsOf(rows, colors.size()));
    EXPECT_EQ(palette.StoredBytes(), indices) << "the palette path leaves the pixels alone";
}

INSTANTIATE_TEST_SUITE_P(Operations, HueSatPathTest,
                         ::testing::Values(PathCase{"Hue", Hue(77)}, PathCase{"HueBackwards", Hue(-300)},
                                           PathCase{"SaturationDown", Saturation(-400)},
                                           PathCase{"SaturationUp", Saturation(700)},
                                           PathCase{"Remap", Remap(&kByteTables)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HueSatPalettePath, GrayPaletteRemappedToColorBecomesAColorPalette) {
    TestBitmap bitmap(4, 1, 8, OrderGray);
    bitmap.SetPixels({Gray(0), Gray(100), Gray(200), Gray(255)});
    const auto red = MakeTable(256, [](uint32_t) { return 0u; });
    const auto full = MakeTable(256, [](uint32_t) { return 255u; });
    // The null mask selects each entry and the null value table keeps V, so just hue and
    // saturation are replaced. Gray entries gain color this way, which a gray palette could not
    // hold, so the order has to change too.
    ASSERT_EQ(Px_RemapBitmapHue(bitmap.get(), nullptr, red.data(), full.data(), nullptr, 256), StatusSuccess);
    // Hue 0 at full saturation: (V, 0, 0).
    EXPECT_EQ(bitmap->order, uint32_t{OrderBgr});
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(0, 0, 0), Bgr(0, 0, 100), Bgr(0, 0, 200), Bgr(0, 0, 255)}));
}

TEST(HueSatPalettePath, DirectPixelModeTakesTheRowsAndKeepsThePalette) {
    PxPaletteEntry palette[256] = {};
    // The entry fields run blue, green, red and a fourth one, so the 255 in third place is red.
    // Entries after the first two are zero and therefore black.
    palette[0] = {0, 0, 255, 0};  // red
    palette[1] = {0, 255, 0, 0};  // green
    TestBitmap bitmap(2, 1, 8, OrderBgr, ViewTopLeft, palette);
    // Sends an 8-bit bitmap down the row path. No pixels are set in this test, and the expected
    // result depends on both starting at index 0, the red entry.
    bitmap->directPixelMode = 1;
    // Red turned by 120 degrees is (2, 255, 0): the nearest entry is green.
    ASSERT_EQ(Px_ChangeBitmapHue(bitmap.get(), 120), StatusSuccess);
    const auto* indices = static_cast<const uint8_t*>(bitmap->imageData);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 1);
    // The entries must be as they were: on this path a new color reaches the bitmap through
    // another index, not through a changed palette.
    const std::vector<Rgb> entries = PaletteOf(bitmap.get());
    EXPECT_EQ(entries[0], (Rgb{255, 0, 0}));
    EXPECT_EQ(entries[1], (Rgb{0, 255, 0}));
}

TEST(HueSatPalettePath, ReportsZeroAndHundredAndStopsWhenTold) {
    const std::vector<Rgb> colors = PaletteColors();
    {
        TestBitmap bitmap = PaletteBitmap(colors);
        CallbackRecorder recorder;
        ASSERT_EQ(Px_ChangeBitmapHue(bitmap.get(), 50), StatusSuccess);
        EXPECT_EQ(recorder.percents(), (std::vector<int32_t>{0, 100}));
    }
    {
        // Stopped at the start: the palette is not written.
        TestBitmap bitmap = PaletteBitmap(colors);
        // The first argument is the number of the progress call that stops the work and the second
        // is the answer given there, which the export must return as its own result.
        CallbackRecorder recorder(1, 0);
        EXPECT_EQ(Px_ChangeBitmapSaturation(bitmap.get(), 500), 0);
        EXPECT_EQ(PaletteOf(bitmap.get()), colors);
    }
    {
        // Stopped at the end: the palette is written, the answer returned.
        TestBitmap bitmap = PaletteBitmap(colors);
        CallbackRecorder recorder(2, -55);
        EXPECT_EQ(Px_RemapBitmapHue(bitmap.get(), nullptr, nullptr, nullptr, nullptr, 256), -55);
        // Identity tables still alter some colors by rounding, for example (245, 0, 232) to (245,
        // 0, 245), so an unequal palette proves that it was written before the last call.
        EXPECT_NE(PaletteOf(bitmap.get()), colors);
    }
}

TEST(HueSatPalettePath, AShortPaletteReadFailsBeforeAnyProgress) {
    TestBitmap bitmap = PaletteBitmap(PaletteColors());
    PxPaletteEntry* palette = bitmap->palette;
    bitmap->palette = nullptr;  // the kernel hands out no entry
    // Would answer -55 at the first progress call. Getting StatusFailure instead shows that the
    // short read is noticed before progress starts.
    CallbackRecorder recorder(1, -55);
    // An EXPECT, not an ASSERT, so that a mismatch does not leave the test before the palette
    // pointer is put back.
    EXPECT_EQ(Px_ChangeBitmapHue(bitmap.get(), 50), StatusFailure);
    EXPECT_TRUE(recorder.percents().empty());
    bitmap->palette = palette;
}

TEST(HueSatRowPath, MakesNoProgressCalls) {
    TestBitmap bitmap = ColorBitmap(Grid8(64), 24, kWidth);
    // Set to stop at the first call, so a progress call on this path would show both in the status
    // and in the recorded list.
    CallbackRecorder recorder(1, 0);
    EXPECT_EQ(Px_ChangeBitmapHue(bitmap.get(), 50), StatusSuccess);
    EXPECT_EQ(Px_ChangeBitmapSaturation(bitmap.get(), 50), StatusSuccess);
    EXPECT_TRUE(recorder.percents().empty());
}

// ---- One-sample pixels ------------------------------------------------------------------

struct OneSampleCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t hue;  // every hue becomes this one, at full saturation
    uint16_t input;
    uint16_t want;
};
void PrintTo(const OneSampleCase& c, std::ostream* out) { *out << c.name; }

class HueSatOneSampleTest : public ::testing::TestWithParam<OneSampleCase> {};

// The input is gray, and the tables force full saturation so that its three result channels
// differ. The single stored sample then reveals which channel was kept.
TEST_P(HueSatOneSampleTest, KeepsTheChannelWrittenLast) {
    const OneSampleCase& c = GetParam();
    const uint32_t size = c.bitsPerPixel == 8 ? 256 : 65536;
    const auto hue = MakeTable(size, [&](uint32_t) { return c.hue; });
    const auto full = MakeTable(size, [&](uint32_t) { return size - 1; });
    TestBitmap bitmap(1, 1, c.bitsPerPixel, OrderGray);
    // Needed for the 8-bit cases, which would otherwise take the palette path and leave the stored
    // sample alone.
    bitmap->directPixelMode = 1;
    bitmap.SetPixels({Gray(c.input)});
    ASSERT_EQ(Px_RemapBitmapHue(bitmap.get(), nullptr, hue.data(), full.data(), nullptr, size), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels()[0], Gray(c.want));
}

INSTANTIATE_TEST_SUITE_P(Gray, HueSatOneSampleTest,
                         ::testing::Values(
                             // 8 bits keep blue: red hue gives (V, 0, 0), blue hue (h = 240) gives (0, 0, V).
                             OneSampleCase{"ByteRedHueKeepsBlue", 8, 0, 100, 0},
                             OneSampleCase{"ByteBlueHueKeepsBlue", 8, 171, 100, 100},
                             // 16 bits keep red: red hue keeps V, blue hue (h = 61439) has red 0.
                             OneSampleCase{"WordRedHueKeepsRed", 16, 0, 25700, 25700},
                             OneSampleCase{"WordBlueHueKeepsRed", 16, 43690, 25700, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- HueSatRegions and geometry -----------------------------------------------------------------

TEST(HueSatRegions, RectangleLimitsTheRowsAndColumns) {
    const std::vector<Rgb> colors = Grid8(40);
    TestBitmap bitmap = ColorBitmap(colors, 24, kWidth, ViewBottomLeft);
    const std::vector<Rgb> before = ColorsOf(bitmap, colors.size());
    // Left, top, right and bottom, with right and bottom outside the region: columns 3 to 19 and
    // rows 1 to 3. The expected colors below use the same bounds.
    bitmap.SetRegion({3, 1, 20, 4});
    ASSERT_EQ(Px_ChangeBitmapHue(bitmap.get(), 120), StatusSuccess);
    const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        const int32_t x = int32_t(i) % kWidth, y = int32_t(i) / kWidth;
        const bool inside = x >= 3 && x < 20 && y >= 1 && y < 4;
        EXPECT_EQ(after[i], inside ? RotateOracle(8, 120, before[i]) : before[i]) << x << "," << y;
    }
}

TEST(HueSatRegions, MaskWithSeveralRunsPerRow) {
    const std::vector<Rgb> colors = Sweep16();
    TestBitmap bitmap = ColorBitmap(std::vector<Rgb>(colors.begin(), colors.begin() + 5 * kWidth), 48, kWidth);
    // Runs of three pixels alternate with gaps of three, and odd rows start with a gap. Leaving
    // out x = 20 shortens a run to two pixels, and column 36 gives a run of one on even rows.
    const auto inside = [](int32_t x, int32_t y) { return (x / 3 + y) % 2 == 0 && x != 20; };
    // A fatal failure inside a helper returns from the helper only. The macro makes it end this
    // test too, so the colors are not compared without the mask in place.
    ASSERT_NO_FATAL_FAILURE(SetMaskRegion(bitmap, inside));
    ASSERT_EQ(Px_ChangeBitmapSaturation(bitmap.get(), 600), StatusSuccess);
    const std::vector<Rgb> after = ColorsOf(bitmap, 5 * kWidth);
    for (int32_t i = 0; i < 5 * kWidth; ++i) {
        const int32_t x = i % kWidth, y = i / kWidth;
        EXPECT_EQ(after[i], inside(x, y) ? SaturateOracle(16, 600, colors[i]) : colors[i]) << x << "," << y;
    }
}

TEST(HueSatRegions, PaletteBitmapWithARegionChangesItsPalette) {
    const std::vector<Rgb> colors = PaletteColors();
    TestBitmap bitmap = PaletteBitmap(colors);
    // Covers four pixels, yet each of the 256 entries must change: the palette is shared by the
    // whole bitmap, so a region cannot limit it.
    bitmap.SetRegion({0, 0, 2, 2});
    ASSERT_EQ(Px_ChangeBitmapHue(bitmap.get(), 90), StatusSuccess);
    const std::vector<Rgb> entries = PaletteOf(bitmap.get());
    for (size_t i = 0; i < colors.size(); ++i) EXPECT_EQ(entries[i], RotateOracle(8, 90, colors[i])) << i;
}

// ---- Argument checks ------------------------------------------------------------------------

struct CheckCase {
    // An owning string, unlike the literals in the other case types, because most of these names
    // are put together at run time.
    std::string name;
    Mutation mutation;
    int32_t bitsPerPixel;
    Operation operation;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class HueSatCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HueSatCheckTest, FailsInOrderAndChangesNothing) {
    const CheckCase& c = GetParam();
    ExpectCheck(c.mutation, c.bitsPerPixel, c.operation, c.want);
}

// Sizes around the accepted ones: 255 is one short for bytes, 65535 one short for words, and 4097
// is just past the 12-bit size. 4096 is accepted at both depths.
const Tables kShortTables = SampleTables(255);
const Tables kTwelveBitTables = SampleTables(4096);
const Tables kOddTables = SampleTables(4097);
const Tables kAlmostWordTables = SampleTables(65535);

std::vector<CheckCase> CheckCases() {
    std::vector<CheckCase> cases;
    const struct {
        const char* name;
        // The arguments here are valid for 24-bit bitmaps, so a failure can come from the mutation
        // alone.
        Operation operation;
    } operations[] = {{"Hue", Hue(30)}, {"Saturation", Saturation(200)}, {"Remap", Remap(&kByteTables)}};
    for (const auto& op : operations) {
        const auto add = [&](const char* what, Mutation m, int32_t want) {
            cases.push_back({std::string(op.name) + what, m, 24, op.operation, want});
        };
        add("NullBitmap", Mutation::Null, StatusFailure);
        add("Unallocated", Mutation::Unallocated, StatusFailure);
        add("StructSize", Mutation::StructSize, StatusInvalidStructSize);
        // Cases with two faults at once fix the order of the checks, since the status tells which
        // fault was found first: structure size, then Gray32, then signed data, and after these
        // the range and table count.
        add("StructSizeBeforeGray32", Mutation::StructSizeOnGray32, StatusInvalidStructSize);
        add("Gray32", Mutation::Gray32, StatusGray32NotSupported);
        add("Gray32BeforeSigned", Mutation::Gray32AndSigned, StatusGray32NotSupported);
        add("Signed", Mutation::Signed, StatusSignedNotSupported);
    }
    // One step outside the limits, while the formula cases show that -1000 and 1000 themselves are
    // accepted.
    cases.push_back({"SaturationAbove1000", Mutation::None, 24, Saturation(1001), StatusInvalidParameter});
    cases.push_back({"SaturationBelowMinus1000", Mutation::None, 24, Saturation(-1001), StatusInvalidParameter});
    cases.push_back({"SignedBeforeSaturationRange", Mutation::Signed, 24, Saturation(5000), StatusSignedNotSupported});
    cases.push_back({"RemapTableTooShort", Mutation::None, 24, Remap(&kShortTables), StatusInvalidParameter});
    cases.push_back({"RemapWordTableTooShort", Mutation::None, 48, Remap(&kAlmostWordTables), StatusInvalidParameter});
    cases.push_back({"RemapOddWordTable", Mutation::None, 48, Remap(&kOddTables), StatusInvalidParameter});
    cases.push_back({"RemapByteTableOnWords", Mutation::None, 48, Remap(&kByteTables), StatusInvalidParameter});
    cases.push_back({"SignedBeforeRemapCount", Mutation::Signed, 24, Remap(&kShortTables), StatusSignedNotSupported});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Exports, HueSatCheckTest, ::testing::ValuesIn(CheckCases()),
                         [](const auto& info) { return info.param.name; });

// Checks the status alone. Byte bitmaps may have tables longer than 256 entries, while word
// bitmaps accept 4096 as a special size although it is far below 65536.
TEST(HueSatChecks, LongerAndTwelveBitTablesAreAccepted) {
    TestBitmap bytes = ColorBitmap(Grid8(64), 24, kWidth);
    EXPECT_EQ(Remap(&kTwelveBitTables)(bytes.get()), StatusSuccess);
    TestBitmap words = ColorBitmap(Grid8(64), 48, kWidth);
    EXPECT_EQ(Remap(&kTwelveBitTables)(words.get()), StatusSuccess);
}

// ---- Failures on the way ---------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;
    bool region;
    Operation operation;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class HueSatFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Builds a new bitmap on each call, so a run that failed halfway cannot affect the next one.
int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap =
        c.bitsPerPixel == 8 ? PaletteBitmap(PaletteColors()) : ColorBitmap(Grid8(51), c.bitsPerPixel, kWidth);
    if (c.region) bitmap.SetRegion({1, 1, 9, 3});
    // Armed after the bitmap and its region exist, so that the planned failure strikes in the
    // operation under test and not in the set-up.
    arm();
    return c.operation(bitmap.get());
}

// Passes no tables, but the count is still checked against the depth: 300 is enough for bytes, and
// 4096 selects 12-bit lookup on words.
Operation RemapDefaults(uint32_t count) {
    return [count](BitmapDescriptor* b) { return Px_RemapBitmapHue(b, nullptr, nullptr, nullptr, nullptr, count); };
}

// Used by both failure suites, with and without a region and at 24, 48 and 64 bits per pixel.
const FailureCase kRowCases[] = {
    {"HueRows", 24, false, Hue(10)},
    {"HueRowsInARegion", 48, true, Hue(10)},
    {"SaturationRows", 64, true, Saturation(-10)},
    {"RemapDefaultsOnRows", 24, false, RemapDefaults(256)},
    {"RemapDefaultsOnWords", 48, true, RemapDefaults(4096)},
};
const FailureCase kPaletteCases[] = {
    {"HuePalette", 8, false, Hue(10)},
    {"SaturationPaletteWithARegion", 8, true, Saturation(-10)},
    {"RemapDefaultsOnPalette", 8, false, RemapDefaults(300)},
};

TEST_P(HueSatFailureTest, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

// A second suite with the same parameter type, so the row failure test can be instantiated with
// the row cases alone. Palette cases would not fit, as their path leaves the rows untouched.
class HueSatRowFailureTest : public HueSatFailureTest {};

TEST_P(HueSatRowFailureTest, RowFailuresPassThrough) {
    // Each stage of row access is made to fail in turn, and the operation has to hand the failure
    // on to its caller.
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

// A generic lambda, so one name generator serves the three instantiations. The prefix Rows can
// appear twice because the suite names differ.
const auto kFailureName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Rows, HueSatFailureTest, ::testing::ValuesIn(kRowCases), kFailureName);
INSTANTIATE_TEST_SUITE_P(Palettes, HueSatFailureTest, ::testing::ValuesIn(kPaletteCases), kFailureName);
INSTANTIATE_TEST_SUITE_P(Rows, HueSatRowFailureTest, ::testing::ValuesIn(kRowCases), kFailureName);

}  // namespace
}  // namespace px::test
