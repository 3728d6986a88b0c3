// The row loop and the palette transform under every operation: region
// runs, column clipping, setup, progress and failures; and the source
// positions the shared wrappers record for their allocations.
#include <cstring>
#include <string>

#include "platform/RowLoop.h"
#include "pxcolor_hue.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// ---- Palette path -------------------------------------------------------------------------

TEST(TransformPalette, TransformsEveryEntryAndWritesThemBack) {
    PxPaletteEntry palette[4] = {{1, 2, 3, 40}, {4, 5, 6, 41}, {7, 8, 9, 42}, {10, 11, 12, 43}};
    TestBitmap bitmap(2, 2, 2, OrderBgr, ViewTopLeft, palette);
    int calls = 0;
    EXPECT_EQ(TransformPalette(bitmap.get(),
                               [&](PxPaletteEntry& entry) {
                                   ++calls;
                                   std::swap(entry.blue, entry.red);
                               }),
              StatusSuccess);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(bitmap->palette[1].blue, 6);
    EXPECT_EQ(bitmap->palette[1].red, 4);
    EXPECT_EQ(bitmap->palette[3].reserved, 43);
}

TEST(TransformPalette, AShortReadFailsAndWritesNothing) {
    TestBitmap bitmap(2, 2, 2, OrderBgr);
    const std::vector<PxPaletteEntry> before(bitmap->palette, bitmap->palette + 4);
    int calls = 0;
    auto transform = [&](PxPaletteEntry& entry) {
        ++calls;
        entry.red = 99;
    };
    // The kernel refuses the record, so the read comes back short.
    bitmap->structSize = 167;
    EXPECT_EQ(TransformPalette(bitmap.get(), transform), StatusFailure);
    EXPECT_EQ(TransformPalette(bitmap.get(), transform, 0), 0) << "the caller's failure status";
    bitmap->structSize = 168;
    bitmap->colorCount = 5;  // more entries than the palette has
    PxPaletteEntry* entries = bitmap->palette;
    bitmap->palette = nullptr;
    EXPECT_EQ(TransformPalette(bitmap.get(), transform), StatusFailure);
    bitmap->palette = entries;
    bitmap->colorCount = 4;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(std::memcmp(before.data(), bitmap->palette, 4 * sizeof(PxPaletteEntry)), 0);
}

TEST(TransformPalette, ARefusedWriteFailsAndAllocationFailuresLeakNothing) {
    TestBitmap bitmap(2, 2, 2, OrderBgr);
    BitmapDescriptor* record = bitmap.get();
    // The transform spoils the record, so the kernel refuses the write.
    EXPECT_EQ(TransformPalette(
                  record, [record](PxPaletteEntry&) { record->structSize = 0; }, -2),
              StatusFailure);
    record->structSize = 168;
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap palette(2, 2, 8, OrderBgr);
        arm();
        return TransformPalette(palette.get(), [](PxPaletteEntry& entry) { entry.green = 1; });
    });
}

// ---- Row loop ------------------------------------------------------------------------------

// A mask region with several runs on a 6 x 3 bitmap.
const std::vector<std::vector<uint8_t>> kInside = {
    {0, 0, 0, 0, 0, 0},
    {1, 1, 0, 1, 0, 1},
    {0, 0, 1, 1, 0, 0},
};

void SetMaskRegion(BitmapDescriptor* bitmap, const std::vector<std::vector<uint8_t>>& inside) {
    TestBitmap mask(bitmap->width, bitmap->height, 8, OrderGray);
    for (size_t y = 0; y < inside.size(); ++y) {
        std::memcpy(static_cast<uint8_t*>(mask->imageData) + y * mask->bytesPerLine, inside[y].data(),
                    inside[y].size());
    }
    ASSERT_EQ(SetBitmapRegionMask(bitmap, mask.get()), StatusSuccess);
}

// Sets every sample the kernel is given to 50.
void FillSpan(RowSpan& span) {
    for (int32_t x = span.left; x < span.right; ++x) {
        for (int32_t c = 0; c < span.samplesPerPixel; ++c) span.As<uint8_t>()[x * span.samplesPerPixel + c] = 50;
    }
}

TEST(RowLoop, RegionLimitsTheRowsColumnsAndWrites) {
    TestBitmap bitmap(6, 3, 24, OrderBgr, ViewBottomLeft);
    SetMaskRegion(bitmap.get(), kInside);
    std::vector<int32_t> rows;
    const int32_t status = RunRowLoop(bitmap.get(), RowLoopOptions{}, [&](RowSpan& span) {
        rows.push_back(span.row);
        EXPECT_EQ(span.left, 0);
        EXPECT_EQ(span.right, 6);
        EXPECT_EQ(span.bitsPerSample, 8);
        EXPECT_EQ(span.samplesPerPixel, 3);
        EXPECT_EQ(span.runs, nullptr) << "no runs unless asked";
        FillSpan(span);
    });
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(rows, (std::vector<int32_t>{1, 2})) << "the rows of the region's bounds";
    const std::vector<Pixel> pixels = bitmap.Pixels();
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            const uint16_t want = kInside[y][x] != 0 ? 50 : 0;
            EXPECT_EQ(pixels[y * 6 + x], Bgr(want, want, want)) << x << "," << y;
        }
    }
}

