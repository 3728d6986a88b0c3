// The row loop on worker threads and on the bitmap's own rows: every
// operation gives the same bytes at 1, 2 and 7 threads, with and without a
// region, and the same bytes whether it works on the stored rows or on
// copies of them; cancellation, allocation failures and row failures at
// several threads; the direct-row calls of the row access.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/RowLoop.h"
#include "platform/Threads.h"
#include "pxcolor.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// This thread's loop settings for a scope: the thread count, one row a
// chunk at least (so a 37-pixel-wide picture is shared out among every
// thread), and whether rows are copied.
class LoopSettings {
  public:
    // The old count is read in the initializer list, before the body sets the new one; read later,
    // it would be the new count. The check is an EXPECT because an ASSERT returns from its
    // function with a value-less return, which a constructor does not allow.
    explicit LoopSettings(int32_t threads, bool copyRows = false) : oldThreads_(GetThreadCount()) {
        EXPECT_EQ(SetThreadCount(threads), StatusSuccess);
        px::testing::SetMinChunkPixels(1);
        px::testing::ForceRowCopies(copyRows);
    }
    // Just the thread count goes back to what it was: the other two settings go to fixed values. A
    // second LoopSettings nested on the same thread would therefore end the outer one's chunk size
    // and copying when it goes, so the tests close one scope before they open the next.
    ~LoopSettings() {
        SetThreadCount(oldThreads_);
        px::testing::SetMinChunkPixels(0);
        px::testing::ForceRowCopies(false);
    }
    // A copy would put the old count back a second time, at a moment nobody chose.
    LoopSettings(const LoopSettings&) = delete;
    LoopSettings& operator=(const LoopSettings&) = delete;

  private:
    int32_t oldThreads_;
};

// The picture has 37 x 29 = 1073 pixels, so a pixel number fits the uint16_t that PicturePixel
// takes. The stripe in SetRingMask is five columns wide at this width and changes with it.
constexpr int32_t kWidth = 37;
constexpr int32_t kHeight = 29;

// Pixel i: every third one gray (duotone and multitone change only those),
// the others spread over the whole sample range in every channel.
Pixel PicturePixel(uint16_t i, bool wide) {
    // At 16 bits the low byte must not simply repeat the high one, or a path that drops to 8 bits
    // would go unnoticed. Value 11 gives 11 at 8 bits and 11 * 257 + 143 = 2970 at 16, which is
    // 0x0B9A. A sum above 65535 wraps in the cast.
    const auto spread = [wide](uint32_t value) {
        const auto byte = static_cast<uint16_t>(value % 256);
        return wide ? static_cast<uint16_t>(byte * 257 + (value * 13) % 257) : byte;
    };
    if (i % 3 == 0) {
        const uint16_t level = spread(i * 7u + 3);
        return Bgr(level, level, level);
    }
    // The three multipliers differ, so the channels run apart from pixel to pixel: at 8 bits pixel
    // 1 gets 48, 96 and 253, and pixel 2 gets 85, 187 and 50.
    return Bgr(spread(i * 37u + 11), spread(i * 91u + 5), spread(i * 53u + 200));
}

// A mask region of several runs a row: the ellipse inside the bitmap, less
// a stripe of columns down its middle (five of 37).
void SetRingMask(BitmapDescriptor* bitmap) {
    // The mask has the bitmap's own size, so mask pixel (x, y) stands for bitmap pixel (x, y).
    TestBitmap mask(bitmap->width, bitmap->height, 8, OrderGray);
    const double halfWidth = bitmap->width / 2.0;
    const double halfHeight = bitmap->height / 2.0;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        auto* row = static_cast<uint8_t*>(mask->imageData) + static_cast<size_t>(y) * mask->bytesPerLine;
        for (int32_t x = 0; x < bitmap->width; ++x) {
            // The half pixel measures from pixel centres, which makes the shape symmetric. At
            // width 37 column 18 gives 0, column 20 gives 2 / 18.5 = 0.108 and falls in the
            // stripe, and column 21 gives 0.162 and is outside it. Even the top row of 29 keeps
            // two runs, columns 14 to 15 and 21 to 22.
            const double dx = (x + 0.5 - halfWidth) / halfWidth;
            const double dy = (y + 0.5 - halfHeight) / halfHeight;
            const bool inside = dx * dx + dy * dy <= 1.0 && std::abs(dx) > 0.15;
            row[x] = inside ? 255 : 0;
        }
    }
    // An ASSERT needs a function that returns void, and on failure it leaves this helper alone:
    // the test that called it goes on.
    ASSERT_EQ(SetBitmapRegionMask(bitmap, mask.get()), StatusSuccess);
}

TestBitmap Picture(const Format& format, bool withRegion) {
    TestBitmap bitmap(format, kWidth, kHeight);
    // The sample depth decides the values, not the pixel size: BitsOf answers 16 for formats with
    // 16-bit samples, and PicturePixel then fills the low byte too.
    const bool wide = BitsOf(bitmap.get()) == 16;
    std::vector<Pixel> pixels;
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
        Pixel pixel = PicturePixel(static_cast<uint16_t>(i), wide);
        // A gray picture keeps the middle sample of the color pixel, so at 8 bits pixel 1 becomes
        // level 96.
        if (format.order == OrderGray) pixel = Gray(pixel.samples[1]);
        pixels.push_back(pixel);
    }
    bitmap.SetPixels(pixels);
    // The region is set after the pixels, so the pixels outside it hold picture values as well and
    // a write that strays there changes the stored bytes.
    if (withRegion) SetRingMask(bitmap.get());
    return bitmap;
}

// ---- The operations ------------------------------------------------------------------------

struct Operation {
    const char* name;
    // Works on the bitmap in place and answers the library's status, which the tests compare
    // between thread counts just like the bytes.
    std::function<int32_t(BitmapDescriptor*)> run;
    bool takesGray;  // changes gray bitmaps (else refuses them or leaves them alone)
};

// Tables of one entry per 16-bit value for the hue remapping.
struct RemapTables {
    // The length is in parentheses on purpose: braces would make a vector of one element with the
    // value 65536.
    std::vector<uint32_t> mask = std::vector<uint32_t>(65536);
    std::vector<uint32_t> hue = std::vector<uint32_t>(65536);
    std::vector<uint32_t> value = std::vector<uint32_t>(65536);
    RemapTables() {
        for (uint32_t i = 0; i < 65536; ++i) {
            // Multiples of five get 0 and the other values 1, so a picture meets both kinds of
            // mask entry.
            mask[i] = i % 5 != 0 ? 1 : 0;
            // Three is odd, so no two values share a hue entry: 0 goes to 17, and 21840 goes to
            // 65537 % 65536 = 1.
            hue[i] = (i * 3 + 17) % 65536;
            value[i] = 65535 - i;
        }
    }
};

