// Segmentation: rows worked out by hand (continuing a segment, the chain
// along the segment color, ties keeping the first entry, taking over from
// the row above only when strictly nearer, the tables' order, the sqrt(3)
// of color distances), components and their gray renderings worked at 8
// and 16 bits and checked against the double formulas over the 8-bit cube
// and a 16-bit sweep, every stored format and mode against an independent
// oracle (regions, masks, both row orders), thresholds 0 and at the depth's
// limits, gray in mode 2, tables filled to one entry a pixel, the check
// order, progress and cancelling, allocation and row failures, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HueTestSupport.h"
#include "pxcolor_segment.h"
#include "tests/FastPathTestSupport.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

constexpr uint32_t kRgb = SegmentModeRgb;
constexpr uint32_t kLuma = SegmentModeLuma;
constexpr uint32_t kU = SegmentModeChromaU;
constexpr uint32_t kV = SegmentModeChromaV;
constexpr uint32_t kUv = SegmentModeChromaUV;
constexpr uint32_t kSigned = SegmentSignedChroma;

// ---- The oracle ------------------------------------------------------------------------------

int64_t FloorOf(double x) { return static_cast<int64_t>(std::floor(x)); }
int64_t TruncOf(double x) { return static_cast<int64_t>(std::trunc(x)); }

// Components by the formulas, the shifts as floors of quotients by 32768.
int64_t OracleY(const Pixel& p, int32_t bits) {
    const double sum = 9798.0 * p.samples[2] + 19235.0 * p.samples[1] + 3736.0 * p.samples[0];
    return std::min<int64_t>(FloorOf(sum / 32768), bits == 16 ? 65535 : 255);
}
int64_t OracleU(const Pixel& p) {
    const int64_t d = FloorOf((29032.0 * p.samples[0] - 19235.0 * p.samples[1] - 9798.0 * p.samples[2]) / 32768);
    return FloorOf(static_cast<double>(d) * 16122 / 32768);
}
int64_t OracleV(const Pixel& p) {
    const int64_t d = FloorOf((22970.0 * p.samples[2] - 19235.0 * p.samples[1] - 3736.0 * p.samples[0]) / 32768);
    return FloorOf(static_cast<double>(d) * 25203 / 32768);
}

struct Settings {
    uint32_t threshold;
    uint32_t flags;
};

struct OracleFormat {
    int32_t samples;  // 1, 3 or 4
    int32_t bits;     // 8 or 16
    bool twelveBits;
};

std::vector<int64_t> KeyOf(const Pixel& p, uint32_t mode, const OracleFormat& f) {
    switch (mode) {
        case kRgb:
            if (f.samples == 1) return {p.samples[0]};
            return {p.samples[0], p.samples[1], p.samples[2]};
        case kLuma:
            return {OracleY(p, f.bits)};
        case kU:
            return {OracleU(p)};
        case kV:
            return {OracleV(p)};
        default:
            return {OracleU(p), OracleV(p)};
    }
}

int64_t Distance(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    double sum = 0;
    for (size_t k = 0; k < a.size(); ++k) sum += static_cast<double>(a[k] - b[k]) * static_cast<double>(a[k] - b[k]);
    return TruncOf(std::sqrt(sum));
}

struct Entry {
    Pixel color;
    std::vector<int64_t> key;
};

// The first entry of least distance, or -1 at distance 500000.
std::pair<int64_t, int64_t> NearestOf(const std::vector<Entry>& table, const std::vector<int64_t>& key) {
    int64_t index = -1, best = 500000;
    for (size_t i = 0; i < table.size(); ++i) {
        const int64_t d = Distance(table[i].key, key);
        if (d < best) best = d, index = static_cast<int64_t>(i);
    }
    return {index, best};
}

// The segmentation pass over `work` (all pixels, display order), step by
// step as the rules state them.
void OracleSegment(std::vector<Pixel>& work, int32_t width, const PxRect& rect, const Settings& s,
                   const OracleFormat& f) {
    uint32_t mode = s.flags & 0xFF0F;
    if (f.samples == 1 && mode == kLuma) mode = kRgb;
    if (f.samples == 1 && mode != kRgb) return;
    int64_t t = int64_t{s.threshold} * (f.twelveBits ? 16 : 1);
    if (mode == kRgb && f.samples >= 3) t = TruncOf(static_cast<double>(t) * std::sqrt(3.0));
    const int32_t copied = mode == kRgb ? f.samples : 3;
    const auto take = [&](Pixel& p, const Entry& e) {
        for (int32_t k = 0; k < copied; ++k) p.samples[k] = e.color.samples[k];
    };
    std::vector<Entry> previous, current;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        current.clear();
        Entry ref;
        for (int32_t x = rect.left; x < rect.right; ++x) {
            Pixel& p = work[static_cast<size_t>(y) * width + x];
            const std::vector<int64_t> key = KeyOf(p, mode, f);
            if (y == rect.top) {
                if (x == rect.left) {
                    current.push_back({p, key});
                    ref = current.back();
                    continue;
                }
                if (Distance(key, ref.key) <= t) {
                    take(p, ref);
                    continue;
                }
                const auto [i, d] = NearestOf(current, key);
                if (d <= t) {
                    take(p, current[i]);
                    ref = current[i];
                } else {
                    current.push_back({p, key});
                    ref = current.back();
                }
                continue;
            }
            if (x != rect.left && Distance(key, ref.key) <= t) {
                take(p, ref);
                continue;
            }
            const auto [i, d] = NearestOf(previous, key);
            if (d < t) {
                take(p, previous[i]);
                current.push_back(previous[i]);
                ref = previous[i];
                continue;
            }
            const auto [j, e] = NearestOf(current, key);
            if (current.empty() || e > t) {
                current.push_back({p, key});
                ref = current.back();
            } else {
                take(p, current[j]);
                ref = current[j];
            }
        }
        previous = current;
    }
}

