// Channel mixer: hand-worked colors (identity, a constant that fills a
// channel, the negative channel, each 8-bit term rounded by itself against
// the single rounding of 16-bit samples and palettes), every format against
// an oracle written here from the two formulas, check order, the palette
// path, regions, the SIMD rows against the tables (every weight, the 8-bit
// cube, awkward geometry, each instruction set), threads, allocation and
// row failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ColorCubeStep.h"
#include "Common/chmix_hwy.h"
#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "platform/SimdKernels.h"
#include "pxcolor_mixer.h"
#include "tests/FastPathTestSupport.h"

namespace px::test {
namespace {

using fast::EveryTarget;
using fast::ForcedTarget;

using namespace hue;

// ---- Factors and oracles -------------------------------------------------------------

struct Mix {
    // Each record describes one output: its three weights are percentages of the input's red,
    // green and blue, and its constant is a percentage of the channel's maximum. The member order
    // is the argument order of Px_ChannelMix.
    ChannelMixFactors red, green, blue;  // of the output red, green, blue
};

// Puts the record's true size in its first field. The one case that needs other sizes there,
// SizeFieldIgnored, spells its records out by hand.
constexpr ChannelMixFactors Factors(int32_t red, int32_t green, int32_t blue, int32_t constant) {
    return {sizeof(ChannelMixFactors), red, green, blue, constant};
}

// Holds exactly at 8 bits too, although four terms are rounded: the 100 weight gives trunc((100 v
// + 50) / 100) = v, and each zero weight gives trunc(50 / 100) = 0.
constexpr Mix kIdentity{Factors(100, 0, 0, 0), Factors(0, 100, 0, 0), Factors(0, 0, 100, 0)};

// Works on the bitmap in place, so a test that compares two runs needs a fresh bitmap for each.
// All three pointers are set here; the null pointer cases call Px_ChannelMix themselves.
int32_t MixCall(BitmapDescriptor* bitmap, const Mix& m) { return Px_ChannelMix(bitmap, &m.red, &m.green, &m.blue); }

// 8-bit rows: each term rounded half up (toward zero after +50) on its own.
int64_t Term8(int64_t weight, int64_t value) { return Trunc((weight * value + 50) / 100.0); }

int64_t Output8(const ChannelMixFactors& f, const Rgb& c) {
    // Terms may be negative or above 255, and the limit is applied only to their sum. Limiting
    // them one by one would lose offsets: red 30 with constant -10 is 30 - 25 = 5, but would stay
    // 30 if the -25 were first raised to 0.
    const int64_t sum = Term8(f.red, c.red) + Term8(f.green, c.green) + Term8(f.blue, c.blue) + Term8(f.constant, 255);
    return std::clamp<int64_t>(sum, 0, 255);
}

// 16-bit rows and palettes: the whole sum rounded once.
int64_t OutputWhole(const ChannelMixFactors& f, const Rgb& c, int64_t top) {
    // The products are whole numbers of at most 65,535,000 in magnitude at a weight of 1000 and a
    // 16-bit sample, so a double holds the sum exactly and only the division by 100 can round.
    const double sum =
        double(f.red) * c.red + double(f.green) * c.green + double(f.blue) * c.blue + double(f.constant) * top + 50;
    // `top` serves twice: as the full value that the constant takes its percentage of, and as the
    // upper limit of the result.
    return std::clamp<int64_t>(Trunc(sum / 100), 0, top);
}

// Selects both the rounding and the maximum: Rows8 rounds term by term at 255, Rows16 rounds once
// at 65535, and Palette rounds once at 255. The same 8-bit color can therefore come out
// differently as a pixel and as a palette entry.
enum class Path { Rows8, Rows16, Palette };

// Computes the three outputs from the same untouched input color, so code that overwrites red
// before blue has read it disagrees with this oracle.
Rgb MixOracle(Path path, const Mix& m, const Rgb& c) {
    const auto out = [&](const ChannelMixFactors& f) {
        return path == Path::Rows8 ? Output8(f, c) : OutputWhole(f, c, path == Path::Rows16 ? 65535 : 255);
    };
    return {out(m.red), out(m.green), out(m.blue)};
}

// Returns count + 11 colors, the fixed ones first, so a count of 245 fills a 256-entry palette
// exactly. The seed makes a repeated call in one run give the same colors, which lets tests build
// equal bitmaps more than once.
std::vector<Rgb> Colors(int64_t top, uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> sample(0, top);
    // Black, white and the pure and paired primaries drive sums to the limits; the values 1, 2 and
    // 3 are where rounding term by term and rounding once part most visibly.
    std::vector<Rgb> colors = {{0, 0, 0},   {top, top, top}, {top, 0, 0},          {0, top, 0},
                               {0, 0, top}, {top, top, 0},   {0, top, top},        {top, 0, top},
                               {1, 1, 1},   {1, 0, 2},       {top / 2, 3, top - 1}};
    // A braced list is evaluated from left to right, so the generator's draws go to red, green and
    // blue in a fixed order. Function arguments in parentheses would not promise that.
    for (int i = 0; i < count; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    return colors;
}

// An odd width: a 24-bit row is 111 bytes, not a multiple of four, and 37 pixels never split
// evenly into groups of 2, 4, 8 or more, so rows end in a remainder.
constexpr int32_t kWidth = 37;

// ---- Worked colors ------------------------------------------------------------------------

struct WorkedCase {
    const char* name;
    Mix mix;
    // Chooses which kind of bitmap the colors are put in. The oracle is not consulted for these
    // cases: `want` is written out by hand, so an error shared by the oracle and the mixer would
    // still show.
    Path path;
    std::vector<Rgb> in;
    std::vector<Rgb> want;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// messages instead of a dump of its bytes.
void PrintTo(const WorkedCase& c, std::ostream* out) { *out << c.name; }

class MixWorked : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(MixWorked, GivesTheWorkedOutColors) {
    const WorkedCase& c = GetParam();
    if (c.path == Path::Palette) {
        TestBitmap bitmap = PaletteBitmap(c.in);
        ASSERT_EQ(MixCall(bitmap.get(), c.mix), StatusSuccess);
        const std::vector<Rgb> palette = PaletteOf(bitmap.get());
        // Compares as many entries as the case lists, so the palette may be longer than that list.
        EXPECT_EQ(std::vector<Rgb>(palette.begin(), palette.begin() + c.in.size()), c.want);
        return;
    }
    // The lists have one to three colors, so with a width of 3 they fit in a single row. The check
    // below reads back only as many pixels as the case gave.
    TestBitmap bitmap = ColorBitmap(c.in, c.path == Path::Rows8 ? 24 : 48, 3);
    ASSERT_EQ(MixCall(bitmap.get(), c.mix), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, c.in.size()), c.want);
}

constexpr Mix kRedFilled{Factors(0, 0, 0, 100), Factors(0, 100, 0, 0), Factors(0, 0, 100, 0)};
// Red and green outputs 50 x G + 50 x B.
constexpr Mix kHalves{Factors(0, 50, 50, 0), Factors(0, 50, 50, 0), Factors(0, 0, 100, 0)};
// The weights add up to 99, not 100. On (3, 3, 3) the two roundings happen to agree: three terms
// of trunc(149 / 100) = 1 make 3, and trunc((297 + 50) / 100) is 3 as well.
constexpr Mix kThirds{Factors(33, 33, 33, 0), Factors(33, 33, 33, 0), Factors(33, 33, 33, 0)};
constexpr Mix kTenfoldRed{Factors(1000, 0, 0, 0), Factors(0, 100, 0, 0), Factors(0, 0, 100, 0)};
constexpr Mix kDarkerRed{Factors(100, 0, 0, -10), Factors(0, 100, 0, 0), Factors(0, 0, 100, 0)};
// Both outputs need the other's original value. If red were written back before blue was computed,
// (10, 20, 30) would become (30, 20, 30) instead of (30, 20, 10).
constexpr Mix kSwapRedBlue{Factors(0, 0, 100, 0), Factors(0, 100, 0, 0), Factors(100, 0, 0, 0)};
// The weights add up to 100, yet at 8 bits a gray need not stay the same. For (5, 5, 5) the terms
// are trunc(200 / 100) = 2, trunc(345 / 100) = 3 and trunc(105 / 100) = 1, which make 6; rounding
// once gives trunc(550 / 100) = 5.
constexpr Mix kLuma{Factors(30, 59, 11, 0), Factors(30, 59, 11, 0), Factors(30, 59, 11, 0)};

INSTANTIATE_TEST_SUITE_P(
    Colors, MixWorked,
    ::testing::Values(
        // Constant 100: trunc((100 x 255 + 50) / 100) = 255 at 8 bits, 65535 at 16.
        WorkedCase{"RedFilled8",
                   kRedFilled,
                   Path::Rows8,
                   {{10, 20, 30}, {0, 0, 0}, {255, 255, 255}},
                   {{255, 20, 30}, {255, 0, 0}, {255, 255, 255}}},
        WorkedCase{"RedFilled16",
                   kRedFilled,
                   Path::Rows16,
                   {{10, 20, 30}, {0, 0, 0}, {40000, 1, 65535}},
                   {{65535, 20, 30}, {65535, 0, 0}, {65535, 1, 65535}}},
        WorkedCase{
            "RedFilledPalette", kRedFilled, Path::Palette, {{10, 20, 30}, {0, 0, 0}}, {{255, 20, 30}, {255, 0, 0}}},
        // G = B = 1: at 8 bits trunc((50 + 50) / 100) twice is 2; one rounding
        // of 50 + 50 + 50 gives trunc(1.5) = 1.
        WorkedCase{"TermsRoundedOneByOne8", kHalves, Path::Rows8, {{9, 1, 1}}, {{2, 2, 1}}},
        WorkedCase{"SumRoundedOnce16", kHalves, Path::Rows16, {{9, 1, 1}}, {{1, 1, 1}}},
        WorkedCase{"SumRoundedOncePalette", kHalves, Path::Palette, {{9, 1, 1}}, {{1, 1, 1}}},
        // Thirds of 1: each term trunc(83 / 100) = 0; once, trunc(149 / 100) = 1.
        WorkedCase{"ThirdsVanish8", kThirds, Path::Rows8, {{1, 1, 1}, {3, 3, 3}}, {{0, 0, 0}, {3, 3, 3}}},
        WorkedCase{"ThirdsSum16", kThirds, Path::Rows16, {{1, 1, 1}, {3, 3, 3}}, {{1, 1, 1}, {3, 3, 3}}},
        // 1000 x 26 + 50 is 26050: 260, limited to 255; 25 gives 250. At 16 bits
        // 6554 gives 65540, limited; 6553 gives 65530.
        WorkedCase{"TenfoldLimited8", kTenfoldRed, Path::Rows8, {{26, 1, 2}, {25, 1, 2}}, {{255, 1, 2}, {250, 1, 2}}},
        WorkedCase{"TenfoldLimited16",
                   kTenfoldRed,
                   Path::Rows16,
                   {{6554, 1, 2}, {6553, 1, 2}},
                   {{65535, 1, 2}, {65530, 1, 2}}},
        // Constant -10: trunc((-2550 + 50) / 100) = -25 added at 8 bits; at 16
        // bits trunc((100 v - 655350 + 50) / 100) = v - 6553 (0 below).
        WorkedCase{"NegativeConstant8", kDarkerRed, Path::Rows8, {{30, 5, 6}, {20, 5, 6}}, {{5, 5, 6}, {0, 5, 6}}},
        WorkedCase{"NegativeConstant16",
                   kDarkerRed,
                   Path::Rows16,
                   {{10000, 5, 6}, {6554, 5, 6}, {6553, 5, 6}},
                   {{3447, 5, 6}, {1, 5, 6}, {0, 5, 6}}},
        WorkedCase{
            "NegativeConstantPalette", kDarkerRed, Path::Palette, {{30, 5, 6}, {20, 5, 6}}, {{5, 5, 6}, {0, 5, 6}}},
        WorkedCase{"SwapRedBlue8", kSwapRedBlue, Path::Rows8, {{10, 20, 30}}, {{30, 20, 10}}},
        WorkedCase{"SwapRedBlue16", kSwapRedBlue, Path::Rows16, {{1000, 2000, 65535}}, {{65535, 2000, 1000}}},
        // (200, 100, 50): terms trunc(60.5) = 60, trunc(59.5) = 59, trunc(6) = 6.
        // At 16 bits (51400, 25700, 12850): (1542000 + 1516300 + 141350 + 50) / 100.
        WorkedCase{"Luma8", kLuma, Path::Rows8, {{200, 100, 50}}, {{125, 125, 125}}},
        WorkedCase{"Luma16", kLuma, Path::Rows16, {{51400, 25700, 12850}}, {{31997, 31997, 31997}}},
        WorkedCase{"LumaPalette", kLuma, Path::Palette, {{200, 100, 50}}, {{125, 125, 125}}}),
    CaseName<WorkedCase>);

// A weight of -100 on its own channel with constant 100: at 8 bits
// trunc((-100 v + 50) / 100) = -(v - 1), so v becomes 256 - v, limited to
// 255, and 0 becomes 255; at 16 bits the single rounding gives 65535 - v.
constexpr Mix kNegative{Factors(-100, 0, 0, 100), Factors(0, -100, 0, 100), Factors(0, 0, -100, 100)};

TEST(MixNegative, EightBitValuesBecome256LessThem) {
    std::vector<Rgb> in, want;
    for (int64_t v = 0; v < 256; ++v) {
        // The three channels run through the 256 values in different orders, the last one too
        // because 7 is odd and so has no factor in common with 256. Each output therefore meets
        // every value, and exchanged channels would show.
        in.push_back({v, 255 - v, (v * 7) % 256});
        // 0 and 1 both end at 255: their terms are trunc(50 / 100) = 0 and trunc(-50 / 100) = 0,
        // each added to 255. From 2 on the values differ again: trunc(-150 / 100) = -1 gives 254.
        const auto flipped = [](int64_t x) { return x == 0 ? int64_t{255} : 256 - x; };
        want.push_back({flipped(v), flipped(255 - v), flipped((v * 7) % 256)});
    }
    for (const int32_t bitsPerPixel : {24, 32}) {
        TestBitmap bitmap = ColorBitmap(in, bitsPerPixel, 41);
        ASSERT_EQ(MixCall(bitmap.get(), kNegative), StatusSuccess);
        EXPECT_EQ(ColorsOf(bitmap, in.size()), want) << bitsPerPixel;
    }
}

TEST(MixNegative, SixteenBitValuesBecome65535LessThem) {
    std::vector<Rgb> in, want;
    for (const uint16_t v : fast::SweepLevels(257)) {
        in.push_back({v, 65535 - v, (v * 3) % 65536});
        // With one rounding the half is simply cut off: (-100 v + 6553500 + 50) / 100 is 65535 - v
        // + 0.5, which truncates to 65535 - v. There is no special case at 0 as there is at 8
        // bits.
        want.push_back({65535 - v, v, 65535 - (v * 3) % 65536});
    }
    for (const int32_t bitsPerPixel : {48, 64}) {
        TestBitmap bitmap = ColorBitmap(in, bitsPerPixel, 41);
        ASSERT_EQ(MixCall(bitmap.get(), kNegative), StatusSuccess);
        EXPECT_EQ(ColorsOf(bitmap, in.size()), want) << bitsPerPixel;
    }
}

// ---- Identity ---------------------------------------------------------------------------

TEST(MixIdentity, EveryEightBitColorStays) {
    for (const int32_t bitsPerPixel : {24, 32}) {
        // ColorCubeStep() sets how dense the cube is, so the number of colors covered depends on
        // it.
        TestBitmap bitmap = fast::CubeBitmap(bitsPerPixel, ColorCubeStep());
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        ASSERT_EQ(MixCall(bitmap.get(), kIdentity), StatusSuccess);
        // Compares stored bytes rather than colors, so at 32 bits the fourth sample has to stay as
        // well.
        EXPECT_EQ(bitmap.StoredBytes(), before) << bitsPerPixel;
    }
}

TEST(MixIdentity, SixteenBitColorsAndPalettesStay) {
    for (const int32_t bitsPerPixel : {48, 64}) {
        TestBitmap bitmap = fast::SweepBitmap(bitsPerPixel, fast::SweepLevels(1285), 1001);
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        ASSERT_EQ(MixCall(bitmap.get(), kIdentity), StatusSuccess);
        EXPECT_EQ(bitmap.StoredBytes(), before) << bitsPerPixel;
    }
    // 11 fixed and 245 random colors make the 256 entries of a full 8-bit palette, so the whole
    // palette can be compared below without cutting off a rest.
    const std::vector<Rgb> colors = Colors(255, 4, 245);
    TestBitmap paletted = PaletteBitmap(colors);
    ASSERT_EQ(MixCall(paletted.get(), kIdentity), StatusSuccess);
    EXPECT_EQ(PaletteOf(paletted.get()), colors);
}

// ---- Every format against the oracle -------------------------------------------------------

struct FormulaCase {
    const char* name;
    Mix mix;
};
void PrintTo(const FormulaCase& c, std::ostream* out) { *out << c.name; }

// Other tests pick cases by position: 1 for regions and failures, 3 for threads, 1 and 3 for the
// cube and geometry, 2 for the instruction sets. Add new cases at the end; a reordering would
// silently change what those tests mix.
const FormulaCase kFormulaCases[] = {
    {"Luma", kLuma},
    {"Bench", {Factors(80, 30, -10, 5), Factors(10, 90, 0, 0), Factors(-20, 20, 100, 10)}},
    {"Extremes", {Factors(1000, -1000, 1000, -1000), Factors(-1000, 1000, -1000, 1000), Factors(-1000, 0, 0, 1000)}},
    {"OddWeights", {Factors(-1, 99, -101, 1), Factors(49, -51, 149, -7), Factors(-999, 333, 777, 3)}},
    {"Negative", kNegative},
    {"ConstantsOnly", {Factors(0, 0, 0, 37), Factors(0, 0, 0, -37), Factors(0, 0, 0, 999)}},
};

class MixFormula : public ::testing::TestWithParam<std::tuple<FormulaCase, int32_t>> {};

TEST_P(MixFormula, FollowsTheOracle) {
    const auto& [c, bitsPerPixel] = GetParam();
    const bool deep = bitsPerPixel >= 48;
    const std::vector<Rgb> colors = Colors(deep ? 65535 : 255, 7, 2000);
    // The colors are laid out in view order on a bottom-left view, and ColorsOf reads them back
    // through the same bitmap, so the comparison does not depend on how the rows lie in memory.
    TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth, ViewBottomLeft);
    ASSERT_EQ(MixCall(bitmap.get(), c.mix), StatusSuccess);
    // `c` is a structured binding, which a C++17 lambda cannot capture by name; the init-capture
    // makes an ordinary reference to it.
    ExpectColors(colors, ColorsOf(bitmap, colors.size()),
                 [&, &c = c](Rgb x) { return MixOracle(deep ? Path::Rows16 : Path::Rows8, c.mix, x); });
    // The 32 and 64-bit formats carry a fourth sample that takes no part in the mix. Every pixel
    // is looked at, including those past the end of the color list.
    if (SamplesOf(bitmap.get()) == 4) {
        for (const Pixel& p : bitmap.Pixels()) ASSERT_EQ(p.samples[3], kFourthSample);
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, MixFormula,
                         ::testing::Combine(::testing::ValuesIn(kFormulaCases), ::testing::Values(24, 32, 48, 64)),
                         [](const auto& info) {
                             // Gives names such as Luma_24. GoogleTest requires them to be unique
                             // and made of letters, digits and underscores.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- Palettes -----------------------------------------------------------------------------

class MixPalette : public ::testing::TestWithParam<FormulaCase> {};

// The whole palette, region or not, by the single rounding at 255; the
// indices and each entry's fourth byte stay.
TEST_P(MixPalette, EveryEntryByTheSingleRounding) {
    const std::vector<Rgb> colors = Colors(255, 9, 245);
    TestBitmap bitmap = PaletteBitmap(colors);
    // The exclusive or gives a different byte for each index below 256, so a fourth byte that was
    // cleared, or moved along with another entry, is noticed.
    for (uint32_t i = 0; i < bitmap->colorCount; ++i) bitmap->palette[i].reserved = static_cast<uint8_t>(i ^ 0x5A);
    // A small region that must have no effect: an entry is shared by the pixels that use it,
    // wherever they are, so a palette cannot be mixed for part of the image.
    bitmap.SetRegion({0, 0, 3, 2});
    const std::vector<uint8_t> indices = bitmap.StoredBytes();
    // Read after the bitmap has been set up, so that the difference at the end counts only what
    // the mix itself reports.
    const uint64_t notified = px::testing::NotifyCount();
    ASSERT_EQ(MixCall(bitmap.get(), GetParam().mix), StatusSuccess);
    ExpectColors(colors, PaletteOf(bitmap.get()), [](Rgb x) { return MixOracle(Path::Palette, GetParam().mix, x); });
    for (uint32_t i = 0; i < bitmap->colorCount; ++i) EXPECT_EQ(bitmap->palette[i].reserved, i ^ 0x5A) << i;
    EXPECT_EQ(bitmap.StoredBytes(), indices);
    EXPECT_EQ(px::testing::NotifyCount(), notified + 1);
}

INSTANTIATE_TEST_SUITE_P(Mixes, MixPalette, ::testing::ValuesIn(kFormulaCases), CaseName<FormulaCase>);

TEST(MixPaletteKinds, OneTwoAndFourBitPalettes) {
    // Sixteen entries serve the 4-bit palette; the 1 and 2-bit bitmaps are checked against the
    // first 2 and 4 of them.
    std::vector<PxPaletteEntry> entries(16);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Red 16 i and blue 3 i + 1 are never equal for a whole i, so the swap has a visible
        // effect in every entry. Entry 0, for example, goes from (0, 255, 1) to (1, 255, 0).
        entries[i] = {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3 + 1), 0};
    }
    for (const int32_t bits : {1, 2, 4}) {
        TestBitmap bitmap(5, 2, bits, OrderBgr, ViewTopLeft, entries.data());
        ASSERT_EQ(bitmap->colorCount, 1u << bits);
        ASSERT_EQ(MixCall(bitmap.get(), kSwapRedBlue), StatusSuccess) << bits;
        for (uint32_t i = 0; i < bitmap->colorCount; ++i) {
            const PxPaletteEntry& e = bitmap->palette[i];
            EXPECT_EQ((Rgb{e.red, e.green, e.blue}), (Rgb{entries[i].blue, entries[i].green, entries[i].red}))
                << bits << " bits, entry " << i;
        }
    }
}

TEST(MixPaletteKinds, MissingPaletteIsAnInvalidParameter) {
    TestBitmap bitmap(4, 1, 8, OrderBgr);
    PxPaletteEntry* palette = bitmap->palette;
    bitmap->palette = nullptr;
    EXPECT_EQ(MixCall(bitmap.get(), kLuma), StatusInvalidParameter);
    // Put back before the bitmap goes out of scope, so that its destructor finds the descriptor as
    // it was built. The next test restores its color count for the same reason.
    bitmap->palette = palette;
}

// No entry can be written back: 0, not a negative status.
TEST(MixPaletteKinds, FailedPaletteWriteAnswersZero) {
    TestBitmap bitmap(4, 1, 8, OrderBgr);
    const uint32_t count = bitmap->colorCount;
    bitmap->colorCount = 0;
    EXPECT_EQ(MixCall(bitmap.get(), kLuma), 0);
    bitmap->colorCount = count;
}

// ---- Regions and progress --------------------------------------------------------------------

// A mask of several runs a row: the region's pixels are mixed, the others stay.
TEST(MixRegion, OnlyTheRegionChanges) {
    // Leaves out every fifth pixel, shifted by two from row to row. In row 1 the columns 3, 8, 13,
    // 18, 23 and 28 drop out, which leaves seven runs: 2, 4 to 7, 9 to 12 and so on up to 29 to
    // 30. Row 0 lies wholly outside.
    const auto inside = [](int32_t x, int32_t y) { return y >= 1 && x >= 2 && x < 31 && (x + 2 * y) % 5 != 0; };
    for (const int32_t bitsPerPixel : {24, 32, 48}) {
        SCOPED_TRACE(bitsPerPixel);
        const bool deep = bitsPerPixel == 48;
        const std::vector<Rgb> colors = Colors(deep ? 65535 : 255, 3, 180);
        TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth, ViewBottomLeft);
        // A fatal assertion in a helper returns from the helper only; this macro ends the test as
        // well, so it cannot go on with a region that was not set.
        ASSERT_NO_FATAL_FAILURE(SetMaskRegion(bitmap, inside));
        const Mix& mix = kFormulaCases[1].mix;
        ASSERT_EQ(MixCall(bitmap.get(), mix), StatusSuccess);
        const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
        for (size_t i = 0; i < colors.size(); ++i) {
            // The colors fill the bitmap row by row, so the list index gives the position: index
            // 40 is column 3 of row 1, which the mask leaves out.
            const int32_t x = int32_t(i) % kWidth, y = int32_t(i) / kWidth;
            const Rgb want = inside(x, y) ? MixOracle(deep ? Path::Rows16 : Path::Rows8, mix, colors[i]) : colors[i];
            ASSERT_EQ(after[i], want) << x << "," << y;
        }
    }
}

// The mixer reports no progress: an installed callback that would cancel is
// never asked, and every path finishes.
TEST(MixRegion, MakesNoProgressCalls) {
    // Stays in scope across the three calls below, which take the 8-bit rows in a region, the
    // 16-bit rows and the palette.
    CallbackRecorder recorder(1, 0);
    TestBitmap rows = ColorBitmap(Colors(255, 1, 100), 24, kWidth);
    rows.SetRegion({1, 1, 20, 3});
    EXPECT_EQ(MixCall(rows.get(), kLuma), StatusSuccess);
    TestBitmap deep = ColorBitmap(Colors(65535, 1, 100), 64, kWidth);
    EXPECT_EQ(MixCall(deep.get(), kLuma), StatusSuccess);
    TestBitmap paletted = PaletteBitmap(Colors(255, 1, 100));
    EXPECT_EQ(MixCall(paletted.get(), kLuma), StatusSuccess);
    EXPECT_TRUE(recorder.percents().empty());
}

// The 111 colors at a width of 37 make three rows, so a notification for each row would raise the
// count by 3 instead of 1.
TEST(MixRegion, TellsTheBitmapChangedOnce) {
    TestBitmap bitmap = ColorBitmap(Colors(255, 1, 100), 24, kWidth);
    const uint64_t notified = px::testing::NotifyCount();
    ASSERT_EQ(MixCall(bitmap.get(), kLuma), StatusSuccess);
    EXPECT_EQ(px::testing::NotifyCount(), notified + 1);
}

// ---- Checks ----------------------------------------------------------------------------------

enum class Missing { None, Red, Green, Blue };

// A case may break several rules at once; `want` then tells which check has to come first. In
// NullBitmap, for instance, the red record is missing too, but the null bitmap must decide the
// status.
struct CheckCase {
    const char* name;
    Mutation mutation;
    Mix mix;
    Missing missing;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class MixChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(MixChecks, FailInOrderAndChangeNothing) {
    const CheckCase& c = GetParam();
    ExpectCheck(
        c.mutation, 24,
        [&c](BitmapDescriptor* bitmap) {
            // At most one record is replaced by a null pointer. In a case that has both a bad red
            // weight and Missing::Red, the bad weight is therefore never passed.
            return Px_ChannelMix(bitmap, c.missing == Missing::Red ? nullptr : &c.mix.red,
                                 c.missing == Missing::Green ? nullptr : &c.mix.green,
                                 c.missing == Missing::Blue ? nullptr : &c.mix.blue);
        },
        c.want);
}

// 1001 is one step beyond the largest accepted weight; LimitsAccepted shows that 1000 and -1000
// themselves pass.
constexpr Mix kBadRed{Factors(1001, 0, 0, 0), Factors(0, 100, 0, 0), Factors(0, 0, 100, 0)};
// Keeps the other two outputs at identity, so that a rejection can only come from the record under
// test. Together with the green form below it shows that the ranges are checked beyond the first
// record.
constexpr Mix WithBlueOutput(ChannelMixFactors blue) { return {Factors(100, 0, 0, 0), Factors(0, 100, 0, 0), blue}; }
constexpr Mix WithGreenOutput(ChannelMixFactors green) { return {Factors(100, 0, 0, 0), green, Factors(0, 0, 100, 0)}; }

// Taken together, the cases with more than one fault fix this order: null bitmap, structure size,
// gray, signed samples, then the factors.
INSTANTIATE_TEST_SUITE_P(
    Order, MixChecks,
    ::testing::Values(
        CheckCase{"NullBitmap", Mutation::Null, kBadRed, Missing::Red, StatusNullPointer},
        CheckCase{"StructSize", Mutation::StructSize, kBadRed, Missing::Red, StatusInvalidStructSize},
        CheckCase{"StructSizeBeforeGray", Mutation::StructSizeOnGray32, kIdentity, Missing::None,
                  StatusInvalidStructSize},
        // The gray test comes before the gray 32 and signed-sample tests.
        CheckCase{"GrayBeforeGray32", Mutation::Gray32, kIdentity, Missing::None, StatusInvalidBitmapKind},
        CheckCase{"GrayBeforeSigned", Mutation::Gray32AndSigned, kIdentity, Missing::None, StatusInvalidBitmapKind},
        CheckCase{"Gray8BeforeFactors", Mutation::Gray8, kBadRed, Missing::Blue, StatusInvalidBitmapKind},
        CheckCase{"Gray16", Mutation::Gray16, kIdentity, Missing::None, StatusInvalidBitmapKind},
        CheckCase{"SignedBeforeFactors", Mutation::Signed, kBadRed, Missing::Green, StatusSignedNotSupported},
        CheckCase{"NullRed", Mutation::None, kIdentity, Missing::Red, StatusInvalidParameter},
        CheckCase{"NullGreen", Mutation::None, kIdentity, Missing::Green, StatusInvalidParameter},
        CheckCase{"NullBlue", Mutation::None, kIdentity, Missing::Blue, StatusInvalidParameter},
        CheckCase{"WeightAbove", Mutation::None, kBadRed, Missing::None, StatusInvalidParameter},
        CheckCase{"WeightBelow", Mutation::None, WithBlueOutput(Factors(0, -1001, 100, 0)), Missing::None,
                  StatusInvalidParameter},
        CheckCase{"BlueWeightAbove", Mutation::None, WithGreenOutput(Factors(0, 100, 1001, 0)), Missing::None,
                  StatusInvalidParameter},
        CheckCase{"ConstantAbove", Mutation::None, WithBlueOutput(Factors(0, 0, 100, 1001)), Missing::None,
                  StatusInvalidParameter},
        CheckCase{"ConstantBelow", Mutation::None, WithGreenOutput(Factors(0, 100, 0, -1001)), Missing::None,
                  StatusInvalidParameter},
        CheckCase{"LimitsAccepted", Mutation::None,
                  Mix{Factors(1000, -1000, 1000, -1000), Factors(-1000, 1000, -1000, 1000), Factors(0, 0, 0, 1000)},
                  Missing::None, StatusSuccess},
        // The records' size field is not read.
        CheckCase{"SizeFieldIgnored", Mutation::None, Mix{{0, 100, 0, 0, 0}, {-5, 0, 100, 0, 0}, {99999, 0, 0, 100, 0}},
                  Missing::None, StatusSuccess}),
    CaseName<CheckCase>);

// ---- SIMD rows against the tables ------------------------------------------------------------

// The lanes' form of one weight, as the header gives it.
void SetLaneWeight(MixLaneFactors& lanes, int32_t out, int32_t in, int32_t weight) {
    // The magnitude is split into whole hundreds and a remainder, with the sign kept apart. A
    // weight of -101 gives whole 1, fraction (32768 + 99) / 100 = 328 and negative set.
    const int32_t magnitude = std::abs(weight);
    lanes.whole[out][in] = static_cast<int16_t>(magnitude / 100);
    // The remainder as a share of 32768, rounded up. One hundredth is 327.68: as 327, a value of
    // 100 would come to 32700, just short of a whole 32768, while 328 gives 32800. The largest
    // remainder, 99, becomes 32441 and still fits an int16_t.
    lanes.fraction[out][in] = static_cast<int16_t>(((magnitude % 100) * 32768 + 99) / 100);
    // A negative term is not the positive one negated, since both add 50 before truncating: a
    // weight of 50 on the value 1 gives trunc(100 / 100) = 1, but -50 gives trunc(0 / 100) = 0.
    lanes.negative[out][in] = weight < 0;
    lanes.zero[out][in] = weight == 0;
}

// Every weight from -1000 to 1000 on every value 0 to 255, through the SIMD
// kernel of every instruction set: each output takes one input's entry
// under a constant that brings a window of its range above 0, and the
// windows of the calls cover the whole range of the entries.
TEST(MixSimdKernel, EveryWeightOnEveryValueGivesTheTableEntry) {
    std::vector<uint8_t> row(3 * 256), have(3 * 256);
    for (int32_t v = 0; v < 256; ++v) {
        // Each channel holds all 256 values in its own order (37 is odd, so its multiples do not
        // repeat within 256). Whichever output a window falls to, that output sees every value.
        row[3 * v + 0] = static_cast<uint8_t>(v);
        row[3 * v + 1] = static_cast<uint8_t>(255 - v);
        row[3 * v + 2] = static_cast<uint8_t>(v * 37 % 256);
    }
    bool ran = false;
    for (const int32_t target : EveryTarget()) {
        fast::FastPaths on(true);
        ForcedTarget forced(target);
        // Chosen anew for each target and only after the two settings above, because the choice
        // depends on them.
        const MixRow8Kernel kernel = ChooseMixRow8Kernel();
        if (kernel == nullptr) continue;
        ran = true;
        int wrong = 0;
        for (int32_t weight = -1000; weight <= 1000; ++weight) {
            // An output shows the entries from its window's start to 255 above it. The starts lie
            // 200 apart over the three outputs and nine calls, from -2600 to 2600, so they overlap
            // and cover the entries' range of -2549 to 2550. The entry 2550, for example, shows as
            // 150 in green when window is 2200, where the constant is -2400.
            for (int32_t window = -2600; window <= 2600; window += 3 * 200) {
                MixLaneFactors lanes{};
                for (int32_t out = 0; out < 3; ++out) {
                    for (int32_t in = 0; in < 3; ++in) SetLaneWeight(lanes, out, in, in == out ? weight : 0);
                    lanes.constant[out] = static_cast<int16_t>(-(window + 200 * out));
                }
                // The kernel writes over its input, so each call starts from a fresh copy while
                // `row` keeps the values for the expected result.
                have = row;
                ASSERT_EQ(kernel(lanes, have.data(), 3, 256), 256u);
                for (int32_t i = 0; i < 3 * 256; ++i) {
                    // The lanes' constant is already in sample units, not a percentage, so it is
                    // added as it stands and does not go through Term8.
                    const int64_t want = std::clamp<int64_t>(Term8(weight, row[i]) + lanes.constant[i % 3], 0, 255);
                    // Counts every mismatch but prints only the first five of a target; the loops
                    // make about 13.8 million comparisons for each one.
                    if (have[i] != want && wrong++ < 5) {
                        ADD_FAILURE() << "target " << target << ", weight " << weight << ", value " << int(row[i])
                                      << ", constant " << lanes.constant[i % 3] << ": have " << int(have[i])
                                      << ", want " << want;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "target " << target;
    }
    if (!ran) GTEST_SKIP() << "SIMD is not built in";
}

// Three terms and a constant in one output, at their extremes: the signed
// sums of the lanes neither wrap nor lose their limits.
TEST(MixSimdKernel, ExtremeSumsStayLimited) {
    fast::FastPaths on(true);
    const MixRow8Kernel kernel = ChooseMixRow8Kernel();
    if (kernel == nullptr) GTEST_SKIP() << "SIMD is not built in";
    std::vector<uint8_t> row(4 * 128);
    // Pixels alternate between 255 and 254, and the fourth sample holds a marker that must come
    // through unchanged.
    for (size_t i = 0; i < row.size(); ++i) row[i] = i % 4 == 3 ? 0x77 : (i / 4 % 2 == 0 ? 255 : 254);
    for (const int32_t sign : {1, -1}) {
        MixLaneFactors lanes{};
        for (int32_t out = 0; out < 3; ++out) {
            for (int32_t in = 0; in < 3; ++in) SetLaneWeight(lanes, out, in, sign * 1000);
            // 2550 is what a constant of 1000 comes to at 8 bits. With three terms of 2550 the sum
            // reaches 10200, and on the negative side three times -2549 and -2550 make -10197;
            // both fit 16 bits but lie far outside 0 to 255.
            lanes.constant[out] = static_cast<int16_t>(sign * 2550);
        }
        std::vector<uint8_t> have = row;
        ASSERT_EQ(kernel(lanes, have.data(), 4, 128), 128u);
        for (size_t i = 0; i < have.size(); ++i) {
            ASSERT_EQ(have[i], i % 4 == 3 ? 0x77 : (sign > 0 ? 255 : 0)) << i;
        }
    }
}

// `mix` on the 8-bit cube (24 and 32 bits) with the SIMD rows of each
// instruction set in `targets` against the tables.
void ExpectCubeAgrees(const Mix& mix, const std::vector<int32_t>& targets) {
    for (const int32_t bitsPerPixel : {24, 32}) {
        // At 32 bits the step is at least 15, so only the 24-bit cube can be denser than that.
        const int32_t step = bitsPerPixel == 24 ? ColorCubeStep() : std::max(ColorCubeStep(), 15);
        TestBitmap plain = fast::CubeBitmap(bitsPerPixel, step);
        {
            // Turned off inside its own block, so the reference comes from the table rows and the
            // setting has ended before the SIMD runs below begin.
            fast::FastPaths off(false);
            ASSERT_EQ(MixCall(plain.get(), mix), StatusSuccess);
        }
        for (const int32_t target : targets) {
            TestBitmap simd = fast::CubeBitmap(bitsPerPixel, step);
            fast::FastPaths on(true);
            ForcedTarget forced(target);
            ASSERT_EQ(MixCall(simd.get(), mix), StatusSuccess);
            ASSERT_EQ(fast::FirstDifference(simd, plain), "") << bitsPerPixel << " bits, target " << target;
        }
    }
}

class MixFastCube : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(MixFastCube, EveryColorAsTheTables) { ExpectCubeAgrees(GetParam().mix, {-1}); }

// Every weight meets every value in the kernel test above; here the rows
// around it (interleaving, tails, the fourth sample, limits).
INSTANTIATE_TEST_SUITE_P(Mixes, MixFastCube, ::testing::Values(kFormulaCases[1], kFormulaCases[3]),
                         CaseName<FormulaCase>);

TEST(MixFastTargets, EveryInstructionSetAsTheTables) { ExpectCubeAgrees(kFormulaCases[2].mix, EveryTarget()); }

class MixFastGeometry : public ::testing::TestWithParam<fast::GeometryCase> {};

TEST_P(MixFastGeometry, AsThePlainRows) {
    for (const FormulaCase& c : {kFormulaCases[1], kFormulaCases[3]}) {
        SCOPED_TRACE(c.name);
        // Takes a function that builds the bitmap rather than a bitmap, because mixing changes it
        // in place and each of the two runs needs the unmixed pixels.
        fast::ExpectSameBothWays([] { return fast::GeometryBitmap(GetParam()); },
                                 [&c](BitmapDescriptor* bitmap) { return MixCall(bitmap, c.mix); });
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MixFastGeometry, ::testing::ValuesIn(fast::ColorGeometryCases()),
                         CaseName<fast::GeometryCase>);

TEST(MixFastSwitch, SwitchOffGivesNoKernel) {
    // A build without SIMD targets has no kernel even with the switch on, so the first expectation
    // follows the build, while the second holds for both.
    const bool built = !px::testing::SimdTargetNames().empty();
    {
        fast::FastPaths on(true);
        EXPECT_EQ(ChooseMixRow8Kernel() != nullptr, built);
    }
    fast::FastPaths off(false);
    EXPECT_EQ(ChooseMixRow8Kernel(), nullptr);
}

// ---- Threads ---------------------------------------------------------------------------------

struct ThreadCase {
    const char* name;
    int32_t bitsPerPixel;
    bool region;
    bool fastPaths;
};
void PrintTo(const ThreadCase& c, std::ostream* out) { *out << c.name; }

class MixThreads : public ::testing::TestWithParam<ThreadCase> {};

// The same bytes at 1, 2 and 7 threads, and the oracle's colors.
TEST_P(MixThreads, SameBytesAtEveryCount) {
    const ThreadCase& c = GetParam();
    const bool deep = c.bitsPerPixel >= 48;
    // With the 11 fixed colors these are 2512 pixels, or 62 rows at a width of 41. Seven threads
    // cannot share 62 rows evenly, and the last row is only partly covered by the list.
    const std::vector<Rgb> colors = Colors(deep ? 65535 : 255, 11, 41 * 61);
    const Mix& mix = kFormulaCases[3].mix;
    const auto run = [&](int32_t threads) {
        TestBitmap bitmap = ColorBitmap(colors, c.bitsPerPixel, 41);
        if (c.region) bitmap.SetRegion({3, 2, 40, 55});
        fast::FastPaths paths(c.fastPaths);
        ThreadSetting setting(threads);
        // EXPECT rather than ASSERT, because the fatal form returns without a value and the lambda
        // has to return a bitmap.
        EXPECT_EQ(MixCall(bitmap.get(), mix), StatusSuccess) << threads;
        return bitmap;
    };
    TestBitmap one = run(1);
    for (const int32_t threads : {2, 7}) {
        TestBitmap many = run(threads);
        EXPECT_EQ(fast::FirstDifference(many, one), "") << threads << " threads";
    }
    // The bitmap at one thread stands for the others, which were just found equal to it. Region
    // cases are left out because their outside pixels keep the old colors, which the oracle does
    // not model.
    if (!c.region) {
        ExpectColors(colors, ColorsOf(one, colors.size()),
                     [&](Rgb x) { return MixOracle(deep ? Path::Rows16 : Path::Rows8, mix, x); });
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, MixThreads,
                         ::testing::Values(ThreadCase{"Bgr24Fast", 24, false, true},
                                           ThreadCase{"Bgr24Plain", 24, false, false},
                                           ThreadCase{"Bgr32RegionFast", 32, true, true},
                                           ThreadCase{"Bgr48", 48, false, true},
                                           ThreadCase{"Bgr64Region", 64, true, true}),
                         CaseName<ThreadCase>);

// ---- Failures on the way ------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;  // 8: a palette bitmap
    bool region;
    int32_t threads;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap = c.bitsPerPixel == 8
                            ? PaletteBitmap(Colors(255, 2, 50))
                            : ColorBitmap(Colors(c.bitsPerPixel >= 48 ? 65535 : 255, 2, 300), c.bitsPerPixel, kWidth);
    if (c.region) bitmap.SetRegion({2, 1, 12, 7});
    ThreadSetting setting(c.threads);
    // Called last, after the bitmap, region and thread count are in place, so that the armed
    // failure strikes inside the mix and not in the setup.
    arm();
    return MixCall(bitmap.get(), kFormulaCases[1].mix);
}

class MixFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MixFailures, EveryAllocationFailureGivesNoMemory) {
    // RunOn builds its bitmap anew at each call, so a failed attempt leaves nothing behind for the
    // next one.
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

INSTANTIATE_TEST_SUITE_P(Paths, MixFailures,
                         ::testing::Values(FailureCase{"Palette", 8, false, 1}, FailureCase{"Rows", 24, false, 1},
                                           FailureCase{"RowsInARegion", 32, true, 1},
                                           FailureCase{"WordRowsInARegion", 48, true, 1},
                                           FailureCase{"RowsOnThreeThreads", 24, false, 3}),
                         CaseName<FailureCase>);

// Uses the same record as MixFailures but has no palette case: that path changes the entries and
// leaves the rows of indices alone.
class MixRowFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MixRowFailures, RowFailuresPassThrough) {
    // Covers the row steps from opening to writing; the status of the one that fails has to reach
    // the caller.
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, MixRowFailures,
                         ::testing::Values(FailureCase{"Rows", 24, false, 1}, FailureCase{"RowsInARegion", 32, true, 1},
                                           FailureCase{"WordRowsInARegion", 64, true, 1}),
                         CaseName<FailureCase>);

}  // namespace
}  // namespace px::test
