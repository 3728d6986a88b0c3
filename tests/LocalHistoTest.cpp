// Local histogram equalization: a worked strip of tiles by hand, every
// format and flag against an oracle that builds each tile's window histogram
// from scratch, one tile as large as the bitmap against global equalization,
// single-value windows, the empty strip of a region whose height is a
// multiple of the tile height, seam bands against the smoothing formula
// written out here, the tile sides traded for views turned 90 or 270
// degrees, the check order with nothing changed, progress and cancelling,
// allocation and row failures with the size and orientation kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "harness/Harness.h"
#include "pxcolor_equalize.h"

namespace px {
// Defined in Common/LocalHisto.cpp.
int32_t OrientLocalTiles(uint32_t viewPerspective, int32_t* tileWidth, int32_t* tileHeight, int32_t* extendX,
                         int32_t* extendY);
}  // namespace px

namespace px::test {
namespace {

struct Local {
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t extendX = 0;
    int32_t extendY = 0;
    uint32_t flags = HistoEqualizeChannels;
    int32_t smoothSize = 0;
};

int32_t Equalize(BitmapDescriptor* bitmap, const Local& l) {
    return Px_LocalHistoEqualizeBitmap(bitmap, l.tileWidth, l.tileHeight, l.extendX, l.extendY, l.flags, l.smoothSize);
}

// ---- Oracle -------------------------------------------------------------------------

// A picture in display order as the row access shows it.
struct Picture {
    int32_t width;
    int32_t height;
    bool gray;
    int64_t top;  // 255 or 65535
    std::vector<Pixel> pixels;
    Pixel& At(int32_t x, int32_t y) { return pixels[size_t(y) * width + size_t(x)]; }
};

Picture PictureOf(TestBitmap& bitmap) {
    return Picture{bitmap->width, bitmap->height, SamplesOf(bitmap.get()) == 1,
                   BitsOf(bitmap.get()) == 16 ? 65535 : 255, bitmap.Pixels()};
}

int64_t LumaOf(const Pixel& p, int64_t top) {
    return std::min<int64_t>(
        (9798 * int64_t(p.samples[2]) + 19235 * int64_t(p.samples[1]) + 3736 * int64_t(p.samples[0])) >> 15, top);
}

int64_t BrightnessOf(const Pixel& p) { return (5 * p.samples[1] + 2 * p.samples[2] + p.samples[0]) / 8; }

// Entry v of the table of a window: trunc(cum(v) / N x top), N in single
// precision, the quotient in double precision.
int64_t TableEntry(const std::vector<int64_t>& values, int64_t v, int64_t top) {
    const int64_t cumulative = std::count_if(values.begin(), values.end(), [v](int64_t w) { return w <= v; });
    return int64_t(double(cumulative) / double(float(values.size())) * double(top));
}

// Each tile of the rectangle's grid from the window around it, read from
// the original picture; only pixels `inside` change.
Picture LocalOracle(const Picture& in, PxRect rect, const Local& l,
                    const std::function<bool(int32_t, int32_t)>& inside) {
    Picture out = in;
    for (int64_t y0 = rect.top; y0 < rect.bottom; y0 += l.tileHeight) {
        const int64_t y1 = std::min<int64_t>(rect.bottom, y0 + l.tileHeight);
        for (int64_t x0 = rect.left; x0 < rect.right; x0 += l.tileWidth) {
            const int64_t x1 = std::min<int64_t>(rect.right, x0 + l.tileWidth);
            // Per histogram: the values the window counts.
            std::vector<int64_t> values[3];
            for (int64_t y = std::max<int64_t>(0, y0 - l.extendY); y < std::min<int64_t>(in.height, y1 + l.extendY);
                 ++y) {
                for (int64_t x = std::max<int64_t>(0, x0 - l.extendX); x < std::min<int64_t>(in.width, x1 + l.extendX);
                     ++x) {
                    const Pixel& p = in.pixels[size_t(y) * in.width + size_t(x)];
                    if (in.gray) {
                        values[0].push_back(p.samples[0]);
                    } else if (l.flags == HistoEqualizeChannels) {
                        for (int c = 0; c < 3; ++c) values[c].push_back(p.samples[c]);
                    } else if (l.flags == HistoEqualizeLuminance) {
                        values[0].push_back(LumaOf(p, in.top));
                    } else {
                        values[0].push_back(BrightnessOf(p));
                    }
                }
            }
            for (int64_t y = y0; y < y1; ++y) {
                for (int64_t x = x0; x < x1; ++x) {
                    if (!inside(int32_t(y), int32_t(x))) continue;
                    Pixel& p = out.At(int32_t(x), int32_t(y));
                    if (in.gray) {
                        p.samples[0] = uint16_t(TableEntry(values[0], p.samples[0], in.top));
                    } else if (l.flags == HistoEqualizeChannels) {
                        for (int c = 0; c < 3; ++c)
                            p.samples[c] = uint16_t(TableEntry(values[c], p.samples[c], in.top));
                    } else if (l.flags == HistoEqualizeLuminance) {
                        const int64_t luma = LumaOf(p, in.top);
                        const int64_t change = TableEntry(values[0], luma, in.top) - luma;
                        for (int c = 0; c < 3; ++c) {
                            p.samples[c] = uint16_t(std::clamp<int64_t>(p.samples[c] + change, 0, in.top));
                        }
                    } else {
                        for (int c = 0; c < 3; ++c)
                            p.samples[c] = uint16_t(TableEntry(values[0], p.samples[c], in.top));
                    }
                }
            }
        }
    }
    return out;
}

// Pixels of a seeded picture; a fourth sample of 77.
std::vector<Pixel> RandomPixels(int32_t count, bool gray, int64_t top, uint32_t seed, int64_t low = 0) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> value(low, top);
    std::vector<Pixel> pixels;
    for (int32_t i = 0; i < count; ++i) {
        const auto v = [&] { return uint16_t(value(random)); };
        pixels.push_back(gray ? Gray(v()) : Bgr(v(), v(), v(), 77));
    }
    return pixels;
}

TestBitmap RandomBitmap(const Format& format, int32_t width, int32_t height, uint32_t seed,
                        uint32_t view = ViewTopLeft) {
    TestBitmap bitmap(format, width, height, view);
    const bool gray = SamplesOf(bitmap.get()) == 1;
    bitmap.SetPixels(RandomPixels(width * height, gray, BitsOf(bitmap.get()) == 16 ? 65535 : 255, seed));
    return bitmap;
}

const Format kGray8{"Gray8", 8, OrderGray};
const Format kBgr24{"Bgr24", 24, OrderBgr};
const Format kBgr48{"Bgr48", 48, OrderBgr};

// ---- Worked numbers -------------------------------------------------------------------

TEST(LocalHisto, StripOfTwoTilesByHand) {
    // 10 20 30 40 in tiles of 2 with windows one column wider on each side:
    // the first tile counts 10 20 30 (N = 3): 10 -> 1/3 x 255 = 85, 20 ->
    // 2/3 x 255 = 170; the second counts 20 30 40: 30 -> 170, 40 -> 255.
    // Global equalization would give 63 127 191 255.
    TestBitmap bitmap(4, 1, 8, OrderGray);
    bitmap.SetPixels({Gray(10), Gray(20), Gray(30), Gray(40)});
    ASSERT_EQ(Equalize(bitmap.get(), Local{2, 1, 1, 0}), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(85), Gray(170), Gray(170), Gray(255)}));
}

