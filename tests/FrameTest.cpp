// The call frame: the check predicates and their fixed order, the bitmap
// kinds and the signed-sample wrapper.
#include <cstring>
#include <string>

#include "frame/Frame.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// ---- Check predicates ------------------------------------------------------------------

TEST(Checks, PredicatesAnswerTheirStatus) {
    // The two 32-bit bitmaps differ in order alone, so a gray-32 test that went by depth would
    // wrongly refuse color.
    TestBitmap color(2, 2, 32, OrderBgr);
    TestBitmap gray32(2, 2, 32, OrderGray);
    TestBitmap gray16(2, 2, 16, OrderGray);
    // The status for a null pointer is the caller's own second argument, handed back as it is.
    // With a real pointer the argument plays no part, as the third call shows.
    EXPECT_EQ(CheckBitmapPointer(nullptr, StatusNullPointer), StatusNullPointer);
    EXPECT_EQ(CheckBitmapPointer(nullptr, StatusFailure), StatusFailure);
    EXPECT_EQ(CheckBitmapPointer(color.get(), StatusFailure), StatusSuccess);
    EXPECT_EQ(CheckAllocated(color.get()), StatusSuccess);
    EXPECT_EQ(CheckStructSize(color.get()), StatusSuccess);
    EXPECT_EQ(CheckNotGray32(color.get()), StatusSuccess);
    EXPECT_EQ(CheckNotGray32(gray32.get()), StatusGray32NotSupported);
    EXPECT_EQ(CheckNotSigned(color.get()), StatusSuccess);
    EXPECT_EQ(CheckNotGray(color.get()), StatusSuccess);
    EXPECT_EQ(CheckNotGray(gray16.get()), StatusInvalidBitmapKind);

    // The damage goes into a copy of the descriptor, so color's own record stays whole. It adds up
    // from step to step: by the signed check the copy is also unallocated and of the wrong size,
    // and CheckNotSigned must still answer for its own flag.
    BitmapDescriptor record = *color;
    record.flags &= ~static_cast<uint32_t>(FlagAllocated);
    EXPECT_EQ(CheckAllocated(&record), StatusFailure);
    // One below the 168 that the order cases further down use for a good record.
    record.structSize = 167;
    EXPECT_EQ(CheckStructSize(&record), StatusInvalidStructSize);
    record.flags |= FlagSignedSamples;
    EXPECT_EQ(CheckNotSigned(&record), StatusSignedNotSupported);

    // Both bounds belong to the range: 1000 passes and 1001 fails, -1000 passes and -1001 fails.
    EXPECT_EQ(CheckRange(-1000, -1000, 1000), StatusSuccess);
    EXPECT_EQ(CheckRange(1000, -1000, 1000), StatusSuccess);
    EXPECT_EQ(CheckRange(1001, -1000, 1000), StatusInvalidParameter);
    EXPECT_EQ(CheckRange(-1001, -1000, 1000), StatusInvalidParameter);
    // The value is built as int64_t so that it arrives as 4294967295, far above the limit of 1000.
    EXPECT_EQ(CheckRange(int64_t{UINT32_MAX}, 0, 1000), StatusInvalidParameter) << "no 32-bit wrap";

    // The size field takes sizeof, so the accepted 84 also pins the record's layout: a new member
    // or padding would fail here. The refused 83 shows that a record larger than expected is not
    // accepted either.
    const PxColorLevels levels{sizeof(PxColorLevels), {}, {}, {}, {}};
    EXPECT_EQ(CheckRecordSize(&levels, 84), StatusSuccess);
    EXPECT_EQ(CheckRecordSize(&levels, 83), StatusInvalidStructSize);
    EXPECT_EQ(CheckRecordSize(nullptr, 84), StatusNullPointer);
}

TEST(Checks, BitmapKinds) {
    struct Case {
        int32_t bitsPerPixel;
        uint32_t order;
        bool deep;
        bool palette;
    };
    // Depth alone does not decide the kind: 16-bit gray is deep, 16-bit color is not. The palette
    // kind covers 1 and 8 bits, and 8-bit gray counts as palette too.
    for (const Case c :
         {Case{1, OrderBgr, false, true}, Case{8, OrderBgr, false, true}, Case{8, OrderGray, false, true},
          Case{12, OrderGray, true, false}, Case{16, OrderGray, true, false}, Case{16, OrderBgr, false, false},
          Case{24, OrderBgr, false, false}, Case{48, OrderRgb, true, false}, Case{64, OrderBgr, true, false}}) {
        TestBitmap bitmap(1, 1, c.bitsPerPixel, c.order);
        EXPECT_EQ(IsDeepBitmap(bitmap.get()), c.deep) << c.bitsPerPixel << "/" << c.order;
        EXPECT_EQ(IsPaletteBitmap(bitmap.get()), c.palette) << c.bitsPerPixel << "/" << c.order;
        // The signed flag is read apart from the kind: the same bitmap answers no, then yes once
        // the bit is set.
        EXPECT_FALSE(HasSignedSamples(bitmap.get()));
        bitmap->flags |= FlagSignedSamples;
        EXPECT_TRUE(HasSignedSamples(bitmap.get()));
    }
}

