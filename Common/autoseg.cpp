// Automatic binarization: one global threshold from the brightness
// histogram (the highest peak, a second peak weighed by its squared distance
// from the first, the lowest valley between them), applied by the intensity
// detection. 8-bit gray rows are compared with the threshold in SIMD lanes
// (a byte table for the rest of a row), over the worker threads.
// Exports: Px_AutoBinaryBitmap.
#include <cstdint>

#include "Common/BWConv_hwy.h"
#include "frame/Frame.h"
#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"
#include "pxcolor_basic.h"
#include "pxcolor_binarize.h"

namespace px {
namespace {

// ---- Constants ---------------------------------------------------------------------

constexpr uint32_t kBins = 256;
constexpr uint32_t kFirstBin = AutoBinaryFirstBin;
constexpr uint32_t kLastBin = AutoBinaryLastBin;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0;
// Progress of the counting pass, then of the conversion.
constexpr int32_t kCountingFirstPercent = 0;
constexpr int32_t kCountingLastPercent = 20;
constexpr int32_t kConvertingLastPercent = 100;

// ---- Threshold ---------------------------------------------------------------------

// The bin k of the search range with the largest count; ties keep the lowest.
uint32_t HighestPeak(const uint32_t* counts) {
    uint32_t peak = kFirstBin;
    for (uint32_t k = kFirstBin + 1; k <= kLastBin; ++k) {
        if (counts[k] > counts[peak]) peak = k;
    }
    return peak;
}

// count(k) x (k - p1)^2: below 2^32 x 2^16, exact in 64 bits.
uint64_t WeightFrom(const uint32_t* counts, uint32_t k, uint32_t peak) {
    const uint64_t distance = k > peak ? k - peak : peak - k;
    return counts[k] * distance * distance;
}

// The bin with the largest count weighed by its squared distance from the
// first peak; ties keep the lowest.
uint32_t SecondPeak(const uint32_t* counts, uint32_t first) {
    uint32_t peak = kFirstBin;
    uint64_t best = WeightFrom(counts, peak, first);
    for (uint32_t k = kFirstBin + 1; k <= kLastBin; ++k) {
        const uint64_t weight = WeightFrom(counts, k, first);
        if (weight > best) {
            peak = k;
            best = weight;
        }
    }
    return peak;
}

// The lowest count strictly between the peaks, starting from the lower
// peak; ties keep the lowest bin.
uint32_t Valley(const uint32_t* counts, uint32_t a, uint32_t b) {
    const uint32_t low = a < b ? a : b;
    const uint32_t high = a < b ? b : a;
    uint32_t valley = low;
    for (uint32_t k = low + 1; k < high; ++k) {
        if (counts[k] < counts[valley]) valley = k;
    }
    return valley;
}

// The threshold on the 8-bit scale of a brightness histogram of 256 counts.
uint32_t AutoBinaryThreshold(const uint32_t* counts) {
    const uint32_t first = HighestPeak(counts);
    return Valley(counts, first, SecondPeak(counts, first));
}

// ---- Row kernel --------------------------------------------------------------------

// 8-bit gray rows: whole vectors compared with the threshold where SIMD is
// built in, the rest of each stretch through the table of the threshold.
struct ThresholdBytes {
    uint8_t table[kBins];
    uint8_t low;
    ThresholdBytesKernel compare;  // null without SIMD
    MapBytesKernel map;

    void operator()(RowSpan& span) const {
        uint8_t* samples = span.As<uint8_t>();
        ForEachColumnRange(span, [&](int32_t first, int32_t end) {
            uint8_t* row = samples + first;
            const auto count = static_cast<size_t>(end - first);
            const size_t done = compare != nullptr ? compare(row, row, count, low) : 0;
            map(table, row + done, row + done, count - done);
        });
    }
};

// ---- Worker ------------------------------------------------------------------------

// The conversion reports 0 to 100 of its own rows; the caller hears them as
// the rest of the call after the counting, so that progress never goes back.
// This thread's callback is put back on every way out.
class ScaledProgress {
  public:
    ScaledProgress(int32_t first, int32_t last) : first_(first), last_(last) {
        callback_ = GetStatusCallback(&user_);
        if (callback_ != nullptr) SetStatusCallback(&Forward, reinterpret_cast<intptr_t>(this));
    }
    ~ScaledProgress() {
        if (callback_ != nullptr) SetStatusCallback(callback_, user_);
    }
    ScaledProgress(const ScaledProgress&) = delete;
    ScaledProgress& operator=(const ScaledProgress&) = delete;

