// Duotone: the worked gray-128 example, the gradient and gray scaling against
// their formulas, palette bitmaps against 24-bit rows, 1-bit palettes, deep
// gray through 48 bits, regions, checks and failures.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/SimdKernels.h"
#include "tests/FastPathTestSupport.h"
#include "tests/ToneTestSupport.h"

namespace px::test {
namespace {

// Red holds both extremes of the gradient: a component of 255 stays at 255 for every level, and a
// component of 0 climbs by one a level.
constexpr uint32_t kRed = PX_RGB(255, 0, 0);
// Three different components, so that a swapped channel shows. PX_RGB takes red first, while Bgr
// in the expectations takes blue first.
constexpr uint32_t kTeal = PX_RGB(20, 140, 200);

// ---- Oracle --------------------------------------------------------------------

// Component k of the gradient of x over `count` entries (toward 255).
uint16_t GradientOracle(uint32_t x, uint32_t k, uint32_t count) {
    // The step is in thousandths, and both divisions truncate, so their order matters. For x = 200
    // and 4 entries: 200000 / 255 = 784, then (1000 - 784) * 255 / 3 = 18360. The count must be at
    // least 2, or the divisor is zero.
    const uint32_t step = (1000 - x * 1000 / 255) * 255 / (count - 1);
    // Adding 500 rounds the thousandths to the nearest whole. With x = 200 and 4 entries the
    // values for k = 0 to 3 are 200, 218, 237 and 255.
    return static_cast<uint16_t>((x * 1000 + 500 + k * step) / 1000);
}

// Scales a by b / 255. A factor of 255 leaves the other value as it is, since the added 128 is
// less than the divisor, and a factor of 0 gives 0.
uint16_t Blend(uint32_t a, uint32_t b) { return static_cast<uint16_t>((a * b + 128) / 255); }

// The tone of gray level g for an ink (r, g, b) in mode 1, or scaled by the
// level in mode 0.
Pixel ToneOracle(uint32_t red, uint32_t green, uint32_t blue, uint32_t level, uint32_t mode) {
    // The gray level serves as the index into a gradient of 256 entries, so the ink's own color
    // belongs to level 0 and white to level 255.
    Pixel tone =
        Bgr(GradientOracle(blue, level, 256), GradientOracle(green, level, 256), GradientOracle(red, level, 256));
    // Scaling by the level pulls the dark end to black: level 0 gives 0 whatever the ink, and
    // level 255 still gives white.
    if (mode == ToneModeScaled) {
        for (int c = 0; c < 3; ++c) tone.samples[c] = Blend(tone.samples[c], level);
    }
    return tone;
}

// Pixel g holds level g, so tests can use a position in the pixel list as the gray level.
TestBitmap GrayLevels24() {
    TestBitmap bitmap(256, 1, 24, OrderBgr);
    std::vector<Pixel> pixels;
    for (uint16_t i = 0; i < 256; ++i) pixels.push_back(Bgr(i, i, i));
    bitmap.SetPixels(pixels);
    return bitmap;
}

// Lists the same 256 levels in the same order as the 24-bit bitmap, though in 16 rows of 16, so
// the two pixel lists can be compared position by position.
TestBitmap GrayLevels8() {
    TestBitmap bitmap(16, 16, 8, OrderGray);
    std::vector<Pixel> pixels;
    for (uint16_t i = 0; i < 256; ++i) pixels.push_back(Gray(i));
    bitmap.SetPixels(pixels);
    return bitmap;
}

// Pixels as colors: a palette that stayed gray reads back one sample a pixel.
std::vector<Pixel> ColorsOf(TestBitmap& bitmap) {
    std::vector<Pixel> pixels = bitmap.Pixels();
    // A one-sample pixel is spread over three equal samples; without this it could not equal the
    // three-sample pixel from the row path.
    if (SamplesOf(bitmap.get()) == 1) {
        for (Pixel& p : pixels) p = Bgr(p.samples[0], p.samples[0], p.samples[0]);
    }
    return pixels;
}

// ---- Worked numbers and formulas ------------------------------------------------------

TEST(DuotoneWorked, Gray128WithPureRed) {
    // Level 128 of pure red has 255 for red and 128 for blue and green, which start at 0 and gain
    // one a level. The second pixel has unequal samples, so it is not gray and must stay in both
    // modes.
    TestBitmap plain(2, 1, 24, OrderBgr);
    plain.SetPixels({Bgr(128, 128, 128), Bgr(10, 20, 30)});
    ASSERT_EQ(Px_GrayScaleToDuotone(plain.get(), nullptr, kRed, ToneModePlain), StatusSuccess);
    EXPECT_EQ(plain.Pixels(), (std::vector<Pixel>{Bgr(128, 128, 255), Bgr(10, 20, 30)}));
    TestBitmap scaled(2, 1, 24, OrderBgr);
    scaled.SetPixels({Bgr(128, 128, 128), Bgr(10, 20, 30)});
    ASSERT_EQ(Px_GrayScaleToDuotone(scaled.get(), nullptr, kRed, ToneModeScaled), StatusSuccess);
    // (128 x 128 + 128) / 255 = 64, (255 x 128 + 128) / 255 = 128.
    EXPECT_EQ(scaled.Pixels(), (std::vector<Pixel>{Bgr(64, 64, 128), Bgr(10, 20, 30)}));
}

// The components are spelled out beside the packed color, so that the oracle does not depend on
// how the color argument is unpacked.
struct InkCase {
    const char* name;
    uint32_t color;
    uint32_t red, green, blue;  // the ink's components
    uint32_t mode;
};

class DuotoneInks : public ::testing::TestWithParam<InkCase> {};

TEST_P(DuotoneInks, EveryGrayLevelTakesItsGradientEntry) {
    const InkCase& c = GetParam();
    TestBitmap bitmap = GrayLevels24();
    ASSERT_EQ(Px_GrayScaleToDuotone(bitmap.get(), nullptr, c.color, c.mode), StatusSuccess);
    const std::vector<Pixel> after = bitmap.Pixels();
    for (uint32_t g = 0; g < 256; ++g) EXPECT_EQ(after[g], ToneOracle(c.red, c.green, c.blue, g, c.mode)) << g;
    // White is a fixed point of both modes: each gradient ends at 255, and scaling 255 by level
    // 255 gives 255.
    EXPECT_EQ(after[255], Bgr(255, 255, 255)) << "toward white";
}

// 8-bit gray bitmaps get a new palette that shows the same colors.
TEST_P(DuotoneInks, GrayPaletteAgreesWithTheRowPath) {
    // Both depths get the same call, and the colors seen through the new palette are compared with
    // the pixels the 24-bit rows now hold.
    const InkCase& c = GetParam();
    TestBitmap indexed = GrayLevels8();
    TestBitmap rows = GrayLevels24();
    ASSERT_EQ(Px_GrayScaleToDuotone(indexed.get(), nullptr, c.color, c.mode), StatusSuccess);
    ASSERT_EQ(Px_GrayScaleToDuotone(rows.get(), nullptr, c.color, c.mode), StatusSuccess);
    EXPECT_EQ(ColorsOf(indexed), rows.Pixels());
}

// The extended color carries a 16-bit gray value, 90 * 256 + 7. Its high byte, 90, is expected as
// all three components, and the low byte 7 must have no effect.
INSTANTIATE_TEST_SUITE_P(Inks, DuotoneInks,
                         ::testing::Values(InkCase{"RedPlain", kRed, 255, 0, 0, ToneModePlain},
                                           InkCase{"RedScaled", kRed, 255, 0, 0, ToneModeScaled},
                                           InkCase{"TealPlain", kTeal, 20, 140, 200, ToneModePlain},
                                           InkCase{"TealScaled", kTeal, 20, 140, 200, ToneModeScaled},
                                           InkCase{"ExtendedGray", ExtendedValueFlag | (90u << 8) | 7u, 90, 90, 90,
                                                   ToneModePlain}),
                         [](const ::testing::TestParamInfo<InkCase>& info) { return std::string(info.param.name); });

// With a color palette the gradient runs over the entry numbers, not over gray levels: four
// entries reach white in three steps, blue going 200, 218, 237, 255. Plain mode ignores the colors
// the entries had, and the one-pixel region does not keep any entry from changing.
TEST(DuotonePalette, ColorPaletteTakesTheGradientOverItsEntries) {
    PxPaletteEntry palette[4] = {{0, 0, 0, 5}, {200, 100, 50, 5}, {10, 10, 10, 5}, {255, 255, 255, 5}};
    TestBitmap bitmap(4, 1, 2, OrderBgr, ViewTopLeft, palette);
    bitmap.SetRegion({0, 0, 1, 1});
    ASSERT_EQ(Px_GrayScaleToDuotone(bitmap.get(), nullptr, kTeal, ToneModePlain), StatusSuccess);
    for (uint32_t k = 0; k < 4; ++k) {
        const PxPaletteEntry& e = bitmap->palette[k];
        EXPECT_EQ(Bgr(e.blue, e.green, e.red),
                  Bgr(GradientOracle(200, k, 4), GradientOracle(140, k, 4), GradientOracle(20, k, 4)))
            << k;
        // The entries came in with 5 here, so the 0 shows that the fourth byte is written, unlike
        // in desaturation, which keeps it.
        EXPECT_EQ(e.reserved, 0);
    }
    // Scaled mode multiplies each gradient component by the same component of the old entry. Blue
    // of entry 1 is (218 * 200 + 128) / 255 = 171. Both this bitmap and the expectation rely on
    // the local array still holding the original colors.
    TestBitmap scaled(4, 1, 2, OrderBgr, ViewTopLeft, palette);
    ASSERT_EQ(Px_GrayScaleToDuotone(scaled.get(), nullptr, kTeal, ToneModeScaled), StatusSuccess);
    for (uint32_t k = 0; k < 4; ++k) {
        const PxPaletteEntry& e = scaled->palette[k];
        EXPECT_EQ(Bgr(e.blue, e.green, e.red), Bgr(Blend(GradientOracle(200, k, 4), palette[k].blue),
                                                   Blend(GradientOracle(140, k, 4), palette[k].green),
                                                   Blend(GradientOracle(20, k, 4), palette[k].red)))
            << k;
    }
}

TEST(DuotonePalette, CallerPaletteReplacesTheGradient) {
    std::vector<PxPaletteEntry> caller(256);
    // Red falls as blue rises and green is constant, so neither the gradient nor a swapped channel
    // could pass for this palette. Entry 100 is blue 50, green 7, red 155.
    for (uint32_t i = 0; i < 256; ++i) caller[i] = {static_cast<uint8_t>(i / 2), 7, static_cast<uint8_t>(255 - i), 99};
    TestBitmap rows = GrayLevels24();
    TestBitmap indexed = GrayLevels8();
    // The ink is still passed but must not show in the result: gray level g takes entry g of the
    // caller's palette as it is.
    ASSERT_EQ(Px_GrayScaleToDuotone(rows.get(), caller.data(), kRed, ToneModePlain), StatusSuccess);
    ASSERT_EQ(Px_GrayScaleToDuotone(indexed.get(), caller.data(), kRed, ToneModePlain), StatusSuccess);
    const std::vector<Pixel> after = rows.Pixels();
    for (uint32_t g = 0; g < 256; ++g) EXPECT_EQ(after[g], Bgr(caller[g].blue, 7, caller[g].red)) << g;
    EXPECT_EQ(ColorsOf(indexed), after);
    EXPECT_EQ(indexed->palette[9].reserved, 0) << "the fourth byte is 0";
}

TEST(DuotonePalette, OneBitBitmapsGetTheInkAndBlack) {
    // Scaled mode is requested, yet the ink is expected at full strength in entry 0 and black in
    // entry 1; two-entry palettes follow a rule of their own rather than the gradient.
    TestBitmap bitmap(8, 1, 1, OrderBgr);
    ASSERT_EQ(Px_GrayScaleToDuotone(bitmap.get(), nullptr, kTeal, ToneModeScaled), StatusSuccess);
    // The kernel never calls a 1-bit bitmap gray: the ink comes first.
    EXPECT_EQ(Bgr(bitmap->palette[0].blue, bitmap->palette[0].green, bitmap->palette[0].red), Bgr(200, 140, 20));
    EXPECT_EQ(Bgr(bitmap->palette[1].blue, bitmap->palette[1].green, bitmap->palette[1].red), Bgr(0, 0, 0));
    // The caller's two entries are expected in reverse: entry 0 takes the second one, with blue 4,
    // and entry 1 the first, with blue 1. The call reuses the bitmap, so it also shows that an
    // earlier result is overwritten.
    const PxPaletteEntry caller[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    ASSERT_EQ(Px_GrayScaleToDuotone(bitmap.get(), caller, kTeal, ToneModePlain), StatusSuccess);
    EXPECT_EQ(bitmap->palette[0].blue, 4);
    EXPECT_EQ(bitmap->palette[1].blue, 1);
}

TEST(DuotonePalette, FailedPaletteReadOrWriteAnswersZero) {
    // Scaled mode needs the old entries to blend with, while the result of plain mode does not
    // depend on them, so the missing palette is tried in both modes.
    for (const uint32_t mode : {uint32_t{ToneModeScaled}, uint32_t{ToneModePlain}}) {
        TestBitmap bitmap(2, 1, 8, OrderBgr);
        PxPaletteEntry* palette = bitmap->palette;
        bitmap->palette = nullptr;
        EXPECT_EQ(Px_GrayScaleToDuotone(bitmap.get(), nullptr, kRed, mode), 0) << mode;
        bitmap->palette = palette;
    }
}

// ---- Deeper bitmaps ---------------------------------------------------------------------

TEST(DuotoneDeep, SixteenBitGrayBecomesFortyEightBitColor) {
    int32_t dither = 0;
    int32_t choice = 0;
    // These settings are passed without any bitmap, so they are state shared between calls. Values
    // of 3 and 4 are set first to make a change by the duotone call visible; the null pointers
    // mean the previous values are not wanted.
    GetSetConversionSettings(3, 4, nullptr, nullptr);
    TestBitmap bitmap(3, 1, 16, OrderGray);
    bitmap.SetPixels({Gray(0x8012), Gray(0xFFFF), Gray(0x00A0)});
    ASSERT_EQ(Px_GrayScaleToDuotone(bitmap.get(), nullptr, kRed, ToneModePlain), StatusSuccess);
    // The gray bitmap is converted in place: the same descriptor now describes three 16-bit
    // samples a pixel.
    EXPECT_EQ(bitmap->bitsPerPixel, 48);
    // High bytes 128, 255 and 0 take their tones; the low bytes stay.
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(0x8012, 0x8012, 0xFF12), Bgr(0xFFFF, 0xFFFF, 0xFFFF),
                                                   Bgr(0x00A0, 0x00A0, 0xFFA0)}));
    // Hands back the settings in force until now and sets both to 0 in the same call, so the 3 and
    // 4 do not carry over into later tests.
    GetSetConversionSettings(0, 0, &dither, &choice);
    EXPECT_EQ(dither, 3) << "the conversion settings are restored";
    EXPECT_EQ(choice, 4);
}