// The gray value of a color, by the rendering formulas in doubles.
uint16_t OracleRender(const Pixel& p, uint32_t flags, int32_t bits) {
    const uint32_t mode = flags & 0xFF0F;
    const bool isSigned = ((flags >> 4) & 0xF) == 1;
    const bool deep = bits == 16;
    const double top = deep ? 65535 : 255;
    const double u = static_cast<double>(OracleU(p)), v = static_cast<double>(OracleV(p));
    double value = 0;
    if (mode == kLuma) {
        const double sum = 9798.0 * p.samples[2] + 19235.0 * p.samples[1] + 3736.0 * p.samples[0];
        value = std::min(std::trunc(sum / 32768), top);
    } else if (mode == kU) {
        value = isSigned ? std::trunc((u + (deep ? 28569 : 112)) * top / (deep ? 57136 : 222))
                         : (u <= 0 ? 0 : std::trunc(u * (deep ? 131070 : 255) / (deep ? 57136 : 111)));
    } else if (mode == kV) {
        value = isSigned ? std::trunc((v + (deep ? 35336 : 138)) * top / (deep ? 70669 : 274))
                         : (v <= 0 ? 0 : std::trunc(v * (deep ? 131070 : 255) / (deep ? 70669 : 137)));
    } else {
        const double a = u + (deep ? 28569 : 112), b = v + (deep ? 35336 : 138);
        value = std::min(std::trunc(std::trunc(std::sqrt(a * a + b * b)) * top / (deep ? 77100 : 300)), top);
    }
    return static_cast<uint16_t>(value);
}

// What the call should leave: the segmentation (threshold above 0), then
// the rendering (modes 2 to 5, color pixels), written inside the region.
std::vector<Pixel> OracleResult(const std::vector<Pixel>& before, int32_t width, const PxRect& rect,
                                const std::function<bool(int32_t, int32_t)>& inside, const Settings& s,
                                const OracleFormat& f) {
    std::vector<Pixel> work = before;
    if (s.threshold != 0) OracleSegment(work, width, rect, s, f);
    std::vector<Pixel> result = before;
    for (size_t i = 0; i < work.size(); ++i) {
        if (inside(static_cast<int32_t>(i) % width, static_cast<int32_t>(i) / width)) result[i] = work[i];
    }
    const uint32_t mode = s.flags & 0xFF0F;
    if (mode == kRgb || f.samples == 1) return result;
    for (size_t i = 0; i < result.size(); ++i) {
        if (!inside(static_cast<int32_t>(i) % width, static_cast<int32_t>(i) / width)) continue;
        const uint16_t value = OracleRender(result[i], s.flags, f.bits);
        for (int k = 0; k < 3; ++k) result[i].samples[k] = value;
    }
    return result;
}

// ---- Pictures ------------------------------------------------------------------------------

// Patches of 4 x 3 pixels of one random color with noise of +-spread (on
// the 8-bit scale, x 257 at 16 bits), a random fourth sample.
std::vector<Pixel> Patches(int32_t width, int32_t height, int32_t bits, uint32_t seed, int32_t spread) {
    std::mt19937 random(seed);
    const int32_t scale = bits == 16 ? 257 : 1;
    std::vector<Pixel> bases;
    const int32_t across = (width + 3) / 4, down = (height + 2) / 3;
    for (int32_t i = 0; i < across * down; ++i) {
        bases.push_back(Bgr(uint16_t(random() % 256), uint16_t(random() % 256), uint16_t(random() % 256)));
    }
    std::vector<Pixel> pixels;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Pixel& base = bases[(y / 3) * across + x / 4];
            Pixel p{};
            for (int c = 0; c < 3; ++c) {
                const int32_t noise = static_cast<int32_t>(random() % (2 * spread + 1)) - spread;
                p.samples[c] = static_cast<uint16_t>(std::clamp(int32_t{base.samples[c]} + noise, 0, 255) * scale);
            }
            p.samples[3] = static_cast<uint16_t>(random() % 256 * scale);
            pixels.push_back(p);
        }
    }
    return pixels;
}

OracleFormat FormatOf(TestBitmap& bitmap) {
    return {SamplesOf(bitmap.get()), BitsOf(bitmap.get()), bitmap->bitsPerPixel == 12};
}

// Pixels as a bitmap of the format stores and shows them again (palette
// colors matched, 5-5-5 and 12-bit samples cut).
std::vector<Pixel> AsStored(const Format& format, int32_t width, int32_t height, const std::vector<Pixel>& pixels) {
    TestBitmap bitmap(format, width, height);
    bitmap.SetPixels(pixels);
    return bitmap.Pixels();
}

const auto kEverywhere = [](int32_t, int32_t) { return true; };

// ---- Rows worked by hand ------------------------------------------------------------------------

struct WorkedCase {
    const char* name;
    int32_t bitsPerPixel;  // 8 (gray) or 24
    int32_t width;
    std::vector<Pixel> in;  // display order
    Settings settings;
    std::vector<Pixel> want;
    PxRect region = {0, 0, 0, 0};  // none when empty
};
void PrintTo(const WorkedCase& c, std::ostream* out) { *out << c.name; }

class SegmentWorked : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(SegmentWorked, RowsFollowTheRules) {
    const WorkedCase& c = GetParam();
    const int32_t height = static_cast<int32_t>(c.in.size()) / c.width;
    TestBitmap bitmap(c.width, height, c.bitsPerPixel, c.bitsPerPixel == 8 ? OrderGray : OrderBgr);
    bitmap.SetPixels(c.in);
    if (c.region.right > c.region.left) bitmap.SetRegion(c.region);
    ASSERT_EQ(Px_SegmentBitmap(bitmap.get(), c.settings.threshold, c.settings.flags), StatusSuccess);
    ExpectPixels(bitmap.Pixels(), c.want, c.width);
}

const Pixel G100 = Gray(100), G200 = Gray(200);

