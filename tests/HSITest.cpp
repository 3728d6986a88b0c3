// Hue, saturation and intensity with hue bands: the whole change against an
// oracle written here (HSV and HLS from their formulas, the band table from
// where each degree lies in the band), the fade of a band across 0 degrees
// worked out by hand, band checks and normalization, check order, the
// palette and row paths on the same colors, regions, progress, allocation
// and row failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The two depths: hue in degrees or hundredths, percent or hundredths of one.
struct Scale {
    // Hue units per degree. Multiplying whole degrees by it lets one formula serve both depths, so
    // 120 degrees is 120 at 8 bits and 12000 at 16.
    int64_t degree;   // 1 or 100
    int64_t percent;  // 100 or 10000
    // The largest sample. All its bits are set, so Low can also use it as a mask.
    int64_t top;      // 255 or 65535
};
constexpr Scale k8{1, 100, 255};
constexpr Scale k16{100, 10000, 65535};

struct Hsv {
    int64_t hue, saturation, value;
};

// The minimum channel picks the third of the circle, and the hue inside it is the share of one
// remaining channel in the two, both measured above the minimum. For (255, 128, 0) blue is the
// minimum, so the hue is 120 x 128 / 383, truncated to 40.
Hsv HsvOf(const Scale& s, Rgb c) {
    const int64_t hi = std::max({c.red, c.green, c.blue}), lo = std::min({c.red, c.green, c.blue});
    // Grays leave here with hue and saturation 0. Past this line hi is above lo, so neither the
    // division in share nor the one by hi can meet a zero.
    if (hi == lo) return {0, 0, hi};
    const double third = 120.0 * s.degree;
    const auto share = [&](int64_t a, int64_t b) { return Trunc(third * (a - lo) / double((a - lo) + (b - lo))); };
    int64_t hue;
    // Blue has to be tested first. Pure red has green and blue tied at the minimum: this branch
    // gives hue 0, while the last one would give 240 + 120 = 360, outside the 0 to 359 that the
    // band lookup works with.
    if (lo == c.blue) {
        hue = share(c.green, c.red);
    } else if (lo == c.red) {
        hue = 120 * s.degree + share(c.blue, c.green);
    } else {
        hue = 240 * s.degree + share(c.red, c.blue);
    }
    return {hue, Trunc(double(s.percent) * (hi - lo) / hi), hi};
}

// By thirds of the circle: in third t the channel t (red, green, blue) or the
// next one is the value and the one after is the minimum.
Rgb RgbOfHsv(const Scale& s, Hsv p) {
    // Inverse of HsvOf up to truncation. Hue 40, saturation 100, value 255 gives low 0, t 0 and x
    // 40, so green is 255 x 40 / 80 = 127: the color (255, 128, 0) comes back one lower in green.
    if (p.saturation == 0) return {p.value, p.value, p.value};
    const int64_t low = Trunc(double(s.percent - p.saturation) * p.value / s.percent), span = p.value - low;
    const int64_t third = 120 * s.degree;
    // A hue exactly on a boundary belongs to the lower third. There x equals third, so the second
    // half below puts the value in the next channel and leaves channel t at low.
    const int t = p.hue <= third ? 0 : p.hue <= 2 * third ? 1 : 2;
    const double x = double(p.hue - t * third);
    int64_t c[3];
    c[(t + 2) % 3] = low;
    // Splitting at the middle keeps both divisors away from zero: third - x is at least half a
    // third here, and x is above half a third in the other branch.
    if (x <= third / 2) {
        c[t] = p.value, c[(t + 1) % 3] = low + Trunc(span * x / (third - x));
    } else {
        c[(t + 1) % 3] = p.value, c[t] = low + Trunc(span * (third - x) / x);
    }
    return {c[0], c[1], c[2]};
}

struct Hls {
    int64_t hue, lightness, saturation;
};

