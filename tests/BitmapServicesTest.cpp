// Bitmap services: tracked memory, bitmap records (allocation, release,
// copies, stored rows, palettes, single pixels, lookup tables, orientation,
// depth conversion, filling, color counts), per-thread settings and the
// helpers (rounded multiply-divide, rectangles).
#include <cmath>
#include <cstring>
#include <thread>

#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// Bytes of a stored row: pixels of `bits` (12-bit pixels take 16), padded to 4 bytes.
int32_t PaddedRowBytes(int32_t width, int32_t bitsPerPixel) {
    // Adding 31 before dividing rounds up to whole 32-bit words. Five 12-bit pixels take 80 bits,
    // (80 + 31) / 32 = 3 words, so 12 bytes; five 24-bit pixels take 120 bits, 4 words, so 16
    // bytes.
    const int32_t bits = bitsPerPixel == 12 ? 16 : bitsPerPixel;
    return (width * bits + 31) / 32 * 4;
}

// Takes the record's raw bytes, pointers and padding included, so that comparing two snapshots
// shows a write to any field. Pointers compare as addresses: a change in the memory they point to
// is not seen.
std::vector<uint8_t> RecordBytes(const BitmapDescriptor& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes, bytes + sizeof record);
}

// A record full of a recognizable pattern, to see that a refusal leaves it alone.
BitmapDescriptor PatternRecord() {
    // The pointer fields hold the pattern as well, so this record must not reach FreeBitmap until
    // a successful call has filled it. The size field is made valid, which leaves the argument
    // under test as the only reason for a refusal.
    BitmapDescriptor record;
    std::memset(&record, 0xA5, sizeof record);
    record.structSize = PX_BITMAP_RECORD_SIZE;
    return record;
}

// After an allocating call: releases what a success made, or checks that a
// failure left the record as it was.
int32_t ReleaseOrExpectUntouched(BitmapDescriptor* record, const std::vector<uint8_t>& before, int32_t status) {
    // Callers pass the allocating call itself as the status argument. It has run by the time this
    // body starts, and the record comes by pointer, so the body sees what the call left behind.
    // The snapshot has to be taken before that.
    if (status == StatusSuccess) {
        FreeBitmap(record);
    } else {
        EXPECT_EQ(RecordBytes(*record), before);
    }
    return status;
}

// Returns a copy, so a snapshot taken before a call stays as it was when the call changes the
// palette.
std::vector<PxPaletteEntry> PaletteOf(const BitmapDescriptor& bitmap) {
    return std::vector<PxPaletteEntry>(bitmap.palette, bitmap.palette + bitmap.colorCount);
}

// The sizes are compared first, which keeps memcmp inside both vectors. The reserved byte of an
// entry counts too, not just its three colors.
bool SameEntries(const std::vector<PxPaletteEntry>& a, const std::vector<PxPaletteEntry>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PxPaletteEntry)) == 0;
}

// ---- Tracked memory ----------------------------------------------------------------

TEST(TrackedMemory, LiveCountFollowsAllocationsAndReleases) {
    // Counts are compared with this starting value, not with zero, because blocks made elsewhere
    // may still be live.
    const int64_t before = px::testing::LiveTrackedBlocks();
    void* a = AllocTracked(4, 8);
    void* b = AllocTrackedBlock(10, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(a, 1, 32);  // the whole block is usable
    std::memset(b, 2, 10);
    EXPECT_EQ(px::testing::LiveTrackedBlocks(), before + 2);
    FreeTracked(a);
    EXPECT_EQ(px::testing::LiveTrackedBlocks(), before + 1);
    FreeTracked(b);
    // Releasing null is accepted and must not lower the count, which the check below would show.
    FreeTracked(nullptr);
    EXPECT_EQ(px::testing::LiveTrackedBlocks(), before);
}

// A tracked block remembers where it was requested, and the listing of live blocks gives that
// place as file and line. The entry has to vanish once the block is released.
TEST(TrackedMemory, LiveBlocksNameTheirSourcePosition) {
    // Taken once and passed in by hand, so the expected line is the line of this statement and not
    // that of the allocation below it.
    const SourceLocation here = SourceLocation::current();
    void* block = AllocTracked(3, 1, here);
    ASSERT_NE(block, nullptr);
    // The path is spelled as the listing prints it, so moving or renaming this file means changing
    // this string.
    const std::string position = "tests/BitmapServicesTest.cpp:" + std::to_string(here.line());
    EXPECT_NE(px::testing::DescribeLiveTrackedBlocks().find(position), std::string::npos);
    FreeTracked(block);
    EXPECT_EQ(px::testing::DescribeLiveTrackedBlocks().find(position), std::string::npos);
}

// A request for zero bytes, through either factor, is not a failure: it gives a block that must be
// released like others. Null is left to mean that the allocation failed.
TEST(TrackedMemory, ZeroSizeRequestGivesAValidBlock) {
    void* a = AllocTracked(0, 4);
    void* b = AllocTracked(7, 0);
    void* c = AllocTrackedBlock(0, 1);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(c, nullptr);
    // Both blocks are live at this point, so they can't share an address even though neither has
    // any bytes.
    EXPECT_NE(a, c);
    FreeTracked(a);
    FreeTracked(b);
    FreeTracked(c);
}

// The product has to be checked in more than 32 bits. Cut to 32 bits, 0x10000 x 0x10000 becomes 0
// and 0x80000001 x 2 becomes 2, and the caller would get a tiny block for a huge request.
TEST(TrackedMemory, ProductBeyondThirtyTwoBitsGivesNull) {
    const int64_t before = px::testing::LiveTrackedBlocks();
    EXPECT_EQ(AllocTracked(0x10000, 0x10000), nullptr);  // exactly 2^32
    EXPECT_EQ(AllocTracked(0x80000001u, 2), nullptr);
    EXPECT_EQ(AllocTracked(UINT32_MAX, UINT32_MAX), nullptr);
    EXPECT_EQ(AllocTrackedBlock(0x40000000u, 4), nullptr);
    EXPECT_EQ(px::testing::LiveTrackedBlocks(), before);
}

// FailAllocation(n) makes the nth allocation after the call fail, once, and later ones succeed
// again. AllocTracked and AllocTrackedBlock share the one counter.
TEST(TrackedMemory, ArmedFailureHitsTheNthAllocationOnly) {
    px::testing::FailAllocation(2);
    void* first = AllocTracked(1, 1);
    void* second = AllocTracked(1, 1);
    void* third = AllocTrackedBlock(1, 1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // Reading the record also clears it, so a test that needs the answer twice has to keep it in a
    // variable.
    EXPECT_TRUE(px::testing::AllocationFailureHappened());
    EXPECT_FALSE(px::testing::AllocationFailureHappened()) << "the record is cleared once read";
    FreeTracked(first);
    FreeTracked(third);

    // Storage blocks count as allocations too.
    px::testing::FailAllocation(1);
    BitmapDescriptor bitmap{};
    EXPECT_EQ(AllocateBitmap(&bitmap, 168, 1, 2, 2, 24, OrderBgr, nullptr, ViewTopLeft, nullptr, 0), StatusNoMemory);
    EXPECT_TRUE(px::testing::AllocationFailureHappened());

    px::testing::FailAllocation(1);
    // Zero takes back a failure that was armed but not yet used. Without this, the next allocation
    // would fail, in this test or a later one.
    px::testing::FailAllocation(0);  // disarmed
    void* fourth = AllocTracked(1, 1);
    EXPECT_NE(fourth, nullptr);
    EXPECT_FALSE(px::testing::AllocationFailureHappened());
    FreeTracked(fourth);
}

// The counter moves when an allocation is asked for, not when it succeeds: the oversized request
// below gets null and still counts, which makes two.
TEST(TrackedMemory, AllocationCountCountsAttempts) {
    const uint64_t before = px::testing::AllocationCount();
    void* block = AllocTracked(1, 1);
    EXPECT_EQ(AllocTracked(0x10000, 0x10000), nullptr);
    EXPECT_EQ(px::testing::AllocationCount(), before + 2);
    FreeTracked(block);
}

// The handle is not the address of the data: LockGlobalMemory gives the address, and the handle
// goes to unlock and free. These blocks are counted by LiveStorageBlocks, apart from the tracked
// ones.
TEST(GlobalMemory, BlocksAreLockedWrittenAndReleased) {
    const int64_t before = px::testing::LiveStorageBlocks();
    void* handle = AllocGlobalMemory(16);
    ASSERT_NE(handle, nullptr);
    auto* values = static_cast<int32_t*>(LockGlobalMemory(handle));
    ASSERT_NE(values, nullptr);
    for (int i = 0; i < 4; ++i) values[i] = i * 11;
    EXPECT_EQ(values[3], 33);
    EXPECT_EQ(UnlockGlobalMemory(handle), StatusSuccess);
    // Unlocking ends the access but keeps the block, so it is still counted until
    // FreeGlobalMemory.
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before + 1);
    EXPECT_EQ(FreeGlobalMemory(handle), StatusSuccess);
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before);
    EXPECT_EQ(UnlockGlobalMemory(nullptr), StatusNullPointer);
    // The armed failure reaches this kind of memory as well; the request that just succeeded now
    // gives null.
    px::testing::FailAllocation(1);
    EXPECT_EQ(AllocGlobalMemory(16), nullptr);
}

// The fill starts at offset 1 and covers 3 bytes, so the bytes on both sides show that it stays
// within its range.
TEST(Bytes, FillAndCopy) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FillBytes(bytes + 1, 0xEE, 3);
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 8)), (std::vector<uint8_t>{1, 0xEE, 0xEE, 0xEE, 5, 6, 7, 8}));
    CopyBytes(bytes + 2, bytes, 4);  // overlapping ranges copy as if through a buffer
    // Index 4 is the telling one. The source was 1, EE, EE, EE, so it must be EE; a simple forward
    // loop would already have overwritten index 2 and would put 1 there.
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 8)), (std::vector<uint8_t>{1, 0xEE, 1, 0xEE, 0xEE, 0xEE, 7, 8}));
    // Null pointers are accepted when the length is zero.
    FillBytes(nullptr, 0, 0);
    CopyBytes(nullptr, nullptr, 0);
}

// ---- AllocateBitmap --------------------------------------------------------------

class AllocateFormat : public ::testing::TestWithParam<Format> {};