// The common checks in their order: each case breaks one or more rules of a
// good record; the first rule in the order decides.
struct OrderCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits or underscores.
    const char* name;
    // Passes nullptr in place of the record, which leaves the record fields of the case without
    // effect.
    bool nullRecord;
    uint32_t structSize;
    uint32_t order;
    int32_t bitsPerPixel;
    bool allocated;
    bool isSigned;
    CommonChecks checks;
    int32_t status;
};

class CheckOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CheckOrder, FirstFailingCheckDecides) {
    const OrderCase& c = GetParam();
    BitmapDescriptor record{};
    // The record is first built good, then broken by plain writes. Handing the broken values to
    // InitBitmap would test that function's answer and not the order inside CheckCommon.
    ASSERT_EQ(InitBitmap(&record, 168, 4, 4, c.bitsPerPixel), StatusSuccess);
    record.structSize = c.structSize;
    record.order = c.order;
    // A plain assignment, not an OR: whatever flags InitBitmap left are dropped, so the allocated
    // and signed bits are exactly what the case asks for.
    record.flags = (c.allocated ? uint32_t{FlagAllocated} : 0u) | (c.isSigned ? uint32_t{FlagSignedSamples} : 0u);
    EXPECT_EQ(CheckCommon(c.nullRecord ? nullptr : &record, c.checks), c.status);
}

// The defaults answer StatusNullPointer for a null record and let unallocated and signed bitmaps
// through, as the cases Null, UnallocatedAccepted and SignedAccepted show.
constexpr CommonChecks kPlain{};
// The members are, in order, the status for a null record, whether the bitmap must be allocated,
// and whether signed samples are refused.
constexpr CommonChecks kNullIsFailure{StatusFailure, false, false};
constexpr CommonChecks kAllocated{StatusFailure, true, false};
constexpr CommonChecks kRefuseSigned{StatusNullPointer, false, true};

// Together the cases fix the order allocated, struct size, gray 32, signed.
// UnallocatedBeforeStructSize breaks the first three at once and gets StatusFailure; size 167 with
// 32-bit gray gets the size status; 32-bit gray with the signed flag gets the gray status.
// Swapping two neighbouring checks turns at least one case red.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOrder,
    ::testing::Values(
        OrderCase{"Good", false, 168, OrderBgr, 24, true, false, kPlain, StatusSuccess},
        OrderCase{"Null", true, 168, OrderBgr, 24, true, false, kPlain, StatusNullPointer},
        OrderCase{"NullAsFailure", true, 168, OrderBgr, 24, true, false, kNullIsFailure, StatusFailure},
        OrderCase{"StructSizeBeforeGray32", false, 167, OrderGray, 32, true, false, kPlain, StatusInvalidStructSize},
        OrderCase{"StructSizeBeforeSigned", false, 167, OrderBgr, 24, true, true, kRefuseSigned,
                  StatusInvalidStructSize},
        OrderCase{"Gray32", false, 168, OrderGray, 32, true, false, kPlain, StatusGray32NotSupported},
        OrderCase{"Gray32BeforeSigned", false, 168, OrderGray, 32, true, true, kRefuseSigned, StatusGray32NotSupported},
        OrderCase{"Color32IsNotGray32", false, 168, OrderBgr, 32, true, false, kPlain, StatusSuccess},
        OrderCase{"Signed", false, 168, OrderBgr, 24, true, true, kRefuseSigned, StatusSignedNotSupported},
        OrderCase{"SignedAccepted", false, 168, OrderBgr, 24, true, true, kPlain, StatusSuccess},
        OrderCase{"Unallocated", false, 168, OrderBgr, 24, false, false, kAllocated, StatusFailure},
        OrderCase{"UnallocatedBeforeStructSize", false, 167, OrderGray, 32, false, false, kAllocated, StatusFailure},
        OrderCase{"UnallocatedAccepted", false, 168, OrderBgr, 24, false, false, kPlain, StatusSuccess}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// ---- Signed-sample wrapper ------------------------------------------------------------------

TestBitmap SignedGray16(std::initializer_list<int16_t> values) {
    // One row, as wide as the list is long, so the copy below never has to step over row padding.
    TestBitmap bitmap(static_cast<int32_t>(values.size()), 1, 16, OrderGray);
    bitmap->flags |= FlagSignedSamples;
    // Copies the 16-bit patterns as they are, so -1 is stored as 0xFFFF. No offset is applied
    // here; that is left to the wrapper under test.
    std::memcpy(bitmap->imageData, values.begin(), values.size() * sizeof(int16_t));
    return bitmap;
}

TEST(WithSignedSamples, WorkerSeesOffsetSamplesAndTheBitmapIsRestored) {
    // The lowest value, both sides of zero and a plain positive one. Adding 32768 gives 0, 32767,
    // 32768 and 32868, which keeps the order of the signed values.
    TestBitmap bitmap = SignedGray16({-32768, -1, 0, 100});
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    std::vector<Pixel> seen;
    // The pixels are copied out inside the worker, the one moment at which the offset form can be
    // seen; after the call the bitmap is signed again.
    const int32_t status = WithSignedSamples(bitmap.get(), [&] {
        seen = bitmap.Pixels();
        return static_cast<int32_t>(StatusSuccess);
    });
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(seen, (std::vector<Pixel>{Gray(0), Gray(32767), Gray(32768), Gray(32868)}));
    EXPECT_EQ(bitmap.StoredBytes(), stored);
}

TEST(WithSignedSamples, UnsignedBitmapsGoStraightToTheWorker) {
    TestBitmap bitmap(2, 1, 16, OrderGray);
    bitmap.SetPixels({Gray(5), Gray(6)});
    int calls = 0;
    EXPECT_EQ(WithSignedSamples(bitmap.get(),
                                [&] {
                                    ++calls;
                                    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(5), Gray(6)}));
                                    // An arbitrary status that must come back unchanged.
                                    return -77;
                                }),
              -77);
    EXPECT_EQ(calls, 1);
}

