// Segmentation: one raster scan flattens a bitmap into segments of similar
// color, each pixel compared with the segment it continues and with the
// segment colors of its own row and of the row above (on the RGB samples or
// on fixed-point Y, U, V), then, in the component modes, the component is
// rendered as gray through a per-call table. The fast path finds a table's
// nearest entry through a hash of cells of the threshold's size instead of
// walking the whole table, so that a row's cost does not grow with the
// number of its segments.
// Exports: Px_SegmentBitmap.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "frame/Frame.h"
#include "platform/FastPaths.h"
#include "platform/Units.h"
#include "pxcolor_segment.h"

namespace px {
namespace {

// ---- Constants -------------------------------------------------------------------------

constexpr uint32_t kModeMask = SegmentModeMask;
constexpr uint32_t kFirstMode = SegmentModeRgb;
constexpr uint32_t kLastMode = SegmentModeChromaUV;
// The rendering flag is the whole field of bits 4 to 7 equal to 1.
constexpr uint32_t kChromaFieldShift = 4;
constexpr uint32_t kChromaFieldBits = 0xF;
constexpr uint32_t kSignedChromaField = SegmentSignedChroma >> kChromaFieldShift;

// The distance of a search in an empty table: beyond every threshold.
constexpr int64_t kNoEntryDistance = 500000;
// Tables of this many entries are searched through their cell index on the
// fast path; smaller ones are walked, which costs less than 3^keys cells.
constexpr int32_t kIndexFrom = 24;

constexpr uint32_t kTop8 = 255;
constexpr uint32_t kTop16 = 65535;
// 12-bit samples arrive on the 16-bit scale, shifted up by 4.
constexpr uint32_t kTwelveBitTop = 4095;
constexpr uint32_t kTwelveBitScale = 16;

constexpr int32_t kSegmentFirstPercent = 0;
constexpr int32_t kSegmentLastPercent = 90;
constexpr int32_t kSegmentOnlyLastPercent = 100;  // mode 1 renders nothing
constexpr int32_t kRenderFirstPercent = 91;
constexpr int32_t kRenderLastPercent = 100;

// Y, U and V with 15 fraction bits. U and V are B - Y and R - Y first:
// 32768 B - (9798 R + 19235 G + 3736 B) = 29032 B - 19235 G - 9798 R.
constexpr int64_t kYuvOne = int64_t{1} << kYuvShift;
constexpr int64_t kChromaBlue = kYuvOne - kYuvLumaBlue;  // 29032
constexpr int64_t kChromaRed = kYuvOne - kYuvLumaRed;    // 22970

// The values the components reach at each depth (a white 16-bit pixel's Y,
// 65536, is the one value beyond them).
struct ComponentLimits {
    int32_t lumaTop;
    int32_t uLow, uHigh;
    int32_t vLow, vHigh;
};
constexpr ComponentLimits kLimits8{255, -112, 110, -138, 136};
constexpr ComponentLimits kLimits16{65535, -28569, 28567, -35336, 35333};

template <class Sample>
constexpr const ComponentLimits& LimitsOf() {
    return sizeof(Sample) == 1 ? kLimits8 : kLimits16;
}

// What the rendering of U and V divides by at each depth: unsigned U x
// factor / divisor for U > 0, signed (U - low) x top / signedDivisor, and
// the pair's radius x top / radiusDivisor.
struct RenderScale {
    int64_t top;
    int64_t uFactor, uDivisor, uSignedDivisor;
    int64_t vFactor, vDivisor, vSignedDivisor;
    int64_t radiusDivisor;
};
constexpr RenderScale kScale8{255, 255, 111, 222, 255, 137, 274, 300};
constexpr RenderScale kScale16{65535, 131070, 57136, 57136, 131070, 70669, 70669, 77100};

// ---- Per-pixel functions ----------------------------------------------------------------

// Y = (9798 R + 19235 G + 3736 B) >> 15, at most the top sample value.
template <class Sample>
int32_t LumaPixel(const Sample* bgr) {
    const int64_t y = (kYuvLumaRed * bgr[2] + kYuvLumaGreen * bgr[1] + kYuvLumaBlue * bgr[0]) >> kYuvShift;
    return static_cast<int32_t>(std::min<int64_t>(y, LimitsOf<Sample>().lumaTop));
}

// U = ((29032 B - 19235 G - 9798 R) >> 15) x 16122 >> 15; both shifts floor.
template <class Sample>
int32_t ChromaUPixel(const Sample* bgr) {
    const int64_t difference = (kChromaBlue * bgr[0] - kYuvLumaGreen * bgr[1] - kYuvLumaRed * bgr[2]) >> kYuvShift;
    const ComponentLimits& l = LimitsOf<Sample>();
    return static_cast<int32_t>(std::clamp<int64_t>((difference * kYuvBlueDifference) >> kYuvShift, l.uLow, l.uHigh));
}

// V = ((22970 R - 19235 G - 3736 B) >> 15) x 25203 >> 15; both shifts floor.
template <class Sample>
int32_t ChromaVPixel(const Sample* bgr) {
    const int64_t difference = (kChromaRed * bgr[2] - kYuvLumaGreen * bgr[1] - kYuvLumaBlue * bgr[0]) >> kYuvShift;
    const ComponentLimits& l = LimitsOf<Sample>();
    return static_cast<int32_t>(std::clamp<int64_t>((difference * kYuvRedDifference) >> kYuvShift, l.vLow, l.vHigh));
}

// What a pixel is compared on: kKeys values, which a table entry keeps
// beside its color.
template <class Sample>
struct GrayKey {
    static constexpr int32_t kKeys = 1;
    static void Of(const Sample* p, int32_t* key) { key[0] = p[0]; }
};
template <class Sample>
struct RgbKey {
    static constexpr int32_t kKeys = 3;
    static void Of(const Sample* p, int32_t* key) {
        key[0] = p[0];
        key[1] = p[1];
        key[2] = p[2];
    }
};
template <class Sample>
struct LumaKey {
    static constexpr int32_t kKeys = 1;
    static void Of(const Sample* p, int32_t* key) { key[0] = LumaPixel(p); }
};
template <class Sample>
struct ChromaUKey {
    static constexpr int32_t kKeys = 1;
    static void Of(const Sample* p, int32_t* key) { key[0] = ChromaUPixel(p); }
};
template <class Sample>
struct ChromaVKey {
    static constexpr int32_t kKeys = 1;
    static void Of(const Sample* p, int32_t* key) { key[0] = ChromaVPixel(p); }
};
template <class Sample>
struct ChromaUvKey {
    static constexpr int32_t kKeys = 2;
    static void Of(const Sample* p, int32_t* key) {
        key[0] = ChromaUPixel(p);
        key[1] = ChromaVPixel(p);
    }
};

// The squared distance of two keys; below 3 x 65535^2, exact in 64 bits.
template <int32_t kKeys>
int64_t SquaredDistance(const int32_t* a, const int32_t* b) {
    int64_t sum = 0;
    for (int32_t k = 0; k < kKeys; ++k) {
        const int64_t d = int64_t{a[k]} - b[k];
        sum += d * d;
    }
    return sum;
}

// The distance, truncated: the square root in doubles, exact to the whole
// number for squares below 2^52 (a square k^2 - 1 lies 1 / 2k below k, far
// more than a double's spacing there).
int64_t DistanceOf(int64_t squared) { return static_cast<int64_t>(std::sqrt(static_cast<double>(squared))); }

// ---- Segment tables ------------------------------------------------------------------------

// The segment colors one row created or took over, in their order: whole
// pixels and their keys. Each pixel of a row adds at most one entry, so a
// table of one entry a pixel of the row never fills up.
// One cell of a table's cell index: the cell's packed coordinates and the
// last entry put in it (each entry links to the one before it in its cell).
struct CellSlot {
    uint64_t cell;
    int32_t head;
    uint32_t stamp;  // the table's stamp when the slot was taken; older slots are free
};

struct SegmentTable {
    void* colors;   // samplesPerPixel samples an entry
    int32_t* keys;  // kKeys an entry
    int32_t count;
    // The fast path's cell index (null on the plain path): a hash of the
    // cells of side threshold + 1 in key space, open addressing over at
    // least twice the entries a row can have, so never more than half full.
    // Entries 0 to indexed - 1 are in it.
    CellSlot* slots;
    int32_t* next;   // the entry before each entry in its cell, or -1
    int32_t shift;   // 64 - log2 of the slots
    uint32_t stamp;  // raised whenever the table starts a row
    int32_t indexed;
};

struct SegmentTables {
    SegmentTable current;
    SegmentTable previous;
    bool firstRow;
};

// What the row kernels read, fixed for the call.
struct SegmentParams {
    int64_t threshold;    // on the scale of the distances
    int64_t withinBound;  // (threshold + 1)^2: distance <= threshold exactly when the square is below it
    int32_t samplesPerPixel;
    int32_t copySamples;  // the samples a pixel takes from an entry
    int64_t cellSide;     // threshold + 1
    int32_t indexFrom;    // entries from which a search goes through the cell index (INT32_MAX: never)
};

struct Nearest {
    int32_t index;  // -1 for an empty table
    int64_t distance;
};

// The entry nearest to `key`, the first of equal distances, by a walk over
// the whole table. An entry is nearer exactly when its squared distance is
// below the best distance squared, so the root is taken only when the best
// changes.
template <int32_t kKeys>
Nearest ScanNearest(const SegmentTable& table, const int32_t* key) {
    Nearest best{-1, kNoEntryDistance};
    int64_t bound = kNoEntryDistance * kNoEntryDistance;
    const int32_t* keys = table.keys;
    for (int32_t i = 0; i < table.count; ++i) {
        const int64_t squared = SquaredDistance<kKeys>(keys + static_cast<size_t>(i) * kKeys, key);
        if (squared < bound) {
            best = {i, DistanceOf(squared)};
            bound = best.distance * best.distance;
        }
    }
    return best;
}

// ---- Cell index ------------------------------------------------------------------------------

// Keys are moved up by 65536 so that every cell coordinate is at least 0
// (the lowest key is V's -35336); a coordinate stays below 2^18, so three
// pack into 21 bits each.
constexpr int64_t kKeyOffset = 65536;
constexpr int32_t kCellBits = 21;
constexpr uint64_t kCellHash = 0x9E3779B97F4A7C15u;  // 2^64 / golden ratio, odd

template <int32_t kKeys>
void CellOf(const SegmentParams& p, const int32_t* key, int64_t* coordinates) {
    for (int32_t k = 0; k < kKeys; ++k) coordinates[k] = (key[k] + kKeyOffset) / p.cellSide;
}

template <int32_t kKeys>
uint64_t PackCell(const int64_t* coordinates) {
    uint64_t cell = 0;
    for (int32_t k = 0; k < kKeys; ++k) cell |= static_cast<uint64_t>(coordinates[k]) << (kCellBits * k);
    return cell;
}

// The slot of a cell: the taken one, or the free one where it would go.
inline CellSlot* SlotOf(const SegmentTable& table, uint64_t cell) {
    const uint64_t mask = (uint64_t{1} << (64 - table.shift)) - 1;
    uint64_t i = (cell * kCellHash) >> table.shift;
    for (;; i = (i + 1) & mask) {
        CellSlot* slot = table.slots + i;
        if (slot->stamp != table.stamp || slot->cell == cell) return slot;
    }
}

// Whether an entry of the cell's chain from `head` has this very key. A
// later entry of the same key is never the answer (an equal distance keeps
// the earlier entry), so it stays out of the index: a chain holds distinct
// keys only, however often a row takes a color over.
template <int32_t kKeys>
bool HasKey(const SegmentTable& table, int32_t head, const int32_t* key) {
    for (int32_t i = head; i >= 0; i = table.next[i]) {
        if (SquaredDistance<kKeys>(table.keys + static_cast<size_t>(i) * kKeys, key) == 0) return true;
    }
    return false;
}

template <int32_t kKeys>
void IndexEntries(const SegmentParams& p, SegmentTable& table) {
    for (int32_t i = table.indexed; i < table.count; ++i) {
        int64_t coordinates[kKeys];
        CellOf<kKeys>(p, table.keys + static_cast<size_t>(i) * kKeys, coordinates);
        const uint64_t cell = PackCell<kKeys>(coordinates);
        CellSlot* slot = SlotOf(table, cell);
        if (slot->stamp != table.stamp) *slot = {cell, -1, table.stamp};
        if (HasKey<kKeys>(table, slot->head, table.keys + static_cast<size_t>(i) * kKeys)) continue;
        table.next[i] = slot->head;
        slot->head = i;
    }
    table.indexed = table.count;
}

// The same answer as ScanNearest whenever its distance is at most the
// threshold, from the 3^kKeys cells around the key's: every entry within
// the threshold lies in them. Equal distances keep the lowest index, as the
// walk in order does. Beyond the threshold the answer only says so.
template <int32_t kKeys>
Nearest IndexedNearest(const SegmentParams& p, SegmentTable& table, const int32_t* key) {
    IndexEntries<kKeys>(p, table);
    int64_t centre[kKeys];
    CellOf<kKeys>(p, key, centre);
    Nearest best{-1, kNoEntryDistance};
    int64_t bound = (kNoEntryDistance + 1) * (kNoEntryDistance + 1);  // distances up to the best's
    int32_t around = 1;
    for (int32_t k = 0; k < kKeys; ++k) around *= 3;
    for (int32_t n = 0; n < around; ++n) {
        int64_t coordinates[kKeys];
        bool outside = false;
        for (int32_t k = 0, m = n; k < kKeys; ++k, m /= 3) {
            coordinates[k] = centre[k] + m % 3 - 1;
            outside = outside || coordinates[k] < 0;
        }
        if (outside) continue;
        const CellSlot* slot = SlotOf(table, PackCell<kKeys>(coordinates));
        if (slot->stamp != table.stamp) continue;
        for (int32_t i = slot->head; i >= 0; i = table.next[i]) {
            const int64_t squared = SquaredDistance<kKeys>(table.keys + static_cast<size_t>(i) * kKeys, key);
            if (squared >= bound) continue;
            const int64_t distance = DistanceOf(squared);
            if (distance < best.distance || i < best.index) {
                best = {i, distance};
                bound = (distance + 1) * (distance + 1);
            }
        }
    }
    return best;
}

// The nearest entry, through the cell index once the table is large enough
// for it to pay.
template <int32_t kKeys>
Nearest FindNearest(const SegmentParams& p, SegmentTable& table, const int32_t* key) {
    if (table.count < p.indexFrom) return ScanNearest<kKeys>(table, key);
    return IndexedNearest<kKeys>(p, table, key);
}

template <class Sample>
Sample* EntryColor(const SegmentTable& table, int32_t index, int32_t samplesPerPixel) {
    return static_cast<Sample*>(table.colors) + static_cast<size_t>(index) * samplesPerPixel;
}

template <class Sample>
void TakeEntry(const SegmentParams& p, const SegmentTable& table, int32_t index, Sample* pixel) {
    const Sample* color = EntryColor<Sample>(table, index, p.samplesPerPixel);
    for (int32_t k = 0; k < p.copySamples; ++k) pixel[k] = color[k];
}

// Appends a whole pixel and its key; answers the new entry's index.
template <class Sample, int32_t kKeys>
int32_t AppendEntry(const SegmentParams& p, SegmentTable& table, const Sample* pixel, const int32_t* key) {
    const int32_t index = table.count++;
    Sample* color = EntryColor<Sample>(table, index, p.samplesPerPixel);
    for (int32_t k = 0; k < p.samplesPerPixel; ++k) color[k] = pixel[k];
    int32_t* to = table.keys + static_cast<size_t>(index) * kKeys;
    for (int32_t k = 0; k < kKeys; ++k) to[k] = key[k];
    return index;
}

// ---- Row kernel --------------------------------------------------------------------------------

// Pixels first to end - 1 of one row (end at most the tables' entries). The
// segment being continued is always an entry of the current table: the
// pixel that started it, or an entry found or taken over.
template <class Sample, class Key>
void SegmentRow(const SegmentParams& p, SegmentTables& t, void* samples, int32_t first, int32_t end) {
    constexpr int32_t kKeys = Key::kKeys;
    SegmentTable& current = t.current;
    SegmentTable& previous = t.previous;
    current.count = 0;
    current.indexed = 0;
    ++current.stamp;  // frees every slot of its cell index
    int32_t continued = -1;
    int32_t key[kKeys];
    Sample* row = static_cast<Sample*>(samples);
    for (int32_t x = first; x < end; ++x) {
        Sample* pixel = row + static_cast<size_t>(x) * p.samplesPerPixel;
        Key::Of(pixel, key);
        if (continued >= 0) {
            const int32_t* at = current.keys + static_cast<size_t>(continued) * kKeys;
            if (SquaredDistance<kKeys>(key, at) < p.withinBound) {
                TakeEntry(p, current, continued, pixel);
                continue;
            }
        }
        if (!t.firstRow) {
            // Taken over from the row above only when strictly nearer than the threshold.
            const Nearest above = FindNearest<kKeys>(p, previous, key);
            if (above.distance < p.threshold) {
                TakeEntry(p, previous, above.index, pixel);
                continued = AppendEntry<Sample, kKeys>(p, current, pixel,
                                                       previous.keys + static_cast<size_t>(above.index) * kKeys);
                continue;
            }
        }
        const Nearest here = FindNearest<kKeys>(p, current, key);
        if (here.distance <= p.threshold) {
            TakeEntry(p, current, here.index, pixel);
            continued = here.index;
        } else {
            continued = AppendEntry<Sample, kKeys>(p, current, pixel, key);
        }
    }
    // The row's table becomes the one above the next row.
    t.firstRow = false;
    std::swap(t.current, t.previous);
}

using SegmentRowFunction = void (*)(const SegmentParams& p, SegmentTables& t, void* samples, int32_t first,
                                    int32_t end);

// The kernel of a mode for rows of one depth and sample count; null when
// the rows are not segmented (gray rows in modes 3 to 5).
template <class Sample>
SegmentRowFunction ChooseSegmentRow(uint32_t mode, int32_t samplesPerPixel) {
    const bool gray = samplesPerPixel == 1;
    switch (mode) {
        case SegmentModeRgb:
            return gray ? &SegmentRow<Sample, GrayKey<Sample>> : &SegmentRow<Sample, RgbKey<Sample>>;
        case SegmentModeLuma:
            return gray ? nullptr : &SegmentRow<Sample, LumaKey<Sample>>;
        case SegmentModeChromaU:
            return gray ? nullptr : &SegmentRow<Sample, ChromaUKey<Sample>>;
        case SegmentModeChromaV:
            return gray ? nullptr : &SegmentRow<Sample, ChromaVKey<Sample>>;
        default:
            return gray ? nullptr : &SegmentRow<Sample, ChromaUvKey<Sample>>;
    }
}

int32_t KeysOf(uint32_t mode, int32_t samplesPerPixel) {
    if (mode == SegmentModeRgb) return samplesPerPixel == 1 ? 1 : 3;
    return mode == SegmentModeChromaUV ? 2 : 1;
}

// ---- Rendering ----------------------------------------------------------------------------------

// The gray value of each component value, from the lowest up.
struct RenderParams {
    uint32_t mode;
    const uint16_t* values;  // mode 3 by U - uLow, mode 4 by V - vLow, mode 5 (8-bit) by the pair, (16-bit) by radius
    int32_t low;             // modes 3 and 4: the component's lowest value
    int32_t vSpan;           // mode 5 at 8 bits: V values a row of the pair table
};

// Rendered values of U or V: unsigned, 0 up to 0 and value x factor /
// divisor above it; signed, (value - low) x top / signedDivisor.
uint16_t ChromaValue(int64_t value, int64_t low, bool signedChroma, int64_t factor, int64_t divisor,
                     int64_t signedDivisor, int64_t top) {
    const int64_t v = signedChroma ? (value - low) * top / signedDivisor : (value <= 0 ? 0 : value * factor / divisor);
    return static_cast<uint16_t>(std::min(v, top));
}

// The radius's rendered value: radius x top / radiusDivisor, at most top.
uint16_t RadiusValue(int64_t radius, const RenderScale& s) {
    return static_cast<uint16_t>(std::min(radius * s.top / s.radiusDivisor, s.top));
}

int64_t RadiusOf(int64_t u, int64_t v) { return DistanceOf(u * u + v * v); }

// Builds the call's table: U or V over its limits, or at 8 bits the whole
// (U, V) pair, at 16 bits the radius of the pair.
template <class Sample>
int32_t BuildRenderTable(uint32_t mode, bool signedChroma, TrackedArray<uint16_t>& storage, RenderParams& p) {
    const ComponentLimits& l = LimitsOf<Sample>();
    const RenderScale& s = sizeof(Sample) == 1 ? kScale8 : kScale16;
    p.mode = mode;
    if (mode == SegmentModeLuma) return StatusSuccess;
    const int64_t uSpan = int64_t{l.uHigh} - l.uLow;
    const int64_t vSpan = int64_t{l.vHigh} - l.vLow;
    uint32_t entries = 0;
    if (mode == SegmentModeChromaU) entries = static_cast<uint32_t>(uSpan + 1);
    if (mode == SegmentModeChromaV) entries = static_cast<uint32_t>(vSpan + 1);
    if (mode == SegmentModeChromaUV) {
        entries = sizeof(Sample) == 1 ? static_cast<uint32_t>((uSpan + 1) * (vSpan + 1))
                                      : static_cast<uint32_t>(RadiusOf(uSpan, vSpan) + 1);
    }
    storage = TrackedArray<uint16_t>(entries);
    if (!storage) return StatusNoMemory;
    uint16_t* values = storage.get();
    if (mode == SegmentModeChromaU || mode == SegmentModeChromaV) {
        const bool isU = mode == SegmentModeChromaU;
        p.low = isU ? l.uLow : l.vLow;
        for (uint32_t i = 0; i < entries; ++i) {
            values[i] = isU ? ChromaValue(p.low + int64_t{i}, p.low, signedChroma, s.uFactor, s.uDivisor,
                                          s.uSignedDivisor, s.top)
                            : ChromaValue(p.low + int64_t{i}, p.low, signedChroma, s.vFactor, s.vDivisor,
                                          s.vSignedDivisor, s.top);
        }
    } else if (sizeof(Sample) == 1) {
        p.vSpan = static_cast<int32_t>(vSpan + 1);
        for (int64_t u = 0; u <= uSpan; ++u) {
            for (int64_t v = 0; v <= vSpan; ++v) values[u * (vSpan + 1) + v] = RadiusValue(RadiusOf(u, v), s);
        }
    } else {
        for (uint32_t r = 0; r < entries; ++r) values[r] = RadiusValue(r, s);
    }
    p.values = values;
    return StatusSuccess;
}

// The gray value of one (segmented) pixel.
template <class Sample>
uint16_t RenderPixel(const RenderParams& p, const Sample* bgr) {
    const ComponentLimits& l = LimitsOf<Sample>();
    switch (p.mode) {
        case SegmentModeLuma:
            return static_cast<uint16_t>(LumaPixel(bgr));
        case SegmentModeChromaU:
            return p.values[ChromaUPixel(bgr) - p.low];
        case SegmentModeChromaV:
            return p.values[ChromaVPixel(bgr) - p.low];
        default: {
            const int32_t u = ChromaUPixel(bgr) - l.uLow;
            const int32_t v = ChromaVPixel(bgr) - l.vLow;
            if constexpr (sizeof(Sample) == 1) {
                return p.values[u * p.vSpan + v];
            } else {
                return p.values[RadiusOf(u, v)];
            }
        }
    }
}

// Columns first to end - 1: blue, green and red all take the value; a
// fourth sample stays.
template <class Sample, uint32_t kMode>
void RenderColumns(const RenderParams& p, Sample* row, int32_t samplesPerPixel, int32_t first, int32_t end) {
    RenderParams fixed = p;
    fixed.mode = kMode;  // known here: the switch folds away
    for (int32_t x = first; x < end; ++x) {
        Sample* pixel = row + static_cast<size_t>(x) * samplesPerPixel;
        const auto value = static_cast<Sample>(RenderPixel(fixed, pixel));
        pixel[0] = value;
        pixel[1] = value;
        pixel[2] = value;
    }
}

template <class Sample>
using RenderColumnsFunction = void (*)(const RenderParams& p, Sample* row, int32_t samplesPerPixel, int32_t first,
                                       int32_t end);

template <class Sample>
RenderColumnsFunction<Sample> ChooseRenderColumns(uint32_t mode) {
    switch (mode) {
        case SegmentModeLuma:
            return &RenderColumns<Sample, SegmentModeLuma>;
        case SegmentModeChromaU:
            return &RenderColumns<Sample, SegmentModeChromaU>;
        case SegmentModeChromaV:
            return &RenderColumns<Sample, SegmentModeChromaV>;
        default:
            return &RenderColumns<Sample, SegmentModeChromaUV>;
    }
}

// ---- Workers ----------------------------------------------------------------------------------------

int32_t CheckMode(uint32_t mode, uint32_t first, uint32_t last) {
    return mode >= first && mode <= last ? StatusSuccess : StatusInvalidParameter;
}

// The threshold on the rows' scale: -13 above the depth's top; 12-bit
// samples scaled up by 16.
int32_t ScaleThreshold(const BitmapDescriptor* bitmap, const RowFormat& format, uint32_t threshold, int64_t* scaled) {
    const bool words = format.bitsPerSample == 16;
    const bool twelveBits = words && bitmap->bitsPerPixel == 12;
    const uint32_t top = twelveBits ? kTwelveBitTop : words ? kTop16 : kTop8;
    if (threshold > top) return StatusInvalidParameter;
    *scaled = int64_t{threshold} * (twelveBits ? kTwelveBitScale : 1);
    return StatusSuccess;
}

// The tables' storage: two tables of `entries` whole pixels and their keys.
struct TableStorage {
    TrackedArray<uint8_t> colors[2];
    TrackedArray<int32_t> keys[2];
    TrackedArray<CellSlot> slots[2];
    TrackedArray<int32_t> next[2];

