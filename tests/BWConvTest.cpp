// Dynamic binarization: the worked pictures (a window of 1, flat pictures,
// steps with a low and a high contrast, the flat-window limits at both
// depths, the 12-bit contrast scale, even windows), gray and color formats
// against an oracle that gathers each window sample by sample, a window far
// larger than the picture, regions (their neighbours outside are real
// neighbours), the fast path against the plain one on every instruction set
// and the decision's limits in whole vectors, the check order with
// nothing changed (a negative window allocates nothing), allocation and row
// failures on both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HueTestSupport.h"
#include "platform/SimdKernels.h"
#include "pxcolor_binarize.h"
#include "tests/FastPathTestSupport.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

using fast::FastPaths;

struct Settings {
    int32_t window;
    int32_t contrast;
};

int32_t Call(BitmapDescriptor* bitmap, const Settings& s) {
    return Px_DynamicBinaryBitmap(bitmap, s.window, s.contrast);
}

std::vector<uint16_t> GraysOf(TestBitmap& bitmap) {
    std::vector<uint16_t> grays;
    for (const Pixel& p : bitmap.Pixels()) grays.push_back(p.samples[0]);
    return grays;
}

TestBitmap GrayBitmap(int32_t width, int32_t bits, const std::vector<uint16_t>& grays) {
    TestBitmap bitmap(width, static_cast<int32_t>(grays.size()) / width, bits, OrderGray);
    std::vector<Pixel> pixels;
    for (const uint16_t v : grays) pixels.push_back(Gray(v));
    bitmap.SetPixels(pixels);
    return bitmap;
}

// ---- Worked pictures ----------------------------------------------------------------------

// A gray picture row by row (on the rows' scale: 12-bit samples shifted to
// the top of 16 bits), the settings and the result, on both paths.
struct WorkedCase {
    const char* name;
    int32_t bits;
    int32_t width;
    std::vector<uint16_t> in;
    Settings settings;
    std::vector<uint16_t> want;
};
void PrintTo(const WorkedCase& c, std::ostream* out) { *out << c.name; }

class DynamicBinaryWorked : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(DynamicBinaryWorked, GrayPictures) {
    const WorkedCase& c = GetParam();
    for (const bool fastPaths : {true, false}) {
        SCOPED_TRACE(fastPaths ? "fast" : "plain");
        FastPaths paths(fastPaths);
        TestBitmap bitmap = GrayBitmap(c.width, c.bits, c.in);
        ASSERT_EQ(Call(bitmap.get(), c.settings), StatusSuccess);
        EXPECT_EQ(GraysOf(bitmap), c.want);
    }
}

constexpr uint16_t W8 = 255;
constexpr uint16_t W16 = 65535;
// 12-bit white, 4095 at the top of 16 bits as the rows show it.
constexpr uint16_t W12 = 4095 << 4;