// Runs once for each format and in both orientations. The record starts full of the pattern, so a
// field that the call forgets to set keeps a pattern value and fails its check.
TEST_P(AllocateFormat, FillsTheRecordForTheFormat) {
    const Format& format = GetParam();
    for (const uint32_t perspective : {uint32_t{ViewTopLeft}, uint32_t{ViewBottomLeft}}) {
        BitmapDescriptor bitmap = PatternRecord();
        ASSERT_EQ(
            AllocateBitmap(&bitmap, 168, 1, 5, 3, format.bitsPerPixel, format.order, nullptr, perspective, nullptr, 0),
            StatusSuccess);
        EXPECT_EQ(bitmap.structSize, 168u);
        EXPECT_NE(bitmap.imageData, nullptr);
        EXPECT_EQ(bitmap.width, 5);
        EXPECT_EQ(bitmap.height, 3);
        EXPECT_EQ(bitmap.bitsPerPixel, format.bitsPerPixel);
        EXPECT_EQ(bitmap.bytesPerLine, PaddedRowBytes(5, format.bitsPerPixel));
        // An exact comparison, so no flag other than FlagAllocated may be set on a new bitmap.
        EXPECT_EQ(bitmap.flags, uint32_t{FlagAllocated});
        EXPECT_EQ(bitmap.viewPerspective, perspective);
        EXPECT_EQ(bitmap.order, format.order);
        EXPECT_EQ(bitmap.highBit, -1);
        EXPECT_EQ(bitmap.lookupTable, nullptr);
        EXPECT_EQ(bitmap.region, nullptr);
        if (format.bitsPerPixel <= 8) {
            // Palette formats (8-bit gray too) start from a gray ramp.
            const uint32_t entries = 1u << format.bitsPerPixel;
            ASSERT_EQ(bitmap.colorCount, entries);
            ASSERT_NE(bitmap.palette, nullptr);
            for (uint32_t i = 0; i < entries; ++i) {
                // The ramp spreads the entries evenly from 0 to 255. With 2 bits that is 0, 85,
                // 170, 255; with 4 bits the step is 17; with 8 bits each entry equals its index.
                const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
                EXPECT_EQ(bitmap.palette[i].blue, level);
                EXPECT_EQ(bitmap.palette[i].green, level);
                EXPECT_EQ(bitmap.palette[i].red, level);
            }
        } else {
            EXPECT_EQ(bitmap.colorCount, 0u);
            EXPECT_EQ(bitmap.palette, nullptr);
        }
        const auto* bytes = static_cast<const uint8_t*>(bitmap.imageData);
        // Covers all three stored rows with their padding. ASSERT stops at the first bad byte, so
        // one failure does not print a message for each byte.
        for (int32_t i = 0; i < bitmap.bytesPerLine * 3; ++i) ASSERT_EQ(bytes[i], 0) << "a new image is black";
        FreeBitmap(&bitmap);
    }
}

// Data given by the caller is taken as stored rows: padded, in memory order and not flipped, even
// though this bitmap is bottom-up.
TEST_P(AllocateFormat, CopiesTheCallersStoredRows) {
    const Format& format = GetParam();
    const int32_t rowBytes = PaddedRowBytes(3, format.bitsPerPixel);
    std::vector<uint8_t> data(static_cast<size_t>(rowBytes) * 2);
    // The step of 29 is odd, so no value comes twice within 256 bytes, and a shifted or swapped
    // row shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29 + 3);
    BitmapDescriptor bitmap{};
    ASSERT_EQ(AllocateBitmap(&bitmap, 168, 128, 3, 2, format.bitsPerPixel, format.order, nullptr, ViewBottomLeft,
                             data.data(), static_cast<uint32_t>(data.size())),
              StatusSuccess);
    EXPECT_EQ(std::memcmp(bitmap.imageData, data.data(), data.size()), 0);
    // The bytes are equal but the storage is not the caller's, so the vector may go away while the
    // bitmap lives on.
    EXPECT_NE(bitmap.imageData, static_cast<void*>(data.data()));
    FreeBitmap(&bitmap);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, AllocateFormat, ::testing::ValuesIn(AllFormats()), FormatName);

// Depth 0 is accepted with memory kind 0 and gives an 8-bit gray bitmap, whatever order was
// passed. The refusal table below has the same depth with memory kind 1, which is turned down.
TEST(AllocateBitmap, ShortGrayFormAndGray32) {
    BitmapDescriptor gray{};
    ASSERT_EQ(AllocateBitmap(&gray, 168, 0, 3, 1, 0, OrderRgb, nullptr, ViewTopLeft, nullptr, 0), StatusSuccess);
    EXPECT_EQ(gray.bitsPerPixel, 8);
    EXPECT_EQ(gray.order, uint32_t{OrderGray});
    EXPECT_EQ(gray.colorCount, 256u);
    EXPECT_EQ(IsGrayscaleBitmap(&gray), 1);
    FreeBitmap(&gray);

    BitmapDescriptor gray32{};
    ASSERT_EQ(AllocateBitmap(&gray32, 168, 1, 3, 1, 32, OrderGray, nullptr, ViewTopLeft, nullptr, 0), StatusSuccess);
    // Three samples of 4 bytes each, which needs no padding.
    EXPECT_EQ(gray32.bytesPerLine, 12);
    FreeBitmap(&gray32);
}

TEST(AllocateBitmap, PaletteIsCopiedForColorPaletteFormats) {
    // The entry's fields come in the order blue, green, red, reserved, so the first entry here has
    // blue 1 and red 3. Two bits per pixel make four entries.
    PxPaletteEntry palette[4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
    TestBitmap bitmap(2, 2, 2, OrderBgr, ViewTopLeft, palette);
    ASSERT_NE(bitmap->palette, palette);
    EXPECT_TRUE(SameEntries(PaletteOf(*bitmap), std::vector<PxPaletteEntry>(palette, palette + 4)));
    palette[0].blue = 99;  // the bitmap holds its own copy
    EXPECT_EQ(bitmap->palette[0].blue, 1);

    // An 8-bit gray bitmap always starts from the identity gray palette.
    std::vector<PxPaletteEntry> colors(256, PxPaletteEntry{0, 0, 255, 0});
    // The palette passed in is pure red throughout. Reading 200 in both red and blue at entry 200
    // shows that it was set aside for the ramp.
    TestBitmap gray(2, 2, 8, OrderGray, ViewTopLeft, colors.data());
    EXPECT_EQ(gray->palette[200].red, 200);
    EXPECT_EQ(gray->palette[200].blue, 200);
}

// One refused call. The rows below start from valid arguments, a 4 x 4 bitmap of 24 bits in most
// of them, and spoil what the name says, so the status can be traced to that argument.
struct AllocateRefusal {
    const char* name;
    // Passes null in place of the record. The record then can't change, and only the status check
    // has meaning.
    bool nullRecord;
    uint32_t structSize;
    uint32_t memoryKind;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t order;
    uint32_t perspective;
    // Zero also means that a null data pointer is passed, so that the size check on the data does
    // not come into play.
    uint32_t dataSize;  // with data when nonzero
    int32_t status;
};

class AllocateRefused : public ::testing::TestWithParam<AllocateRefusal> {};

// A refusal has to come before anything is written or kept: the record's bytes and the number of
// live storage blocks must both be the same afterwards.
TEST_P(AllocateRefused, AnswersItsStatusAndLeavesTheRecordAlone) {
    const AllocateRefusal& c = GetParam();
    BitmapDescriptor record = PatternRecord();
    const std::vector<uint8_t> before = RecordBytes(record);
    std::vector<uint8_t> data(c.dataSize, 7);
    const int64_t kernelBefore = px::testing::LiveStorageBlocks();
    EXPECT_EQ(
        AllocateBitmap(c.nullRecord ? nullptr : &record, c.structSize, c.memoryKind, c.width, c.height, c.bitsPerPixel,
                       c.order, nullptr, c.perspective, c.dataSize != 0 ? data.data() : nullptr, c.dataSize),
        c.status);
    EXPECT_EQ(RecordBytes(record), before);
    EXPECT_EQ(px::testing::LiveStorageBlocks(), kernelBefore);
}

// The statuses stand here as plain numbers, so a change in the value of a status constant would
// show. In the last two rows the sizes overflow: INT32_MAX pixels of 64 bits exceed 32 bits in one
// row, while 2^20 pixels make a row of 2^23 bytes that fits and an image of 2^43 bytes that does
// not.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllocateRefused,
    ::testing::Values(AllocateRefusal{"NullRecord", true, 168, 1, 4, 4, 24, OrderBgr, ViewTopLeft, 0, -814},
                      AllocateRefusal{"StructSize167", false, 167, 1, 4, 4, 24, OrderBgr, ViewTopLeft, 0, -789},
                      AllocateRefusal{"MemoryKind2", false, 168, 2, 4, 4, 24, OrderBgr, ViewTopLeft, 0, -13},
                      AllocateRefusal{"WidthZero", false, 168, 1, 0, 4, 24, OrderBgr, ViewTopLeft, 0, -13},
                      AllocateRefusal{"WidthNegative", false, 168, 1, -3, 4, 24, OrderBgr, ViewTopLeft, 0, -13},
                      AllocateRefusal{"HeightZero", false, 168, 1, 4, 0, 24, OrderBgr, ViewTopLeft, 0, -13},
                      AllocateRefusal{"Depth3", false, 168, 1, 4, 4, 3, OrderBgr, ViewTopLeft, 0, -13},
                      AllocateRefusal{"Depth40", false, 168, 1, 4, 4, 40, OrderBgr, ViewTopLeft, 0, -13},
                      AllocateRefusal{"DepthZeroNotGrayForm", false, 168, 1, 4, 4, 0, OrderBgr, ViewTopLeft, 0, -13},
                      AllocateRefusal{"Order3", false, 168, 1, 4, 4, 24, 3, ViewTopLeft, 0, -13},
                      AllocateRefusal{"Gray24", false, 168, 1, 4, 4, 24, OrderGray, ViewTopLeft, 0, -13},
                      AllocateRefusal{"Gray4", false, 168, 1, 4, 4, 4, OrderGray, ViewTopLeft, 0, -13},
                      AllocateRefusal{"Perspective0", false, 168, 1, 4, 4, 24, OrderBgr, 0, 0, -13},
                      AllocateRefusal{"Perspective2", false, 168, 1, 4, 4, 24, OrderBgr, 2, 0, -13},
                      // 4 rows of 12 bytes need 48 bytes.
                      AllocateRefusal{"DataTooShort", false, 168, 1, 4, 4, 24, OrderBgr, ViewTopLeft, 47, -13},
                      AllocateRefusal{"RowTooWide", false, 168, 1, INT32_MAX, 1, 64, OrderBgr, ViewTopLeft, 0, -13},
                      AllocateRefusal{"ImageTooLarge", false, 168, 1, 1 << 20, 1 << 20, 64, OrderBgr, ViewTopLeft, 0,
                                      -13}),
    [](const ::testing::TestParamInfo<AllocateRefusal>& info) { return std::string(info.param.name); });