INSTANTIATE_TEST_SUITE_P(
    Segment, SegmentWorked,
    ::testing::Values(
        // Every step within 5 of the first pixel's 100: one segment.
        WorkedCase{"WithinThresholdOneSegment",
                   8,
                   5,
                   {G100, Gray(103), Gray(98), Gray(105), Gray(95)},
                   {5, kRgb},
                   {G100, G100, G100, G100, G100}},
        // Identical pixels over two rows: row 0 makes one segment, row 1
        // takes it over (2 < 5) and continues it.
        WorkedCase{"IdenticalPixelsOneSegment",
                   8,
                   4,
                   {G100, G100, G100, G100, Gray(102), Gray(102), Gray(102), Gray(102)},
                   {5, kRgb},
                   {G100, G100, G100, G100, G100, G100, G100, G100}},
        // Compared with the segment color, not the left neighbour: 108 joins
        // 100 (8 <= 10), 116 is 8 from 108 but 16 from 100 and starts a
        // segment, 124 joins it.
        WorkedCase{"ChainAlongTheSegmentColor",
                   8,
                   4,
                   {G100, Gray(108), Gray(116), Gray(124)},
                   {10, kRgb},
                   {G100, G100, Gray(116), Gray(116)}},
        // Row 1's first pixel 91 takes row 0's 100 (9 < 10); 110 is 19 from
        // the 91 that began the row's segment but 10 from its color: it joins.
        WorkedCase{"FarFromTheSegmentsFirstPixel",
                   8,
                   2,
                   {G100, G100, Gray(91), Gray(110)},
                   {10, kRgb},
                   {G100, G100, G100, G100}},
        // 110 is 30 from the segment it continues (140) and 10 from both 100
        // and 120: the first of them.
        WorkedCase{"TiesTakeTheFirstEntry",
                   8,
                   4,
                   {G100, Gray(120), Gray(140), Gray(110)},
                   {10, kRgb},
                   {G100, Gray(120), Gray(140), G100}},
        // From the row above only when strictly nearer than the threshold: 109
        // takes 100, 110 does not (and row 1's own table is empty then).
        WorkedCase{"AboveOnlyWhenStrictlyNearer",
                   8,
                   1,
                   {G100, Gray(109), G100, Gray(110)},
                   {10, kRgb},
                   {G100, G100, G100, Gray(110)}},
        // Row 1 takes over 200 then 100, so row 2's table is (200, 100): 150,
        // 50 from both, takes 200, the first of row 1's order.
        WorkedCase{"TablesKeepTheRowsOrder",
                   8,
                   2,
                   {G100, G200, Gray(205), Gray(103), Gray(150), Gray(150)},
                   {60, kRgb},
                   {G100, G200, G200, G100, G200, G200}},
        // Row 1 meets only 100: row 2's 195 no longer finds 200 above (95
        // from 100) and keeps its level.
        WorkedCase{"OnlyTheRowAboveCounts",
                   8,
                   2,
                   {G100, G200, G100, G100, Gray(195), Gray(195)},
                   {10, kRgb},
                   {G100, G200, G100, G100, Gray(195), Gray(195)}},
        // Color distances: T = 2 becomes trunc(2 sqrt 3) = 3. (53, 50, 50) is 3
        // from (50, 50, 50) and joins; (54, 50, 50) is 4 away.
        WorkedCase{"ColorThresholdTimesSqrt3",
                   24,
                   2,
                   {Bgr(50, 50, 50), Bgr(53, 50, 50), Bgr(50, 50, 50), Bgr(54, 50, 50)},
                   {2, kRgb},
                   {Bgr(50, 50, 50), Bgr(50, 50, 50), Bgr(50, 50, 50), Bgr(54, 50, 50)}},
        // (50, 50, 50) is 100 from the segment (100, 100, 100) it continues;
        // from (52, 52, 52) its squared distance is 12, from (47, 49, 50) 10:
        // both truncate to 3 (within T = 2 x sqrt 3), so the first wins.
        WorkedCase{"TruncatedDistancesTie",
                   24,
                   4,
                   {Bgr(52, 52, 52), Bgr(47, 49, 50), Bgr(100, 100, 100), Bgr(50, 50, 50)},
                   {2, kRgb},
                   {Bgr(52, 52, 52), Bgr(47, 49, 50), Bgr(100, 100, 100), Bgr(52, 52, 52)}},
        // Luminance: red's Y is 76 (2498490 >> 15), (0, 0, 250) 74 and blue
        // 29. With T = 3 the second joins red; then every pixel shows its Y.
        WorkedCase{"LumaSegmentsThenRenders",
                   24,
                   3,
                   {Bgr(0, 0, 255), Bgr(0, 0, 250), Bgr(255, 0, 0)},
                   {3, kLuma},
                   {Bgr(76, 76, 76), Bgr(76, 76, 76), Bgr(29, 29, 29)}},
        // A rectangle from column 1: 103 starts the row's first segment
        // (column 0 takes no part) and stays; 124 joins 120.
        WorkedCase{"RectangleStartsTheRow",
                   8,
                   4,
                   {G100, Gray(103), Gray(120), Gray(124)},
                   {5, kRgb},
                   {G100, Gray(103), Gray(120), Gray(120)},
                   {1, 0, 4, 1}},
        // The rectangle's first row is the first row: row 1 has no row above.
        WorkedCase{
            "RectangleFirstRowHasNoneAbove", 8, 1, {G100, Gray(105)}, {10, kRgb}, {G100, Gray(105)}, {0, 1, 1, 2}}),
    CaseName<WorkedCase>);

// Pixels outside a mask but inside its bounds take part: column 1, outside,
// starts the segment 120 that column 2's 124 joins; column 1 itself is not
// written.
TEST(SegmentRegions, TablesFollowTheBoundsWritesTheMask) {
    TestBitmap bitmap(3, 1, 8, OrderGray);
    bitmap.SetPixels({G100, Gray(120), Gray(124)});
    TestBitmap mask(3, 1, 8, OrderGray);
    auto* bytes = static_cast<uint8_t*>(mask->imageData);
    bytes[0] = 255, bytes[1] = 0, bytes[2] = 255;
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    ASSERT_EQ(Px_SegmentBitmap(bitmap.get(), 5, kRgb), StatusSuccess);
    ExpectPixels(bitmap.Pixels(), {G100, Gray(120), Gray(120)}, 3);
}

// ---- Components and their rendering --------------------------------------------------------------

struct RenderCase {
    const char* name;
    int32_t bitsPerPixel;  // 24 or 48
    Pixel color;
    uint32_t flags;
    uint16_t want;
};
void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

class SegmentRender : public ::testing::TestWithParam<RenderCase> {};