INSTANTIATE_TEST_SUITE_P(
    DynamicBinary, DynamicBinaryWorked,
    ::testing::Values(
        // Every window is flat: its maximum decides, 100 < 128 and 200 >= 128.
        WorkedCase{"Flat100IsBlack", 8, 3, std::vector<uint16_t>(6, 100), {3, 0}, std::vector<uint16_t>(6, 0)},
        WorkedCase{"Flat200IsWhite", 8, 3, std::vector<uint16_t>(6, 200), {5, 255}, std::vector<uint16_t>(6, W8)},
        // A step from 0 to 255, N = 3, C = 10: columns 2 and 3 see both sides
        // (range 255, midpoint 127): 0 is black, 255 white; the others are flat.
        WorkedCase{"StepFrom0To255", 8, 6, {0, 0, 0, 255, 255, 255}, {3, 10}, {0, 0, 0, W8, W8, W8}},
        // A step from 100 to 150. C = 10: columns 2 and 3 have range 50 and the
        // midpoint 125: 100 black, 150 white; columns 0, 1 flat at 100 (black),
        // 4, 5 flat at 150 (white). C = 60: columns 2 and 3 count as flat too,
        // their maximum 150 makes both white.
        WorkedCase{"StepLowContrast", 8, 6, {100, 100, 100, 150, 150, 150}, {3, 10}, {0, 0, 0, W8, W8, W8}},
        WorkedCase{"StepWithinContrast", 8, 6, {100, 100, 100, 150, 150, 150}, {3, 60}, {0, 0, W8, W8, W8, W8}},
        // Flat windows at the limit: 128 is white, 127 black; at 16 bits 32767
        // white, 32766 black. Columns 1 and 2 (N = 2) have range 1, within C = 1.
        WorkedCase{"FlatLimit8", 8, 4, {128, 128, 127, 127}, {2, 1}, {W8, W8, 0, 0}},
        WorkedCase{"FlatLimit16", 16, 4, {32767, 32767, 32766, 32766}, {2, 1}, {W16, W16, 0, 0}},
        // 12 bits: 1000 and 1100 differ by 100, 1600 on the rows' scale. C = 100
        // is used as 1600: every window is flat, its maximum 1100 (17600) below
        // 32767: all black. C = 99: the midpoint 1050 (16800) decides where the
        // window holds both levels, columns 1 and 2; the last column's window is
        // flat again, its maximum too low.
        WorkedCase{
            "TwelveBitContrastWithin", 12, 4, {1000 << 4, 1000 << 4, 1100 << 4, 1100 << 4}, {3, 100}, {0, 0, 0, 0}},
        WorkedCase{
            "TwelveBitContrastBelow", 12, 4, {1000 << 4, 1000 << 4, 1100 << 4, 1100 << 4}, {3, 99}, {0, 0, W12, 0}},
        // N = 2 reaches right: column x sees x and x + 1 (the last column
        // repeated). C = 0: 10 | 200 black, 200 | 10 white, 10 | 200 black, 200
        // flat white.
        WorkedCase{"EvenWindowAlongARow", 8, 4, {10, 200, 10, 200}, {2, 0}, {0, W8, 0, W8}},
        // N = 2 reaches down: row 0 sees rows 0 and 1 (50 to 200, midpoint 125)
        // and is decided on its own samples, 50: black; row 1 sees itself twice:
        // flat 200, white.
        WorkedCase{"EvenWindowDownwards", 8, 2, {50, 50, 200, 200}, {2, 0}, {0, 0, W8, W8}},
        // A 3 x 3 picture with N = 3, C = 50. The centre's window is the whole
        // picture, 20 to 220, midpoint 120: 119 black. The top left corner
        // repeats row 0 and column 0: 20 to 119, midpoint 69: 20 black. Top
        // right: 30 to 220, midpoint 125: 220 white. Bottom left: rows 1, 2, 2,
        // 40 to 210, midpoint 125: 200 white. Bottom right: 60 to 210, midpoint
        // 135: 90 black. Each range is above 50.
        WorkedCase{"Corners", 8, 3, {20, 30, 220, 40, 119, 60, 200, 210, 90}, {3, 50}, {0, 0, W8, 0, 0, 0, W8, W8, 0}}),
    CaseName<WorkedCase>);

TEST(DynamicBinaryWindowOne, WhitensEverythingWhateverTheContrast) {
    for (const int32_t bits : {8, 16, 24, 48}) {
        for (const int32_t contrast : {-5, 0, 70000}) {
            TestBitmap bitmap(5, 3, bits, bits <= 16 ? OrderGray : OrderBgr);
            bitmap.SetPixels(std::vector<Pixel>(15, Bgr(3, 90, 17)));
            bitmap.SetRegion({1, 1, 3, 2});
            ASSERT_EQ(Call(bitmap.get(), {1, contrast}), StatusSuccess);
            const uint16_t top = BitsOf(bitmap.get()) == 16 ? 65535 : 255;
            for (const Pixel& p : bitmap.Pixels()) {
                ASSERT_EQ(p.samples[0], top) << bits << " bits, contrast " << contrast;
                if (bits > 16) {
                    ASSERT_EQ(p.samples[1], top);
                    ASSERT_EQ(p.samples[2], top);
                }
            }
        }
    }
}