TEST(RowLoop, HandsOutTheRunsOfEachRow) {
    TestBitmap bitmap(6, 3, 8, OrderGray);
    SetMaskRegion(bitmap.get(), kInside);
    RowLoopOptions options;
    options.withRuns = true;
    options.write = false;
    std::vector<std::vector<int32_t>> runs;
    std::vector<std::vector<int32_t>> ranges;
    ASSERT_EQ(RunRowLoop(bitmap.get(), options,
                         [&](RowSpan& span) {
                             ASSERT_NE(span.runs, nullptr);
                             runs.emplace_back(span.runs, span.runs + span.runCount);
                             std::vector<int32_t> visited;
                             ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                                 visited.push_back(first);
                                 visited.push_back(end);
                             });
                             ranges.push_back(visited);
                         }),
              StatusSuccess);
    EXPECT_EQ(runs, (std::vector<std::vector<int32_t>>{{0, 2, 3, 4, 5, 6}, {2, 4}}));
    EXPECT_EQ(ranges, runs);
}

TEST(RowLoop, ColumnRangesAreClippedToTheSpan) {
    const int32_t runs[6] = {0, 2, 3, 5, 7, 9};
    RowSpan span{nullptr, 8, 1, 0, 1, 8, runs, 6};
    std::vector<int32_t> visited;
    ForEachColumnRange(span, [&](int32_t first, int32_t end) {
        visited.push_back(first);
        visited.push_back(end);
    });
    EXPECT_EQ(visited, (std::vector<int32_t>{1, 2, 3, 5, 7, 8}));
    span.runs = nullptr;
    visited.clear();
    ForEachColumnRange(span, [&](int32_t first, int32_t end) {
        visited.push_back(first);
        visited.push_back(end);
    });
    EXPECT_EQ(visited, (std::vector<int32_t>{1, 8}));
}

TEST(RowLoop, PlainBeginAndRegionBoundsRectangle) {
    TestBitmap bitmap(4, 3, 24, OrderBgr);
    bitmap.SetRegion(PxRect{1, 1, 3, 2});
    RowLoopOptions options;
    options.begin = RowLoopOptions::Begin::Plain;
    std::vector<int32_t> rows;
    ASSERT_EQ(RunRowLoop(bitmap.get(), options,
                         [&](RowSpan& span) {
                             rows.push_back(span.row);
                             FillSpan(span);
                         }),
              StatusSuccess);
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(bitmap.Pixels(), std::vector<Pixel>(12, Bgr(50, 50, 50))) << "a plain begin writes everything";

    // The region's rectangle over a plain begin: its rows and columns only.
    TestBitmap other(4, 3, 24, OrderBgr);
    other.SetRegion(PxRect{1, 1, 3, 2});
    options.rect = RowLoopOptions::Rect::RegionBounds;
    rows.clear();
    ASSERT_EQ(RunRowLoop(other.get(), options,
                         [&](RowSpan& span) {
                             rows.push_back(span.row);
                             EXPECT_EQ(span.left, 1);
                             EXPECT_EQ(span.right, 3);
                         }),
              StatusSuccess);
    EXPECT_EQ(rows, (std::vector<int32_t>{1}));
}

TEST(RowLoop, SetupSeesTheRowFormatAndMayRefuse) {
    TestBitmap bitmap(3, 2, 64, OrderBgr);
    RowFormat seen{};
    int kernels = 0;
    const uint64_t notified = px::testing::NotifyCount();
    const int32_t status = RunRowLoop(
        bitmap.get(), RowLoopOptions{},
        [&](const RowFormat& format) {
            seen = format;
            return static_cast<int32_t>(StatusInvalidBitmapKind);
        },
        [&](RowSpan&) { ++kernels; });
    EXPECT_EQ(status, StatusInvalidBitmapKind);
    EXPECT_EQ(seen.bitsPerSample, 16);
    EXPECT_EQ(seen.samplesPerPixel, 4);
    EXPECT_EQ(seen.rowBytes, 3u * 4 * 2);
    EXPECT_EQ(kernels, 0);
    EXPECT_EQ(px::testing::NotifyCount(), notified);

    RowLoopOptions single;
    single.mode = RowAccessSingleSample;
    ASSERT_EQ(RunRowLoop(
                  bitmap.get(), single,
                  [&](const RowFormat& format) {
                      seen = format;
                      return static_cast<int32_t>(StatusSuccess);
                  },
                  [](RowSpan& span) { EXPECT_EQ(span.samplesPerPixel, 1); }),
              StatusSuccess);
    EXPECT_EQ(seen.samplesPerPixel, 1);
}