TEST(DuotoneDeep, TwelveBitGrayKeepsItsLevels) {
    TestBitmap bitmap(2, 1, 12, OrderGray);
    // A 12-bit level sits in the upper bits of the 16-bit sample, hence the factor 16: 0x123
    // becomes 0x1230, whose high byte 0x12 picks the tone and whose low byte 0x30 is kept.
    bitmap.SetPixels({Gray(0x800 * 16), Gray(0x123 * 16)});
    ASSERT_EQ(Px_GrayScaleToDuotone(bitmap.get(), nullptr, kRed, ToneModeScaled), StatusSuccess);
    EXPECT_EQ(bitmap->bitsPerPixel, 48);
    const Pixel tone128 = ToneOracle(255, 0, 0, 0x80, ToneModeScaled);
    const Pixel tone18 = ToneOracle(255, 0, 0, 0x12, ToneModeScaled);
    const auto join = [](uint16_t high, uint16_t low) { return static_cast<uint16_t>((high << 8) | low); };
    // Level 128 scales to 128 for red and 64 for the others, giving 0x8000 and 0x4000. Level 18
    // gives 18 for red and (18 * 18 + 128) / 255 = 1 for the others, so 0x1230 and 0x0130.
    EXPECT_EQ(bitmap.Pixels(),
              (std::vector<Pixel>{
                  Bgr(join(tone128.samples[0], 0x00), join(tone128.samples[1], 0x00), join(tone128.samples[2], 0x00)),
                  Bgr(join(tone18.samples[0], 0x30), join(tone18.samples[1], 0x30), join(tone18.samples[2], 0x30))}));
}