TEST(AllocateBitmap, OutOfMemoryLeavesTheRecordAlone) {
    // A 4-bit bitmap needs a palette as well as an image, so there is more than one thing to get
    // before the record may be written.
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        BitmapDescriptor record = PatternRecord();
        const std::vector<uint8_t> before = RecordBytes(record);
        // The snapshot has to be made before arm(), so that only the call under test runs after
        // it.
        arm();
        return ReleaseOrExpectUntouched(
            &record, before, AllocateBitmap(&record, 168, 1, 4, 4, 4, OrderBgr, nullptr, ViewTopLeft, nullptr, 0));
    });
}

// ---- FreeBitmap, InitBitmap -----------------------------------------------------------

TEST(FreeBitmap, ReleasesEverythingTheLibraryMadeAndResetsTheRecord) {
    // The bitmap gets all four parts that a record can hold: image, palette, region and lookup
    // table. Releasing it must bring the count of storage blocks back to this value.
    const int64_t before = px::testing::LiveStorageBlocks();
    BitmapDescriptor bitmap{};
    ASSERT_EQ(AllocateBitmap(&bitmap, 168, 1, 4, 4, 8, OrderBgr, nullptr, ViewTopLeft, nullptr, 0), StatusSuccess);
    const PxRect rect{1, 1, 3, 3};
    ASSERT_EQ(SetBitmapRegionRect(&bitmap, &rect), StatusSuccess);
    const uint32_t table[3] = {0, 1, 2};
    ASSERT_EQ(SetBitmapLookupTable(&bitmap, table, 3, 1), StatusSuccess);
    EXPECT_GT(px::testing::LiveStorageBlocks(), before);
    EXPECT_EQ(FreeBitmap(&bitmap), StatusSuccess);
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before);
    // The record stays usable after its release. It keeps its size field and loses its pointers,
    // which is why the second FreeBitmap below is accepted and finds nothing to do.
    EXPECT_EQ(bitmap.structSize, 168u);
    EXPECT_EQ(bitmap.imageData, nullptr);
    EXPECT_EQ(bitmap.palette, nullptr);
    EXPECT_EQ(bitmap.lookupTable, nullptr);
    EXPECT_EQ(bitmap.region, nullptr);
    EXPECT_EQ(bitmap.flags & FlagAllocated, 0u);
    EXPECT_EQ(BitmapHasRegion(&bitmap), 0);
    EXPECT_EQ(FreeBitmap(&bitmap), StatusSuccess) << "an empty record frees nothing";
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before);
}

// The image, palette and table are attached by hand after InitBitmap, so FlagAllocated is not set
// and they remain the caller's. FreeBitmap may only forget them.
TEST(FreeBitmap, NeverReleasesTheCallersOwnStorage) {
    std::vector<uint8_t> image(16, 0x5A);
    std::vector<PxPaletteEntry> palette(4, PxPaletteEntry{1, 2, 3, 4});
    std::vector<uint32_t> table(8, 9);
    BitmapDescriptor bitmap{};
    ASSERT_EQ(InitBitmap(&bitmap, 168, 4, 4, 8), StatusSuccess);
    bitmap.imageData = image.data();
    bitmap.palette = palette.data();
    bitmap.colorCount = 4;
    bitmap.lookupTable = table.data();
    bitmap.lookupTableLength = 8;
    const PxRect rect{0, 0, 2, 2};
    ASSERT_EQ(SetBitmapRegionRect(&bitmap, &rect), StatusSuccess);  // the region is the library's
    // Counted after the region exists, so its release shows as one block less.
    const int64_t before = px::testing::LiveStorageBlocks();
    EXPECT_EQ(FreeBitmap(&bitmap), StatusSuccess);
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before - 1) << "only the region was the library's";
    // The caller's image pointer is dropped from the record even though its memory is kept.
    EXPECT_EQ(bitmap.imageData, nullptr);
    EXPECT_EQ(image[15], 0x5A);
    EXPECT_EQ(palette[3].reserved, 4);
    EXPECT_EQ(table[7], 9u);
}

// FreeBitmap can't go by the pointers in the record to find what it has to release, since a caller
// may have put others there. The library must know its own blocks apart from those fields.
TEST(FreeBitmap, ReleasesItsOwnPaletteEvenWhenTheCallerSwappedInAnother) {
    // Both vectors are declared before the bitmap and so outlive it, which matters because its
    // record points into them for a while.
    std::vector<PxPaletteEntry> mine(256, PxPaletteEntry{7, 7, 7, 0});
    std::vector<uint32_t> table(256, 3);
    TestBitmap bitmap(2, 2, 8, OrderBgr);
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), table.data(), 256, 1), StatusSuccess);
    bitmap->palette = mine.data();                       // the caller's own palette
    bitmap->lookupTable = table.data();                  // and table, attached by hand
    EXPECT_EQ(FreeBitmap(bitmap.get()), StatusSuccess);  // the library's own palette and table go, leak-free
    EXPECT_EQ(mine[255].blue, 7);
    EXPECT_EQ(table[255], 3u);
}

TEST(FreeBitmap, RefusesBadRecords) {
    EXPECT_EQ(FreeBitmap(nullptr), StatusNullPointer);
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    // The size field is checked before anything is released, as the image pointer that is still
    // there shows.
    bitmap->structSize = 167;
    EXPECT_EQ(FreeBitmap(bitmap.get()), StatusInvalidStructSize);
    EXPECT_NE(bitmap->imageData, nullptr);
    // Restored because FreeBitmap refuses the record otherwise, and the bitmap still has to be
    // released when the test ends.
    bitmap->structSize = 168;
}

// InitBitmap overwrites the record without looking at what it held. On a record that owns storage
// this loses the pointers, so FreeBitmap has to be called first or a copy of the record kept.
TEST(InitBitmap, MakesAnEmptyRecordAndReleasesNothing) {
    BitmapDescriptor bitmap{};
    ASSERT_EQ(AllocateBitmap(&bitmap, 168, 1, 4, 4, 8, OrderBgr, nullptr, ViewTopLeft, nullptr, 0), StatusSuccess);
    // This copy of the record becomes the only way to reach the image and palette once InitBitmap
    // has run. Releasing it below is what prevents a leak here.
    BitmapDescriptor held = bitmap;
    const int64_t before = px::testing::LiveStorageBlocks();
    ASSERT_EQ(InitBitmap(&bitmap, 168, 7, 3, 24), StatusSuccess);
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before);
    EXPECT_EQ(bitmap.structSize, 168u);
    EXPECT_EQ(bitmap.width, 7);
    EXPECT_EQ(bitmap.height, 3);
    EXPECT_EQ(bitmap.bitsPerPixel, 24);
    EXPECT_EQ(bitmap.bytesPerLine, 24);  // 21 bytes padded to 24
    EXPECT_EQ(bitmap.imageData, nullptr);
    EXPECT_EQ(bitmap.palette, nullptr);
    EXPECT_EQ(bitmap.flags, 0u);
    EXPECT_EQ(bitmap.highBit, -1);
    FreeBitmap(&held);

    // Five pixels of two bytes are 10 bytes, padded to 12.
    ASSERT_EQ(InitBitmap(&bitmap, 168, 5, 1, 12), StatusSuccess);
    EXPECT_EQ(bitmap.bytesPerLine, 12);  // 12-bit pixels take two bytes
    // An empty record may have zero sizes and depth 0, which AllocateBitmap refuses for a memory
    // kind of 1. Only negative sizes and unknown depths are turned down here.
    ASSERT_EQ(InitBitmap(&bitmap, 168, 0, 0, 0), StatusSuccess);
    EXPECT_EQ(bitmap.width, 0);
    EXPECT_EQ(bitmap.bytesPerLine, 0);
}

// The record is full of the pattern, so the comparison at the end shows that none of the refused
// calls reset it, not even in part.
TEST(InitBitmap, Refusals) {
    BitmapDescriptor bitmap = PatternRecord();
    const std::vector<uint8_t> before = RecordBytes(bitmap);
    EXPECT_EQ(InitBitmap(nullptr, 168, 1, 1, 24), StatusNullPointer);
    EXPECT_EQ(InitBitmap(&bitmap, 167, 1, 1, 24), StatusInvalidStructSize);
    EXPECT_EQ(InitBitmap(&bitmap, 168, -1, 1, 24), StatusInvalidParameter);
    EXPECT_EQ(InitBitmap(&bitmap, 168, 1, -1, 24), StatusInvalidParameter);
    EXPECT_EQ(InitBitmap(&bitmap, 168, 1, 1, 7), StatusInvalidParameter);
    EXPECT_EQ(RecordBytes(bitmap), before);
}

// ---- CopyBitmap --------------------------------------------------------------------------

