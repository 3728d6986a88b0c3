// Adaptive contrast enhancement: every sample is pushed away from the middle
// of the N x N neighbourhood of its own channel, around the neighbourhood's
// mean (exponential mode) or by widening its range (linear mode). A ring of
// the N source rows holds the neighbourhood. The fast path takes the
// neighbourhood's minimum, maximum and sum from the separable sliding window
// (platform/SlidingWindow.h: a cost a sample that does not grow with N x N);
// the plain path slides a histogram per channel along the output row one
// column at a time (N samples out, N in), keeping the minimum and maximum
// incrementally and the 64-bit sum of the samples. Both give the same
// statistics, so the same bytes.
// Exports: Px_AdaptiveContrastBitmap.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/ACE_hwy.h"
#include "frame/Frame.h"
#include "platform/FastPaths.h"
#include "platform/PagedHistogram.h"
#include "platform/RowRing.h"
#include "platform/SlidingWindow.h"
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
// <= 255, packed as a triangle, and hold one entry more (0) for the SIMD
// gathers, which read a 32-bit word at each entry.
constexpr uint32_t kBytePairs = (kByteTop + 1) * (kByteTop + 2) / 2;
constexpr uint32_t kByteTableEntries = kBytePairs + 1;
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
                table[PairIndex(d, a)] = 0;  // flat: the sample stays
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
    table[kBytePairs] = 0;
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
    table[kBytePairs] = 0;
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

// The rare 8-bit offsets next to an integer, out of the table's loop.
[[gnu::noinline]] uint32_t ExponentialBytePixelInDoubles(uint32_t s, uint32_t lo, uint32_t hi, uint32_t mean,
                                                         double exponent) {
    return ExponentialPixel(s, lo, hi, mean, exponent, kByteTop);
}

// The table entry of an 8-bit sample: (D, |s - mean|).
[[gnu::always_inline]] inline uint16_t ExponentialEntry(const uint16_t* table, uint32_t s, uint32_t lo, uint32_t hi,
                                                        uint32_t mean) {
    const uint32_t d = std::max(hi - mean, mean - lo);
    return table[PairIndex(d, s >= mean ? s - mean : mean - s)];
}

