// Color replacement and its weight picture: worked numbers by hand (a pixel
// equal to a chosen color fully replaced, a neighbour partly, a far color
// not at all; the 16-bit gray bell curve; the weight picture's gray levels),
// the whole operation against an oracle over many colors at every depth
// (the weights as plain bell curves over the entries, the blend, brightness
// and units written here; the engine's own pixel conversions for L*a*b*,
// HSV and HLS), zero changes within the models' rounding, the check order,
// palettes changed through their palette only, regions, progress,
// threads, allocation and row failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Common/ColorSpaceEngine.h"
#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "pxcolor_replace.h"

namespace px::test {
namespace {

using Color = hue::Rgb;
using hue::ColorBitmap;
using hue::ColorsOf;
using hue::ExpectColors;
using hue::LargestChange;
using hue::Mutation;
using hue::PaletteBitmap;
using hue::PaletteOf;
using hue::Trunc;

// Colors are laid out row by row, so color i sits at x = i % 39 and y = i / 39, and the region
// test computes its coordinates that way. A color count that is no multiple of 39 leaves spare
// pixels at the end of the last row, so the tests pass the color count when they read results
// back.
constexpr int32_t kWidth = 39;

// The leading 12 is the structure size the library checks on the first entry; the check cases
// below build entries of size 0, 11 and 13 by hand to break it.
ColorReplaceEntry Entry(uint32_t color, uint32_t fuzziness) { return {12, color, fuzziness}; }
// Takes 8-bit samples only: a packed color has one byte per channel, with red in the lowest, which
// is how the oracle unpacks it again.
uint32_t Packed(const Color& c) { return PX_RGB(c.red, c.green, c.blue); }

// The member order matters, because the tests build this by position: entries, hue, saturation,
// brightness.
struct Settings {
    std::vector<ColorReplaceEntry> entries;
    int32_t hue = 0;         // hundredths of a degree
    int32_t saturation = 0;  // tenths of a percent
    int32_t brightness = 0;  // tenths of a percent
};

// Changes the bitmap in place, so a test that needs the original colors has to keep its own list
// of them.
int32_t Replace(BitmapDescriptor* bitmap, const Settings& s) {
    return Px_ColorReplaceBitmap(bitmap, s.entries.data(), int32_t(s.entries.size()), s.hue, s.saturation,
                                 s.brightness);
}

int32_t Weights(BitmapDescriptor* bitmap, const std::vector<ColorReplaceEntry>& entries) {
    return Px_ColorReplaceWeightsBitmap(bitmap, entries.data(), int32_t(entries.size()));
}

// The gray levels of an 8-bit gray bitmap, in display order.
std::vector<int64_t> GrayLevels(TestBitmap& bitmap, size_t count) {
    std::vector<int64_t> levels;
    for (const Pixel& p : bitmap.Pixels()) levels.push_back(p.samples[0]);
    // Cuts off the spare pixels that fill up the last row, whose levels no test predicts.
    levels.resize(count);
    return levels;
}

// ---- Worked numbers --------------------------------------------------------------------

// Table L*a*b* by hand: red (53, 80, 67), blue (32, 79, -107), white (100,
// 0, 0), (250, 250, 250) is (99, 0, 0).
TEST(ColorReplace, EqualColorFullyReplacedFarColorUntouched) {
    // Red turned by 120 degrees in HSV is (0, 255, 0); the HLS pass (L 127,
    // S 100) gives m2 = trunc(127 x 200 / 100) = 254. Blue lies 21 L* units
    // away: exp(-6.5 x 441 / 31) leaves no weight.
    TestBitmap bitmap = ColorBitmap({{255, 0, 0}, {0, 0, 255}, {255, 0, 0}}, 24, 3);
    ASSERT_EQ(Replace(bitmap.get(), {{Entry(PX_RGB(255, 0, 0), 10)}, 12000, 0, 0}), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 3), (std::vector<Color>{{0, 254, 0}, {0, 0, 255}, {0, 254, 0}}));
}

TEST(ColorReplace, NeighbourBlendedByItsWeight) {
    // White, fuzziness 5: sigma trunc(5^1.5) = 11. (250, 250, 250) is one L*
    // unit away: wL = trunc(1000 exp(-6.5 / 11)) = 553, a* and b* full, so w
    // = 553. Brightness -1000 is an offset of trunc(-254.5) = -254: white
    // becomes 1, the neighbour trunc((250 x 447 + 0 x 553) / 1000) = 111;
    // black (L* 0) has no weight.
    TestBitmap bitmap = ColorBitmap({{255, 255, 255}, {250, 250, 250}, {0, 0, 0}}, 24, 3);
    // The neighbour's changed value is 250 - 254 = -4, which is limited to 0 before the blend.
    // White ends at 1 rather than 0 because the added 500 rounds in one direction only: -255000 +
    // 500 gives -254.5, cut towards zero.
    ASSERT_EQ(Replace(bitmap.get(), {{Entry(PX_RGB(255, 255, 255), 5)}, 0, 0, -1000}), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 3), (std::vector<Color>{{1, 1, 1}, {111, 111, 111}, {0, 0, 0}}));
}

