// Regions: rectangles and masks, clipping and refusals, bounds, area and the
// point test, run lists of rows with several runs, writes limited to the
// region, and regions kept in display coordinates through orientation
// changes and copies.
#include <cstring>

#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// Edges are compared one at a time, so a failure names the edge that is off and still reports the
// others.
void ExpectRect(const PxRect& have, const PxRect& want) {
    EXPECT_EQ(have.left, want.left);
    EXPECT_EQ(have.top, want.top);
    EXPECT_EQ(have.right, want.right);
    EXPECT_EQ(have.bottom, want.bottom);
}

PxRect BoundsOf(const BitmapDescriptor* bitmap) {
    // Starts at -1 so that a rectangle left unwritten cannot pass for real bounds, which the tests
    // expect at 0 or above.
    PxRect rect{-1, -1, -1, -1};
    EXPECT_EQ(GetRegionBounds(bitmap, 0, &rect), StatusSuccess);
    return rect;
}

uint32_t AreaOf(const BitmapDescriptor* bitmap) {
    uint32_t area = 0;
    EXPECT_EQ(GetRegionArea(bitmap, &area), StatusSuccess);
    return area;
}

// A gray mask bitmap of the picture `inside` (display rows, nonzero inside).
TestBitmap MaskOf(const std::vector<std::vector<uint8_t>>& inside, uint32_t perspective = ViewTopLeft) {
    const auto height = static_cast<int32_t>(inside.size());
    const auto width = static_cast<int32_t>(inside[0].size());
    TestBitmap mask(width, height, 8, OrderGray, perspective);
    for (int32_t y = 0; y < height; ++y) {
        // A bottom-up bitmap stores the lowest display row first. With height 3, display row 0
        // goes to stored row 2, so both perspectives show the same picture.
        const int32_t stored = perspective == ViewBottomLeft ? height - 1 - y : y;
        // One byte per pixel at 8 bits. The offset uses bytesPerLine because stored rows may be
        // wider than the pixels in them.
        std::memcpy(static_cast<uint8_t*>(mask->imageData) + stored * mask->bytesPerLine, inside[y].data(), width);
    }
    return mask;
}

// The pixels of the picture that the region holds, by the point test.
std::vector<std::vector<uint8_t>> PointsInRegion(const BitmapDescriptor* bitmap) {
    std::vector<std::vector<uint8_t>> inside(bitmap->height, std::vector<uint8_t>(bitmap->width));
    for (int32_t y = 0; y < bitmap->height; ++y) {
        // The point test takes the row first and the column second. Its answer is reduced to 0 or
        // 1, so results compare directly with pictures made of zeros and ones.
        for (int32_t x = 0; x < bitmap->width; ++x) inside[y][x] = IsPointInRegion(bitmap, y, x) != 0 ? 1 : 0;
    }
    return inside;
}

// The run list ReadRow hands out for one display row.
std::vector<int32_t> RunsOfRow(BitmapDescriptor* bitmap, int32_t row) {
    RowAccess* access = nullptr;
    EXPECT_EQ(OpenRowAccess(bitmap, &access, RowAccessReadOnly), StatusSuccess);
    auto* buffer = static_cast<uint8_t*>(AllocRowBuffer(access));
    int32_t* runs = AllocRunBuffer(access);
    // The count is in integers, not pairs: one run gives 2. It starts at -1, and the max below
    // keeps the vector range valid if ReadRow fails without setting it.
    int32_t count = -1;
    // The region begin is what ties the runs to the region. With BeginRowAccess the access covers
    // the whole bitmap.
    EXPECT_EQ(BeginRegionRowAccess(access), StatusSuccess);
    EXPECT_EQ(ReadRow(access, buffer, row, runs, &count), StatusSuccess);
    // Copied out before the run buffer is freed.
    std::vector<int32_t> list(runs, runs + std::max(count, 0));
    FreeTracked(buffer);
    FreeTracked(runs);
    CloseRowAccess(access);
    return list;
}

// ---- Rectangles -----------------------------------------------------------------------