TEST(DuotoneDeep, OnlyGrayPixelsOfTheRegionChangeAndTheFourthSampleStays) {
    TestBitmap bitmap(3, 2, 32, OrderBgr);
    bitmap.SetPixels({Bgr(128, 128, 128, 1), Bgr(128, 128, 128, 2), Bgr(10, 20, 30, 3), Bgr(128, 128, 128, 4),
                      Bgr(128, 128, 128, 5), Bgr(9, 9, 9, 6)});
    // Covers columns 1 and 2 of both rows. Pixels 0 and 3 are gray but outside, pixel 2 is inside
    // but colored, and only pixels 1, 4 and 5 may change. The fourth samples 1 to 6 tell the
    // pixels apart.
    bitmap.SetRegion({1, 0, 3, 2});
    ASSERT_EQ(Px_GrayScaleToDuotone(bitmap.get(), nullptr, kRed, ToneModePlain), StatusSuccess);
    const Pixel toned = ToneOracle(255, 0, 0, 9, ToneModePlain);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(128, 128, 128, 1), Bgr(128, 128, 255, 2), Bgr(10, 20, 30, 3),
                                                   Bgr(128, 128, 128, 4), Bgr(128, 128, 255, 5),
                                                   Bgr(toned.samples[0], toned.samples[1], toned.samples[2], 6)}));
}

