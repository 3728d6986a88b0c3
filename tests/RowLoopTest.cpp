// The row loop and the palette transform under every operation: region
// runs, column clipping, setup, progress and failures; a gray palette
// stored as its levels only at the first row written (refusals before it
// leave the stored bytes, on one thread and on several); and the source
// positions the shared wrappers record for their allocations.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ColorRows.h"
#include "platform/RowLoop.h"
#include "platform/Threads.h"
#include "pxcolor_binarize.h"
#include "pxcolor_effects.h"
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
    // The palette is read whole before the transform runs, so a read that comes back short leaves
    // calls at 0. The status is StatusFailure unless the caller passes another as the third
    // argument, as the next call does with 0.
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
    // arm() is called once the bitmap exists, so the failures fall on the allocations of
    // TransformPalette and not on those of the setup. The lambda builds its own bitmap on each
    // call, so it can be run again and again from the same start.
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

// A nonzero mask pixel counts as inside. The mask ends with this function while the region stays
// in use, so the region may not refer to it afterwards. No row of inside may be longer than the
// mask is wide. A failed ASSERT returns from this helper, not from the calling test.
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
    // Fills the whole span, columns outside the runs included, so that a test can see the loop
    // itself keep such columns out of the bitmap. The samples are taken as bytes, so the rows must
    // have 8-bit samples.
    for (int32_t x = span.left; x < span.right; ++x) {
        for (int32_t c = 0; c < span.samplesPerPixel; ++c) span.As<uint8_t>()[x * span.samplesPerPixel + c] = 50;
    }
}

TEST(RowLoop, RegionLimitsTheRowsColumnsAndWrites) {
    TestBitmap bitmap(6, 3, 24, OrderBgr, ViewBottomLeft);
    SetMaskRegion(bitmap.get(), kInside);
    std::vector<int32_t> rows;
    // The span is as wide as the bounds of the whole region: row 2 has just columns 2 and 3
    // inside, yet its span runs from 0 to 6. FillSpan sets all six pixels in the buffer, and the
    // write stores those two. Row 0 has nothing inside and gets no kernel call.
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
    // Row 1 has columns 0, 1, 3 and 5 inside, so its runs are 0-2, 3-4 and 5-6 with exclusive
    // ends. runCount counts the values, six here, not the pairs. The ranges equal the runs because
    // the span covers all columns and nothing is clipped.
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
    // The first run loses column 0 and the last loses column 8: 0-2 becomes 1-2 and 7-9 becomes
    // 7-8. The middle run lies inside the span and stays as it is.
    EXPECT_EQ(visited, (std::vector<int32_t>{1, 2, 3, 5, 7, 8}));
    // Without runs the whole span is one range. The runCount of 6 is still set and has to be
    // ignored.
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
    // The region holds columns 1 and 2 of row 1. A plain begin doesn't look at it, so the kernel
    // gets three full rows and all twelve pixels are written.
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
    // The options still hold the plain begin, so here the limits come from rect alone: one row,
    // and a span from 1 to 3.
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
    // Setup runs before the first kernel call and is given the row format. A status other than
    // success ends the loop there: no kernel runs and no notification is sent.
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
    // Opened for single samples, the same bitmap shows setup one sample per pixel, so a setup must
    // go by the format it is given rather than by the bitmap's depth.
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
    // One notification for five rows: it belongs to the loop, not to a row, and is sent even
    // though the empty kernel changed no sample.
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
    // A kernel may return a status instead of nothing. The cast gives both return statements the
    // same type, which the lambda's deduced return type needs. Row 2 returns before it is filled,
    // rows 0 and 1 are already stored and stay, and row 3 is not reached.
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
    // The second report is the one that returns -21. The first comes at the start, before any
    // kernel call, and the second follows row 0, so one kernel call is counted.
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
        // Arming comes after the bitmap and its region are made, so a failure falls inside
        // RunRowLoop. The same scenario serves for allocations and for failures in opening,
        // beginning, reading and writing rows, so the release of what the loop holds is tried at
        // each of these stages.
        arm();
        return RunRowLoop(bitmap.get(), options, [](RowSpan&) {});
    };
    ExpectAllocationFailures(scenario);
    for (const auto call : {px::testing::RowCall::Open, px::testing::RowCall::Begin, px::testing::RowCall::Read,
                            px::testing::RowCall::Write}) {
        ExpectRowFailures(call, scenario);
    }
}

