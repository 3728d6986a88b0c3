// Bitmap lists: positions on insert and remove, copies of records with the
// images shared, refusals that leave the list as it was, and allocation
// failures while the list grows.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "harness/Harness.h"

namespace px::test {
namespace {

// A record told apart by its width.
BitmapDescriptor Record(int32_t width) {
    // InitBitmap attaches no image, so these records own nothing and need no FreeBitmap. Height 1
    // and depth 8 stay fixed.
    BitmapDescriptor record{};
    InitBitmap(&record, PX_BITMAP_RECORD_SIZE, width, 1, 8);
    return record;
}

// Reads the whole list back through its public calls. The checks are EXPECT because gtest's ASSERT
// macros need a void function; if the count can't be read, it stays 0 and the result is empty.
std::vector<int32_t> Widths(const PxBitmapList* list) {
    uint32_t count = 0;
    EXPECT_EQ(GetBitmapListCount(list, &count), StatusSuccess);
    std::vector<int32_t> widths;
    for (uint32_t i = 0; i < count; ++i) {
        // A fresh record for each item, so a failed read shows up as width 0 and not as the width
        // of the item before.
        BitmapDescriptor item{};
        EXPECT_EQ(GetBitmapListItem(list, static_cast<int32_t>(i), &item, PX_BITMAP_RECORD_SIZE), StatusSuccess);
        widths.push_back(item.width);
    }
    return widths;
}

// Holds one list handle for the length of a test, so that a failing ASSERT, which returns early,
// still destroys the list.
class List {
  public:
    List() { EXPECT_EQ(CreateBitmapList(&list_), StatusSuccess); }
    ~List() { DestroyBitmapList(list_); }
    PxBitmapList* get() const { return list_; }