TEST(DuotoneDeep, SixtyFourBitsTakeToneOfTheHighByte) {
    TestBitmap bitmap(2, 1, 64, OrderRgb);
    // The second pixel differs from gray only in a low byte. It must stay, so grayness is judged
    // on all 16 bits although the tone is chosen by the high byte alone.
    bitmap.SetPixels({Bgr(0x4321, 0x4321, 0x4321, 777), Bgr(0x4321, 0x4322, 0x4321, 778)});
    ASSERT_EQ(Px_GrayScaleToDuotone(bitmap.get(), nullptr, kTeal, ToneModePlain), StatusSuccess);
    // Level 0x43 is 67, which gives 214, 170 and 82 for blue, green and red; with the kept low
    // byte the samples are 0xD621, 0xAA21 and 0x5221.
    const Pixel tone = ToneOracle(20, 140, 200, 0x43, ToneModePlain);
    EXPECT_EQ(bitmap.Pixels()[0], Bgr(static_cast<uint16_t>(tone.samples[0] << 8 | 0x21),
                                      static_cast<uint16_t>(tone.samples[1] << 8 | 0x21),
                                      static_cast<uint16_t>(tone.samples[2] << 8 | 0x21), 777));
    EXPECT_EQ(bitmap.Pixels()[1], Bgr(0x4321, 0x4322, 0x4321, 778));
}