TEST(LocalHisto, RowsAboveAndBelowCountInTheWindow) {
    // A column of 10, 20, 30, 40 in tiles of one pixel with windows one row
    // taller on each side: the first window holds 10 20 (10 -> 1/2 x 255 =
    // 127), the next two three values each (20 and 30 -> 2/3 x 255 = 170),
    // the last 30 40 (40 -> 255).
    TestBitmap bitmap(1, 4, 24, OrderBgr, ViewBottomLeft);
    bitmap.SetPixels({Bgr(10, 10, 10), Bgr(20, 20, 20), Bgr(30, 30, 30), Bgr(40, 40, 40)});
    ASSERT_EQ(Equalize(bitmap.get(), Local{1, 1, 0, 1}), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(),
              (std::vector<Pixel>{Bgr(127, 127, 127), Bgr(170, 170, 170), Bgr(170, 170, 170), Bgr(255, 255, 255)}));
}

// A window of one value maps its tile to the top: the cumulative count
// reaches N at that value.
struct SingleValueCase {
    const char* name;
    Format format;
    uint32_t flags;
};

class LocalSingleValue : public ::testing::TestWithParam<SingleValueCase> {};

TEST_P(LocalSingleValue, MapsTheTileToTheTop) {
    const SingleValueCase& c = GetParam();
    TestBitmap bitmap(c.format, 6, 2);
    const bool gray = SamplesOf(bitmap.get()) == 1;
    const uint16_t top = BitsOf(bitmap.get()) == 16 ? 65535 : 255;
    const uint16_t low = top / 6;
    // Below half the 16-bit scale the luma of a gray pixel is its level (the
    // weights' extra 1 / 32768 adds less than one).
    const uint16_t high = top / 3;
    std::vector<Pixel> pixels;
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            const uint16_t v = x < 3 ? low : high;
            pixels.push_back(gray ? Gray(v) : Bgr(v, v, v, 77));
        }
    }
    bitmap.SetPixels(pixels);
    ASSERT_EQ(Equalize(bitmap.get(), Local{3, 2, 0, 0, c.flags}), StatusSuccess);
    const Pixel want = gray ? Gray(top) : Bgr(top, top, top, SamplesOf(bitmap.get()) == 4 ? 77 : 0);
    EXPECT_EQ(bitmap.Pixels(), std::vector<Pixel>(12, want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalSingleValue,
    ::testing::Values(SingleValueCase{"Gray8", kGray8, HistoEqualizeChannels},
                      SingleValueCase{"Gray16Luminance", {"Gray16", 16, OrderGray}, HistoEqualizeLuminance},
                      SingleValueCase{"Bgr24Channels", kBgr24, HistoEqualizeChannels},
                      SingleValueCase{"Bgr32Luminance", {"Bgr32", 32, OrderBgr}, HistoEqualizeLuminance},
                      SingleValueCase{"Bgr24Brightness", kBgr24, HistoEqualizeBrightness},
                      SingleValueCase{"Bgr48Channels", kBgr48, HistoEqualizeChannels},
                      SingleValueCase{"Bgr64Luminance", {"Bgr64", 64, OrderBgr}, HistoEqualizeLuminance},
                      SingleValueCase{"Bgr48Brightness", kBgr48, HistoEqualizeBrightness}),
    CaseName<SingleValueCase>);

// ---- Against the oracle ------------------------------------------------------------------

struct OracleCase {
    const char* name;
    Local local;
    PxRect region;  // empty: none
    bool mask;
};

// Formats whose samples come back as written (palettes, 5-5-5 and 12-bit
// samples are rounded to what they store).
const Format kExactFormats[] = {{"Gray8", 8, OrderGray}, {"Gray16", 16, OrderGray}, {"Bgr24", 24, OrderBgr},
                                {"Rgb24", 24, OrderRgb}, {"Bgr32", 32, OrderBgr},   {"Bgr48", 48, OrderBgr},
                                {"Rgb64", 64, OrderRgb}};

class LocalOracleCases : public ::testing::TestWithParam<OracleCase> {};

TEST_P(LocalOracleCases, EveryExactFormatAndFlagMatches) {
    const OracleCase& c = GetParam();
    for (const Format& format : kExactFormats) {
        for (const uint32_t flags : {HistoEqualizeChannels, HistoEqualizeLuminance, HistoEqualizeBrightness}) {
            for (const uint32_t view : {uint32_t{ViewTopLeft}, uint32_t{ViewBottomLeft}}) {
                SCOPED_TRACE(std::string(format.name) + " flags " + std::to_string(flags) + " view " +
                             std::to_string(view));
                TestBitmap bitmap = RandomBitmap(format, 13, 11, 7 * flags + view, view);
                PxRect rect{0, 0, 13, 11};
                if (c.region.right > c.region.left) {
                    if (c.mask) {
                        // Every pixel of the rectangle whose row and column add up to an odd number.
                        TestBitmap mask(13, 11, 8, OrderGray);
                        std::vector<Pixel> levels;
                        for (int32_t y = 0; y < 11; ++y) {
                            for (int32_t x = 0; x < 13; ++x) {
                                const bool in = x >= c.region.left && x < c.region.right && y >= c.region.top &&
                                                y < c.region.bottom && (x + y) % 2 == 1;
                                levels.push_back(Gray(in ? 255 : 0));
                            }
                        }
                        mask.SetPixels(levels);
                        ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
                    } else {
                        bitmap.SetRegion(c.region);
                    }
                    ASSERT_EQ(GetRegionBounds(bitmap.get(), 0, &rect), StatusSuccess);
                }
                const Picture before = PictureOf(bitmap);
                Local local = c.local;
                local.flags = flags;
                const Picture want = LocalOracle(before, rect, local, [&](int32_t y, int32_t x) {
                    return IsPointInRegion(bitmap.get(), y, x) != 0;
                });
                ASSERT_EQ(Equalize(bitmap.get(), local), StatusSuccess);
                const std::vector<Pixel> have = bitmap.Pixels();
                for (size_t i = 0; i < have.size(); ++i) {
                    ASSERT_EQ(have[i], want.pixels[i]) << "pixel " << i % 13 << "," << i / 13;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, LocalOracleCases,
                         ::testing::Values(OracleCase{"OneTile", {13, 11}, {}, false},
                                           OracleCase{"SmallTiles", {4, 3}, {}, false},
                                           OracleCase{"Margins", {4, 3, 2, 1}, {}, false},
                                           OracleCase{"WideMargins", {3, 4, 20, 9}, {}, false},
                                           OracleCase{"OneColumnTiles", {1, 5, 1, 0}, {}, false},
                                           OracleCase{"TileLargerThanTheBitmap", {40, 30, 1, 1}, {}, false},
                                           OracleCase{"RectangleRegion", {4, 3, 1, 2}, {2, 1, 12, 9}, false},
                                           OracleCase{"MaskRegion", {5, 2, 2, 2}, {1, 2, 11, 10}, true}),
                         CaseName<OracleCase>);

TEST(LocalHisto, OtherFormatsKeepOutsideTheRegion) {
    // Palettes, 5-5-5 and 12-bit gray are rounded to what they store; the
    // pixels outside the region stay exactly as they were.
    for (const Format& format : AllFormats()) {
        SCOPED_TRACE(format.name);
        TestBitmap bitmap = RandomBitmap(format, 9, 7, 3);
        bitmap.SetRegion(PxRect{2, 1, 6, 5});
        const std::vector<Pixel> before = bitmap.Pixels();
        ASSERT_EQ(Equalize(bitmap.get(), Local{3, 2, 1, 1, HistoEqualizeLuminance, 1}), StatusSuccess);
        const std::vector<Pixel> after = bitmap.Pixels();
        for (int32_t y = 0; y < 7; ++y) {
            for (int32_t x = 0; x < 9; ++x) {
                if (x >= 2 && x < 6 && y >= 1 && y < 5) continue;
                EXPECT_EQ(after[size_t(y) * 9 + x], before[size_t(y) * 9 + x]) << x << "," << y;
            }
        }
    }
}

// ---- One tile as large as the bitmap ------------------------------------------------------

TEST(LocalHisto, OneTileWithoutMarginsIsGlobalEqualization) {
    const Format formats[] = {kGray8, {"Gray16", 16, OrderGray}, kBgr24, {"Bgr32", 32, OrderBgr},
                              kBgr48, {"Palette8", 8, OrderBgr}};
    for (const Format& format : formats) {
        for (const uint32_t flags : {HistoEqualizeChannels, HistoEqualizeLuminance}) {
            for (const bool isSigned : {false, true}) {
                if (isSigned && format.bitsPerPixel == 8 && format.order != OrderGray) continue;  // palette
                SCOPED_TRACE(std::string(format.name) + " flags " + std::to_string(flags) +
                             (isSigned ? " signed" : ""));
                TestBitmap local = RandomBitmap(format, 17, 9, 11 + flags);
                TestBitmap global = RandomBitmap(format, 17, 9, 11 + flags);
                if (isSigned) {
                    local->flags |= FlagSignedSamples;
                    global->flags |= FlagSignedSamples;
                }
                ASSERT_EQ(Equalize(local.get(), Local{17, 9, 0, 0, flags}), StatusSuccess);
                ASSERT_EQ(Px_HistoEqualizeBitmap(global.get(), flags), StatusSuccess);
                EXPECT_EQ(local.StoredBytes(), global.StoredBytes());
            }
        }
    }
}

// ---- The empty strip ---------------------------------------------------------------------------

// Row reads an equalization makes: the first read that can fail without
// making the call fail, less one.
int32_t CountReads(const std::function<int32_t()>& run) {
    for (uint32_t n = 1; n < 1000; ++n) {
        px::testing::FailRowAccessCall(px::testing::RowCall::Read, n, -4242);
        run();
        const bool failed = px::testing::RowAccessFailureHappened();
        px::testing::ClearFailures();
        if (!failed) return int32_t(n) - 1;
    }
    return -1;
}

TEST(LocalHisto, RegionOfWholeStripsEndsWithAnEmptyStrip) {
    // Region rows 1 and 2 of a 4 x 4 picture, tiles 2 rows high, windows one
    // row taller on each side. Strip 0 (rows 1-2) reads the copy's rows 0-3
    // and its own 2 rows; strip 1 starts at the region's bottom, holds no
    // row and still reads the copy's rows 2-3: 8 reads, the last one the
    // empty strip's. With tiles 3 rows high, 2 / 3 = 0: strip 0 alone covers
    // both rows and reads 4 + 2.
    const auto scenario = [](int32_t tileHeight, std::vector<Pixel>* result) {
        return [tileHeight, result] {
            TestBitmap bitmap = RandomBitmap(kGray8, 4, 4, 5);
            bitmap.SetRegion(PxRect{0, 1, 4, 3});
            const int32_t status = Equalize(bitmap.get(), Local{4, tileHeight, 0, 1});
            if (result != nullptr) *result = bitmap.Pixels();
            return status;
        };
    };
    EXPECT_EQ(CountReads(scenario(2, nullptr)), 8);
    EXPECT_EQ(CountReads(scenario(3, nullptr)), 6);

    // The empty strip changes nothing: with its last read failing, the rows
    // are those of the whole run, which match the oracle of one strip.
    std::vector<Pixel> whole;
    ASSERT_EQ(scenario(2, &whole)(), StatusSuccess);
    std::vector<Pixel> stopped;
    px::testing::FailRowAccessCall(px::testing::RowCall::Read, 8, -4242);
    EXPECT_EQ(scenario(2, &stopped)(), -4242);
    px::testing::ClearFailures();
    EXPECT_EQ(stopped, whole);
    TestBitmap bitmap = RandomBitmap(kGray8, 4, 4, 5);
    const Picture want = LocalOracle(PictureOf(bitmap), PxRect{0, 1, 4, 3}, Local{4, 2, 0, 1},
                                     [](int32_t y, int32_t) { return y >= 1 && y < 3; });
    EXPECT_EQ(whole, want.pixels);
}

// ---- Seam bands ----------------------------------------------------------------------------

// The 3 x 3 binomial (1 2 1 each way, / 16 rounded half up, edges repeated)
// of the samples of a picture.
Picture Smoothed(const Picture& in) {
    Picture out = in;
    const int channels = in.gray ? 1 : 3;
    for (int32_t y = 0; y < in.height; ++y) {
        for (int32_t x = 0; x < in.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                int64_t sum = 0;
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const int32_t sx = std::clamp(x + dx, 0, in.width - 1);
                        const int32_t sy = std::clamp(y + dy, 0, in.height - 1);
                        sum += (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1) *
                               int64_t(in.pixels[size_t(sy) * in.width + sx].samples[c]);
                    }
                }
                out.At(x, y).samples[c] = uint16_t((sum + 8) / 16);
            }
        }
    }
    return out;
}

struct BandCase {
    const char* name;
    Format format;
    Local local;
    std::vector<int32_t> rows;     // taken from the smoothed picture, in the first pass
    std::vector<int32_t> columns;  // then in the second
    PxRect region;                 // empty: none
};

class LocalBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(LocalBands, TakeTheSmoothedPixelsOnTheSeams) {
    const BandCase& c = GetParam();
    TestBitmap bitmap = RandomBitmap(c.format, 10, 9, 21);
    TestBitmap plain = RandomBitmap(c.format, 10, 9, 21);
    const bool region = c.region.right > c.region.left;
    if (region) {
        bitmap.SetRegion(c.region);
        plain.SetRegion(c.region);
    }
    Local withoutBands = c.local;
    withoutBands.smoothSize = 0;
    ASSERT_EQ(Equalize(plain.get(), withoutBands), StatusSuccess);
    const auto inside = [&](int32_t x, int32_t y) {
        return !region || (x >= c.region.left && x < c.region.right && y >= c.region.top && y < c.region.bottom);
    };
    Picture want = PictureOf(plain);
    const Picture first = Smoothed(want);
    for (const int32_t y : c.rows) {
        for (int32_t x = 0; x < want.width; ++x) {
            if (inside(x, y)) want.At(x, y) = first.pixels[size_t(y) * want.width + x];
        }
    }
    // Both passes take the copy smoothed before the first.
    for (const int32_t x : c.columns) {
        for (int32_t y = 0; y < want.height; ++y) {
            if (inside(x, y)) want.At(x, y) = first.pixels[size_t(y) * want.width + x];
        }
    }
    ASSERT_EQ(Equalize(bitmap.get(), c.local), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), want.pixels);
    EXPECT_EQ(bitmap->width, 10);
    EXPECT_EQ(bitmap->height, 9);
}

// Seams of tiles of side s from the rectangle's edge e lie at e + k s for k
// = 1 to (extent / s) - 1; a band of n starts n / 2 before each.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalBands,
    ::testing::Values(
        // 9 rows / 4 = 2: one seam at row 4, band rows 3-4; 10 columns / 4 = 2:
        // one seam at column 4, band columns 3-4.
        BandCase{"SquareTilesGray8", kGray8, {4, 4, 0, 0, HistoEqualizeChannels, 2}, {3, 4}, {3, 4}, {}},
        // Tiles 3 wide, 2 high, bands of 1: rows 2, 4, 6 (9 / 2 = 4 strips),
        // columns 3, 6 (10 / 3 = 3 columns of tiles).
        BandCase{"FlatTilesBgr24", kBgr24, {3, 2, 1, 1, HistoEqualizeLuminance, 1}, {2, 4, 6}, {3, 6}, {}},
        // Tiles 5 wide and 3 high, bands of 2 from one before each seam:
        // rows 2-3 and 5-6, column 4-5 (10 / 5 = 2).
        BandCase{"TallerBandsBgr48", kBgr48, {5, 3, 0, 2, HistoEqualizeBrightness, 2}, {2, 3, 5, 6}, {4, 5}, {}},
        // Region columns 1-8 (8), rows 2-8 (7): tiles 3 x 3 and bands of 2
        // give 7 / 3 = 2 strips, the seam at row 5 (rows 4-5), and 8 / 3 = 2
        // columns of tiles, the seam at column 4 (columns 3-4).
        BandCase{"RegionGray16",
                 {"Gray16", 16, OrderGray},
                 {3, 3, 1, 0, HistoEqualizeChannels, 2},
                 {4, 5},
                 {3, 4},
                 PxRect{1, 2, 9, 9}}),
    CaseName<BandCase>);

