// Adding bitmaps: every mode at 8 bits, 16 bits and 16-bit signed worked by
// hand, the combined area (sizes, the region rule), mixed kinds, the
// caller's list and bitmaps left as they were (orientation included) on
// success and on every failure, check order, allocation and row failures,
// and the same bytes on several threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FastPathTestSupport.h"
#include "harness/Harness.h"
#include "pxcolor_arithmetic.h"

namespace px::test {
namespace {

// A list of the records, destroyed with the object (the images stay the bitmaps').
class List {
  public:
    // Index -1 puts each record at the end, so the list keeps the order of the vector. That order
    // matters: the first bitmap sets the result's size, format and orientation. Failures are
    // reported with EXPECT because a gtest ASSERT returns from the function, which a constructor
    // does not allow.
    explicit List(const std::vector<BitmapDescriptor*>& bitmaps) {
        EXPECT_EQ(CreateBitmapList(&list_), StatusSuccess);
        for (BitmapDescriptor* b : bitmaps) EXPECT_EQ(InsertBitmapListItem(list_, -1, b), StatusSuccess);
    }
    ~List() { DestroyBitmapList(list_); }
    PxBitmapList* get() const { return list_; }

  private:
    PxBitmapList* list_ = nullptr;
};

// The result record, released at the end.
struct Result {
    // Starts zeroed, which the calls under test take as a result that owns nothing yet. The
    // destructor also runs after a failed call, when the record has been left empty.
    BitmapDescriptor record{};
    ~Result() { FreeBitmap(&record); }
    BitmapDescriptor* get() { return &record; }
};

// The height follows from the number of values, so their count must be a multiple of the width: 16
// values at width 4 make a 4 x 4 bitmap. The signed flag changes no stored bits; negative samples
// are passed as their 16-bit patterns, see S().
TestBitmap GrayOf(int32_t bits, const std::vector<uint16_t>& values, int32_t width, bool isSigned = false) {
    TestBitmap bitmap(width, static_cast<int32_t>(values.size()) / width, bits, OrderGray);
    std::vector<Pixel> pixels;
    for (uint16_t v : values) pixels.push_back(Gray(v));
    bitmap.SetPixels(pixels);
    if (isSigned) bitmap->flags |= FlagSignedSamples;
    return bitmap;
}

// The pixels of a record the test does not own.
std::vector<Pixel> PixelsOf(const BitmapDescriptor& record) {
    // Reads through the row access, so the values are samples and do not depend on row padding. If
    // the access cannot be opened, the empty vector makes the caller's comparison with the wanted
    // pixels fail.
    std::vector<Pixel> pixels;
    RowAccess* access = nullptr;
    // OpenRowAccess takes a non-const record, so it gets a copy of the descriptor. The copy shares
    // the image with the original and must not be freed here.
    BitmapDescriptor copy = record;
    if (OpenRowAccess(&copy, &access, RowAccessReadOnly) != StatusSuccess) return pixels;
    const int32_t samples = GetRowAccessSamples(access);
    const int32_t bits = GetRowAccessBits(access);
    std::vector<uint8_t> row(GetRowAccessRowBytes(access));
    for (int32_t y = 0; y < record.height; ++y) {
        EXPECT_EQ(ReadRow(access, row.data(), y, nullptr, nullptr), StatusSuccess);
        for (int32_t x = 0; x < record.width; ++x) {
            Pixel p{};
            for (int32_t c = 0; c < samples; ++c) {
                if (bits == 16) {
                    // The row buffer is made of bytes, hence memcpy instead of a cast to 16-bit
                    // samples. With 3 samples per pixel, sample 2 of pixel 1 has index 5 and
                    // starts at byte 10. Samples the format does not have stay 0 from the
                    // initialisation of p.
                    std::memcpy(&p.samples[c], row.data() + 2 * (x * samples + c), 2);
                } else {
                    p.samples[c] = row[x * samples + c];
                }
            }
            pixels.push_back(p);
        }
    }
    CloseRowAccess(access);
    return pixels;
}

// Takes the first sample of each pixel, which is the whole level for gray; for a color record it
// would drop the other channels.
std::vector<uint16_t> GrayValuesOf(const BitmapDescriptor& record) {
    std::vector<uint16_t> values;
    for (const Pixel& p : PixelsOf(record)) values.push_back(p.samples[0]);
    return values;
}

// Looks at the image pointer, the ownership flag and the width only. The record size is left out
// on purpose of the test: the calls fill it in even when they fail, as ChecksInOrder shows.
bool IsEmpty(const BitmapDescriptor& record) {
    return record.imageData == nullptr && (record.flags & FlagAllocated) == 0 && record.width == 0;
}

// ---- The kernels by hand ---------------------------------------------------------------

struct KernelCase {
    const char* name;
    int32_t bits;  // 8 or 16 (gray)
    // Sets FlagSignedSamples on the inputs. It changes the arithmetic at 16 bits only; the last
    // case of the table pins that for 8 bits.
    bool isSigned;
    uint32_t mode;
    std::vector<uint32_t> weights;               // empty: none given
    std::vector<std::vector<uint16_t>> samples;  // per bitmap, two pixels each
    // The two result pixels, with signed values as 16-bit patterns like the inputs.
    std::vector<uint16_t> want;
};

class AddKernelTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(AddKernelTest, SamplesByHand) {
    const KernelCase& c = GetParam();
    std::vector<TestBitmap> bitmaps;
    std::vector<BitmapDescriptor*> records;
    // The bitmaps are all stored before any address is taken. A growing vector moves its elements,
    // so a pointer collected during this loop could be left dangling.
    for (const auto& values : c.samples) bitmaps.push_back(GrayOf(c.bits, values, 2, c.isSigned));
    for (TestBitmap& b : bitmaps) records.push_back(b.get());
    List list(records);
    Result result;
    // Every mode goes through the weighted call, the unweighted ones with a null weight array. Two
    // cases also give a weighted mode no weights and expect the plain sum and the plain average.
    const int32_t status = Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(),
                                                 c.weights.empty() ? nullptr : c.weights.data(), c.mode);
    ASSERT_EQ(status, StatusSuccess);
    EXPECT_EQ(GrayValuesOf(result.record), c.want);
}

// Gives the bit pattern of a signed sample in the unsigned type the tables use: S(-7) is 65529 and
// S(-32768) is 32768.
constexpr uint16_t S(int32_t v) { return static_cast<uint16_t>(static_cast<int16_t>(v)); }

// Several cases fix where the rounding happens. Weighted sums truncate each term before adding: in
// WordWeightedSum 3 x 250 / 100 gives 7 and 3 x 33 / 100 gives 0, so 7, while one division of the
// total 849 would give 8. Averages divide once at the end: (255 + 255 + 254) / 3 = 254. Signed
// division goes toward zero, so -151 + 3 = -148 where rounding down would give -149. The signed
// sum depends on the order of the list, since it stops at the top limit instead of returning to
// 20000.
INSTANTIATE_TEST_SUITE_P(
    Hand, AddKernelTest,
    ::testing::Values(
        KernelCase{"SumSaturates", 8, false, AddModeSum, {}, {{200, 10}, {100, 20}}, {255, 30}},
        KernelCase{"Average", 8, false, AddModeAverage, {}, {{200, 10}, {100, 21}}, {150, 15}},
        KernelCase{"AverageOfThree", 8, false, AddModeAverage, {}, {{1, 255}, {1, 255}, {2, 254}}, {1, 254}},
        // 201 x 50 / 100 = 100 (100.5 truncated), 99 x 50 / 100 = 49 (49.5).
        KernelCase{"WeightedSumHalves", 8, false, AddModeWeightedSum, {50, 50}, {{201, 0}, {99, 255}}, {149, 127}},
        KernelCase{"WeightedSumSaturates", 8, false, AddModeWeightedSum, {300, 1}, {{100, 85}, {1, 99}}, {255, 255}},
        // (10 x 1 + 20 x 3) / 4 = 17.5 and (255 + 765) / 4 = 255.
        KernelCase{"WeightedAverage", 8, false, AddModeWeightedAverage, {1, 3}, {{10, 255}, {20, 255}}, {17, 255}},
        KernelCase{"WeightedAverageWithoutWeightsAverages",
                   8,
                   false,
                   AddModeWeightedAverage,
                   {},
                   {{200, 3}, {100, 4}},
                   {150, 3}},
        KernelCase{"WeightedSumWithoutWeightsSums", 8, false, AddModeWeightedSum, {}, {{200, 3}, {100, 4}}, {255, 7}},
        KernelCase{"WordSum", 16, false, AddModeSum, {}, {{60000, 1}, {10000, 2}}, {65535, 3}},
        KernelCase{"WordAverage", 16, false, AddModeAverage, {}, {{60000, 65535}, {10001, 65534}}, {35000, 65534}},
        KernelCase{"WordWeightedSum", 16, false, AddModeWeightedSum, {250, 33}, {{20000, 3}, {50000, 3}}, {65535, 7}},
        // (1000 x 7 + 3 x 1) / 8 = 875.375.
        KernelCase{
            "WordWeightedAverage", 16, false, AddModeWeightedAverage, {7, 1}, {{1000, 0}, {3, 65535}}, {875, 8191}},
        // 30000 + 10000 passes 32767: the sum stops there, -20000 is not added.
        KernelCase{"SignedSumStopsAtTheTop",
                   16,
                   true,
                   AddModeSum,
                   {},
                   {{30000, 5}, {10000, S(-7)}, {S(-20000), 1}},
                   {32767, S(-1)}},
        KernelCase{
            "SignedSumEndsAtTheBottom", 16, true, AddModeSum, {}, {{S(-30000), 1}, {S(-10000), 1}}, {S(-32768), 2}},
        // (-3 + 0) / 2 = -1.5, toward zero -1; (-32768 - 32768) / 2.
        KernelCase{
            "SignedAverage", 16, true, AddModeAverage, {}, {{S(-3), S(-32768)}, {0, S(-32768)}}, {S(-1), S(-32768)}},
        // -101 x 150 / 100 = -151.5 -> -151; 7 x 50 / 100 = 3.5 -> 3.
        KernelCase{"SignedWeightedSum", 16, true, AddModeWeightedSum, {150, 50}, {{S(-101), 0}, {7, 0}}, {S(-148), 0}},
        // (-201 + 0) / 2 = -100.5 -> -100; (-100 + 3 x 200) / 4 = 125.
        KernelCase{
            "SignedWeightedAverage", 16, true, AddModeWeightedAverage, {1, 1}, {{S(-201), 1}, {0, 2}}, {S(-100), 1}},
        KernelCase{"SignedWeightedAverageUneven",
                   16,
                   true,
                   AddModeWeightedAverage,
                   {1, 3},
                   {{S(-100), 0}, {200, 0}},
                   {125, 0}},
        // 8-bit samples keep unsigned arithmetic whatever the flag says.
        KernelCase{"ByteSamplesOfASignedBitmap", 8, true, AddModeSum, {}, {{200, 1}, {100, 2}}, {255, 3}}),
    CaseName<KernelCase>);

// A single term goes through the whole path, so the pixels must come out equal, but in an image of
// the result's own. The pointer check rules out a record that merely points at the caller's image,
// and FlagAllocated marks the image as one that FreeBitmap has to release.
TEST(AddBitmaps, OneBitmapInSumModeIsACopy) {
    TestBitmap bitmap(3, 2, 24, OrderBgr);
    bitmap.SetPixels({Bgr(1, 2, 3), Bgr(4, 5, 6), Bgr(7, 8, 9), Bgr(10, 11, 12), Bgr(13, 14, 15), Bgr(255, 0, 128)});
    List list({bitmap.get()});
    Result result;
    ASSERT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusSuccess);
    EXPECT_NE(result.record.imageData, bitmap->imageData);
    EXPECT_NE(result.record.flags & FlagAllocated, 0u);
    EXPECT_EQ(PixelsOf(result.record), bitmap.Pixels());
}

