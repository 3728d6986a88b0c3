// Shared test harness, and the test program's main: every test is followed by
// a check that it left no tracked block and no storage block behind, and
// PXCOLOR_TEST_PLAIN_KERNELS=1 runs the whole program on the plain paths.
#include "tests/harness/Harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/FastPaths.h"

namespace px::test {

// Supplies the bitmaps, comparisons and failure loops that the tests share, and runs the test
// program. TestBitmap owns one bitmap record and moves Pixel values in and out through row access,
// so tests can compare formats without knowing their storage. The failure loops repeat a scenario
// with a later failure point each time until it runs undisturbed. CallbackRecorder and
// ThreadSetting change global library settings for their lifetime, and LeakListener compares block
// counts around each test, which main turns into the exit code.
const std::vector<Format>& AllFormats() {
    static const std::vector<Format> formats = {
        {"Palette1", 1, OrderBgr}, {"Palette2", 2, OrderBgr}, {"Palette4", 4, OrderBgr}, {"Palette8", 8, OrderBgr},
        {"Gray8", 8, OrderGray},   {"Gray12", 12, OrderGray}, {"Gray16", 16, OrderGray}, {"Color555", 16, OrderBgr},
        {"Bgr24", 24, OrderBgr},   {"Rgb24", 24, OrderRgb},   {"Bgr32", 32, OrderBgr},   {"Rgb32", 32, OrderRgb},
        {"Bgr48", 48, OrderBgr},   {"Rgb48", 48, OrderRgb},   {"Bgr64", 64, OrderBgr},   {"Rgb64", 64, OrderRgb},
    };
    return formats;
}

std::ostream& operator<<(std::ostream& out, const Pixel& pixel) {
    return out << "(" << pixel.samples[0] << ", " << pixel.samples[1] << ", " << pixel.samples[2] << ", "
               << pixel.samples[3] << ")";
}

// A failed allocation is recorded as a test failure, not thrown, and leaves owned_ unset so that
// the destructor does not free the record. The object still exists then, so a caller that goes on
// works with a bitmap that was never allocated.
TestBitmap::TestBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t order, uint32_t viewPerspective,
                       const PxPaletteEntry* palette) {
    const int32_t status = AllocateBitmap(&record_, PX_BITMAP_RECORD_SIZE, 1, width, height, bitsPerPixel, order,
                                          palette, viewPerspective, nullptr, 0);
    if (status != StatusSuccess) {
        ADD_FAILURE() << "AllocateBitmap failed with " << status;
        return;
    }
    owned_ = true;
}

TestBitmap::TestBitmap(const Format& format, int32_t width, int32_t height, uint32_t viewPerspective)
    : TestBitmap(width, height, format.bitsPerPixel, format.order, viewPerspective) {}

TestBitmap::TestBitmap(TestBitmap&& other) noexcept { *this = std::move(other); }

// Swapping hands this object's former bitmap to the source, whose destructor frees it. The record
// is stored by value, so a pointer to the source's record does not follow the move.
TestBitmap& TestBitmap::operator=(TestBitmap&& other) noexcept {
    std::swap(record_, other.record_);
    std::swap(owned_, other.owned_);
    return *this;
}

TestBitmap::~TestBitmap() {
    if (owned_) FreeBitmap(&record_);
}

// Returns 0 when the row access cannot be opened, without recording a test failure, so callers
// have to treat 0 as an error.
int32_t SamplesOf(BitmapDescriptor* bitmap) {
    RowAccess* access = nullptr;
    if (OpenRowAccess(bitmap, &access, RowAccessReadOnly) != StatusSuccess) return 0;
    const int32_t samples = GetRowAccessSamples(access);
    CloseRowAccess(access);
    return samples;
}

int32_t BitsOf(BitmapDescriptor* bitmap) {
    RowAccess* access = nullptr;
    if (OpenRowAccess(bitmap, &access, RowAccessReadOnly) != StatusSuccess) return 0;
    const int32_t bits = GetRowAccessBits(access);
    CloseRowAccess(access);
    return bits;
}

