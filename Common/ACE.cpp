// Adaptive contrast enhancement: every sample is pushed away from the middle
// of the N x N neighbourhood of its own channel, around the neighbourhood's
// mean (exponential mode) or by widening its range (linear mode). A ring of
// the N source rows holds the neighbourhood; per channel, a histogram slides
// along the output row one column at a time (N samples out, N in), keeping
// the minimum and maximum incrementally and the 64-bit sum of the samples.
// Exports: Px_AdaptiveContrastBitmap.
#include <algorithm>
#include <cmath>

#include "frame/Frame.h"
#include "platform/PagedHistogram.h"
#include "pxcolor_adaptive.h"

namespace px {
namespace {

// ---- Constants and tables ---------------------------------------------------------

// The largest window side: N x N samples of one value still fit the
// histogram's 32-bit counts.
constexpr int32_t kLargestWindow = 65535;
constexpr uint32_t kNeutralPercent = 100;  // contrast in percent; 100 is the exponent 1
constexpr uint32_t kByteTop = 255;
constexpr uint32_t kWordTop = 65535;

// Per-call tables of the 8-bit mappings are indexed by a pair (d, a), a <= d
// <= 255, packed as a triangle.
constexpr uint32_t kBytePairs = (kByteTop + 1) * (kByteTop + 2) / 2;
constexpr uint32_t PairIndex(uint32_t d, uint32_t a) { return d * (d + 1) / 2 + a; }

// Exponential mode: the distance D x t from the mean of a sample at distance
// a, with t = (a / D) raised to 100 / contrastPercent, in doubles.
double ExponentialOffset(uint32_t a, uint32_t d, double exponent) {
    return static_cast<double>(d) * std::pow(static_cast<double>(a) / d, exponent);
}

// An 8-bit exponential entry: the offset's integer part, whether it has a
// fraction (then a sample below the mean moves one step further, as
// truncating mean - offset does), and whether the offset lies so close to an
// integer that the double sum with the mean could round onto it: such pixels
// take the double formula itself.
constexpr uint16_t kOffsetFraction = 0x100;
constexpr uint16_t kOffsetNearInteger = 0x200;
// Sums with means below 2^17 are exact to 2^-36: a fraction further than this
// from 0 and 1 cannot round across an integer.
constexpr double kNearInteger = 1.0 / (1 << 30);

void BuildExponentialTable(double exponent, uint16_t* table) {
    for (uint32_t d = 0; d <= kByteTop; ++d) {
        for (uint32_t a = 0; a <= d; ++a) {
            if (d == 0) {
                table[PairIndex(d, a)] = 0;  // flat: never looked up
                continue;
            }
            const double offset = ExponentialOffset(a, d, exponent);
            const double whole = std::floor(offset);
            const double fraction = offset - whole;
            auto entry = static_cast<uint16_t>(whole);
            if (fraction > 0) entry |= kOffsetFraction;
            if (fraction > 0 && (fraction < kNearInteger || 1 - fraction < kNearInteger)) entry |= kOffsetNearInteger;
            table[PairIndex(d, a)] = entry;
        }
    }
}

// Linear mode: the stretched width G of a range R, G = R x percent / 100
// truncated (64-bit product: large percentages saturate rather than wrap),
// limited to the top value.
uint32_t StretchedRange(uint32_t range, uint32_t contrastPercent, uint32_t top) {
    return static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(range) * contrastPercent / kNeutralPercent, top));
}

// An 8-bit linear entry (R, d = s - lo): d x G / R - (G - R) / 2, each quotient
// truncated; the sample becomes lo plus it, limited to 0 to 255.
void BuildLinearTable(uint32_t contrastPercent, int16_t* table) {
    for (uint32_t range = 0; range <= kByteTop; ++range) {
        const uint32_t stretched = StretchedRange(range, contrastPercent, kByteTop);
        for (uint32_t d = 0; d <= range; ++d) {
            table[PairIndex(range, d)] = range == 0
                                             ? 0
                                             : static_cast<int16_t>(static_cast<int32_t>(d * stretched / range) -
                                                                    static_cast<int32_t>((stretched - range) / 2));
        }
    }
}

// ---- Per-pixel functions ---------------------------------------------------------
// s is the sample, lo, hi and mean its neighbourhood's statistics (lo <= s,
// mean <= hi).