// The list is built on the first call and stays in place, so the references the tests hold remain
// valid. A test's parameter is an index into it: the suite's range and the test names read the
// same list, and an added entry is tested without further changes.
const std::vector<Operation>& Operations() {
    // It is static so that the RemapHue lambda can name it without capturing it, and it comes
    // before the list so that the tables are filled before an operation can run.
    static const RemapTables remap;
    static const std::vector<Operation> operations = {
        {"Invert", [](BitmapDescriptor* b) { return Px_InvertBitmap(b); }, true},
        {"Contrast", [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 300); }, true},
        {"Gamma", [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 150); }, true},
        {"Posterize", [](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 4); }, true},
        {"Levels",
         [](BitmapDescriptor* b) {
             // The record starts with its own size. It lives on the stack for the length of the
             // call, as do the records of the balance, multitone and hue band entries.
             const PxColorLevels levels{sizeof(PxColorLevels),
                                        {10, 240, 120, 5, 250},
                                        {0, 200, 100, 0, 255},
                                        {30, 255, 80, 0, 255},
                                        {0, 255, 100, 40, 220}};
             return Px_ColorLevelBitmap(b, &levels);
         },
         true},
        {"AutoLevels", [](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, 5, 10, AutoLevelsPerChannel); },
         true},
        {"AutoLevelsMaster", [](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, 5, 10, AutoLevelsMaster); },
         true},
        {"Balance",
         [](BitmapDescriptor* b) {
             const BalanceRange shadows{sizeof(BalanceRange), 20, -10, 5};
             const BalanceRange midtones{sizeof(BalanceRange), -30, 15, 40};
             const BalanceRange highlights{sizeof(BalanceRange), 10, 0, -25};
             return Px_ColorIntensityBalance(b, &shadows, &midtones, &highlights, 0);
         },
         false},
        {"Duotone", [](BitmapDescriptor* b) { return Px_GrayScaleToDuotone(b, nullptr, PX_RGB(200, 120, 40), 0); },
         false},
        {"Multitone",
         [](BitmapDescriptor* b) {
             const uint32_t colors[3] = {PX_RGB(200, 30, 30), PX_RGB(30, 200, 30), PX_RGB(30, 30, 200)};
             return Px_GrayScaleToMultitone(b, 2, 0, colors, nullptr, 0);
         },
         false},
        {"Hue", [](BitmapDescriptor* b) { return Px_ChangeBitmapHue(b, 40); }, false},
        {"Saturation", [](BitmapDescriptor* b) { return Px_ChangeBitmapSaturation(b, 35); }, false},
        {"RemapHue",
         [](BitmapDescriptor* b) {
             // The last argument is the number of entries in each table and must stay equal to the
             // size RemapTables gives them. The same full-size tables go in for 8-bit pictures.
             return Px_RemapBitmapHue(b, remap.mask.data(), remap.hue.data(), nullptr, remap.value.data(), 65536);
         },
         false},
        {"HueSatInt",
         [](BitmapDescriptor* b) {
             const HueBand band{32, 4000, -300, 200, 20, 140, 60, 100};
             return Px_ChangeHueSatIntBitmap(b, 1500, 250, -100, &band, 1);
         },
         false},
        {"Tint", [](BitmapDescriptor* b) { return Px_AdjustBitmapTint(b, 500, 1000); }, false},
        {"Desaturate", [](BitmapDescriptor* b) { return Px_DesaturateBitmap(b); }, false},
        {"GrayScaleExt", [](BitmapDescriptor* b) { return Px_GrayScaleBitmapExt(b, 299, 587, 114); }, false},
        {"GammaExtLuminance", [](BitmapDescriptor* b) { return Px_GammaCorrectBitmapExt(b, 180, GammaModeLuminance); },
         true},
        {"ContrastBrightnessIntensity", [](BitmapDescriptor* b) { return Px_ContBrightIntBitmap(b, 200, -150, 100); },
         true},
        {"Stretch", [](BitmapDescriptor* b) { return Px_StretchBitmapIntensity(b); }, true},
        {"HistoContrast", [](BitmapDescriptor* b) { return Px_HistoContrastBitmap(b, 400); }, true},
    };
    return operations;
}

// GoogleTest builds the test's name from this, so an operation's name must be unique in the list
// and made of letters, digits and underscores, without spaces.
std::string OperationName(const ::testing::TestParamInfo<size_t>& info) { return Operations()[info.param].name; }

// Color at 8 and 16 bits on the bitmap's own rows (24 and 48 bits), their
// red-first and fourth-sample forms, and gray at both depths.
const std::vector<Format>& PictureFormats() {
    static const std::vector<Format> formats = {
        {"Bgr24", 24, OrderBgr}, {"Bgr48", 48, OrderBgr}, {"Rgb32", 32, OrderRgb},
        {"Bgr64", 64, OrderBgr}, {"Gray8", 8, OrderGray}, {"Gray16", 16, OrderGray},
    };
    return formats;
}

// What one run leaves behind, copied out of the bitmap so that it outlives it. The palette is kept
// apart from the bytes because an operation can change what a picture shows through the palette
// while the stored indices stay the same.
struct Outcome {
    int32_t status;
    std::vector<uint8_t> bytes;
    std::vector<PxPaletteEntry> palette;
};

Outcome RunOnce(const Operation& operation, const Format& format, bool withRegion, int32_t threads, bool copyRows) {
    // The picture is made before the settings, so it is built in the same way whatever thread
    // count and copying the run is about to test.
    TestBitmap bitmap = Picture(format, withRegion);
    LoopSettings settings(threads, copyRows);
    // The order inside the braces matters: a braced list is evaluated from left to right, so the
    // operation has run before StoredBytes reads its result. Arguments in parentheses would carry
    // no such promise.
    Outcome outcome{operation.run(bitmap.get()), bitmap.StoredBytes(), {}};
    // Deep gray bitmaps become color for duotone: the record's format is
    // part of the result.
    outcome.bytes.push_back(static_cast<uint8_t>(bitmap->bitsPerPixel));
    // A bitmap without a palette leaves the vector empty, which SamePalettes takes as equal to
    // another empty one.
    if (bitmap->palette != nullptr) outcome.palette.assign(bitmap->palette, bitmap->palette + bitmap->colorCount);
    return outcome;
}

// The sizes are compared first, so memcmp reads no further than both vectors reach. Two empty
// vectors are answered without calling it, since data() of an empty vector may be null and memcmp
// must not be given null even for zero bytes.
bool SamePalettes(const std::vector<PxPaletteEntry>& a, const std::vector<PxPaletteEntry>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(PxPaletteEntry)) == 0);
}

// The parameter is an index into Operations() rather than an operation, which lets OperationName
// look the name up.
class RowLoopOperationThreads : public ::testing::TestWithParam<size_t> {};