TEST(ColorReplace, EveryPixelEqualToAnEntryIsFullyReplaced) {
    // Brightness 1000 makes a fully replaced pixel white; several entries of
    // the smallest fuzziness, each pixel one of them (and many colors whose
    // floating-point and table L*a*b* differ).
    std::vector<Color> colors;
    // The fixed seed gives the same colors on every run with a given standard library.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int i = 0; i < 60; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    for (const int32_t bits : {24, 32, 48, 64}) {
        SCOPED_TRACE(bits);
        std::vector<ColorReplaceEntry> entries;
        std::vector<Color> stored;
        for (const Color& c : colors) {
            // Fuzziness 1 gives sigma 1, the narrowest curve: one step off in L* leaves trunc(1000
            // exp(-6.5)) = 1, one step off in a* or b* leaves 367. A pixel therefore has to land
            // on exactly the same L*a*b* position as its entry to get the full 1000.
            entries.push_back(Entry(Packed(c), 1));
            // Multiplying by 257 repeats the byte, so 0 to 255 spans 0 to 65535 exactly, and the
            // 16-bit pixel is the same color as the 8-bit entry.
            stored.push_back(bits >= 48 ? Color{c.red * 257, c.green * 257, c.blue * 257} : c);
        }
        TestBitmap bitmap = ColorBitmap(stored, bits, kWidth);
        ASSERT_EQ(Replace(bitmap.get(), {entries, 0, 0, 1000}), StatusSuccess);
        const int64_t top = bits >= 48 ? 65535 : 255;
        // The offset is 255 or 65535, so the changed color is white whatever the HSV and HLS steps
        // did to it. The blend then shows the weight alone: at 24 bits a weight of 999 would leave
        // a channel that started at 0 at trunc(255 x 999 / 1000) = 254.
        EXPECT_EQ(ColorsOf(bitmap, colors.size()), std::vector<Color>(colors.size(), Color{top, top, top}));
    }
}

TEST(ColorReplace, SaturationChangedByItsOwnShare) {
    // (200, 100, 100) comes back from HSV unchanged (H 0, S 50, V 200). HLS: L
    // 150, S trunc(100 x 100 / 210) = 47, doubled to 94; m2 = 150 + trunc(105
    // x 94 / 100) = 248, m1 = 300 - 248 = 52: red m2, green and blue m1.
    TestBitmap bitmap = ColorBitmap({{200, 100, 100}}, 24, 1);
    ASSERT_EQ(Replace(bitmap.get(), {{Entry(PX_RGB(200, 100, 100), 1)}, 0, 1000, 0}), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 1)[0], (Color{248, 52, 52}));
}

TEST(ColorReplace, DeepGrayRowsBySampleLevel) {
    // Gray level ExtendedValueFlag | 30000, fuzziness 1: sigma = trunc(256^1.5)
    // = 4096. Brightness 100: offset trunc((65535 x 100 + 500) / 1000) = 6554.
    // 30000 has weight 1000: 36554. 30064 lies 64 away: w = trunc(1000 /
    // e) = 367, trunc((36618 x 367 + 30064 x 633) / 1000) = 32469. 0 has no
    // weight. The color (red 100, green 200, blue 50) is level (1000 + 200 +
    // 50 + 4) >> 3 = 156, times 256: 39936. Hue and saturation do not apply.
    TestBitmap bitmap(5, 1, 16, OrderGray);
    bitmap.SetPixels({Gray(30000), Gray(30064), Gray(0), Gray(39936), Gray(65535)});
    const std::vector<ColorReplaceEntry> entries = {Entry(ExtendedValueFlag | 30000, 1),
                                                    Entry(PX_RGB(100, 200, 50), 1)};
    ASSERT_EQ(Replace(bitmap.get(), {entries, 9000, 1000, 100}), StatusSuccess);
    std::vector<int64_t> have;
    for (const Pixel& p : bitmap.Pixels()) have.push_back(p.samples[0]);
    // 39936 equals the second entry's level and gets the whole offset, 39936 + 6554 = 46490. 65535
    // is far from both levels, so it keeps its value through a weight of 0.
    EXPECT_EQ(have, (std::vector<int64_t>{36554, 32469, 0, 46490, 65535}));
}

TEST(ColorReplaceWeights, GrayLevelsOfTheWeights) {
    // White fuzziness 5 as above: white 255, (250, 250, 250) wL 553 scaled to
    // trunc(553 x 255 / 1000) = 141 (a*, b* 255: 141 x 255 x 255 / 255^2),
    // black 0; red is far from white.
    for (const int32_t bits : {24, 32}) {
        TestBitmap bitmap = ColorBitmap({{255, 255, 255}, {250, 250, 250}, {0, 0, 0}, {255, 0, 0}}, bits, 4);
        ASSERT_EQ(Weights(bitmap.get(), {Entry(PX_RGB(255, 255, 255), 5)}), StatusSuccess);
        // The picture takes the place of the colors in the same bitmap, so depth and pixel format
        // are read again after the call.
        EXPECT_EQ(bitmap->bitsPerPixel, 8);
        EXPECT_NE(IsGrayscaleBitmap(bitmap.get()), 0);
        EXPECT_EQ(GrayLevels(bitmap, 4), (std::vector<int64_t>{255, 141, 0, 0})) << bits;
    }
}

