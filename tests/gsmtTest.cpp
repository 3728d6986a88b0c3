// Multitone: one ink equals duotone, several inks multiply their gradients,
// four inks use their palette as it is, caller palettes, 1-bit palettes,
// checks and failures.
#include <array>
#include <cstring>
#include <functional>

#include "tests/ToneTestSupport.h"

namespace px::test {
namespace {

// Checks Px_GrayScaleToMultitone against colors computed here in plain integer arithmetic, or
// against Px_GrayScaleToDuotone run on an equal bitmap. GradientOracle and Blend feed
// ProductOracle, whose 256-entry palette is either passed to the duotone call or compared with the
// resulting pixels directly. Levels supplies the input: a pixel's index is its gray level, so the
// result at index g belongs to palette entry g. The parameterized tests at the end pass their
// calls to the shared tone helpers.
constexpr uint32_t kInks[4] = {PX_RGB(255, 0, 0), PX_RGB(30, 200, 90), ExtendedValueFlag | (150u << 8),
                               PX_RGB(250, 240, 10)};

// Gradient entry k of component x over 256 entries, and the rounded product.
uint32_t GradientOracle(uint32_t x, uint32_t k) {
    // Works in thousandths: the line starts at x, gains a truncated step per entry, and the 500
    // rounds the result. For x = 150 the step is 1000 - 588 = 412, so entry 0 is 150 and entry 255
    // is 255560 / 1000 = 255. With x up to 255 the result stays within a byte.
    return (x * 1000 + 500 + k * ((1000 - x * 1000 / 255) * 255 / 255)) / 1000;
}
// Adding 128 before the division rounds to nearest: 200 and 30 give 6128 / 255 = 24, where plain
// truncation would give 23. A factor of 255 leaves the other one unchanged.
uint8_t Blend(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a * b + 128) / 255); }

// White multiplied by the gradients of the inks' components (red, green, blue).
std::vector<PxPaletteEntry> ProductOracle(const std::vector<std::array<uint32_t, 3>>& inks) {
    // Starting from white makes the first ink's product equal to its own gradient.
    std::vector<PxPaletteEntry> tone(256, PxPaletteEntry{255, 255, 255, 0});
    for (const auto& ink : inks) {
        for (uint32_t k = 0; k < 256; ++k) {
            // Both sides name the same entry, but the new one is complete before it is assigned.
            // Rounding happens after each ink, so the inks must be multiplied in order. For all
            // four inks, red at entry 0 goes 255, 30, 18, 18.
            tone[k] = {Blend(tone[k].blue, GradientOracle(ink[2], k)), Blend(tone[k].green, GradientOracle(ink[1], k)),
                       Blend(tone[k].red, GradientOracle(ink[0], k)), 0};
        }
    }
    return tone;
}

// Must match kInks entry by entry, in red, green, blue order. The third ink, an extended value
// holding 150, counts as 150 in all three components.
const std::vector<std::array<uint32_t, 3>> kInkComponents = {
    {255, 0, 0}, {30, 200, 90}, {150, 150, 150}, {250, 240, 10}};

// Gray levels of every value, with one colored pixel at the end.
TestBitmap Levels(const Format& format) {
    TestBitmap bitmap(format, 16, 16);
    std::vector<Pixel> pixels;
    for (uint16_t i = 0; i < 256; ++i) pixels.push_back(format.order == OrderGray ? Gray(i) : Bgr(i, i, i));
    // Replaces level 255, so the tests that look at single pixels stop at g = 254 and treat index
    // 255 separately.
    if (format.order != OrderGray) pixels.back() = Bgr(1, 2, 3);
    bitmap.SetPixels(pixels);
    return bitmap;
}

const Format kRows{"Bgr24", 24, OrderBgr};
const Format kGrayPalette{"Gray8", 8, OrderGray};

TEST(MultitoneInks, OneInkIsDuotone) {
    for (const Format& format : {kRows, kGrayPalette}) {
        for (const uint32_t mode : {uint32_t{ToneModeScaled}, uint32_t{ToneModePlain}}) {
            TestBitmap multi = Levels(format);
            TestBitmap duo = Levels(format);
            // The second argument is the index of the last ink used, so 0 takes one ink although
            // kInks holds four.
            ASSERT_EQ(Px_GrayScaleToMultitone(multi.get(), 0, 0, kInks, nullptr, mode), StatusSuccess);
            ASSERT_EQ(Px_GrayScaleToDuotone(duo.get(), nullptr, kInks[0], mode), StatusSuccess);
            EXPECT_EQ(multi.Pixels(), duo.Pixels()) << format.name << " mode " << mode;
        }
    }
}