namespace {

// Moves pixels between Pixel values and one row buffer of the row access.
void PackRow(const Pixel* pixels, int32_t width, int32_t samples, int32_t bits, std::vector<uint8_t>& row) {
    // Rows are tightly packed: 9 pixels of 3 samples at 16 bits take 9 * 3 * 2 = 54 bytes. The
    // caller's vector is resized here and can be reused from row to row.
    row.assign(static_cast<size_t>(width) * samples * (bits / 8), 0);
    for (int32_t x = 0; x < width; ++x) {
        for (int32_t c = 0; c < samples; ++c) {
            const uint16_t value = pixels[x].samples[c];
            if (bits == 16) {
                // Copying bytes avoids reading or writing a uint16_t through a uint8_t buffer,
                // which would break the aliasing rules.
                std::memcpy(row.data() + 2 * (x * samples + c), &value, 2);
            } else {
                // Only the low byte is kept, so a sample of 300 would be stored as 44. Callers
                // must supply 8-bit values for 8-bit rows.
                row[x * samples + c] = static_cast<uint8_t>(value);
            }
        }
    }
}

void UnpackRow(const std::vector<uint8_t>& row, int32_t width, int32_t samples, int32_t bits, Pixel* pixels) {
    for (int32_t x = 0; x < width; ++x) {
        // Samples the format lacks stay 0, so pixels read from a three-sample bitmap compare equal
        // to expected pixels whose fourth sample is 0.
        Pixel pixel{};
        for (int32_t c = 0; c < samples; ++c) {
            if (bits == 16) {
                std::memcpy(&pixel.samples[c], row.data() + 2 * (x * samples + c), 2);
            } else {
                pixel.samples[c] = row[x * samples + c];
            }
        }
        pixels[x] = pixel;
    }
}

}  // namespace

// Takes pixels row by row, with pixel x, y at index y * width + x. The count is checked before the
// access is opened, because a failed ASSERT returns at once.
void TestBitmap::SetPixels(const std::vector<Pixel>& pixels) {
    ASSERT_EQ(pixels.size(), static_cast<size_t>(record_.width) * record_.height) << "pixel count";
    RowAccess* access = nullptr;
    ASSERT_EQ(OpenRowAccess(&record_, &access, RowAccessReadWrite), StatusSuccess);
    const int32_t samples = GetRowAccessSamples(access);
    const int32_t bits = GetRowAccessBits(access);
    std::vector<uint8_t> row;
    for (int32_t y = 0; y < record_.height; ++y) {
        PackRow(pixels.data() + static_cast<size_t>(y) * record_.width, record_.width, samples, bits, row);
        // EXPECT rather than ASSERT: after a failed row the loop goes on and the access is still
        // closed.
        EXPECT_EQ(WriteRow(access, row.data(), y, nullptr, 0), StatusSuccess);
    }
    CloseRowAccess(access);
}

// Returns pixels in the order SetPixels takes them. If the access cannot be opened, the result has
// full size but is all zero, so index-based checks in the caller stay in range.
std::vector<Pixel> TestBitmap::Pixels() {
    std::vector<Pixel> pixels(static_cast<size_t>(record_.width) * record_.height);
    RowAccess* access = nullptr;
    if (OpenRowAccess(&record_, &access, RowAccessReadOnly) != StatusSuccess) {
        ADD_FAILURE() << "OpenRowAccess failed";
        return pixels;
    }
    const int32_t samples = GetRowAccessSamples(access);
    const int32_t bits = GetRowAccessBits(access);
    std::vector<uint8_t> row(GetRowAccessRowBytes(access));
    for (int32_t y = 0; y < record_.height; ++y) {
        EXPECT_EQ(ReadRow(access, row.data(), y, nullptr, nullptr), StatusSuccess);
        UnpackRow(row, record_.width, samples, bits, pixels.data() + static_cast<size_t>(y) * record_.width);
    }
    CloseRowAccess(access);
    return pixels;
}

// Copies the raw rows in memory order, including any padding up to bytesPerLine, so two bitmaps
// with equal pixels may still differ here.
std::vector<uint8_t> TestBitmap::StoredBytes() const {
    const auto* bytes = static_cast<const uint8_t*>(record_.imageData);
    return std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(record_.bytesPerLine) * record_.height);
}

void TestBitmap::SetRegion(PxRect rect) { ASSERT_EQ(SetBitmapRegionRect(&record_, &rect), StatusSuccess); }