TEST_P(RowLoopOperationThreads, GiveTheSameBytesAtOneTwoAndSevenThreads) {
    const Operation& operation = Operations()[GetParam()];
    // Read once before the first run and compared after the last, so one allocation on a worker in
    // any format, region or thread count fails the test.
    const uint64_t workerAllocations = px::testing::WorkerAllocationCount();
    for (const Format& format : PictureFormats()) {
        for (const bool withRegion : {false, true}) {
            SCOPED_TRACE(std::string(format.name) + (withRegion ? " with a mask" : ""));
            // The baseline is an operation that does nothing, put through the same RunOnce, so it
            // carries the same extra byte for the pixel size and the same palette copy as the real
            // result. Its status of 1 is not looked at.
            const Outcome before =
                RunOnce(Operation{"Nothing", [](BitmapDescriptor*) { return 1; }, true}, format, withRegion, 1, false);
            const Outcome one = RunOnce(operation, format, withRegion, 1, false);
            // A gray picture that the operation does not take may be refused, so neither success
            // nor a change is asked of it here. The comparison between thread counts below still
            // covers it, refusing status included.
            if (format.order != OrderGray || operation.takesGray) {
                EXPECT_EQ(one.status, StatusSuccess);
                // Without this the test would pass for an operation that does nothing at any
                // thread count. A change in either the bytes or the palette is enough.
                EXPECT_FALSE(one.bytes == before.bytes && SamePalettes(one.palette, before.palette))
                    << "the operation changed nothing";
            }
            // The one-thread run is the reference. The test does not know the right picture for an
            // operation; it asks that sharing out the rows makes no difference to it.
            for (const int32_t threads : {2, 7}) {
                const Outcome many = RunOnce(operation, format, withRegion, threads, false);
                EXPECT_EQ(many.status, one.status) << threads << " threads";
                EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads: the bytes differ";
                EXPECT_TRUE(SamePalettes(many.palette, one.palette)) << threads << " threads: the palettes differ";
            }
        }
    }
    EXPECT_EQ(px::testing::WorkerAllocationCount(), workerAllocations) << "a worker thread allocated";
}

TEST_P(RowLoopOperationThreads, GiveTheSameBytesOnCopiedRows) {
    const Operation& operation = Operations()[GetParam()];
    for (const Format& format : PictureFormats()) {
        for (const bool withRegion : {false, true}) {
            SCOPED_TRACE(std::string(format.name) + (withRegion ? " with a mask" : ""));
            // Both runs of a pair have the same thread count, so a difference between them comes
            // from copying the rows and not from sharing them out.
            for (const int32_t threads : {1, 7}) {
                const Outcome direct = RunOnce(operation, format, withRegion, threads, false);
                const Outcome copied = RunOnce(operation, format, withRegion, threads, true);
                EXPECT_EQ(direct.status, copied.status) << threads << " threads";
                EXPECT_TRUE(direct.bytes == copied.bytes) << threads << " threads: the bytes differ";
                EXPECT_TRUE(SamePalettes(direct.palette, copied.palette)) << threads << " threads";
            }
        }
    }
}

// An operation that reports progress stops with the callback's answer at
// its first and at its second report, at 2 and 7 threads, and reports
// nothing after it.
TEST_P(RowLoopOperationThreads, StopWithTheCallbacksAnswer) {
    const Operation& operation = Operations()[GetParam()];
    const Format format{"Bgr24", 24, OrderBgr};
    for (const bool withRegion : {false, true}) {
        SCOPED_TRACE(withRegion ? "with a mask" : "whole picture");
        size_t reports = 0;
        {
            // A first run without cancelling counts the reports. Its scope ends this recorder
            // before the cancelling runs make theirs.
            TestBitmap bitmap = Picture(format, withRegion);
            CallbackRecorder recorder;
            ASSERT_EQ(operation.run(bitmap.get()), StatusSuccess);
            reports = recorder.percents().size();
        }
        if (reports == 0) continue;  // reports no progress: nothing to stop
        for (const int32_t threads : {2, 7}) {
            // The second position needs an operation that reports at least twice: one with a
            // single report would run to its end here and answer success instead of -21.
            for (const int32_t cancelAt : {1, 2}) {
                TestBitmap bitmap = Picture(format, withRegion);
                LoopSettings settings(threads);
                // The recorder answers -21 at call number cancelAt. The value just has to differ
                // from the library's own statuses, so that seeing it come back proves that the
                // callback's answer was passed through.
                CallbackRecorder recorder(cancelAt, -21);
                EXPECT_EQ(operation.run(bitmap.get()), -21) << threads << " threads, call " << cancelAt;
                // A count above cancelAt would mean that some thread's rows were still being
                // reported after the stop.
                EXPECT_EQ(recorder.percents().size(), static_cast<size_t>(cancelAt))
                    << threads << " threads: a report after the stopping answer";
            }
        }
    }
}

TEST_P(RowLoopOperationThreads, FailingAllocationsAtSevenThreadsGiveNoMemoryAndLeakNothing) {
    const Operation& operation = Operations()[GetParam()];
    for (const Format& format : {Format{"Bgr24", 24, OrderBgr}, Format{"Bgr48", 48, OrderBgr}}) {
        SCOPED_TRACE(format.name);
        // The picture and the settings are made before arm(), so the failures strike the
        // operation's own allocations and not the set-up. The picture is made anew in each attempt
        // because the operation changes it in place.
        ExpectAllocationFailures([&](const std::function<void()>& arm) {
            TestBitmap bitmap = Picture(format, true);
            LoopSettings settings(7);
            arm();
            return operation.run(bitmap.get());
        });
    }
}