TEST(MultitoneInks, SeveralInksMultiplyTheirGradients) {
    for (const uint32_t toneIndex : {1u, 2u}) {
        for (const uint32_t mode : {uint32_t{ToneModeScaled}, uint32_t{ToneModePlain}}) {
            // The braces pick the vector's iterator-range constructor, because iterators do not
            // convert to an ink. The end is toneIndex + 1, since toneIndex 1 means two inks.
            const std::vector<PxPaletteEntry> tone =
                ProductOracle({kInkComponents.begin(), kInkComponents.begin() + toneIndex + 1});
            TestBitmap multi = Levels(kRows);
            TestBitmap duo = Levels(kRows);
            ASSERT_EQ(Px_GrayScaleToMultitone(multi.get(), toneIndex, 0, kInks, nullptr, mode), StatusSuccess);
            ASSERT_EQ(Px_GrayScaleToDuotone(duo.get(), tone.data(), 0, mode), StatusSuccess);
            EXPECT_EQ(multi.Pixels(), duo.Pixels()) << toneIndex << " mode " << mode;
        }
    }
}

TEST(MultitoneInks, FourInksUseThePaletteAsItIs) {
    const std::vector<PxPaletteEntry> tone = ProductOracle(kInkComponents);
    TestBitmap multi = Levels(kRows);
    ASSERT_EQ(Px_GrayScaleToMultitone(multi.get(), 3, 0, kInks, nullptr, ToneModeScaled), StatusSuccess);
    const std::vector<Pixel> after = multi.Pixels();
    // The palette is compared directly, without a duotone call, although the mode is
    // ToneModeScaled: with four inks that mode must not rescale the entries.
    for (uint32_t g = 0; g < 255; ++g) EXPECT_EQ(after[g], Bgr(tone[g].blue, tone[g].green, tone[g].red)) << g;
    EXPECT_EQ(after[255], Bgr(1, 2, 3)) << "a colored pixel stays";
}

TEST(MultitoneInks, CallerPalettesPerInk) {
    std::vector<PxPaletteEntry> first(256);
    std::vector<PxPaletteEntry> second(256);
    for (uint32_t i = 0; i < 256; ++i) {
        // The components rise, stay constant and fall, so swapped channels or swapped palettes
        // show up in the result.
        first[i] = {static_cast<uint8_t>(i), 200, static_cast<uint8_t>(255 - i), 0};
        second[i] = {128, static_cast<uint8_t>(i), 255, 0};
    }
    const PxPaletteEntry* palettes[2] = {first.data(), second.data()};
    TestBitmap multi = Levels(kRows);
    ASSERT_EQ(Px_GrayScaleToMultitone(multi.get(), 1, 1, nullptr, palettes, ToneModePlain), StatusSuccess);
    const std::vector<Pixel> after = multi.Pixels();
    for (uint32_t g = 0; g < 255; ++g) {
        // Expected values follow the same white-first product. At g = 100, blue is Blend(100, 128)
        // = 50, green is Blend(200, 100) = 78 and red stays 155.
        EXPECT_EQ(after[g], Bgr(Blend(Blend(255, g), 128), Blend(Blend(255, 200), g), Blend(Blend(255, 255 - g), 255)))
            << g;
    }
}

TEST(MultitoneInks, OneBitBitmapsTakeTheFirstTwoColors) {
    TestBitmap bitmap(8, 1, 1, OrderBgr);
    ASSERT_EQ(Px_GrayScaleToMultitone(bitmap.get(), 3, 0, kInks, nullptr, ToneModeScaled), StatusSuccess);
    // The kernel never calls a 1-bit bitmap gray: the two colors are exchanged.
    EXPECT_EQ(Bgr(bitmap->palette[0].blue, bitmap->palette[0].green, bitmap->palette[0].red), Bgr(90, 200, 30));
    // These are the first two inks themselves, not gradient products; the product of all four inks
    // would have red 18 at entry 0.
    EXPECT_EQ(Bgr(bitmap->palette[1].blue, bitmap->palette[1].green, bitmap->palette[1].red), Bgr(0, 0, 255));
    EXPECT_EQ(Px_GrayScaleToMultitone(bitmap.get(), 0, 1, nullptr, nullptr, ToneModePlain), StatusInvalidParameter);
}