TEST(RectRegion, BoundsAreaAndPointTest) {
    TestBitmap bitmap(8, 4, 24, OrderBgr);
    EXPECT_EQ(BitmapHasRegion(bitmap.get()), 0);
    bitmap.SetRegion(PxRect{3, 1, 6, 3});
    EXPECT_EQ(BitmapHasRegion(bitmap.get()), 1);
    ExpectRect(BoundsOf(bitmap.get()), PxRect{3, 1, 6, 3});
    PxRect second{};
    ASSERT_EQ(GetRegionRect(bitmap.get(), 0, &second), StatusSuccess);
    ExpectRect(second, PxRect{3, 1, 6, 3});
    // Three columns (3 to 5) times two rows (1 and 2).
    EXPECT_EQ(AreaOf(bitmap.get()), 6u);
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 1, 3), 1);
    // Row 2, column 5 is the last pixel inside. The next two checks step one past it, down and to
    // the right.
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 2, 5), 1);
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 3, 5), 0) << "bottom is exclusive";
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 1, 6), 0) << "right is exclusive";
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 0, 3), 0);
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 1, 2), 0);
}

TEST(RectRegion, IsClippedToTheBitmap) {
    TestBitmap bitmap(5, 4, 8, OrderGray);
    // Reaches over the left, top and bottom edges of the 5 by 4 bitmap. What remains is columns 0
    // to 2 of all four rows, 12 pixels.
    bitmap.SetRegion(PxRect{-2, -1, 3, 10});
    ExpectRect(BoundsOf(bitmap.get()), PxRect{0, 0, 3, 4});
    EXPECT_EQ(AreaOf(bitmap.get()), 12u);
    // Row -1 lay in the requested rectangle but not in the bitmap, so clipping has to take it out.
    EXPECT_EQ(IsPointInRegion(bitmap.get(), -1, 0), 0);
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 3, 2), 1);
}

TEST(RectRegion, EmptyRectanglesAreRefusedAndKeepTheEarlierRegion) {
    TestBitmap bitmap(5, 4, 24, OrderBgr);
    bitmap.SetRegion(PxRect{1, 1, 2, 2});
    // Four ways to be empty: wholly beyond the bitmap, zero width, edges in reverse order, and
    // ending at row 0, which the exclusive bottom leaves above the picture. The first and last
    // become empty only by clipping.
    for (const PxRect empty : {PxRect{10, 10, 12, 12}, PxRect{2, 0, 2, 3}, PxRect{3, 3, 1, 1}, PxRect{0, -5, 5, 0}}) {
        EXPECT_EQ(SetBitmapRegionRect(bitmap.get(), &empty), StatusInvalidParameter);
        // A refused call must not release or change the region already there.
        ExpectRect(BoundsOf(bitmap.get()), PxRect{1, 1, 2, 2});
    }
    const PxRect rect{0, 0, 1, 1};
    EXPECT_EQ(SetBitmapRegionRect(nullptr, &rect), StatusNullPointer);
    EXPECT_EQ(SetBitmapRegionRect(bitmap.get(), nullptr), StatusNullPointer);
    // One less than the accepted size of 168. The right size is put back below, so the bitmap is
    // valid again when it is destroyed.
    bitmap->structSize = 167;
    EXPECT_EQ(SetBitmapRegionRect(bitmap.get(), &rect), StatusInvalidStructSize);
    bitmap->structSize = 168;
}

// Bounds, area, point test and run list must agree that a bitmap without a region is covered
// completely, here 5 * 3 = 15 pixels, while the point test still answers 0 outside the picture.
TEST(Region, WithoutOneTheWholeBitmapCounts) {
    TestBitmap bitmap(5, 3, 24, OrderBgr);
    ExpectRect(BoundsOf(bitmap.get()), PxRect{0, 0, 5, 3});
    EXPECT_EQ(AreaOf(bitmap.get()), 15u);
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 2, 4), 1);
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 3, 0), 0) << "outside the bitmap";
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 0, -1), 0);
    // Even without a region the row comes with a run list: one run over the full width.
    EXPECT_EQ(RunsOfRow(bitmap.get(), 1), (std::vector<int32_t>{0, 5}));
    uint32_t area = 0;
    PxRect rect{};
    EXPECT_EQ(GetRegionArea(nullptr, &area), StatusNullPointer);
    EXPECT_EQ(GetRegionArea(bitmap.get(), nullptr), StatusNullPointer);
    EXPECT_EQ(GetRegionBounds(nullptr, 0, &rect), StatusNullPointer);
    EXPECT_EQ(GetRegionBounds(bitmap.get(), 0, nullptr), StatusNullPointer);
    // The two yes-or-no questions have no status to return, so a null bitmap gets the answer 0,
    // unlike the calls above that report StatusNullPointer.
    EXPECT_EQ(BitmapHasRegion(nullptr), 0);
    EXPECT_EQ(IsPointInRegion(nullptr, 0, 0), 0);
}