TEST(CopyBitmap, MakesAnIndependentCopyWithRegionAndLookupTable) {
    // Gives the source a region and a lookup table besides its image, so that each part is checked
    // for a copy of its own. The bottom-up order makes sure that the stored rows and the
    // orientation travel together.
    TestBitmap source(3, 2, 24, OrderBgr, ViewBottomLeft);
    // SetPixels takes the picture as it is seen, top row first, whatever the stored order is.
    const std::vector<Pixel> pixels = {Bgr(1, 2, 3),    Bgr(4, 5, 6),    Bgr(7, 8, 9),
                                       Bgr(10, 11, 12), Bgr(13, 14, 15), Bgr(16, 17, 18)};
    source.SetPixels(pixels);
    source.SetRegion(PxRect{1, 0, 3, 1});
    const uint32_t table[4] = {3, 2, 1, 0};
    ASSERT_EQ(SetBitmapLookupTable(source.get(), table, 4, 1), StatusSuccess);

    // The old contents of the destination are overwritten, not released: its pointers are only the
    // pattern here. A caller whose destination owns storage must free it first.
    BitmapDescriptor copy = PatternRecord();
    ASSERT_EQ(CopyBitmap(&copy, source.get(), 168), StatusSuccess);
    EXPECT_NE(copy.imageData, source->imageData);
    EXPECT_NE(copy.lookupTable, source->lookupTable);
    EXPECT_NE(copy.region, source->region);
    EXPECT_EQ(copy.flags & (FlagAllocated | FlagUseLookupTable), uint32_t{FlagAllocated | FlagUseLookupTable});
    EXPECT_EQ(copy.viewPerspective, uint32_t{ViewBottomLeft});
    ASSERT_EQ(copy.lookupTableLength, 4u);
    EXPECT_EQ((std::vector<uint32_t>(copy.lookupTable, copy.lookupTable + 4)), (std::vector<uint32_t>{3, 2, 1, 0}));
    // Right and bottom are exclusive, so the region covers columns 1 and 2 of the top row.
    PxRect bounds{};
    ASSERT_EQ(GetRegionBounds(&copy, 0, &bounds), StatusSuccess);
    EXPECT_EQ(bounds.left, 1);
    EXPECT_EQ(bounds.right, 3);
    EXPECT_EQ(bounds.bottom, 1);

    // Changing or releasing the source does not reach the copy.
    source.SetPixels(std::vector<Pixel>(6, Bgr(0, 0, 0)));
    ClearBitmapRegion(source.get());
    source->lookupTable[0] = 77;
    // Assigning an empty TestBitmap drops the source bitmap. What is read from the copy afterwards
    // must come from storage of its own.
    source = TestBitmap();
    EXPECT_EQ(BitmapHasRegion(&copy), 1);
    EXPECT_EQ(copy.lookupTable[0], 3u);
    std::vector<uint8_t> row(9);
    // A bottom-up bitmap of height 2 stores picture row 0 as row 2 - 1 - 0 = 1. Nine bytes are the
    // three pixels without the padding.
    ASSERT_EQ(GetBitmapRow(&copy, row.data(), 1, 9), StatusSuccess);  // stored row 1 is the top row
    EXPECT_EQ(row, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    FreeBitmap(&copy);
}

// Uses a two-color bitmap, since a 24-bit one has no palette to copy.
TEST(CopyBitmap, CopiesThePalette) {
    PxPaletteEntry palette[2] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
    TestBitmap source(9, 1, 1, OrderBgr, ViewTopLeft, palette);
    static_cast<uint8_t*>(source->imageData)[0] = 0xA5;
    BitmapDescriptor copy{};
    ASSERT_EQ(CopyBitmap(&copy, source.get(), 168), StatusSuccess);
    EXPECT_NE(copy.palette, source->palette);
    EXPECT_TRUE(SameEntries(PaletteOf(copy), PaletteOf(*source)));
    const PxPaletteEntry black{0, 0, 0, 0};
    // Answers the number of entries written, here 1, and not a status. The write goes to the
    // source alone, so the copy's entry 1 must keep its red of 60.
    ASSERT_EQ(PutBitmapColors(source.get(), 1, 1, &black), 1);
    EXPECT_EQ(copy.palette[1].red, 60);
    EXPECT_EQ(static_cast<uint8_t*>(copy.imageData)[0], 0xA5);
    FreeBitmap(&copy);
}

// The source's image belongs to the vector, but the copy gets FlagAllocated and storage of its
// own. Freeing the copy brings the count back and leaves the vector untouched.
TEST(CopyBitmap, CopyOfACallersImageOwnsItsOwn) {
    std::vector<uint8_t> image(8, 0x33);
    BitmapDescriptor source{};
    ASSERT_EQ(InitBitmap(&source, 168, 2, 2, 8), StatusSuccess);
    // InitBitmap takes no order and attaches no palette, so gray has to be set by hand.
    source.order = OrderGray;
    source.imageData = image.data();
    const int64_t before = px::testing::LiveStorageBlocks();
    BitmapDescriptor copy{};
    ASSERT_EQ(CopyBitmap(&copy, &source, 168), StatusSuccess);
    EXPECT_NE(copy.flags & FlagAllocated, 0u);
    EXPECT_EQ(static_cast<uint8_t*>(copy.imageData)[7], 0x33);
    FreeBitmap(&copy);
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before);
    EXPECT_EQ(image[0], 0x33);
}

// The destination holds the pattern, and one comparison after all the refusals shows that none of
// them wrote to it.
TEST(CopyBitmap, RefusalsLeaveTheDestinationAlone) {
    TestBitmap source(2, 2, 24, OrderBgr);
    BitmapDescriptor destination = PatternRecord();
    const std::vector<uint8_t> before = RecordBytes(destination);
    EXPECT_EQ(CopyBitmap(nullptr, source.get(), 168), StatusNullPointer);
    EXPECT_EQ(CopyBitmap(&destination, nullptr, 168), StatusNullPointer);
    EXPECT_EQ(CopyBitmap(&destination, source.get(), 167), StatusInvalidStructSize);
    // Spoils the source's size field for one call, then puts it back for the bitmap's release.
    source->structSize = 167;
    EXPECT_EQ(CopyBitmap(&destination, source.get(), 168), StatusInvalidStructSize);
    source->structSize = 168;
    BitmapDescriptor empty{};
    ASSERT_EQ(InitBitmap(&empty, 168, 2, 2, 24), StatusSuccess);
    EXPECT_EQ(CopyBitmap(&destination, &empty, 168), StatusInvalidParameter) << "no image to copy";
    EXPECT_EQ(RecordBytes(destination), before);
}

// The source carries a palette, a region and a lookup table, so the copy can fail with some parts
// already made. Those have to be released again, and the destination may only be written once
// everything has succeeded.
TEST(CopyBitmap, FailedAllocationsLeakNothing) {
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap source(4, 3, 4, OrderBgr);
        TestBitmap mask(4, 3, 8, OrderGray);
        static_cast<uint8_t*>(mask->imageData)[1] = 1;
        EXPECT_EQ(SetBitmapRegionMask(source.get(), mask.get()), StatusSuccess);
        const uint32_t table[16] = {};
        EXPECT_EQ(SetBitmapLookupTable(source.get(), table, 16, 0), StatusSuccess);
        BitmapDescriptor destination = PatternRecord();
        const std::vector<uint8_t> before = RecordBytes(destination);
        // The source and mask are complete by now, so the failure meets CopyBitmap and not the
        // preparation.
        arm();
        return ReleaseOrExpectUntouched(&destination, before, CopyBitmap(&destination, source.get(), 168));
    });
}

// ---- Stored rows ----------------------------------------------------------------------

TEST(StoredRows, RowNumbersCountInMemoryOrder) {
    // With three bottom-up rows, stored row 0 is picture row 2, whose two pixels have the indices
    // 4 and 5 in Pixels().
    TestBitmap bitmap(2, 3, 24, OrderBgr, ViewBottomLeft);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(PutBitmapRow(bitmap.get(), bytes, 0, 6), StatusSuccess);
    // Stored row 0 of a bottom-up bitmap is the bottom row of the picture.
    EXPECT_EQ(bitmap.Pixels()[4], Bgr(1, 2, 3));
    EXPECT_EQ(bitmap.Pixels()[5], Bgr(4, 5, 6));
    uint8_t back[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Only 4 of the 6 pixel bytes are asked for, and a pixel may be cut in two: the count is in
    // bytes. The rest of the buffer must keep its 9s.
    ASSERT_EQ(GetBitmapRow(bitmap.get(), back, 0, 4), StatusSuccess);
    EXPECT_EQ((std::vector<uint8_t>(back, back + 8)), (std::vector<uint8_t>{1, 2, 3, 4, 9, 9, 9, 9}));
    ASSERT_EQ(GetBitmapRow(bitmap.get(), back, 2, 0), StatusSuccess);  // nothing to copy
}

// Two 24-bit pixels are 6 bytes, padded to 8. The padding may be read and written, so 8 is the
// largest count and 9 is refused. Rows run from 0 to 2.
TEST(StoredRows, Refusals) {
    TestBitmap bitmap(2, 3, 24, OrderBgr);  // 8 bytes a row
    uint8_t buffer[16] = {};
    EXPECT_EQ(GetBitmapRow(nullptr, buffer, 0, 1), StatusNullPointer);
    EXPECT_EQ(GetBitmapRow(bitmap.get(), nullptr, 0, 1), StatusNullPointer);
    EXPECT_EQ(GetBitmapRow(bitmap.get(), buffer, -1, 1), StatusInvalidParameter);
    EXPECT_EQ(GetBitmapRow(bitmap.get(), buffer, 3, 1), StatusInvalidParameter);
    EXPECT_EQ(GetBitmapRow(bitmap.get(), buffer, 0, 9), StatusInvalidParameter);
    EXPECT_EQ(PutBitmapRow(bitmap.get(), buffer, 0, 9), StatusInvalidParameter);
    EXPECT_EQ(PutBitmapRow(bitmap.get(), buffer, 3, 8), StatusInvalidParameter);
    bitmap->structSize = 167;
    EXPECT_EQ(PutBitmapRow(bitmap.get(), buffer, 0, 8), StatusInvalidStructSize);
    bitmap->structSize = 168;
}

// ---- Palettes ------------------------------------------------------------------------

TEST(Palette, GetColorsCopiesWhatExists) {
    // GetBitmapColors answers how many entries it copied and has no error status: bad arguments
    // and missing palettes give 0 as well.
    PxPaletteEntry palette[4] = {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 4, 4, 0}};
    TestBitmap bitmap(2, 2, 2, OrderBgr, ViewTopLeft, palette);
    PxPaletteEntry entries[8] = {};
    EXPECT_EQ(GetBitmapColors(bitmap.get(), 0, 4, entries), 4);
    EXPECT_EQ(entries[3].blue, 4);
    // Two entries are left from index 2 on, so a request for 10 is cut to 2. They land at the
    // start of the buffer, not at their own index.
    EXPECT_EQ(GetBitmapColors(bitmap.get(), 2, 10, entries), 2);
    EXPECT_EQ(entries[0].blue, 3);
    EXPECT_EQ(GetBitmapColors(bitmap.get(), 4, 1, entries), 0);
    // A negative start is refused as a whole, not cut to the part that lies in range.
    EXPECT_EQ(GetBitmapColors(bitmap.get(), -1, 2, entries), 0);
    EXPECT_EQ(GetBitmapColors(bitmap.get(), 0, 0, entries), 0);
    EXPECT_EQ(GetBitmapColors(nullptr, 0, 4, entries), 0);
    TestBitmap color(2, 2, 24, OrderBgr);
    EXPECT_EQ(GetBitmapColors(color.get(), 0, 1, entries), 0) << "no palette";

    // Unlike GetBitmapColors, this call answers a status when all the entries were read. A short
    // read and a missing palette answer 0, so callers should compare with StatusSuccess.
    EXPECT_EQ(ReadBitmapPalette(bitmap.get(), 0, 4, entries), StatusSuccess);
    EXPECT_EQ(ReadBitmapPalette(bitmap.get(), 1, 4, entries), 0) << "a short read";
    EXPECT_EQ(ReadBitmapPalette(color.get(), 0, 1, entries), 0);
}