TEST(RowLoop, NotifiesOnceAfterAWritingLoop) {
    TestBitmap bitmap(2, 5, 24, OrderBgr);
    uint64_t before = px::testing::NotifyCount();
    ASSERT_EQ(RunRowLoop(bitmap.get(), RowLoopOptions{}, [](RowSpan&) {}), StatusSuccess);
    EXPECT_EQ(px::testing::NotifyCount(), before + 1);

    RowLoopOptions reading;
    reading.write = false;
    before = px::testing::NotifyCount();
    ASSERT_EQ(RunRowLoop(bitmap.get(), reading, [](RowSpan&) {}), StatusSuccess);
    EXPECT_EQ(px::testing::NotifyCount(), before) << "nothing was written";

    RowLoopOptions quiet;
    quiet.notify = false;
    ASSERT_EQ(RunRowLoop(bitmap.get(), quiet, [](RowSpan&) {}), StatusSuccess);
    EXPECT_EQ(px::testing::NotifyCount(), before);
}

TEST(RowLoop, AKernelStatusEndsTheLoopAndKeepsTheRowsWritten) {
    TestBitmap bitmap(2, 4, 8, OrderGray);
    const uint64_t before = px::testing::NotifyCount();
    const int32_t status = RunRowLoop(bitmap.get(), RowLoopOptions{}, [](RowSpan& span) {
        if (span.row == 2) return -7;
        FillSpan(span);
        return static_cast<int32_t>(StatusSuccess);
    });
    EXPECT_EQ(status, -7);
    EXPECT_EQ(bitmap.Pixels(),
              (std::vector<Pixel>{Gray(50), Gray(50), Gray(50), Gray(50), Gray(0), Gray(0), Gray(0), Gray(0)}));
    EXPECT_EQ(px::testing::NotifyCount(), before) << "no notification after a failure";
}

TEST(RowLoop, ReportsProgressAndStopsWhenTheCallbackSaysSo) {
    TestBitmap bitmap(1, 4, 24, OrderBgr);
    RowLoopOptions options;
    options.progress = true;
    options.firstPercent = 20;
    options.lastPercent = 60;
    {
        CallbackRecorder recorder;
        ASSERT_EQ(RunRowLoop(bitmap.get(), options, [](RowSpan&) {}), StatusSuccess);
        EXPECT_EQ(recorder.percents().front(), 20);
        EXPECT_EQ(recorder.percents().back(), 60);
    }
    CallbackRecorder cancelling(2, -21);
    int rows = 0;
    EXPECT_EQ(RunRowLoop(bitmap.get(), options, [&](RowSpan&) { ++rows; }), -21);
    EXPECT_EQ(rows, 1);
}

TEST(RowLoop, RowAccessAndAllocationFailuresPassThroughAndLeakNothing) {
    auto scenario = [](const std::function<void()>& arm) {
        TestBitmap bitmap(5, 3, 48, OrderBgr);
        SetMaskRegion(bitmap.get(), {{1, 0, 1, 0, 1}, {0, 1, 1, 1, 0}, {0, 0, 0, 0, 1}});
        RowLoopOptions options;
        options.withRuns = true;
        arm();
        return RunRowLoop(bitmap.get(), options, [](RowSpan&) {});
    };
    ExpectAllocationFailures(scenario);
    for (const auto call : {px::testing::RowCall::Open, px::testing::RowCall::Begin, px::testing::RowCall::Read,
                            px::testing::RowCall::Write}) {
        ExpectRowFailures(call, scenario);
    }
}

// ---- Allocation positions ----------------------------------------------------------

// The tracked blocks alive while the status callback runs, as the leak report
// would list them.
int32_t PX_CALL RecordLiveBlocks(int32_t, intptr_t user) {
    *reinterpret_cast<std::string*>(user) += px::testing::DescribeLiveTrackedBlocks();
    return StatusSuccess;
}

TEST(AllocationPositions, SharedWrappersRecordTheCodeThatCalledThem) {
    std::string live;
    SetStatusCallback(RecordLiveBlocks, reinterpret_cast<intptr_t>(&live));
    TestBitmap rows(2, 2, 24, OrderBgr);
    RowLoopOptions options;
    options.progress = true;
    const int32_t line = __LINE__ + 1;
    EXPECT_EQ(RunRowLoop(rows.get(), options, [](RowSpan&) {}), StatusSuccess);
    EXPECT_NE(live.find("tests/RowLoopTest.cpp:" + std::to_string(line)), std::string::npos) << live;

    live.clear();
    const PxPaletteEntry palette[2] = {{10, 20, 200, 0}, {200, 20, 10, 0}};
    TestBitmap entries(2, 2, 1, OrderBgr, ViewTopLeft, palette);
    EXPECT_EQ(Px_ChangeBitmapHue(entries.get(), 30), StatusSuccess);
    SetStatusCallback(nullptr, 0);
    EXPECT_NE(live.find("Common/HUESAT.cpp:"), std::string::npos) << live;
    EXPECT_EQ(live.find("platform/"), std::string::npos) << live;
}

}  // namespace
}  // namespace px::test