// The shared area is 2 x 1, the smaller width by the smaller height, while the result keeps the 3
// x 2 size of the first bitmap. Inside it 20 + 250 is cut at 255; the other four pixels are the
// first bitmap's, not sums with zero.
TEST(AddBitmaps, DifferentSizesCombineOnlyTheSharedArea) {
    TestBitmap big(3, 2, 24, OrderBgr);
    big.SetPixels(
        {Bgr(10, 10, 10), Bgr(20, 20, 20), Bgr(30, 30, 30), Bgr(40, 40, 40), Bgr(50, 50, 50), Bgr(60, 60, 60)});
    TestBitmap small(2, 1, 24, OrderBgr);
    small.SetPixels({Bgr(1, 2, 3), Bgr(200, 250, 100)});
    List list({big.get(), small.get()});
    Result result;
    ASSERT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusSuccess);
    EXPECT_EQ(PixelsOf(result.record), (std::vector<Pixel>{Bgr(11, 12, 13), Bgr(220, 255, 120), Bgr(30, 30, 30),
                                                           Bgr(40, 40, 40), Bgr(50, 50, 50), Bgr(60, 60, 60)}));
}

// With the region (1, 1)-(3, 3) on the first of two 4 x 4 bitmaps: rows 1
// and 2; columns 1 and 2 at 8 bits, 0 to 2 at 16 bits.
TEST(AddBitmaps, RegionRuleByDepth) {
    for (const int32_t bits : {8, 16}) {
        TestBitmap first = GrayOf(bits, std::vector<uint16_t>(16, 10), 4);
        TestBitmap second = GrayOf(bits, std::vector<uint16_t>(16, 5), 4);
        // The right and bottom edges are exclusive, which is why the rectangle covers rows and
        // columns 1 and 2.
        first.SetRegion({1, 1, 3, 3});
        List list({first.get(), second.get()});
        Result result;
        ASSERT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusSuccess);
        std::vector<uint16_t> want(16, 10);
        for (int32_t y = 1; y <= 2; ++y) {
            // Only the left edge differs between the depths. At 8 bits the sum starts at the
            // region's column 1; at 16 bits it starts at column 0 and still ends at the region's
            // right edge. The rows are limited in the same way for both.
            for (int32_t x = bits == 8 ? 1 : 0; x <= 2; ++x) want[y * 4 + x] = 15;
        }
        EXPECT_EQ(GrayValuesOf(result.record), want) << bits << " bits";
        EXPECT_NE(BitmapHasRegion(&result.record), 0) << "the result keeps the first bitmap's region";
    }
}