TEST(ColorReplaceWeights, DeepColorAndGrayEnds) {
    // At 16 bits a pixel equal to the entry is 65535 (white after the
    // conversion), a far one 0; 16-bit gray likewise by level.
    TestBitmap color = ColorBitmap({{65535, 0, 0}, {0, 0, 65535}}, 48, 2);
    // The entry's 8-bit red has to be widened to 65535 to meet the 16-bit pixel; unwidened it
    // would be close to black and leave no weight.
    ASSERT_EQ(Weights(color.get(), {Entry(PX_RGB(255, 0, 0), 3)}), StatusSuccess);
    EXPECT_EQ(color->bitsPerPixel, 8);
    EXPECT_EQ(GrayLevels(color, 2), (std::vector<int64_t>{255, 0}));

    TestBitmap gray(3, 1, 16, OrderGray);
    gray.SetPixels({Gray(1000), Gray(60000), Gray(1064)});
    // Level 1000, sigma 4096: 1064 has trunc(1000 / e) = 367, scaled
    // trunc(367 x 65535 / 1000) = 24051, which is 8-bit (24051 + 128) / 257 = 94.
    ASSERT_EQ(Weights(gray.get(), {Entry(ExtendedValueFlag | 1000, 1)}), StatusSuccess);
    EXPECT_EQ(gray->bitsPerPixel, 8);
    EXPECT_EQ(GrayLevels(gray, 3), (std::vector<int64_t>{255, 0, 94}));
}

TEST(ColorReplaceWeights, PaletteEntriesBecomeTheirWeight) {
    // Floating-point L*a*b* for palettes: white is (100, 0, 0), (250, 250,
    // 250) is trunc(116 x 0.98052^0.333333... - 16 + 0.5) = 99: 141 as above.
    TestBitmap bitmap = PaletteBitmap({{255, 255, 255}, {250, 250, 250}, {0, 0, 0}});
    // The pixels read back use palette entries 0 to 2 in turn, so the three levels are the weights
    // of those entries.
    ASSERT_EQ(Weights(bitmap.get(), {Entry(PX_RGB(255, 255, 255), 5)}), StatusSuccess);
    EXPECT_EQ(bitmap->bitsPerPixel, 8);
    EXPECT_EQ(GrayLevels(bitmap, 3), (std::vector<int64_t>{255, 141, 0}));
}

// ---- The oracle ----------------------------------------------------------------------------

// The rows of the weight table a pixel's table-driven L*a*b* lands on, and
// those rows on the 8-bit scale the bell curves run on.
struct Position {
    int64_t l, a, b;
};

// At 8 bits a* and b* are signed bytes moved up by 128. At 16 bits L* is in hundredths, and 32896
// is 32768 to remove the sign plus 128 to round to the nearest step of 256. Neutral 0 lands on 128
// at both depths; a 16-bit a* of 127 still gives 128, and 128 gives 129.
Position ScaleOf(int bits, px::Lab lab) {
    if (bits == 8) return {uint8_t(lab.l), int8_t(lab.a) + 128, int8_t(lab.b) + 128};
    return {uint16_t(lab.l) / 100, (int16_t(lab.a) + 32896) >> 8, (int16_t(lab.b) + 32896) >> 8};
}

// Replaced gives the wanted pixel: Weight says how far the color moves towards what Changed
// returns. PictureWeight starts from the same channel weights but scales them differently. The
// oracle holds just a pointer to the tables, so their owner has to outlive it; for a palette
// oracle the pointer may be null.
struct Oracle {
    int bits;            // 8 or 16
    bool palette;        // floating-point L*a*b*
    const LabTables* t;  // for the rows

    int64_t top() const { return bits == 8 ? 255 : 65535; }

    Position Where(const Color& c) const {
        const px::Rgb rgb{int32_t(c.red), int32_t(c.green), int32_t(c.blue)};
        // Palettes leave here before the tables are touched, and their positions are on the 8-bit
        // scale.
        if (palette) return ScaleOf(8, BgrToLabPixel8(rgb));
        return ScaleOf(bits, bits == 8 ? BgrToLabTablePixel8(rgb, *t) : BgrToLabTablePixel16(rgb, *t));
    }

    // The largest bell-curve weight over the entries in each channel.
    std::array<int64_t, 3> ChannelWeights(const std::vector<ColorReplaceEntry>& entries, const Color& c) const {
        const Position p = Where(c);
        std::array<int64_t, 3> w{0, 0, 0};
        for (const ColorReplaceEntry& e : entries) {
            // Fuzziness 4 gives sigma 8, 12 gives 41 and 60 gives 464. Fuzziness 0 would give
            // sigma 0, and an equal color would then divide 0 by 0; the library refuses such an
            // entry.
            const double sigma = std::trunc(std::pow(double(e.fuzziness), 1.5));
            // Reads the entry as a packed color, red in the low byte. Entries that carry a gray
            // level under ExtendedValueFlag are not handled here, so the oracle is for color
            // bitmaps and palettes.
            const Color ec{e.color & 0xFF, (e.color >> 8) & 0xFF, (e.color >> 16) & 0xFF};
            // The entry has to be on the pixel's scale before both go through the same conversion;
            // 255 x 257 = 65535.
            const int64_t widen = bits == 16 && !palette ? 257 : 1;
            const Position q = Where({ec.red * widen, ec.green * widen, ec.blue * widen});
            // At distance 0 the exponential is 1 and the weight exactly 1000. The larger k makes
            // L* much stricter than a* and b*: with sigma 11 one step costs L* down to 553, but a*
            // or b* only down to 913.
            const auto bell = [&](double k, int64_t d) {
                return std::min<int64_t>(1000, Trunc(1000 * std::exp(-k * double(d * d) / sigma)));
            };
            // The maximum is taken in each channel separately, not per entry. A pixel that shares
            // its L* with one entry and its a* and b* with another gets the full weight, although
            // it equals neither of them.
            w[0] = std::max(w[0], bell(6.5, p.l - q.l));
            w[1] = std::max(w[1], bell(1, p.a - q.a));
            w[2] = std::max(w[2], bell(1, p.b - q.b));
        }
        return w;
    }

