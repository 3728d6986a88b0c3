// Dynamic binarization: each pixel becomes white when its gray level is at
// least the midpoint of the minimum and maximum of the N x N window around
// it, black otherwise; a window of too little contrast is decided by its
// maximum alone. A ring of the N source rows holds the window. The plain
// path slides a histogram of the whole window along the row (N samples out,
// N in, a column); the fast path takes the extremes from the separable
// sliding window of platform/SlidingWindow.h, at a cost a pixel that does
// not grow with N.
// Exports: Px_DynamicBinaryBitmap.
#include <algorithm>
#include <cstdint>

#include "Common/BWConv_hwy.h"
#include "frame/Frame.h"
#include "platform/FastPaths.h"
#include "platform/PagedHistogram.h"
#include "platform/RowRing.h"
#include "platform/SlidingWindow.h"
#include "pxcolor_binarize.h"

namespace px {
namespace {

// ---- Constants ---------------------------------------------------------------------

constexpr int32_t kLargestWindow = DynamicBinaryLargestWindow;
constexpr uint32_t kFillWhite = 0xFFFFFF;
// Contrasts of 12-bit pictures come on the 0-to-4095 scale; their rows carry
// the 12 bits at the top of 16.
constexpr int32_t kTwelveBitTop = 4095;
constexpr uint32_t kTwelveBitScale = 16;

// White, and the lowest maximum that makes a flat window white, by depth.
template <class Sample>
struct Levels;
template <>
struct Levels<uint8_t> {
    static constexpr uint32_t kWhite = 255;
    static constexpr uint32_t kFlatWhite = 128;
};
template <>
struct Levels<uint16_t> {
    static constexpr uint32_t kWhite = 65535;
    static constexpr uint32_t kFlatWhite = 32767;
};

// ---- Per-pixel function ------------------------------------------------------------

// A pixel of gray level p in a window of minimum lo and maximum hi: a
// window whose range is within the contrast is white when its maximum is
// bright enough; any other pixel is black below the window's midpoint
// (truncated), white from it on.
template <class Sample>
Sample DecidePixel(uint32_t p, uint32_t lo, uint32_t hi, uint32_t contrast) {
    constexpr auto kWhite = static_cast<Sample>(Levels<Sample>::kWhite);
    if (hi - lo <= contrast) return hi >= Levels<Sample>::kFlatWhite ? kWhite : Sample{0};
    return p < (hi + lo) / 2 ? Sample{0} : kWhite;
}

// ---- Row kernels -------------------------------------------------------------------

// One output row: the N rows of its window top to bottom (rows[half] is the
// row produced), the columns to decide, the per-column minimum and maximum
// buffers and the output row.
template <class Sample>
struct WindowRow {
    const Sample* const* rows;
    int32_t size;  // N
    int32_t half;  // h = (N - 1) / 2
    int32_t samplesPerPixel;
    int32_t width;
    int32_t left;
    int32_t right;
    uint32_t contrast;  // on the rows' sample scale
    Sample* lo;
    Sample* hi;
    Sample* out;
};

// The output row starts as the produced row: the columns outside [left,
// right), which the region keeps, are written back as they were read.
template <class Sample>
void StartOutput(const WindowRow<Sample>& p) {
    const Sample* source = p.rows[p.half];
    std::copy(source, source + static_cast<size_t>(p.width) * p.samplesPerPixel, p.out);
}

// The plain path: the histogram of the first column's window, then one
// slide a column, storing each column's extremes; the last window is taken
// out again, leaving the histogram empty. Then each pixel is decided on its
// first sample.
template <class Sample, class Histogram>
void BinarizeRowByHistogram(const WindowRow<Sample>& p, Histogram& histogram) {
    StartOutput(p);
    if (p.left >= p.right) return;
    const WindowRows<Sample> window{p.rows, p.size, p.samplesPerPixel, 0, p.width};
    const int64_t first = static_cast<int64_t>(p.left) - p.half;
    WindowStatistics statistics = StartWindow(histogram, window, first, p.size);
    for (int32_t x = p.left; x < p.right; ++x) {
        if (x > p.left) SlideWindowRight(histogram, statistics, window, first + (x - p.left) - 1, p.size);
        p.lo[x] = static_cast<Sample>(statistics.lowest);
        p.hi[x] = static_cast<Sample>(statistics.highest);
    }
    RemoveWindow(histogram, window, first + (p.right - 1 - p.left), p.size);
    const Sample* source = p.rows[p.half];
    for (int32_t x = p.left; x < p.right; ++x) {
        const size_t at = static_cast<size_t>(x) * p.samplesPerPixel;
        p.out[at] = DecidePixel<Sample>(source[at], p.lo[x], p.hi[x], p.contrast);
    }
}

// The fast path: the window's extremes of every column come with the rows
// entered into the sliding window; each pixel is decided on them, whole
// vectors in SIMD lanes. Only the columns of the rectangle are decided: the
// rows are written in the region alone, which lies inside them.
template <class Sample>
void BinarizeRowFromWindow(const WindowRow<Sample>& p, const SquareWindow<Sample>& window,
                           DecideRowKernel<Sample> decide) {
    const Sample* source = p.rows[p.half];
    const Sample* lowest = window.Lowest();
    const Sample* highest = window.Highest();
    int32_t x = p.left;
    if (decide != nullptr && p.samplesPerPixel == 1 && x < p.right) {
        x += static_cast<int32_t>(decide(source + x, lowest + x, highest + x, p.out + x,
                                         static_cast<size_t>(p.right - x), static_cast<Sample>(p.contrast),
                                         static_cast<Sample>(Levels<Sample>::kFlatWhite)));
    }
    for (; x < p.right; ++x) {
        const size_t at = static_cast<size_t>(x) * p.samplesPerPixel;
        p.out[at] = DecidePixel<Sample>(source[at], lowest[at], highest[at], p.contrast);
    }
}

// ---- Worker ------------------------------------------------------------------------

// How the rows are walked, decided once after the open. The plain path
// reads every row into the ring and writes a row buffer back. The fast path
// takes the bitmap's own rows where the access's rows are the stored ones:
// the sliding window keeps the extremes of the rows it has seen, and a row
// is still unchanged when it is decided (rows are written in order, each
// after the last row its window reads), so without a region it is decided
// in place.
struct WalkPlan {
    bool direct;       // source rows are the bitmap's own (ReadDirectRow), no ring
    bool inPlace;      // the decided row is the source row itself (WriteDirectRow)
    bool extremeRows;  // the per-column minimum and maximum rows of the plain path
};

// What the row walk holds: the ring of N source rows, their addresses and
// their window order, the minimum, maximum and output rows, and the
// histogram of the plain path.
struct WindowBuffers {
    TrackedArray<uint8_t> ring;
    TrackedArray<void*> slots;
    TrackedArray<void*> window;
    TrackedArray<uint8_t> lo;
    TrackedArray<uint8_t> hi;
    TrackedArray<uint8_t> out;
    TrackedArray<uint32_t> histogram;
};

// Every buffer is a row of the access plus four samples a pixel; only those
// the plan uses are taken.
int32_t AllocateBuffers(RowAccess* access, int32_t n, const WalkPlan& plan, WindowBuffers& buffers) {
    const uint32_t rowBytes = GetRowAccessRowBytes(access) + 4 * static_cast<uint32_t>(GetRowAccessSamples(access));
    if (!plan.direct) {
        buffers.ring =
            TrackedArray<uint8_t>::Adopt(static_cast<uint8_t*>(AllocTracked(static_cast<uint32_t>(n), rowBytes)));
        if (!buffers.ring) return StatusNoMemory;
    }
    buffers.slots = TrackedArray<void*>(static_cast<uint32_t>(n));
    if (!buffers.slots) return StatusNoMemory;
    buffers.window = TrackedArray<void*>(static_cast<uint32_t>(n));
    if (!buffers.window) return StatusNoMemory;
    for (TrackedArray<uint8_t>* row : {&buffers.lo, &buffers.hi, &buffers.out}) {
        if (row != &buffers.out ? !plan.extremeRows : plan.inPlace) continue;
        *row = TrackedArray<uint8_t>(rowBytes);
        if (!*row) return StatusNoMemory;
    }
    if (!plan.direct) {
        for (int32_t k = 0; k < n; ++k) buffers.slots[k] = buffers.ring.get() + static_cast<size_t>(k) * rowBytes;
    }
    return StatusSuccess;
}

// The rows of the rectangle, each from the N rows around it, over the ring
// of source rows (read into the slots or, direct, pointing them at the
// stored rows). `enter(row)` hears every row read, in order.
template <class Sample, class Enter, class Kernel>
int32_t WalkRows(BitmapDescriptor* bitmap, RowAccess* access, const PxRect& rect, WindowRow<Sample> row,
                 const WalkPlan& plan, WindowBuffers& buffers, Enter&& enter, const Kernel& kernel) {
    return WalkRowRing(
        rect.top, rect.bottom, bitmap->height, row.size, buffers.slots.get(), buffers.window.get(),
        [&](void*& slot, int32_t source) {
            const int32_t read = plan.direct ? ReadDirectRow(access, source, &slot, nullptr, nullptr)
                                             : ReadRow(access, slot, source, nullptr, nullptr);
            if (read == StatusSuccess) enter(static_cast<const Sample*>(slot));
            return read;
        },
        [&](int32_t y) {
            if (plan.inPlace) row.out = static_cast<Sample*>(buffers.window[row.half]);
            kernel(row);
            return plan.inPlace ? WriteDirectRow(access, y) : WriteRow(access, buffers.out.get(), y, nullptr, 0);
        });
}

// The path's own memory, then the walk at one depth.
template <class Sample, class Histogram>
int32_t BinarizeAtDepth(BitmapDescriptor* bitmap, RowAccess* access, const PxRect& rect, int32_t n, uint32_t contrast,
                        const WalkPlan& plan, WindowBuffers& buffers) {
    const WindowRow<Sample> row{reinterpret_cast<const Sample* const*>(buffers.window.get()),
                                n,
                                (n - 1) / 2,
                                GetRowAccessSamples(access),
                                bitmap->width,
                                rect.left,
                                rect.right,
                                contrast,
                                reinterpret_cast<Sample*>(buffers.lo.get()),
                                reinterpret_cast<Sample*>(buffers.hi.get()),
                                reinterpret_cast<Sample*>(buffers.out.get())};
    if (FastPathsEnabled()) {
        SquareWindow<Sample> window;
        if (const int32_t status =
                window.Allocate(ChooseSlidingWindowKernels(), n, bitmap->width, row.samplesPerPixel, false);
            status != StatusSuccess) {
            return status;
        }
        const BinarizeKernels simd = ChooseBinarizeKernels();
        DecideRowKernel<Sample> decide = nullptr;
        if constexpr (sizeof(Sample) == 1) {
            decide = simd.decide8;
        } else {
            decide = simd.decide16;
        }
        return WalkRows(
            bitmap, access, rect, row, plan, buffers, [&](const Sample* entering) { window.Enter(entering); },
            [&](const WindowRow<Sample>& p) { BinarizeRowFromWindow(p, window, decide); });
    }
    buffers.histogram = TrackedArray<uint32_t>(Histogram::kEntries);
    if (!buffers.histogram) return StatusNoMemory;
    Histogram histogram(buffers.histogram.get());
    histogram.Clear();
    return WalkRows(
        bitmap, access, rect, row, plan, buffers, [](const Sample*) {},
        [&](const WindowRow<Sample>& p) { BinarizeRowByHistogram(p, histogram); });
}

// The rows over the region's bounds (the whole bitmap without a region),
// one gray sample a pixel, written only inside the region. The contrast is
// checked against the rows' depth once they are open.
int32_t BinarizeRows(BitmapDescriptor* bitmap, int32_t n, int32_t localContrast) {
    PxRect rect{};
    if (const int32_t status = GetRegionBounds(bitmap, 0, &rect); status != StatusSuccess) return status;
    RowAccessHandle access;
    if (const int32_t status = access.Open(bitmap, RowAccessSingleSample); status != StatusSuccess) return status;
    const bool words = GetRowAccessBits(access.get()) == 16;
    const bool twelveBits = words && bitmap->bitsPerPixel == 12;
    const int32_t top =
        twelveBits ? kTwelveBitTop : static_cast<int32_t>(words ? Levels<uint16_t>::kWhite : Levels<uint8_t>::kWhite);
    if (const int32_t status = CheckRange(localContrast, 0, top); status != StatusSuccess) return status;
    const uint32_t contrast = static_cast<uint32_t>(localContrast) * (twelveBits ? kTwelveBitScale : 1);
    const bool region = BitmapHasRegion(bitmap) != 0;
    const bool fast = FastPathsEnabled();
    const bool direct = fast && RowAccessIsDirect(access.get());
    const WalkPlan plan{direct, direct && !region, !fast};
    WindowBuffers buffers;
    if (const int32_t status = AllocateBuffers(access.get(), n, plan, buffers); status != StatusSuccess) return status;
    const int32_t begun = region ? BeginRegionRowAccess(access.get()) : BeginRowAccess(access.get());
    if (begun != StatusSuccess) return begun;
    const int32_t status =
        words ? BinarizeAtDepth<uint16_t, PagedHistogram>(bitmap, access.get(), rect, n, contrast, plan, buffers)
              : BinarizeAtDepth<uint8_t, ByteHistogram>(bitmap, access.get(), rect, n, contrast, plan, buffers);
    if (status != StatusSuccess) return status;
    NotifyBitmapChanged(bitmap);
    return StatusSuccess;
}

// The record, then the window; a window of one is all white.
int32_t DynamicBinary(BitmapDescriptor* bitmap, int32_t windowSize, int32_t localContrast) {
    if (const int32_t status = CheckCommon(bitmap, {StatusNullPointer, false, true}); status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = CheckRange(windowSize, 1, kLargestWindow); status != StatusSuccess) return status;
    if (windowSize == 1) return FillBitmap(bitmap, kFillWhite);
    return BinarizeRows(bitmap, windowSize, localContrast);
}

}  // namespace
}  // namespace px

// ---- Exports -----------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_DynamicBinaryBitmap(BitmapDescriptor* bitmap, int32_t windowSize, int32_t localContrast) {
    return px::DynamicBinary(bitmap, windowSize, localContrast);
}

}  // extern "C"