// The exponential formula in doubles: mean + D x t above the mean, mean - D
// x t below it, limited to 0 to top, truncated.
uint32_t ExponentialPixel(uint32_t s, uint32_t lo, uint32_t hi, uint32_t mean, double exponent, uint32_t top) {
    const uint32_t d = std::max(hi - mean, mean - lo);
    if (d == 0) return s;
    const double offset = ExponentialOffset(s >= mean ? s - mean : mean - s, d, exponent);
    const double value = s >= mean ? mean + offset : mean - offset;
    return static_cast<uint32_t>(std::clamp(value, 0.0, static_cast<double>(top)));
}

// The same at 8 bits through the per-call table.
uint32_t ExponentialBytePixel(const uint16_t* table, double exponent, uint32_t s, uint32_t lo, uint32_t hi,
                              uint32_t mean) {
    const uint32_t d = std::max(hi - mean, mean - lo);
    if (d == 0) return s;
    const uint16_t entry = table[PairIndex(d, s >= mean ? s - mean : mean - s)];
    if ((entry & kOffsetNearInteger) != 0) return ExponentialPixel(s, lo, hi, mean, exponent, kByteTop);
    const uint32_t whole = entry & 0xFF;
    if (s >= mean) return std::min(mean + whole, kByteTop);
    const uint32_t down = whole + ((entry & kOffsetFraction) != 0 ? 1 : 0);
    return mean >= down ? mean - down : 0;
}

// The linear formula: lo + (s - lo) x G / R - (G - R) / 2, limited to 0 to
// top. (s - lo) x G stays below 2^32 at both depths, and its truncated
// quotient equals the one taken in doubles.
uint32_t LinearPixel(uint32_t contrastPercent, uint32_t top, uint32_t s, uint32_t lo, uint32_t hi) {
    const uint32_t range = hi - lo;
    if (range == 0) return s;
    const uint32_t stretched = StretchedRange(range, contrastPercent, top);
    const int64_t value = static_cast<int64_t>(lo) + (s - lo) * stretched / range - (stretched - range) / 2;
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, top));
}

uint32_t LinearBytePixel(const int16_t* table, uint32_t s, uint32_t lo, uint32_t hi) {
    const uint32_t range = hi - lo;
    if (range == 0) return s;
    return static_cast<uint32_t>(std::clamp<int32_t>(static_cast<int32_t>(lo) + table[PairIndex(range, s - lo)], 0,
                                                     static_cast<int32_t>(kByteTop)));
}

// The mappings, one a mode and depth, chosen once a call.
struct ExponentialBytes {
    static constexpr bool kMean = true;
    const uint16_t* table;
    double exponent;
    uint32_t operator()(uint32_t s, uint32_t lo, uint32_t hi, uint32_t mean) const {
        return ExponentialBytePixel(table, exponent, s, lo, hi, mean);
    }
};

struct ExponentialWords {
    static constexpr bool kMean = true;
    double exponent;
    uint32_t operator()(uint32_t s, uint32_t lo, uint32_t hi, uint32_t mean) const {
        return ExponentialPixel(s, lo, hi, mean, exponent, kWordTop);
    }
};

struct LinearBytes {
    static constexpr bool kMean = false;
    const int16_t* table;
    uint32_t operator()(uint32_t s, uint32_t lo, uint32_t hi, uint32_t) const {
        return LinearBytePixel(table, s, lo, hi);
    }
};

struct LinearWords {
    static constexpr bool kMean = false;
    uint32_t contrastPercent;
    uint32_t operator()(uint32_t s, uint32_t lo, uint32_t hi, uint32_t) const {
        return LinearPixel(contrastPercent, kWordTop, s, lo, hi);
    }
};

// ---- Row kernel --------------------------------------------------------------------

// One output row: the N source rows of its neighbourhood top to bottom, the
// row being produced among them (rows[h]), the output row and the columns to
// compute.
template <class Sample>
struct NeighbourhoodRows {
    const Sample* const* rows;
    int32_t size;  // N
    int32_t half;  // h = (N - 1) / 2
    int32_t samplesPerPixel;
    int32_t width;
    int32_t left;
    int32_t right;
    Sample* out;
};