// Threshold 0 renders only: every pixel of a one-color bitmap takes the value.
TEST_P(SegmentRender, WorkedValues) {
    const RenderCase& c = GetParam();
    TestBitmap bitmap(2, 1, c.bitsPerPixel, OrderBgr);
    bitmap.SetPixels({c.color, c.color});
    ASSERT_EQ(Px_SegmentBitmap(bitmap.get(), 0, c.flags), StatusSuccess);
    const Pixel want = Bgr(c.want, c.want, c.want);
    ExpectPixels(bitmap.Pixels(), {want, want}, 2);
}

// 8 bits. Red (B, G, R = 0, 0, 255): Y = 9798 x 255 >> 15 = 76; B - Y =
// -9798 x 255 >> 15 = -77, U = -77 x 16122 >> 15 = -38; R - Y = 22970 x 255
// >> 15 = 178, V = 178 x 25203 >> 15 = 136. Blue: U = (29032 x 255 >> 15 =
// 225) x 16122 >> 15 = 110, V = (-30 x 25203) >> 15 = -24. Green: U = (-150
// x 16122) >> 15 = -74, V = (-150 x 25203) >> 15 = -116. White: Y = 32769 x
// 255 >> 15 = 255, U = V = -1. Black: all 0.
// 16 bits. Red (65535): Y = 642111930 >> 15 = 19595, U = (-19596 x 16122)
// >> 15 = -9642, V = (45939 x 25203) >> 15 = 35333. White: Y = 65536, kept
// at 65535; U = V = -1 (from -2). Blue: U = (58063 x 16122) >> 15 = 28567.
INSTANTIATE_TEST_SUITE_P(
    Segment, SegmentRender,
    ::testing::Values(RenderCase{"RedLuma", 24, Bgr(0, 0, 255), kLuma, 76},
                      RenderCase{"RedLumaSignedFlagNoMatter", 24, Bgr(0, 0, 255), kLuma | kSigned, 76},
                      RenderCase{"RedU", 24, Bgr(0, 0, 255), kU, 0},
                      // (-38 + 112) x 255 / 222 = 18870 / 222
                      RenderCase{"RedSignedU", 24, Bgr(0, 0, 255), kU | kSigned, 85},
                      // 136 x 255 / 137 = 34680 / 137
                      RenderCase{"RedV", 24, Bgr(0, 0, 255), kV, 253},
                      RenderCase{"RedSignedV", 24, Bgr(0, 0, 255), kV | kSigned, 255},
                      // trunc(sqrt(74^2 + 274^2) = 283.8) x 255 / 300 = 72165 / 300
                      RenderCase{"RedUv", 24, Bgr(0, 0, 255), kUv, 240},
                      // 110 x 255 / 111 = 28050 / 111
                      RenderCase{"BlueU", 24, Bgr(255, 0, 0), kU, 252},
                      RenderCase{"BlueSignedU", 24, Bgr(255, 0, 0), kU | kSigned, 255},
                      // (-24 + 138) x 255 / 274 = 29070 / 274
                      RenderCase{"BlueSignedV", 24, Bgr(255, 0, 0), kV | kSigned, 106},
                      // trunc(sqrt(222^2 + 114^2) = 249.6) x 255 / 300 = 63495 / 300
                      RenderCase{"BlueUv", 24, Bgr(255, 0, 0), kUv, 211},
                      // 38 x 255 / 222 = 9690 / 222; 22 x 255 / 274 = 5610 / 274;
                      // trunc(sqrt(38^2 + 22^2) = 43.9) x 255 / 300 = 10965 / 300
                      RenderCase{"GreenSignedU", 24, Bgr(0, 255, 0), kU | kSigned, 43},
                      RenderCase{"GreenSignedV", 24, Bgr(0, 255, 0), kV | kSigned, 20},
                      RenderCase{"GreenUv", 24, Bgr(0, 255, 0), kUv, 36},
                      RenderCase{"WhiteLuma", 24, Bgr(255, 255, 255), kLuma, 255},
                      // (-1 + 112) x 255 / 222 = 28305 / 222; (137 x 255) / 274 = 127.5
                      RenderCase{"WhiteSignedU", 24, Bgr(255, 255, 255), kU | kSigned, 127},
                      RenderCase{"WhiteSignedV", 24, Bgr(255, 255, 255), kV | kSigned, 127},
                      // 112 x 255 / 222 = 128.6; 138 x 255 / 274 = 128.4; trunc(sqrt(112^2 +
                      // 138^2) = 177.7) x 255 / 300 = 45135 / 300
                      RenderCase{"BlackSignedU", 24, Bgr(0, 0, 0), kU | kSigned, 128},
                      RenderCase{"BlackSignedV", 24, Bgr(0, 0, 0), kV | kSigned, 128},
                      RenderCase{"BlackUv", 24, Bgr(0, 0, 0), kUv, 150},
                      // Bits 4 to 7 must be exactly 1: 0x30 renders unsigned.
                      RenderCase{"OtherFlagFieldIsUnsigned", 24, Bgr(0, 0, 0), kU | 0x30, 0},
                      RenderCase{"Red16Luma", 48, Bgr(0, 0, 65535), kLuma, 19595},
                      // (-9642 + 28569) x 65535 / 57136 = 1240380945 / 57136
                      RenderCase{"Red16SignedU", 48, Bgr(0, 0, 65535), kU | kSigned, 21709},
                      // 35333 x 131070 / 70669 = 4631096310 / 70669
                      RenderCase{"Red16V", 48, Bgr(0, 0, 65535), kV, 65532},
                      RenderCase{"Red16SignedV", 48, Bgr(0, 0, 65535), kV | kSigned, 65535},
                      // trunc(sqrt(18927^2 + 70669^2) = 73159.7) x 65535 / 77100
                      RenderCase{"Red16Uv", 48, Bgr(0, 0, 65535), kUv, 62185},
                      RenderCase{"White16LumaKeptAtTop", 48, Bgr(65535, 65535, 65535), kLuma, 65535},
                      // 28568 x 65535 / 57136 = 32767.5
                      RenderCase{"White16SignedU", 48, Bgr(65535, 65535, 65535), kU | kSigned, 32767},
                      // 28567 x 131070 / 57136 = 65532.7
                      RenderCase{"Blue16U", 48, Bgr(65535, 0, 0), kU, 65532}),
    CaseName<RenderCase>);