TEST(Region, ClearingAndReplacingReleaseTheOldRegion) {
    TestBitmap bitmap(4, 4, 24, OrderBgr);
    // Taken with the bitmap already alive, so the later differences come from the mask bitmap and
    // the regions alone.
    const int64_t before = px::testing::LiveStorageBlocks();
    TestBitmap mask = MaskOf({{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}});
    const int64_t withMaskBitmap = px::testing::LiveStorageBlocks();
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    bitmap.SetRegion(PxRect{0, 0, 2, 2});
    bitmap.SetRegion(PxRect{1, 1, 3, 3});
    // Three regions were set in a row, a mask and two rectangles. One block above the count
    // without a region shows that the first two were released on replacement.
    EXPECT_EQ(px::testing::LiveStorageBlocks(), withMaskBitmap + 1) << "one region at a time";
    ASSERT_EQ(ClearBitmapRegion(bitmap.get()), StatusSuccess);
    EXPECT_EQ(BitmapHasRegion(bitmap.get()), 0);
    EXPECT_EQ(px::testing::LiveStorageBlocks(), withMaskBitmap);
    // Clearing a bitmap that has no region is a success, so callers need not ask first.
    EXPECT_EQ(ClearBitmapRegion(bitmap.get()), StatusSuccess);
    EXPECT_EQ(ClearBitmapRegion(nullptr), StatusNullPointer);
    // Assigning an empty TestBitmap releases the mask's storage, which brings the count back to
    // where it started.
    mask = TestBitmap();
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before);
}

// Two sequences are run under failing allocations: replacing a region by a mask, and setting a
// first rectangle. In both, the state before the call has to survive a failure.
TEST(Region, FailedAllocationsKeepTheEarlierRegion) {
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap bitmap(4, 3, 24, OrderBgr);
        TestBitmap mask = MaskOf({{0, 1, 1, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}});
        bitmap.SetRegion(PxRect{0, 0, 1, 1});
        // Armed after the bitmaps and the first region exist, so the failure falls on setting the
        // mask.
        arm();
        const int32_t status = SetBitmapRegionMask(bitmap.get(), mask.get());
        if (status != StatusSuccess) {
            // The mask would give bounds {0, 0, 4, 3}, so a region that was replaced despite the
            // failure would show here.
            ExpectRect(BoundsOf(bitmap.get()), PxRect{0, 0, 1, 1});
        }
        return status;
    });
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap bitmap(4, 3, 24, OrderBgr);
        const PxRect rect{1, 1, 3, 2};
        arm();
        const int32_t status = SetBitmapRegionRect(bitmap.get(), &rect);
        if (status != StatusSuccess) {
            // There was no earlier region in this sequence, so a failed call must leave none
            // behind.
            EXPECT_EQ(BitmapHasRegion(bitmap.get()), 0);
        }
        return status;
    });
}

// ---- Masks -------------------------------------------------------------------------------

TEST(MaskRegion, NonzeroMaskPixelsAreInside) {
    // The values 7, 1 and 255 count alike: being nonzero decides, not the size of the value.
    const std::vector<std::vector<uint8_t>> inside = {
        {0, 0, 0, 0, 0, 0},
        {0, 7, 0, 0, 1, 0},
        {0, 0, 0, 255, 0, 0},
    };
    // The perspective of the mask differs while the bitmap stays the same. The region follows the
    // picture the mask shows, not the order of its stored rows.
    for (const uint32_t maskPerspective : {uint32_t{ViewTopLeft}, uint32_t{ViewBottomLeft}}) {
        TestBitmap bitmap(6, 3, 24, OrderBgr);
        TestBitmap mask = MaskOf(inside, maskPerspective);
        ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
        // The box spans columns 1 to 4 and rows 1 and 2, eight pixels, but the area below counts
        // the three that are set.
        ExpectRect(BoundsOf(bitmap.get()), PxRect{1, 1, 5, 3});
        EXPECT_EQ(AreaOf(bitmap.get()), 3u);
        const std::vector<std::vector<uint8_t>> want = {{0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0}};
        EXPECT_EQ(PointsInRegion(bitmap.get()), want) << "mask perspective " << maskPerspective;
    }
}