// The same at 8 bits through the per-call table.
[[gnu::always_inline]] inline uint32_t ExponentialBytePixel(const uint16_t* table, double exponent, uint32_t s,
                                                            uint32_t lo, uint32_t hi, uint32_t mean) {
    // Both directions are formed and one is chosen, without a branch on the
    // side of the mean. A flat neighbourhood (D = 0) has s = mean and takes
    // the entry (0, 0), an offset of 0: s again.
    const int32_t difference = static_cast<int32_t>(s) - static_cast<int32_t>(mean);
    const int32_t below = difference >> 31;  // all ones below the mean
    const uint16_t entry = ExponentialEntry(table, s, lo, hi, mean);
    if ((entry & kOffsetNearInteger) != 0) [[unlikely]] {
        return ExponentialBytePixelInDoubles(s, lo, hi, mean, exponent);
    }
    const int32_t whole = entry & 0xFF;
    const int32_t up = std::min(static_cast<int32_t>(mean) + whole, static_cast<int32_t>(kByteTop));
    const int32_t down =
        std::max(static_cast<int32_t>(mean) - whole - static_cast<int32_t>((entry & kOffsetFraction) >> 8), 0);
    return static_cast<uint32_t>((up & ~below) | (down & below));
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
// The 8-bit ones also map a run of samples (the statistics per sample, the
// means as bytes), through the SIMD kernel when there is one.
struct ExponentialBytes {
    static constexpr bool kMean = true;
    const uint16_t* table;
    double exponent;
    AceExponentialBytesKernel kernel;
    AceMeansKernel meansKernel;
    uint32_t operator()(uint32_t s, uint32_t lo, uint32_t hi, uint32_t mean) const {
        return ExponentialBytePixel(table, exponent, s, lo, hi, mean);
    }
    void Run(const uint8_t* source, const uint8_t* lowest, const uint8_t* highest, const uint8_t* means, uint8_t* out,
             size_t count) const {
        size_t i = 0;
        if (kernel != nullptr) {
            // The kernel stops before a pixel that takes the doubles, or at
            // the tail that fills no vector.
            for (;;) {
                i += kernel(table, source + i, lowest + i, highest + i, means + i, out + i, count - i);
                if (i == count) return;
                if ((ExponentialEntry(table, source[i], lowest[i], highest[i], means[i]) & kOffsetNearInteger) == 0) {
                    break;
                }
                out[i] = static_cast<uint8_t>((*this)(source[i], lowest[i], highest[i], means[i]));
                ++i;
            }
        }
        for (; i < count; ++i) out[i] = static_cast<uint8_t>((*this)(source[i], lowest[i], highest[i], means[i]));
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
    AceLinearBytesKernel kernel;
    uint32_t operator()(uint32_t s, uint32_t lo, uint32_t hi, uint32_t) const {
        return LinearBytePixel(table, s, lo, hi);
    }
    void Run(const uint8_t* source, const uint8_t* lowest, const uint8_t* highest, const uint8_t*, uint8_t* out,
             size_t count) const {
        const size_t done = kernel != nullptr ? kernel(table, source, lowest, highest, out, count) : 0;
        for (size_t i = done; i < count; ++i) {
            out[i] = static_cast<uint8_t>(LinearBytePixel(table, source[i], lowest[i], highest[i]));
        }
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

// The same from the separable window over the same rows: its extremes per
// sample, the mean from the column sums run along the row.
template <class Sample, class Map>
void EnhanceRowFromWindow(const NeighbourhoodRows<Sample>& p, const SquareWindow<Sample>& window,
                          const WindowQuotient& quotient, uint32_t* means, const Map& map) {
    const Sample* source = p.rows[p.half];
    std::copy(source, source + static_cast<size_t>(p.width) * p.samplesPerPixel, p.out);
    if (p.left >= p.right) return;
    const Sample* lowest = window.Lowest();
    const Sample* highest = window.Highest();
    const int32_t channels = p.samplesPerPixel == 1 ? 1 : 3;
    for (int32_t c = 0; c < channels; ++c) {
        const size_t begin = static_cast<size_t>(p.left) * p.samplesPerPixel + c;
        const size_t end = static_cast<size_t>(p.right) * p.samplesPerPixel;
        if constexpr (Map::kMean) {
            // The means first, in a loop of their own: the running sum is the
            // one chain from pixel to pixel, the mapping has none.
            RowWindowSum sum(window.ColumnSums(), p.width, p.samplesPerPixel, c, p.size, p.left);
            for (int32_t x = p.left; x < p.right; ++x) {
                means[x] = static_cast<uint32_t>(quotient(sum.Value()));
                sum.Advance();
            }
            size_t at = begin;
            for (int32_t x = p.left; x < p.right; ++x, at += p.samplesPerPixel) {
                p.out[at] = static_cast<Sample>(map(source[at], lowest[at], highest[at], means[x]));
            }
        } else {
            for (size_t at = begin; at < end; at += p.samplesPerPixel) {
                p.out[at] = static_cast<Sample>(map(source[at], lowest[at], highest[at], 0));
            }
        }
    }
}

// What the 8-bit rows of the separable window add: the means a sample, and
// for windows of up to kAceLaneMeanArea samples the prefix sums of a row's
// column sums, edge columns repeated, whose differences are the window sums
// (they stay below 2^24, so the 32-bit prefixes may wrap).
struct ByteMeans {
    uint8_t* means;
    uint32_t* prefix;  // null for larger windows: their sums run along the row
    AceMeansKernel kernel;
};

// The means of the samples of columns [left, right) into means[0, ...).
void MeasureByteMeans(const NeighbourhoodRows<uint8_t>& p, const uint32_t* columnSums, const WindowQuotient& quotient,
                      const ByteMeans& scratch) {
    const size_t spp = static_cast<size_t>(p.samplesPerPixel);
    const size_t count = static_cast<size_t>(p.right - p.left) * spp;
    if (scratch.prefix == nullptr) {
        for (int32_t c = 0; c < p.samplesPerPixel; ++c) {
            RowWindowSum sum(columnSums, p.width, p.samplesPerPixel, c, p.size, p.left);
            for (size_t at = static_cast<size_t>(c); at < count; at += spp) {
                scratch.means[at] = static_cast<uint8_t>(quotient(sum.Value()));
                sum.Advance();
            }
        }
        return;
    }
    // Padded column k is picture column left - h + k, limited to the row:
    // columns 0 to 0 + N - 2 + (right - left) of the padding.
    const int64_t columns = static_cast<int64_t>(p.right - p.left) + p.size - 1;
    const int64_t first = static_cast<int64_t>(p.left) - p.half;  // the picture column of padded column 0
    const int64_t leftEnd = std::clamp<int64_t>(-first, 0, columns);
    const int64_t rightBegin = std::clamp<int64_t>(static_cast<int64_t>(p.width) - first, leftEnd, columns);
    uint32_t* prefix = scratch.prefix;
    for (size_t c = 0; c < spp; ++c) prefix[c] = 0;
    const uint32_t* lastColumn = columnSums + static_cast<size_t>(p.width - 1) * spp;
    for (int64_t k = 0; k < leftEnd; ++k) {
        for (size_t c = 0; c < spp; ++c) prefix[(k + 1) * spp + c] = prefix[k * spp + c] + columnSums[c];
    }
    const uint32_t* middle = columnSums + (first + leftEnd) * static_cast<int64_t>(spp);
    uint32_t* at = prefix + static_cast<size_t>(leftEnd) * spp;
    const size_t middleSamples = static_cast<size_t>(rightBegin - leftEnd) * spp;
    for (size_t i = 0; i < middleSamples; ++i) at[i + spp] = at[i] + middle[i];
    for (int64_t k = rightBegin; k < columns; ++k) {
        for (size_t c = 0; c < spp; ++c) prefix[(k + 1) * spp + c] = prefix[k * spp + c] + lastColumn[c];
    }
    const size_t reach = static_cast<size_t>(p.size) * spp;
    const auto area = static_cast<uint32_t>(p.size * p.size);
    const size_t done = scratch.kernel != nullptr ? scratch.kernel(prefix, reach, area, scratch.means, count) : 0;
    for (size_t i = done; i < count; ++i) {
        scratch.means[i] = static_cast<uint8_t>(quotient(prefix[i + reach] - prefix[i]));
    }
}

// An 8-bit row from the separable window: every sample of columns [left,
// right) at once (a fourth sample is mapped too and put back).
template <class Map>
void EnhanceByteRowFromWindow(const NeighbourhoodRows<uint8_t>& p, const SquareWindow<uint8_t>& window,
                              const WindowQuotient& quotient, const ByteMeans& scratch, const Map& map) {
    const uint8_t* source = p.rows[p.half];
    const size_t spp = static_cast<size_t>(p.samplesPerPixel);
    std::copy(source, source + static_cast<size_t>(p.width) * spp, p.out);
    if (p.left >= p.right) return;
    if constexpr (Map::kMean) MeasureByteMeans(p, window.ColumnSums(), quotient, scratch);
    const size_t begin = static_cast<size_t>(p.left) * spp;
    const size_t count = static_cast<size_t>(p.right - p.left) * spp;
    map.Run(source + begin, window.Lowest() + begin, window.Highest() + begin, scratch.means, p.out + begin, count);
    if (spp == 4) {
        for (size_t at = begin + 3; at < begin + count; at += 4) p.out[at] = source[at];
    }
}

// How a row's neighbourhoods are measured, told of every row as it enters
// the ring (and of the oldest one before its slot is reused).
template <class Sample, class Histogram, class Map>
struct HistogramNeighbourhoods {
    Histogram histogram;
    Map map;
    void Leave(const Sample*) {}
    void Enter(const Sample*) {}
    void Enhance(const NeighbourhoodRows<Sample>& rows) { EnhanceRow(rows, histogram, map); }
};

template <class Sample, class Map>
struct WindowNeighbourhoods {
    SquareWindow<Sample>& window;
    WindowQuotient quotient;
    uint32_t* means;  // a row's means, one a pixel (16 bits)
    ByteMeans byteMeans;
    Map map;
    void Leave(const Sample* row) {
        if (window.Full()) window.Leave(row);
    }
    void Enter(const Sample* row) { window.Enter(row); }
    void Enhance(const NeighbourhoodRows<Sample>& rows) {
        if constexpr (sizeof(Sample) == 1) {
            EnhanceByteRowFromWindow(rows, window, quotient, byteMeans, map);
        } else {
            EnhanceRowFromWindow(rows, window, quotient, means, map);
        }
    }
};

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
    // On the fast path with rows as they are stored: the bitmap's own rows
    // are copied into the ring and the results copied into them, inside the
    // region's runs of a row (the run list) when there is a region.
    bool direct = false;
    TrackedArray<int32_t> runs;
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
    if (histogramEntries != 0) {
        buffers.histogram = TrackedArray<uint32_t>(histogramEntries);
        if (!buffers.histogram) return StatusNoMemory;
    }
    for (int32_t k = 0; k < n; ++k) buffers.slots[k] = buffers.ring.get() + static_cast<size_t>(k) * rowBytes;
    return StatusSuccess;
}

int32_t ReadSourceRow(RowAccess* access, const AceBuffers& buffers, void* slot, int32_t row) {
    if (!buffers.direct) return ReadRow(access, slot, row, nullptr, nullptr);
    void* stored = nullptr;
    const int32_t read = ReadDirectRow(access, row, &stored, nullptr, nullptr);
    if (read == StatusSuccess) std::memcpy(slot, stored, GetRowAccessRowBytes(access));
    return read;
}

// The output row's columns [left, right) into the bitmap's row, only the
// region's runs of it under a region.
int32_t WriteResultRow(RowAccess* access, const AceBuffers& buffers, int32_t row, const PxRect& rect) {
    if (!buffers.direct) return WriteRow(access, buffers.out.get(), row, nullptr, 0);
    void* stored = nullptr;
    int32_t runCount = 0;
    int32_t* runs = buffers.runs.get();
    if (const int32_t read = ReadDirectRow(access, row, &stored, runs, runs != nullptr ? &runCount : nullptr);
        read != StatusSuccess) {
        return read;
    }
    const size_t pixelBytes = GetRowAccessRowBytes(access) / static_cast<uint32_t>(GetRowAccessBitmap(access)->width);
    const auto copy = [&](int32_t first, int32_t end) {
        first = std::max(first, rect.left);
        end = std::min(end, rect.right);
        if (first >= end) return;
        std::memcpy(static_cast<uint8_t*>(stored) + static_cast<size_t>(first) * pixelBytes,
                    buffers.out.get() + static_cast<size_t>(first) * pixelBytes,
                    static_cast<size_t>(end - first) * pixelBytes);
    };
    if (runs == nullptr) {
        copy(rect.left, rect.right);
    } else {
        for (int32_t i = 0; i + 1 < runCount; i += 2) copy(runs[i], runs[i + 1]);
    }
    return WriteDirectRow(access, row);
}

// The rows of the rectangle, each from the N rows around it, over the ring
// of source rows; each row read leaves and enters the neighbourhoods.
template <class Sample, class Neighbourhoods>
int32_t WalkRows(BitmapDescriptor* bitmap, RowAccess* access, const PxRect& rect, int32_t n, AceBuffers& buffers,
                 Neighbourhoods& neighbourhoods) {
    const NeighbourhoodRows<Sample> rows{reinterpret_cast<const Sample* const*>(buffers.window.get()),
                                         n,
                                         (n - 1) / 2,
                                         GetRowAccessSamples(access),
                                         bitmap->width,
                                         rect.left,
                                         rect.right,
                                         reinterpret_cast<Sample*>(buffers.out.get())};
    return WalkRowRing(
        rect.top, rect.bottom, bitmap->height, n, buffers.slots.get(), buffers.window.get(),
        [&](void* slot, int32_t row) {
            const auto* entering = static_cast<const Sample*>(slot);
            neighbourhoods.Leave(entering);
            const int32_t read = ReadSourceRow(access, buffers, slot, row);
            if (read == StatusSuccess) neighbourhoods.Enter(entering);
            return read;
        },
        [&](int32_t y) {
            neighbourhoods.Enhance(rows);
            return WriteResultRow(access, buffers, y, rect);
        });
}

template <class Map>
AceMeansKernel MeansKernelOf(const Map& map) {
    if constexpr (requires { map.meansKernel; }) {
        return map.meansKernel;
    } else {
        return nullptr;
    }
}

// The walk with the separable window (fast) or the sliding histograms.
template <class Sample, class Histogram, class Map>
int32_t WalkWith(BitmapDescriptor* bitmap, RowAccess* access, const PxRect& rect, int32_t n, bool fast,
                 AceBuffers& buffers, const Map& map) {
    if (!fast) {
        HistogramNeighbourhoods<Sample, Histogram, Map> neighbourhoods{Histogram(buffers.histogram.get()), map};
        neighbourhoods.histogram.Clear();
        return WalkRows<Sample>(bitmap, access, rect, n, buffers, neighbourhoods);
    }
    SquareWindow<Sample> window;
    if (const int32_t status =
            window.Allocate(ChooseSlidingWindowKernels(), n, bitmap->width, GetRowAccessSamples(access), Map::kMean);
        status != StatusSuccess) {
        return status;
    }
    // The mean divides sums of N x N samples of at most the top value.
    const uint64_t area = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    const uint64_t top = sizeof(Sample) == 1 ? kByteTop : kWordTop;
    const auto rowSamples = static_cast<uint32_t>(bitmap->width) * static_cast<uint32_t>(GetRowAccessSamples(access));
    TrackedArray<uint32_t> means;
    TrackedArray<uint8_t> byteMeans;
    TrackedArray<uint32_t> prefix;
    if constexpr (Map::kMean && sizeof(Sample) == 1) {
        byteMeans = TrackedArray<uint8_t>(rowSamples);
        if (!byteMeans) return StatusNoMemory;
        if (area <= kAceLaneMeanArea) {
            // A prefix before each padded column and one after the last.
            prefix = TrackedArray<uint32_t>(rowSamples + static_cast<uint32_t>(n * GetRowAccessSamples(access)));
            if (!prefix) return StatusNoMemory;
        }
    } else if constexpr (Map::kMean) {
        means = TrackedArray<uint32_t>(static_cast<uint32_t>(bitmap->width));
        if (!means) return StatusNoMemory;
    }
    WindowNeighbourhoods<Sample, Map> neighbourhoods{window, WindowQuotient(area, area * top), means.get(),
                                                     ByteMeans{byteMeans.get(), prefix.get(), MeansKernelOf(map)}, map};
    return WalkRows<Sample>(bitmap, access, rect, n, buffers, neighbourhoods);
}

// The tables and mapping of the depth and mode, then the walk.
template <class Sample, class Histogram>
int32_t EnhanceAtDepth(BitmapDescriptor* bitmap, RowAccess* access, const PxRect& rect, const AceSettings& settings,
                       bool fast, AceBuffers& buffers) {
    constexpr bool kBytes = sizeof(Sample) == 1;
    const double exponent = static_cast<double>(kNeutralPercent) / settings.contrastPercent;
    const int32_t n = settings.window;
    // The SIMD rows of the separable window (the plain path maps pixel by pixel).
    const AceKernels kernels = fast ? ChooseAceKernels() : AceKernels{nullptr, nullptr, nullptr};
    if (settings.mode == AceExponential) {
        if constexpr (kBytes) {
            TrackedArray<uint16_t> table(kByteTableEntries);
            if (!table) return StatusNoMemory;
            BuildExponentialTable(exponent, table.get());
            return WalkWith<Sample, Histogram>(
                bitmap, access, rect, n, fast, buffers,
                ExponentialBytes{table.get(), exponent, kernels.exponential, kernels.means});
        } else {
            return WalkWith<Sample, Histogram>(bitmap, access, rect, n, fast, buffers, ExponentialWords{exponent});
        }
    }
    if constexpr (kBytes) {
        TrackedArray<int16_t> table(kByteTableEntries);
        if (!table) return StatusNoMemory;
        BuildLinearTable(settings.contrastPercent, table.get());
        return WalkWith<Sample, Histogram>(bitmap, access, rect, n, fast, buffers,
                                           LinearBytes{table.get(), kernels.linear});
    } else {
        return WalkWith<Sample, Histogram>(bitmap, access, rect, n, fast, buffers,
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
    const bool fast = FastPathsEnabled();
    AceBuffers buffers;
    const uint32_t entries = fast ? 0 : words ? PagedHistogram::kEntries : ByteHistogram::kEntries;
    if (const int32_t status = AllocateBuffers(access.get(), settings.window, entries, buffers);
        status != StatusSuccess) {
        return status;
    }
    buffers.direct = fast && RowAccessIsDirect(access.get());
    if (buffers.direct && BitmapHasRegion(bitmap) != 0) {
        buffers.runs = TrackedArray<int32_t>::Adopt(AllocRunBuffer(access.get()));
        if (!buffers.runs) return StatusNoMemory;
    }
    const int32_t begun = BitmapHasRegion(bitmap) != 0 ? BeginRegionRowAccessWithProgress(access.get(), 0, 100)
                                                       : BeginRowAccessWithProgress(access.get(), 0, 100);
    if (begun != StatusSuccess) return begun;
    const int32_t status =
        words ? EnhanceAtDepth<uint16_t, PagedHistogram>(bitmap, access.get(), rect, settings, fast, buffers)
              : EnhanceAtDepth<uint8_t, ByteHistogram>(bitmap, access.get(), rect, settings, fast, buffers);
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