// Every rendering over the 8-bit cube (every 15th blue level) and a stepped
// 16-bit sweep, against the double formulas;
// the fourth sample stays.
TEST(SegmentRenderSweep, EveryColorAgainstTheFormulas) {
    for (const uint32_t flags : {kLuma, kU, kU | kSigned, kV, kV | kSigned, kUv}) {
        SCOPED_TRACE(flags);
        for (const int32_t bits : {32, 64}) {
            TestBitmap bitmap =
                bits == 32 ? fast::CubeBitmap(32, 15) : fast::SweepBitmap(64, fast::SweepLevels(1111), 256);
            const std::vector<Pixel> before = bitmap.Pixels();
            ASSERT_EQ(Px_SegmentBitmap(bitmap.get(), 0, flags), StatusSuccess);
            const std::vector<Pixel> after = bitmap.Pixels();
            int wrong = 0;
            for (size_t i = 0; i < before.size() && wrong < 5; ++i) {
                const uint16_t v = OracleRender(before[i], flags, bits == 32 ? 8 : 16);
                const Pixel want = Bgr(v, v, v, before[i].samples[3]);
                if (!(after[i] == want)) {
                    ++wrong;
                    ADD_FAILURE() << before[i] << ": have " << after[i] << ", want " << want;
                }
            }
        }
    }
}

// The components reach exactly their documented ranges: the extremes lie at
// the corners of the cube (each is linear in B, G, R before its floors).
TEST(SegmentComponents, RangesAtTheCorners) {
    for (const int32_t top : {255, 65535}) {
        int64_t uLow = 0, uHigh = 0, vLow = 0, vHigh = 0, yHigh = 0;
        for (int corner = 0; corner < 8; ++corner) {
            const auto at = [&](int bit) { return static_cast<uint16_t>((corner >> bit & 1) * top); };
            const Pixel p = Bgr(at(0), at(1), at(2));
            uLow = std::min(uLow, OracleU(p)), uHigh = std::max(uHigh, OracleU(p));
            vLow = std::min(vLow, OracleV(p)), vHigh = std::max(vHigh, OracleV(p));
            const double sum = 9798.0 * p.samples[2] + 19235.0 * p.samples[1] + 3736.0 * p.samples[0];
            yHigh = std::max(yHigh, FloorOf(sum / 32768));  // before its limit
        }
        if (top == 255) {
            EXPECT_EQ(std::vector<int64_t>({uLow, uHigh, vLow, vHigh, yHigh}),
                      std::vector<int64_t>({-112, 110, -138, 136, 255}));
        } else {
            EXPECT_EQ(std::vector<int64_t>({uLow, uHigh, vLow, vHigh, yHigh}),
                      std::vector<int64_t>({-28569, 28567, -35336, 35333, 65536}));
        }
    }
}

// ---- Every format and mode against the oracle ----------------------------------------------------

struct ModeCase {
    const char* name;
    uint32_t flags;
};

const ModeCase kModes[] = {{"Rgb", kRgb}, {"Luma", kLuma},           {"U", kU},   {"SignedU", kU | kSigned},
                           {"V", kV},     {"SignedV", kV | kSigned}, {"Uv", kUv}, {"UvSignedFlag", kUv | kSigned}};

// The threshold 12 on the format's own scale: x 257 for 16-bit samples; at
// 12 bits the call scales it.
uint32_t ThresholdFor(const OracleFormat& f, uint32_t threshold8) {
    if (f.twelveBits) return threshold8 * 16;
    return f.bits == 16 ? threshold8 * 257 : threshold8;
}

void ExpectOracle(const Format& format, uint32_t view, const ModeCase& mode, uint32_t threshold8, bool mask,
                  bool rect) {
    const int32_t width = 23, height = 13;
    TestBitmap bitmap(format, width, height, view);
    OracleFormat f = FormatOf(bitmap);
    bitmap.SetPixels(Patches(width, height, f.bits, 17 + threshold8, 9));
    std::function<bool(int32_t, int32_t)> inside = kEverywhere;
    PxRect bounds{0, 0, width, height};
    if (mask) {
        // Several runs a row; its bounds are columns 1 to 21, rows 1 to 11.
        inside = [](int32_t x, int32_t y) {
            return x >= 1 && x <= 21 && y >= 1 && y <= 11 && (x * 7 + y * 3) % 11 < 6;
        };
        TestBitmap region(width, height, 8, OrderGray);
        auto* bytes = static_cast<uint8_t*>(region->imageData);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) bytes[y * region->bytesPerLine + x] = inside(x, y) ? 1 : 0;
        }
        ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), region.get()), StatusSuccess);
        ASSERT_EQ(GetRegionBounds(bitmap.get(), 0, &bounds), StatusSuccess);
    } else if (rect) {
        bounds = {3, 2, 19, 12};
        inside = [bounds](int32_t x, int32_t y) {
            return x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom;
        };
        bitmap.SetRegion(bounds);
    }
    const std::vector<Pixel> before = bitmap.Pixels();
    const Settings s{ThresholdFor(f, threshold8), mode.flags};
    ASSERT_EQ(Px_SegmentBitmap(bitmap.get(), s.threshold, s.flags), StatusSuccess);
    const std::vector<Pixel> want = AsStored(format, width, height, OracleResult(before, width, bounds, inside, s, f));
    ExpectPixels(bitmap.Pixels(), want, width);
    // Not a case that leaves every pixel as it was, unless it should (the
    // few colors of small palettes may stay as they were).
    const bool leftAlone =
        (threshold8 == 0 && (mode.flags == kRgb || f.samples == 1)) || (f.samples == 1 && mode.flags > kLuma);
    if (format.bitsPerPixel > 8 || format.order == OrderGray) {
        EXPECT_EQ(want == before, leftAlone);
    }
}

TEST(SegmentFormats, EveryStoredFormatAndModeAgainstTheOracle) {
    for (const Format& format : AllFormats()) {
        for (const ModeCase& mode : kModes) {
            for (const uint32_t threshold : {0u, 12u, 40u}) {
                SCOPED_TRACE(std::string(format.name) + " " + mode.name + " " + std::to_string(threshold));
                ExpectOracle(format, ViewTopLeft, mode, threshold, false, false);
            }
        }
    }
}