// Every window is the whole 2 x 2 picture, each pixel counted about N x N
// / 4 times: 10 to 200, midpoint 105.
TEST(DynamicBinaryLargestWindow, OnATinyPicture) {
    for (const bool fastPaths : {true, false}) {
        FastPaths paths(fastPaths);
        TestBitmap bitmap = GrayBitmap(2, 8, {10, 200, 30, 104});
        ASSERT_EQ(Call(bitmap.get(), {DynamicBinaryLargestWindow, 0}), StatusSuccess);
        EXPECT_EQ(GraysOf(bitmap), (std::vector<uint16_t>{0, W8, 0, 0})) << fastPaths;
    }
}

// ---- Every format against the oracle ---------------------------------------------------

// The gray level a pixel is decided on: the gray sample, or the luma of a
// color pixel, 299/587/114 rounded.
uint32_t LevelOf(const Pixel& p, int32_t samples) {
    if (samples == 1) return p.samples[0];
    return (299u * p.samples[2] + 587u * p.samples[1] + 114u * p.samples[0] + 500) / 1000;
}

// The picture after the operation, window by window sample by sample:
// inside `inside`, a pixel decided white or black takes that level on every
// channel, unless its own level already is the decided one (then it stays
// as it was, as one-sample rows write back); outside unchanged.
std::vector<Pixel> Expected(const std::vector<Pixel>& before, int32_t width, int32_t height, int32_t samples,
                            int32_t bits, const Settings& s, const std::function<bool(int32_t, int32_t)>& inside,
                            uint32_t contrastScale = 1) {
    const int64_t top = bits == 16 ? 65535 : 255, flatWhite = bits == 16 ? 32767 : 128;
    const int64_t n = s.window, h = (n - 1) / 2;
    const auto level = [&](int64_t x, int64_t y) {
        x = std::clamp<int64_t>(x, 0, width - 1);
        y = std::clamp<int64_t>(y, 0, height - 1);
        return int64_t(LevelOf(before[size_t(y) * width + size_t(x)], samples));
    };
    std::vector<Pixel> out = before;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (!inside(x, y)) continue;
            int64_t lo = top, hi = 0;
            for (int64_t j = 0; j < n; ++j) {
                for (int64_t i = 0; i < n; ++i) {
                    lo = std::min(lo, level(x - h + i, y - h + j));
                    hi = std::max(hi, level(x - h + i, y - h + j));
                }
            }
            const int64_t p = level(x, y);
            const bool white = hi - lo <= int64_t(s.contrast) * contrastScale ? hi >= flatWhite : p >= (hi + lo) / 2;
            const auto decided = uint16_t(white ? top : 0);
            Pixel& o = out[size_t(y) * width + x];
            if (p == decided) continue;
            for (int32_t c = 0; c < std::min(samples, 3); ++c) o.samples[c] = decided;
        }
    }
    return out;
}

// Levels in clusters: flat stretches, edges, soft gradients and noise,
// darker toward one corner.
std::vector<Pixel> Samples(int32_t width, int32_t height, int64_t top, uint32_t seed, uint16_t fourth) {
    std::mt19937 random(seed);
    std::vector<Pixel> pixels;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            Pixel pixel{{0, 0, 0, fourth}};
            const int64_t base = top * (x + y) / (2 * (width + height)) + (random() % 4 == 0 ? top / 2 : 0);
            for (int c = 0; c < 3; ++c) {
                const int64_t v = base + int64_t(random() % (top / 8 + 1));
                pixel.samples[c] = uint16_t(std::clamp<int64_t>(v, 0, top));
            }
            pixels.push_back(pixel);
        }
    }
    return pixels;
}

struct SettingsCase {
    const char* name;
    Settings settings;
};
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

constexpr int32_t kWidth = 23;
constexpr int32_t kHeight = 17;

class DynamicBinaryOracle : public ::testing::TestWithParam<std::tuple<Format, SettingsCase, bool>> {};