TEST(LocalHisto, NoSeamStillEndsTheBandProgress) {
    // One tile as large as the bitmap: no seam in either pass. The strips
    // report 0 to 90, each pass its first and last percent.
    TestBitmap bitmap = RandomBitmap(kBgr24, 6, 5, 4);
    const std::vector<Pixel> before = bitmap.Pixels();
    std::vector<Pixel> want;
    {
        TestBitmap plain = RandomBitmap(kBgr24, 6, 5, 4);
        ASSERT_EQ(Equalize(plain.get(), Local{6, 5}), StatusSuccess);
        want = plain.Pixels();
    }
    CallbackRecorder recorder;
    ASSERT_EQ(Equalize(bitmap.get(), Local{6, 5, 0, 0, HistoEqualizeChannels, 2}), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), want);
    const std::vector<int32_t>& percents = recorder.percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 90), 1);
    EXPECT_EQ(std::vector<int32_t>(percents.end() - 4, percents.end()), (std::vector<int32_t>{91, 95, 95, 100}));
}

TEST(LocalHisto, ProgressWithoutBandsEndsAtOneHundred) {
    TestBitmap bitmap = RandomBitmap(kGray8, 6, 5, 4);
    CallbackRecorder recorder;
    ASSERT_EQ(Equalize(bitmap.get(), Local{2, 2, 1, 1}), StatusSuccess);
    const std::vector<int32_t>& percents = recorder.percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(std::count_if(percents.begin(), percents.end(), [](int32_t p) { return p > 0 && p < 100; }),
              4);  // one a written row but the last
}