TEST(AddBitmaps, GrayAmongColorGivesItsLevelToEveryChannel) {
    TestBitmap color(2, 1, 32, OrderBgr);
    // The fourth samples 77 and 66 must reach the result as they are: the gray level is added to
    // the three color channels only. In the second pixel 250 + 7 is cut at 255.
    color.SetPixels({Bgr(10, 20, 30, 77), Bgr(250, 0, 1, 66)});
    TestBitmap gray = GrayOf(8, {100, 7}, 2);
    List list({color.get(), gray.get()});
    Result result;
    ASSERT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusSuccess);
    EXPECT_EQ(PixelsOf(result.record), (std::vector<Pixel>{Bgr(110, 120, 130, 77), Bgr(255, 7, 8, 66)}));

    // The same two bitmaps in the other order. The first one decides the kind of the result, and a
    // gray result has no room for color, so the call is refused and leaves no image behind.
    List grayFirst({gray.get(), color.get()});
    Result refused;
    EXPECT_EQ(Px_AddBitmaps(refused.get(), PX_BITMAP_RECORD_SIZE, grayFirst.get(), AddModeSum),
              StatusInvalidBitmapKind);
    EXPECT_TRUE(IsEmpty(refused.record));
}

TEST(AddBitmaps, MixedDepths) {
    // 48 with 24 bits: 8-bit samples, the deep result's combined samples
    // written as value x 257.
    TestBitmap deep(1, 1, 48, OrderBgr);
    // At 8 bits the first sample counts as its high byte, 100, and the low 5 is lost. 100 + 50 =
    // 150 is then stored as 150 x 257 = 38550. The last channel is 255 + 1, cut at 255, and 255 x
    // 257 is again 65535.
    deep.SetPixels({Bgr(100 * 256 + 5, 0, 65535)});
    TestBitmap shallow(1, 1, 24, OrderBgr);
    shallow.SetPixels({Bgr(50, 3, 1)});
    {
        List list({deep.get(), shallow.get()});
        Result result;
        ASSERT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusSuccess);
        EXPECT_EQ(PixelsOf(result.record), (std::vector<Pixel>{Bgr(150 * 257, 3 * 257, 65535)}));
    }
    // 64 with 48 bits: 16-bit samples, the result's fourth sample kept.
    TestBitmap four(1, 1, 64, OrderBgr);
    // Here the deep bitmap is added at its full 25605, including the 5 that was dropped beside the
    // 24-bit one. The third channel, 3000 + 65535, is cut at 65535.
    four.SetPixels({Bgr(1000, 2000, 3000, 4444)});
    List list({four.get(), deep.get()});
    Result result;
    ASSERT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusSuccess);
    EXPECT_EQ(PixelsOf(result.record), (std::vector<Pixel>{Bgr(1000 + 25605, 2000, 65535, 4444)}));
}