// The lighter half starts above 128 at 8 bits (above 32767 at 16).
Hls HlsOf(const Scale& s, Rgb c) {
    // Lightness is the truncated mean of the extremes. Saturation divides their distance by the
    // largest distance possible at that lightness, which is hi + lo in the darker half and twice
    // the top less that sum in the lighter half.
    const int64_t hi = std::max({c.red, c.green, c.blue}), lo = std::min({c.red, c.green, c.blue});
    const int64_t l = (hi + lo) / 2;
    if (hi == lo) return {0, l, 0};
    const int64_t split = s.top == 255 ? 128 : 32767;
    const double sum = l > split ? 2 * s.top - hi - lo : hi + lo;
    const int64_t sat = Trunc(s.percent * (hi - lo) / sum);
    // A color that is not gray can still truncate to saturation 0: (128, 127, 127) at 8 bits gives
    // 100 x 1 / 255. It then loses its hue too and is treated as gray from here on.
    if (sat == 0) return {0, l, 0};
    const auto part = [&](int64_t difference) { return Trunc(60.0 * s.degree * difference / double(hi - lo)); };
    int64_t h;
    if (hi == c.red) {
        h = part(c.green - c.blue);
    } else if (hi == c.green) {
        h = 120 * s.degree + part(c.blue - c.red);
    } else {
        h = 240 * s.degree + part(c.red - c.green);
    }
    // With red as the maximum and blue above green the part is negative, so a full turn is added:
    // (240, 0, 120) gives -30 and ends at 330.
    return {h < 0 ? h + 360 * s.degree : h, l, sat};
}

// m2 is the highest and m1 the lowest channel level around the lightness; each channel then reads
// its own level from the hue shifted by a third of a turn. The 16-bit formula truncates its two
// products separately, so merging them could change a result by one.
Rgb RgbOfHls(const Scale& s, Hls p) {
    if (p.saturation == 0) return {p.lightness, p.lightness, p.lightness};
    const int64_t l = p.lightness, sat = p.saturation, turn = 360 * s.degree;
    int64_t m2;
    if (s.top == 255) {
        m2 = l <= 128 ? Trunc(double(l) * (100 + sat) / 100) : l + Trunc(double(255 - l) * sat / 100);
    } else {
        m2 = l <= 32767 ? Trunc(double(sat + 10000) * l / 10000)
                        : l + Trunc(double(sat) * 65535 / 10000) - Trunc(double(l) * sat / 10000);
    }
    // The limit matters at 8 bits for lightness 128 and saturation 100, where the first formula
    // gives 256. m1 is taken from the limited m2 and becomes 1.
    m2 = std::min(m2, s.top);
    const int64_t m1 = 2 * l - m2;
    // The shift leaves h at most a third of a turn outside the circle, so one correction is
    // enough. An h of exactly one turn may stay as it is, because 0 and a full turn both give m1.
    const auto channel = [&](int64_t h) -> int64_t {
        if (h > turn) h -= turn;
        if (h < 0) h += turn;
        // Linear climb from m1 that covers the whole of m2 - m1 after 60 degrees. At a sector end
        // both neighboring formulas therefore give the same level, as rise is m2 - m1 at 60
        // degrees and 0 at none.
        const auto rise = [&](int64_t x) { return Trunc(6.0 * (m2 - m1) * x / turn); };
        int64_t v;
        if (s.top == 255) {  // closed sector ends at 8 bits, open ones at 16
            v = h <= 60 ? m1 + rise(h) : h <= 180 ? m2 : h <= 240 ? m1 + rise(240 - h) : m1;
        } else {
            v = h < 6000 ? m1 + rise(h) : h < 18000 ? m2 : h >= 24000 ? m1 : m1 + rise(24000 - h);
        }
        return std::min(v, s.top);
    };
    return {channel(p.hue + 120 * s.degree), channel(p.hue), channel(p.hue - 120 * s.degree)};
}

// Row samples keep their low bits.
Rgb Low(const Scale& s, Rgb c) { return {c.red & s.top, c.green & s.top, c.blue & s.top}; }

// Hue is in hundredths of a degree, from -18000 to 18000 in a valid call; saturation and intensity
// are in thousandths, from -1000 to 1000. Sums over several bands may leave the last two ranges.
struct Change {
    int64_t hue, saturation, intensity;  // caller units
};

// Normalized band: bounds 0 to 359, the high ones one turn up across 0.
HueBand Normalized(HueBand band) {
    // The band is a copy, so the caller's bounds stay untouched. A bound of -40 becomes 320.
    for (int32_t* b : {&band.outerLow, &band.outerHigh, &band.innerLow, &band.innerHigh}) {
        if (*b < 0) *b += 360;
    }
    // Crossing is judged after the negative bounds are raised, and by the outer pair alone. Outer
    // 350 to 20 with inner 355 to 10 becomes 350 to 380 and 355 to 370. innerLow stays put, so the
    // formula relies on the inner range starting before 0 as well; the check cases expect other
    // nestings to be refused.
    if (band.outerLow > band.outerHigh) band.outerHigh += 360, band.innerHigh += 360;
    return band;
}