TEST(SegmentFormats, RegionsAndBottomUpAgainstTheOracle) {
    for (const Format& format :
         {Format{"Gray8", 8, OrderGray}, Format{"Gray16", 16, OrderGray}, Format{"Bgr24", 24, OrderBgr},
          Format{"Rgb32", 32, OrderRgb}, Format{"Bgr48", 48, OrderBgr}, Format{"Palette8", 8, OrderBgr}}) {
        for (const ModeCase& mode : kModes) {
            for (const uint32_t view : {uint32_t(ViewTopLeft), uint32_t(ViewBottomLeft)}) {
                SCOPED_TRACE(std::string(format.name) + " " + mode.name + (view == ViewTopLeft ? "" : " bottom-up"));
                ExpectOracle(format, view, mode, 14, true, false);
                ExpectOracle(format, view, mode, 14, false, true);
            }
        }
    }
}

// A new segment at every pixel of every row fills each table to one entry a
// pixel of the row; then rows that take everything over from the row above.
// Widths 1 and odd ones; the sanitizers watch the tables' bounds.
TEST(SegmentTables, FullToOneEntryAPixel) {
    for (const int32_t width : {1, 2, 35, 257}) {
        for (const ModeCase& mode : kModes) {
            for (const int32_t bits : {8, 24, 32, 48, 64}) {
                SCOPED_TRACE(std::to_string(width) + " " + mode.name + " " + std::to_string(bits));
                const int32_t height = 6;
                TestBitmap bitmap(width, height, bits, bits == 8 ? OrderGray : OrderBgr);
                const OracleFormat f = FormatOf(bitmap);
                const uint16_t scale = f.bits == 16 ? 257 : 1;
                std::vector<Pixel> pixels;
                for (int32_t y = 0; y < height; ++y) {
                    for (int32_t x = 0; x < width; ++x) {
                        // Rows 0 to 2 ramp apart by 3 a pixel; rows 3 to 5 repeat row 2.
                        const auto level = static_cast<uint16_t>((x * 3 + std::min(y, 2) * 90) % 256 * scale);
                        pixels.push_back(Bgr(level, static_cast<uint16_t>(255 * scale - level), level, level));
                    }
                }
                bitmap.SetPixels(pixels);
                const std::vector<Pixel> before = bitmap.Pixels();
                const Settings s{scale, mode.flags};
                ASSERT_EQ(Px_SegmentBitmap(bitmap.get(), s.threshold, s.flags), StatusSuccess);
                ExpectPixels(bitmap.Pixels(), OracleResult(before, width, {0, 0, width, height}, kEverywhere, s, f),
                             width);
            }
        }
    }
}

// ---- The cell index ----------------------------------------------------------------------------------

// Rows of noise make tables of hundreds of entries and many equal
// distances: the fast path's cell index gives the same bytes as the walk
// over each table, at both depths, in every mode, at thresholds from 1 up,
// with a mask and bottom-up; and the same pixels as the oracle.
TEST(SegmentFast, CellIndexMatchesTheWalk) {
    const int32_t width = 301, height = 7;
    for (const int32_t bits : {8, 16, 24, 32, 48}) {
        for (const ModeCase& mode : kModes) {
            for (const uint32_t threshold8 : {1u, 3u, 9u, 40u}) {
                SCOPED_TRACE(std::to_string(bits) + " " + mode.name + " " + std::to_string(threshold8));
                const uint32_t order = bits == 8 || bits == 16 ? OrderGray : OrderBgr;
                const auto make = [&](bool mask) {
                    TestBitmap bitmap(width, height, bits, order, mask ? ViewBottomLeft : ViewTopLeft);
                    std::mt19937 random(threshold8 * 31 + bits);
                    const uint32_t top = BitsOf(bitmap.get()) == 16 ? 65536 : 256;
                    std::vector<Pixel> pixels;
                    for (int32_t i = 0; i < width * height; ++i) {
                        pixels.push_back(Bgr(uint16_t(random() % top), uint16_t(random() % top),
                                             uint16_t(random() % top), uint16_t(random() % top)));
                    }
                    bitmap.SetPixels(pixels);
                    if (mask) {
                        TestBitmap region(width, height, 8, OrderGray);
                        auto* bytes = static_cast<uint8_t*>(region->imageData);
                        for (int32_t y = 0; y < height; ++y) {
                            for (int32_t x = 0; x < width; ++x) bytes[y * region->bytesPerLine + x] = x % 5 != 2;
                        }
                        EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), region.get()), StatusSuccess);
                    }
                    return bitmap;
                };
                const uint32_t threshold = bits == 16 || bits == 48 ? threshold8 * 257 : threshold8;
                const auto call = [&](BitmapDescriptor* b) { return Px_SegmentBitmap(b, threshold, mode.flags); };
                fast::ExpectSameBothWays([&] { return make(false); }, call);
                fast::ExpectSameBothWays([&] { return make(true); }, call);
                TestBitmap bitmap = make(false);
                const std::vector<Pixel> before = bitmap.Pixels();
                ASSERT_EQ(call(bitmap.get()), StatusSuccess);
                ExpectPixels(bitmap.Pixels(),
                             OracleResult(before, width, {0, 0, width, height}, kEverywhere, {threshold, mode.flags},
                                          FormatOf(bitmap)),
                             width);
            }
        }
    }
}

// ---- Thresholds and gray --------------------------------------------------------------------------

// Threshold 0 in mode 1 changes nothing, reports no progress and answers 1.
TEST(SegmentThresholds, ZeroInModeOneChangesNothing) {
    TestBitmap bitmap(23, 13, 24, OrderBgr);
    bitmap.SetPixels(Patches(23, 13, 8, 3, 9));
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    const uint64_t notified = px::testing::NotifyCount();
    CallbackRecorder recorder;
    EXPECT_EQ(Px_SegmentBitmap(bitmap.get(), 0, kRgb), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), before);
    EXPECT_TRUE(recorder.percents().empty());
    EXPECT_EQ(px::testing::NotifyCount(), notified);
}