// ---- Orientation ------------------------------------------------------------------------------

TEST(LocalHisto, TurnedViewsTradeTheTileSides) {
    // Codes 5 to 8 store the picture turned by 90 or 270 degrees.
    for (uint32_t code = 1; code <= 8; ++code) {
        int32_t tileWidth = 3, tileHeight = 7, extendX = 1, extendY = 4;
        ASSERT_EQ(OrientLocalTiles(code, &tileWidth, &tileHeight, &extendX, &extendY), StatusSuccess);
        const bool turned = code >= 5;
        EXPECT_EQ(tileWidth, turned ? 7 : 3) << code;
        EXPECT_EQ(tileHeight, turned ? 3 : 7) << code;
        EXPECT_EQ(extendX, turned ? 4 : 1) << code;
        EXPECT_EQ(extendY, turned ? 1 : 4) << code;
    }
    int32_t a = 1, b = 2, c = 3, d = 4;
    EXPECT_EQ(OrientLocalTiles(0, &a, &b, &c, &d), StatusInvalidParameter);
    EXPECT_EQ(OrientLocalTiles(9, &a, &b, &c, &d), StatusInvalidParameter);
}

TEST(LocalHisto, TurnedViewsCannotBeReadAndStayAsTheyWere) {
    for (const uint32_t code : {5u, 6u, 7u, 8u}) {
        TestBitmap bitmap = RandomBitmap(kBgr24, 5, 4, 2);
        const std::vector<uint8_t> stored = bitmap.StoredBytes();
        bitmap->viewPerspective = code;
        EXPECT_EQ(Equalize(bitmap.get(), Local{2, 3, 1, 0, HistoEqualizeChannels, 1}), StatusInvalidParameter);
        EXPECT_EQ(bitmap->viewPerspective, code);
        EXPECT_EQ(bitmap->width, 5);
        EXPECT_EQ(bitmap.StoredBytes(), stored);
        bitmap->viewPerspective = ViewTopLeft;
    }
}