TEST(MaskRegion, AnyStoredFormatServesAsMask) {
    // A one-bit mask: the stored index, not the palette color, decides.
    PxPaletteEntry palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    TestBitmap mask(9, 1, 1, OrderBgr, ViewTopLeft, palette);
    // The highest bit is the leftmost pixel: this byte sets pixels 0 and 7, and the top bit of the
    // next byte sets pixel 8. Going by palette color would pick the opposite pixels, because index
    // 1 is black and index 0 white.
    static_cast<uint8_t*>(mask->imageData)[0] = 0b1000'0001;
    static_cast<uint8_t*>(mask->imageData)[1] = 0b1000'0000;
    // The bitmap has 48 bits per pixel and its mask one: the sizes have to match, the formats do
    // not.
    TestBitmap bitmap(9, 1, 48, OrderBgr);
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    EXPECT_EQ(PointsInRegion(bitmap.get()), (std::vector<std::vector<uint8_t>>{{1, 0, 0, 0, 0, 0, 0, 1, 1}}));

    TestBitmap deep(3, 1, 16, OrderGray);
    const uint16_t words[3] = {0, 0x0100, 0};  // only the high byte of the middle pixel is set
    std::memcpy(deep->imageData, words, sizeof words);
    TestBitmap target(3, 1, 24, OrderBgr);
    ASSERT_EQ(SetBitmapRegionMask(target.get(), deep.get()), StatusSuccess);
    EXPECT_EQ(PointsInRegion(target.get()), (std::vector<std::vector<uint8_t>>{{0, 1, 0}}));
}

TEST(MaskRegion, Refusals) {
    TestBitmap bitmap(4, 2, 24, OrderBgr);
    bitmap.SetRegion(PxRect{0, 0, 1, 1});
    // A mask without a nonzero pixel would give an empty region, which is refused just like an
    // empty rectangle.
    TestBitmap empty = MaskOf({{0, 0, 0, 0}, {0, 0, 0, 0}});
    EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), empty.get()), StatusInvalidParameter);
    // Three columns against the bitmap's four; the shallow mask below has one row against two. A
    // mask is not stretched or padded to fit.
    TestBitmap narrow = MaskOf({{1, 1, 1}, {1, 1, 1}});
    EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), narrow.get()), StatusInvalidParameter);
    TestBitmap shallow = MaskOf({{1, 1, 1, 1}});
    EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), shallow.get()), StatusInvalidParameter);
    EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), nullptr), StatusNullPointer);
    EXPECT_EQ(SetBitmapRegionMask(nullptr, empty.get()), StatusNullPointer);
    // The same mask was refused above for being empty. The different status now shows that the
    // struct size is checked before the pixels are judged.
    empty->structSize = 167;
    EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), empty.get()), StatusInvalidStructSize);
    empty->structSize = 168;
    // After these refusals the region set at the start is still in place.
    ExpectRect(BoundsOf(bitmap.get()), PxRect{0, 0, 1, 1});
}

// ---- Runs and region-limited writes ----------------------------------------------------------