// ---- Fast rows against the plain ones ----------------------------------------------------------

// Gray rows, wider than a block of the fast rows (4096 pixels) or narrow:
// levels running along and down, a colored pixel (one sample off by one) in
// every third row at a position of its own and at the end of the next, the
// fourth byte of 32-bit pixels a pattern; optionally a region of several
// runs a row.
TestBitmap GrayRows(int32_t bitsPerPixel, int32_t width, bool masked) {
    constexpr int32_t kHeight = 9;
    TestBitmap bitmap(width, kHeight, bitsPerPixel, OrderBgr);
    const int32_t bytes = bitsPerPixel / 8;
    for (int32_t y = 0; y < kHeight; ++y) {
        // Rows are found through bytesPerLine because a stored row may be longer than its pixels.
        // The cast makes the offset a size_t before multiplying.
        uint8_t* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* at = row + static_cast<size_t>(x) * bytes;
            // The level wraps at 256. As 7 is odd, a row of 256 or more pixels runs through every
            // gray level.
            at[0] = at[1] = at[2] = static_cast<uint8_t>(x * 7 + y * 13);
            if (bytes == 4) at[3] = static_cast<uint8_t>(x * 5 + y);
        }
        if (y % 3 != 0) {
            // Rows 1, 4 and 7 get the colored pixel at y * 37 % width, rows 2, 5 and 8 at the end,
            // and rows 0, 3 and 6 stay gray. For width 35 the first positions are 2, 8 and 14.
            const int32_t x = y % 3 == 1 ? y * 37 % width : width - 1;
            // With nine rows y / 3 is 0, 1 or 2, so each of the three color samples is the odd one
            // out in turn. More rows would push the index past them into the fourth byte or the
            // next pixel.
            row[static_cast<size_t>(x) * bytes + y / 3] ^= 1;
        }
    }
    if (masked) {
        TestBitmap mask(width, kHeight, 8, OrderGray);
        for (int32_t y = 0; y < kHeight; ++y) {
            auto* row = static_cast<uint8_t*>(mask->imageData) + static_cast<size_t>(y) * mask->bytesPerLine;
            // Six of every eleven pixels are set, in runs of one or two, and the pattern shifts
            // from row to row, so runs begin and end at many different offsets.
            for (int32_t x = 0; x < width; ++x) row[x] = (x * 7 + y * 3) % 11 < 6 ? 1 : 0;
        }
        // EXPECT is needed here, since a fatal ASSERT returns without a value and cannot be used
        // in a function that returns a bitmap.
        EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    }
    return bitmap;
}