TEST_P(DynamicBinaryOracle, EveryPixel) {
    const auto& [format, settings, fastPaths] = GetParam();
    FastPaths paths(fastPaths);
    TestBitmap bitmap(kWidth, kHeight, format.bitsPerPixel, format.order);
    const int32_t bits = BitsOf(bitmap.get()), samples = SamplesOf(bitmap.get());
    bitmap.SetPixels(Samples(kWidth, kHeight, bits == 16 ? 65535 : 255, 11, 77));
    const std::vector<Pixel> before = bitmap.Pixels();
    Settings scaled = settings.settings;
    if (bits == 16) scaled.contrast *= 200;  // the same share of the deeper range
    ASSERT_EQ(Call(bitmap.get(), scaled), StatusSuccess);
    ExpectPixels(bitmap.Pixels(),
                 Expected(before, kWidth, kHeight, samples, bits, scaled, [](int32_t, int32_t) { return true; }),
                 kWidth);
}

INSTANTIATE_TEST_SUITE_P(
    DynamicBinary, DynamicBinaryOracle,
    ::testing::Combine(::testing::Values(Format{"Gray8", 8, OrderGray}, Format{"Gray16", 16, OrderGray},
                                         Format{"Bgr24", 24, OrderBgr}, Format{"Rgb32", 32, OrderRgb},
                                         Format{"Bgr48", 48, OrderBgr}, Format{"Rgb64", 64, OrderRgb}),
                       ::testing::Values(SettingsCase{"Window2", {2, 10}}, SettingsCase{"Window3", {3, 20}},
                                         SettingsCase{"Window4", {4, 0}}, SettingsCase{"Window7", {7, 40}},
                                         SettingsCase{"Window16", {16, 5}}, SettingsCase{"Window41", {41, 30}},
                                         SettingsCase{"Window99", {99, 100}}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name +
               (std::get<2>(info.param) ? "Fast" : "Plain");
    });

// 12-bit pictures: the contrast is given on 0 to 4095 and used 16 times as
// large on the rows' scale.
TEST(DynamicBinaryTwelveBits, ContrastOnTheTwelveBitScale) {
    for (const int32_t contrast : {0, 40, 200, 4095}) {
        TestBitmap bitmap(kWidth, kHeight, 12, OrderGray);
        std::vector<Pixel> pixels = Samples(kWidth, kHeight, 4095, 5, 0);
        for (Pixel& p : pixels) p.samples[0] = uint16_t(p.samples[0] << 4);
        bitmap.SetPixels(pixels);
        const std::vector<Pixel> before = bitmap.Pixels();
        ASSERT_EQ(Call(bitmap.get(), {5, contrast}), StatusSuccess);
        std::vector<Pixel> want = Expected(
            before, kWidth, kHeight, 1, 16, {5, contrast}, [](int32_t, int32_t) { return true; }, 16);
        for (Pixel& p : want) p.samples[0] = p.samples[0] == 65535 ? W12 : p.samples[0];
        ExpectPixels(bitmap.Pixels(), want, kWidth);
    }
}

// Every stored format, palettes and packed ones included, in both views:
// the call succeeds, pixels outside the region keep their values, and the
// bottom-up view gives the same picture as the top-down one.
TEST(DynamicBinaryFormats, EveryStoredFormatAndView) {
    ExpectRegionKeptInEveryFormatAndView(
        [](TestBitmap& bitmap) { return Samples(9, 7, BitsOf(bitmap.get()) == 16 ? 65535 : 255, 6, 0); },
        [](BitmapDescriptor* bitmap) {
            return Call(bitmap, {3, 0});
        });
}

// ---- Regions ---------------------------------------------------------------------------------

// A mask of several runs a row and a rectangle at the edge: the pixels
// outside keep their values, those inside take neighbours from everywhere.
TEST(DynamicBinaryRegions, InsideOnlyWithEveryNeighbour) {
    const auto inMask = [](int32_t x, int32_t y) { return y >= 2 && y <= 12 && x >= 1 && x < 21 && x % 3 != 1; };
    const auto inRect = [](int32_t x, int32_t y) { return x >= 15 && y >= 9; };
    for (const bool fastPaths : {true, false}) {
        FastPaths paths(fastPaths);
        for (const int32_t bits : {8, 24, 16, 48}) {
            for (const bool mask : {true, false}) {
                SCOPED_TRACE(std::to_string(bits) + (mask ? " mask " : " rectangle ") + (fastPaths ? "fast" : "plain"));
                TestBitmap bitmap(kWidth, kHeight, bits, bits <= 16 ? OrderGray : OrderBgr);
                const int32_t top = BitsOf(bitmap.get()) == 16 ? 65535 : 255;
                bitmap.SetPixels(Samples(kWidth, kHeight, top, 21, 0));
                if (mask) {
                    TestBitmap region(kWidth, kHeight, 8, OrderGray);
                    auto* bytes = static_cast<uint8_t*>(region->imageData);
                    for (int32_t y = 0; y < kHeight; ++y) {
                        for (int32_t x = 0; x < kWidth; ++x) {
                            bytes[y * region->bytesPerLine + x] = inMask(x, y) ? 255 : 0;
                        }
                    }
                    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), region.get()), StatusSuccess);
                } else {
                    bitmap.SetRegion({15, 9, kWidth, kHeight});
                }
                const std::vector<Pixel> before = bitmap.Pixels();
                const Settings settings{6, top / 20};
                ASSERT_EQ(Call(bitmap.get(), settings), StatusSuccess);
                ExpectPixels(bitmap.Pixels(),
                             Expected(before, kWidth, kHeight, SamplesOf(bitmap.get()), BitsOf(bitmap.get()), settings,
                                      mask ? std::function<bool(int32_t, int32_t)>(inMask) : inRect),
                             kWidth);
            }
        }
    }
}

