// Throughput of the platform services every operation stands on: the row
// loop, lookup-table application and histograms, on an odd-sized bitmap.
#include <benchmark/benchmark.h>

#include <vector>

#include "frame/Frame.h"
#include "platform/Platform.h"

namespace {

// With odd dimensions, rows do not end on convenient boundaries: a 12-bit row holds 4001 * 12 =
// 48012 bits, or 6001.5 bytes, so its last pixel stops mid-byte.
constexpr int32_t kWidth = 4001;
constexpr int32_t kHeight = 3001;

// A bitmap filled with a deterministic pattern, freed at the end of the run.
struct BenchBitmap {
    BitmapDescriptor record{};
    BenchBitmap(int32_t bitsPerPixel, uint32_t order) {
        AllocateBitmap(&record, PX_BITMAP_RECORD_SIZE, 1, kWidth, kHeight, bitsPerPixel, order, nullptr, ViewTopLeft,
                       nullptr, 0);
        auto* bytes = static_cast<uint8_t*>(record.imageData);
        // Counts whole rows by their stride, so any padding bytes are filled too.
        const size_t size = static_cast<size_t>(record.bytesPerLine) * record.height;
        // The product is shifted before the cast, which keeps bits 24 to 31: i = 1 gives 0x9E, i =
        // 2 gives 0x3C.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    }
    ~BenchBitmap() { FreeBitmap(&record); }
};

// Call this after the timing loop, when the iteration count is final. Each iteration adds about
// 12.007 megapixels, and kIsRate divides the sum by the elapsed time.
void ReportPixels(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

void RowLoopRoundTrip(benchmark::State& state, int32_t bitsPerPixel, uint32_t order) {
    // Built before the loop, so allocating and filling stay out of the measured time.
    BenchBitmap bitmap(bitsPerPixel, order);
    px::RowLoopOptions options;
    for (auto _ : state) {
        // The callback only marks the sample pointer as used, so the figure reflects the loop's
        // own cost per row and not any pixel work.
        const int32_t status =
            px::RunRowLoop(&bitmap.record, options, [](px::RowSpan& span) { benchmark::DoNotOptimize(span.samples); });
        benchmark::DoNotOptimize(status);
    }
    ReportPixels(state);
}

void ApplyInvertTable(benchmark::State& state, int32_t bitsPerPixel, uint32_t order) {
    BenchBitmap bitmap(bitsPerPixel, order);
    std::vector<uint32_t> table(px::LookupTableSize(&bitmap.record));
    // Reversed ramp: with 256 entries, 0 maps to 255 and 255 to 0. Applying it twice gives back
    // the original index.
    for (uint32_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint32_t>(table.size() - 1 - i);
    // The bitmap is not refilled between iterations, so each pass starts from whatever the
    // previous one left.
    for (auto _ : state) {
        benchmark::DoNotOptimize(px::ApplyLookupTable(&bitmap.record, table.data(), static_cast<uint32_t>(table.size()),
                                                      px::LookupSamples, 0, 100));
    }
    ReportPixels(state);
}

void ChannelHistogram(benchmark::State& state, int32_t bitsPerPixel, uint32_t order) {
    BenchBitmap bitmap(bitsPerPixel, order);
    // Sized from the bitmap's own record and allocated once; all iterations share this buffer.
    std::vector<uint32_t> histogram(px::LookupTableSize(&bitmap.record));
    for (auto _ : state) {
        benchmark::DoNotOptimize(px::GetChannelHistogram(&bitmap.record, histogram.data(),
                                                         static_cast<uint32_t>(histogram.size()), 0, 0, 100));
    }
    ReportPixels(state);
}

// The second argument becomes the name suffix, as in RowLoopRoundTrip/Bgr24; the rest go to the
// function after the state.
BENCHMARK_CAPTURE(RowLoopRoundTrip, Bgr24, 24, OrderBgr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RowLoopRoundTrip, Rgb24, 24, OrderRgb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RowLoopRoundTrip, Bgr48, 48, OrderBgr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RowLoopRoundTrip, Gray12, 12, OrderGray)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RowLoopRoundTrip, Palette8, 8, OrderBgr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ApplyInvertTable, Bgr24, 24, OrderBgr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ApplyInvertTable, Bgr48, 48, OrderBgr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ChannelHistogram, Bgr24, 24, OrderBgr)->Unit(benchmark::kMillisecond);

}  // namespace
