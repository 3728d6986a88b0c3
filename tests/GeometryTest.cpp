// Geometry services: quarter turns of a 3 x 2 picture both ways and half a
// turn (placed by hand), every stored format in both views turned and back,
// rectangle and mask regions turned with the picture, refusals, allocation
// failures; the 3 x 3 smoothing of step edges at both depths (worked out by
// hand below), the fourth sample kept, the region not consulted, refusals,
// allocation and row failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "harness/Harness.h"

namespace px::test {
namespace {

// ---- Quarter turns ----------------------------------------------------------------

// The 3 x 2 picture
//   0 1 2
//   3 4 5
// turned clockwise is 2 x 3 with rows 3 0 / 4 1 / 5 2, counter-clockwise
// 2 5 / 1 4 / 0 3, and half a turn 5 4 3 / 2 1 0. Each list names, for each
// turned pixel in display order, the original pixel there.
struct TurnCase {
    const char* name;
    int32_t hundredths;
    int32_t width;  // after the turn
    int32_t height;
    std::vector<size_t> from;
};

const TurnCase kTurns[] = {
    {"Clockwise", 9000, 2, 3, {3, 0, 4, 1, 5, 2}},      {"CounterClockwise", -9000, 2, 3, {2, 5, 1, 4, 0, 3}},
    {"HalfTurn", 18000, 3, 2, {5, 4, 3, 2, 1, 0}},      {"ThreeQuarters", 27000, 2, 3, {2, 5, 1, 4, 0, 3}},
    {"HalfTurnBack", -18000, 3, 2, {5, 4, 3, 2, 1, 0}},
};

// Stored bytes that differ from pixel to pixel in every format.
void FillPattern(TestBitmap& bitmap) {
    const auto rowBytes = static_cast<uint32_t>(bitmap->bytesPerLine);
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        for (uint32_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(17 * y + 29 * i + 3 + (i % 3) * 64);
        ASSERT_EQ(PutBitmapRow(bitmap.get(), row.data(), y, rowBytes), StatusSuccess);
    }
}

TEST(RotateBitmap, GrayPixelsLandWhereTurnedByHand) {
    for (const TurnCase& c : kTurns) {
        SCOPED_TRACE(c.name);
        TestBitmap bitmap(3, 2, 8, OrderGray);
        const std::vector<Pixel> before = {Gray(10), Gray(20), Gray(30), Gray(40), Gray(50), Gray(60)};
        bitmap.SetPixels(before);
        ASSERT_EQ(RotateBitmap(bitmap.get(), c.hundredths, 1, 0), StatusSuccess);
        EXPECT_EQ(bitmap->width, c.width);
        EXPECT_EQ(bitmap->height, c.height);
        EXPECT_EQ(bitmap->bytesPerLine, 4);
        std::vector<Pixel> want;
        for (size_t i : c.from) want.push_back(before[i]);
        EXPECT_EQ(bitmap.Pixels(), want);
    }
}

TEST(RotateBitmap, ClockwiseStoredBytesOfAColorPicture) {
    // 24-bit, 3 x 2: pixel k is blue k, green 10 + k, red 20 + k. Turned
    // clockwise: 2 pixels (6 bytes, padded to 8) a row: 3 0 / 4 1 / 5 2.
    TestBitmap bitmap(3, 2, 24, OrderBgr);
    std::vector<Pixel> pixels;
    for (uint16_t k = 0; k < 6; ++k) pixels.push_back(Bgr(k, 10 + k, 20 + k));
    bitmap.SetPixels(pixels);
    ASSERT_EQ(RotateBitmap(bitmap.get(), 9000, 1, 0), StatusSuccess);
    const std::vector<uint8_t> want = {3,  13, 23, 0, 10, 20, 0,  0, 4,  14, 24, 1,
                                       11, 21, 0,  0, 5,  15, 25, 2, 12, 22, 0,  0};
    EXPECT_EQ(bitmap.StoredBytes(), want);
}

class RotateFormats : public ::testing::TestWithParam<Format> {};

TEST_P(RotateFormats, EveryFormatAndViewTurnsAndComesBack) {
    for (const uint32_t view : {uint32_t{ViewTopLeft}, uint32_t{ViewBottomLeft}}) {
        for (const TurnCase& c : kTurns) {
            SCOPED_TRACE(std::string(c.name) + (view == ViewTopLeft ? " top-left" : " bottom-left"));
            TestBitmap bitmap(GetParam(), 3, 2, view);
            FillPattern(bitmap);
            const std::vector<Pixel> before = bitmap.Pixels();
            const std::vector<uint8_t> stored = bitmap.StoredBytes();
            const BitmapDescriptor record = *bitmap;
            ASSERT_EQ(RotateBitmap(bitmap.get(), c.hundredths, 1, 0), StatusSuccess);
            EXPECT_EQ(bitmap->width, c.width);
            EXPECT_EQ(bitmap->height, c.height);
            EXPECT_EQ(bitmap->viewPerspective, view);
            EXPECT_EQ(bitmap->bitsPerPixel, record.bitsPerPixel);
            EXPECT_EQ(bitmap->order, record.order);
            EXPECT_EQ(bitmap->flags, record.flags);
            EXPECT_EQ(bitmap->palette, record.palette);
            std::vector<Pixel> want;
            for (size_t i : c.from) want.push_back(before[i]);
            EXPECT_EQ(bitmap.Pixels(), want);
            ASSERT_EQ(RotateBitmap(bitmap.get(), -c.hundredths, 1, 0), StatusSuccess);
            EXPECT_EQ(bitmap->width, 3);
            EXPECT_EQ(bitmap->height, 2);
            EXPECT_EQ(bitmap.Pixels(), before);
            // Padding bits and bytes come back as zeros; the pixels' own bytes are as they were.
            const std::vector<uint8_t> back = bitmap.StoredBytes();
            ASSERT_EQ(back.size(), stored.size());
            const size_t pixelBits = GetParam().bitsPerPixel == 12 ? 16 : GetParam().bitsPerPixel;
            const size_t usedBits = 3 * pixelBits;
            for (size_t y = 0; y < 2; ++y) {
                for (size_t bit = 0; bit < usedBits; ++bit) {
                    const size_t at = y * bitmap->bytesPerLine + bit / 8;
                    const int shift = 7 - static_cast<int>(bit % 8);
                    ASSERT_EQ((back[at] >> shift) & 1, (stored[at] >> shift) & 1) << "row " << y << " bit " << bit;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, RotateFormats, ::testing::ValuesIn(AllFormats()), FormatName);

// Display pixels in and out of the region, row by row.
std::vector<int32_t> RegionMap(BitmapDescriptor* bitmap) {
    std::vector<int32_t> map;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        for (int32_t x = 0; x < bitmap->width; ++x) map.push_back(IsPointInRegion(bitmap, y, x));
    }
    return map;
}

TEST(RotateBitmap, MaskRegionTurnsWithThePicture) {
    // The mask holds pixels 0 (top left) and 5 (bottom right) of
    //   1 0 0
    //   0 0 1
    // clockwise: 0 1 / 0 0 / 1 0 (bounds all of 2 x 3); counter-clockwise:
    // 0 1 / 0 0 / 1 0 as well (the two pixels are opposite corners); half a
    // turn keeps the pattern.
    for (const uint32_t view : {uint32_t{ViewTopLeft}, uint32_t{ViewBottomLeft}}) {
        for (const int32_t hundredths : {9000, -9000, 18000}) {
            SCOPED_TRACE(hundredths);
            TestBitmap bitmap(3, 2, 24, OrderBgr, view);
            TestBitmap mask(3, 2, 8, OrderGray);
            mask.SetPixels({Gray(255), Gray(0), Gray(0), Gray(0), Gray(0), Gray(255)});
            ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
            ASSERT_EQ(RotateBitmap(bitmap.get(), hundredths, 1, 0), StatusSuccess);
            const std::vector<int32_t> want =
                hundredths == 18000 ? std::vector<int32_t>{1, 0, 0, 0, 0, 1} : std::vector<int32_t>{0, 1, 0, 0, 1, 0};
            EXPECT_EQ(RegionMap(bitmap.get()), want);
            PxRect bounds{};
            ASSERT_EQ(GetRegionBounds(bitmap.get(), 0, &bounds), StatusSuccess);
            EXPECT_EQ(bounds.left, 0);
            EXPECT_EQ(bounds.top, 0);
            EXPECT_EQ(bounds.right, bitmap->width);
            EXPECT_EQ(bounds.bottom, bitmap->height);
            uint32_t area = 0;
            ASSERT_EQ(GetRegionArea(bitmap.get(), &area), StatusSuccess);
            EXPECT_EQ(area, 2u);
        }
    }
}

TEST(RotateBitmap, MaskOfOnePixelFollowsIt) {
    // Pixel 1 (row 0, column 1) of the 3 x 2 picture: clockwise it lands on
    // row 1, column 1 of the 2 x 3 picture; counter-clockwise on row 1, column 0.
    for (const int32_t hundredths : {9000, -9000}) {
        TestBitmap bitmap(3, 2, 8, OrderGray);
        TestBitmap mask(3, 2, 8, OrderGray);
        mask.SetPixels({Gray(0), Gray(1), Gray(0), Gray(0), Gray(0), Gray(0)});
        ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
        ASSERT_EQ(RotateBitmap(bitmap.get(), hundredths, 1, 0), StatusSuccess);
        const std::vector<int32_t> want =
            hundredths > 0 ? std::vector<int32_t>{0, 0, 0, 1, 0, 0} : std::vector<int32_t>{0, 0, 1, 0, 0, 0};
        EXPECT_EQ(RegionMap(bitmap.get()), want) << hundredths;
        PxRect bounds{};
        ASSERT_EQ(GetRegionBounds(bitmap.get(), 0, &bounds), StatusSuccess);
        EXPECT_EQ(bounds.top, 1);
        EXPECT_EQ(bounds.bottom, 2);
        EXPECT_EQ(bounds.left, hundredths > 0 ? 1 : 0);
        EXPECT_EQ(bounds.right, hundredths > 0 ? 2 : 1);
    }
}

TEST(RotateBitmap, RectangleRegionTurnsWithThePicture) {
    // Region: columns 1 and 2 of row 0 of the 3 x 2 picture. Clockwise they
    // are rows 1 and 2 of column 1 (left 1, top 1, right 2, bottom 3);
    // counter-clockwise rows 1 and 0 of column 0 (0, 0, 1, 2); half a turn
    // columns 0 and 1 of row 1 (0, 1, 2, 2).
    struct Case {
        int32_t hundredths;
        PxRect want;
    };
    for (const Case c : {Case{9000, {1, 1, 2, 3}}, Case{-9000, {0, 0, 1, 2}}, Case{18000, {0, 1, 2, 2}}}) {
        TestBitmap bitmap(3, 2, 48, OrderBgr);
        bitmap.SetRegion(PxRect{1, 0, 3, 1});
        ASSERT_EQ(RotateBitmap(bitmap.get(), c.hundredths, 1, 0), StatusSuccess);
        PxRect bounds{};
        ASSERT_EQ(GetRegionBounds(bitmap.get(), 0, &bounds), StatusSuccess);
        EXPECT_EQ(bounds.left, c.want.left) << c.hundredths;
        EXPECT_EQ(bounds.top, c.want.top) << c.hundredths;
        EXPECT_EQ(bounds.right, c.want.right) << c.hundredths;
        EXPECT_EQ(bounds.bottom, c.want.bottom) << c.hundredths;
        uint32_t area = 0;
        ASSERT_EQ(GetRegionArea(bitmap.get(), &area), StatusSuccess);
        EXPECT_EQ(area, 2u);
    }
}

TEST(RotateBitmap, NoTurnAndWholeTurnsChangeNothing) {
    for (const int32_t hundredths : {0, 36000, -36000, 72000}) {
        TestBitmap bitmap(3, 2, 4, OrderBgr);
        FillPattern(bitmap);
        const std::vector<uint8_t> stored = bitmap.StoredBytes();
        ASSERT_EQ(RotateBitmap(bitmap.get(), hundredths, 1, 0), StatusSuccess);
        EXPECT_EQ(bitmap->width, 3);
        EXPECT_EQ(bitmap.StoredBytes(), stored) << hundredths;
    }
}

TEST(RotateBitmap, Refusals) {
    TestBitmap bitmap(3, 2, 24, OrderBgr);
    FillPattern(bitmap);
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    EXPECT_EQ(RotateBitmap(nullptr, 9000, 1, 0), StatusNullPointer);
    EXPECT_EQ(RotateBitmap(bitmap.get(), 4500, 1, 0), StatusInvalidParameter);
    EXPECT_EQ(RotateBitmap(bitmap.get(), 9001, 1, 0), StatusInvalidParameter);
    EXPECT_EQ(RotateBitmap(bitmap.get(), 9000, 0, 0), StatusInvalidParameter);
    bitmap->structSize = 167;
    EXPECT_EQ(RotateBitmap(bitmap.get(), 9000, 1, 0), StatusInvalidStructSize);
    bitmap->structSize = 168;
    bitmap->flags &= ~static_cast<uint32_t>(FlagAllocated);
    EXPECT_EQ(RotateBitmap(bitmap.get(), 9000, 1, 0), StatusFailure);
    bitmap->flags |= FlagAllocated;
    bitmap->viewPerspective = 6;
    EXPECT_EQ(RotateBitmap(bitmap.get(), 9000, 1, 0), StatusInvalidParameter);
    bitmap->viewPerspective = ViewTopLeft;
    EXPECT_EQ(bitmap->width, 3);
    EXPECT_EQ(bitmap.StoredBytes(), stored);
}

TEST(RotateBitmap, AllocationFailuresLeaveTheBitmapAlone) {
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap bitmap(3, 2, 16, OrderGray);
        FillPattern(bitmap);
        TestBitmap mask(3, 2, 8, OrderGray);
        mask.SetPixels({Gray(1), Gray(0), Gray(0), Gray(0), Gray(0), Gray(1)});
        EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
        const std::vector<uint8_t> stored = bitmap.StoredBytes();
        const std::vector<int32_t> region = RegionMap(bitmap.get());
        arm();
        const int32_t status = RotateBitmap(bitmap.get(), 9000, 1, 0);
        if (status != StatusSuccess) {
            EXPECT_EQ(bitmap->width, 3);
            EXPECT_EQ(bitmap.StoredBytes(), stored);
            EXPECT_EQ(RegionMap(bitmap.get()), region);
        }
        return status;
    });
}

// ---- 3 x 3 smoothing --------------------------------------------------------------

// A row 0 0 v v repeated down the picture smooths, with the weights 1 2 1
// across and the rows alike, to 16 x (0, v/4, 3v/4, v) / 16 rounded half up:
// v = 160 gives 0 40 120 160, v = 90 gives 0 23 (22.5) 68 (67.5) 90, and
// v = 65535 gives 0 16384 (16383.75) 49151 (49151.25) 65535.
struct StepCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    uint16_t high;
    std::vector<uint16_t> want;
};

class SmoothStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(SmoothStep, ColumnsFollowTheWeights) {
    const StepCase& c = GetParam();
    TestBitmap bitmap(4, 3, c.bitsPerPixel, c.order);
    const bool gray = c.order == OrderGray;
    const auto pixel = [&](uint16_t v) { return gray ? Gray(v) : Bgr(v, v, v, 77); };
    std::vector<Pixel> pixels;
    for (int32_t y = 0; y < 3; ++y) {
        for (const uint16_t v : {uint16_t{0}, uint16_t{0}, c.high, c.high}) pixels.push_back(pixel(v));
    }
    bitmap.SetPixels(pixels);
    ASSERT_EQ(FilterBitmap(bitmap.get(), FilterSmooth3), StatusSuccess);
    std::vector<Pixel> want;
    for (int32_t y = 0; y < 3; ++y) {
        for (const uint16_t v : c.want) want.push_back(pixel(v));
    }
    if (c.bitsPerPixel != 64 && c.bitsPerPixel != 32) {
        for (Pixel& p : want) p.samples[3] = 0;
    }
    EXPECT_EQ(bitmap.Pixels(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SmoothStep,
    ::testing::Values(StepCase{"Gray8", 8, OrderGray, 160, {0, 40, 120, 160}},
                      StepCase{"Gray8HalvesRoundUp", 8, OrderGray, 90, {0, 23, 68, 90}},
                      StepCase{"Bgr24", 24, OrderBgr, 90, {0, 23, 68, 90}},
                      StepCase{"Bgr32KeepsTheFourthSample", 32, OrderBgr, 160, {0, 40, 120, 160}},
                      StepCase{"Gray16", 16, OrderGray, 65535, {0, 16384, 49151, 65535}},
                      StepCase{"Bgr64KeepsTheFourthSample", 64, OrderBgr, 65535, {0, 16384, 49151, 65535}}),
    CaseName<StepCase>);

TEST(FilterBitmap, HorizontalEdgeSmoothsDownTheColumns) {
    // Rows 0, 0, 90 (3 wide): row 1 sees 0 + 0 + 90 down each column, x 4
    // across = 360 / 16 = 22.5 -> 23; row 2 sees 0 + 180 + 90 (the last row
    // repeated) = 270 x 4 / 16 = 67.5 -> 68; row 0 stays 0. The region is not
    // consulted.
    TestBitmap bitmap(3, 3, 8, OrderGray, ViewBottomLeft);
    bitmap.SetPixels({Gray(0), Gray(0), Gray(0), Gray(0), Gray(0), Gray(0), Gray(90), Gray(90), Gray(90)});
    bitmap.SetRegion(PxRect{0, 0, 1, 1});
    ASSERT_EQ(FilterBitmap(bitmap.get(), FilterSmooth3), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(0), Gray(0), Gray(0), Gray(23), Gray(23), Gray(23), Gray(68),
                                                   Gray(68), Gray(68)}));
}

TEST(FilterBitmap, OnePixelAndOneRowPictures) {
    TestBitmap one(1, 1, 8, OrderGray);
    one.SetPixels({Gray(77)});
    ASSERT_EQ(FilterBitmap(one.get(), FilterSmooth3), StatusSuccess);
    EXPECT_EQ(one.Pixels(), std::vector<Pixel>{Gray(77)});
    // One row 0 90 0: the middle keeps 2 x 90 x 4 / 16 = 45, its neighbours
    // 90 x 4 / 16 = 22.5 -> 23.
    TestBitmap row(3, 1, 8, OrderGray);
    row.SetPixels({Gray(0), Gray(90), Gray(0)});
    ASSERT_EQ(FilterBitmap(row.get(), FilterSmooth3), StatusSuccess);
    EXPECT_EQ(row.Pixels(), (std::vector<Pixel>{Gray(23), Gray(45), Gray(23)}));
}

TEST(FilterBitmap, Refusals) {
    TestBitmap bitmap(3, 2, 24, OrderBgr);
    FillPattern(bitmap);
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    EXPECT_EQ(FilterBitmap(bitmap.get(), 5), StatusInvalidParameter);
    EXPECT_EQ(FilterBitmap(nullptr, FilterSmooth3), StatusNullPointer);
    bitmap->structSize = 167;
    EXPECT_EQ(FilterBitmap(bitmap.get(), FilterSmooth3), StatusInvalidStructSize);
    bitmap->structSize = 168;
    EXPECT_EQ(bitmap.StoredBytes(), stored);
    TestBitmap gray32(2, 2, 32, OrderGray);
    EXPECT_EQ(FilterBitmap(gray32.get(), FilterSmooth3), StatusGray32NotSupported);
}

std::function<int32_t(const std::function<void()>&)> SmoothScenario() {
    return [](const std::function<void()>& arm) {
        TestBitmap bitmap(5, 4, 48, OrderBgr);
        FillPattern(bitmap);
        arm();
        return FilterBitmap(bitmap.get(), FilterSmooth3);
    };
}

TEST(FilterBitmap, AllocationAndRowFailures) {
    ExpectAllocationFailures(SmoothScenario());
    ExpectRowFailures(px::testing::RowCall::Open, SmoothScenario());
    ExpectRowFailures(px::testing::RowCall::Begin, SmoothScenario());
    ExpectRowFailures(px::testing::RowCall::Read, SmoothScenario());
    ExpectRowFailures(px::testing::RowCall::Write, SmoothScenario());
}

}  // namespace
}  // namespace px::test