// ---- Checks ---------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    std::function<void(BitmapDescriptor&, Local&)> change;
    int32_t status;
};

class LocalChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(LocalChecks, InTheirOrderWithNothingChanged) {
    const CheckCase& c = GetParam();
    TestBitmap bitmap = RandomBitmap(kBgr24, 6, 4, 1);
    Local local{3, 2, 1, 1, HistoEqualizeLuminance, 1};
    BitmapDescriptor record = *bitmap;
    c.change(record, local);
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    const uint64_t allocations = px::testing::AllocationCount();
    EXPECT_EQ(Equalize(&record, local), c.status);
    EXPECT_EQ(px::testing::AllocationCount(), allocations);
    EXPECT_EQ(bitmap.StoredBytes(), stored);
}

TEST(LocalCheckOrder, NullBitmap) { EXPECT_EQ(Equalize(nullptr, Local{2, 2}), StatusFailure); }

TEST(LocalCheckOrder, Gray32) {
    TestBitmap gray32(4, 4, 32, OrderGray);
    EXPECT_EQ(Equalize(gray32.get(), Local{2, 2}), StatusGray32NotSupported);
    EXPECT_EQ(Equalize(gray32.get(), Local{0, 2}), StatusInvalidParameter) << "arguments before the layout";
}