// Writing is all or nothing, unlike reading. Two entries from index 3 would pass the end of a
// palette of 4, so none is written and the answer is 0, although one would have fitted.
TEST(Palette, PutColorsReplacesEntriesInRange) {
    TestBitmap bitmap(2, 2, 2, OrderBgr);
    const PxPaletteEntry entries[2] = {{9, 8, 7, 6}, {5, 4, 3, 2}};
    EXPECT_EQ(PutBitmapColors(bitmap.get(), 2, 2, entries), 2);
    EXPECT_EQ(bitmap->palette[2].red, 7);
    EXPECT_EQ(bitmap->palette[3].reserved, 2);
    const std::vector<PxPaletteEntry> before = PaletteOf(*bitmap);
    EXPECT_EQ(PutBitmapColors(bitmap.get(), 3, 2, entries), 0) << "past the end";
    EXPECT_EQ(PutBitmapColors(bitmap.get(), -1, 1, entries), 0);
    EXPECT_EQ(PutBitmapColors(bitmap.get(), 0, 1, nullptr), 0);
    EXPECT_TRUE(SameEntries(PaletteOf(*bitmap), before));

    // Writing to the palette of a gray bitmap could make it a color bitmap; an entry with three
    // equal values must not.
    TestBitmap gray(2, 2, 8, OrderGray);
    const PxPaletteEntry level{40, 40, 40, 0};
    EXPECT_EQ(PutBitmapColors(gray.get(), 5, 1, &level), 1);
    EXPECT_EQ(gray->order, uint32_t{OrderGray}) << "gray entries keep the bitmap gray";
}

// ---- Single pixels ------------------------------------------------------------------

struct PixelColorCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    // In memory order, as the format stores them, so deep samples have their low byte first.
    std::vector<uint8_t> stored;  // first pixel's bytes
    // Blue is in the bits from 16 up, green from 8 up and red lowest, so the stored bytes 10 20 30
    // in blue-green-red order give 0x102030.
    uint32_t color;
};

class PixelColor : public ::testing::TestWithParam<PixelColorCase> {};

// GetPixelColor takes the row before the column, counted in the picture as seen. The bitmap is
// bottom-up, so a call that read stored row 0 for picture row 0 would find zeros.
TEST_P(PixelColor, PacksThePixel) {
    const PixelColorCase& c = GetParam();
    PxPaletteEntry palette[16] = {};
    // Only the 4-bit case uses this palette: its stored byte 0x50 has index 5 in the high half,
    // which is the first pixel.
    palette[5] = PxPaletteEntry{0x11, 0x22, 0x33, 0};
    TestBitmap bitmap(2, 2, c.bitsPerPixel, c.order, ViewBottomLeft, c.bitsPerPixel == 4 ? palette : nullptr);
    // Display row 0 of a bottom-up bitmap is its last stored row.
    auto* top = static_cast<uint8_t*>(bitmap->imageData) + bitmap->bytesPerLine;
    std::memcpy(top, c.stored.data(), c.stored.size());
    EXPECT_EQ(GetPixelColor(bitmap.get(), 0, 0), c.color);
}

// Gray deeper than 8 bits keeps its 16-bit value and is marked by ExtendedValueFlag. A 12-bit
// sample is scaled up for this: the bytes BC 0A are 0x0ABC, times 16 is 0xABC0. The 5-bit blue of
// 31 stretches to the full 255, while 48-bit samples shrink to 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelColor,
    ::testing::Values(PixelColorCase{"Bgr24", 24, OrderBgr, {0x10, 0x20, 0x30}, 0x102030u},
                      PixelColorCase{"Rgb24", 24, OrderRgb, {0x30, 0x20, 0x10}, 0x102030u},
                      PixelColorCase{"Bgr32", 32, OrderBgr, {0x10, 0x20, 0x30, 0x40}, 0x102030u},
                      PixelColorCase{"Bgr48", 48, OrderBgr, {0x11, 0x11, 0x22, 0x22, 0x33, 0x33}, 0x112233u},
                      PixelColorCase{"Gray8", 8, OrderGray, {0x44}, 0x444444u},
                      PixelColorCase{"Gray16", 16, OrderGray, {0x34, 0x12}, ExtendedValueFlag | 0x1234u},
                      PixelColorCase{"Gray12", 12, OrderGray, {0xBC, 0x0A}, ExtendedValueFlag | 0xABC0u},
                      PixelColorCase{"Palette4", 4, OrderBgr, {0x50}, 0x112233u},
                      PixelColorCase{"Color555", 16, OrderBgr, {0x1F, 0x00}, 0xFF0000u}),  // blue 31
    [](const ::testing::TestParamInfo<PixelColorCase>& info) { return std::string(info.param.name); });

TEST(PixelColor, OutsideTheBitmapIsZero) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    // White everywhere, so a 0 from the calls below can only mean that the position was refused.
    // Black pixels give 0 too, so the value alone does not tell a caller which it was.
    bitmap.SetPixels(std::vector<Pixel>(4, Bgr(255, 255, 255)));
    EXPECT_EQ(GetPixelColor(bitmap.get(), 1, 1), 0xFFFFFFu);
    EXPECT_EQ(GetPixelColor(bitmap.get(), -1, 0), 0u);
    EXPECT_EQ(GetPixelColor(bitmap.get(), 0, 2), 0u);
    EXPECT_EQ(GetPixelColor(bitmap.get(), 2, 0), 0u);
    EXPECT_EQ(GetPixelColor(nullptr, 0, 0), 0u);
}

// Position arguments are row, column, then the buffer size. The call hands out bytes just as they
// are stored, where GetPixelColor would convert them.
TEST(PixelData, HandsOutTheRawStoredBytes) {
    TestBitmap color(3, 2, 24, OrderBgr, ViewBottomLeft);
    auto* stored = static_cast<uint8_t*>(color->imageData);
    const uint8_t pixel[3] = {7, 8, 9};
    std::memcpy(stored + color->bytesPerLine + 3, pixel, 3);  // display row 0, column 1
    uint8_t buffer[4] = {0, 0, 0, 0xEE};
    // The buffer has room for 4 bytes but the pixel has 3, so the last one must keep its 0xEE.
    ASSERT_EQ(GetPixelData(color.get(), buffer, 0, 1, 4), StatusSuccess);
    EXPECT_EQ((std::vector<uint8_t>(buffer, buffer + 4)), (std::vector<uint8_t>{7, 8, 9, 0xEE}));
    uint8_t two[2] = {};
    // A buffer smaller than the pixel is accepted and gets the first bytes only.
    ASSERT_EQ(GetPixelData(color.get(), two, 0, 1, 2), StatusSuccess);
    EXPECT_EQ(two[1], 8);

    TestBitmap gray(2, 1, 12, OrderGray);
    const uint16_t word = 0x0ABC;
    // Offset 2 is the second pixel, since each 12-bit pixel takes two bytes.
    std::memcpy(static_cast<uint8_t*>(gray->imageData) + 2, &word, 2);
    uint16_t sample = 0;
    ASSERT_EQ(GetPixelData(gray.get(), &sample, 0, 1, 2), StatusSuccess);
    EXPECT_EQ(sample, 0x0ABC) << "raw, not scaled";

    TestBitmap nibbles(4, 1, 4, OrderBgr);
    // The first pixel of a byte sits in its high half, so pixel 2 is 9 and pixel 3 is C. The index
    // comes back shifted down to the low bits.
    static_cast<uint8_t*>(nibbles->imageData)[1] = 0x9C;  // pixels 2 and 3
    uint8_t index = 0;
    ASSERT_EQ(GetPixelData(nibbles.get(), &index, 0, 3, 1), StatusSuccess);
    EXPECT_EQ(index, 0xC);

    EXPECT_EQ(GetPixelData(color.get(), buffer, 2, 0, 3), StatusInvalidParameter);
    EXPECT_EQ(GetPixelData(color.get(), buffer, 0, -1, 3), StatusInvalidParameter);
    EXPECT_EQ(GetPixelData(color.get(), nullptr, 0, 0, 3), StatusNullPointer);
    EXPECT_EQ(GetPixelData(nullptr, buffer, 0, 0, 3), StatusNullPointer);
}

// The answer depends on depth and order, not on the palette: the 8-bit bitmap in blue-green-red
// order starts with a gray ramp and still does not count as gray.
TEST(IsGrayscaleBitmap, ByDepthAndOrder) {
    struct Case {
        int32_t bitsPerPixel;
        uint32_t order;
        int32_t gray;
    };
    for (const Case c : {Case{8, OrderGray, 1}, Case{8, OrderBgr, 0}, Case{12, OrderGray, 1}, Case{16, OrderGray, 1},
                         Case{16, OrderBgr, 0}, Case{24, OrderBgr, 0}, Case{48, OrderRgb, 0}, Case{1, OrderBgr, 0}}) {
        TestBitmap bitmap(1, 1, c.bitsPerPixel, c.order);
        EXPECT_EQ(IsGrayscaleBitmap(bitmap.get()), c.gray) << c.bitsPerPixel << "/" << c.order;
    }
    EXPECT_EQ(IsGrayscaleBitmap(nullptr), 0);
    TestBitmap gray(1, 1, 16, OrderGray);
    // This call has no error status, so a null record and a wrong size both read as not gray.
    gray->structSize = 167;
    EXPECT_EQ(IsGrayscaleBitmap(gray.get()), 0);
    gray->structSize = 168;
}

// ---- The bitmap's own lookup table ------------------------------------------------------

TEST(OwnLookupTable, IsCopiedReplacedAndRemoved) {
    // The last argument of SetBitmapLookupTable decides whether FlagUseLookupTable is set. The
    // table itself is copied either way.
    TestBitmap bitmap(2, 2, 16, OrderGray);
    const int64_t before = px::testing::LiveStorageBlocks();
    uint32_t entries[3] = {5, 6, 7};
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), entries, 3, 1), StatusSuccess);
    EXPECT_NE(bitmap->lookupTable, entries);
    EXPECT_EQ(bitmap->lookupTableLength, 3u);
    EXPECT_EQ(bitmap->lookupTable[2], 7u);
    EXPECT_NE(bitmap->flags & FlagUseLookupTable, 0u);
    // A change to the caller's array must not show in the bitmap.
    entries[2] = 0;
    EXPECT_EQ(bitmap->lookupTable[2], 7u);

    // A shorter table and the flag turned off: length and flag follow the new call, and nothing of
    // the earlier one remains.
    const uint32_t other[2] = {1, 2};
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), other, 2, 0), StatusSuccess);
    EXPECT_EQ(bitmap->lookupTableLength, 2u);
    EXPECT_EQ(bitmap->flags & FlagUseLookupTable, 0u);
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before + 1) << "the old table was released";

    // Null together with length 0 removes the table. The flag has to go too, even though the call
    // asks for it, or it would point at a table that isn't there.
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), nullptr, 0, 1), StatusSuccess);
    EXPECT_EQ(bitmap->lookupTable, nullptr);
    EXPECT_EQ(bitmap->lookupTableLength, 0u);
    EXPECT_EQ(bitmap->flags & FlagUseLookupTable, 0u) << "no table to use";
    EXPECT_EQ(px::testing::LiveStorageBlocks(), before);
}