// ---- The fast path ------------------------------------------------------------------------------

// The separable sliding window gives the bytes of the
// sliding histograms: odd widths, one column, one row, masks, both views,
// windows wider and taller than the picture.
TEST(DynamicBinaryFast, MatchesThePlainPath) {
    struct Case {
        Format format;
        int32_t width, height;
        uint32_t view;
        bool mask;
    };
    // On every instruction set built in and run here: gray rows without a
    // region are decided in place in the bitmap, gray rows in a region from
    // the bitmap's rows into a row buffer, other rows from the ring.
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    for (size_t i = 0; i < std::max<size_t>(names.size(), 1); ++i) {
        SCOPED_TRACE(names.empty() ? std::string("no SIMD") : names[i]);
        px::testing::ForceSimdTarget(names.empty() ? -1 : static_cast<int32_t>(i));
        for (const Case& c :
             {Case{{"", 8, OrderGray}, 35, 9, ViewTopLeft, false},
              Case{{"", 8, OrderGray}, 41, 13, ViewBottomLeft, true},
              Case{{"", 8, OrderGray}, 203, 7, ViewBottomLeft, false},
              Case{{"", 16, OrderGray}, 39, 11, ViewTopLeft, true},
              Case{{"", 16, OrderGray}, 101, 6, ViewTopLeft, false},
              Case{{"", 24, OrderBgr}, 1, 19, ViewTopLeft, false}, Case{{"", 48, OrderRgb}, 70, 1, ViewTopLeft, false},
              Case{{"", 32, OrderBgr}, 100, 6, ViewBottomLeft, true},
              Case{{"", 4, OrderBgr}, 37, 8, ViewTopLeft, false}}) {
            for (const Settings& s : {Settings{2, 0}, Settings{3, 12}, Settings{8, 30}, Settings{15, 3},
                                      Settings{64, 60}, Settings{150, 9}}) {
                SCOPED_TRACE(std::to_string(c.format.bitsPerPixel) + " bits, " + std::to_string(c.width) + " x " +
                             std::to_string(c.height) + ", window " + std::to_string(s.window));
                const fast::GeometryCase geometry{"", c.format, c.width, c.height, c.view, c.mask};
                fast::ExpectSameBothWays([&] { return fast::GeometryBitmap(geometry); },
                                         [&](BitmapDescriptor* bitmap) { return Call(bitmap, s); });
            }
        }
        px::testing::ForceSimdTarget(-1);
    }
}