// One turn is enough because the two values added each lie within half a turn: 17000 + 15000 =
// 32000 becomes -4000. Exactly 18000 or -18000 is kept.
int64_t Wrapped(int64_t hue) { return hue > 18000 ? hue - 36000 : hue < -18000 ? hue + 36000 : hue; }

// The summed change of degree d: the band covers d at d or one turn up,
// fully inside its inner range, by the distance to the outer bound beyond.
Change ChangeAt(const Change& master, const std::vector<HueBand>& bands, int d) {
    Change sum = master;
    for (const HueBand& given : bands) {
        const HueBand b = Normalized(given);
        int64_t h = -1;
        // A normalized band spans less than a full turn, so at most one candidate can fall inside
        // it. For the band 350 to 380, degree 5 is outside but 365 is inside.
        for (const int64_t candidate : {int64_t{d}, int64_t{d} + 360}) {
            if (candidate >= b.outerLow && candidate <= b.outerHigh) h = candidate;
            if (h >= 0) break;
        }
        if (h < 0) continue;
        // Each fade divides by a width that cannot be zero: h lies beyond the inner bound yet
        // within the outer one, so the two differ. In a band 350 to 380 with inner 355 to 370,
        // degree 12 is read as 372 and gets 8 / 10 of the change.
        double f = 1;
        if (h > b.innerHigh) f = double(b.outerHigh - h) / (b.outerHigh - b.innerHigh);
        if (h < b.innerLow) f = double(h - b.outerLow) / (b.innerLow - b.outerLow);
        // Hue is brought back into range after each band, while saturation and intensity are
        // summed without a limit here. HsiOracle limits the intensity sum and the resulting
        // saturation.
        sum.hue = Wrapped(sum.hue + Trunc(b.hueChange * f));
        sum.saturation += Trunc(b.saturationChange * f);
        sum.intensity += Trunc(b.intensityChange * f);
    }
    return sum;
}

// The hue turns in HSV, the saturation changes in HLS, and intensity is added to the finished
// samples. The order matters, since every conversion truncates and the next step starts from the
// truncated color.
Rgb HsiOracle(const Scale& s, const Change& master, const std::vector<HueBand>& bands, Rgb c) {
    Hsv hsv = HsvOf(s, c);
    // Bands are looked up by the color's own hue before any turn, in whole degrees: a 16-bit hue
    // of 35999 counts as degree 359.
    const Change change = ChangeAt(master, bands, int(hsv.hue / s.degree));
    const int64_t turn = 360 * s.degree;
    // At 8 bits the summed hundredths are cut to whole degrees only now, after fading and adding,
    // so 6050 turns by 60. At 16 bits the hundredths are used in full.
    const int64_t hueStep = s.degree == 1 ? Trunc(change.hue / 100.0) : change.hue;
    // The remainder of a negative number is negative in C++, so a turn is added and the remainder
    // taken again: hue 10 turned by -60 gives -50, then 310.
    hsv.hue = ((hsv.hue + hueStep) % turn + turn) % turn;
    Hls hls = HlsOf(s, Low(s, RgbOfHsv(s, hsv)));
    const int64_t satStep = s.degree == 1 ? Trunc(change.saturation / 10.0) : 10 * change.saturation;
    // The step is relative to the saturation already there: at 8 bits a change of 300 is 30
    // percent and takes 50 to 65. A gray at saturation 0 stays gray whatever the change.
    hls.saturation =
        std::clamp<int64_t>(hls.saturation + Trunc(double(satStep) * hls.saturation / s.percent), 0, s.percent);
    const Rgb out = Low(s, RgbOfHls(s, hls));
    const int64_t intensity = std::clamp<int64_t>(change.intensity, -1000, 1000);
    // The 500 rounds a positive offset to the nearest sample step: intensity 100 at 8 bits gives
    // (25500 + 500) / 1000 = 26, and 1000 gives exactly 255.
    const int64_t offset = Trunc((intensity * double(s.top) + 500) / 1000);
    const auto add = [&](int64_t v) { return std::clamp<int64_t>(v + offset, 0, s.top); };
    return {add(out.red), add(out.green), add(out.blue)};
}

// ---- Bitmaps -------------------------------------------------------------------------