    int64_t Weight(const std::vector<ColorReplaceEntry>& entries, const Color& c) const {
        const auto w = ChannelWeights(entries, c);
        // The three weights are multiplied before the one division, so precision is lost once: 900
        // in each channel gives 729. The product is at most 10^9.
        return w[0] * w[1] * w[2] / 1000000;
    }

    // Here each channel is cut to the gray scale before the product, so the result can differ from
    // a scaled Weight. At 8 bits, 900 in each channel becomes 229, and 229^3 / 255^2 = 184,
    // whereas 729 x 255 / 1000 would be 185. At 16 bits the product of three values up to 65535
    // still fits 64 bits.
    int64_t PictureWeight(const std::vector<ColorReplaceEntry>& entries, const Color& c) const {
        const auto w = ChannelWeights(entries, c);
        const auto s = [&](int64_t v) { return v * top() / 1000; };
        return s(w[0]) * s(w[1]) * s(w[2]) / (top() * top());
    }

    // Brings the result of a conversion back into the sample range before the next step uses it.
    Color Limit(px::Rgb c) const {
        const auto l = [&](int64_t v) { return std::clamp<int64_t>(v, 0, top()); };
        return {l(c.red), l(c.green), l(c.blue)};
    }
    px::Rgb Engine(const Color& c) const { return {int32_t(c.red), int32_t(c.green), int32_t(c.blue)}; }

    // The order is hue through HSV, then saturation through HLS on the already turned color, then
    // brightness as a plain offset. Each conversion rounds, so swapping steps or skipping one
    // whose change is 0 would give other values.
    Color Changed(const Settings& s, const Color& c) const {
        const bool deep = bits == 16;
        const int64_t turn = deep ? 36000 : 360, full = deep ? 10000 : 100;
        // At 8 bits the hue is cut to whole degrees, while 16 bits keeps hundredths: 4550 turns by
        // 45 degrees at 8 bits and by 45.5 at 16.
        const int64_t hue = deep ? s.hue : Trunc(s.hue / 100.0);
        // 16-bit saturation runs to 10000, so tenths of a percent are multiplied by 10; at 8 bits
        // they are cut to whole percents of 100.
        const int64_t saturation = deep ? 10 * s.saturation : Trunc(s.saturation / 10.0);
        Color turned;
        if (deep) {
            auto hsv = BgrToHsvPixel16(Engine(c));
            // The remainder takes the sign of its left side in C++, so a turn is added and the
            // remainder taken again. In degrees, hue 10 turned by -180 gives -170, then 190.
            hsv.hue = ((hsv.hue + hue) % turn + turn) % turn;
            turned = Limit(HsvToBgrPixel16(hsv));
        } else {
            auto hsv = BgrToHsvPixel8(Engine(c));
            hsv.hue = int32_t(((hsv.hue + hue) % turn + turn) % turn);
            turned = Limit(HsvToBgrPixel8(hsv));
        }
        // The change is a share of the color's own saturation, so a gray with saturation 0 stays
        // gray at any setting, and -100 percent always ends at 0. At 8 bits, 94 raised by 30
        // percent is 94 + 28 = 122, limited to 100.
        const auto more = [&](int64_t sat) {
            return std::clamp<int64_t>(sat + Trunc(double(sat) * saturation / full), 0, full);
        };
        Color out;
        if (deep) {
            auto hls = BgrToHlsPixel16(Engine(turned));
            hls.saturation = more(hls.saturation);
            out = Limit(HlsToBgrPixel16(hls));
        } else {
            auto hls = BgrToHlsPixel8(Engine(turned));
            hls.saturation = int32_t(more(hls.saturation));
            out = Limit(HlsToBgrPixel8(hls));
        }
        // The 500 is added whatever the sign and the result cut towards zero, so equal settings up
        // and down can differ by one: at 8 bits, brightness 120 gives 31 and -120 gives -30.
        // Brightness 0 gives trunc(0.5) = 0.
        const int64_t offset = Trunc((double(top()) * s.brightness + 500) / 1000);
        const auto bright = [&](int64_t v) { return std::clamp<int64_t>(v + offset, 0, top()); };
        return {bright(out.red), bright(out.green), bright(out.blue)};
    }

    Color Replaced(const Settings& s, const Color& c) const {
        const int64_t w = Weight(s.entries, c);
        const Color x = Changed(s, c);
        // Weight 0 returns the original sample exactly, without the rounding of the two
        // conversions, and weight 1000 returns the changed one exactly. In between the division
        // cuts the fraction off.
        const auto blend = [&](int64_t u, int64_t v) { return (u * (1000 - w) + v * w) / 1000; };
        return {blend(c.red, x.red), blend(c.green, x.green), blend(c.blue, x.blue)};
    }
};