INSTANTIATE_TEST_SUITE_P(
    Order, LocalChecks,
    ::testing::Values(
        CheckCase{"NotAllocated", [](BitmapDescriptor& b, Local&) { b.flags &= ~uint32_t(FlagAllocated); },
                  StatusFailure},
        CheckCase{"NotAllocatedBeforeArguments",
                  [](BitmapDescriptor& b, Local& l) {
                      b.flags &= ~uint32_t(FlagAllocated);
                      l.tileWidth = 0;
                  },
                  StatusFailure},
        CheckCase{"TileWidthZero", [](BitmapDescriptor&, Local& l) { l.tileWidth = 0; }, StatusInvalidParameter},
        CheckCase{"TileHeightZero", [](BitmapDescriptor&, Local& l) { l.tileHeight = 0; }, StatusInvalidParameter},
        CheckCase{"TileWidthNegative", [](BitmapDescriptor&, Local& l) { l.tileWidth = -3; }, StatusInvalidParameter},
        CheckCase{"TileHeightNegative",
                  [](BitmapDescriptor&, Local& l) {
                      l.tileHeight = -2;
                      l.smoothSize = 0;
                  },
                  StatusInvalidParameter},
        CheckCase{"ExtendXNegative", [](BitmapDescriptor&, Local& l) { l.extendX = -1; }, StatusInvalidParameter},
        CheckCase{"ExtendYNegative", [](BitmapDescriptor&, Local& l) { l.extendY = -1; }, StatusInvalidParameter},
        CheckCase{"FlagsThree", [](BitmapDescriptor&, Local& l) { l.flags = 3; }, StatusInvalidParameter},
        CheckCase{"FlagsZero", [](BitmapDescriptor&, Local& l) { l.flags = 0; }, StatusInvalidParameter},
        CheckCase{"FlagsEight", [](BitmapDescriptor&, Local& l) { l.flags = 8; }, StatusInvalidParameter},
        CheckCase{"SmoothSizeIsTheTileHeight", [](BitmapDescriptor&, Local& l) { l.smoothSize = 2; },
                  StatusInvalidParameter},
        CheckCase{"SmoothSizeIsTheTileWidth",
                  [](BitmapDescriptor&, Local& l) {
                      l.tileWidth = 2;
                      l.tileHeight = 5;
                      l.smoothSize = 2;
                  },
                  StatusInvalidParameter},
        CheckCase{"SmoothSizeNegative", [](BitmapDescriptor&, Local& l) { l.smoothSize = -1; }, StatusInvalidParameter},
        CheckCase{"ArgumentsBeforeStructSize",
                  [](BitmapDescriptor& b, Local& l) {
                      b.structSize = 167;
                      l.extendY = -1;
                  },
                  StatusInvalidParameter},
        CheckCase{"StructSize", [](BitmapDescriptor& b, Local&) { b.structSize = 167; }, StatusInvalidStructSize}),
    CaseName<CheckCase>);