// ---- Gray palettes folded at the first write -----------------------------------------

// An 8-bit gray bitmap whose palette shows index i as level 255 - i, its
// stored indices given row by row (width x height of them).
TestBitmap ReversedGray(int32_t width, int32_t height, const std::vector<uint8_t>& indices) {
    TestBitmap bitmap(width, height, 8, OrderGray);
    PxPaletteEntry reversed[256];
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<uint8_t>(255 - i);
        reversed[i] = {level, level, level, 0};
    }
    // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing. The order stays
    // OrderGray since the three channels of each entry are equal.
    EXPECT_EQ(PutBitmapColors(bitmap.get(), 0, 256, reversed), 256);
    EXPECT_EQ(bitmap->order, uint32_t{OrderGray});
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine,
                    indices.data() + static_cast<size_t>(y) * width, static_cast<size_t>(width));
    }
    return bitmap;
}

// The stored pixels (padding left out) and the palette.
struct GrayState {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
    bool operator==(const GrayState&) const = default;
};

GrayState StateOf(const BitmapDescriptor& bitmap) {
    GrayState state;
    for (int32_t y = 0; y < bitmap.height; ++y) {
        const auto* row = static_cast<const uint8_t*>(bitmap.imageData) + static_cast<size_t>(y) * bitmap.bytesPerLine;
        state.pixels.insert(state.pixels.end(), row, row + bitmap.width);
    }
    const auto* entries = reinterpret_cast<const uint8_t*>(bitmap.palette);
    state.palette.assign(entries, entries + bitmap.colorCount * sizeof(PxPaletteEntry));
    return state;
}

// Entry i = (i, i, i): the palette of a folded bitmap.
bool IsLevelRamp(const BitmapDescriptor& bitmap) {
    for (uint32_t i = 0; i < bitmap.colorCount; ++i) {
        const PxPaletteEntry& e = bitmap.palette[i];
        if (e.blue != i || e.green != i || e.red != i) return false;
    }
    return true;
}

// Indices 3 + 7x + 40y of a 5 x 3 picture: levels 252 - 7x - 40y.
const std::vector<uint8_t> kIndices = {3, 10, 17, 24, 31, 43, 50, 57, 64, 71, 83, 90, 97, 104, 111};
// Each level is 255 - index, from 255 - 3 = 252 to 255 - 111 = 144. The two lists share no value,
// so the stored bytes alone tell whether a bitmap holds indices or levels.
const std::vector<uint8_t> kLevels = {252, 245, 238, 231, 224, 212, 205, 198, 191, 184, 172, 165, 158, 151, 144};

// A color function without a gray form.
struct ColorOnly {
    template <class Sample>
    BgrSamples<Sample> operator()(Sample blue, Sample green, Sample red) const {
        // Blue and red change places. What matters to the test is that there is no overload for a
        // single gray sample, so RunColorRows has to refuse a gray bitmap.
        return {red, green, blue};
    }
};

struct RefusalCase {
    const char* name;
    std::function<int32_t(BitmapDescriptor*)> call;
    int32_t want;
};
// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of RefusalCase. Without it a failed case would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class GrayPaletteRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Each opens the rows for writing and then refuses: the stored indices and
// the palette are what they were.
TEST_P(GrayPaletteRefusals, LeaveTheStoredBytes) {
    const RefusalCase& c = GetParam();
    TestBitmap bitmap = ReversedGray(5, 3, kIndices);
    const GrayState before = StateOf(*bitmap);
    const uint64_t notified = px::testing::NotifyCount();
    EXPECT_EQ(c.call(bitmap.get()), c.want);
    // A fold that came too early would show in both parts of the state: the first stored byte
    // would go from 3 to 252, and palette entry 0 from level 255 to 0.
    EXPECT_EQ(StateOf(*bitmap), before);
    EXPECT_EQ(px::testing::NotifyCount(), notified);
}