constexpr int32_t kWidth = 41;

// Nine corner and middle colors come first, then one more at 8 bits, then count random ones.
// Callers rely on this total: a count of 246 at 8 bits fills 256 palette entries. The fixed seed
// repeats the same colors on each run with the same library.
std::vector<Rgb> Colors(int bits, uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(0, bits == 8 ? 255 : 65535);
    const int64_t top = bits == 8 ? 255 : 65535;
    std::vector<Rgb> colors = {{0, 0, 0},     {top, top, top}, {top, 0, 0},
                               {0, top, 0},   {0, 0, top},     {top, top, 0},
                               {0, top, top}, {top, 0, top},   {top / 2, top / 2, top / 2}};
    if (bits == 8) colors.push_back({8, 244, 236});
    for (int i = 0; i < count; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    return colors;
}

// Both outer bounds come before both inner ones. The leading 32 is the structure size the function
// accepts; the check cases expect 28 and 33 to be refused.
HueBand Band(int32_t hue, int32_t saturation, int32_t intensity, int32_t outerLow, int32_t outerHigh, int32_t innerLow,
             int32_t innerHigh) {
    return {32, hue, saturation, intensity, outerLow, outerHigh, innerLow, innerHigh};
}

// An empty list is passed as a null pointer with count 0, because data() of an empty vector need
// not be null.
int32_t Call(BitmapDescriptor* bitmap, const Change& master, const std::vector<HueBand>& bands) {
    return Px_ChangeHueSatIntBitmap(bitmap, int32_t(master.hue), int32_t(master.saturation), int32_t(master.intensity),
                                    bands.empty() ? nullptr : bands.data(), int32_t(bands.size()));
}

// ---- The whole change over many colors ------------------------------------------------

struct FormulaCase {
    const char* name;
    Change master;
    std::vector<HueBand> bands;
};
// Found by GoogleTest through the argument's namespace, so a failing case is printed by name
// instead of as raw bytes.
void PrintTo(const FormulaCase& c, std::ostream* out) { *out << c.name; }

class HsiFormulaTest : public ::testing::TestWithParam<std::tuple<FormulaCase, int32_t>> {};

TEST_P(HsiFormulaTest, FollowsTheOracle) {
    const auto& [c, bitsPerPixel] = GetParam();
    const int bits = bitsPerPixel >= 48 ? 16 : 8;
    const std::vector<Rgb> colors = Colors(bits, 3, 3000);
    TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth);
    ASSERT_EQ(Call(bitmap.get(), c.master, c.bands), StatusSuccess);
    // The capture &c = c is needed because a structured binding cannot be captured directly before
    // C++20.
    ExpectColors(colors, ColorsOf(bitmap, colors.size()),
                 [&, &c = c](Rgb x) { return HsiOracle(bits == 8 ? k8 : k16, c.master, c.bands, x); });
    // The fourth sample is carried, never computed on.
    if (SamplesOf(bitmap.get()) == 4) {
        for (const Pixel& p : bitmap.Pixels()) ASSERT_EQ(p.samples[3], kFourthSample);
    }
}

// OverlappingBands drives the hue sum past half a turn. At degree 110 the first band applies in
// full, 17000 + 15000 becoming -4000; the second adds a fifth of 9000, giving -2200; the third,
// running from 300 over 0 to 90, does not reach it.
INSTANTIATE_TEST_SUITE_P(
    Changes, HsiFormulaTest,
    ::testing::Combine(
        ::testing::Values(
            FormulaCase{"NoChange", {0, 0, 0}, {}}, FormulaCase{"ZeroBand", {0, 0, 0}, {Band(0, 0, 0, 10, 50, 20, 40)}},
            FormulaCase{"MasterOnly", {4550, 300, -120}, {}},
            FormulaCase{"MasterExtremes", {-18000, -1000, 1000}, {}},
            FormulaCase{"MasterHalfTurn", {18000, 1000, -1000}, {}},
            FormulaCase{"RedsAcrossZero", {0, 0, 0}, {Band(6050, 400, 150, 350, 20, 355, 10)}},
            FormulaCase{"NegativeBounds", {1000, 0, 0}, {Band(-9000, -500, 0, -40, -5, -30, -10)}},
            FormulaCase{"OverlappingBands",
                        {17000, 200, 600},
                        {Band(15000, 800, 700, 0, 200, 60, 120), Band(9000, -900, -300, 100, 300, 150, 250),
                         Band(-17000, 1000, 1000, 300, 90, 330, 60)}},
            FormulaCase{"WholeCircle", {0, 0, 0}, {Band(3000, 500, 100, 0, 359, 0, 359)}}),
        ::testing::Values(24, 32, 48, 64)),
    CaseAndBitsName<HsiFormulaTest::ParamType>);