// ---- The caller's bitmaps -------------------------------------------------------------------

struct Snapshot {
    // The bytes are a copy of their own, but the record is a plain copy of the descriptor that
    // still points at the bitmap's image. Comparing records therefore also notices an image that
    // was swapped for another with the same contents.
    std::vector<uint8_t> bytes;
    BitmapDescriptor record;
};

// Must be called after the last change to the bitmap, region and flags included, since
// ExpectUnchanged compares the whole descriptor.
Snapshot Take(TestBitmap& bitmap) { return {bitmap.StoredBytes(), *bitmap}; }

void ExpectUnchanged(TestBitmap& bitmap, const Snapshot& before, const std::string& where) {
    EXPECT_EQ(bitmap.StoredBytes(), before.bytes) << where;
    // Compares the descriptor byte for byte, so orientation, region, flags and pointers are all
    // covered without naming the fields.
    EXPECT_EQ(std::memcmp(bitmap.get(), &before.record, sizeof(BitmapDescriptor)), 0) << where;
}

// A bottom-up bitmap three times in the list (once as the first): the sum is the same as
// for the pictures seen, and every bitmap and the list are as before.
TEST(AddBitmaps, CallerBitmapsAndListStayAsTheyWere) {
    // The bottom-up picture counts three times: 3 x 1 + 10 = 13 for the first pixel and 3 x 4 + 40
    // = 52 for the last. Mixing up the row order of either bitmap would pair 1 with 30 instead of
    // 10.
    TestBitmap up(2, 2, 24, OrderBgr, ViewBottomLeft);
    up.SetPixels({Bgr(1, 1, 1), Bgr(2, 2, 2), Bgr(3, 3, 3), Bgr(4, 4, 4)});
    TestBitmap top(2, 2, 24, OrderBgr);
    top.SetPixels({Bgr(10, 10, 10), Bgr(20, 20, 20), Bgr(30, 30, 30), Bgr(40, 40, 40)});
    const Snapshot upBefore = Take(up), topBefore = Take(top);
    // The same record address appears three times, so a change made to it for one entry and not
    // undone would show up in the other entries or in the final comparison.
    List list({up.get(), up.get(), top.get(), up.get()});
    Result result;
    ASSERT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusSuccess);
    EXPECT_EQ(PixelsOf(result.record),
              (std::vector<Pixel>{Bgr(13, 13, 13), Bgr(26, 26, 26), Bgr(39, 39, 39), Bgr(52, 52, 52)}));
    // The result takes the orientation of the first bitmap, even though a top-down one is in the
    // list.
    EXPECT_EQ(result.record.viewPerspective, static_cast<uint32_t>(ViewBottomLeft));
    ExpectUnchanged(up, upBefore, "bottom-up bitmap");
    ExpectUnchanged(top, topBefore, "top-down bitmap");
    uint32_t count = 0;
    ASSERT_EQ(GetBitmapListCount(list.get(), &count), StatusSuccess);
    ASSERT_EQ(count, 4u);
    BitmapDescriptor item{};
    // Index 3 is the last entry, counted from zero. The call fills a separate record, which shares
    // the image of the bottom-up bitmap and so is not freed here.
    ASSERT_EQ(GetBitmapListItem(list.get(), 3, &item, PX_BITMAP_RECORD_SIZE), StatusSuccess);
    EXPECT_EQ(std::memcmp(&item, up.get(), sizeof item), 0);
}