SelectiveColor SomeSelectiveColor() {
    SelectiveColor record{};
    record.structSize = 40;
    record.groups[0].cyan = 30;
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    RowLoop, GrayPaletteRefusals,
    ::testing::Values(RefusalCase{"SetupRefuses",
                                  [](BitmapDescriptor* b) {
                                      // FillSpan would store 50 in every pixel if the loop went on
                                      // after the setup's refusal.
                                      return RunRowLoop(
                                          b, RowLoopOptions{},
                                          [](const RowFormat&) { return static_cast<int32_t>(-12); }, FillSpan);
                                  },
                                  -12},
                      RefusalCase{"KernelRefusesAfterReadingTheFirstRow",
                                  [](BitmapDescriptor* b) {
                                      return RunRowLoop(b, RowLoopOptions{}, [](RowSpan& span) {
                                          // The first sample must be the level 252, not the stored
                                          // index 3. Given the index, the kernel would return
                                          // success, the rows would be written, and the status
                                          // would not be -13.
                                          return span.As<uint8_t>()[0] == 252 ? -13
                                                                              : static_cast<int32_t>(StatusSuccess);
                                      });
                                  },
                                  -13},
                      RefusalCase{"ColorRowsWithoutAGrayForm",
                                  [](BitmapDescriptor* b) { return RunColorRows(b, RowLoopOptions{}, ColorOnly{}); },
                                  StatusInvalidBitmapKind},
                      RefusalCase{"SelectiveColorPalettePath",
                                  [](BitmapDescriptor* b) {
                                      const SelectiveColor record = SomeSelectiveColor();
                                      return Px_SelectiveColorBitmap(b, &record);
                                  },
                                  StatusInvalidBitmapKind},
                      RefusalCase{"DynamicBinaryContrastAboveTheDepth",
                                  [](BitmapDescriptor* b) { return Px_DynamicBinaryBitmap(b, 3, 256); },
                                  StatusInvalidParameter}),
    CaseName<RefusalCase>);

TEST(GrayPaletteFold, ReadingRowsShowsTheLevelsAndStoresNothing) {
    TestBitmap bitmap = ReversedGray(5, 3, kIndices);
    const GrayState before = StateOf(*bitmap);
    RowAccessHandle access;
    ASSERT_EQ(access.Open(bitmap.get(), RowAccessReadWrite), StatusSuccess);
    EXPECT_EQ(StateOf(*bitmap), before) << "opening stores nothing";
    // Direct means that rows can be handed out where they are stored. That can't be done while
    // memory holds indices and the caller is due levels, so ReadDirectRow is refused and ReadRow,
    // which fills the caller's buffer, is the way to read.
    EXPECT_FALSE(RowAccessIsDirect(access.get())) << "the stored rows are not the levels yet";
    ASSERT_EQ(BeginRowAccess(access.get()), StatusSuccess);
    void* samples = nullptr;
    EXPECT_EQ(ReadDirectRow(access.get(), 0, &samples, nullptr, nullptr), StatusInvalidParameter);
    std::vector<uint8_t> seen;
    for (int32_t y = 0; y < 3; ++y) {
        uint8_t row[5] = {};
        ASSERT_EQ(ReadRow(access.get(), row, y, nullptr, nullptr), StatusSuccess);
        seen.insert(seen.end(), row, row + 5);
    }
    EXPECT_EQ(seen, kLevels);
    EXPECT_EQ(StateOf(*bitmap), before);

    // A loop that only reads, on a writable access.
    RowLoopOptions reading;
    // Without this the loop would write its rows back, and the first of them would fold the
    // palette.
    reading.write = false;
    seen.clear();
    ASSERT_EQ(RunRowLoop(bitmap.get(), reading,
                         [&](RowSpan& span) { seen.insert(seen.end(), span.As<uint8_t>(), span.As<uint8_t>() + 5); }),
              StatusSuccess);
    EXPECT_EQ(seen, kLevels);
    EXPECT_EQ(StateOf(*bitmap), before);
}