// Per channel: the histogram of the first column's neighbourhood, then one
// slide a column, each sample mapped by its neighbourhood's statistics; the
// last neighbourhood is taken out again, leaving the histogram empty. The
// output row starts as a copy of the produced row, which keeps a fourth
// sample and the columns outside [left, right).
template <class Sample, class Histogram, class Map>
void EnhanceRow(const NeighbourhoodRows<Sample>& p, Histogram& histogram, const Map& map) {
    const Sample* source = p.rows[p.half];
    std::copy(source, source + static_cast<size_t>(p.width) * p.samplesPerPixel, p.out);
    if (p.left >= p.right) return;
    const uint64_t samples = static_cast<uint64_t>(p.size) * static_cast<uint64_t>(p.size);
    const int32_t channels = p.samplesPerPixel == 1 ? 1 : 3;
    for (int32_t c = 0; c < channels; ++c) {
        const WindowRows<Sample> window{p.rows, p.size, p.samplesPerPixel, c, p.width};
        const int64_t first = static_cast<int64_t>(p.left) - p.half;
        WindowStatistics statistics = StartWindow(histogram, window, first, p.size);
        for (int32_t x = p.left; x < p.right; ++x) {
            if (x > p.left) SlideWindowRight(histogram, statistics, window, first + (x - p.left) - 1, p.size);
            const size_t at = static_cast<size_t>(x) * p.samplesPerPixel + c;
            uint32_t mean = 0;
            if constexpr (Map::kMean) mean = static_cast<uint32_t>(statistics.sum / samples);
            p.out[at] = static_cast<Sample>(map(source[at], static_cast<uint32_t>(statistics.lowest),
                                                static_cast<uint32_t>(statistics.highest), mean));
        }
        RemoveWindow(histogram, window, first + (p.right - 1 - p.left), p.size);
    }
}

// ---- Worker ------------------------------------------------------------------------

struct AceSettings {
    int32_t window;
    uint32_t contrastPercent;
    uint32_t mode;
};

// What the row walk holds: the ring of N source rows, its rows in window
// order, the output row and the histogram.
struct AceBuffers {
    TrackedArray<uint8_t> ring;
    TrackedArray<void*> slots;
    TrackedArray<void*> window;
    TrackedArray<uint8_t> out;
    TrackedArray<uint32_t> histogram;
};

int32_t AllocateBuffers(RowAccess* access, int32_t n, uint32_t histogramEntries, AceBuffers& buffers) {
    const uint32_t rowBytes = std::max<uint32_t>(GetRowAccessRowBytes(access), 1);
    buffers.ring =
        TrackedArray<uint8_t>::Adopt(static_cast<uint8_t*>(AllocTracked(static_cast<uint32_t>(n), rowBytes)));
    if (!buffers.ring) return StatusNoMemory;
    buffers.slots = TrackedArray<void*>(static_cast<uint32_t>(n));
    if (!buffers.slots) return StatusNoMemory;
    buffers.window = TrackedArray<void*>(static_cast<uint32_t>(n));
    if (!buffers.window) return StatusNoMemory;
    buffers.out = TrackedArray<uint8_t>::Adopt(static_cast<uint8_t*>(AllocRowBuffer(access)));
    if (!buffers.out) return StatusNoMemory;
    buffers.histogram = TrackedArray<uint32_t>(histogramEntries);
    if (!buffers.histogram) return StatusNoMemory;
    for (int32_t k = 0; k < n; ++k) buffers.slots[k] = buffers.ring.get() + static_cast<size_t>(k) * rowBytes;
    return StatusSuccess;
}

// The rows of the rectangle, each from the N rows around it. Source rows are
// read once each into the next ring slot, from row top - h on (rows above
// the bitmap read as row 0, below it as its last row); once the ring holds
// the first neighbourhood, each further row read completes the next one.
template <class Sample, class Histogram, class Map>
int32_t WalkRows(BitmapDescriptor* bitmap, RowAccess* access, const PxRect& rect, int32_t n, AceBuffers& buffers,
                 const Map& map) {
    Histogram histogram(buffers.histogram.get());
    histogram.Clear();
    const int32_t half = (n - 1) / 2;
    const int32_t height = bitmap->height;
    NeighbourhoodRows<Sample> rows{reinterpret_cast<const Sample* const*>(buffers.window.get()),
                                   n,
                                   half,
                                   GetRowAccessSamples(access),
                                   bitmap->width,
                                   rect.left,
                                   rect.right,
                                   reinterpret_cast<Sample*>(buffers.out.get())};
    int64_t virtualRow = static_cast<int64_t>(rect.top) - half;
    int32_t physicalRow = static_cast<int32_t>(std::max<int64_t>(virtualRow, 0));
    int32_t rowsRead = -half;
    int32_t slot = 0;  // the next slot to fill: the oldest row once the ring is full
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        do {
            const int32_t read = ReadRow(access, buffers.slots[slot], physicalRow, nullptr, nullptr);
            if (read != StatusSuccess) return read;
            slot = slot + 1 == n ? 0 : slot + 1;
            ++rowsRead;
            if (virtualRow >= 0 && virtualRow < height - 1) ++physicalRow;
            ++virtualRow;
        } while (rowsRead < n / 2 + 1);
        // rows[n / 2] is the ring slot at `position`: the oldest row comes first.
        OrderRowWindow(buffers.slots.get(), buffers.window.get(), n, (slot + n / 2) % n);
        EnhanceRow(rows, histogram, map);
        const int32_t written = WriteRow(access, buffers.out.get(), y, nullptr, 0);
        if (written != StatusSuccess) return written;
    }
    return StatusSuccess;
}