TEST(WithSignedSamples, AFailingWorkerWinsAndTheBitmapIsStillRestored) {
    TestBitmap bitmap = SignedGray16({-5, 5});
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    // The worker's failure must not skip the restoration, which the byte comparison after it
    // proves.
    EXPECT_EQ(WithSignedSamples(bitmap.get(), [] { return -33; }), -33);
    EXPECT_EQ(bitmap.StoredBytes(), stored);

    // A failing restoration after a failing worker: the worker's status still wins.
    px::testing::FailRowAccessCall(px::testing::RowCall::Open, 2, -4242);
    // Preparation uses the first row open and succeeds, the worker returns -33, then the
    // restoration's open fails with -4242. The earlier status is the one returned.
    EXPECT_EQ(WithSignedSamples(bitmap.get(), [] { return -33; }), -33);
    // Proves that the planned failure fired. Without this, -33 could also come from a run whose
    // restoration had worked.
    EXPECT_TRUE(px::testing::RowAccessFailureHappened());
    // Planned failures outlive the call, so they are cleared before the next line needs rows again
    // and before another test runs.
    px::testing::ClearFailures();
    RestoreSignedBitmap(bitmap.get(), 1, 0);
}

TEST(WithSignedSamples, ARestorationFailureIsTheStatusOfASucceedingWorker) {
    TestBitmap bitmap = SignedGray16({-5, 5});
    px::testing::FailRowAccessCall(px::testing::RowCall::Open, 2, -4242);  // open 1 prepares, open 2 restores
    // The worker has no failure of its own to report, so -4242 must surface; a success here would
    // hide a bitmap left in the offset form.
    EXPECT_EQ(WithSignedSamples(bitmap.get(), [] { return static_cast<int32_t>(StatusSuccess); }), -4242);
    px::testing::ClearFailures();
}

TEST(WithSignedSamples, APreparationFailureIsReturnedBeforeTheWorker) {
    TestBitmap bitmap = SignedGray16({-5, 5});
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    // Failing the first open stops the wrapper while it prepares, so the worker must not run and
    // the stored bytes must be as before.
    px::testing::FailRowAccessCall(px::testing::RowCall::Open, 1, -4242);
    int calls = 0;
    EXPECT_EQ(WithSignedSamples(bitmap.get(),
                                [&] {
                                    ++calls;
                                    return static_cast<int32_t>(StatusSuccess);
                                }),
              -4242);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(bitmap.StoredBytes(), stored);
    px::testing::ClearFailures();
}

}  // namespace
}  // namespace px::test