TEST(AddBitmaps, ResultOwningAnImageIsReplaced) {
    TestBitmap a = GrayOf(8, {1, 2}, 2);
    List list({a.get()});
    Result result;
    // Gives the result an image of a different size and format first. Width 2 and the gray values
    // afterwards show that nothing of the 9 x 9 color image is carried over.
    ASSERT_EQ(
        AllocateBitmap(result.get(), PX_BITMAP_RECORD_SIZE, 0, 9, 9, 24, OrderBgr, nullptr, ViewTopLeft, nullptr, 0),
        StatusSuccess);
    ASSERT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusSuccess);
    EXPECT_EQ(result.record.width, 2);
    EXPECT_EQ(GrayValuesOf(result.record), (std::vector<uint16_t>{1, 2}));
}

// ---- Checks --------------------------------------------------------------------------------

TEST(AddBitmaps, ChecksInOrder) {
    // Most of these calls break more than one rule at once, so the status tells which check comes
    // first. The order pinned here is record size, null result, 32-bit gray result, null list,
    // empty list, and then the checks of the worker on mode and weights.
    TestBitmap a = GrayOf(8, {1, 2}, 2);
    List list({a.get()});
    List empty({});
    Result result;
    EXPECT_EQ(Px_AddBitmaps(nullptr, 167, list.get(), AddModeSum), StatusInvalidStructSize);
    EXPECT_EQ(Px_AddBitmaps(nullptr, PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusNullPointer);
    // A zero size in the record itself is not an error. The null list in the same call shows that
    // the refusal of 32-bit gray comes before the check of the list.
    result.record.structSize = 0;
    result.record.order = OrderGray;
    result.record.bitsPerPixel = 32;
    EXPECT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, nullptr, AddModeSum), StatusGray32NotSupported);
    EXPECT_EQ(result.record.structSize, static_cast<uint32_t>(PX_BITMAP_RECORD_SIZE)) << "set before the checks";
    // Clears the 32-bit gray format, which would otherwise hide the null list check that follows.
    result.record = BitmapDescriptor{};
    EXPECT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, nullptr, AddModeSum), StatusNullPointer);
    EXPECT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, empty.get(), AddModeSum), StatusInvalidParameter);
    // Unknown modes are found by the worker: the result is left empty.
    for (const uint32_t mode : {0u, 3u, 4u}) {
        EXPECT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), mode), StatusInvalidParameter);
        EXPECT_TRUE(IsEmpty(result.record)) << mode;
    }
    EXPECT_EQ(Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), nullptr, 5),
              StatusInvalidParameter);
    // One weight of 0 makes the total 0. The average would have to divide by it and is refused;
    // the weighted sum divides by the fixed 100, so the same weight is valid there and turns every
    // sample into 0.
    const uint32_t zero[1] = {0};
    EXPECT_EQ(Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), zero, AddModeWeightedAverage),
              StatusInvalidParameter);
    EXPECT_TRUE(IsEmpty(result.record)) << "a total weight of 0 leaves the result empty";
    EXPECT_EQ(Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), zero, AddModeWeightedSum),
              StatusSuccess);
    EXPECT_EQ(GrayValuesOf(result.record), (std::vector<uint16_t>{0, 0}));
}

// Writing the result would replace the image of a bitmap that is still to be read. The call must
// notice that the result record is one of the listed ones and refuse before it touches the record
// or the image.
TEST(AddBitmaps, ResultSharedWithTheListIsRefused) {
    TestBitmap a = GrayOf(8, {1, 2}, 2);
    TestBitmap b = GrayOf(8, {3, 4}, 2);
    const Snapshot before = Take(b);
    List list({a.get(), b.get()});
    EXPECT_EQ(Px_AddBitmaps(b.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusInvalidParameter);
    ExpectUnchanged(b, before, "the refused result record");
}

// ---- Failures ----------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    int32_t bits;
    uint32_t order;
    uint32_t mode;
};

class AddFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Each failing run leaves the result empty and the bitmaps as they were.
int32_t RunAdd(const FailureCase& c, const std::function<void()>& arm) {
    // The inputs take many paths in one run: a bottom-up first bitmap with a region, listed twice,
    // and a second one with fewer rows. A failure at any step must still leave both bitmaps
    // exactly as they were.
    TestBitmap a(3, 3, c.bits, c.order, ViewBottomLeft);
    TestBitmap b(3, 2, c.bits, c.order);
    a.SetRegion({0, 1, 2, 3});
    const Snapshot aBefore = Take(a), bBefore = Take(b);
    List list({a.get(), b.get(), a.get()});
    const uint32_t weights[3] = {10, 20, 30};
    Result result;
    // Armed only now, so that the injected failure hits the call under test and not the building
    // of the bitmaps and the list.
    arm();
    const int32_t status = Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), weights, c.mode);
    // Success is allowed too, since not every run has to meet the injected failure. The caller's
    // bitmaps are compared in either case.
    if (status != StatusSuccess) {
        EXPECT_TRUE(IsEmpty(result.record));
    }
    ExpectUnchanged(a, aBefore, "first bitmap");
    ExpectUnchanged(b, bBefore, "second bitmap");
    return status;
}

// The harness receives the status of each run, while RunAdd itself checks what the run left
// behind. That is why arm is passed through instead of being called here.
TEST_P(AddFailureTest, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunAdd(GetParam(), arm); });
}

TEST_P(AddFailureTest, RowFailuresPassThrough) {
    // Opening, beginning, reading and writing are failed separately, because each leaves a
    // different amount of work to undo.
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunAdd(GetParam(), arm); });
    }
}

// The three cases cover 8-bit color, 16-bit gray and a palette format, each with another mode. The
// weights that RunAdd passes are also given to the plain average.
INSTANTIATE_TEST_SUITE_P(Paths, AddFailureTest,
                         ::testing::Values(FailureCase{"Color", 24, OrderBgr, AddModeWeightedSum},
                                           FailureCase{"Gray16", 16, OrderGray, AddModeWeightedAverage},
                                           FailureCase{"Palette", 4, OrderBgr, AddModeAverage}),
                         CaseName<FailureCase>);

// ---- The fast sums ------------------------------------------------------------------------

// One bitmap holding every byte value, weighted alone: each sample is
// v x w / 100 truncated, cut at 255, for every weight the 16-bit lanes take
// and a few beyond.
TEST(AddBitmapsFast, WeightedTermsOfEveryValue) {
    std::vector<uint16_t> values;
    for (uint32_t v = 0; v < 256; ++v) values.push_back(uint16_t(v));
    TestBitmap bitmap = GrayOf(8, values, 16);
    List list({bitmap.get()});
    std::vector<uint32_t> weights;
    for (uint32_t w = 0; w <= 300; ++w) weights.push_back(w);
    // 25500 is the weight at which the value 1 reaches 255 exactly, and 25600 the one at which it
    // gives 256 and has to be cut. The last is the largest 32-bit weight, where a product such as
    // 2 x w no longer fits in 32 bits.
    for (const uint32_t w : {25500u, 25600u, 4294967295u}) weights.push_back(w);
    for (const uint32_t weight : weights) {
        Result result;
        ASSERT_EQ(Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), &weight, AddModeWeightedSum),
                  StatusSuccess);
        const std::vector<uint16_t> after = GrayValuesOf(result.record);
        for (uint32_t v = 0; v < 256; ++v) {
            // The product is formed in 64 bits, because 255 times the largest weight overflows 32.
            // The division comes before the cut: 201 x 50 / 100 gives 100.
            const uint64_t want = std::min<uint64_t>(uint64_t{v} * weight / 100, 255);
            // ASSERT stops at the first wrong sample; there are 304 weights with 256 values each.
            ASSERT_EQ(after[v], want) << "v=" << v << " w=" << weight;
        }
    }
}

// The byte sums a bitmap at a time against the reference a sample at a time.
TEST(AddBitmapsFast, SumsGiveThePlainBytes) {
    std::vector<TestBitmap> bitmaps;
    for (const int32_t bits : {24, 32, 24}) bitmaps.push_back(fast::CubeBitmap(bits, 85));
    bitmaps.push_back(GrayOf(8, std::vector<uint16_t>(4096 * 64, 77), 4096));
    std::vector<BitmapDescriptor*> records;
    for (TestBitmap& b : bitmaps) records.push_back(b.get());
    List list(records);
    // Weights below and far above 100: with 257 the value 99 gives 254 and 100 is cut at 255, with
    // 40000 every value but 0 is cut. The plain sum gets the same array.
    const uint32_t weights[4] = {30, 257, 40000, 99};
    for (const uint32_t mode : {uint32_t{AddModeSum}, uint32_t{AddModeWeightedSum}}) {
        Result fastResult, plainResult;
        ASSERT_EQ(Px_AddWeightedBitmaps(fastResult.get(), PX_BITMAP_RECORD_SIZE, list.get(), weights, mode),
                  StatusSuccess);
        {
            // Turns the fast paths off for as long as the object lives. The inner block ends that
            // before the next mode, whose first run needs them on.
            fast::FastPaths off(false);
            ASSERT_EQ(Px_AddWeightedBitmaps(plainResult.get(), PX_BITMAP_RECORD_SIZE, list.get(), weights, mode),
                      StatusSuccess);
        }
        const size_t bytes = size_t(fastResult.record.bytesPerLine) * fastResult.record.height;
        // Equal sizes have to be certain before memcmp, which would otherwise read past the
        // smaller image. Row padding is part of the comparison.
        ASSERT_EQ(bytes, size_t(plainResult.record.bytesPerLine) * plainResult.record.height);
        EXPECT_EQ(std::memcmp(fastResult.record.imageData, plainResult.record.imageData, bytes), 0) << "mode " << mode;
    }
}