// Owns the engine's tables for an oracle.
class OracleTables {
  public:
    // A failed EXPECT here records the failure but does not stop the test that owns the object.
    OracleTables() { EXPECT_EQ(CreateLabTables(&tables_), StatusSuccess); }
    ~OracleTables() { FreeLabTables(&tables_); }
    const LabTables* get() const { return &tables_; }

  private:
    LabTables tables_{};
};

// Returns 6 fixed colors, 4 groups of count / 8 and count / 2 random ones: count + 6 when count is
// a multiple of 8, so 240 gives 246, which still fits a palette of 256.
std::vector<Color> Colors(int bits, uint32_t seed, int count) {
    std::mt19937 random(seed);
    const int top = bits == 8 ? 255 : 65535;
    std::uniform_int_distribution<int> sample(0, top);
    std::vector<Color> colors = {{0, 0, 0}, {top, top, top}, {top, 0, 0}, {0, top, 0}, {0, 0, top}, {255, 1, 1}};
    // Neighbourhoods of a few colors, so that weights between 0 and 1000 occur.
    const Color centers[] = {{200, 40, 40}, {40, 160, 60}, {128, 128, 128}, {230, 190, 150}};
    // The jitter is applied on the 8-bit scale and then widened, so the neighbours are equally
    // close at both depths: 200 - 24 = 176 becomes 45232 at 16 bits.
    const int scale = bits == 8 ? 1 : 257;
    std::uniform_int_distribution<int> jitter(-24, 24);
    for (const Color& c : centers) {
        for (int i = 0; i < count / 8; ++i) {
            const auto near = [&](int64_t v) { return std::clamp<int64_t>((v + jitter(random)) * scale, 0, top); };
            colors.push_back({near(c.red), near(c.green), near(c.blue)});
        }
    }
    for (int i = 0; i < count / 2; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    return colors;
}

// These are the centers that Colors scatters its neighbours around, so both have to change
// together. The fuzziness ranges from 4 to 60 (sigma 8 to 464), giving steep and flat curves.
// kSettings copies this vector during static initialization, so it has to stay defined above it.
const std::vector<ColorReplaceEntry> kEntries = {Entry(PX_RGB(200, 40, 40), 30), Entry(PX_RGB(40, 160, 60), 12),
                                                 Entry(PX_RGB(128, 128, 128), 60), Entry(PX_RGB(230, 190, 150), 4)};

struct FormulaCase {
    const char* name;
    Settings settings;
};
// GoogleTest finds this by the argument's namespace and then prints the name in place of the raw
// bytes; the other PrintTo functions here do the same.
void PrintTo(const FormulaCase& c, std::ostream* out) { *out << c.name; }

class ColorReplaceFormulaTest : public ::testing::TestWithParam<std::tuple<FormulaCase, int32_t>> {};

TEST_P(ColorReplaceFormulaTest, FollowsTheOracle) {
    const auto& [c, bitsPerPixel] = GetParam();
    const int bits = bitsPerPixel >= 48 ? 16 : 8;
    const std::vector<Color> colors = Colors(bits, 7, 2400);
    OracleTables tables;
    const Oracle oracle{bits, false, tables.get()};
    TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth);
    ASSERT_EQ(Replace(bitmap.get(), c.settings), StatusSuccess);
    // The capture gives c a name of its own, because a structured binding cannot be captured by a
    // lambda before C++20.
    ExpectColors(colors, ColorsOf(bitmap, colors.size()),
                 [&, &c = c](Color x) { return oracle.Replaced(c.settings, x); });
    // The replacement works on the three color samples; at 32 and 64 bits the fourth has to keep
    // the value the bitmap was built with, in the spare pixels too.
    if (SamplesOf(bitmap.get()) == 4) {
        for (const Pixel& p : bitmap.Pixels()) ASSERT_EQ(p.samples[3], hue::kFourthSample);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ColorReplaceFormulaTest,
    ::testing::Combine(::testing::Values(FormulaCase{"NoChange", {kEntries, 0, 0, 0}},
                                         FormulaCase{"Mixed", {kEntries, 4550, 300, -120}},
                                         FormulaCase{"Extremes", {kEntries, -18000, -1000, 1000}},
                                         FormulaCase{"HalfTurnMoreSaturation", {kEntries, 18000, 1000, -1000}},
                                         FormulaCase{"OneWideEntry",
                                                     {{Entry(PX_RGB(90, 90, 200), 400)}, 9000, 500, 0}}),
                       ::testing::Values(24, 32, 48, 64)),
    CaseAndBitsName<ColorReplaceFormulaTest::ParamType>);

TEST(ColorReplace, NoChangeMovesColorsByTheRoundTripsOnly) {
    // A wide entry weighs most of the cube; with every change 0 the result is
    // the HSV and HLS round trips blended by the weight, and no channel
    // moves further than the round trips themselves (15 at most over the
    // cube, at (8, 244, 236)).
    std::vector<Color> colors = {{8, 244, 236}};
    // Steps of 15 reach both 0 and 255, giving 18 values per channel and 5832 colors.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) colors.push_back({r, g, b});
        }
    }
    // Fuzziness 5000 gives sigma 353553, so even 100 steps away on a* the weight is still 972. The
    // first entry, with fuzziness 1, gives (8, 244, 236) its full 1000.
    const Settings none{{Entry(PX_RGB(8, 244, 236), 1), Entry(PX_RGB(128, 128, 128), 5000)}, 0, 0, 0};
    OracleTables tables;
    const Oracle oracle{8, false, tables.get()};
    TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
    ASSERT_EQ(Replace(bitmap.get(), none), StatusSuccess);
    const std::vector<Color> after = ColorsOf(bitmap, colors.size());
    ExpectColors(colors, after, [&](Color x) { return oracle.Replaced(none, x); });
    EXPECT_LE(LargestChange(colors, after), 15);
    EXPECT_EQ(after[0], oracle.Changed(none, colors[0])) << "an entry's own color is fully the round trip";
    // Shows that settings of 0 are not a shortcut: the color still passes through both conversions
    // and comes out changed.
    EXPECT_NE(after[0], colors[0]);
}