  private:
    // Stays null if creation fails; DestroyBitmapList then only answers StatusNullPointer.
    PxBitmapList* list_ = nullptr;
};

// An insert position names the item that the new one goes in front of; -1 appends. Both ends and
// the middle are tried.
TEST(BitmapLists, InsertAppendAndRemoveKeepTheOrder) {
    List list;
    EXPECT_TRUE(Widths(list.get()).empty());
    for (const int32_t width : {1, 2, 3, 4, 5, 6}) {
        const BitmapDescriptor record = Record(width);
        ASSERT_EQ(InsertBitmapListItem(list.get(), -1, &record), StatusSuccess);
    }
    const BitmapDescriptor front = Record(10);
    const BitmapDescriptor middle = Record(20);
    ASSERT_EQ(InsertBitmapListItem(list.get(), 0, &front), StatusSuccess);
    // The list is 10, 1, 2, 3, 4, 5, 6 here, so position 3 puts 20 in front of the 3.
    ASSERT_EQ(InsertBitmapListItem(list.get(), 3, &middle), StatusSuccess);
    const BitmapDescriptor end = Record(30);
    ASSERT_EQ(InsertBitmapListItem(list.get(), 8, &end), StatusSuccess);  // the count itself: at the end
    EXPECT_EQ(Widths(list.get()), (std::vector<int32_t>{10, 1, 2, 20, 3, 4, 5, 6, 30}));

    BitmapDescriptor removed{};
    ASSERT_EQ(RemoveBitmapListItem(list.get(), 3, &removed), StatusSuccess);
    EXPECT_EQ(removed.width, 20);
    // The removed record may be declined with null. Dropping the 10 moves the rest down, so 30 is
    // then at position 6 of 7.
    ASSERT_EQ(RemoveBitmapListItem(list.get(), 0, nullptr), StatusSuccess);
    ASSERT_EQ(RemoveBitmapListItem(list.get(), 6, &removed), StatusSuccess);
    EXPECT_EQ(removed.width, 30);
    EXPECT_EQ(Widths(list.get()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(BitmapLists, RecordsAreCopiedAndImagesShared) {
    // Declared before the list, so it is destroyed after it: the list must go without touching the
    // image both records point to.
    TestBitmap bitmap(3, 2, 24, OrderBgr);
    List list;
    ASSERT_EQ(InsertBitmapListItem(list.get(), -1, bitmap.get()), StatusSuccess);
    bitmap->flags |= FlagSignedSamples;  // a later change of the caller's record is not seen
    BitmapDescriptor item{};
    ASSERT_EQ(GetBitmapListItem(list.get(), 0, &item, PX_BITMAP_RECORD_SIZE), StatusSuccess);
    EXPECT_EQ(item.imageData, bitmap->imageData);
    EXPECT_EQ(item.flags & FlagSignedSamples, 0u);
    // The flag is taken off again so that the bitmap's own record is back as it was made.
    bitmap->flags &= ~static_cast<uint32_t>(FlagSignedSamples);
    // Destroying a list that still holds records leaves their images alone.
    ASSERT_EQ(RemoveBitmapListItem(list.get(), 0, nullptr), StatusSuccess);
    // Put back so that the List destructor meets a list that is not empty.
    ASSERT_EQ(InsertBitmapListItem(list.get(), -1, bitmap.get()), StatusSuccess);
}

// With one record in the list, reads and removals accept position 0 only, while inserts accept -1,
// 0 and 1.
TEST(BitmapLists, RefusalsLeaveTheListAsItWas) {
    List list;
    const BitmapDescriptor record = Record(7);
    ASSERT_EQ(InsertBitmapListItem(list.get(), -1, &record), StatusSuccess);
    BitmapDescriptor wrongSize = Record(8);
    wrongSize.structSize = 167;
    BitmapDescriptor out{};
    uint32_t count = 0;
    EXPECT_EQ(CreateBitmapList(nullptr), StatusNullPointer);
    EXPECT_EQ(DestroyBitmapList(nullptr), StatusNullPointer);
    EXPECT_EQ(GetBitmapListCount(nullptr, &count), StatusNullPointer);
    EXPECT_EQ(GetBitmapListCount(list.get(), nullptr), StatusNullPointer);
    EXPECT_EQ(GetBitmapListItem(list.get(), 0, nullptr, PX_BITMAP_RECORD_SIZE), StatusNullPointer);
    EXPECT_EQ(GetBitmapListItem(list.get(), 0, &out, 167), StatusInvalidStructSize);
    EXPECT_EQ(GetBitmapListItem(list.get(), 1, &out, PX_BITMAP_RECORD_SIZE), StatusInvalidParameter);
    // The -1 that appends on insert does not mean the last item on a read.
    EXPECT_EQ(GetBitmapListItem(list.get(), -1, &out, PX_BITMAP_RECORD_SIZE), StatusInvalidParameter);
    EXPECT_EQ(InsertBitmapListItem(list.get(), 0, nullptr), StatusNullPointer);
    EXPECT_EQ(InsertBitmapListItem(list.get(), 0, &wrongSize), StatusInvalidStructSize);
    // Position 1, the count, would append; 2 would leave a gap and is refused.
    EXPECT_EQ(InsertBitmapListItem(list.get(), 2, &record), StatusInvalidParameter);
    EXPECT_EQ(InsertBitmapListItem(list.get(), -2, &record), StatusInvalidParameter);
    EXPECT_EQ(RemoveBitmapListItem(list.get(), 1, &out), StatusInvalidParameter);
    EXPECT_EQ(RemoveBitmapListItem(nullptr, 0, &out), StatusNullPointer);
    EXPECT_EQ(Widths(list.get()), (std::vector<int32_t>{7}));
}

// The body prepares, calls arm(), runs the calls under test and returns the status of the last
// one.
TEST(BitmapLists, GrowingFailsWithNoMemoryAndKeepsTheRecords) {
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        PxBitmapList* list = nullptr;
        arm();
        int32_t status = CreateBitmapList(&list);
        // Ends at the first failure. A failed creation skips the loop altogether and leaves the
        // list null.
        for (int32_t width = 1; width <= 20 && status == StatusSuccess; ++width) {
            const BitmapDescriptor record = Record(width);
            status = InsertBitmapListItem(list, 0, &record);
            if (status != StatusSuccess) {
                // Everything inserted before the failure is still there, in order.
                std::vector<int32_t> want;
                // Each insert goes to the front, so the newest comes first: a failure at width 4
                // must leave 3, 2, 1.
                for (int32_t w = width - 1; w >= 1; --w) want.push_back(w);
                EXPECT_EQ(Widths(list), want);
            }
        }
        // Runs after success and failure alike, since a failed insert leaves a list that still has
        // to be destroyed.
        if (list != nullptr) DestroyBitmapList(list);
        return status;
    });
}

}  // namespace
}  // namespace px::test