TEST(RegionRuns, RowsHandOutEveryRunInOrder) {
    // The picture has runs touching the left and right edges, single pixels, and a row with
    // nothing in it.
    TestBitmap bitmap(9, 3, 24, OrderBgr);
    TestBitmap mask = MaskOf({
        {1, 1, 0, 1, 0, 0, 1, 1, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 0, 1, 0, 1, 0, 1, 0},
    });
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    EXPECT_EQ(RunsOfRow(bitmap.get(), 0), (std::vector<int32_t>{0, 2, 3, 4, 6, 9}));
    // A row outside the region is still read with success and hands out a list with no entries.
    EXPECT_EQ(RunsOfRow(bitmap.get(), 1), (std::vector<int32_t>{}));
    EXPECT_EQ(RunsOfRow(bitmap.get(), 2), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // The rectangle replaces the mask completely: row 0, which had three runs, now has none.
    bitmap.SetRegion(PxRect{2, 1, 5, 2});
    EXPECT_EQ(RunsOfRow(bitmap.get(), 0), (std::vector<int32_t>{}));
    EXPECT_EQ(RunsOfRow(bitmap.get(), 1), (std::vector<int32_t>{2, 5}));
}

// Row 0 is written without caller runs and row 1 with them, so the region alone and the region
// together with a run list are both covered.
TEST(RegionRuns, RegionBeginWritesOnlyInsideAndCallerRunsNarrowIt) {
    const std::vector<std::vector<uint8_t>> inside = {{1, 1, 0, 1, 0, 1, 1}, {0, 1, 1, 1, 1, 1, 0}};
    TestBitmap bitmap(7, 2, 8, OrderGray);
    TestBitmap mask = MaskOf(inside);
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    RowAccess* access = nullptr;
    ASSERT_EQ(OpenRowAccess(bitmap.get(), &access, RowAccessReadWrite), StatusSuccess);
    ASSERT_EQ(BeginRegionRowAccess(access), StatusSuccess);
    std::vector<uint8_t> row(7, 90);
    // A null run list with count 0 means no further limit: the region's own runs decide, and
    // columns 2 and 4 keep their 0.
    ASSERT_EQ(WriteRow(access, row.data(), 0, nullptr, 0), StatusSuccess);
    // Row 1 with the caller's runs [0, 3) and [5, 7): only their overlap with the region.
    const int32_t runs[4] = {0, 3, 5, 7};
    // The region holds [1, 6) in this row. Overlapped with the caller's runs that leaves [1, 3)
    // and [5, 6), so columns 1, 2 and 5 are written.
    ASSERT_EQ(WriteRow(access, row.data(), 1, runs, 4), StatusSuccess);
    CloseRowAccess(access);
    const std::vector<Pixel> pixels = bitmap.Pixels();
    const std::vector<std::vector<uint8_t>> written = {{1, 1, 0, 1, 0, 1, 1}, {0, 1, 1, 0, 0, 1, 0}};
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 7; ++x) {
            EXPECT_EQ(pixels[y * 7 + x], Gray(written[y][x] != 0 ? 90 : 0)) << x << "," << y;
        }
    }
}

TEST(RegionRuns, PlainBeginWritesTheWholeRowOrTheCallersRuns) {
    TestBitmap bitmap(5, 1, 24, OrderBgr);
    // Column 0 is the whole region, and the caller's run below leaves it out. A region applied by
    // mistake would therefore change the result.
    bitmap.SetRegion(PxRect{0, 0, 1, 1});
    RowAccess* access = nullptr;
    ASSERT_EQ(OpenRowAccess(bitmap.get(), &access, RowAccessReadWrite), StatusSuccess);
    ASSERT_EQ(BeginRowAccess(access), StatusSuccess);
    PxRect rect{};
    ASSERT_EQ(GetRowAccessRect(access, &rect), StatusSuccess);
    // After the plain begin the access covers the full bitmap, although a smaller region is set.
    ExpectRect(rect, PxRect{0, 0, 5, 1});
    std::vector<uint8_t> row(15, 30);
    // One run over columns 3 and 4. Both lie outside the region and are written all the same,
    // while column 0 inside it stays 0.
    const int32_t runs[2] = {3, 5};
    ASSERT_EQ(WriteRow(access, row.data(), 0, runs, 2), StatusSuccess);
    CloseRowAccess(access);
    EXPECT_EQ(bitmap.Pixels(),
              (std::vector<Pixel>{Bgr(0, 0, 0), Bgr(0, 0, 0), Bgr(0, 0, 0), Bgr(30, 30, 30), Bgr(30, 30, 30)}));
}

// ---- Orientation and copies ------------------------------------------------------------------

// Writes 200 to every sample through a region begin.
void WriteThroughRegion(BitmapDescriptor* bitmap) {
    RowAccess* access = nullptr;
    ASSERT_EQ(OpenRowAccess(bitmap, &access, RowAccessReadWrite), StatusSuccess);
    ASSERT_EQ(BeginRegionRowAccess(access), StatusSuccess);
    // The row size is asked of the open access, so the helper works for the 8-bit and the 24-bit
    // bitmaps alike.
    std::vector<uint8_t> row(GetRowAccessRowBytes(access), 200);
    // Goes over the full height, not the region's rows. A row without region pixels must be
    // accepted and left as it was.
    for (int32_t y = 0; y < bitmap->height; ++y) ASSERT_EQ(WriteRow(access, row.data(), y, nullptr, 0), StatusSuccess);
    CloseRowAccess(access);
}