struct LimitCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    uint32_t threshold;
    int32_t want;
};
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class SegmentLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SegmentLimits, ThresholdAgainstTheDepth) {
    const LimitCase& c = GetParam();
    for (const uint32_t mode : {kRgb, kUv}) {
        TestBitmap bitmap(5, 3, c.bitsPerPixel, c.order);
        bitmap.SetPixels(Patches(5, 3, BitsOf(bitmap.get()), 5, 9));
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        EXPECT_EQ(Px_SegmentBitmap(bitmap.get(), c.threshold, mode), c.want) << mode;
        if (c.want != StatusSuccess) {
            EXPECT_EQ(bitmap.StoredBytes(), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Segment, SegmentLimits,
                         ::testing::Values(LimitCase{"Bgr24At255", 24, OrderBgr, 255, StatusSuccess},
                                           LimitCase{"Bgr24At256", 24, OrderBgr, 256, StatusInvalidParameter},
                                           LimitCase{"Gray8At256", 8, OrderGray, 256, StatusInvalidParameter},
                                           LimitCase{"Palette4At256", 4, OrderBgr, 256, StatusInvalidParameter},
                                           LimitCase{"Bgr48At256", 48, OrderBgr, 256, StatusSuccess},
                                           LimitCase{"Bgr48At65535", 48, OrderBgr, 65535, StatusSuccess},
                                           LimitCase{"Bgr48At65536", 48, OrderBgr, 65536, StatusInvalidParameter},
                                           LimitCase{"Gray16At65535", 16, OrderGray, 65535, StatusSuccess},
                                           LimitCase{"Gray12At4095", 12, OrderGray, 4095, StatusSuccess},
                                           LimitCase{"Gray12At4096", 12, OrderGray, 4096, StatusInvalidParameter},
                                           LimitCase{"Bgr24AtAll", 24, OrderBgr, UINT32_MAX, StatusInvalidParameter}),
                         CaseName<LimitCase>);

// A gray bitmap in mode 2 is segmented as in mode 1 and not rendered; in
// modes 3 to 5 it is left as it is.
TEST(SegmentGray, LumaIsModeOneAndChromaLeavesGray) {
    for (const int32_t bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const uint16_t scale = bits == 16 ? 257 : 1;
        const auto make = [&] {
            TestBitmap bitmap(4, 1, bits, OrderGray);
            bitmap.SetPixels({Gray(100 * scale), Gray(108 * scale), Gray(116 * scale), Gray(200 * scale)});
            return bitmap;
        };
        TestBitmap luma = make();
        ASSERT_EQ(Px_SegmentBitmap(luma.get(), 10 * scale, kLuma), StatusSuccess);
        ExpectPixels(luma.Pixels(), {Gray(100 * scale), Gray(100 * scale), Gray(116 * scale), Gray(200 * scale)}, 4);
        for (const uint32_t flags : {kU, kV | kSigned, kUv}) {
            TestBitmap chroma = make();
            const std::vector<uint8_t> before = chroma.StoredBytes();
            ASSERT_EQ(Px_SegmentBitmap(chroma.get(), 10 * scale, flags), StatusSuccess);
            EXPECT_EQ(chroma.StoredBytes(), before) << flags;
        }
        TestBitmap zero = make();
        const std::vector<uint8_t> before = zero.StoredBytes();
        ASSERT_EQ(Px_SegmentBitmap(zero.get(), 0, kLuma), StatusSuccess);
        EXPECT_EQ(zero.StoredBytes(), before);
    }
}

// ---- Checks ----------------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    hue::Mutation mutation;
    uint32_t threshold;
    uint32_t flags;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class SegmentChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SegmentChecks, FailInOrderAndChangeNothing) {
    const CheckCase& c = GetParam();
    hue::ExpectCheckWithoutNotice(
        c.mutation, 24, [&](BitmapDescriptor* b) { return Px_SegmentBitmap(b, c.threshold, c.flags); }, c.want);
}

using hue::Mutation;
INSTANTIATE_TEST_SUITE_P(
    Segment, SegmentChecks,
    ::testing::Values(CheckCase{"NullBitmap", Mutation::Null, 10, kRgb, StatusNullPointer},
                      CheckCase{"NullBeforeMode", Mutation::Null, 10, 9, StatusNullPointer},
                      CheckCase{"StructSize", Mutation::StructSize, 10, kRgb, StatusInvalidStructSize},
                      CheckCase{"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, 10, kRgb,
                                StatusInvalidStructSize},
                      CheckCase{"Gray32", Mutation::Gray32, 10, kRgb, StatusGray32NotSupported},
                      CheckCase{"Gray32BeforeSigned", Mutation::Gray32AndSigned, 10, kRgb, StatusGray32NotSupported},
                      CheckCase{"Signed", Mutation::Signed, 10, kRgb, StatusSignedNotSupported},
                      CheckCase{"SignedBeforeMode", Mutation::Signed, 10, 0, StatusSignedNotSupported},
                      CheckCase{"SignedEvenAtThresholdZero", Mutation::Signed, 0, kRgb, StatusSignedNotSupported},
                      CheckCase{"Unallocated", Mutation::Unallocated, 10, kRgb, StatusFailure},
                      CheckCase{"UnallocatedBeforeMode", Mutation::Unallocated, 10, 6, StatusFailure},
                      CheckCase{"UnallocatedBeforeThreshold", Mutation::Unallocated, 300, kRgb, StatusFailure},
                      CheckCase{"UnallocatedRenderOnly", Mutation::Unallocated, 0, kU, StatusFailure},
                      CheckCase{"UnallocatedAtThresholdZeroModeOne", Mutation::Unallocated, 0, kRgb, StatusSuccess},
                      CheckCase{"ModeZero", Mutation::None, 10, 0, StatusInvalidParameter},
                      CheckCase{"ModeSix", Mutation::None, 10, 6, StatusInvalidParameter},
                      CheckCase{"ModeWithHighBits", Mutation::None, 10, 0x101, StatusInvalidParameter},
                      CheckCase{"ModeBeforeThreshold", Mutation::None, 300, 7, StatusInvalidParameter},
                      CheckCase{"ModeSixRenderOnly", Mutation::None, 0, 6, StatusInvalidParameter},
                      CheckCase{"ModeZeroRenderOnly", Mutation::None, 0, 0, StatusInvalidParameter},
                      CheckCase{"Threshold", Mutation::None, 256, kRgb, StatusInvalidParameter},
                      CheckCase{"FieldBitsIgnoredInTheMode", Mutation::None, 10, kRgb | 0x20, StatusSuccess},
                      CheckCase{"Color", Mutation::None, 10, kUv, StatusSuccess},
                      CheckCase{"Gray16", Mutation::Gray16, 10, kLuma, StatusSuccess}),
    CaseName<CheckCase>);

// ---- Progress and failures ----------------------------------------------------------------------------

// Over 40 rows: one call before the first row and one after each, a call
// only where the percent moves on (the rendering's 91 to 100 once each).
TEST(SegmentProgress, RangesByModeAndStopsWhenTold) {
    constexpr int32_t kRows = 40;
    for (const uint32_t mode : {kRgb, kLuma}) {
        SCOPED_TRACE(mode);
        TestBitmap bitmap(13, kRows, 24, OrderBgr);
        bitmap.SetPixels(Patches(13, kRows, 8, 1, 9));
        CallbackRecorder recorder;
        ASSERT_EQ(Px_SegmentBitmap(bitmap.get(), 10, mode), StatusSuccess);
        const std::vector<int32_t>& percents = recorder.percents();
        ASSERT_FALSE(percents.empty());
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.front(), 0);
        EXPECT_EQ(percents.back(), 100);
        const auto upTo90 = std::count_if(percents.begin(), percents.end(), [](int32_t p) { return p <= 90; });
        if (mode == kRgb) {
            // Segmentation alone, spread over 0 to 100.
            EXPECT_EQ(percents.size(), size_t(kRows + 1));
            EXPECT_GT(percents.size() - upTo90, 2u);
        } else {
            // Segmentation to 90, then the rendering from 91.
            EXPECT_EQ(percents.size(), size_t(kRows + 1 + 10));
            EXPECT_EQ(upTo90, kRows + 1);
            EXPECT_EQ(percents[kRows], 90);
            EXPECT_EQ(percents[kRows + 1], 91);
        }
    }
    // Threshold 0 in mode 5 reports the rendering only.
    {
        TestBitmap bitmap(13, kRows, 24, OrderBgr);
        CallbackRecorder recorder;
        ASSERT_EQ(Px_SegmentBitmap(bitmap.get(), 0, kUv), StatusSuccess);
        const std::vector<int32_t> want = {91, 92, 93, 94, 95, 96, 97, 98, 99, 100};
        EXPECT_EQ(recorder.percents(), want);
    }
    // Stopped while segmenting and while rendering: the answer is the status,
    // nothing is heard after it and the bitmap is not reported changed.
    for (const int32_t stopAt : {2, kRows + 5}) {
        TestBitmap bitmap(13, kRows, 24, OrderBgr);
        bitmap.SetPixels(Patches(13, kRows, 8, 1, 9));
        const uint64_t notified = px::testing::NotifyCount();
        CallbackRecorder recorder(stopAt, -31);
        EXPECT_EQ(Px_SegmentBitmap(bitmap.get(), 10, kLuma), -31) << stopAt;
        EXPECT_EQ(recorder.percents().size(), size_t(stopAt));
        EXPECT_EQ(px::testing::NotifyCount(), notified);
        if (stopAt > kRows + 1) {
            EXPECT_GE(recorder.percents().back(), 91) << "stopped in the rendering";
        }
    }
}

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    uint32_t threshold;
    uint32_t flags;
    bool region;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SegmentFailures : public ::testing::TestWithParam<FailureCase> {};

int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap(9, 7, c.bitsPerPixel, c.order);
    bitmap.SetPixels(Patches(9, 7, BitsOf(bitmap.get()), 2, 9));
    if (c.region) bitmap.SetRegion({2, 1, 8, 6});
    arm();
    return Px_SegmentBitmap(bitmap.get(), c.threshold, c.flags);
}