// A pointer without a length and a length without a pointer are both refused; only the two
// together, or neither, make sense.
TEST(OwnLookupTable, Refusals) {
    TestBitmap bitmap(2, 2, 16, OrderGray);
    const uint32_t entries[2] = {1, 2};
    ASSERT_EQ(SetBitmapLookupTable(bitmap.get(), entries, 2, 1), StatusSuccess);
    const uint32_t* table = bitmap->lookupTable;
    EXPECT_EQ(SetBitmapLookupTable(nullptr, entries, 2, 1), StatusNullPointer);
    EXPECT_EQ(SetBitmapLookupTable(bitmap.get(), nullptr, 2, 1), StatusInvalidParameter);
    EXPECT_EQ(SetBitmapLookupTable(bitmap.get(), entries, 0, 1), StatusInvalidParameter);
    // The new table has to be allocated before the old one is released. After a failure the
    // pointer, and the flag that this call would have cleared, must be as before.
    px::testing::FailAllocation(1);
    EXPECT_EQ(SetBitmapLookupTable(bitmap.get(), entries, 2, 0), StatusNoMemory);
    EXPECT_EQ(bitmap->lookupTable, table) << "a failed replacement keeps the old table";
    EXPECT_NE(bitmap->flags & FlagUseLookupTable, 0u);
}

// ---- Orientation ------------------------------------------------------------------------

TEST(ViewPerspective, ChangingItReordersStoredRowsOnly) {
    // The picture as seen must stay the same while the orientation changes, so the stored rows
    // have to be reversed.
    TestBitmap bitmap(2, 3, 24, OrderBgr, ViewTopLeft);
    const std::vector<Pixel> pixels = {Bgr(1, 1, 1), Bgr(2, 2, 2), Bgr(3, 3, 3),
                                       Bgr(4, 4, 4), Bgr(5, 5, 5), Bgr(6, 6, 6)};
    bitmap.SetPixels(pixels);
    bitmap.SetRegion(PxRect{0, 0, 1, 1});
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    // Null as the destination means that the source itself is changed.
    ASSERT_EQ(ChangeBitmapViewPerspective(nullptr, bitmap.get(), 168, ViewBottomLeft, 0), StatusSuccess);
    EXPECT_EQ(bitmap->viewPerspective, uint32_t{ViewBottomLeft});
    EXPECT_EQ(bitmap.Pixels(), pixels);
    const std::vector<uint8_t> flipped = bitmap.StoredBytes();
    const size_t rowBytes = static_cast<size_t>(bitmap->bytesPerLine);
    for (size_t y = 0; y < 3; ++y) {
        // Whole rows move, with their padding: row 0 trades places with row 2 and row 1 stays.
        EXPECT_EQ(std::memcmp(&flipped[y * rowBytes], &stored[(2 - y) * rowBytes], rowBytes), 0) << "row " << y;
    }
    // Regions are kept in picture coordinates, row before column here, so the flip must not mirror
    // them.
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 0, 0), 1) << "the region stays on the top-left pixel";
    EXPECT_EQ(IsPointInRegion(bitmap.get(), 2, 0), 0);

    // Asking for the orientation the bitmap already has must return early; an unchanged allocation
    // count shows that no row buffer was requested.
    const uint64_t allocations = px::testing::AllocationCount();
    ASSERT_EQ(ChangeBitmapViewPerspective(nullptr, bitmap.get(), 168, ViewBottomLeft, 0), StatusSuccess);
    EXPECT_EQ(px::testing::AllocationCount(), allocations) << "nothing to do";
    ASSERT_EQ(ChangeBitmapViewPerspective(nullptr, bitmap.get(), 168, ViewTopLeft, 0), StatusSuccess);
    // A second flip gives back exactly the first bytes.
    EXPECT_EQ(bitmap.StoredBytes(), stored);
}

TEST(ViewPerspective, Refusals) {
    TestBitmap bitmap(2, 3, 24, OrderBgr);
    bitmap.SetPixels(
        std::vector<Pixel>{Bgr(1, 1, 1), Bgr(2, 2, 2), Bgr(3, 3, 3), Bgr(4, 4, 4), Bgr(5, 5, 5), Bgr(6, 6, 6)});
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    // Naming the source as its own destination is refused here, whereas ConvertBitmapDepth takes
    // this form for a change in place.
    EXPECT_EQ(ChangeBitmapViewPerspective(bitmap.get(), bitmap.get(), 168, ViewBottomLeft, 0), StatusInvalidParameter);
    EXPECT_EQ(ChangeBitmapViewPerspective(nullptr, nullptr, 168, ViewBottomLeft, 0), StatusNullPointer);
    EXPECT_EQ(ChangeBitmapViewPerspective(nullptr, bitmap.get(), 167, ViewBottomLeft, 0), StatusInvalidStructSize);
    // Only the two plain orientations can be set this way; GetViewPerspectiveAngle accepts eight
    // codes.
    EXPECT_EQ(ChangeBitmapViewPerspective(nullptr, bitmap.get(), 168, 2, 0), StatusInvalidParameter);
    EXPECT_EQ(ChangeBitmapViewPerspective(nullptr, bitmap.get(), 168, 6, 0), StatusInvalidParameter);
    // The memory has to be there before the first row is moved. Otherwise a failure could leave
    // the picture half flipped, with an orientation that fits neither half.
    px::testing::FailAllocation(1);
    EXPECT_EQ(ChangeBitmapViewPerspective(nullptr, bitmap.get(), 168, ViewBottomLeft, 0), StatusNoMemory);
    EXPECT_EQ(bitmap->viewPerspective, uint32_t{ViewTopLeft});
    EXPECT_EQ(bitmap.StoredBytes(), stored);
}

TEST(ViewPerspective, AngleTurnsStoredRowsIntoThePicture) {
    // Stored picture 3 wide, 2 high; each code's definition: where stored
    // (row r, column c) is seen. The answer (rotate clockwise by the angle,
    // then mirror left-right when asked) must place it there.
    constexpr int32_t W = 3;
    constexpr int32_t H = 2;
    struct Seen {
        int32_t row;
        int32_t column;
    };
    // Gives the expected place straight from the meaning of each code, without using angles, so
    // that the loop below checks the angles against something independent.
    auto byDefinition = [](uint32_t code, int32_t r, int32_t c) -> Seen {
        switch (code) {
            case 1:
                return {r, c};  // row 0 top, column 0 left
            case 2:
                return {r, W - 1 - c};  // column 0 right
            case 3:
                return {H - 1 - r, W - 1 - c};  // row 0 bottom, column 0 right
            case 4:
                return {H - 1 - r, c};  // row 0 bottom
            case 5:
                return {c, r};  // row 0 left, column 0 top
            case 6:
                return {c, H - 1 - r};  // row 0 right, column 0 top
            case 7:
                return {W - 1 - c, H - 1 - r};  // row 0 right, column 0 bottom
            default:
                return {W - 1 - c, r};  // row 0 left, column 0 bottom
        }
    };
    for (uint32_t code = 1; code <= 8; ++code) {
        // Neither -1 is a valid answer, so an output that was not written does not pass for one.
        int32_t mirrored = -1;
        int32_t angle = -1;
        ASSERT_EQ(GetViewPerspectiveAngle(1, code, &mirrored, &angle), StatusSuccess);
        for (int32_t r = 0; r < H; ++r) {
            for (int32_t c = 0; c < W; ++c) {
                Seen at{r, c};
                int32_t width = W;
                int32_t height = H;
                for (int32_t turn = 0; turn < angle / 90; ++turn) {  // a quarter turn clockwise
                    // A quarter turn sends row r, column c of a picture h high to row c, column h
                    // - 1 - r. With h = 2 the top-left pixel goes to row 0, column 1, which is
                    // what code 6 asks for.
                    at = Seen{at.column, height - 1 - at.row};
                    std::swap(width, height);
                }
                // Mirroring comes after turning and needs the width of the turned picture. For
                // code 5, a quarter turn takes column 0 of row 0 to column 1; mirrored in a width
                // of 2 it is back at 0.
                if (mirrored == 1) at.column = width - 1 - at.column;
                const Seen want = byDefinition(code, r, c);
                EXPECT_EQ(at.row, want.row) << "code " << code << " pixel " << r << "," << c;
                EXPECT_EQ(at.column, want.column) << "code " << code << " pixel " << r << "," << c;
            }
        }
    }
    int32_t mirrored = 0;
    int32_t angle = 0;
    // The valid codes are 1 to 8, so these two lie just outside.
    EXPECT_EQ(GetViewPerspectiveAngle(1, 0, &mirrored, &angle), StatusInvalidParameter);
    EXPECT_EQ(GetViewPerspectiveAngle(1, 9, &mirrored, &angle), StatusInvalidParameter);
}

// ---- Depth conversion ----------------------------------------------------------------------

TEST(ConvertDepth, DeepGrayBecomesColorWithEqualSamples) {
    // Depths that hold gray samples of more than 8 bits on one side, and color samples of 16 bits
    // on the other.
    struct Case {
        int32_t from;
        int32_t to;
    };
    for (const Case c : {Case{12, 48}, Case{12, 64}, Case{16, 48}, Case{16, 64}}) {
        TestBitmap bitmap(3, 1, c.from, OrderGray, ViewBottomLeft);
        // The test works on the 16-bit scale. The 12-bit value 1234 is written as 1234 x 16 =
        // 19744 and has to come out as 19744 in each color; for 16-bit gray the values go in
        // unscaled.
        const uint16_t step = c.from == 12 ? 16 : 1;  // 12-bit samples arrive as v x 16
        const std::vector<Pixel> gray = {Gray(0), Gray(static_cast<uint16_t>(1234 * step)),
                                         Gray(static_cast<uint16_t>(4095 * step))};
        bitmap.SetPixels(gray);
        // Source and destination are the same record, which converts in place.
        ASSERT_EQ(ConvertBitmapDepth(bitmap.get(), bitmap.get(), 168, c.to, 4, 0, 0, 0, 0, 0), StatusSuccess);
        EXPECT_EQ(bitmap->bitsPerPixel, c.to);
        EXPECT_EQ(IsGrayscaleBitmap(bitmap.get()), 0);
        // The orientation must survive the change of depth.
        EXPECT_EQ(bitmap->viewPerspective, uint32_t{ViewBottomLeft});
        const std::vector<Pixel> color = bitmap.Pixels();
        for (size_t x = 0; x < 3; ++x) {
            const uint16_t v = gray[x].samples[0];
            EXPECT_EQ(color[x].samples[0], v) << c.from << "->" << c.to << " pixel " << x;
            EXPECT_EQ(color[x].samples[1], v);
            EXPECT_EQ(color[x].samples[2], v);
        }
    }
}