  private:
    static int32_t PX_CALL Forward(int32_t percent, intptr_t self) {
        const auto* scaled = reinterpret_cast<const ScaledProgress*>(self);
        return scaled->callback_(scaled->first_ + percent * (scaled->last_ - scaled->first_) / 100, scaled->user_);
    }

    int32_t first_;
    int32_t last_;
    PxStatusCallback callback_ = nullptr;
    intptr_t user_ = 0;
};

// The conversion of the intensity detection from `low` to the top into
// white, black elsewhere, on every channel. Rows of one 8-bit sample (8-bit
// gray bitmaps, which the detection walks row by row with progress 0 to
// 100) are one table lookup a sample: the same rows and progress here.
int32_t Binarize(BitmapDescriptor* bitmap, const RowFormat& format, uint32_t low, uint32_t top) {
    if (!FastPathsEnabled() || format.bitsPerSample != 8 || format.samplesPerPixel != 1) {
        return IntensityDetect(bitmap, low, top, kWhite, kBlack, IntensityChannelAll);
    }
    ThresholdBytes kernel{};
    for (uint32_t v = 0; v < kBins; ++v) kernel.table[v] = v >= low ? 0xFF : 0;
    kernel.low = static_cast<uint8_t>(low);  // a bin of the search range at this depth
    kernel.compare = ChooseBinarizeKernels().threshold8;
    kernel.map = ChooseTableKernels().mapBytes;
    RowLoopOptions options;
    options.progress = true;
    options.keepsToRuns = true;
    return RunRowLoop(bitmap, options, kernel);
}

// The scale shift of the threshold: 8-bit samples none, 12 bits per pixel
// 4, other 16-bit samples 8.
int32_t ScaleShift(const BitmapDescriptor* bitmap, int32_t bitsPerSample) {
    if (bitsPerSample != 16) return 0;
    return bitmap->bitsPerPixel == 12 ? 4 : 8;
}

int32_t AutoBinary(BitmapDescriptor* bitmap) {
    RowAccessHandle access;
    if (const int32_t status = access.Open(bitmap, RowAccessReadWrite); status != StatusSuccess) return status;
    const RowFormat format{GetRowAccessBits(access.get()), GetRowAccessSamples(access.get()),
                           GetRowAccessRowBytes(access.get())};
    const int32_t shift = ScaleShift(bitmap, format.bitsPerSample);
    TrackedArray<uint32_t> histogram(kBins);
    if (!histogram) return StatusNoMemory;
    if (const int32_t status = GetHistogram256(bitmap, histogram.get(), 0, kCountingFirstPercent, kCountingLastPercent);
        status != StatusSuccess) {
        return status;
    }
    const uint32_t low = AutoBinaryThreshold(histogram.get()) << shift;
    const uint32_t top = (kBins << shift) - 1;
    int32_t status = StatusSuccess;
    {
        const ScaledProgress progress(kCountingLastPercent, kConvertingLastPercent);
        status = Binarize(bitmap, format, low, top);
    }
    if (status != StatusSuccess) return status;
    NotifyBitmapChanged(bitmap);
    return StatusSuccess;
}

}  // namespace
}  // namespace px

// ---- Exports -----------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_AutoBinaryBitmap(BitmapDescriptor* bitmap) {
    if (const int32_t status = px::CheckCommon(bitmap, {StatusNullPointer, false, true}); status != StatusSuccess) {
        return status;
    }
    return px::AutoBinary(bitmap);
}

}  // extern "C"