TEST(HueSatInt, NoChangeMovesByteColorsByTheRoundTripsOnly) {
    // Measured over the whole cube: the HSV and HLS round trips move a
    // channel by at most 15, at (8, 244, 236).
    std::vector<Rgb> colors = {{8, 244, 236}};
    // Steps of 5 reach both 0 and 255, giving 52 levels per channel. The color with the known
    // largest shift is not on this grid, which is why it is put in separately.
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 5) colors.push_back({r, g, b});
        }
    }
    TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
    // This band covers every hue but changes nothing, so the band table is in use while the round
    // trips remain the one source of movement.
    const HueBand zero = Band(0, 0, 0, 0, 359, 0, 359);
    ASSERT_EQ(Px_ChangeHueSatIntBitmap(bitmap.get(), 0, 0, 0, &zero, 1), StatusSuccess);
    EXPECT_EQ(LargestChange(colors, ColorsOf(bitmap, colors.size())), 15);
}

// ---- Bands by hand ------------------------------------------------------------------------

// A color whose 8-bit HSV hue is d, found on the edges of the color cube.
Rgb ColorOfHue(int d) {
    // These six edges hold the fully saturated colors, with one channel at 255 and one at 0, and
    // together they go once around the hue circle. The first match is returned.
    for (int k = 0; k <= 255; ++k) {
        for (const Rgb c :
             {Rgb{255, k, 0}, Rgb{k, 255, 0}, Rgb{0, 255, k}, Rgb{0, k, 255}, Rgb{k, 0, 255}, Rgb{255, 0, k}}) {
            if (HsvOf(k8, c).hue == d) return c;
        }
    }
    // ADD_FAILURE records the failure without returning. The fatal assertions can only be used in
    // functions returning void, and this one returns a color.
    ADD_FAILURE() << "no color of hue " << d;
    return {};
}

// The band result equals the master-only result with the faded change.
void ExpectFade(const HueBand& band, const std::function<int(int)>& degreesAt) {
    // Both results come from the function under test, so the round trips cancel out and only the
    // band's fade is compared. degreesAt gives whole degrees, which matches because 8-bit hue
    // steps are truncated to whole degrees.
    for (int d = 0; d < 360; ++d) {
        const Rgb color = ColorOfHue(d);
        TestBitmap banded = ColorBitmap({color}, 24, kWidth);
        TestBitmap master = ColorBitmap({color}, 24, kWidth);
        ASSERT_EQ(Px_ChangeHueSatIntBitmap(banded.get(), 0, 0, 0, &band, 1), StatusSuccess);
        ASSERT_EQ(Px_ChangeHueSatIntBitmap(master.get(), degreesAt(d) * 100, 0, 0, nullptr, 0), StatusSuccess);
        EXPECT_EQ(ColorsOf(banded, 1)[0], ColorsOf(master, 1)[0]) << "degree " << d << " turned by " << degreesAt(d);
    }
}

TEST(HueBands, BandAcrossZeroFadesOnBothSides) {
    // Outer 350 to 20, inner 355 to 10, 60.5 degrees: full from 355 to 10;
    // 350 to 354 rise by fifths (trunc(6050 x k / 5) / 100 = 0, 12, 24, 36,
    // 48); 11 to 20 fall by tenths (54, 48, ... 6, 0).
    const HueBand band = Band(6050, 0, 0, 350, 20, 355, 10);
    // The order of the tests carries the ranges: once the full range is taken out, the second line
    // sees only 350 to 354 and the third only 11 to 20. Degrees 350 and 20 lie inside the band yet
    // turn by 0.
    ExpectFade(band, [](int d) {
        if (d >= 355 || d <= 10) return 60;
        if (d >= 350) return (d - 350) * 12;
        if (d <= 20) return (20 - d) * 6;
        return 0;
    });
}