// ---- Cancelling and failures -----------------------------------------------------------------

// A 7 x 6 picture with a mask region, tiles 3 x 2, bands of 1: every stage runs.
TestBitmap BandedBitmap(const Format& format, uint32_t view) {
    TestBitmap bitmap = RandomBitmap(format, 7, 6, 9, view);
    TestBitmap mask(7, 6, 8, OrderGray);
    std::vector<Pixel> levels;
    for (int32_t i = 0; i < 42; ++i) levels.push_back(Gray(i % 3 == 0 ? 0 : 1));
    mask.SetPixels(levels);
    EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    return bitmap;
}

const Local kBanded{3, 2, 1, 1, HistoEqualizeLuminance, 1};

std::function<int32_t(const std::function<void()>&)> BandedScenario(const Format& format, uint32_t view,
                                                                    bool isSigned = false) {
    return [format, view, isSigned](const std::function<void()>& arm) {
        TestBitmap bitmap = BandedBitmap(format, view);
        if (isSigned) bitmap->flags |= FlagSignedSamples;
        arm();
        const int32_t status = Equalize(bitmap.get(), kBanded);
        EXPECT_EQ(bitmap->width, 7);
        EXPECT_EQ(bitmap->height, 6);
        EXPECT_EQ(bitmap->viewPerspective, view);
        EXPECT_EQ(BitmapHasRegion(bitmap.get()), 1);
        return status;
    };
}