TEST_P(SegmentFailures, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

TEST_P(SegmentFailures, RowFailuresPassThrough) {
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

INSTANTIATE_TEST_SUITE_P(Segment, SegmentFailures,
                         ::testing::Values(FailureCase{"Rgb24", 24, OrderBgr, 10, kRgb, false},
                                           FailureCase{"Gray8InARegion", 8, OrderGray, 10, kRgb, true},
                                           FailureCase{"LumaBgr24InARegion", 24, OrderBgr, 10, kLuma, true},
                                           FailureCase{"Uv48", 48, OrderBgr, 3000, kUv, false},
                                           FailureCase{"Uv24", 24, OrderBgr, 10, kUv, false},
                                           FailureCase{"SignedVRenderOnly16", 64, OrderBgr, 0, kV | kSigned, false},
                                           FailureCase{"URenderOnlyPalette4", 4, OrderBgr, 0, kU, false},
                                           FailureCase{"Gray16Luma", 16, OrderGray, 900, kLuma, false}),
                         CaseName<FailureCase>);

// ---- Threads ----------------------------------------------------------------------------------------------

// Segmentation runs its rows in order whatever the count; the rendering's
// rows may be split: the same bytes either way.
TEST(SegmentThreads, TheSameBytesAtEveryThreadCount) {
    for (const int32_t bits : {24, 48}) {
        for (const uint32_t flags : {kRgb, kUv, kV | kSigned}) {
            const auto run = [&](int32_t threads) {
                TestBitmap bitmap(61, 47, bits, OrderBgr);
                bitmap.SetPixels(Patches(61, 47, bits == 48 ? 16 : 8, 9, 9));
                bitmap.SetRegion({4, 3, 59, 45});
                const int32_t before = GetThreadCount();
                EXPECT_EQ(SetThreadCount(threads), StatusSuccess);
                px::testing::SetMinChunkPixels(1);  // a chunk a row
                EXPECT_EQ(Px_SegmentBitmap(bitmap.get(), bits == 48 ? 3000 : 12, flags), StatusSuccess);
                px::testing::SetMinChunkPixels(0);
                SetThreadCount(before);
                return bitmap.StoredBytes();
            };
            const std::vector<uint8_t> one = run(1);
            EXPECT_EQ(run(2), one) << bits << " " << flags;
            EXPECT_EQ(run(7), one) << bits << " " << flags;
        }
    }
}

}  // namespace
}  // namespace px::test