// ---- Checks and failures ----------------------------------------------------------------

struct CheckCase : tone::CheckSetup {
    // One less than the number of inks: the FiveInks case passes 4 and expects a refusal.
    uint32_t toneIndex;
    uint32_t usePalettes;
    bool withColors;
    bool withPalettes;
    bool nullPaletteEntry;
    uint32_t mode;
    int32_t expected;
};

class MultitoneChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(MultitoneChecks, ReturnItsStatusAndChangeNothing) {
    const CheckCase& c = GetParam();
    const std::vector<PxPaletteEntry> ink(256, PxPaletteEntry{1, 2, 3, 0});
    // Two slots are enough while cases that reach the palettes keep toneIndex at 1 or below. A
    // case with more inks needs a longer array.
    const PxPaletteEntry* palettes[2] = {ink.data(), c.nullPaletteEntry ? nullptr : ink.data()};
    tone::ExpectCheck(
        c,
        [&](BitmapDescriptor* bitmap) {
            return Px_GrayScaleToMultitone(bitmap, c.toneIndex, c.usePalettes, c.withColors ? kInks : nullptr,
                                           c.withPalettes ? palettes : nullptr, c.mode);
        },
        c.expected);
}

// The first four cases also carry a bad ink index, palette switch and mode, so they pass only if
// the bitmap's own error is reported ahead of those. The later cases use a valid bitmap and spoil
// the arguments.
INSTANTIATE_TEST_SUITE_P(
    Order, MultitoneChecks,
    ::testing::Values(
        CheckCase{{"Null", 24, OrderBgr, nullptr, true}, 9, 2, false, false, false, 2, StatusNullPointer},
        CheckCase{{"Size", 32, OrderGray, tone::BadSize, false}, 9, 2, false, false, false, 2, StatusInvalidStructSize},
        CheckCase{
            {"Gray32", 32, OrderGray, tone::MakeSigned, false}, 9, 2, false, false, false, 2, StatusGray32NotSupported},
        CheckCase{
            {"Signed", 48, OrderBgr, tone::MakeSigned, false}, 9, 2, false, false, false, 2, StatusSignedNotSupported},
        CheckCase{{"UsePalettes", 24, OrderBgr, nullptr, false}, 0, 2, true, true, false, 0, StatusInvalidParameter},
        CheckCase{{"Mode", 24, OrderBgr, nullptr, false}, 0, 0, true, false, false, 2, StatusInvalidParameter},
        CheckCase{{"FiveInks", 8, OrderGray, nullptr, false}, 4, 0, true, false, false, 0, StatusInvalidParameter},
        CheckCase{{"NoColors", 1, OrderBgr, nullptr, false}, 0, 0, false, true, false, 0, StatusInvalidParameter},
        CheckCase{{"NoPalettes", 24, OrderBgr, nullptr, false}, 1, 1, true, false, false, 1, StatusInvalidParameter},
        CheckCase{
            {"MissingPalette", 16, OrderGray, nullptr, false}, 1, 1, false, true, true, 1, StatusInvalidParameter}),
    CaseName<CheckCase>);

class MultitoneFailures : public ::testing::TestWithParam<Format> {};

TEST_P(MultitoneFailures, AllocationAndRowFailuresPassThrough) {
    tone::ExpectFailuresPassThrough(
        [&] {
            // Each call of this function builds a new bitmap, so one failed run cannot affect the
            // input of the next.
            TestBitmap bitmap = Levels(GetParam());
            bitmap.SetRegion({2, 2, 9, 9});
            return bitmap;
        },
        [](BitmapDescriptor* bitmap) { return Px_GrayScaleToMultitone(bitmap, 2, 0, kInks, nullptr, ToneModeScaled); });
}

INSTANTIATE_TEST_SUITE_P(Depths, MultitoneFailures,
                         ::testing::Values(Format{"Gray8", 8, OrderGray}, Format{"Gray12", 12, OrderGray},
                                           Format{"Bgr24", 24, OrderBgr}, Format{"Bgr64", 64, OrderBgr}),
                         FormatName);

}  // namespace
}  // namespace px::test