struct GrayRowsCase {
    const char* name;
    int32_t bitsPerPixel;
    int32_t width;
    bool masked;
};
// GoogleTest finds this overload by argument type and prints the case by name instead of as raw
// bytes.
void PrintTo(const GrayRowsCase& c, std::ostream* out) { *out << c.name; }

class DuotoneFastGrayRows : public ::testing::TestWithParam<GrayRowsCase> {};

// On every instruction set built in and run here, both modes.
TEST_P(DuotoneFastGrayRows, AsThePlainRows) {
    const GrayRowsCase& c = GetParam();
    for (const int32_t target : fast::EveryTarget()) {
        SCOPED_TRACE(fast::TargetName(target));
        // Declared inside the loop so that it covers both modes of one target and ends before the
        // next target is forced.
        fast::ForcedTarget forced(target);
        for (const uint32_t mode : {ToneModeScaled, ToneModePlain}) {
            fast::ExpectSameBothWays(
                [&] { return GrayRows(c.bitsPerPixel, c.width, c.masked); },
                [mode](BitmapDescriptor* bitmap) { return Px_GrayScaleToDuotone(bitmap, nullptr, kTeal, mode); });
        }
    }
}

// Width 4500 fills one block of 4096 pixels and leaves 404 for a second. Widths 35, 97 and 301 are
// odd, so no even group size divides them and the end of the row needs separate handling.
INSTANTIATE_TEST_SUITE_P(Rows, DuotoneFastGrayRows,
                         ::testing::Values(GrayRowsCase{"Bgr24Width4500", 24, 4500, false},
                                           GrayRowsCase{"Bgr32Width4500", 32, 4500, false},
                                           GrayRowsCase{"Bgr24Width35", 24, 35, false},
                                           GrayRowsCase{"Bgr32Width100", 32, 100, false},
                                           GrayRowsCase{"Bgr24Width301Masked", 24, 301, true},
                                           GrayRowsCase{"Bgr32Width97Masked", 32, 97, true}),
                         CaseName<GrayRowsCase>);