// The fourth sample of each pixel is given a different value, so that one of them slipping into a
// color would show. The expected pixels are built from the first three only.
TEST(ConvertDepth, SixtyFourToFortyEightKeepsTheColorSamples) {
    TestBitmap bitmap(2, 2, 64, OrderRgb);
    const std::vector<Pixel> pixels = {Bgr(1, 2, 3, 4), Bgr(0xFFFF, 0x8000, 0x0001, 5), Bgr(0x1234, 0x5678, 0x9ABC, 6),
                                       Bgr(0, 0, 0, 7)};
    bitmap.SetPixels(pixels);
    ASSERT_EQ(ConvertBitmapDepth(bitmap.get(), bitmap.get(), 168, 48, 20, 0, 0, 0, 0, 0), StatusSuccess);
    EXPECT_EQ(bitmap->bitsPerPixel, 48);
    const std::vector<Pixel> converted = bitmap.Pixels();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(converted[i], Bgr(pixels[i].samples[0], pixels[i].samples[1], pixels[i].samples[2])) << i;
    }
}

TEST(ConvertDepth, ColorBecomesGrayByLuma) {
    // Gray = 0.299 red + 0.587 green + 0.114 blue; a 12-bit result is within
    // one 12-bit step of it on the 16-bit scale.
    TestBitmap bitmap(5, 1, 24, OrderBgr);
    const std::vector<Pixel> pixels = {Bgr(0, 0, 255), Bgr(0, 255, 0), Bgr(255, 0, 0), Bgr(40, 90, 200),
                                       Bgr(255, 255, 255)};
    bitmap.SetPixels(pixels);
    ASSERT_EQ(ConvertBitmapDepth(bitmap.get(), bitmap.get(), 168, 12, 0, 0, 0, 0, 0, 0), StatusSuccess);
    ASSERT_EQ(IsGrayscaleBitmap(bitmap.get()), 1);
    const std::vector<Pixel> gray = bitmap.Pixels();
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double luma =
            (0.299 * pixels[i].samples[2] + 0.587 * pixels[i].samples[1] + 0.114 * pixels[i].samples[0]) * 257;
        // A 12-bit step is 16 on this scale. White shows why some room is needed: the largest
        // 12-bit value arrives as 65520, which is 15 less than 65535.
        EXPECT_NEAR(gray[i].samples[0], luma, 16.5) << i;
    }
}

// With a separate destination the source keeps its depth and pixels, and the caller has to free
// the new record.
TEST(ConvertDepth, ToAnotherRecordLeavesTheSource) {
    TestBitmap source(2, 1, 8, OrderGray);
    source.SetPixels({Gray(10), Gray(250)});
    BitmapDescriptor converted{};
    ASSERT_EQ(ConvertBitmapDepth(&converted, source.get(), 168, 24, 0, 0, 0, 0, 0, 0), StatusSuccess);
    EXPECT_EQ(source->bitsPerPixel, 8);
    EXPECT_EQ(source.Pixels(), (std::vector<Pixel>{Gray(10), Gray(250)}));
    std::vector<uint8_t> row(6);
    ASSERT_EQ(GetBitmapRow(&converted, row.data(), 0, 6), StatusSuccess);
    // Each gray value is repeated for the three colors; the 6 bytes leave out the padding.
    EXPECT_EQ(row, (std::vector<uint8_t>{10, 10, 10, 250, 250, 250}));
    FreeBitmap(&converted);
}

// Conversion in place replaces the image of the record it reads, so a refusal or failure must come
// before the old image is given up.
TEST(ConvertDepth, RefusalsAndFailuresLeaveTheBitmapAlone) {
    TestBitmap bitmap(2, 2, 16, OrderGray);
    bitmap.SetPixels({Gray(1), Gray(2), Gray(3), Gray(4)});
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    EXPECT_EQ(ConvertBitmapDepth(nullptr, bitmap.get(), 168, 48, 4, 0, 0, 0, 0, 0), StatusNullPointer);
    EXPECT_EQ(ConvertBitmapDepth(bitmap.get(), bitmap.get(), 167, 48, 4, 0, 0, 0, 0, 0), StatusInvalidStructSize);
    EXPECT_EQ(ConvertBitmapDepth(bitmap.get(), bitmap.get(), 168, 4, 4, 0, 0, 0, 0, 0), StatusInvalidParameter);
    EXPECT_EQ(ConvertBitmapDepth(bitmap.get(), bitmap.get(), 168, 20, 4, 0, 0, 0, 0, 0), StatusInvalidParameter);
    TestBitmap gray32(2, 2, 32, OrderGray);
    // 32-bit gray has a status of its own, apart from the one for depths that can't be produced.
    EXPECT_EQ(ConvertBitmapDepth(gray32.get(), gray32.get(), 168, 48, 4, 0, 0, 0, 0, 0), StatusGray32NotSupported);
    EXPECT_EQ(bitmap.StoredBytes(), stored);
    EXPECT_EQ(bitmap->bitsPerPixel, 16);

    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap deep(3, 2, 12, OrderGray);
        // The region gives the bitmap something to carry over besides its image.
        deep.SetRegion(PxRect{0, 0, 2, 1});
        deep.SetPixels(std::vector<Pixel>(6, Gray(0x1230)));
        arm();
        const int32_t status = ConvertBitmapDepth(deep.get(), deep.get(), 168, 64, 4, 0, 0, 0, 0, 0);
        // On failure the record must still describe the old bitmap, so depth and pixels are
        // checked together: either one alone could look right with a half-replaced image.
        if (status != StatusSuccess) {
            EXPECT_EQ(deep->bitsPerPixel, 12);
            EXPECT_EQ(deep.Pixels(), std::vector<Pixel>(6, Gray(0x1230)));
        }
        return status;
    });
}

// ---- Filling and counting -------------------------------------------------------------------

class FillFormat : public ::testing::TestWithParam<Format> {};