// Failures are armed on the calling thread: its own rows strike them, and
// the status passes through whichever of its calls it is.
TEST_P(RowLoopOperationThreads, RowFailuresOnTheCallingThreadPassThrough) {
    const Operation& operation = Operations()[GetParam()];
    for (const int32_t threads : {2, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        for (const auto call : {px::testing::RowCall::Open, px::testing::RowCall::Begin, px::testing::RowCall::Read,
                                px::testing::RowCall::Write}) {
            // As with the allocations, arm() follows the set-up, so opening and writing rows while
            // the picture is built uses up none of the failures. It runs on the thread that then
            // calls the operation, because that is the thread the failures belong to.
            ExpectRowFailures(call, [&](const std::function<void()>& arm) {
                TestBitmap bitmap = Picture(Format{"Bgr48", 48, OrderBgr}, true);
                LoopSettings settings(threads);
                arm();
                return operation.run(bitmap.get());
            });
        }
    }
}

// The range leaves out its end, so the parameters are 0 to size() - 1, one for each entry of the
// list.
INSTANTIATE_TEST_SUITE_P(Operations, RowLoopOperationThreads, ::testing::Range<size_t>(0, Operations().size()),
                         OperationName);

// ---- Measurements ------------------------------------------------------------------------------

TEST(MeasurementThreads, HistogramsAndColorCountsDoNotDependOnTheThreads) {
    for (const Format& format : PictureFormats()) {
        for (const bool withRegion : {false, true}) {
            SCOPED_TRACE(std::string(format.name) + (withRegion ? " with a mask" : ""));
            TestBitmap bitmap = Picture(format, withRegion);
            std::vector<uint32_t> want(65536);
            std::vector<uint32_t> want256(256);
            uint32_t wantColors = 0;
            {
                // The inner scope ends the one-thread settings before the loops below make their
                // own, since nested settings would undo each other.
                LoopSettings settings(1);
                ASSERT_EQ(GetChannelHistogram(bitmap.get(), want.data(), 65536, HistogramAllChannels, 0, 100),
                          StatusSuccess);
                ASSERT_EQ(GetHistogram256(bitmap.get(), want256.data(), 0, 0, 100), StatusSuccess);
                ASSERT_EQ(Px_GetBitmapColorCount(bitmap.get(), &wantColors), StatusSuccess);
            }
            // Every counted sample once: a sample a pixel (gray) or three.
            uint32_t area = 0;
            ASSERT_EQ(GetRegionArea(bitmap.get(), &area), StatusSuccess);
            // The whole picture has 1073 pixels, so the sum is 1073 for gray and 3219 for color.
            // The fourth sample of the 32- and 64-bit formats is not counted. The 3ull makes the
            // product 64 bits wide, like the total.
            const uint64_t samples = format.order == OrderGray ? area : 3ull * area;
            uint64_t total = 0;
            for (const uint32_t count : want) total += count;
            EXPECT_EQ(total, samples);
            for (const int32_t threads : {2, 7}) {
                for (const bool copyRows : {false, true}) {
                    LoopSettings settings(threads, copyRows);
                    // The tables start at 7 instead of 0, so a measurement that adds to what it
                    // finds, without clearing it first, comes out 7 too high in every entry.
                    std::vector<uint32_t> have(65536, 7);
                    std::vector<uint32_t> have256(256, 7);
                    uint32_t colors = 0;
                    EXPECT_EQ(GetChannelHistogram(bitmap.get(), have.data(), 65536, HistogramAllChannels, 0, 100),
                              StatusSuccess);
                    EXPECT_EQ(GetHistogram256(bitmap.get(), have256.data(), 0, 0, 100), StatusSuccess);
                    EXPECT_EQ(Px_GetBitmapColorCount(bitmap.get(), &colors), StatusSuccess);
                    EXPECT_TRUE(have == want) << threads << " threads";
                    EXPECT_TRUE(have256 == want256) << threads << " threads";
                    EXPECT_EQ(colors, wantColors) << threads << " threads";
                }
            }
        }
    }
}

TEST(MeasurementThreads, AHistogramStoppedByTheCallbackAnswersItsStatus) {
    TestBitmap bitmap = Picture(Format{"Bgr48", 48, OrderBgr}, true);
    for (const int32_t threads : {2, 7}) {
        LoopSettings settings(threads);
        // The first report is let through and the second is answered with -33, so the loop is
        // stopped after it has begun its rows.
        CallbackRecorder recorder(2, -33);
        std::vector<uint32_t> histogram(65536);
        EXPECT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 65536, HistogramRed, 10, 60), -33);
        // An ASSERT, because the lines below index the two reports.
        ASSERT_EQ(recorder.percents().size(), 2u);
        EXPECT_EQ(recorder.percents()[0], 10) << "the first percent, before any row";
        // The second report has to lie above the first percent, which shows progress made by rows,
        // and within the range of 10 to 60 that the caller asked for.
        EXPECT_GT(recorder.percents()[1], 10);
        EXPECT_LE(recorder.percents()[1], 60);
    }
}

// ---- The row loop itself -------------------------------------------------------------------

TEST(RowLoopThreads, EveryRowOnceWithItsOwnScratchAndProgressOnTheCaller) {
    // A 5-wide, 200-row gray bitmap: the kernel stores the row number in
    // every sample and counts its rows in its scratch; the gathered counts
    // add up to the rectangle's rows.
    TestBitmap bitmap(5, 200, 16, OrderGray);
    // Right and bottom are exclusive: the region is columns 1 to 3 and rows 10 to 189, which makes
    // 180 rows. No row number inside it is 0, so a row that was written can be told from one left
    // at zero.
    bitmap.SetRegion(PxRect{1, 10, 4, 190});
    LoopSettings settings(7);
    RowLoopOptions options;
    options.progress = true;
    options.firstPercent = 20;
    options.lastPercent = 80;
    // This is the kernel's promise to write inside the region's columns alone. The kernel below
    // keeps it by going through ForEachColumnRange.
    options.keepsToRuns = true;
    options.scratchBytes = sizeof(int32_t);
    // The counters are atomic because the kernel runs on several threads; a row handed out twice
    // must show as 2 and not be lost in a race.
    std::vector<std::atomic<int>> seen(200);
    int32_t gathered = 0;
    int32_t scratches = 0;
    CallbackRecorder recorder;
    // The three callbacks are called for the row format, for each row and for each scratch block.
    // The gathering one adds to plain integers, so the test depends on its calls coming one at a
    // time, after the kernels have finished with their blocks.
    const int32_t status = RunRowLoopAndGather(
        bitmap.get(), options, [](const RowFormat&) { return static_cast<int32_t>(StatusSuccess); },
        [&](RowSpan& span) {
            seen[span.row].fetch_add(1);
            // The kernel increments without setting a start value, so it depends on the scratch
            // block being zeroed before its first row. The block needs no atomic, as it belongs to
            // one thread.
            ++*static_cast<int32_t*>(span.scratch);
            ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                // The samples are indexed by the bitmap's column and not from the start of the
                // region: x = 1 is the second pixel of the row.
                for (int32_t x = first; x < end; ++x) span.As<uint16_t>()[x] = static_cast<uint16_t>(span.row);
            });
        },
        [&](const void* scratch) {
            gathered += *static_cast<const int32_t*>(scratch);
            ++scratches;
        });
    EXPECT_EQ(status, StatusSuccess);
    // Exactly 1 inside the rectangle's rows and 0 elsewhere finds rows that were skipped, done
    // twice or taken from outside the region.
    for (int32_t y = 0; y < 200; ++y) EXPECT_EQ(seen[y].load(), y >= 10 && y < 190 ? 1 : 0) << "row " << y;
    EXPECT_EQ(gathered, 180);
    // One block means one thread did all the work, and then the test would show nothing about
    // sharing. Seven is the thread count and so the most there can be.
    EXPECT_GE(scratches, 2) << "the rows were shared out";
    EXPECT_LE(scratches, 7);
    const std::vector<Pixel> pixels = bitmap.Pixels();
    for (int32_t y = 0; y < 200; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const bool inside = y >= 10 && y < 190 && x >= 1 && x < 4;
            // Columns 0 and 4 stay at zero even in the region's rows, which checks the promise
            // made with keepsToRuns.
            EXPECT_EQ(pixels[y * 5 + x], Gray(inside ? static_cast<uint16_t>(y) : 0)) << x << "," << y;
        }
    }
    ASSERT_GE(recorder.percents().size(), 2u);
    EXPECT_EQ(recorder.percents().front(), 20);
    EXPECT_EQ(recorder.percents().back(), 80);
    // Sorted allows the same percent twice in a row but no step back, even though rows on
    // different threads finish out of order.
    EXPECT_TRUE(std::is_sorted(recorder.percents().begin(), recorder.percents().end()));
}