// The first row written stores every level as its own index, the palette
// becomes the ramp of levels: the bytes a writable open used to leave.
TEST(GrayPaletteFold, TheFirstWriteStoresEveryLevelAsItsIndex) {
    TestBitmap bitmap = ReversedGray(5, 3, kIndices);
    RowAccessHandle access;
    ASSERT_EQ(access.Open(bitmap.get(), RowAccessReadWrite), StatusSuccess);
    ASSERT_EQ(BeginRowAccess(access.get()), StatusSuccess);
    // The middle row is the one written, so rows 0 and 2 show that the fold covers the whole
    // bitmap and not just the row at hand.
    const uint8_t written[5] = {0, 1, 2, 254, 255};
    ASSERT_EQ(WriteRow(access.get(), written, 1, nullptr, 0), StatusSuccess);
    EXPECT_TRUE(IsLevelRamp(*bitmap));
    EXPECT_EQ(StateOf(*bitmap).pixels,
              (std::vector<uint8_t>{252, 245, 238, 231, 224, 0, 1, 2, 254, 255, 172, 165, 158, 151, 144}));
    // Once the stored bytes and the levels are the same, the rows can be handed out directly. Row
    // 2 still reads as the levels it had before.
    EXPECT_TRUE(RowAccessIsDirect(access.get()));
    uint8_t row[5] = {};
    ASSERT_EQ(ReadRow(access.get(), row, 2, nullptr, nullptr), StatusSuccess);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 5), (std::vector<uint8_t>{172, 165, 158, 151, 144}));
    EXPECT_EQ(bitmap.Pixels()[5], Gray(0));
}

// Operations that write: the same bytes as when the open folded at once.
TEST(GrayPaletteFold, OperationsThatWriteGiveTheBytesTheyGaveBefore) {
    {
        // Inversion inside one pixel of the middle row: the others keep
        // their levels, now stored as themselves.
        TestBitmap bitmap = ReversedGray(5, 3, kIndices);
        // Column 2 of row 1 is pixel 1 x 5 + 2 = 7, level 198, which becomes 57. The region limits
        // the inversion but not the fold: the 14 pixels outside it are stored as their levels as
        // well.
        bitmap.SetRegion(PxRect{2, 1, 3, 2});
        ASSERT_EQ(RunRowLoop(bitmap.get(), RowLoopOptions{},
                             [](RowSpan& span) {
                                 for (int32_t x = span.left; x < span.right; ++x) {
                                     span.As<uint8_t>()[x] = static_cast<uint8_t>(255 - span.As<uint8_t>()[x]);
                                 }
                             }),
                  StatusSuccess);
        std::vector<uint8_t> want = kLevels;
        want[7] = 255 - 198;
        EXPECT_EQ(StateOf(*bitmap).pixels, want);
        EXPECT_TRUE(IsLevelRamp(*bitmap));
    }
    {
        // Levels 10, 200 / 30, 104: every window of 3 takes in all four
        // (edges repeated), midpoint 105: black, white / black, black.
        TestBitmap bitmap = ReversedGray(2, 2, {245, 55, 225, 151});
        // A threshold on the stored indices would be noticed: 245, 55, 225 and 151 have the
        // midpoint 150 and would give 255, 0, 255, 255.
        ASSERT_EQ(Px_DynamicBinaryBitmap(bitmap.get(), 3, 0), StatusSuccess);
        EXPECT_EQ(StateOf(*bitmap).pixels, (std::vector<uint8_t>{0, 255, 0, 0}));
        EXPECT_TRUE(IsLevelRamp(*bitmap));
    }
}