// Fast against plain paths over every stored format of the first bitmap:
// odd widths, other sizes and formats beside it, a region, bottom-up rows,
// every mode with weights on both sides of the 16-bit lanes' limits. The
// stored bytes (padding included) and the palette must be the same.
struct FastCase {
    const char* name;
    bool region;
    bool bottomUp;
    bool mixed;   // a 24-bit and an 8-bit gray bitmap of other sizes beside it
    bool shared;  // a second record of the first image, bottom-up
};

// Writes the stored bytes directly, row padding included, so that padding the two paths treat
// differently shows in the result. The product alone repeats every 256 bytes; the shifted index
// varies the pattern from one 128-byte stretch to the next. Different seeds keep the bitmaps
// apart.
void FillStored(TestBitmap& bitmap, uint32_t seed) {
    auto* bytes = static_cast<uint8_t*>(bitmap->imageData);
    for (int32_t i = 0; i < bitmap->bytesPerLine * bitmap->height; ++i) bytes[i] = uint8_t((i * 37 + seed) ^ (i >> 7));
}

// Holds copies of the image and the palette, because the result record is released when AddBoth
// returns.
struct Outcome {
    int32_t status;
    std::vector<uint8_t> bytes;
    std::vector<PxPaletteEntry> palette;
};

// Makes one run, with the fast paths on or off as asked; the caller compares two of them. After a
// failure both vectors stay empty.
Outcome AddBoth(PxBitmapList* list, const uint32_t* weights, uint32_t mode, bool fastPaths) {
    fast::FastPaths paths(fastPaths);
    Result result;
    Outcome o{Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list, weights, mode), {}, {}};
    if (o.status == StatusSuccess) {
        const auto* bytes = static_cast<const uint8_t*>(result.record.imageData);
        o.bytes.assign(bytes, bytes + size_t(result.record.bytesPerLine) * result.record.height);
        // Only some formats have a palette, so a null pointer here is normal and leaves the vector
        // empty.
        if (result.record.palette != nullptr) {
            o.palette.assign(result.record.palette, result.record.palette + result.record.colorCount);
        }
    }
    return o;
}

class AddFastFormatTest : public ::testing::TestWithParam<Format> {};