TEST(LocalHisto, CancellingAtEachReportStops) {
    int32_t reports = 0;
    {
        TestBitmap bitmap = BandedBitmap(kBgr24, ViewTopLeft);
        CallbackRecorder recorder;
        ASSERT_EQ(Equalize(bitmap.get(), kBanded), StatusSuccess);
        reports = static_cast<int32_t>(recorder.percents().size());
    }
    ASSERT_GT(reports, 4);
    for (int32_t k = 1; k <= reports; ++k) {
        TestBitmap bitmap = BandedBitmap(kBgr24, ViewBottomLeft);
        CallbackRecorder recorder(k, 5);
        EXPECT_EQ(Equalize(bitmap.get(), kBanded), 5) << "cancelled at report " << k;
        EXPECT_EQ(bitmap->width, 7);
        EXPECT_EQ(bitmap->viewPerspective, uint32_t{ViewBottomLeft});
    }
}

TEST(LocalHisto, AllocationFailuresAtBothDepths) {
    ExpectAllocationFailures(BandedScenario(kGray8, ViewTopLeft));
    ExpectAllocationFailures(BandedScenario(kBgr48, ViewBottomLeft));
    ExpectAllocationFailures(BandedScenario({"Bgr64", 64, OrderBgr}, ViewTopLeft, true));
}

TEST(LocalHisto, RowFailuresPassThrough) {
    for (const auto call : {px::testing::RowCall::Open, px::testing::RowCall::Begin, px::testing::RowCall::Read,
                            px::testing::RowCall::Write}) {
        ExpectRowFailures(call, BandedScenario(kBgr24, ViewBottomLeft));
        ExpectRowFailures(call, BandedScenario({"Gray16", 16, OrderGray}, ViewTopLeft));
    }
}

}  // namespace
}  // namespace px::test