TEST(GrayPaletteFold, CommittingStoresTheLevelsBeforeAnyRow) {
    TestBitmap bitmap = ReversedGray(5, 3, kIndices);
    const GrayState before = StateOf(*bitmap);
    EXPECT_EQ(CommitRowAccessWrites(nullptr), StatusNullPointer);
    {
        RowAccessHandle reading;
        ASSERT_EQ(reading.Open(bitmap.get(), RowAccessReadOnly), StatusSuccess);
        EXPECT_EQ(CommitRowAccessWrites(reading.get()), StatusInvalidParameter);
        EXPECT_EQ(StateOf(*bitmap), before);
    }
    RowAccessHandle access;
    ASSERT_EQ(access.Open(bitmap.get(), RowAccessReadWrite), StatusSuccess);
    ASSERT_EQ(CommitRowAccessWrites(access.get()), StatusSuccess);
    EXPECT_EQ(StateOf(*bitmap).pixels, kLevels);
    EXPECT_TRUE(IsLevelRamp(*bitmap));
    EXPECT_TRUE(RowAccessIsDirect(access.get()));
    // Committing again succeeds and does nothing. Applying the mapping a second time would turn
    // 252 back into 3.
    ASSERT_EQ(CommitRowAccessWrites(access.get()), StatusSuccess);
    EXPECT_EQ(StateOf(*bitmap).pixels, kLevels) << "folded once";
}

// Two writable accesses open on one bitmap: the second reads and writes the
// levels once the first has folded, and folds nothing again.
TEST(GrayPaletteFold, ASecondAccessAfterTheFoldSeesTheSameLevels) {
    TestBitmap bitmap = ReversedGray(5, 3, kIndices);
    RowAccessHandle first;
    RowAccessHandle second;
    ASSERT_EQ(first.Open(bitmap.get(), RowAccessReadWrite), StatusSuccess);
    // Both are opened while the palette is still reversed, so the second may not rely on the
    // palette as it was when it opened. After the fold, row 1 starts with 212; looked up in the
    // old palette, that would read as 43.
    ASSERT_EQ(second.Open(bitmap.get(), RowAccessReadWrite), StatusSuccess);
    ASSERT_EQ(BeginRowAccess(first.get()), StatusSuccess);
    ASSERT_EQ(BeginRowAccess(second.get()), StatusSuccess);
    const uint8_t written[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(WriteRow(first.get(), written, 0, nullptr, 0), StatusSuccess);
    uint8_t row[5] = {};
    ASSERT_EQ(ReadRow(second.get(), row, 1, nullptr, nullptr), StatusSuccess);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 5), (std::vector<uint8_t>{212, 205, 198, 191, 184}));
    // Folding again at this write would turn the 9s of row 0 into 246.
    ASSERT_EQ(WriteRow(second.get(), row, 1, nullptr, 0), StatusSuccess);
    std::vector<uint8_t> want = kLevels;
    std::fill(want.begin(), want.begin() + 5, 9);
    EXPECT_EQ(StateOf(*bitmap).pixels, want);
}

// ---- Gray palettes folded at the first write, on worker threads ----------------------