TEST(RowLoopThreads, ASerialLoopStaysOnTheCallingThreadInOrder) {
    TestBitmap bitmap(3, 60, 24, OrderBgr);
    LoopSettings settings(7);
    RowLoopOptions options;
    // This overrides the seven threads and the small chunks set above, which would otherwise have
    // these 60 rows shared out.
    options.parallel = false;
    std::vector<int32_t> rows;
    const std::thread::id caller = std::this_thread::get_id();
    bool offCaller = false;
    ASSERT_EQ(RunRowLoop(bitmap.get(), options,
                         [&](RowSpan& span) {
                             // Appending without a lock is possible just because the loop is
                             // serial, and the order of the entries then is the order of the
                             // calls.
                             rows.push_back(span.row);
                             offCaller = offCaller || std::this_thread::get_id() != caller;
                         }),
              StatusSuccess);
    std::vector<int32_t> want(60);
    for (int32_t y = 0; y < 60; ++y) want[y] = y;
    EXPECT_EQ(rows, want);
    EXPECT_FALSE(offCaller);
}

TEST(RowLoopThreads, AKernelStatusIsTheFirstFailingRowsAtEveryCount) {
    // Rows 41 and 90 fail; 41 comes first, whichever thread runs it.
    for (const int32_t threads : {1, 2, 7}) {
        TestBitmap bitmap(4, 120, 8, OrderGray);
        LoopSettings settings(threads);
        // A kernel may return a status, as here, or nothing, as in the tests above. The cast gives
        // both branches of the condition the same integer type. With several threads row 90 may
        // fail earlier in time than row 41, yet the lower row number decides the answer.
        const int32_t status = RunRowLoop(bitmap.get(), RowLoopOptions{}, [](RowSpan& span) {
            return span.row == 41 ? -141 : span.row == 90 ? -190 : static_cast<int32_t>(StatusSuccess);
        });
        EXPECT_EQ(status, -141) << threads << " threads";
    }
}

// ---- Direct rows ---------------------------------------------------------------------------

struct DirectCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    int32_t mode;
    int32_t highBit;  // -1: the record's default
    // The expected answer of RowAccessIsDirect, which also decides which half of the test runs.
    bool direct;
};

class RowLoopThreadsDirectKinds : public ::testing::TestWithParam<DirectCase> {};

// Direct exactly where decoding copies the stored samples: blue-first 8- and
// 16-bit color, 16 significant bits of gray, 8-bit gray of the identity
// palette, in a mode that delivers the stored samples.
TEST_P(RowLoopThreadsDirectKinds, AreDirectWhereTheStoredRowIsTheNormalizedRow) {
    const DirectCase& c = GetParam();
    TestBitmap bitmap(3, 2, c.bitsPerPixel, c.order);
    // The significant bits are set before the access is opened. With the low bit at 0, a high bit
    // of 15 means 16 significant bits, and 11 means 12 in a 16-bit sample.
    if (c.highBit != -1) {
        bitmap->highBit = c.highBit;
        bitmap->lowBit = 0;
    }
    RowAccessHandle access;
    ASSERT_EQ(access.Open(bitmap.get(), c.mode), StatusSuccess);
    EXPECT_EQ(RowAccessIsDirect(access.get()), c.direct);
    ASSERT_EQ(BeginRowAccess(access.get()), StatusSuccess);
    void* samples = nullptr;
    // For rows that are not direct the call has to refuse, since the stored bytes are not what a
    // kernel expects. The checks after this block are for direct rows.
    if (!c.direct) {
        EXPECT_EQ(ReadDirectRow(access.get(), 1, &samples, nullptr, nullptr), StatusInvalidParameter);
        return;
    }
    ASSERT_EQ(ReadDirectRow(access.get(), 1, &samples, nullptr, nullptr), StatusSuccess);
    // The pointer is the stored row itself, one stride into the image data for row 1, and not the
    // address of a buffer.
    EXPECT_EQ(samples, static_cast<void*>(static_cast<uint8_t*>(bitmap->imageData) + bitmap->bytesPerLine));
    // The bitmap has two rows, so row 2 is the first one past the end.
    EXPECT_EQ(ReadDirectRow(access.get(), 2, &samples, nullptr, nullptr), StatusInvalidParameter);
    EXPECT_EQ(ReadDirectRow(access.get(), 0, nullptr, nullptr, nullptr), StatusNullPointer);
    // A direct row has been changed in place by the time it is written, yet the write call still
    // answers by mode: a read-only access refuses it.
    EXPECT_EQ(WriteDirectRow(access.get(), 1), c.mode == RowAccessReadOnly ? StatusInvalidParameter : StatusSuccess);
}

// The mode counts as much as the format: 24-bit blue-first color is direct for reading and writing
// and for eight-bit color, but not for single samples, while 32-bit color loses its direct rows
// under eight-bit color. The cases come in such pairs to pin down where the answer changes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RowLoopThreadsDirectKinds,
    ::testing::Values(DirectCase{"Bgr24", 24, OrderBgr, RowAccessReadWrite, -1, true},
                      DirectCase{"Bgr32", 32, OrderBgr, RowAccessReadWrite, -1, true},
                      DirectCase{"Bgr48", 48, OrderBgr, RowAccessReadWrite, -1, true},
                      DirectCase{"Bgr64ReadOnly", 64, OrderBgr, RowAccessReadOnly, -1, true},
                      DirectCase{"Gray16", 16, OrderGray, RowAccessReadWrite, -1, true},
                      DirectCase{"Gray16AllBits", 16, OrderGray, RowAccessReadWrite, 15, true},
                      DirectCase{"Gray16SingleSample", 16, OrderGray, RowAccessSingleSample, -1, true},
                      DirectCase{"Gray8", 8, OrderGray, RowAccessReadWrite, -1, true},
                      DirectCase{"Bgr24EightBitColor", 24, OrderBgr, RowAccessEightBitColor, -1, true},
                      DirectCase{"Rgb24", 24, OrderRgb, RowAccessReadWrite, -1, false},
                      DirectCase{"Rgb48", 48, OrderRgb, RowAccessReadWrite, -1, false},
                      DirectCase{"Gray12", 12, OrderGray, RowAccessReadWrite, -1, false},
                      DirectCase{"Gray16TwelveBits", 16, OrderGray, RowAccessReadWrite, 11, false},
                      DirectCase{"Color555", 16, OrderBgr, RowAccessReadWrite, -1, false},
                      DirectCase{"Palette8", 8, OrderBgr, RowAccessReadWrite, -1, false},
                      DirectCase{"Bgr32EightBitColor", 32, OrderBgr, RowAccessEightBitColor, -1, false},
                      DirectCase{"Bgr48EightBitColor", 48, OrderBgr, RowAccessEightBitColor, -1, false},
                      DirectCase{"Bgr24SingleSample", 24, OrderBgr, RowAccessSingleSample, -1, false}),
    CaseName<DirectCase>);