// The decision at its limits, worked by hand on 8-bit rows wide enough for
// whole vectors of every instruction set, on both paths (window 3, contrast
// 10). Each group of three columns holds one level down each of its rows
// (low, level, high), so the window of the group's middle pixel in row 1 has
// exactly those extremes. A range of the contrast is flat, white from a
// maximum of 128 on; one more is decided by the midpoint rounded down, a
// level equal to it white.
TEST(DynamicBinaryFast, DecisionLimitsInWholeVectors) {
    struct Group {
        uint8_t low, level, high;
        uint8_t want;  // the group's middle pixel of row 1 afterwards
    };
    const std::vector<Group> groups = {
        {118, 118, 128, 255},  // range 10, maximum 128: flat, white
        {117, 127, 127, 0},    // range 10, maximum 127: flat, black
        {117, 122, 128, 255},  // range 11: midpoint 245 / 2 = 122, level 122 white
        {117, 121, 128, 0},    // level 121 black
        {0, 127, 255, 255},    // midpoint 127: white
        {0, 126, 255, 0},      // black
        {200, 227, 255, 255},  // midpoint 455 / 2 = 227: white
        {200, 226, 255, 0},    // black
    };
    constexpr int32_t kRepeats = 9;  // 216 columns: whole vectors of up to 64 lanes, and a rest
    const auto width = static_cast<int32_t>(3 * groups.size() * kRepeats);
    for (const bool fastPaths : {true, false}) {
        SCOPED_TRACE(fastPaths ? "fast" : "plain");
        FastPaths paths(fastPaths);
        TestBitmap bitmap(width, 3, 8, OrderGray);
        for (int32_t x = 0; x < width; ++x) {
            const Group& g = groups[static_cast<size_t>(x / 3) % groups.size()];
            const uint8_t levels[3] = {g.low, g.level, g.high};
            for (int32_t y = 0; y < 3; ++y) {
                static_cast<uint8_t*>(bitmap->imageData)[static_cast<size_t>(y) * bitmap->bytesPerLine + x] = levels[y];
            }
        }
        ASSERT_EQ(Call(bitmap.get(), {3, 10}), StatusSuccess);
        const auto* middle = static_cast<const uint8_t*>(bitmap->imageData) + bitmap->bytesPerLine;
        for (int32_t x = 1; x < width; x += 3) {
            EXPECT_EQ(middle[x], groups[static_cast<size_t>(x / 3) % groups.size()].want) << "column " << x;
        }
    }
}

// ---- Checks ---------------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    hue::Mutation mutation;
    int32_t bitsPerPixel;
    Settings settings;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class DynamicBinaryChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DynamicBinaryChecks, FailInOrderAndChangeNothing) {
    const CheckCase& c = GetParam();
    hue::ExpectCheckWithoutNotice(
        c.mutation, c.bitsPerPixel, [&](BitmapDescriptor* bitmap) { return Call(bitmap, c.settings); }, c.want);
}