    // With `indexed`, each table has a cell index of the smallest power of
    // two of slots that is at least twice the entries.
    int32_t Allocate(uint32_t entries, uint32_t pixelBytes, int32_t keys, bool indexed, SegmentTables& tables) {
        int32_t slotBits = 1;
        while (slotBits < 31 && (uint64_t{1} << slotBits) < uint64_t{2} * entries) ++slotBits;
        SegmentTable* table[2] = {&tables.current, &tables.previous};
        for (int32_t i = 0; i < 2; ++i) {
            colors[i] = TrackedArray<uint8_t>(entries * pixelBytes);
            if (!colors[i]) return StatusNoMemory;
            this->keys[i] = TrackedArray<int32_t>(entries * static_cast<uint32_t>(keys));
            if (!this->keys[i]) return StatusNoMemory;
            *table[i] = {colors[i].get(), this->keys[i].get(), 0, nullptr, nullptr, 0, 0, 0};
            if (!indexed) continue;
            const uint32_t slotCount = uint32_t{1} << slotBits;
            slots[i] = TrackedArray<CellSlot>(slotCount);
            if (!slots[i]) return StatusNoMemory;
            std::fill(slots[i].get(), slots[i].get() + slotCount, CellSlot{0, -1, 0});
            next[i] = TrackedArray<int32_t>(entries);
            if (!next[i]) return StatusNoMemory;
            table[i]->slots = slots[i].get();
            table[i]->next = next[i].get();
            table[i]->shift = 64 - slotBits;
        }
        tables.firstRow = true;
        return StatusSuccess;
    }
};

// The kernels' parameters. Color distances in RGB reach sqrt(3) times a
// channel's: there the threshold grows by as much, truncated.
SegmentParams SegmentParamsFor(uint32_t rowMode, int32_t samplesPerPixel, int64_t threshold) {
    SegmentParams p{};
    if (rowMode == SegmentModeRgb && samplesPerPixel >= 3) {
        threshold = static_cast<int64_t>(static_cast<double>(threshold) * std::sqrt(3.0));
    }
    p.threshold = threshold;
    p.withinBound = (threshold + 1) * (threshold + 1);
    p.samplesPerPixel = samplesPerPixel;
    p.copySamples = rowMode == SegmentModeRgb ? samplesPerPixel : std::min(samplesPerPixel, 3);
    p.cellSide = threshold + 1;
    p.indexFrom = FastPathsEnabled() ? kIndexFrom : INT32_MAX;
    return p;
}

// Both passes: the region's bounds (the whole bitmap without a region),
// written only inside the region, with progress; the export tells the
// bitmap services once that the bitmap changed.
RowLoopOptions PassOptions(int32_t firstPercent, int32_t lastPercent) {
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.progress = true;
    options.firstPercent = firstPercent;
    options.lastPercent = lastPercent;
    options.notify = false;
    return options;
}

// The checks both passes make before the rows are open.
int32_t CheckPass(const BitmapDescriptor* bitmap, uint32_t mode, uint32_t firstMode) {
    if (const int32_t status = CheckAllocated(bitmap); status != StatusSuccess) return status;
    return CheckMode(mode, firstMode, kLastMode);
}

// The segmentation pass over the rows of the region's bounds (the whole
// bitmap without a region), in order on the calling thread: each row's
// table is the next row's previous one. Rows are written only inside the
// region.
int32_t SegmentRows(BitmapDescriptor* bitmap, uint32_t threshold, uint32_t mode, int32_t lastPercent) {
    if (const int32_t status = CheckPass(bitmap, mode, kFirstMode); status != StatusSuccess) return status;
    RowLoopOptions options = PassOptions(kSegmentFirstPercent, lastPercent);
    options.parallel = false;

    SegmentParams p{};
    SegmentTables tables{};
    TableStorage storage;
    SegmentRowFunction segmentRow = nullptr;
    int32_t entries = 0;
    const auto setup = [&](const RowFormat& format) {
        int64_t scaled = 0;
        if (const int32_t status = ScaleThreshold(bitmap, format, threshold, &scaled); status != StatusSuccess) {
            return status;
        }
        const int32_t s = format.samplesPerPixel;
        // A gray bitmap's luminance is its level.
        const uint32_t rowMode = s == 1 && mode == SegmentModeLuma ? uint32_t{SegmentModeRgb} : mode;
        p = SegmentParamsFor(rowMode, s, scaled);
        const bool words = format.bitsPerSample == 16;
        segmentRow = words ? ChooseSegmentRow<uint16_t>(rowMode, s) : ChooseSegmentRow<uint8_t>(rowMode, s);
        if (segmentRow == nullptr) return static_cast<int32_t>(StatusSuccess);
        const uint32_t pixelBytes = static_cast<uint32_t>(s) * (words ? 2 : 1);
        entries = static_cast<int32_t>(std::min<uint32_t>(format.rowBytes / pixelBytes, INT32_MAX));
        return storage.Allocate(static_cast<uint32_t>(entries), pixelBytes, KeysOf(rowMode, s),
                                p.indexFrom != INT32_MAX, tables);
    };
    return RunRowLoop(bitmap, options, setup, [&](RowSpan& span) {
        if (segmentRow == nullptr) return;
        // Never past the tables' entries, whatever the rectangle.
        const int32_t first = std::clamp(span.left, 0, entries);
        const int32_t end = std::clamp(span.right, first, entries);
        segmentRow(p, tables, span.samples, first, end);
    });
}

// The rendering pass: every color pixel of the region takes its component's
// gray value; rows may go to the worker threads.
int32_t RenderRows(BitmapDescriptor* bitmap, uint32_t mode, bool signedChroma) {
    if (const int32_t status = CheckPass(bitmap, mode, SegmentModeLuma); status != StatusSuccess) return status;
    RowLoopOptions options = PassOptions(kRenderFirstPercent, kRenderLastPercent);
    options.keepsToRuns = true;

    RenderParams p{};
    TrackedArray<uint16_t> values;
    RenderColumnsFunction<uint8_t> columns8 = nullptr;
    RenderColumnsFunction<uint16_t> columns16 = nullptr;
    const auto setup = [&](const RowFormat& format) {
        if (format.samplesPerPixel < 3) return static_cast<int32_t>(StatusSuccess);  // gray rows stay
        if (format.bitsPerSample == 16) {
            columns16 = ChooseRenderColumns<uint16_t>(mode);
            return BuildRenderTable<uint16_t>(mode, signedChroma, values, p);
        }
        columns8 = ChooseRenderColumns<uint8_t>(mode);
        return BuildRenderTable<uint8_t>(mode, signedChroma, values, p);
    };
    return RunRowLoop(bitmap, options, setup, [&](RowSpan& span) {
        ForEachColumnRange(span, [&](int32_t first, int32_t end) {
            if (columns8 != nullptr) columns8(p, span.As<uint8_t>(), span.samplesPerPixel, first, end);
            if (columns16 != nullptr) columns16(p, span.As<uint16_t>(), span.samplesPerPixel, first, end);
        });
    });
}

int32_t Segment(BitmapDescriptor* bitmap, uint32_t threshold, uint32_t segmentFlags) {
    if (const int32_t status = CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) return status;
    const uint32_t mode = segmentFlags & kModeMask;
    const bool signedChroma = ((segmentFlags >> kChromaFieldShift) & kChromaFieldBits) == kSignedChromaField;
    if (threshold != 0) {
        const int32_t last = mode == SegmentModeRgb ? kSegmentOnlyLastPercent : kSegmentLastPercent;
        if (const int32_t status = SegmentRows(bitmap, threshold, mode, last); status != StatusSuccess) return status;
    }
    if (mode == SegmentModeRgb) {
        if (threshold != 0) NotifyBitmapChanged(bitmap);
        return StatusSuccess;
    }
    const int32_t status = RenderRows(bitmap, mode, signedChroma);
    if (status == StatusSuccess) NotifyBitmapChanged(bitmap);
    return status;
}

}  // namespace
}  // namespace px

// ---- Exports --------------------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_SegmentBitmap(BitmapDescriptor* bitmap, uint32_t threshold, uint32_t segmentFlags) {
    return px::Segment(bitmap, threshold, segmentFlags);
}

}  // extern "C"