TEST(RowLoopThreadsDirectRows, GrayWithAPaletteOtherThanItsLevelsIsCopiedWhenRead) {
    // Reading only: the palette is not folded into the rows, so index 1
    // shows level 9.
    TestBitmap bitmap(2, 1, 8, OrderGray);
    // One changed entry is enough to make the stored index differ from the level it shows.
    bitmap->palette[1] = PxPaletteEntry{9, 9, 9, 0};
    static_cast<uint8_t*>(bitmap->imageData)[0] = 1;
    RowAccessHandle access;
    ASSERT_EQ(access.Open(bitmap.get(), RowAccessReadOnly), StatusSuccess);
    EXPECT_FALSE(RowAccessIsDirect(access.get()));
    RowLoopOptions options;
    options.mode = RowAccessReadOnly;
    options.write = false;
    std::vector<uint8_t> seen;
    // The kernel assigns to a shared vector without a lock, which works because the bitmap has a
    // single row and so a single call.
    ASSERT_EQ(RunRowLoop(bitmap.get(), options,
                         [&](RowSpan& span) { seen.assign(span.As<uint8_t>(), span.As<uint8_t>() + 2); }),
              StatusSuccess);
    // Index 1 comes out as level 9. The second pixel still has index 0 and shows level 0, so the
    // palette was looked up for each pixel.
    EXPECT_EQ(seen, (std::vector<uint8_t>{9, 0}));
}

TEST(RowLoopThreadsDirectRows, SixteenBitRowsOffTheirAlignmentAreCopied) {
    // A hand-made record of two rows of two 48-bit pixels at an odd address:
    // its samples go through the row buffer, where a kernel can take them
    // as words. Inverting every word inverts every byte.
    std::vector<uint16_t> words(16);
    // The vector's storage is aligned for 16-bit words, so one byte further is an odd address. The
    // two rows take 24 bytes, which with the offset makes 25 of the vector's 32.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(words.data()) + 1;
    for (int32_t i = 0; i < 24; ++i) bytes[i] = static_cast<uint8_t>(10 * i + 3);
    BitmapDescriptor record{};
    ASSERT_EQ(InitBitmap(&record, PX_BITMAP_RECORD_SIZE, 2, 2, 48), StatusSuccess);
    record.order = OrderBgr;
    record.viewPerspective = ViewTopLeft;
    record.imageData = bytes;
    // Two pixels of 48 bits are exactly 12 bytes, so the rows follow each other without padding
    // and the 24 bytes checked at the end are all samples. The record just points at the vector's
    // memory.
    record.bytesPerLine = 12;
    {
        // The inner scope closes this access before the loop opens the record for itself.
        RowAccessHandle access;
        ASSERT_EQ(access.Open(&record, RowAccessReadWrite), StatusSuccess);
        EXPECT_FALSE(RowAccessIsDirect(access.get()));
    }
    ASSERT_EQ(RunRowLoop(&record, RowLoopOptions{},
                         [](RowSpan& span) {
                             // There is no region, so the span ends at the bitmap's width: 3 * 2 =
                             // 6 words a row. The inversion is computed as an int, and the cast
                             // takes it back to 16 bits.
                             for (int32_t i = 0; i < 3 * span.right; ++i) {
                                 span.As<uint16_t>()[i] = static_cast<uint16_t>(~span.As<uint16_t>()[i]);
                             }
                         }),
              StatusSuccess);
    // Byte 0 goes from 3 to 252 and byte 23 from 233 to 22. Because both bytes of a word are
    // inverted, the check does not depend on the byte order.
    for (int32_t i = 0; i < 24; ++i) EXPECT_EQ(bytes[i], 255 - (10 * i + 3)) << "byte " << i;
}

TEST(RowLoopThreadsDirectRows, ARegionLimitedWriteTouchesOnlyTheRegionEitherWay) {
    // A kernel that changes every column of its span: without keepsToRuns
    // the loop copies its rows and writes back the region's pixels only;
    // with it, the kernel is handed the runs and keeps to them.
    for (const bool keepsToRuns : {false, true}) {
        TestBitmap bitmap(6, 3, 24, OrderBgr);
        // At 6 by 3 the stripe is too narrow to hold a pixel centre, so the region is columns 1 to
        // 4 in the first and last rows and all six columns in the middle one.
        SetRingMask(bitmap.get());
        RowLoopOptions options;
        options.keepsToRuns = keepsToRuns;
        ASSERT_EQ(RunRowLoop(bitmap.get(), options,
                             [&](RowSpan& span) {
                                 // The runs are given just to a kernel that has promised to keep
                                 // to them. Without the promise they are null and the loop does
                                 // the limiting.
                                 EXPECT_EQ(span.runs != nullptr, keepsToRuns);
                                 const auto fill = [&](int32_t first, int32_t end) {
                                     std::memset(span.As<uint8_t>() + 3 * first, 50, 3 * (end - first));
                                 };
                                 if (keepsToRuns) {
                                     ForEachColumnRange(span, fill);
                                 } else {
                                     // This fills columns outside the region too, such as column 0
                                     // of row 0. They change in the copied row and must still be 0
                                     // in the bitmap afterwards.
                                     fill(span.left, span.right);
                                 }
                             }),
                  StatusSuccess);
        const std::vector<Pixel> pixels = bitmap.Pixels();
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 6; ++x) {
                // The row comes before the column in this call, unlike in the x and y of the other
                // helpers.
                const uint16_t want = IsPointInRegion(bitmap.get(), y, x) != 0 ? 50 : 0;
                EXPECT_EQ(pixels[y * 6 + x], Bgr(want, want, want)) << x << "," << y << " keepsToRuns " << keepsToRuns;
            }
        }
    }
}