TEST_P(FillFormat, WhiteFillsEveryPixelWithTheTopValue) {
    TestBitmap bitmap(GetParam(), 3, 2, ViewBottomLeft);
    bitmap.SetRegion(PxRect{0, 0, 1, 1});  // a region does not limit the fill
    ASSERT_EQ(FillBitmap(bitmap.get(), 0xFFFFFF), StatusSuccess);
    const int32_t samples = SamplesOf(bitmap.get());
    // Expected white on the scale that Pixels() uses: 255 for samples of up to 8 bits, 0xFFFF for
    // 16 bits, and 0xFFF0 for 12 bits, as 4095 x 16 = 65520.
    const uint16_t top = BitsOf(bitmap.get()) == 16 ? (bitmap->bitsPerPixel == 12 ? 0xFFF0 : 0xFFFF) : 255;
    for (const Pixel& pixel : bitmap.Pixels()) {
        // Looks at the colors only. A fourth sample, where the format has one, is not checked.
        for (int32_t c = 0; c < std::min(samples, 3); ++c) ASSERT_EQ(pixel.samples[c], top) << pixel;
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FillFormat, ::testing::ValuesIn(AllFormats()), FormatName);

// One fill color has three meanings: it is stored as it is in color formats, turned into a gray
// level in gray ones, and replaced by the nearest palette entry where pixels are indices.
TEST(FillBitmap, ColorsGrayLevelsAndNearestEntries) {
    TestBitmap color(2, 1, 24, OrderRgb);
    ASSERT_EQ(FillBitmap(color.get(), PX_RGB(200, 100, 50)), StatusSuccess);
    EXPECT_EQ(color.Pixels(), (std::vector<Pixel>{Bgr(50, 100, 200), Bgr(50, 100, 200)}));
    std::vector<uint8_t> row(6);
    ASSERT_EQ(GetBitmapRow(color.get(), row.data(), 0, 6), StatusSuccess);
    EXPECT_EQ(row[0], 200) << "stored red first";

    // Gray bitmaps take the color's gray level: 0.299 x 200 + 0.587 x 100 + 0.114 x 50 = 124.2.
    TestBitmap gray(2, 1, 8, OrderGray);
    ASSERT_EQ(FillBitmap(gray.get(), PX_RGB(200, 100, 50)), StatusSuccess);
    EXPECT_EQ(gray.Pixels()[1], Gray(124));

    // A two-entry black and white palette: light gray is nearest to white.
    TestBitmap mono(9, 1, 1, OrderBgr);
    // The default palette has black at index 0 and white at index 1. Level 200 is 55 away from
    // white and 200 from black, so all eight bits of the first byte become 1; level 100 is nearer
    // to black.
    ASSERT_EQ(FillBitmap(mono.get(), PX_RGB(200, 200, 200)), StatusSuccess);
    EXPECT_EQ(static_cast<uint8_t*>(mono->imageData)[0], 0xFF);
    ASSERT_EQ(FillBitmap(mono.get(), PX_RGB(100, 100, 100)), StatusSuccess);
    EXPECT_EQ(static_cast<uint8_t*>(mono->imageData)[0], 0x00);

    EXPECT_EQ(FillBitmap(nullptr, 0), StatusNullPointer);
    color->structSize = 167;
    EXPECT_EQ(FillBitmap(color.get(), 0), StatusInvalidStructSize);
    color->structSize = 168;
}

// Without a region the whole bitmap is counted; with one, only the pixels inside. The whole
// picture has (1,2,3), (9,9,9), (0,0,0) and (1,2,4), which makes 4.
TEST(ColorCount, CountsDistinctColorsOfTheRegion) {
    TestBitmap bitmap(3, 2, 24, OrderBgr);
    bitmap.SetPixels({Bgr(1, 2, 3), Bgr(1, 2, 3), Bgr(9, 9, 9), Bgr(0, 0, 0), Bgr(9, 9, 9), Bgr(1, 2, 4)});
    uint32_t count = 0;
    ASSERT_EQ(GetColorCount(bitmap.get(), &count, 0), StatusSuccess);
    EXPECT_EQ(count, 4u);
    // The first two pixels of the top row, which have the same color.
    bitmap.SetRegion(PxRect{0, 0, 2, 1});
    ASSERT_EQ(GetColorCount(bitmap.get(), &count, 0), StatusSuccess);
    EXPECT_EQ(count, 1u);
    // Columns 1 and 2 of both rows. This leaves out the black pixel at the start of the second
    // row.
    bitmap.SetRegion(PxRect{1, 0, 3, 2});
    ASSERT_EQ(GetColorCount(bitmap.get(), &count, 0), StatusSuccess);
    EXPECT_EQ(count, 3u);  // (1,2,3), (9,9,9), (1,2,4)
}

// The values differ only in their low bytes, so a count made after cutting samples to 8 bits would
// merge them: it would find 1 color here and not 3.
TEST(ColorCount, DeepColorsCountAtFullPrecision) {
    TestBitmap bitmap(2, 2, 48, OrderRgb);
    bitmap.SetPixels({Bgr(0x1200, 7, 7), Bgr(0x1201, 7, 7), Bgr(0x1200, 7, 7), Bgr(0x1200, 7, 8)});
    uint32_t count = 0;
    ASSERT_EQ(GetColorCount(bitmap.get(), &count, 0), StatusSuccess);
    EXPECT_EQ(count, 3u);
    // The second row only: it holds 0x1200, 7, 7 and 0x1200, 7, 8.
    bitmap.SetRegion(PxRect{0, 1, 2, 2});
    ASSERT_EQ(GetColorCount(bitmap.get(), &count, 0), StatusSuccess);
    EXPECT_EQ(count, 2u);

    TestBitmap gray(3, 1, 16, OrderGray);
    gray.SetPixels({Gray(0x8000), Gray(0x8001), Gray(0x8000)});
    ASSERT_EQ(GetColorCount(gray.get(), &count, 0), StatusSuccess);
    EXPECT_EQ(count, 2u);
}

// Pixels are compared by the color their index stands for. Entries 1 and 2 are the same color, so
// the four pixels count as one, though they use two indices.
TEST(ColorCount, PaletteIndicesOfOneColorCountOnce) {
    PxPaletteEntry palette[4] = {{0, 0, 0, 0}, {5, 5, 5, 0}, {5, 5, 5, 0}, {9, 9, 9, 0}};
    TestBitmap bitmap(4, 1, 2, OrderBgr, ViewTopLeft, palette);
    // The first pixel is in the top two bits of the byte.
    static_cast<uint8_t*>(bitmap->imageData)[0] = 0b01'10'01'10;  // indices 1, 2, 1, 2
    uint32_t count = 0;
    ASSERT_EQ(GetColorCount(bitmap.get(), &count, 0), StatusSuccess);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(GetColorCount(nullptr, &count, 0), StatusNullPointer);
    EXPECT_EQ(GetColorCount(bitmap.get(), nullptr, 0), StatusNullPointer);
    bitmap->structSize = 167;
    EXPECT_EQ(GetColorCount(bitmap.get(), &count, 0), StatusInvalidStructSize);
    bitmap->structSize = 168;
}

// Values above 65535 and one with the top bit set, so that a count that handled only 16 bits, or
// took the samples as signed indices, would go wrong.
TEST(ColorCount, GrayThirtyTwoValuesAreCountedInTheRegion) {
    TestBitmap bitmap(3, 2, 32, OrderGray);
    const uint32_t values[6] = {70000, 5, 70000, 5, 9, 1u << 31};
    for (int32_t y = 0; y < 2; ++y) {
        // Written row by row, since stored rows are bytesPerLine apart; 12 bytes are three samples
        // of 4.
        std::memcpy(static_cast<uint8_t*>(bitmap->imageData) + y * bitmap->bytesPerLine, values + 3 * y, 12);
    }
    uint32_t count = 0;
    ASSERT_EQ(GetColorCount(bitmap.get(), &count, 0), StatusSuccess);
    EXPECT_EQ(count, 4u);  // 5, 9, 70000 and 2^31
    bitmap.SetRegion(PxRect{0, 0, 3, 1});
    ASSERT_EQ(GetColorCount(bitmap.get(), &count, 0), StatusSuccess);
    EXPECT_EQ(count, 2u);  // 70000 and 5
}

// ---- Per-thread settings -------------------------------------------------------------------

TEST(ConversionSettings, HandsOutTheOldValuesAndKeepsThemPerThread) {
    int32_t dither = -1;
    int32_t palette = -1;
    // Sets new values and hands out the ones they replace in one call. The zeros expected below
    // hold only if nothing has changed this thread's settings before, so other tests that set them
    // should put them back.
    ASSERT_EQ(GetSetConversionSettings(3, 4, &dither, &palette), StatusSuccess);
    EXPECT_EQ(dither, 0);
    EXPECT_EQ(palette, 0);
    std::thread other([] {
        int32_t a = -1;
        int32_t b = -1;
        // Sets values of its own, which must not appear in the first thread.
        GetSetConversionSettings(7, 8, &a, &b);
        EXPECT_EQ(a, 0) << "a new thread starts from zero";
        EXPECT_EQ(b, 0);
    });
    other.join();
    // Reads the 3 and 4 back and at the same time restores the zeros for the tests that follow on
    // this thread.
    ASSERT_EQ(GetSetConversionSettings(0, 0, &dither, &palette), StatusSuccess);
    EXPECT_EQ(dither, 3);
    EXPECT_EQ(palette, 4);
    // Either old value may be declined with null.
    EXPECT_EQ(GetSetConversionSettings(0, 0, nullptr, nullptr), StatusSuccess);
}

// Adds its two arguments, so the result shows that both the percentage and the user value arrived:
// 1000 + 5 = 1005.
int32_t PX_CALL AnswerUserValue(int32_t percent, intptr_t userValue) {
    return static_cast<int32_t>(userValue) + percent;
}

TEST(StatusCallback, IsKeptPerThread) {
    ASSERT_EQ(SetStatusCallback(&AnswerUserValue, 1000), StatusSuccess);
    intptr_t user = 0;
    EXPECT_EQ(GetStatusCallback(&user), &AnswerUserValue);
    EXPECT_EQ(user, 1000);
    // ReportProgress hands back whatever the callback answers, which lets a callback decide the
    // status of the operation.
    EXPECT_EQ(px::ReportProgress(5), 1005);
    EXPECT_EQ(GetStatusCallback(nullptr), &AnswerUserValue);

    std::thread other([] {
        // Starts at 42 to show that the call writes 0 when there is no callback, and does not just
        // leave the variable alone.
        intptr_t value = 42;
        EXPECT_EQ(GetStatusCallback(&value), nullptr) << "another thread has none";
        EXPECT_EQ(value, 0);
        EXPECT_EQ(px::ReportProgress(50), StatusSuccess) << "without a callback the operation proceeds";
        // Set only for this thread. The first thread's callback and user value are checked after
        // the join and must still be its own.
        SetStatusCallback(&AnswerUserValue, 7);
        EXPECT_EQ(px::ReportProgress(1), 8);
    });
    other.join();
    EXPECT_EQ(GetStatusCallback(&user), &AnswerUserValue);
    EXPECT_EQ(user, 1000) << "the other thread's callback is its own";

    // Null removes the callback, and the user value passed with it is not kept: 0 comes back and
    // not 55. It also leaves no callback behind for later tests on this thread.
    ASSERT_EQ(SetStatusCallback(nullptr, 55), StatusSuccess);
    EXPECT_EQ(GetStatusCallback(&user), nullptr);
    EXPECT_EQ(user, 0);
}

TEST(NotifyBitmapChanged, IsCountedAndSucceeds) {
    TestBitmap bitmap(1, 1, 24, OrderBgr);
    // The counter is shared by all tests that notify, so only the difference counts.
    const uint64_t before = px::testing::NotifyCount();
    EXPECT_EQ(NotifyBitmapChanged(bitmap.get()), StatusSuccess);
    EXPECT_EQ(px::testing::NotifyCount(), before + 1);
}

// ---- Rounded multiply-divide and rectangles ---------------------------------------------

struct MulDivCase {
    const char* name;
    int32_t a;
    int32_t b;
    int32_t c;
    // The value -1 has two meanings: it stands for a zero divisor or a result that doesn't fit,
    // but it is also a proper result, as in the NegativeHalf case.
    int32_t result;
};

class MulDivRounding : public ::testing::TestWithParam<MulDivCase> {};

// The result is a times b divided by c, rounded to the nearest whole number. The sign of the
// divisor has to be taken into account: 5 / -2 is -2.5 and gives -3, not -2.
TEST_P(MulDivRounding, RoundsHalvesAwayFromZero) {
    const MulDivCase& c = GetParam();
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result);
}

// The product needs 64 bits on the way: 2000000000 x 3 is too large for 32, yet a quarter of it
// fits. Only a final result that is too large gives -1, as INT32_MAX x 2 does. Quarters show that
// rounding goes to the nearest value, -1.25 to -1 and 1.75 to 2, and not simply outward.
INSTANTIATE_TEST_SUITE_P(
    Cases, MulDivRounding,
    ::testing::Values(MulDivCase{"Exact", 6, 4, 3, 8}, MulDivCase{"HalfUp", 1, 1, 2, 1},
                      MulDivCase{"HalfOfThree", 3, 1, 2, 2}, MulDivCase{"NegativeHalf", -1, 1, 2, -1},
                      MulDivCase{"NegativeDivisorHalf", 5, 1, -2, -3}, MulDivCase{"BothNegative", -5, 1, -2, 3},
                      MulDivCase{"QuarterDown", 5, 1, 4, 1}, MulDivCase{"ThreeQuartersUp", 7, 1, 4, 2},
                      MulDivCase{"NegativeQuarter", -5, 1, 4, -1}, MulDivCase{"ContrastCut", 1000, 128, 4000, 32},
                      MulDivCase{"WideProduct", 2000000000, 3, 4, 1500000000},
                      MulDivCase{"LargestOperands", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                      MulDivCase{"ZeroDivisor", 5, 5, 0, -1}, MulDivCase{"ZeroDivisorZeroProduct", 0, 0, 0, -1},
                      MulDivCase{"Overflow", INT32_MAX, 2, 1, -1}),
    [](const ::testing::TestParamInfo<MulDivCase>& info) { return std::string(info.param.name); });

// The values come in the order left, top, right, bottom. All four differ, so two that were swapped
// would show.
TEST(SetRect, FillsTheFourValues) {
    PxRect rect{9, 9, 9, 9};
    SetRect(&rect, 0, 3, 17, 5);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 3);
    EXPECT_EQ(rect.right, 17);
    EXPECT_EQ(rect.bottom, 5);
    // A null rectangle is accepted and ignored. There is no result to compare; the test passes by
    // getting past this call.
    SetRect(nullptr, 1, 2, 3, 4);
}

}  // namespace
}  // namespace px::test