using hue::Mutation;
INSTANTIATE_TEST_SUITE_P(
    DynamicBinary, DynamicBinaryChecks,
    ::testing::Values(
        CheckCase{"NullBitmap", Mutation::Null, 24, {0, -1}, StatusNullPointer},
        CheckCase{"StructSize", Mutation::StructSize, 24, {0, -1}, StatusInvalidStructSize},
        CheckCase{"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, 24, {0, -1}, StatusInvalidStructSize},
        CheckCase{"Gray32BeforeSigned", Mutation::Gray32AndSigned, 24, {0, -1}, StatusGray32NotSupported},
        CheckCase{"SignedBeforeWindow", Mutation::Signed, 24, {0, -1}, StatusSignedNotSupported},
        CheckCase{"WindowZero", Mutation::None, 24, {0, 10}, StatusInvalidParameter},
        CheckCase{"WindowNegative", Mutation::None, 24, {-7, 10}, StatusInvalidParameter},
        CheckCase{"WindowMostNegative", Mutation::None, 24, {INT32_MIN, 10}, StatusInvalidParameter},
        CheckCase{
            "WindowAboveTheLargest", Mutation::None, 24, {DynamicBinaryLargestWindow + 1, 10}, StatusInvalidParameter},
        CheckCase{"ContrastAbove255", Mutation::None, 24, {3, 256}, StatusInvalidParameter},
        CheckCase{"ContrastNegative", Mutation::None, 24, {3, -1}, StatusInvalidParameter},
        CheckCase{"Contrast255", Mutation::None, 24, {3, 255}, StatusSuccess},
        CheckCase{"Contrast65535At16Bits", Mutation::Gray16, 24, {3, 65535}, StatusSuccess},
        CheckCase{"ContrastAbove65535At16Bits", Mutation::Gray16, 24, {3, 65536}, StatusInvalidParameter}),
    CaseName<CheckCase>);

// Refused windows allocate nothing and open nothing; the contrast is only
// looked at once the rows are open (an open that fails answers first).
TEST(DynamicBinaryChecksOrder, NegativeWindowsAllocateNothingAndTheContrastComesAfterTheOpen) {
    TestBitmap bitmap(5, 4, 8, OrderGray);
    for (const int32_t window : {-1, -2, -65535, INT32_MIN}) {
        const uint64_t allocations = px::testing::AllocationCount();
        EXPECT_EQ(Call(bitmap.get(), {window, 10}), StatusInvalidParameter);
        EXPECT_EQ(px::testing::AllocationCount(), allocations) << window;
    }
    px::testing::FailRowAccessCall(px::testing::RowCall::Open, 1, -4242);
    EXPECT_EQ(Call(bitmap.get(), {3, 100000}), -4242);
    px::testing::ClearFailures();
}

// 12 bits a pixel: 0 to 4095; one more is refused with nothing changed.
TEST(DynamicBinaryChecksOrder, TwelveBitContrasts) {
    for (const auto& [contrast, want] : {std::pair{4095, int32_t(StatusSuccess)}, std::pair{0, int32_t(StatusSuccess)},
                                         std::pair{4096, int32_t(StatusInvalidParameter)}}) {
        TestBitmap bitmap(5, 4, 12, OrderGray);
        bitmap.SetPixels(Samples(5, 4, 65535, 8, 0));
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        EXPECT_EQ(Call(bitmap.get(), {3, contrast}), want) << contrast;
        if (want != StatusSuccess) {
            EXPECT_EQ(bitmap.StoredBytes(), before);
        }
    }
}

// ---- Failures -----------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    Settings settings;
    bool region;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DynamicBinaryFailures : public ::testing::TestWithParam<std::tuple<FailureCase, bool>> {};

int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap(9, 7, c.bitsPerPixel, c.order);
    bitmap.SetPixels(Samples(9, 7, BitsOf(bitmap.get()) == 16 ? 65535 : 255, 2, 0));
    if (c.region) bitmap.SetRegion({2, 1, 8, 6});
    arm();
    return Call(bitmap.get(), c.settings);
}

TEST_P(DynamicBinaryFailures, EveryAllocationFailureGivesNoMemory) {
    const auto& c = std::get<0>(GetParam());  // a structured binding cannot be captured under clang 14
    FastPaths paths(std::get<1>(GetParam()));
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(c, arm); });
}

TEST_P(DynamicBinaryFailures, RowFailuresPassThrough) {
    const auto& c = std::get<0>(GetParam());
    FastPaths paths(std::get<1>(GetParam()));
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(c, arm); });
    }
}

INSTANTIATE_TEST_SUITE_P(
    DynamicBinary, DynamicBinaryFailures,
    ::testing::Combine(::testing::Values(FailureCase{"Gray8", 8, OrderGray, {3, 10}, false},
                                         FailureCase{"Bgr24InARegion", 24, OrderBgr, {4, 20}, true},
                                         FailureCase{"Gray16InARegion", 16, OrderGray, {5, 300}, true},
                                         FailureCase{"Rgb64", 64, OrderRgb, {2, 0}, false},
                                         FailureCase{"WindowOne", 24, OrderBgr, {1, 0}, false}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Fast" : "Plain");
    });

}  // namespace
}  // namespace px::test