// Rows shared out a row at a time among four threads, with and without
// forced row copies: every worker reads the levels, and the first write
// folds once for all of them; a second loop, on the folded bitmap, may then
// work on the stored rows.
TEST(GrayPaletteFoldThreads, WorkersReadTheLevelsAndFoldOnce) {
    constexpr int32_t kSide = 64;
    std::vector<uint8_t> indices(kSide * kSide);
    // The cast keeps the value modulo 256. As 29 is odd, 256 pixels in a row run through all 256
    // indices, so each occurs 16 times in the 4096 pixels and every palette entry is used.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 29 + 7);
    const int32_t oldThreads = GetThreadCount();
    ASSERT_EQ(SetThreadCount(4), StatusSuccess);
    px::testing::SetMinChunkPixels(1);
    for (const bool copies : {false, true}) {
        px::testing::ForceRowCopies(copies);
        TestBitmap bitmap = ReversedGray(kSide, kSide, indices);
        // Twice level + 1 (255 stays): levels 255 - index.
        const auto raise = [](RowSpan& span) {
            // Several threads may run this at once. It touches nothing but its own span, so it
            // needs no lock; a kernel that changed a captured variable would.
            for (int32_t x = span.left; x < span.right; ++x) {
                uint8_t& v = span.As<uint8_t>()[x];
                if (v != 255) ++v;
            }
        };
        ASSERT_EQ(RunRowLoop(bitmap.get(), RowLoopOptions{}, raise), StatusSuccess);
        ASSERT_EQ(RunRowLoop(bitmap.get(), RowLoopOptions{}, raise), StatusSuccess);
        const GrayState after = StateOf(*bitmap);
        for (size_t i = 0; i < indices.size(); ++i) {
            const int level = 255 - indices[i];
            // Pixel 0 has index 7, level 248, and ends at 250. Level 254 reaches 255 in the first
            // loop and stays there, hence the limit.
            ASSERT_EQ(after.pixels[i], std::min(level + 2, 255)) << "pixel " << i << " copies " << copies;
        }
        EXPECT_TRUE(IsLevelRamp(*bitmap));

        // A kernel that refuses every row, after reading it, on every thread.
        TestBitmap refused = ReversedGray(kSide, kSide, indices);
        const GrayState before = StateOf(*refused);
        EXPECT_EQ(RunRowLoop(refused.get(), RowLoopOptions{}, [](RowSpan&) { return -13; }), -13);
        EXPECT_EQ(StateOf(*refused), before);
    }
    // Forced copies, chunk size and thread count are not tied to a bitmap, so they would carry
    // over to the tests that follow.
    px::testing::ForceRowCopies(false);
    px::testing::SetMinChunkPixels(0);
    SetThreadCount(oldThreads);
}

// ---- Allocation positions ----------------------------------------------------------

// The tracked blocks alive while the status callback runs, as the leak report
// would list them.
int32_t PX_CALL RecordLiveBlocks(int32_t, intptr_t user) {
    *reinterpret_cast<std::string*>(user) += px::testing::DescribeLiveTrackedBlocks();
    // Success lets the operation go on; a status such as the -21 of the progress test would stop
    // it.
    return StatusSuccess;
}

TEST(AllocationPositions, SharedWrappersRecordTheCodeThatCalledThem) {
    std::string live;
    // The string's address travels as the integer argument of the callback, which adds to it at
    // each report. The string therefore has to live until the callback is removed.
    SetStatusCallback(RecordLiveBlocks, reinterpret_cast<intptr_t>(&live));
    TestBitmap rows(2, 2, 24, OrderBgr);
    RowLoopOptions options;
    // Progress makes the loop call the callback while its blocks are still allocated.
    options.progress = true;
    // The sum has to name the line of the RunRowLoop call, so nothing may be put between this line
    // and the call.
    const int32_t line = __LINE__ + 1;
    EXPECT_EQ(RunRowLoop(rows.get(), options, [](RowSpan&) {}), StatusSuccess);
    // The blocks are allocated in shared code, yet they are recorded at the line that called it.
    EXPECT_NE(live.find("tests/RowLoopTest.cpp:" + std::to_string(line)), std::string::npos) << live;

    live.clear();
    const PxPaletteEntry palette[2] = {{10, 20, 200, 0}, {200, 20, 10, 0}};
    TestBitmap entries(2, 2, 1, OrderBgr, ViewTopLeft, palette);
    EXPECT_EQ(Px_ChangeBitmapHue(entries.get(), 30), StatusSuccess);
    // Removed as soon as the second operation is done, before live goes out of scope.
    SetStatusCallback(nullptr, 0);
    // The hue change of a 1-bit bitmap works on its two palette entries. The blocks must be listed
    // under the source of that operation and none under platform/, the directory of the shared
    // wrappers.
    EXPECT_NE(live.find("Common/HUESAT.cpp:"), std::string::npos) << live;
    EXPECT_EQ(live.find("platform/"), std::string::npos) << live;
}

}  // namespace
}  // namespace px::test