TEST_P(AddFastFormatTest, FastAndPlainGiveTheSameBytes) {
    const Format& format = GetParam();
    const FastCase cases[] = {
        {"whole", false, false, false, false},         {"region", true, false, false, false},
        {"bottom-up", true, true, false, false},       {"mixed", true, false, true, false},
        {"mixed bottom-up", false, true, true, false}, {"shared image", false, false, false, true}};
    for (const FastCase& c : cases) {
        // 37 pixels do not fill whole groups of 4, 8 or 16, so code that works on such groups has
        // a remainder at the end of the row. In the mixed cases the shared area is 29 x 19, set by
        // the width of the third bitmap and the height of the second, and its width also cuts the
        // region's right edge at 30.
        TestBitmap first(format, 37, 23, c.bottomUp ? uint32_t{ViewBottomLeft} : uint32_t{ViewTopLeft});
        TestBitmap second(format, c.mixed ? 41 : 37, c.mixed ? 19 : 23);
        TestBitmap third(c.mixed ? 29 : 37, c.mixed ? 25 : 23, c.mixed ? 8 : format.bitsPerPixel,
                         c.mixed ? uint32_t{OrderGray} : format.order);
        FillStored(first, 1);
        FillStored(second, 2);
        FillStored(third, 3);
        if (c.region) first.SetRegion({3, 2, 30, 19});
        // A second descriptor for the same image, seen the other way up. The image belongs to
        // first, so this record is never freed and must not outlive it.
        BitmapDescriptor sharedRecord = *first;
        sharedRecord.viewPerspective = ViewBottomLeft;
        std::vector<BitmapDescriptor*> records{first.get(), second.get(), c.shared ? &sharedRecord : third.get()};
        List list(records);
        const Snapshot before = Take(first);
        // 255 x 257 is exactly 65535, the largest product that fits in 16 bits, and 255 x 30000 is
        // far beyond it. With the small weights no product exceeds 25500.
        const uint32_t weights[3] = {70, 257, 30000};
        const uint32_t smallWeights[3] = {99, 100, 31};
        for (const uint32_t mode : {uint32_t{AddModeAverage}, uint32_t{AddModeSum}, uint32_t{AddModeWeightedAverage},
                                    uint32_t{AddModeWeightedSum}}) {
            for (const uint32_t* w : {weights, smallWeights}) {
                const Outcome fastOutcome = AddBoth(list.get(), w, mode, true);
                const Outcome plainOutcome = AddBoth(list.get(), w, mode, false);
                const std::string where =
                    std::string(c.name) + ", mode " + std::to_string(mode) + ", weights " + std::to_string(w[0]);
                // The two paths must agree on the status, whatever it is. A combination that both
                // refuse passes with empty outcomes.
                ASSERT_EQ(fastOutcome.status, plainOutcome.status) << where;
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole images.
                EXPECT_TRUE(fastOutcome.bytes == plainOutcome.bytes) << where;
                ASSERT_EQ(fastOutcome.palette.size(), plainOutcome.palette.size()) << where;
                for (size_t i = 0; i < fastOutcome.palette.size(); ++i) {
                    EXPECT_EQ(std::memcmp(&fastOutcome.palette[i], &plainOutcome.palette[i], sizeof(PxPaletteEntry)), 0)
                        << where << ", palette entry " << i;
                }
            }
        }
        // Checked once after all modes and weights, so a change made by any of the runs is caught.
        ExpectUnchanged(first, before, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AddFastFormatTest, ::testing::ValuesIn(AllFormats()), FormatName);

// A 24-bit sum in place: outside the region's rows and columns the result is
// the first bitmap's bytes, padding included; inside, the byte sums.
TEST(AddBitmapsFast, InPlaceResultKeepsTheFirstBitmapOutsideTheArea) {
    TestBitmap first(5, 3, 24, OrderBgr);
    TestBitmap second(4, 3, 24, OrderBgr);
    FillStored(first, 9);
    for (int32_t y = 0; y < 3; ++y) {
        // Sets the 12 pixel bytes of each row, 4 pixels of 3 bytes, to 1, so every byte inside the
        // area must grow by exactly one.
        std::memset(static_cast<uint8_t*>(second->imageData) + y * second->bytesPerLine, 1, 12);
    }
    // The region reaches to column 5, but the second bitmap ends at 4, so the fifth pixel of each
    // row has to stay as it was.
    first.SetRegion({1, 1, 5, 3});
    List list({first.get(), second.get()});
    Result result;
    ASSERT_EQ(Px_AddBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), AddModeSum), StatusSuccess);
    // Rows 1 and 2, pixels 1 to 3 (the shared width is 4): bytes 3 to 11.
    std::vector<uint8_t> want = first.StoredBytes();
    for (int32_t y = 1; y < 3; ++y) {
        for (int32_t b = 3; b < 12; ++b) {
            uint8_t& v = want[y * first->bytesPerLine + b];
            // v + 1 is computed as int, so 255 becomes 256 and is cut back to 255 instead of
            // wrapping to 0.
            v = uint8_t(std::min(v + 1, 255));
        }
    }
    const auto* bytes = static_cast<const uint8_t*>(result.record.imageData);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + want.size()), want);
}

// ---- Threads ---------------------------------------------------------------------------------

// With the fast paths (rows in place, SIMD sums) and without.
TEST(AddBitmapsThreads, SameBytesOnEveryThreadCount) {
    std::vector<TestBitmap> bitmaps;
    std::vector<BitmapDescriptor*> records;
    for (int32_t k = 0; k < 3; ++k) {
        // The middle bitmap is bottom-up, so its rows are stored in the opposite order to those of
        // the result. 301 rows do not divide evenly by 2, 3 or 8, which makes equal shares
        // impossible for those thread counts.
        TestBitmap bitmap(97, 301, 24, OrderBgr, k == 1 ? ViewBottomLeft : ViewTopLeft);
        auto* bytes = static_cast<uint8_t*>(bitmap->imageData);
        for (int32_t i = 0; i < bitmap->bytesPerLine * bitmap->height; ++i) bytes[i] = uint8_t(i * (7 + k) + k);
        bitmaps.push_back(std::move(bitmap));
    }
    for (TestBitmap& b : bitmaps) records.push_back(b.get());
    List list(records);
    // The weights add up to 145 percent, so bright samples are cut and darker ones are not.
    const uint32_t weights[3] = {70, 30, 45};
    std::vector<uint8_t> reference;
    for (const bool fastPaths : {true, false}) {
        for (const int32_t threads : {1, 2, 3, 7, 8}) {
            fast::FastPaths paths(fastPaths);
            ASSERT_EQ(SetThreadCount(threads), StatusSuccess);
            Result result;
            ASSERT_EQ(
                Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.get(), weights, AddModeWeightedSum),
                StatusSuccess);
            const auto* bytes = static_cast<const uint8_t*>(result.record.imageData);
            const std::vector<uint8_t> stored(bytes, bytes + result.record.bytesPerLine * result.record.height);
            // The first run, one thread with the fast paths on, becomes the reference. The other
            // nine must match it, which compares the thread counts with each other and the fast
            // paths with the plain ones.
            if (reference.empty()) {
                reference = stored;
            } else {
                EXPECT_EQ(stored, reference) << threads << " threads, fast paths " << fastPaths;
            }
        }
    }
    // The thread count outlasts the loop, so it is set to one again for the tests that follow.
    SetThreadCount(1);
}

}  // namespace
}  // namespace px::test