TEST(HueBands, BandEndingAtZeroIncludesHueZero) {
    // Outer 340 to 0, inner 350 to 0: 0 degrees is inside the inner range.
    const HueBand band = Band(3050, 0, 0, 340, 0, 350, 0);
    // Outer low 340 is above outer high 0, so both high bounds move to 360 and hue 0 is matched as
    // 360, at the full change.
    ExpectFade(band, [](int d) {
        if (d == 0 || d >= 350) return 30;
        if (d >= 340) return (d - 340) * 3;
        return 0;
    });
}

TEST(HueBands, IntensityOfAThousandAddsTheWholeRange) {
    const std::vector<Rgb> colors = {{0, 0, 0}, {10, 20, 30}, {200, 100, 50}};
    for (const int32_t bits : {24, 48}) {
        TestBitmap bitmap = ColorBitmap(colors, bits, kWidth);
        ASSERT_EQ(Px_ChangeHueSatIntBitmap(bitmap.get(), 0, 0, 1000, nullptr, 0), StatusSuccess);
        const int64_t top = bits == 24 ? 255 : 65535;
        EXPECT_EQ(ColorsOf(bitmap, 3), (std::vector<Rgb>(3, Rgb{top, top, top}))) << bits;
    }
    // Two bands of 600 over every hue sum beyond 1000, limited to it: black
    // becomes white.
    const std::vector<HueBand> bands = {Band(0, 0, 600, 0, 359, 0, 359), Band(0, 0, 600, 0, 359, 0, 359)};
    TestBitmap bitmap = ColorBitmap({{0, 0, 0}}, 24, kWidth);
    ASSERT_EQ(Px_ChangeHueSatIntBitmap(bitmap.get(), 0, 0, 0, bands.data(), 2), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 1)[0], (Rgb{255, 255, 255}));
}

TEST(HueBands, CallersBandsAreLeftAsGiven) {
    // Both bands have bounds that normalization has to rewrite, one through negative values and
    // one through crossing 0. Working directly in the caller's array would therefore show up in
    // the comparison.
    const std::vector<HueBand> bands = {Band(100, 0, 0, -30, 20, -20, 10), Band(0, 10, 0, 350, 10, 355, 5)};
    std::vector<HueBand> copy = bands;
    TestBitmap bitmap = ColorBitmap(Colors(8, 1, 20), 24, kWidth);
    ASSERT_EQ(Px_ChangeHueSatIntBitmap(bitmap.get(), 0, 0, 0, copy.data(), 2), StatusSuccess);
    EXPECT_EQ(std::memcmp(copy.data(), bands.data(), sizeof(HueBand) * 2), 0);
}

// ---- Checks -----------------------------------------------------------------------------------

constexpr int32_t kAllBands = INT32_MIN;

struct CheckCase {
    const char* name;
    Mutation mutation;
    Change master;
    std::vector<HueBand> bands;
    // The marker is INT32_MIN because ordinary negative counts are test inputs themselves, such as
    // -5 in NegativeCount.
    int32_t count;  // kAllBands: the number of bands
    // Passes null even with a nonzero count, which a vector alone could not express.
    bool nullBands;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class HsiCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HsiCheckTest, FailsInOrderAndChangesNothing) {
    const CheckCase& c = GetParam();
    // The count is resolved apart from the vector, so a case can hand over a band together with a
    // count of 0 or less.
    const int32_t count = c.count != kAllBands ? c.count : int32_t(c.bands.size());
    ExpectCheck(
        c.mutation, 24,
        [&](BitmapDescriptor* bitmap) {
            return Px_ChangeHueSatIntBitmap(bitmap, int32_t(c.master.hue), int32_t(c.master.saturation),
                                            int32_t(c.master.intensity), c.nullBands ? nullptr : c.bands.data(), count);
        },
        c.want);
}

const HueBand kGood = Band(100, 100, 100, 10, 50, 20, 40);

HueBand WithSize(HueBand band, int32_t size) {
    band.structSize = size;
    return band;
}