void ExpectPixels(const std::vector<Pixel>& have, const std::vector<Pixel>& want, int32_t width) {
    ASSERT_EQ(have.size(), want.size());
    size_t wrong = 0;
    for (size_t i = 0; i < have.size(); ++i) {
        if (have[i] == want[i]) continue;
        // Describes the first ten differences and only counts the rest, which keeps a wholly wrong
        // bitmap readable. With width 9, index 20 is reported as pixel 2,2.
        if (++wrong <= 10) {
            ADD_FAILURE() << "pixel " << i % width << "," << i / width << ": have " << have[i] << ", want " << want[i];
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << have.size() << " pixels";
}

// Builds a temporary 8-bit gray mask of the bitmap's size, with the given value where the
// predicate holds and 0 elsewhere. The mask is freed when the function returns.
void SetMaskRegion(TestBitmap& bitmap, const std::function<bool(int32_t, int32_t)>& inside, uint8_t value) {
    TestBitmap mask(bitmap->width, bitmap->height, 8, OrderGray);
    auto* bits = static_cast<uint8_t*>(mask->imageData);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        // Writes straight to storage, so the row offset must use bytesPerLine; width alone would
        // go wrong when rows are padded.
        for (int32_t x = 0; x < bitmap->width; ++x) bits[y * mask->bytesPerLine + x] = inside(x, y) ? value : 0;
    }
    ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
}

void ExpectRegionKeptInEveryFormatAndView(const std::function<std::vector<Pixel>(TestBitmap&)>& fill,
                                          const std::function<int32_t(BitmapDescriptor*)>& call) {
    for (const Format& format : AllFormats()) {
        SCOPED_TRACE(format.name);
        std::vector<std::vector<Pixel>> results;
        for (const uint32_t view : {uint32_t(ViewTopLeft), uint32_t(ViewBottomLeft)}) {
            TestBitmap bitmap(9, 7, format.bitsPerPixel, format.order, view);
            bitmap.SetPixels(fill(bitmap));
            // Reads the pixels back instead of keeping the result of fill, so the comparison uses
            // what the format stored, not what was asked for.
            const std::vector<Pixel> before = bitmap.Pixels();
            bitmap.SetRegion({1, 2, 8, 6});
            ASSERT_EQ(call(bitmap.get()), StatusSuccess);
            const std::vector<Pixel> after = bitmap.Pixels();
            for (int32_t i = 0; i < 63; ++i) {
                const int32_t x = i % 9, y = i / 9;
                // The rectangle's right and bottom edges are exclusive: columns 1 to 7 and rows 2
                // to 5 may change, 28 of the 63 pixels, and the other 35 must not.
                if (x < 1 || x >= 8 || y < 2 || y >= 6) {
                    EXPECT_EQ(after[i], before[i]) << x << "," << y;
                }
            }
            results.push_back(after);
        }
        // Compares all pixels, inside the region too, so the stored row order must not influence
        // the result.
        EXPECT_EQ(results[0], results[1]);
    }
}

// Fails allocation 1, then 2, and so on, until a run completes with no failure. An operation with
// three allocations takes four runs. The scenario calls arm just before the part to be tested, so
// its setup is not counted, and must free what it made before returning, since the live blocks are
// compared right after.
void ExpectAllocationFailures(const std::function<int32_t(const std::function<void()>& arm)>& scenario,
                              int32_t expected, int32_t success) {
    const int64_t trackedBefore = px::testing::LiveTrackedBlocks();
    const int64_t kernelBefore = px::testing::LiveStorageBlocks();
    for (uint64_t k = 1; k < 10000; ++k) {
        const int32_t status = scenario([k] { px::testing::FailAllocation(k); });
        const bool failed = px::testing::AllocationFailureHappened();
        EXPECT_EQ(px::testing::LiveTrackedBlocks(), trackedBefore) << "allocation " << k << " leaked:\n"
                                                                   << px::testing::DescribeLiveTrackedBlocks();
        EXPECT_EQ(px::testing::LiveStorageBlocks(), kernelBefore) << "allocation " << k << " leaked a storage block";
        if (!failed) {
            EXPECT_EQ(status, success) << "run without a failing allocation";
            // An undisturbed first run means nothing was allocated after arming, so the loop would
            // have tested nothing.
            EXPECT_GT(k, 1u) << "the operation made no allocation";
            return;
        }
        EXPECT_EQ(status, expected) << "with allocation " << k << " failing";
    }
    ADD_FAILURE() << "the operation never ran without a failing allocation";
}

// Works like ExpectAllocationFailures, but for the n-th row access call of one kind. The injected
// status is also the expected answer, so the operation must return it unchanged. An operation that
// makes no such call passes in the first round.
void ExpectRowFailures(px::testing::RowCall call,
                       const std::function<int32_t(const std::function<void()>& arm)>& scenario, int32_t status,
                       int32_t success) {
    const int64_t trackedBefore = px::testing::LiveTrackedBlocks();
    for (uint32_t n = 1; n < 100000; ++n) {
        const int32_t answer = scenario([call, n, status] { px::testing::FailRowAccessCall(call, n, status); });
        // Read before ClearFailures, which resets the failure state for the next round.
        const bool failed = px::testing::RowAccessFailureHappened();
        px::testing::ClearFailures();
        EXPECT_EQ(px::testing::LiveTrackedBlocks(), trackedBefore) << "row call " << n << " leaked:\n"
                                                                   << px::testing::DescribeLiveTrackedBlocks();
        if (!failed) {
            EXPECT_EQ(answer, success) << "run without a failing row call";
            return;
        }
        EXPECT_EQ(answer, status) << "with row call " << n << " failing";
    }
    ADD_FAILURE() << "the operation never ran without a failing row call";
}

// Registers its own address with the library, so the object must stay where it is while
// registered. cancelAt counts calls from 1, and 0 means the recorder never cancels.
CallbackRecorder::CallbackRecorder(int32_t cancelAt, int32_t answer) : cancelAt_(cancelAt), answer_(answer) {
    SetStatusCallback(&CallbackRecorder::Record, reinterpret_cast<intptr_t>(this));
}

// Clears the callback instead of restoring an earlier one, so recorders must not be nested.
CallbackRecorder::~CallbackRecorder() { SetStatusCallback(nullptr, 0); }

void ExpectProgressFrom0To100(const std::vector<int32_t>& percents) {
    // Stops here on an empty list, because front and back would be undefined. Repeated values are
    // accepted later: 0, 50, 50, 100 passes.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

ThreadSetting::ThreadSetting(int32_t count) : before_(GetThreadCount()) {
    EXPECT_EQ(SetThreadCount(count), StatusSuccess);
    px::testing::SetMinChunkPixels(1);
}

// The thread count returns to its saved value, but the chunk minimum is set to 0, not to a
// remembered value. An inner ThreadSetting would therefore take away the outer one's minimum.
ThreadSetting::~ThreadSetting() {
    px::testing::SetMinChunkPixels(0);
    SetThreadCount(before_);
}

int32_t PX_CALL CallbackRecorder::Record(int32_t percent, intptr_t self) {
    auto* recorder = reinterpret_cast<CallbackRecorder*>(self);
    recorder->percents_.push_back(percent);
    // The percent is already stored, so the size is the number of the current call. With cancelAt
    // 3 the third call returns the chosen answer, and the calls before and after it return
    // StatusSuccess.
    const bool cancel =
        recorder->cancelAt_ != 0 && static_cast<int32_t>(recorder->percents_.size()) == recorder->cancelAt_;
    return cancel ? recorder->answer_ : StatusSuccess;
}

namespace {

// Fails the test program when a test leaves tracked blocks or storage blocks.
class LeakListener : public ::testing::EmptyTestEventListener {
  public:
    // Takes the counts before the test object is created, so blocks that were already alive are
    // not blamed on this test.
    void OnTestStart(const ::testing::TestInfo&) override {
        px::testing::ClearFailures();
        tracked_ = px::testing::LiveTrackedBlocks();
        kernel_ = px::testing::LiveStorageBlocks();
    }
    // Runs after the test object is destroyed, so bitmaps held by a fixture are already freed. A
    // block first created in a test and kept in a static counts as a leak of that test.
    void OnTestEnd(const ::testing::TestInfo& info) override {
        px::testing::ClearFailures();
        SetStatusCallback(nullptr, 0);
        const int64_t tracked = px::testing::LiveTrackedBlocks() - tracked_;
        const int64_t kernel = px::testing::LiveStorageBlocks() - kernel_;
        if (tracked == 0 && kernel == 0) return;
        // Does not mark the test itself as failed; the flag stays set for the rest of the run and
        // reaches the exit code through main.
        leaked = true;
        std::cerr << "LEAK in " << info.test_suite_name() << "." << info.name() << ": " << tracked
                  << " tracked blocks, " << kernel << " storage blocks\n"
                  << px::testing::DescribeLiveTrackedBlocks();
    }
    bool leaked = false;

  private:
    int64_t tracked_ = 0;
    int64_t kernel_ = 0;
};

}  // namespace
}  // namespace px::test

namespace px::test {
namespace {

// PXCOLOR_TEST_PLAIN_KERNELS=1 runs the whole suite on the plain paths: the
// main thread's fast-path switch is turned off before the first test.
class PlainPathsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (PlainPathsRequested()) px::testing::SetFastPathsEnabled(false);
    }
};

}  // namespace

// Accepts exactly "1"; an unset variable, an empty one or "true" leaves the fast paths on.
bool PlainPathsRequested() {
    const char* value = std::getenv("PXCOLOR_TEST_PLAIN_KERNELS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace px::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new px::test::PlainPathsEnvironment);
    // GoogleTest owns the listener once it is appended, so it must not be deleted here. The
    // pointer stays usable after the run.
    auto* listener = new px::test::LeakListener;
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    const int result = RUN_ALL_TESTS();
    // A leak alone makes the program return 1, even when GoogleTest reports that every test
    // passed.
    return result != 0 || listener->leaked ? 1 : 0;
}
