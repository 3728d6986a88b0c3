// Selective color: pixels worked out by hand at both depths (a gray through
// the lightness groups, a red between the reds and the yellows, a red
// leaning to blue among the magentas, rounded shares that would overrun the
// room above a sample), every format against an oracle written here from
// the formulas in doubles, settings that are all zero or fold to zero, gray
// pixels and the hue groups, the palette against 24-bit rows, check order,
// regions, progress and cancelling, threads, allocation and row failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "pxcolor_effects.h"

namespace px::test {
namespace {

using namespace hue;

// ---- Settings ------------------------------------------------------------------------------

struct GroupSetting {
    int group;
    int cyan, magenta, yellow, black;
};

SelectiveColor Settings(std::initializer_list<GroupSetting> groups) {
    SelectiveColor record{};
    record.structSize = sizeof(SelectiveColor);
    for (const GroupSetting& g : groups) {
        record.groups[g.group] = {static_cast<int8_t>(g.cyan), static_cast<int8_t>(g.magenta),
                                  static_cast<int8_t>(g.yellow), static_cast<int8_t>(g.black)};
    }
    return record;
}

// ---- The oracle ----------------------------------------------------------------------------------

int64_t Rnd(double x) { return Trunc(x + 0.5); }

// The light side's pairs: x = 2, 4, ... 100 and the saturation y at which
// the whites stop acting.
constexpr int kLightY[50] = {2,  4,  6,  8,  10, 11, 13, 14, 16, 17, 19, 20, 21, 22, 24, 25, 26,
                             27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 36, 37, 38, 39, 40, 40, 41,
                             42, 42, 43, 44, 44, 45, 46, 46, 47, 47, 48, 48, 48, 49, 50, 51};

// 100, then one less after every even index: 100, 99, 99, 98, 98, ...
int64_t DarkNeutral(int64_t s) {
    int64_t h = 100;
    for (int64_t i = 1; i <= s; ++i) h -= (i - 1) % 2 == 0 ? 1 : 0;
    return h;
}

// The whole adjustment in doubles, sample by sample, straight from the
// formulas. Two choices of the library are followed: a hue below 0 counts
// from a full turn (so the reds leaning to blue fall among the magentas),
// and the remainders of a sample's room (the blacks' on the dark side, the
// neutrals' on the light side) do not go below 0.
Rgb SelectiveOracle(const SelectiveColor& record, Rgb c, bool deep) {
    const int64_t top = deep ? 65535 : 255;
    const auto share8 = [](int64_t a, int64_t p) { return Rnd(double(a) * p / 100); };
    const auto share = [&](int64_t a, int64_t p) {
        if (!deep) return share8(a, p);
        return share8(a % 256, p) + Trunc(256.0 * double(a / 256) * p / 100);
    };
    const auto product = [](int64_t a, int64_t b) { return Rnd(double(a) * b / 100); };

    int64_t setting[9][3];  // blue, green, red
    for (int g = 0; g < 9; ++g) {
        const SelectiveColorGroup& s = record.groups[g];
        const int64_t v[3] = {s.yellow, s.magenta, s.cyan};
        for (int ch = 0; ch < 3; ++ch) setting[g][ch] = std::clamp<int64_t>(v[ch] + s.black, -100, 100);
    }

    const int64_t mx = std::max({c.red, c.green, c.blue}), mn = std::min({c.red, c.green, c.blue});
    const int64_t d = mx - mn;
    int64_t lightness, saturation, hue = 0;
    if (!deep) {
        lightness = Rnd(100.0 * mx / 255);
        saturation = mx == 0 ? 0 : Rnd(100.0 * d / mx);
        if (saturation != 0) {
            const auto offset = [&](int64_t diff) { return (diff < 0 ? -1 : 1) * Rnd(60.0 * std::abs(diff) / d); };
            if (c.red == mx) {
                hue = offset(c.green - c.blue);
            } else if (c.green == mx) {
                hue = 120 + offset(c.blue - c.red);
            } else {
                hue = 240 + offset(c.red - c.green);
            }
        }
    } else {
        lightness = Trunc(100.0 * mx / 65535 + 0.5);
        saturation = mx == 0 ? 0 : Trunc(100.0 * d / mx + 0.5);
        if (saturation != 0) {
            if (c.red == mx) {
                hue = Trunc(60.0 * (c.green - c.blue) / d + 0.5);
            } else if (c.green == mx) {
                hue = Trunc(60.0 * (c.blue - c.red) / d + 120 + 0.5);
            } else {
                hue = Trunc(60.0 * (c.red - c.green) / d + 240 + 0.5);
            }
        }
    }
    if (hue < 0) hue += 360;
    if (hue == 360) hue = 0;
    const int64_t group = hue / 60, next = (group + 1) % 6;
    const int64_t weight = Trunc((hue - 60 * group) / 0.6);
    const int64_t hueShare = product(lightness, saturation);
    const bool dark = lightness < 51;
    int64_t k;
    if (dark) {
        k = product(DarkNeutral(saturation), 2 * lightness);
    } else {
        const int64_t px = 2 * (lightness - 51 + 1), py = kLightY[lightness - 51];
        k = py > saturation ? product(px, 100 - Rnd(100.0 * saturation / py)) : 0;
    }

    const auto adjust = [&](int ch, int64_t x) {
        const int64_t up = share(top - x, hueShare), down = share(x, hueShare);
        const int64_t up2 = share(up, weight), up1 = up - up2;
        const int64_t down2 = share(down, weight), down1 = down - down2;
        const int64_t upK = share(top - x, k), downK = share(x, k);
        const int64_t upRest = std::max<int64_t>(top - x - upK - up, 0);
        const int64_t downRest = std::max<int64_t>(x - downK - down, 0);
        int64_t y = x;
        const auto apply = [&](int64_t g, int64_t upAmount, int64_t downAmount) {
            const int64_t v = setting[g][ch];
            if (v < 0) y += share(upAmount, -v);
            if (v > 0) y -= share(downAmount, v);
        };
        apply(group, up1, down1);
        apply(next, up2, down2);
        if (dark) {
            apply(SelectiveColorBlacks, upRest, downRest);
            apply(SelectiveColorNeutrals, upK, downK);
        } else {
            apply(SelectiveColorWhites, upK, downK);
            apply(SelectiveColorNeutrals, upRest, downRest);
        }
        return std::clamp<int64_t>(y, 0, top);
    };
    return {adjust(2, c.red), adjust(1, c.green), adjust(0, c.blue)};
}

std::vector<Rgb> Colors(int64_t top, uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> sample(0, top);
    std::vector<Rgb> colors = {{0, 0, 0},
                               {top, top, top},
                               {top, 0, 0},
                               {0, top, 0},
                               {0, 0, top},
                               {top, top, 0},
                               {0, top, top},
                               {top, 0, top},
                               {1, 1, 1},
                               {1, 0, 2},
                               {top / 2, 3, top - 1},
                               {top / 2, top / 2, top / 2},
                               {top, top / 2, top / 3}};
    for (int i = 0; i < count; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    // Near-grays and near-blacks, where the lightness groups take most.
    for (int i = 0; i < count / 4; ++i) {
        const int64_t base = sample(random);
        const auto near = [&](int64_t spread) { return std::clamp<int64_t>(base + sample(random) % spread, 0, top); };
        colors.push_back({near(top / 16 + 1), near(top / 16 + 1), near(top / 16 + 1)});
    }
    return colors;
}

constexpr int32_t kWidth = 37;

int32_t Call(BitmapDescriptor* bitmap, const SelectiveColor& record) {
    return Px_SelectiveColorBitmap(bitmap, &record);
}

// Settings in every group at once, limits and black included.
const SelectiveColor kBusy = Settings({{SelectiveColorReds, -60, 20, 100, 0},
                                       {SelectiveColorYellows, 35, -100, 0, 10},
                                       {SelectiveColorGreens, 100, 0, -45, -20},
                                       {SelectiveColorCyans, -5, 70, 30, 0},
                                       {SelectiveColorBlues, 0, -30, 80, 40},
                                       {SelectiveColorMagentas, 90, 90, -90, 0},
                                       {SelectiveColorWhites, -40, 15, 0, 5},
                                       {SelectiveColorNeutrals, 25, -25, 50, 0},
                                       {SelectiveColorBlacks, -70, 40, -10, -30}});

// ---- Worked pixels ----------------------------------------------------------------------------------

struct WorkedCase {
    const char* name;
    SelectiveColor record;
    int32_t bitsPerPixel;
    Rgb in;
    Rgb want;
};
void PrintTo(const WorkedCase& c, std::ostream* out) { *out << c.name; }

class SelectiveWorked : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(SelectiveWorked, GivesTheWorkedOutColor) {
    const WorkedCase& c = GetParam();
    TestBitmap bitmap = ColorBitmap({c.in}, c.bitsPerPixel, 1);
    ASSERT_EQ(Call(bitmap.get(), c.record), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, 1).front(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, SelectiveWorked,
    ::testing::Values(
        // (100, 100, 100): L rnd(39.2) = 39, S 0, so no hue share; dark side,
        // k = P(100, 78) = 78. Red 100 with neutral cyan 50: down share
        // T(100, 78) = 78, lowered by T(78, 50) = 39 to 61. Green with black
        // magenta -40: room 155, neutral T(155, 78) = 121, blacks' rest
        // 155 - 121 = 34, raised by T(34, 40) = rnd(13.6) = 14 to 114.
        WorkedCase{"GrayThroughLightness8",
                   Settings({{SelectiveColorNeutrals, 50, 0, 0, 0},
                             {SelectiveColorBlacks, 0, -40, 0, 0},
                             {SelectiveColorReds, 100, 100, 100, 0}}),
                   24,
                   {100, 100, 100},
                   {61, 114, 100}},
        // The same at 16 bits, 25700 each: shares of 39835 = 155 x 256 + 155
        // and 25700 = 100 x 256 + 100 at 78 are 121 + 30950 and 78 + 19968.
        // Red lowered by T(20046, 50) = 39 + 9984; the blacks' rest 8764 =
        // 34 x 256 + 60 raises green by 24 + trunc(3481.6).
        WorkedCase{"GrayThroughLightness16",
                   Settings({{SelectiveColorNeutrals, 50, 0, 0, 0}, {SelectiveColorBlacks, 0, -40, 0, 0}}),
                   48,
                   {25700, 25700, 25700},
                   {15677, 29205, 25700}},
        // (200, 100, 50): L 78, S 75, hue rnd(60 x 50 / 150) = 20 in the reds,
        // 33 percent of the way to the yellows; hue share P(78, 75) =
        // rnd(58.5) = 59. Red's room 55: up T(55, 59) = 32, the yellows'
        // part T(32, 33) = 11, the reds' 21. On the light side (L - 51 = 27:
        // pair (56, 36), 36 is not above S) the whites get nothing.
        WorkedCase{
            "RedTowardsYellow", Settings({{SelectiveColorReds, -100, 0, 0, 0}}), 24, {200, 100, 50}, {221, 100, 50}},
        WorkedCase{"RedAndYellowTogether",
                   Settings({{SelectiveColorReds, -100, 0, 0, 0}, {SelectiveColorYellows, -100, 0, 0, 0}}),
                   24,
                   {200, 100, 50},
                   {232, 100, 50}},
        // (255, 0, 128): red the maximum with blue above green, hue
        // -rnd(30.1) = -30, that is 330: the magentas, half way to the reds.
        // L 100, S 100, share 100; blue 128 comes down by its magentas half
        // T(128, 100) - T(128, 50) = 64.
        WorkedCase{"RedLeaningToBlueIsMagenta",
                   Settings({{SelectiveColorMagentas, 0, 0, 100, 0}}),
                   24,
                   {255, 0, 128},
                   {255, 0, 64}},
        // (128, 0, 0): L 50, S 100, share P(50, 100) = 50; dark k = P(50,
        // 100) = 50. Blue 0 has room 255 of which the hue share rnd(127.5)
        // = 128 and the neutral share 128 take more than all: the blacks'
        // rest is 0, not a wrapped 255, and blue stays 0.
        WorkedCase{"RoundedSharesLeaveNoNegativeRest",
                   Settings({{SelectiveColorBlacks, 0, 0, -100, 0}}),
                   24,
                   {128, 0, 0},
                   {128, 0, 0}},
        // Black alone: cyan, magenta and yellow of the neutrals all +100 on
        // (100, 100, 100) take each sample down by its neutral share 78.
        WorkedCase{"BlackFoldsIntoTheOthers",
                   Settings({{SelectiveColorNeutrals, 0, 0, 0, 100}}),
                   24,
                   {100, 100, 100},
                   {22, 22, 22}}),
    CaseName<WorkedCase>);

// ---- Every format against the oracle -------------------------------------------------------------

struct FormulaCase {
    const char* name;
    SelectiveColor record;
};
void PrintTo(const FormulaCase& c, std::ostream* out) { *out << c.name; }

const FormulaCase kFormulaCases[] = {
    {"Busy", kBusy},
    {"HueGroupsOnly", Settings({{SelectiveColorReds, 100, -100, 50, 0},
                                {SelectiveColorGreens, -50, 60, -70, 0},
                                {SelectiveColorMagentas, 0, 100, -100, 0}})},
    {"LightnessOnly", Settings({{SelectiveColorWhites, -100, 50, 100, 0},
                                {SelectiveColorNeutrals, 30, -30, 0, 0},
                                {SelectiveColorBlacks, 100, -100, -50, 0}})},
    {"BeyondTheLimits", Settings({{SelectiveColorYellows, -128, 127, 60, 127},
                                  {SelectiveColorBlues, 127, -128, -90, -128},
                                  {SelectiveColorBlacks, -100, 100, 0, 90}})},
};

class SelectiveFormula : public ::testing::TestWithParam<std::tuple<FormulaCase, int32_t>> {};

TEST_P(SelectiveFormula, FollowsTheOracle) {
    const auto& [c, bitsPerPixel] = GetParam();
    const bool deep = bitsPerPixel >= 48;
    const std::vector<Rgb> colors = Colors(deep ? 65535 : 255, 5, 3000);
    TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth, ViewBottomLeft);
    ASSERT_EQ(Call(bitmap.get(), c.record), StatusSuccess);
    ExpectColors(colors, ColorsOf(bitmap, colors.size()),
                 [&, &c = c](Rgb x) { return SelectiveOracle(c.record, x, deep); });
    if (SamplesOf(bitmap.get()) == 4) {
        for (const Pixel& p : bitmap.Pixels()) ASSERT_EQ(p.samples[3], kFourthSample);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SelectiveFormula,
                         ::testing::Combine(::testing::ValuesIn(kFormulaCases), ::testing::Values(24, 32, 48, 64)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Every degree of hue: a fully saturated color a degree at a time around
// the circle, with a different setting in each hue group, so that the group,
// the next group and the weight of every degree show.
TEST(SelectiveHue, EveryDegreeTakesItsGroups) {
    std::vector<Rgb> colors;
    for (int64_t d = 0; d <= 255; ++d) {
        colors.push_back({255, d, 0}), colors.push_back({255 - d, 255, 0}), colors.push_back({0, 255, d});
        colors.push_back({0, 255 - d, 255}), colors.push_back({d, 0, 255}), colors.push_back({255, 0, 255 - d});
    }
    const SelectiveColor record = Settings({{SelectiveColorReds, -100, 10, 90, 0},
                                            {SelectiveColorYellows, 80, -100, 20, 0},
                                            {SelectiveColorGreens, 30, 60, -100, 0},
                                            {SelectiveColorCyans, -40, 100, 50, 0},
                                            {SelectiveColorBlues, 100, -70, -20, 0},
                                            {SelectiveColorMagentas, -10, 40, 100, 0}});
    TestBitmap bitmap = ColorBitmap(colors, 24, 64);
    ASSERT_EQ(Call(bitmap.get(), record), StatusSuccess);
    ExpectColors(colors, ColorsOf(bitmap, colors.size()), [&](Rgb x) { return SelectiveOracle(record, x, false); });
}

// ---- Neutral settings and gray pixels --------------------------------------------------------------

// Nothing to do: success and the bytes as they were, with no progress and
// no gray refusal.
TEST(SelectiveNeutral, AllZeroChangesNothing) {
    CallbackRecorder recorder;
    for (const int32_t bitsPerPixel : {24, 32, 48, 64}) {
        TestBitmap bitmap = ColorBitmap(Colors(bitsPerPixel >= 48 ? 65535 : 255, 2, 200), bitsPerPixel, kWidth);
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        const uint64_t notified = px::testing::NotifyCount();
        EXPECT_EQ(Call(bitmap.get(), Settings({})), StatusSuccess);
        EXPECT_EQ(bitmap.StoredBytes(), before) << bitsPerPixel;
        EXPECT_EQ(px::testing::NotifyCount(), notified);
    }
    TestBitmap gray(4, 3, 8, OrderGray);
    EXPECT_EQ(Call(gray.get(), Settings({})), StatusSuccess);
    EXPECT_TRUE(recorder.percents().empty());
}

// -100 with a black of +100 is 0 once folded: every color stays.
TEST(SelectiveNeutral, MinusHundredWithBlackHundredFoldsToZero) {
    SelectiveColor record = Settings({});
    for (SelectiveColorGroup& g : record.groups) g = {-100, -100, -100, 100};
    for (const int32_t bitsPerPixel : {24, 48}) {
        TestBitmap bitmap = ColorBitmap(Colors(bitsPerPixel >= 48 ? 65535 : 255, 3, 500), bitsPerPixel, kWidth);
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        ASSERT_EQ(Call(bitmap.get(), record), StatusSuccess);
        EXPECT_EQ(bitmap.StoredBytes(), before) << bitsPerPixel;
    }
}

std::vector<Rgb> Grays(int64_t top) {
    std::vector<Rgb> grays;
    for (int64_t v = 0; v <= top; v += top == 255 ? 1 : 257) grays.push_back({v, v, v});
    return grays;
}

// Gray pixels have saturation 0: the hue groups at their extremes leave
// every gray alone, the lightness groups move it.
TEST(SelectiveNeutral, GrayPixelsMoveOnlyThroughTheLightnessGroups) {
    SelectiveColor hues = Settings({});
    for (int g = SelectiveColorReds; g <= SelectiveColorMagentas; ++g) hues.groups[g] = {100, -100, 100, 100};
    for (const int32_t bitsPerPixel : {24, 64}) {
        const std::vector<Rgb> grays = Grays(bitsPerPixel >= 48 ? 65535 : 255);
        TestBitmap bitmap = ColorBitmap(grays, bitsPerPixel, kWidth);
        ASSERT_EQ(Call(bitmap.get(), hues), StatusSuccess);
        EXPECT_EQ(ColorsOf(bitmap, grays.size()), grays) << bitsPerPixel;
    }
    const SelectiveColor& lightness = kFormulaCases[2].record;
    const std::vector<Rgb> grays = Grays(255);
    TestBitmap bitmap = ColorBitmap(grays, 24, kWidth);
    ASSERT_EQ(Call(bitmap.get(), lightness), StatusSuccess);
    const std::vector<Rgb> after = ColorsOf(bitmap, grays.size());
    EXPECT_NE(after, grays);
    ExpectColors(grays, after, [&](Rgb x) { return SelectiveOracle(lightness, x, false); });
}

// ---- Palettes -----------------------------------------------------------------------------------------

// The palette gets the colors the same entries get as 24-bit pixels; the
// indices, the fourth bytes and the region do not matter.
TEST(SelectivePalette, SameColorsAsTwentyFourBitRows) {
    const std::vector<Rgb> colors = Colors(255, 8, 190);  // 250 colors: one entry each
    for (const FormulaCase& c : kFormulaCases) {
        SCOPED_TRACE(c.name);
        TestBitmap paletted = PaletteBitmap(colors);
        for (uint32_t i = 0; i < paletted->colorCount; ++i) paletted->palette[i].reserved = static_cast<uint8_t>(i);
        paletted.SetRegion({0, 0, 2, 2});
        const std::vector<uint8_t> indices = paletted.StoredBytes();
        TestBitmap rows = ColorBitmap(colors, 24, kWidth);
        ASSERT_EQ(Call(paletted.get(), c.record), StatusSuccess);
        ASSERT_EQ(Call(rows.get(), c.record), StatusSuccess);
        const std::vector<Rgb> palette = PaletteOf(paletted.get());
        EXPECT_EQ(std::vector<Rgb>(palette.begin(), palette.begin() + colors.size()), ColorsOf(rows, colors.size()));
        EXPECT_EQ(paletted.StoredBytes(), indices);
        for (uint32_t i = 0; i < paletted->colorCount; ++i) ASSERT_EQ(paletted->palette[i].reserved, i);
    }
}

TEST(SelectivePalette, SmallPalettesAndTheirFailures) {
    std::vector<PxPaletteEntry> entries(16);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(200 - i), static_cast<uint8_t>(i * 9), 0};
    }
    for (const int32_t bits : {1, 2, 4}) {
        TestBitmap bitmap(5, 2, bits, OrderBgr, ViewTopLeft, entries.data());
        const uint64_t notified = px::testing::NotifyCount();
        ASSERT_EQ(Call(bitmap.get(), kBusy), StatusSuccess) << bits;
        EXPECT_EQ(px::testing::NotifyCount(), notified + 1);
        for (uint32_t i = 0; i < bitmap->colorCount; ++i) {
            const PxPaletteEntry& e = bitmap->palette[i];
            const Rgb want = SelectiveOracle(kBusy, {entries[i].red, entries[i].green, entries[i].blue}, false);
            EXPECT_EQ((Rgb{e.red, e.green, e.blue}), want) << bits << " bits, entry " << i;
        }
    }
    // A gray palette bitmap has one sample a pixel.
    TestBitmap gray(4, 2, 8, OrderGray);
    EXPECT_EQ(Call(gray.get(), kBusy), StatusInvalidBitmapKind);
}

// ---- Checks ---------------------------------------------------------------------------------------------

enum class RecordChange { None, Null, Size39, Size41 };

struct CheckCase {
    const char* name;
    Mutation mutation;
    RecordChange record;
    bool zero;  // all settings 0
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class SelectiveChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SelectiveChecks, FailInOrderAndChangeNothing) {
    const CheckCase& c = GetParam();
    SelectiveColor record = c.zero ? Settings({}) : kBusy;
    if (c.record == RecordChange::Size39) record.structSize = 39;
    if (c.record == RecordChange::Size41) record.structSize = 41;
    ExpectCheck(
        c.mutation, 24,
        [&](BitmapDescriptor* bitmap) {
            return Px_SelectiveColorBitmap(bitmap, c.record == RecordChange::Null ? nullptr : &record);
        },
        c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Order, SelectiveChecks,
    ::testing::Values(
        CheckCase{"NullBitmap", Mutation::Null, RecordChange::Null, false, StatusNullPointer},
        CheckCase{"StructSize", Mutation::StructSize, RecordChange::Null, false, StatusInvalidStructSize},
        CheckCase{"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, RecordChange::None, false,
                  StatusInvalidStructSize},
        CheckCase{"Gray32BeforeSigned", Mutation::Gray32AndSigned, RecordChange::Null, false, StatusGray32NotSupported},
        CheckCase{"SignedBeforeRecord", Mutation::Signed, RecordChange::Null, false, StatusSignedNotSupported},
        CheckCase{"NullRecord", Mutation::None, RecordChange::Null, false, StatusNullPointer},
        CheckCase{"RecordSize39", Mutation::None, RecordChange::Size39, false, StatusInvalidStructSize},
        CheckCase{"RecordSize41", Mutation::None, RecordChange::Size41, true, StatusInvalidStructSize},
        CheckCase{"RecordBeforeGray", Mutation::Gray8, RecordChange::Size39, false, StatusInvalidStructSize},
        CheckCase{"Gray8", Mutation::Gray8, RecordChange::None, false, StatusInvalidBitmapKind},
        CheckCase{"Gray16", Mutation::Gray16, RecordChange::None, false, StatusInvalidBitmapKind},
        CheckCase{"ZeroOnGrayIsDone", Mutation::Gray16, RecordChange::None, true, StatusSuccess},
        CheckCase{"Accepted", Mutation::None, RecordChange::None, false, StatusSuccess}),
    CaseName<CheckCase>);

// A gray bitmap is refused once its rows are open, on the palette path (8
// bits) and the row path (16 bits): a failing open answers first, and the
// refusal leaves a gray palette other than its levels where it was.
TEST(SelectiveChecksOrder, TheGrayRefusalComesOnceTheRowsAreOpen) {
    for (const int32_t bits : {8, 16}) {
        TestBitmap gray(3, 2, bits, OrderGray);
        px::testing::FailRowAccessCall(px::testing::RowCall::Open, 1, -4242);
        EXPECT_EQ(Px_SelectiveColorBitmap(gray.get(), &kBusy), -4242) << bits;
        px::testing::ClearFailures();
        EXPECT_EQ(Px_SelectiveColorBitmap(gray.get(), &kBusy), StatusInvalidBitmapKind) << bits;
    }
    TestBitmap gray(3, 2, 8, OrderGray);
    PxPaletteEntry reversed[256];
    for (int i = 0; i < 256; ++i) reversed[i] = {uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
    ASSERT_EQ(PutBitmapColors(gray.get(), 0, 256, reversed), 256);
    static_cast<uint8_t*>(gray->imageData)[1] = 40;
    const std::vector<uint8_t> before = gray.StoredBytes();
    EXPECT_EQ(Px_SelectiveColorBitmap(gray.get(), &kBusy), StatusInvalidBitmapKind);
    EXPECT_EQ(gray.StoredBytes(), before);
    EXPECT_EQ(gray->palette[40].green, 215);
}

// ---- Regions and progress -----------------------------------------------------------------------------

// A mask of several runs a row: the region's pixels are adjusted, the
// others stay.
TEST(SelectiveRegion, OnlyTheRegionChanges) {
    const auto inside = [](int32_t x, int32_t y) { return y >= 1 && x >= 2 && x < 31 && (x + 2 * y) % 5 != 0; };
    for (const int32_t bitsPerPixel : {24, 48}) {
        SCOPED_TRACE(bitsPerPixel);
        const bool deep = bitsPerPixel == 48;
        const std::vector<Rgb> colors = Colors(deep ? 65535 : 255, 3, 180);
        TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth, ViewBottomLeft);
        ASSERT_NO_FATAL_FAILURE(SetMaskRegion(bitmap, inside));
        ASSERT_EQ(Call(bitmap.get(), kBusy), StatusSuccess);
        const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
        for (size_t i = 0; i < colors.size(); ++i) {
            const int32_t x = int32_t(i) % kWidth, y = int32_t(i) / kWidth;
            const Rgb want = inside(x, y) ? SelectiveOracle(kBusy, colors[i], deep) : colors[i];
            ASSERT_EQ(after[i], want) << x << "," << y;
        }
    }
}

TEST(SelectiveProgress, RowsReportZeroToHundred) {
    TestBitmap bitmap = ColorBitmap(Colors(255, 1, 400), 24, 20);
    CallbackRecorder recorder;
    ASSERT_EQ(Call(bitmap.get(), kBusy), StatusSuccess);
    ASSERT_NO_FATAL_FAILURE(ExpectProgressFrom0To100(recorder.percents()));
}

// The callback's answer stops the rows: rows after it keep their colors.
TEST(SelectiveProgress, CancellingStopsTheRows) {
    const std::vector<Rgb> colors = Colors(255, 1, 400);
    TestBitmap bitmap = ColorBitmap(colors, 24, 20);
    CallbackRecorder recorder(3, -31);
    EXPECT_EQ(Call(bitmap.get(), kBusy), -31);
    EXPECT_EQ(recorder.percents().size(), 3u);
    const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
    EXPECT_EQ(after.back(), colors.back());
    EXPECT_EQ(after.front(), SelectiveOracle(kBusy, colors.front(), false));
}

// A palette bitmap reports the start of its row access; a cancel there
// leaves the palette as it was.
TEST(SelectiveProgress, PaletteCancelledAtTheStartIsUnchanged) {
    const std::vector<Rgb> colors = Colors(255, 4, 100);
    TestBitmap bitmap = PaletteBitmap(colors);
    const std::vector<Rgb> before = PaletteOf(bitmap.get());
    CallbackRecorder recorder(1, 0);
    EXPECT_EQ(Call(bitmap.get(), kBusy), 0);
    EXPECT_EQ(recorder.percents(), std::vector<int32_t>{0});
    EXPECT_EQ(PaletteOf(bitmap.get()), before);
}

// ---- Threads ----------------------------------------------------------------------------------------------

TEST(SelectiveThreads, SameBytesAtEveryCount) {
    for (const int32_t bitsPerPixel : {24, 64}) {
        SCOPED_TRACE(bitsPerPixel);
        const std::vector<Rgb> colors = Colors(bitsPerPixel >= 48 ? 65535 : 255, 11, 41 * 61);
        const auto run = [&](int32_t threads, bool region) {
            TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, 41);
            if (region) bitmap.SetRegion({3, 2, 40, 55});
            ThreadSetting setting(threads);
            EXPECT_EQ(Call(bitmap.get(), kBusy), StatusSuccess) << threads;
            return bitmap;
        };
        for (const bool region : {false, true}) {
            TestBitmap one = run(1, region);
            for (const int32_t threads : {2, 7}) {
                TestBitmap many = run(threads, region);
                EXPECT_EQ(many.StoredBytes(), one.StoredBytes()) << threads << " threads, region " << region;
            }
        }
    }
}

// ---- Failures on the way ------------------------------------------------------------------------------------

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
    arm();
    return Call(bitmap.get(), kBusy);
}

class SelectiveFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SelectiveFailures, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

TEST_P(SelectiveFailures, RowFailuresPassThrough) {
    const bool palette = GetParam().bitsPerPixel == 8;
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        if (palette && (call == testing::RowCall::Read || call == testing::RowCall::Write)) continue;
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SelectiveFailures,
                         ::testing::Values(FailureCase{"Palette", 8, false, 1}, FailureCase{"Rows", 24, false, 1},
                                           FailureCase{"RowsInARegion", 32, true, 1},
                                           FailureCase{"WordRowsInARegion", 64, true, 1},
                                           FailureCase{"RowsOnThreeThreads", 24, false, 3}),
                         CaseName<FailureCase>);

}  // namespace
}  // namespace px::test