// Only colors with three equal samples may change here, so the comparison mostly tests that the
// fast rows recognize gray exactly as the plain ones do.
TEST(DuotoneFast, EveryColorOfTheCubeAsThePlainRows) {
    for (const int32_t bitsPerPixel : {24, 32}) {
        SCOPED_TRACE(bitsPerPixel);
        fast::ExpectSameBothWays(
            [&] { return fast::CubeBitmap(bitsPerPixel, fast::kCubeStep); },
            [](BitmapDescriptor* bitmap) { return Px_GrayScaleToDuotone(bitmap, nullptr, kRed, ToneModeScaled); });
    }
}

class DuotoneFastGeometry : public ::testing::TestWithParam<fast::GeometryCase> {};

TEST_P(DuotoneFastGeometry, AsThePlainRows) {
    fast::ExpectSameBothWays(
        [] { return fast::GeometryBitmap(GetParam()); },
        [](BitmapDescriptor* bitmap) { return Px_GrayScaleToDuotone(bitmap, nullptr, kTeal, ToneModePlain); });
}

INSTANTIATE_TEST_SUITE_P(Cases, DuotoneFastGeometry, ::testing::ValuesIn(fast::ColorGeometryCases()),
                         CaseName<fast::GeometryCase>);

// ---- Checks and failures ---------------------------------------------------------------------

struct CheckCase : tone::CheckSetup {
    // Comes after the base and before the status in each initializer; it is handed to the call
    // unchanged, valid or not.
    uint32_t mode;
    int32_t expected;
};

class DuotoneChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DuotoneChecks, ReturnItsStatusAndChangeNothing) {
    const CheckCase& c = GetParam();
    tone::ExpectCheck(
        c, [&](BitmapDescriptor* bitmap) { return Px_GrayScaleToDuotone(bitmap, nullptr, kRed, c.mode); }, c.expected);
}

// Every case passes mode 2, which is neither of the two modes. The first four still expect another
// status, so the pointer, size, 32-bit gray and signed checks must come before the mode check. The
// last case shows that a bad mode is refused before 16-bit gray is converted.
INSTANTIATE_TEST_SUITE_P(
    Order, DuotoneChecks,
    ::testing::Values(CheckCase{{"Null", 24, OrderBgr, nullptr, true}, 2, StatusNullPointer},
                      CheckCase{{"Size", 32, OrderGray, tone::BadSize, false}, 2, StatusInvalidStructSize},
                      CheckCase{{"Gray32", 32, OrderGray, tone::MakeSigned, false}, 2, StatusGray32NotSupported},
                      CheckCase{{"Signed", 24, OrderBgr, tone::MakeSigned, false}, 2, StatusSignedNotSupported},
                      CheckCase{{"Mode", 16, OrderGray, nullptr, false}, 2, StatusInvalidParameter}),
    CaseName<CheckCase>);

class DuotoneFailures : public ::testing::TestWithParam<Format> {};

TEST_P(DuotoneFailures, AllocationAndRowFailuresPassThrough) {
    tone::ExpectFailuresPassThrough(
        [&] {
            // Every third pixel has a third sample of 1 and so is colored, while the others are
            // gray, which gives rows with both kinds. The largest of the twelve, 11 * 5000 =
            // 55000, fits 16 bits.
            return PatternBitmap(GetParam(), 4, 3,
                                 [](uint16_t i) { return Bgr(i * 5000u, i * 5000u, i % 3 == 0 ? 1 : i * 5000u); },
                                 {0, 0, 3, 2});
        },
        [](BitmapDescriptor* bitmap) { return Px_GrayScaleToDuotone(bitmap, nullptr, kTeal, ToneModeScaled); });
}

// Covers the different routes through the function: a palette rewrite, the conversion of 16-bit
// gray to 48 bits, and rows changed in place at 8 and 16 bits a sample.
INSTANTIATE_TEST_SUITE_P(Depths, DuotoneFailures,
                         ::testing::Values(Format{"Palette4", 4, OrderBgr}, Format{"Gray16", 16, OrderGray},
                                           Format{"Bgr24", 24, OrderBgr}, Format{"Rgb48", 48, OrderRgb}),
                         FormatName);

}  // namespace
}  // namespace px::test