// Most cases about order carry a later error as well, so the status shows which check came first.
// The expected order is null bitmap, structure size, 32-bit gray, signed samples, size of the
// first band, then the parameter checks, which share one status and cannot be told apart here.
std::vector<CheckCase> CheckCases() {
    const Change none{0, 0, 0};
    // A hue just out of range gives StatusInvalidParameter by itself, so any other status proves
    // that an earlier check decided.
    const Change bad{18001, 0, 0};
    return {
        {"NullBitmap", Mutation::Null, bad, {WithSize(kGood, 0)}, kAllBands, false, StatusNullPointer},
        {"StructSize", Mutation::StructSize, bad, {WithSize(kGood, 0)}, kAllBands, false, StatusInvalidStructSize},
        {"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, bad, {}, kAllBands, true, StatusInvalidStructSize},
        {"Gray32", Mutation::Gray32, bad, {WithSize(kGood, 0)}, kAllBands, false, StatusGray32NotSupported},
        {"Gray32BeforeSigned", Mutation::Gray32AndSigned, none, {}, kAllBands, true, StatusGray32NotSupported},
        {"SignedBeforeBandSize",
         Mutation::Signed,
         bad,
         {WithSize(kGood, 0)},
         kAllBands,
         false,
         StatusSignedNotSupported},
        {"BandSizeBeforeRanges", Mutation::None, bad, {WithSize(kGood, 28)}, kAllBands, false, StatusInvalidStructSize},
        {"BandSizeEvenWithoutCount", Mutation::None, none, {WithSize(kGood, 33)}, 0, false, StatusInvalidStructSize},
        {"OnlyFirstBandSizeCounts", Mutation::None, none, {kGood, WithSize(kGood, 7)}, kAllBands, false, StatusSuccess},
        {"NullBandsWithACount", Mutation::None, none, {}, 1, true, StatusInvalidParameter},
        {"NegativeCount", Mutation::None, none, {kGood}, -5, false, StatusInvalidParameter},
        {"MasterHue", Mutation::None, {18001, 0, 0}, {}, kAllBands, true, StatusInvalidParameter},
        {"MasterHueLow", Mutation::None, {-18001, 0, 0}, {}, kAllBands, true, StatusInvalidParameter},
        {"MasterSaturation", Mutation::None, {0, -1001, 0}, {}, kAllBands, true, StatusInvalidParameter},
        {"MasterIntensity", Mutation::None, {0, 0, 1001}, {}, kAllBands, true, StatusInvalidParameter},
        {"MasterRangeOnGray", Mutation::Gray8, {0, 0, 1001}, {}, kAllBands, true, StatusInvalidParameter},
        {"BandHue",
         Mutation::None,
         none,
         {kGood, Band(18001, 0, 0, 10, 50, 20, 40)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"BandSaturation",
         Mutation::None,
         none,
         {Band(0, 1001, 0, 10, 50, 20, 40)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"BandIntensity",
         Mutation::None,
         none,
         {Band(0, 0, -1001, 10, 50, 20, 40)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"BoundAbove359",
         Mutation::None,
         none,
         {Band(0, 0, 0, 10, 360, 20, 40)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"BoundBelowMinus359",
         Mutation::None,
         none,
         {Band(0, 0, 0, -360, 50, 20, 40)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"Gray8", Mutation::Gray8, none, {kGood}, kAllBands, false, StatusInvalidParameter},
        {"Gray16", Mutation::Gray16, none, {}, kAllBands, true, StatusInvalidParameter},
        {"GrayWithBadlyNestedBand",
         Mutation::Gray8,
         none,
         {Band(0, 0, 0, 10, 50, 5, 40)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"InnerBelowOuter",
         Mutation::None,
         none,
         {Band(0, 0, 0, 10, 50, 5, 40)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"InnerAboveOuter",
         Mutation::None,
         none,
         {Band(0, 0, 0, 10, 50, 20, 55)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"InnerRunsDown",
         Mutation::None,
         none,
         {Band(0, 0, 0, 10, 50, 40, 20)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"InnerStartsAfterZeroOuterBefore",
         Mutation::None,
         none,
         {Band(100, 0, 0, 350, 20, 5, 15)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"InnerCrossesZeroOuterDoesNot",
         Mutation::None,
         none,
         {Band(100, 0, 0, 0, 40, 350, 10)},
         kAllBands,
         false,
         StatusInvalidParameter},
        {"CrossingWithNegativeBounds",
         Mutation::None,
         none,
         {Band(100, 0, 0, -10, 20, -5, 10)},
         kAllBands,
         false,
         StatusSuccess},
    };
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Order, HsiCheckTest, ::testing::ValuesIn(CheckCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Paths, regions, progress ------------------------------------------------------------------

const std::vector<HueBand> kBands = {Band(6000, 300, -100, 330, 40, 350, 20),
                                     Band(-3000, -500, 200, 100, 200, 130, 170)};
// All three values are nonzero, so losing one would show. At hue 10, fully inside the first band
// of kBands, the sums are hue 7500, saturation 450 and intensity -50.
const Change kMaster{1500, 150, 50};

TEST(HueSatIntPaths, PaletteAndRowsAgree) {
    const std::vector<Rgb> colors = Colors(8, 9, 246);  // 256 entries
    TestBitmap paletted = PaletteBitmap(colors);
    TestBitmap rows = ColorBitmap(colors, 24, kWidth);
    // Kept to show that the palette path rewrites the palette and leaves the pixel indices alone.
    const std::vector<uint8_t> indices = paletted.StoredBytes();
    {
        CallbackRecorder recorder;
        ASSERT_EQ(Call(paletted.get(), kMaster, kBands), StatusSuccess);
        EXPECT_TRUE(recorder.percents().empty()) << "the palette path reports no progress";
    }
    ASSERT_EQ(Call(rows.get(), kMaster, kBands), StatusSuccess);
    EXPECT_EQ(PaletteOf(paletted.get()), ColorsOf(rows, colors.size()));
    EXPECT_EQ(paletted.StoredBytes(), indices);
}

TEST(HueSatIntPaths, RegionLimitsTheWrittenPixels) {
    const std::vector<Rgb> colors = Colors(16, 4, 200);
    TestBitmap bitmap = ColorBitmap(colors, 48, kWidth);
    // Dropping every fourth column cuts each of rows 1 to 3 into runs of three pixels, starting
    // with 6 to 8 and ending with 26 to 28, so writes beyond a run would be seen in the gaps.
    const auto inside = [](int32_t x, int32_t y) { return y >= 1 && y <= 3 && x >= 5 && x < 30 && x % 4 != 1; };
    ASSERT_NO_FATAL_FAILURE(SetMaskRegion(bitmap, inside, 9));
    ASSERT_EQ(Call(bitmap.get(), kMaster, kBands), StatusSuccess);
    const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        // Colors fill the bitmap row by row, so the index gives the position: color 50 is at x 9,
        // y 1.
        const int32_t x = int32_t(i) % kWidth, y = int32_t(i) / kWidth;
        EXPECT_EQ(after[i], inside(x, y) ? HsiOracle(k16, kMaster, kBands, colors[i]) : colors[i]) << x << "," << y;
    }
}

TEST(HueSatIntPaths, RowsReportProgressAndStopWhenTold) {
    const std::vector<Rgb> colors = Colors(8, 2, 160);  // five rows
    {
        TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
        CallbackRecorder recorder;
        ASSERT_EQ(Call(bitmap.get(), kMaster, kBands), StatusSuccess);
        ASSERT_NO_FATAL_FAILURE(ExpectProgressFrom0To100(recorder.percents()));
    }
    TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
    // The test requires the nonzero callback code to come back from the call unchanged.
    CallbackRecorder recorder(2, -31);
    EXPECT_EQ(Call(bitmap.get(), kMaster, kBands), -31);
}

// ---- Failures on the way ------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;
    bool region;
    bool withBands;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class HsiFailureTest : public ::testing::TestWithParam<FailureCase> {};

// arm runs after the bitmap and its region are set up, so failures are injected into the work that
// follows and not into the preparation.
int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap = ColorBitmap(Colors(8, 6, 100), c.bitsPerPixel, kWidth);
    if (c.region) bitmap.SetRegion({2, 1, 30, 3});
    arm();
    return Call(bitmap.get(), kMaster, c.withBands ? kBands : std::vector<HueBand>{});
}

TEST_P(HsiFailureTest, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

TEST_P(HsiFailureTest, RowFailuresPassThrough) {
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

// Rows are covered with and without a band table, and once with 64-bit pixels limited to a
// rectangle, as these combinations may allocate and fail at different points.
INSTANTIATE_TEST_SUITE_P(Paths, HsiFailureTest,
                         ::testing::Values(FailureCase{"Rows", 24, false, true},
                                           FailureCase{"RowsNoBands", 24, false, false},
                                           FailureCase{"WordRowsInARegion", 64, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// At 4 bits per pixel the colors live in a palette, so this case stands apart from the row cases
// and has no row failures to inject.
TEST(HueSatIntFailures, PaletteAllocationFailuresGiveNoMemory) {
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap bitmap(4, 4, 4, OrderBgr);
        arm();
        return Call(bitmap.get(), kMaster, kBands);
    });
}

}  // namespace
}  // namespace px::test