// The histogram, tables and mapping of the depth and mode, then the walk.
template <class Sample, class Histogram>
int32_t EnhanceAtDepth(BitmapDescriptor* bitmap, RowAccess* access, const PxRect& rect, const AceSettings& settings,
                       AceBuffers& buffers) {
    constexpr bool kBytes = sizeof(Sample) == 1;
    const double exponent = static_cast<double>(kNeutralPercent) / settings.contrastPercent;
    if (settings.mode == AceExponential) {
        if constexpr (kBytes) {
            TrackedArray<uint16_t> table(kBytePairs);
            if (!table) return StatusNoMemory;
            BuildExponentialTable(exponent, table.get());
            return WalkRows<Sample, Histogram>(bitmap, access, rect, settings.window, buffers,
                                               ExponentialBytes{table.get(), exponent});
        } else {
            return WalkRows<Sample, Histogram>(bitmap, access, rect, settings.window, buffers,
                                               ExponentialWords{exponent});
        }
    }
    if constexpr (kBytes) {
        TrackedArray<int16_t> table(kBytePairs);
        if (!table) return StatusNoMemory;
        BuildLinearTable(settings.contrastPercent, table.get());
        return WalkRows<Sample, Histogram>(bitmap, access, rect, settings.window, buffers, LinearBytes{table.get()});
    } else {
        return WalkRows<Sample, Histogram>(bitmap, access, rect, settings.window, buffers,
                                           LinearWords{settings.contrastPercent});
    }
}

// The row access over the region's bounds (the whole bitmap without a
// region), written only inside the region, with progress 0 to 100.
int32_t EnhanceRows(BitmapDescriptor* bitmap, const AceSettings& settings) {
    PxRect rect{};
    if (const int32_t status = GetRegionBounds(bitmap, 0, &rect); status != StatusSuccess) return status;
    RowAccessHandle access;
    if (const int32_t status = access.Open(bitmap, RowAccessReadWrite); status != StatusSuccess) return status;
    const bool words = GetRowAccessBits(access.get()) == 16;
    AceBuffers buffers;
    const uint32_t entries = words ? PagedHistogram::kEntries : ByteHistogram::kEntries;
    if (const int32_t status = AllocateBuffers(access.get(), settings.window, entries, buffers);
        status != StatusSuccess) {
        return status;
    }
    const int32_t begun = BitmapHasRegion(bitmap) != 0 ? BeginRegionRowAccessWithProgress(access.get(), 0, 100)
                                                       : BeginRowAccessWithProgress(access.get(), 0, 100);
    if (begun != StatusSuccess) return begun;
    const int32_t status = words
                               ? EnhanceAtDepth<uint16_t, PagedHistogram>(bitmap, access.get(), rect, settings, buffers)
                               : EnhanceAtDepth<uint8_t, ByteHistogram>(bitmap, access.get(), rect, settings, buffers);
    if (status != StatusSuccess) return status;
    NotifyBitmapChanged(bitmap);
    return StatusSuccess;
}

// ---- Checks ------------------------------------------------------------------------

// The record, then the arguments in their order; window 1 changes nothing.
int32_t AdaptiveContrast(BitmapDescriptor* bitmap, const AceSettings& settings) {
    if (const int32_t status = CheckStructSize(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = CheckNotGray32(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = CheckRange(settings.window, 1, kLargestWindow); status != StatusSuccess) return status;
    if (settings.window == 1) return CompleteOperation();
    if (settings.contrastPercent < kNeutralPercent) return StatusInvalidParameter;
    if (settings.mode != AceExponential && settings.mode != AceLinear) return StatusInvalidParameter;
    return EnhanceRows(bitmap, settings);
}

}  // namespace
}  // namespace px

// ---- Exports -----------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_AdaptiveContrastBitmap(BitmapDescriptor* bitmap, int32_t windowSize, uint32_t contrastPercent,
                                                 uint32_t aceMode) {
    if (const int32_t status = px::CheckBitmapPointer(bitmap, StatusNullPointer); status != StatusSuccess) {
        return status;
    }
    const px::AceSettings settings{windowSize, contrastPercent, aceMode};
    return px::WithSignedSamples(bitmap, [&] { return px::AdaptiveContrast(bitmap, settings); });
}

}  // extern "C"