TEST(RegionPerspective, RegionsSpeakDisplayCoordinatesInBothPerspectives) {
    // The picture differs from top to bottom: row 0 holds column 0, row 3 holds columns 1 and 2. A
    // region that failed to follow the turned rows would land on the wrong pixels.
    const std::vector<std::vector<uint8_t>> inside = {{1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 1, 1}};
    std::vector<Pixel> want;
    for (const auto& row : inside) {
        for (const uint8_t in : row) want.push_back(in != 0 ? Bgr(200, 200, 200) : Bgr(0, 0, 0));
    }
    for (const uint32_t perspective : {uint32_t{ViewTopLeft}, uint32_t{ViewBottomLeft}}) {
        TestBitmap bitmap(3, 4, 24, OrderBgr, perspective);
        TestBitmap mask = MaskOf(inside);
        ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
        EXPECT_EQ(PointsInRegion(bitmap.get()), inside);
        // Row 3 is the lowest display row in both perspectives, though a bottom-up bitmap stores
        // it first.
        EXPECT_EQ(RunsOfRow(bitmap.get(), 3), (std::vector<int32_t>{1, 3}));
        // Turning the stored rows around keeps the region on the same pixels of the picture.
        const uint32_t other = perspective == ViewTopLeft ? ViewBottomLeft : ViewTopLeft;
        // The first argument is null, and it is the given bitmap itself that has its rows turned,
        // as the checks after it read from it.
        ASSERT_EQ(ChangeBitmapViewPerspective(nullptr, bitmap.get(), 168, other, 0), StatusSuccess);
        EXPECT_EQ(PointsInRegion(bitmap.get()), inside);
        ExpectRect(BoundsOf(bitmap.get()), PxRect{0, 0, 3, 4});
        // Writing after the turn checks that row access uses the adjusted region too, not just the
        // point test and the bounds.
        WriteThroughRegion(bitmap.get());
        EXPECT_EQ(bitmap.Pixels(), want) << "perspective " << perspective;
    }
}

TEST(RegionPerspective, RectRegionOfABottomUpBitmapCoversTheTopRows) {
    TestBitmap bitmap(2, 3, 8, OrderGray, ViewBottomLeft);
    bitmap.SetRegion(PxRect{0, 0, 2, 1});
    WriteThroughRegion(bitmap.get());
    // The top row of the picture is the last stored row.
    const auto* stored = static_cast<const uint8_t*>(bitmap->imageData);
    // Display row 0 of three is stored row 2. Stored row 0 is the bottom of the picture, outside
    // the region, and keeps its 0.
    EXPECT_EQ(stored[2 * bitmap->bytesPerLine], 200);
    EXPECT_EQ(stored[0], 0);
}

TEST(RegionCopy, CopyBitmapCopiesTheRegion) {
    // The source is bottom-up and the mask top-down, so the copy has to carry over a region set
    // across two perspectives.
    TestBitmap source(4, 2, 24, OrderBgr, ViewBottomLeft);
    const std::vector<std::vector<uint8_t>> inside = {{0, 1, 0, 1}, {1, 0, 0, 0}};
    TestBitmap mask = MaskOf(inside);
    ASSERT_EQ(SetBitmapRegionMask(source.get(), mask.get()), StatusSuccess);
    BitmapDescriptor copy{};
    ASSERT_EQ(CopyBitmap(&copy, source.get(), 168), StatusSuccess);
    EXPECT_EQ(PointsInRegion(&copy), inside);
    // The box covers the entire copy, since column 0 is set in row 1 and column 3 in row 0. The
    // area of 3 below shows that the mask itself was copied and not just its bounds.
    ExpectRect(BoundsOf(&copy), PxRect{0, 0, 4, 2});
    EXPECT_EQ(AreaOf(&copy), 3u);
    source.SetRegion(PxRect{2, 0, 3, 1});  // the copy keeps its own
    EXPECT_EQ(PointsInRegion(&copy), inside);
    WriteThroughRegion(&copy);
    // The write went through the copy, so a source that is still 0 in all eight pixels shows that
    // the two do not share pixel storage.
    EXPECT_EQ(source.Pixels(), std::vector<Pixel>(8, Bgr(0, 0, 0)));
    // The copy is a bare descriptor without a TestBitmap around it, so it has to be freed by hand.
    FreeBitmap(&copy);
}

}  // namespace
}  // namespace px::test