TEST(ColorReplaceWeights, PictureFollowsTheOracle) {
    for (const int32_t bitsPerPixel : {24, 64}) {
        SCOPED_TRACE(bitsPerPixel);
        const int bits = bitsPerPixel >= 48 ? 16 : 8;
        const std::vector<Color> colors = Colors(bits, 11, 800);
        OracleTables tables;
        const Oracle oracle{bits, false, tables.get()};
        TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth);
        ASSERT_EQ(Weights(bitmap.get(), kEntries), StatusSuccess);
        ASSERT_EQ(bitmap->bitsPerPixel, 8);
        const std::vector<int64_t> levels = GrayLevels(bitmap, colors.size());
        int wrong = 0;
        for (size_t i = 0; i < colors.size(); ++i) {
            const int64_t w = oracle.PictureWeight(kEntries, colors[i]);
            // 16-bit weights pass through 12-bit gray on the way to 8 bits.
            const int64_t want = bits == 8 ? w : (w + 128) / 257;
            // The counter goes up on each mismatch, but a message is written for the first five
            // only. The second condition is evaluated just when the first holds, so matching
            // pixels are not counted.
            if (std::abs(levels[i] - want) > (bits == 8 ? 0 : 1) && wrong++ < 5) {
                ADD_FAILURE() << colors[i] << ": have " << levels[i] << ", want " << want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// ---- Checks ----------------------------------------------------------------------------------

struct ChangeSet {
    int32_t hue, saturation, brightness;
};

struct CheckCase {
    const char* name;
    Mutation mutation;
    std::vector<ColorReplaceEntry> entries;  // passed as null when empty
    int32_t count;                           // kAll: the number of entries
    ChangeSet changes;
    int32_t want;         // Px_ColorReplaceBitmap
    int32_t wantWeights;  // Px_ColorReplaceWeightsBitmap, which has no changes
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Stands for the real number of entries; it has to differ from the negative count that a case
// passes on purpose.
constexpr int32_t kAll = -1000;
const ColorReplaceEntry kGood = Entry(PX_RGB(10, 20, 200), 20);
const ColorReplaceEntry kSize0 = {0, PX_RGB(1, 2, 3), 5};
const ColorReplaceEntry kSize11 = {11, PX_RGB(1, 2, 3), 5};
const ColorReplaceEntry kSize13 = {13, PX_RGB(1, 2, 3), 5};
const ColorReplaceEntry kNoFuzziness = Entry(PX_RGB(1, 2, 3), 0);
constexpr ChangeSet kNone{0, 0, 0};
// One step above the limit of 18000. In cases that expect an earlier error it is a second mistake,
// to show which check answers first.
constexpr ChangeSet kBadHue{18001, 0, 0};

class ColorReplaceCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ColorReplaceCheckTest, FailsInOrderAndChangesNothing) {
    const CheckCase& c = GetParam();
    const int32_t count = c.count == kAll ? int32_t(c.entries.size()) : c.count;
    // Null is passed explicitly, since data() of an empty vector may or may not be null.
    const ColorReplaceEntry* entries = c.entries.empty() ? nullptr : c.entries.data();
    const ChangeSet& x = c.changes;
    // Both functions get the same broken bitmap and entries, so the checks they share have to come
    // in the same order.
    hue::ExpectCheck(
        c.mutation, 24,
        [&](BitmapDescriptor* b) {
            return Px_ColorReplaceBitmap(b, entries, count, x.hue, x.saturation, x.brightness);
        },
        c.want);
    hue::ExpectCheck(
        c.mutation, 24, [&](BitmapDescriptor* b) { return Px_ColorReplaceWeightsBitmap(b, entries, count); },
        c.wantWeights);
}

// A case that only the changes of Px_ColorReplaceBitmap fail.
CheckCase ChangeCase(const char* name, ChangeSet changes, int32_t want) {
    return {name, Mutation::None, {kGood}, kAll, changes, want, StatusSuccess};
}

constexpr int32_t kNull = StatusNullPointer, kSize = StatusInvalidStructSize, kRange = StatusInvalidParameter;

// Many cases hold two mistakes, and the wanted code tells which is found first: null bitmap,
// structure size, 32-bit gray, signed samples, null entries, size of the first entry, then count.
// The first entry's size is checked even when the count is 0, and a wrong size in a later entry is
// accepted. Count, fuzziness and changes share StatusInvalidParameter.
INSTANTIATE_TEST_SUITE_P(
    Order, ColorReplaceCheckTest,
    ::testing::Values(
        CheckCase{"NullBitmap", Mutation::Null, {kSize0}, 0, kBadHue, kNull, kNull},
        CheckCase{"StructSize", Mutation::StructSize, {kSize0}, 0, kBadHue, kSize, kSize},
        CheckCase{"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, {}, 0, kNone, kSize, kSize},
        CheckCase{"Gray32BeforeSigned",
                  Mutation::Gray32AndSigned,
                  {},
                  0,
                  kNone,
                  StatusGray32NotSupported,
                  StatusGray32NotSupported},
        CheckCase{
            "SignedBeforeEntries", Mutation::Signed, {}, 0, kNone, StatusSignedNotSupported, StatusSignedNotSupported},
        CheckCase{"NullEntries", Mutation::None, {}, 1, kBadHue, kNull, kNull},
        CheckCase{"EntrySizeBeforeCount", Mutation::None, {kSize11}, 0, kNone, kSize, kSize},
        CheckCase{"OnlyFirstEntrySize", Mutation::None, {kGood, kSize13}, kAll, kNone, StatusSuccess, StatusSuccess},
        CheckCase{"CountZero", Mutation::None, {kGood}, 0, kNone, kRange, kRange},
        CheckCase{"CountNegative", Mutation::None, {kGood}, -3, kNone, kRange, kRange},
        CheckCase{"FuzzinessZeroInALaterEntry", Mutation::None, {kGood, kNoFuzziness}, kAll, kNone, kRange, kRange},
        CheckCase{"FuzzinessBeforeChanges", Mutation::None, {kNoFuzziness}, kAll, kBadHue, kRange, kRange},
        ChangeCase("SaturationAbove", {0, 1001, 0}, kRange), ChangeCase("SaturationBelow", {0, -1001, 0}, kRange),
        ChangeCase("BrightnessAbove", {0, 0, 1001}, kRange), ChangeCase("BrightnessBelow", {0, 0, -1001}, kRange),
        ChangeCase("HueAbove", {18001, 0, 0}, kRange), ChangeCase("HueBelow", {-18001, 0, 0}, kRange),
        ChangeCase("EveryLimitAccepted", {18000, 1000, -1000}, StatusSuccess),
        ChangeCase("OtherLimitsAccepted", {-18000, -1000, 1000}, StatusSuccess),
        CheckCase{"GrayAccepted", Mutation::Gray16, {kGood}, kAll, {100, 0, 0}, StatusSuccess, StatusSuccess}),
    [](const auto& info) { return std::string(info.param.name); });

// Turning by 180 degrees up or down lands on the same hue (10 becomes 190 either way), which holds
// only if negative sums are wrapped into the circle.
TEST(ColorReplace, HalfTurnEitherWayIsTheSame) {
    const std::vector<Color> colors = Colors(8, 3, 200);
    TestBitmap up = ColorBitmap(colors, 24, kWidth);
    TestBitmap down = ColorBitmap(colors, 24, kWidth);
    ASSERT_EQ(Replace(up.get(), {kEntries, 18000, 0, 0}), StatusSuccess);
    ASSERT_EQ(Replace(down.get(), {kEntries, -18000, 0, 0}), StatusSuccess);
    EXPECT_EQ(ColorsOf(up, colors.size()), ColorsOf(down, colors.size()));
    EXPECT_NE(ColorsOf(up, colors.size()), colors);
}

// ---- Paths, regions, progress, threads -----------------------------------------------------

const Settings kSettings{kEntries, 6000, 400, 150};

TEST(ColorReplacePaths, PaletteChangedThroughItsPaletteOnly) {
    const std::vector<Color> colors = Colors(8, 9, 240);
    TestBitmap bitmap = PaletteBitmap(colors);
    // Taken before the call, to show afterwards that the pixels still hold the same indices.
    const std::vector<uint8_t> indices = bitmap.StoredBytes();
    {
        CallbackRecorder recorder;
        ASSERT_EQ(Replace(bitmap.get(), kSettings), StatusSuccess);
        EXPECT_TRUE(recorder.percents().empty()) << "the palette path reports no progress";
    }
    EXPECT_EQ(bitmap.StoredBytes(), indices);
    // The tables are not needed, as palettes use the floating-point conversion.
    const Oracle oracle{8, true, nullptr};
    std::vector<Color> palette = colors;
    // The 246 colors leave the end of the palette black, and those unused entries are compared
    // with the oracle too.
    palette.resize(256, Color{0, 0, 0});
    ExpectColors(palette, PaletteOf(bitmap.get()), [&](Color x) { return oracle.Replaced(kSettings, x); });
}

TEST(ColorReplacePaths, RegionLimitsTheWrittenPixels) {
    const std::vector<Color> colors = Colors(16, 4, 200);
    TestBitmap bitmap = ColorBitmap(colors, 48, kWidth);
    // 206 colors make 6 rows, so rows 0 and 5 lie outside, and the columns with x % 5 == 2 cut
    // gaps into the rows. A region handled as its bounding rectangle would fail here.
    const auto inside = [](int32_t x, int32_t y) { return y >= 1 && y <= 4 && x >= 3 && x < 33 && x % 5 != 2; };
    ASSERT_NO_FATAL_FAILURE(SetMaskRegion(bitmap, inside));
    ASSERT_EQ(Replace(bitmap.get(), kSettings), StatusSuccess);
    OracleTables tables;
    const Oracle oracle{16, false, tables.get()};
    const std::vector<Color> after = ColorsOf(bitmap, colors.size());
    int changed = 0;
    for (size_t i = 0; i < colors.size(); ++i) {
        const int32_t x = int32_t(i) % kWidth, y = int32_t(i) / kWidth;
        // Outside the region the pixel has to be bit for bit the original, not one blended with a
        // small weight or sent through the conversions.
        const Color want = inside(x, y) ? oracle.Replaced(kSettings, colors[i]) : colors[i];
        EXPECT_EQ(after[i], want) << x << "," << y;
        changed += after[i] != colors[i];
    }
    // Guards against a pass in which the region left nothing to change.
    EXPECT_GT(changed, 0);
}

TEST(ColorReplacePaths, RowsReportProgressAndStopWhenTold) {
    const std::vector<Color> colors = Colors(8, 2, 160);
    for (const bool weights : {false, true}) {
        SCOPED_TRACE(weights);
        const auto call = [&](BitmapDescriptor* b) { return weights ? Weights(b, kEntries) : Replace(b, kSettings); };
        {
            TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
            CallbackRecorder recorder;
            ASSERT_EQ(call(bitmap.get()), StatusSuccess);
            ASSERT_NO_FATAL_FAILURE(ExpectProgressFrom0To100(recorder.percents()));
        }
        // A new bitmap is needed, since the first has been replaced or turned into gray by the
        // finished call.
        TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
        CallbackRecorder recorder(2, -31);
        // The callback's own code comes back as the result of the call, not a status of the
        // library.
        EXPECT_EQ(call(bitmap.get()), -31);
        EXPECT_EQ(bitmap->bitsPerPixel, 24) << "a stopped weight picture is not converted";
    }
}

class ColorReplaceThreadTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(ColorReplaceThreadTest, SameBytesAtEveryThreadCount) {
    const int32_t bitsPerPixel = GetParam();
    const std::vector<Color> colors = Colors(bitsPerPixel >= 48 ? 16 : 8, 13, 3000);
    // The thread count outlives this test, so the old value is put back below.
    const int32_t old = GetThreadCount();
    // Replacement results go to even places and weight pictures to odd ones, one pair per thread
    // count.
    std::vector<std::vector<uint8_t>> results;
    for (const int32_t threads : {1, 2, 7}) {
        ASSERT_EQ(SetThreadCount(threads), StatusSuccess);
        TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth);
        bitmap.SetRegion({2, 3, 37, 70});
        EXPECT_EQ(Replace(bitmap.get(), kSettings), StatusSuccess);
        results.push_back(bitmap.StoredBytes());
        TestBitmap weights = ColorBitmap(colors, bitsPerPixel, kWidth);
        EXPECT_EQ(Weights(weights.get(), kEntries), StatusSuccess);
        results.push_back(weights.StoredBytes());
    }
    SetThreadCount(old);
    // i % 2 picks the single-thread result of the same kind, so 2 and 7 threads are both compared
    // with 1.
    for (size_t i = 2; i < results.size(); ++i) EXPECT_EQ(results[i], results[i % 2]) << i;
}

INSTANTIATE_TEST_SUITE_P(Depths, ColorReplaceThreadTest, ::testing::Values(24, 48));

// ---- Failures on the way ------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    bool region;
    bool weights;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ColorReplaceFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Each run builds a fresh bitmap, because a failed call may leave it partly changed. The bitmap is
// finished before arm is called, so the failures hit the library call and not the setup.
int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap;
    if (c.order == OrderGray) {
        bitmap = TestBitmap(kWidth, 3, c.bitsPerPixel, OrderGray);
    } else if (c.bitsPerPixel <= 8) {
        bitmap = PaletteBitmap(Colors(8, 6, 100));
    } else {
        // The colors stay on the 8-bit scale even at 64 bits, where they are very dark; these
        // tests look at the returned status, not at pixels.
        bitmap = ColorBitmap(Colors(8, 6, 100), c.bitsPerPixel, kWidth);
    }
    if (c.region) bitmap.SetRegion({2, 1, 30, 3});
    arm();
    return c.weights ? Weights(bitmap.get(), kEntries) : Replace(bitmap.get(), kSettings);
}

TEST_P(ColorReplaceFailureTest, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

TEST_P(ColorReplaceFailureTest, RowFailuresPassThrough) {
    // The four calls cover opening a row access, beginning it, reading and writing, so a failure
    // is tried at each stage of the row loop.
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

// The cases pair both functions with color and gray rows, with and without a region. The palette
// has a separate test below, which tries allocation failures alone.
INSTANTIATE_TEST_SUITE_P(Paths, ColorReplaceFailureTest,
                         ::testing::Values(FailureCase{"Rows", 24, OrderBgr, false, false},
                                           FailureCase{"WordRowsInARegion", 64, OrderBgr, true, false},
                                           FailureCase{"GrayRows", 16, OrderGray, false, false},
                                           FailureCase{"WeightRows", 24, OrderBgr, true, true},
                                           FailureCase{"WeightGrayRows", 16, OrderGray, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorReplaceFailures, PaletteAllocationFailuresGiveNoMemory) {
    for (const bool weights : {false, true}) {
        ExpectAllocationFailures([&](const std::function<void()>& arm) {
            return RunOn(FailureCase{"Palette", 8, OrderBgr, false, weights}, arm);
        });
    }
}

}  // namespace
}  // namespace px::test