TEST(RowLoopThreadsDirectRows, ACopiedAccessKeepsTheBeginButReportsNoProgress) {
    // Red-first rows, so reads and writes go through the copy's own buffers.
    TestBitmap bitmap(4, 3, 24, OrderRgb);
    bitmap.SetPixels(std::vector<Pixel>(12, Bgr(1, 2, 3)));
    bitmap.SetRegion(PxRect{1, 1, 3, 3});
    RowAccessHandle access;
    ASSERT_EQ(access.Open(bitmap.get(), RowAccessReadWrite), StatusSuccess);
    // The begin comes before the copy, so the copy takes over the region's rectangle without a
    // begin of its own.
    ASSERT_EQ(BeginRegionRowAccessWithProgress(access.get(), 0, 100), StatusSuccess);
    RowAccessHandle copy;
    ASSERT_EQ(copy.Copy(access.get()), StatusSuccess);
    PxRect rect{};
    ASSERT_EQ(GetRowAccessRect(copy.get(), &rect), StatusSuccess);
    EXPECT_EQ((std::vector<int32_t>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<int32_t>{1, 1, 3, 3}));
    // Made after the begin, so whatever it records could come from the copy's read and write
    // alone.
    CallbackRecorder recorder;
    std::vector<uint8_t> row(GetRowAccessRowBytes(copy.get()));
    ASSERT_EQ(ReadRow(copy.get(), row.data(), 2, nullptr, nullptr), StatusSuccess);
    // The samples arrive blue first, 1 then 2 then 3, although the bitmap stores red first.
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[2], 3);
    // The first sample is changed in all four columns, including 0 and 3, which are outside the
    // region. The write has to leave those two as they were.
    for (int32_t x = 0; x < 4; ++x) row[3 * x] = 9;
    ASSERT_EQ(WriteRow(copy.get(), row.data(), 2, nullptr, 0), StatusSuccess);
    const std::vector<Pixel> pixels = bitmap.Pixels();
    for (int32_t x = 0; x < 4; ++x) {
        // Row 2 starts at pixel 2 * 4 = 8.
        EXPECT_EQ(pixels[8 + x], x >= 1 && x < 3 ? Bgr(9, 2, 3) : Bgr(1, 2, 3)) << "the region's columns only, " << x;
    }
    EXPECT_TRUE(recorder.percents().empty());
    RowAccess* none = nullptr;
    EXPECT_EQ(CopyRowAccess(nullptr, &none), StatusNullPointer);
    EXPECT_EQ(CopyRowAccess(access.get(), nullptr), StatusNullPointer);
    // The failures are armed after the handle exists and while the source access is still open, so
    // they strike the making of the copy.
    ExpectAllocationFailures([&](const std::function<void()>& arm) {
        RowAccessHandle other;
        arm();
        return other.Copy(access.get());
    });
}

// ---- Memory kept for the loops' threads ----------------------------------------------

// A loop that adds 1 to each sample of its rows (copied rows at 8 bits).
int32_t AddOne(BitmapDescriptor* bitmap, const RowLoopOptions& options = {}) {
    return RunRowLoop(bitmap, options, [](RowSpan& span) {
        // The samples are taken as bytes, so this fits pictures with 8-bit samples. 255 wraps to
        // 0. Running it twice adds 2, which lets the tests below tell from the picture how many
        // loops have run. Without runs in the span, the range covers the span's columns, and the
        // loop writes back what lies in the region.
        ForEachColumnRange(span, [&](int32_t first, int32_t end) {
            for (int32_t i = first * span.samplesPerPixel; i < end * span.samplesPerPixel; ++i) {
                span.As<uint8_t>()[i] = static_cast<uint8_t>(span.As<uint8_t>()[i] + 1);
            }
        });
    });
}

TEST(RowLoopThreadsKeptMemory, ASecondLoopTakesUpTheFirstOnesBlocksAndNothingShowsAsLeaked) {
    // Copying is forced because the kept blocks serve copied rows; 24-bit blue-first rows would
    // otherwise be used in place.
    LoopSettings settings(7, true);
    // Read before the picture is made and compared while it is alive, so the picture must not
    // count as a tracked block, and neither must the blocks kept between loops.
    const int64_t tracked = px::testing::LiveTrackedBlocks();
    TestBitmap bitmap = Picture(Format{"Bgr24", 24, OrderBgr}, true);
    const uint64_t first = px::testing::AllocationCount();
    ASSERT_EQ(AddOne(bitmap.get()), StatusSuccess);
    const uint64_t firstAllocations = px::testing::AllocationCount() - first;
    // Read right after the loop, before anything could change the thread count and drop the
    // blocks.
    const int32_t kept = px::testing::KeptWorkerBlocks();
    const size_t keptBytes = px::testing::KeptWorkerBytes();
    EXPECT_GE(kept, 2) << "the rows were shared out";
    EXPECT_LE(kept, 7);
    EXPECT_EQ(px::testing::LiveTrackedBlocks(), tracked) << px::testing::DescribeLiveTrackedBlocks();

    const uint64_t second = px::testing::AllocationCount();
    // The second loop has the same picture, options and thread count as the first, so the blocks
    // are the sole reason for a different number of allocations.
    ASSERT_EQ(AddOne(bitmap.get()), StatusSuccess);
    // The kept blocks are not made again: one allocation fewer for each.
    EXPECT_EQ(px::testing::AllocationCount() - second, firstAllocations - static_cast<uint64_t>(kept));
    EXPECT_EQ(px::testing::KeptWorkerBlocks(), kept);
    EXPECT_EQ(px::testing::KeptWorkerBytes(), keptBytes);
    EXPECT_EQ(px::testing::LiveTrackedBlocks(), tracked);

    // Both loops counted: every sample in the region is 2 up.
    TestBitmap original = Picture(Format{"Bgr24", 24, OrderBgr}, true);
    const std::vector<Pixel> before = original.Pixels();
    const std::vector<Pixel> after = bitmap.Pixels();
    int32_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        // Pixels outside the region are skipped here. Adding 2 modulo 256 cannot give back the old
        // value, so no pixel of the region is skipped by mistake.
        if (after[i] == before[i]) continue;
        ++changed;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(after[i].samples[c], static_cast<uint16_t>((before[i].samples[c] + 2) % 256)) << i;
        }
    }
    // 1073 / 3 = 357, well below the size of the region. It keeps the loop above from passing
    // because nothing changed at all.
    EXPECT_GT(changed, kWidth * kHeight / 3);
}

TEST(RowLoopThreadsKeptMemory, GoWhenTheCountChangesAndStayWhenItIsSetAgain) {
    // The count is changed directly further down; the destructor still puts back the one from
    // before this line.
    LoopSettings settings(4, true);
    TestBitmap bitmap = Picture(Format{"Bgr24", 24, OrderBgr}, false);
    ASSERT_EQ(AddOne(bitmap.get()), StatusSuccess);
    const int32_t kept = px::testing::KeptWorkerBlocks();
    EXPECT_GE(kept, 2);
    EXPECT_EQ(SetThreadCount(4), StatusSuccess);
    EXPECT_EQ(px::testing::KeptWorkerBlocks(), kept) << "the same count keeps them";
    EXPECT_EQ(SetThreadCount(5), StatusSuccess);
    EXPECT_EQ(px::testing::KeptWorkerBlocks(), 0);
    EXPECT_EQ(px::testing::KeptWorkerBytes(), 0u);
    // One thread makes none: its rows take a tracked block of the loop's own.
    EXPECT_EQ(SetThreadCount(1), StatusSuccess);
    // The rows are still copied here, since the settings force it, so it is the single thread and
    // not direct access that leaves nothing kept.
    ASSERT_EQ(AddOne(bitmap.get()), StatusSuccess);
    EXPECT_EQ(px::testing::KeptWorkerBlocks(), 0);
}

TEST(RowLoopThreadsKeptMemory, AreEachCallingThreadsOwn) {
    LoopSettings settings(3, true);
    // Going from 3 to 2 is a change whatever the count was before the test, and a change drops the
    // blocks that an earlier test may have left on this thread.
    EXPECT_EQ(SetThreadCount(2), StatusSuccess);  // starts this thread with none
    ASSERT_EQ(px::testing::KeptWorkerBlocks(), 0);
    int32_t keptThere = 0;
    std::thread other([&] {
        // The new thread makes its own settings, as those of the thread that started it belong to
        // that thread.
        LoopSettings there(3, true);
        TestBitmap bitmap = Picture(Format{"Bgr24", 24, OrderBgr}, false);
        EXPECT_EQ(AddOne(bitmap.get()), StatusSuccess);
        keptThere = px::testing::KeptWorkerBlocks();
    });  // and freed as that thread ends (the sanitizer build's leak check sees it)
    // The join has to come before keptThere is read: it makes the other thread's write visible,
    // and the lambda refers to locals of this test.
    other.join();
    EXPECT_GE(keptThere, 2);
    EXPECT_EQ(px::testing::KeptWorkerBlocks(), 0);
}

TEST(RowLoopThreadsKeptMemory, FailingWhileGrowingGivesNoMemoryAndLeaksNothing) {
    // Kept blocks made for a narrow picture, then a wider one that needs
    // them larger: each allocation failing in turn, growing ones included.
    LoopSettings settings(7, true);
    TestBitmap narrow = Picture(Format{"Bgr24", 24, OrderBgr}, false);
    // This loop runs without armed failures. It leaves blocks sized for 37 pixels, which is what
    // the wider picture has to find.
    ASSERT_EQ(AddOne(narrow.get()), StatusSuccess);
    ASSERT_GE(px::testing::KeptWorkerBlocks(), 2);
    ExpectAllocationFailures([&](const std::function<void()>& arm) {
        // The wide picture has 4 * 37 = 148 pixels a row. Its pixels are not set, as the test
        // looks at the status and at the memory and not at the result.
        TestBitmap wide(Format{"Bgr24", 24, OrderBgr}, 4 * kWidth, kHeight);
        arm();
        return AddOne(wide.get());
    });
}

TEST(RowLoopThreadsKeptMemory, ALoopStartedFromTheCallbackDuringAnotherTakesBlocksOfItsOwn) {
    LoopSettings settings(4, true);
    TestBitmap outer = Picture(Format{"Bgr24", 24, OrderBgr}, false);
    TestBitmap inner = Picture(Format{"Bgr24", 24, OrderBgr}, false);
    const std::vector<Pixel> start = inner.Pixels();
    struct Nested {
        BitmapDescriptor* bitmap;
        int32_t runs;
    } nested{inner.get(), 0};
    // The callback is a lambda without captures so that it converts to a plain function pointer;
    // its state travels through the integer argument. It starts the inner loop with default
    // options, which report no progress, so the callback does not call itself again.
    SetStatusCallback(
        [](int32_t, intptr_t user) -> int32_t {
            auto* state = reinterpret_cast<Nested*>(user);
            ++state->runs;
            // The inner loop's status becomes the callback's answer, so a failure in there would
            // stop the outer loop and show in its status.
            return AddOne(state->bitmap);
        },
        reinterpret_cast<intptr_t>(&nested));
    RowLoopOptions options;
    options.progress = true;
    const int64_t tracked = px::testing::LiveTrackedBlocks();
    const int32_t status = AddOne(outer.get(), options);
    // The callback is removed before the checks, because a failing ASSERT leaves the test and the
    // callback would then keep a pointer to a local that is gone.
    SetStatusCallback(nullptr, 0);
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(px::testing::LiveTrackedBlocks(), tracked);
    ASSERT_GT(nested.runs, 0);
    const std::vector<Pixel> after = inner.Pixels();
    for (size_t i = 0; i < after.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            // Each report ran one inner loop, which added 1. Had an inner loop used a block that
            // the outer one was still working in, the samples would not add up to the number of
            // runs.
            ASSERT_EQ(after[i].samples[c], static_cast<uint16_t>((start[i].samples[c] + nested.runs) % 256)) << i;
        }
    }
}

TEST(RowLoopThreadsKeptMemory, PaletteRowsGiveTheSameBytesAtOneAndSevenThreads) {
    // Palette rows are written through each copy's own nearest-entry cache.
    std::vector<PxPaletteEntry> palette(256);
    for (int i = 0; i < 256; ++i) {
        // The first component alone makes the 256 entries distinct. Entry 40, for example, is 40,
        // 215 and 280 % 256 = 24.
        palette[i] = PxPaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                    static_cast<uint8_t>((i * 7) % 256), 0};
    }
    std::vector<uint8_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
        TestBitmap bitmap(kWidth, kHeight, 8, OrderBgr, ViewTopLeft, palette.data());
        for (int32_t y = 0; y < kHeight; ++y) {
            auto* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
            // The index wraps in the cast: the last pixel gives 36 * 7 + 28 * 3 = 336, which
            // becomes 80.
            for (int32_t x = 0; x < kWidth; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 3);
        }
        // Copying need not be forced here, since palette rows are not direct: the kernel gets
        // colors, and the write looks for the nearest entry to each changed one.
        LoopSettings settings(pass == 0 ? 1 : 7);
        ASSERT_EQ(AddOne(bitmap.get()), StatusSuccess);
        results[pass] = bitmap.StoredBytes();
    }
    // The stored indices are compared with each other and not with expected values: the nearest
    // entry must not depend on which rows a thread's cache has seen before.
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace px::test
