// Adding bitmaps: the bitmaps of a list combined sample by sample into a new
// result bitmap (a sum, an average, a weighted sum or a weighted average).
// The result starts as a copy of the first bitmap; the combined area is what
// every bitmap covers, limited by the first bitmap's region bounds. The
// caller's list is never changed: the operation works on a list of its own.
// Exports: Px_AddBitmaps, Px_AddWeightedBitmaps.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Common/AddBitmaps_hwy.h"
#include "frame/Frame.h"
#include "platform/FastPaths.h"
#include "platform/Memory.h"
#include "platform/PixelFormat.h"
#include "platform/Region.h"
#include "platform/Units.h"
#include "pxcolor_arithmetic.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

constexpr uint32_t kTop8 = 255;
constexpr uint32_t kTop16 = 65535;
constexpr int32_t kSignedTop = 32767;
constexpr int32_t kSignedBottom = -32768;

// ---- Combination -------------------------------------------------------------------

// What one call combines: the mode (after the rule that weighted modes
// without weights are the plain ones), the weights and their total.
struct CombineParams {
    uint32_t mode;
    const uint32_t* weights;  // `count` entries for the weighted modes
    uint64_t totalWeight;     // taken in 64 bits: a 32-bit total could wrap round to anything
    int32_t count;
};

// One sample position of every row, in list order. Sums stop at the top
// value once they pass it (each term is 0 or more, so the sum can only
// grow). The weighted average is the truncated quotient of exact integers,
// the value the double-precision quotient truncates to.
template <uint32_t kTop, uint32_t kMode, class Sample>
Sample CombineUnsigned(const CombineParams& p, const Sample* const* rows, size_t x) {
    switch (kMode) {
        case AddModeSum: {
            uint32_t sum = 0;
            for (int32_t i = 0; i < p.count && sum <= kTop; ++i) sum += rows[i][x];
            return static_cast<Sample>(std::min(sum, kTop));
        }
        case AddModeAverage: {
            uint64_t sum = 0;
            for (int32_t i = 0; i < p.count; ++i) sum += rows[i][x];
            return static_cast<Sample>(sum / static_cast<uint64_t>(p.count));
        }
        case AddModeWeightedSum: {
            uint64_t sum = 0;
            for (int32_t i = 0; i < p.count && sum <= kTop; ++i) sum += uint64_t{rows[i][x]} * p.weights[i] / 100;
            return static_cast<Sample>(std::min<uint64_t>(sum, kTop));
        }
        default: {
            uint64_t sum = 0;
            for (int32_t i = 0; i < p.count; ++i) sum += uint64_t{rows[i][x]} * p.weights[i];
            return static_cast<Sample>(std::min<uint64_t>(sum / p.totalWeight, kTop));
        }
    }
}

// 16-bit signed samples: a running sum stops at 32767 once it passes it; a
// sum that ends below -32768 is -32768. Divisions truncate toward zero.
template <uint32_t kMode>
uint16_t CombineSigned(const CombineParams& p, const uint16_t* const* rows, size_t x) {
    const auto sample = [&](int32_t i) { return int64_t{static_cast<int16_t>(rows[i][x])}; };
    int64_t value = 0;
    switch (kMode) {
        case AddModeSum:
        case AddModeWeightedSum: {
            const bool weighted = kMode == AddModeWeightedSum;
            for (int32_t i = 0; i < p.count && value <= kSignedTop; ++i) {
                value += weighted ? sample(i) * p.weights[i] / kHundredths : sample(i);
            }
            break;
        }
        case AddModeAverage:
            for (int32_t i = 0; i < p.count; ++i) value += sample(i);
            value /= p.count;
            break;
        default:
            for (int32_t i = 0; i < p.count; ++i) value += sample(i) * p.weights[i];
            value /= static_cast<int64_t>(p.totalWeight);
            break;
    }
    return static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int64_t>(value, kSignedBottom, kSignedTop)));
}

// Calls body(mode constant) with the call's mode, chosen once a stretch.
template <class Body>
void WithMode(uint32_t mode, Body&& body) {
    switch (mode) {
        case AddModeSum:
            return body(std::integral_constant<uint32_t, AddModeSum>{});
        case AddModeAverage:
            return body(std::integral_constant<uint32_t, AddModeAverage>{});
        case AddModeWeightedSum:
            return body(std::integral_constant<uint32_t, AddModeWeightedSum>{});
        default:
            return body(std::integral_constant<uint32_t, AddModeWeightedAverage>{});
    }
}

// Samples first to end - 1 of the output row from the rows of every bitmap
// (rows[0] is the result's own row and may be `out`): the reference, one
// sample position at a time.
void CombineRow(const CombineParams& p, const uint8_t* const* rows, uint8_t* out, size_t first, size_t end) {
    WithMode(p.mode, [&](auto mode) {
        for (size_t x = first; x < end; ++x) out[x] = CombineUnsigned<kTop8, mode()>(p, rows, x);
    });
}

void CombineRow(const CombineParams& p, bool isSigned, const uint16_t* const* rows, uint16_t* out, size_t first,
                size_t end) {
    WithMode(p.mode, [&](auto mode) {
        if (isSigned) {
            for (size_t x = first; x < end; ++x) out[x] = CombineSigned<mode()>(p, rows, x);
            return;
        }
        for (size_t x = first; x < end; ++x) out[x] = CombineUnsigned<kTop16, mode()>(p, rows, x);
    });
}

// The sum and weighted sum of byte rows, one bitmap at a time over the whole
// stretch, in 16-bit lanes the compiler can turn into vector code. The sum
// stops at the top, so a term or a sum may be cut at 256 without changing
// the result; then nothing wraps. A weight up to 257 keeps v x w within 16
// bits.
constexpr uint32_t kWordWeightLimit = 257;
constexpr uint16_t kPastTop8 = 256;
// floor(p / 100) = (p x 41944) >> 22 for every p below 65536 (41944 / 2^22
// exceeds 1 / 100 by less than 1 / (100 x 65536)): the high half of a 16-bit
// product, which vector code has.
constexpr uint32_t kDivide100 = 41944;
constexpr int32_t kDivide100Shift = 6;

// The terms of the SIMD byte sums: each bitmap's weight (100 for the sum)
// and the first byte whose term reaches the cut.
ByteSumTerm ByteSumTermOf(uint32_t weight) {
    constexpr uint64_t kCutProduct = uint64_t{kPastTop8} * kHundredths;
    const uint64_t limit = weight == 0 ? kPastTop8 : std::min<uint64_t>((kCutProduct + weight - 1) / weight, kPastTop8);
    return ByteSumTerm{static_cast<uint16_t>(weight), static_cast<uint16_t>(limit)};
}

// `kernel` (the SIMD form, or null) takes the whole vectors of the stretch
// first; the loops below do the rest.
void SumByteRows(const CombineParams& p, ByteSumKernel kernel, const ByteSumTerm* terms, const uint8_t* const* rows,
                 uint8_t* out, size_t first, size_t end, uint16_t* sums) {
    if (kernel != nullptr) first += kernel(rows, terms, p.count, out, first, end);
    const size_t count = end - first;
    if (count == 0) return;
    std::fill(sums, sums + count, uint16_t{0});
    for (int32_t i = 0; i < p.count; ++i) {
        const uint8_t* row = rows[i] + first;
        const uint32_t weight = p.mode == AddModeWeightedSum ? p.weights[i] : kHundredths;
        if (weight == kHundredths) {
            for (size_t x = 0; x < count; ++x) sums[x] = std::min<uint16_t>(sums[x] + row[x], kPastTop8);
        } else if (weight <= kWordWeightLimit) {
            const auto w = static_cast<uint16_t>(weight);
            for (size_t x = 0; x < count; ++x) {
                const auto product = static_cast<uint16_t>(row[x] * w);
                const auto term = static_cast<uint16_t>(static_cast<uint16_t>((uint32_t{product} * kDivide100) >> 16) >>
                                                        kDivide100Shift);
                sums[x] = std::min<uint16_t>(sums[x] + std::min(term, kPastTop8), kPastTop8);
            }
        } else {
            for (size_t x = 0; x < count; ++x) {
                const uint64_t term = std::min<uint64_t>(uint64_t{row[x]} * weight / kHundredths, kPastTop8);
                sums[x] = static_cast<uint16_t>(std::min<uint64_t>(sums[x] + term, kPastTop8));
            }
        }
    }
    for (size_t x = 0; x < count; ++x) out[first + x] = static_cast<uint8_t>(std::min<uint16_t>(sums[x], kTop8));
}

// ---- Row layouts ------------------------------------------------------------------------

// The form the rows are combined in: 8- or 16-bit samples, 1 (every bitmap
// gray) or 3 samples a pixel.
struct CombineLayout {
    int32_t bits;
    int32_t samples;
};

// A row as its access reads it.
struct RowShape {
    int32_t bits;
    int32_t samples;
};

bool SameShape(RowShape shape, CombineLayout layout) {
    return shape.bits == layout.bits && shape.samples == layout.samples;
}

template <class Sample>
uint32_t SampleAt(const void* row, size_t index) {
    return static_cast<const Sample*>(row)[index];
}

// Pixels first to end - 1 of a row of another shape in the combined layout:
// a gray level stands for blue, green and red, a fourth sample is left out,
// 16-bit samples give their high byte to 8-bit rows.
void ToLayout(const void* row, RowShape shape, void* out, CombineLayout layout, int32_t first, int32_t end) {
    const int32_t shift = shape.bits == 16 && layout.bits == 8 ? 8 : 0;
    for (int32_t x = first; x < end; ++x) {
        for (int32_t c = 0; c < layout.samples; ++c) {
            const size_t from = static_cast<size_t>(x) * shape.samples + (shape.samples == 1 ? 0 : c);
            const uint32_t value =
                (shape.bits == 16 ? SampleAt<uint16_t>(row, from) : SampleAt<uint8_t>(row, from)) >> shift;
            const size_t to = static_cast<size_t>(x) * layout.samples + c;
            if (layout.bits == 16) {
                static_cast<uint16_t*>(out)[to] = static_cast<uint16_t>(value);
            } else {
                static_cast<uint8_t*>(out)[to] = static_cast<uint8_t>(value);
            }
        }
    }
}

// Back into a result row of four samples a pixel: blue, green and red of
// pixels first to end - 1; the fourth stays.
void FromLayout(const void* combined, CombineLayout layout, void* row, RowShape shape, int32_t first, int32_t end) {
    const size_t bytes = static_cast<size_t>(layout.bits / 8);
    for (int32_t x = first; x < end; ++x) {
        std::memcpy(static_cast<uint8_t*>(row) + static_cast<size_t>(x) * shape.samples * bytes,
                    static_cast<const uint8_t*>(combined) + static_cast<size_t>(x) * layout.samples * bytes,
                    layout.samples * bytes);
    }
}

// ---- Orientation ----------------------------------------------------------------------

// Bitmaps stored bottom row first are turned to top row first for the work,
// an image shared by several records once, and turned back when the guard
// ends, on every way out. Turning back needs a row of memory: one is kept
// from the start, so nothing can keep a bitmap from being turned back.
class OrientationGuard {
  public:
    OrientationGuard() = default;
    OrientationGuard(const OrientationGuard&) = delete;
    OrientationGuard& operator=(const OrientationGuard&) = delete;
    ~OrientationGuard() {
        for (int32_t i = count_; i-- > 0;) Restore(i);
    }

    int32_t TurnUpright(BitmapDescriptor* items, int32_t count) {
        int32_t widest = 0;
        for (int32_t i = 0; i < count; ++i) {
            if ((items[i].viewPerspective & 0xFF) != ViewTopLeft) widest = std::max(widest, items[i].bytesPerLine);
        }
        if (widest == 0) return StatusSuccess;
        items_ = items;
        spare_ = TrackedArray<uint8_t>(static_cast<uint32_t>(widest));
        original_ = TrackedArray<uint32_t>(static_cast<uint32_t>(count));
        owner_ = TrackedArray<uint8_t>(static_cast<uint32_t>(count));
        if (!spare_ || !original_ || !owner_) return StatusNoMemory;
        for (int32_t i = 0; i < count; ++i) {
            original_[i] = items[i].viewPerspective;
            owner_[i] = 0;
        }
        count_ = count;  // every record whose orientation changed is restored, whatever fails
        for (int32_t i = 0; i < count; ++i) {
            if ((items[i].viewPerspective & 0xFF) == ViewTopLeft) continue;
            const int32_t status =
                ChangeBitmapViewPerspective(nullptr, &items[i], PX_BITMAP_RECORD_SIZE, ViewTopLeft, 0);
            if (status != StatusSuccess) return status;
            owner_[i] = 1;
            // Later records of the same image now describe upright rows too.
            for (int32_t j = i + 1; j < count; ++j) {
                if (items[j].imageData == items[i].imageData && (items[j].viewPerspective & 0xFF) != ViewTopLeft) {
                    items[j].viewPerspective = (items[j].viewPerspective & ~0xFFu) | ViewTopLeft;
                }
            }
        }
        return StatusSuccess;
    }

  private:
    void Restore(int32_t i) {
        BitmapDescriptor& item = items_[i];
        if (item.viewPerspective == original_[i]) return;
        if (owner_[i] == 0) {
            item.viewPerspective = original_[i];
            return;
        }
        // Both orientations differ by the order of the stored rows only:
        // reversed back through the row kept for it, so that this cannot fail.
        const size_t rowBytes = static_cast<size_t>(item.bytesPerLine);
        auto* rows = static_cast<uint8_t*>(item.imageData);
        for (int32_t top = 0, bottom = item.height - 1; top < bottom; ++top, --bottom) {
            std::memcpy(spare_.get(), rows + top * rowBytes, rowBytes);
            std::memcpy(rows + top * rowBytes, rows + bottom * rowBytes, rowBytes);
            std::memcpy(rows + bottom * rowBytes, spare_.get(), rowBytes);
        }
        item.viewPerspective = original_[i];
    }

    BitmapDescriptor* items_ = nullptr;
    int32_t count_ = 0;
    TrackedArray<uint8_t> spare_;
    TrackedArray<uint32_t> original_;
    TrackedArray<uint8_t> owner_;
};

// ---- The worker ---------------------------------------------------------------------------

// The area every bitmap covers: columns left to right - 1, rows top to
// bottom - 1 (right and bottom the smallest width and height, limited by the
// first bitmap's region bounds).
PxRect LimitToRegion(const BitmapDescriptor& first, PxRect area) {
    if (BitmapHasRegion(&first) != 0) {
        PxRect bounds{};
        GetRegionBounds(&first, 0, &bounds);
        area.left = bounds.left;
        area.top = bounds.top;
        area.right = std::min(area.right, bounds.right);
        area.bottom = std::min(area.bottom, bounds.bottom);
    }
    return area;
}

PxRect CombinedArea(const BitmapDescriptor* items, int32_t count) {
    PxRect area{0, 0, items[0].width, items[0].height};
    for (int32_t i = 1; i < count; ++i) {
        area.right = std::min(area.right, items[i].width);
        area.bottom = std::min(area.bottom, items[i].height);
    }
    return LimitToRegion(items[0], area);
}

// What every thread of the row walk works with: an access on each bitmap
// (the call's own, or copies for the worker threads), a row buffer for
// each, rows in the combined layout where a bitmap's rows have another
// shape, and the row pointers the kernel reads.
struct AddRowWorker {
    TrackedArray<RowAccess*> copies;  // closed with the worker; null on the calling thread
    RowAccess* const* accesses = nullptr;
    int32_t count = 0;
    TrackedArray<uint8_t*> buffers;
    TrackedArray<const void*> rows;
    TrackedArray<uint8_t> block;  // every row buffer and converted row, one after another
    TrackedArray<uint16_t> sums;  // the byte sums of the fast path

    AddRowWorker() = default;
    AddRowWorker(const AddRowWorker&) = delete;
    AddRowWorker& operator=(const AddRowWorker&) = delete;
    ~AddRowWorker() {
        for (int32_t i = 0; copies && i < count; ++i) {
            if (copies[i] != nullptr) CloseRowAccess(copies[i]);
        }
    }
};

struct AddPlan {
    CombineParams params;
    CombineLayout layout;
    bool isSigned;
    bool byteSums;  // the fast path: sums of byte rows a bitmap at a time
    ByteSumKernel byteKernel;
    const ByteSumTerm* terms;
    PxRect area;  // rows top to bottom - 1; combined pixels firstColumn to area.right - 1
    int32_t firstColumn;
    const RowShape* shapes;
    const uint32_t* rowBytes;
    uint32_t layoutBytes;  // one row in the combined layout
    // The fast path: bitmaps whose stored rows are read where they lie (for
    // the result, worked on in place).
    const uint8_t* direct;
    // Where the result holds only the first bitmap's bytes outside the
    // combined area, that bitmap, whose rows the kernels read instead.
    const BitmapDescriptor* source;
};

// Room for one row in the worker's block: whole 8-byte units, so that the
// next row's 16-bit samples are aligned whatever this row's length.
uint64_t RowSpan(uint32_t bytes) { return (uint64_t{bytes} + 7) / 8 * 8; }

int32_t PrepareAddWorker(AddRowWorker& worker, RowAccess* const* accesses, bool ownAccesses, const AddPlan& plan) {
    const int32_t count = plan.params.count;
    worker.count = count;
    if (ownAccesses) {
        worker.copies = TrackedArray<RowAccess*>(static_cast<uint32_t>(count));
        if (!worker.copies) return StatusNoMemory;
        for (int32_t i = 0; i < count; ++i) worker.copies[i] = nullptr;
        for (int32_t i = 0; i < count; ++i) {
            if (const int32_t status = CopyRowAccess(accesses[i], &worker.copies[i]); status != StatusSuccess) {
                return status;
            }
        }
        worker.accesses = worker.copies.get();
    } else {
        worker.accesses = accesses;
    }
    uint64_t bytes = 0;
    for (int32_t i = 0; i < count; ++i) {
        bytes += RowSpan(plan.rowBytes[i]);
        if (!SameShape(plan.shapes[i], plan.layout)) bytes += RowSpan(plan.layoutBytes);
    }
    if (!SameShape(plan.shapes[0], plan.layout)) bytes += RowSpan(plan.layoutBytes);  // the combined result row
    if (bytes > UINT32_MAX) return StatusNoMemory;
    worker.block = TrackedArray<uint8_t>(static_cast<uint32_t>(std::max<uint64_t>(bytes, 1)));
    worker.buffers = TrackedArray<uint8_t*>(static_cast<uint32_t>(count + 1));
    worker.rows = TrackedArray<const void*>(static_cast<uint32_t>(count));
    if (!worker.block || !worker.buffers || !worker.rows) return StatusNoMemory;
    if (plan.byteSums) {
        worker.sums = TrackedArray<uint16_t>(std::max<uint32_t>(plan.layoutBytes, 1));
        if (!worker.sums) return StatusNoMemory;
    }
    uint8_t* next = worker.block.get();
    for (int32_t i = 0; i < count; ++i) {
        worker.buffers[i] = next;
        next += RowSpan(plan.rowBytes[i]);
        worker.rows[i] = worker.buffers[i];
        if (!SameShape(plan.shapes[i], plan.layout)) {
            worker.rows[i] = next;
            next += RowSpan(plan.layoutBytes);
        }
    }
    worker.buffers[count] = SameShape(plan.shapes[0], plan.layout) ? worker.buffers[0] : next;
    return StatusSuccess;
}

// One row: read every bitmap's row (or find it where it lies), put those of
// another shape into the combined layout, combine into the result's row and
// write it.
int32_t AddOneRow(AddRowWorker& worker, const AddPlan& plan, int32_t y) {
    const int32_t count = plan.params.count;
    uint8_t* resultRow = worker.buffers[count];
    for (int32_t i = 0; i < count; ++i) {
        if (plan.direct[i] == 0) {
            if (const int32_t status = ReadRow(worker.accesses[i], worker.buffers[i], y, nullptr, nullptr);
                status != StatusSuccess) {
                return status;
            }
            continue;
        }
        void* samples = nullptr;
        if (const int32_t status = ReadDirectRow(worker.accesses[i], y, &samples, nullptr, nullptr);
            status != StatusSuccess) {
            return status;
        }
        worker.rows[i] = samples;
        if (i != 0) continue;
        resultRow = static_cast<uint8_t*>(samples);
        if (plan.source != nullptr) worker.rows[0] = DisplayRowAddress(*plan.source, y);
    }
    const int32_t first = plan.firstColumn;
    const int32_t end = plan.area.right;
    if (first < end) {
        for (int32_t i = 0; i < count; ++i) {
            if (plan.direct[i] != 0 || SameShape(plan.shapes[i], plan.layout)) continue;
            ToLayout(worker.buffers[i], plan.shapes[i], const_cast<void*>(worker.rows[i]), plan.layout, first, end);
        }
        const auto k = static_cast<size_t>(plan.layout.samples);
        uint8_t* out = resultRow;
        if (plan.layout.bits == 16) {
            CombineRow(plan.params, plan.isSigned, reinterpret_cast<const uint16_t* const*>(worker.rows.get()),
                       reinterpret_cast<uint16_t*>(out), first * k, end * k);
        } else if (plan.byteSums) {
            SumByteRows(plan.params, plan.byteKernel, plan.terms,
                        reinterpret_cast<const uint8_t* const*>(worker.rows.get()), out, first * k, end * k,
                        worker.sums.get());
        } else {
            CombineRow(plan.params, reinterpret_cast<const uint8_t* const*>(worker.rows.get()), out, first * k,
                       end * k);
        }
        if (plan.direct[0] == 0 && out != worker.buffers[0]) {
            FromLayout(out, plan.layout, worker.buffers[0], plan.shapes[0], first, end);
        }
    }
    return plan.direct[0] != 0 ? WriteDirectRow(worker.accesses[0], y)
                               : WriteRow(worker.accesses[0], worker.buffers[0], y, nullptr, 0);
}

// The modes each export takes, and what the weights make of them.
int32_t ResolveMode(uint32_t mode, const uint32_t* weights, bool weightedExport, int32_t count, CombineParams* p) {
    const uint32_t last = weightedExport ? AddModeWeightedSum : AddModeSum;
    if (mode < AddModeAverage || mode > last) return StatusInvalidParameter;
    *p = CombineParams{mode, nullptr, 0, count};
    if (mode == AddModeAverage || mode == AddModeSum) return StatusSuccess;
    if (weights == nullptr) {
        p->mode = mode == AddModeWeightedAverage ? AddModeAverage : AddModeSum;
        return StatusSuccess;
    }
    p->weights = weights;
    for (int32_t i = 0; i < count; ++i) p->totalWeight += weights[i];
    // A weighted average over a total weight of 0 has no value.
    if (mode == AddModeWeightedAverage && p->totalWeight == 0) return StatusInvalidParameter;
    return StatusSuccess;
}

// `source`, when not null, is the first bitmap, whose bytes the result holds
// outside the combined area only.
int32_t AddWorker(PxBitmapList* work, const uint32_t* weights, uint32_t mode, bool weightedExport,
                  const BitmapDescriptor* source) {
    uint32_t listCount = 0;
    if (const int32_t status = GetBitmapListCount(work, &listCount); status != StatusSuccess) return status;
    const auto count = static_cast<int32_t>(listCount);
    TrackedArray<BitmapDescriptor> items(listCount);
    if (!items) return StatusNoMemory;
    for (int32_t i = 0; i < count; ++i) {
        if (const int32_t status = GetBitmapListItem(work, i, &items[i], PX_BITMAP_RECORD_SIZE);
            status != StatusSuccess) {
            return status;
        }
    }
    AddPlan plan{};
    if (const int32_t status = ResolveMode(mode, weights, weightedExport, count, &plan.params);
        status != StatusSuccess) {
        return status;
    }

    OrientationGuard orientation;
    if (const int32_t status = orientation.TurnUpright(items.get(), count); status != StatusSuccess) return status;

    plan.area = CombinedArea(items.get(), count);
    // 16-bit samples only where every bitmap's rows hold them.
    const bool deep = std::all_of(items.get(), items.get() + count, [](const auto& b) { return IsDeepBitmap(&b); });
    plan.isSigned = deep && HasSignedSamples(&items[0]);

    // The result through a writing access; the others only read, so that
    // nothing of the caller's bitmaps is stored again.
    TrackedArray<RowAccess*> accesses(listCount);
    TrackedArray<RowShape> shapes(listCount);
    TrackedArray<uint32_t> rowBytes(listCount);
    if (!accesses || !shapes || !rowBytes) return StatusNoMemory;
    for (int32_t i = 0; i < count; ++i) accesses[i] = nullptr;
    struct CloseAll {
        TrackedArray<RowAccess*>& accesses;
        int32_t count;
        ~CloseAll() {
            for (int32_t i = 0; i < count; ++i) {
                if (accesses[i] != nullptr) CloseRowAccess(accesses[i]);
            }
        }
    } closeAll{accesses, count};
    bool allGray = true;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t accessMode = i == 0 ? (deep ? RowAccessReadWrite : RowAccessEightBitColor) : RowAccessReadOnly;
        if (const int32_t status = OpenRowAccess(&items[i], &accesses[i], accessMode); status != StatusSuccess) {
            return status;
        }
        shapes[i] = RowShape{GetRowAccessBits(accesses[i]), GetRowAccessSamples(accesses[i])};
        rowBytes[i] = GetRowAccessRowBytes(accesses[i]);
        allGray = allGray && shapes[i].samples == 1;
    }
    plan.layout = CombineLayout{deep ? 16 : 8, allGray ? 1 : 3};
    // A gray result cannot hold the colors of the others.
    if (shapes[0].samples < plan.layout.samples) return StatusInvalidBitmapKind;
    plan.shapes = shapes.get();
    plan.rowBytes = rowBytes.get();
    plan.layoutBytes = static_cast<uint32_t>(items[0].width) * plan.layout.samples * (plan.layout.bits / 8);
    for (int32_t i = 1; i < count; ++i) {
        plan.layoutBytes = std::max<uint32_t>(
            plan.layoutBytes, static_cast<uint32_t>(items[i].width) * plan.layout.samples * (plan.layout.bits / 8));
    }
    plan.byteSums =
        !deep && FastPathsEnabled() && (plan.params.mode == AddModeSum || plan.params.mode == AddModeWeightedSum);
    // 8-bit rows from the region's left edge, 16-bit rows from column 0.
    plan.firstColumn = deep ? 0 : plan.area.left;

    // With the fast paths on, rows stored in the combined layout are read
    // where they lie, and the result's are combined in place.
    TrackedArray<uint8_t> direct(listCount);
    TrackedArray<ByteSumTerm> terms(listCount);
    if (!direct || !terms) return StatusNoMemory;
    const bool fast = FastPathsEnabled();
    for (int32_t i = 0; i < count; ++i) {
        direct[i] = fast && RowAccessIsDirect(accesses[i]) && SameShape(shapes[i], plan.layout) ? 1 : 0;
        terms[i] = ByteSumTermOf(plan.params.mode == AddModeWeightedSum ? plan.params.weights[i] : kHundredths);
    }
    plan.direct = direct.get();
    plan.terms = terms.get();
    plan.byteKernel = plan.byteSums ? ChooseByteSumKernel() : nullptr;
    plan.source = source;
    if (source != nullptr && direct[0] == 0) {
        // The frame expected in-place rows: the rows of the area are the
        // first bitmap's as well.
        for (int32_t y = plan.area.top; y < plan.area.bottom; ++y) {
            std::memcpy(DisplayRowAddress(items[0], y), DisplayRowAddress(*source, y),
                        static_cast<size_t>(items[0].bytesPerLine));
        }
        plan.source = nullptr;
    }

    const PxRect rows{0, plan.area.top, 0, std::max(plan.area.bottom, plan.area.top)};
    if (const int32_t status = BeginRowAccessRows(accesses[0], &rows); status != StatusSuccess) return status;
    for (int32_t i = 1; i < count; ++i) {
        if (const int32_t status = BeginRowAccess(accesses[i]); status != StatusSuccess) return status;
    }

    bool first = true;
    ParallelOptions chunks;
    chunks.minChunkItems = std::max<int32_t>(1, 16384 / std::max(plan.area.right, 1));
    const int32_t status = RunInParallel<AddRowWorker>(
        rows.bottom - rows.top, chunks,
        [&](AddRowWorker& worker) {
            const bool own = !first;
            first = false;
            return PrepareAddWorker(worker, accesses.get(), own, plan);
        },
        [&](AddRowWorker& worker, int32_t begin, int32_t end) {
            for (int32_t y = rows.top + begin; y < rows.top + end; ++y) {
                if (const int32_t rowStatus = AddOneRow(worker, plan, y); rowStatus != StatusSuccess) return rowStatus;
            }
            return static_cast<int32_t>(StatusSuccess);
        });
    if (status != StatusSuccess) return status;
    for (int32_t i = 0; i < count; ++i) NotifyBitmapChanged(&items[i]);
    return StatusSuccess;
}

// ---- The export frame -------------------------------------------------------------------

// Empties a list without releasing what its records point to, then destroys it.
void DismantleList(PxBitmapList* list) {
    uint32_t count = 0;
    GetBitmapListCount(list, &count);
    while (count-- > 0) RemoveBitmapListItem(list, static_cast<int32_t>(count), nullptr);
    DestroyBitmapList(list);
}

// True when the result record holds what a bitmap of the list holds:
// releasing it would pull the image out from under that bitmap.
bool SharesWithList(const BitmapDescriptor* result, const PxBitmapList* list, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        BitmapDescriptor item{};
        if (GetBitmapListItem(list, static_cast<int32_t>(i), &item, PX_BITMAP_RECORD_SIZE) != StatusSuccess) continue;
        const bool image = result->imageData != nullptr && result->imageData == item.imageData;
        const bool region = result->region != nullptr && result->region == item.region;
        const bool palette = result->ownedPalette != nullptr && result->ownedPalette == item.ownedPalette;
        const bool table = result->ownedLookupTable != nullptr && result->ownedLookupTable == item.ownedLookupTable;
        if (image || region || palette || table) return true;
    }
    return false;
}

void EmptyResult(BitmapDescriptor* bitmap) {
    if ((bitmap->flags & FlagAllocated) != 0) FreeBitmap(bitmap);
    InitBitmap(bitmap, PX_BITMAP_RECORD_SIZE, 0, 0, 0);
}

// ---- The result's bytes -------------------------------------------------------------------

// Where the kernels write the whole combined area of the result in place,
// reading the first bitmap's own rows: the result then needs the first
// bitmap's bytes only outside that area, rows top to bottom - 1 from byte
// firstByte to endByte - 1 of their stored row.
struct InPlacePlan {
    bool inPlace = false;
    int32_t top = 0;
    int32_t bottom = 0;
    size_t firstByte = 0;
    size_t endByte = 0;
};

// The worker's layout and direct rows worked out from the records alone:
// every stored format in it must be readable, the first bitmap's rows must
// be stored in the combined layout, and no other record of its image may be
// turned upright during the work (its rows are read as they lie).
InPlacePlan PlanInPlace(const PxBitmapList* work, const BitmapDescriptor& first, uint32_t count) {
    InPlacePlan plan;
    if (!FastPathsEnabled() || first.imageData == nullptr || first.bytesPerLine <= 0) return plan;
    PxRect area{0, 0, first.width, first.height};
    bool deep = true;
    bool allGray = true;
    for (uint32_t i = 0; i < count; ++i) {
        BitmapDescriptor item = first;
        if (i > 0) {
            if (GetBitmapListItem(work, static_cast<int32_t>(i - 1), &item, PX_BITMAP_RECORD_SIZE) != StatusSuccess) {
                return plan;
            }
            const bool turned = (item.viewPerspective & 0xFF) != ViewTopLeft;
            if (turned && item.imageData == first.imageData) return plan;
            area.right = std::min(area.right, item.width);
            area.bottom = std::min(area.bottom, item.height);
        }
        StoredFormat format{};
        if (DescribeStoredFormat(item, &format) != StatusSuccess) return plan;
        deep = deep && IsDeepBitmap(&item);
        allGray = allGray && format.normalizedSamples == 1;
    }
    area = LimitToRegion(first, area);
    const CombineLayout layout{deep ? 16 : 8, allGray ? 1 : 3};
    RowCodec codec;
    if (codec.Init(first) != StatusSuccess || !codec.CopiesSamples()) return plan;
    if (codec.format().normalizedBits != layout.bits || codec.format().normalizedSamples != layout.samples) {
        return plan;
    }
    if (layout.bits == 16 && (reinterpret_cast<uintptr_t>(first.imageData) | first.bytesPerLine) % 2 != 0) {
        return plan;
    }
    const size_t pixelBytes = static_cast<size_t>(layout.samples) * (layout.bits / 8);
    const int32_t firstColumn = deep ? 0 : area.left;
    plan.inPlace = true;
    if (firstColumn < area.right && area.top < area.bottom) {
        plan.top = area.top;
        plan.bottom = area.bottom;
        plan.firstByte = static_cast<size_t>(firstColumn) * pixelBytes;
        plan.endByte = static_cast<size_t>(area.right) * pixelBytes;
    }
    return plan;
}

// CopyBitmap, the image's bytes copied only outside the plan's area.
int32_t CopyOutsideArea(BitmapDescriptor* destination, const BitmapDescriptor& source, const InPlacePlan& plan) {
    StoredFormat format{};
    if (const int32_t status = DescribeStoredFormat(source, &format, false); status != StatusSuccess) return status;
    BitmapDescriptor copy = source;
    copy.ownedPalette = nullptr;
    copy.ownedLookupTable = nullptr;
    copy.palette = nullptr;
    copy.lookupTable = nullptr;
    copy.region = nullptr;
    const auto rowBytes = static_cast<size_t>(source.bytesPerLine);
    copy.imageData = AllocStorage(rowBytes * static_cast<size_t>(source.height));
    bool complete = copy.imageData != nullptr;
    for (int32_t y = 0; complete && y < source.height; ++y) {
        const uint8_t* from = DisplayRowAddress(source, y);
        uint8_t* to = DisplayRowAddress(copy, y);
        if (y < plan.top || y >= plan.bottom) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        std::memcpy(to, from, plan.firstByte);
        std::memcpy(to + plan.endByte, from + plan.endByte, rowBytes - plan.endByte);
    }
    if (complete && source.palette != nullptr && source.colorCount != 0) {
        copy.palette = static_cast<PxPaletteEntry*>(AllocStorage(source.colorCount * sizeof(PxPaletteEntry)));
        complete = copy.palette != nullptr;
        if (complete) std::memcpy(copy.palette, source.palette, source.colorCount * sizeof(PxPaletteEntry));
        copy.ownedPalette = copy.palette;
    }
    if (complete && source.lookupTable != nullptr && source.lookupTableLength != 0) {
        copy.lookupTable = static_cast<uint32_t*>(AllocStorage(source.lookupTableLength * sizeof(uint32_t)));
        complete = copy.lookupTable != nullptr;
        if (complete) std::memcpy(copy.lookupTable, source.lookupTable, source.lookupTableLength * sizeof(uint32_t));
        copy.ownedLookupTable = copy.lookupTable;
    }
    if (complete && source.region != nullptr) {
        copy.region = CloneRegion(source.region);
        complete = copy.region != nullptr;
    }
    copy.flags |= FlagAllocated;
    if (!complete) {
        FreeBitmap(&copy);
        return StatusNoMemory;
    }
    *destination = copy;
    return StatusSuccess;
}

int32_t AddBitmapsFrame(BitmapDescriptor* bitmap, uint32_t structSize, const PxBitmapList* bitmaps,
                        const uint32_t* weights, uint32_t mode, bool weightedExport) {
    if (structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    if (bitmap == nullptr) return StatusNullPointer;
    bitmap->structSize = PX_BITMAP_RECORD_SIZE;
    if (const int32_t status = CheckNotGray32(bitmap); status != StatusSuccess) return status;
    uint32_t count = 0;
    if (const int32_t status = GetBitmapListCount(bitmaps, &count); status != StatusSuccess) return status;
    if (count == 0 || count > INT32_MAX) return StatusInvalidParameter;
    if (SharesWithList(bitmap, bitmaps, count)) return StatusInvalidParameter;

    // The working list: copies of the caller's records, the images shared.
    PxBitmapList* work = nullptr;
    if (const int32_t status = CreateBitmapList(&work); status != StatusSuccess) return status;
    struct Dismantle {
        PxBitmapList* list;
        ~Dismantle() { DismantleList(list); }
    } dismantle{work};
    for (uint32_t i = 0; i < count; ++i) {
        BitmapDescriptor item{};
        int32_t status = GetBitmapListItem(bitmaps, static_cast<int32_t>(i), &item, PX_BITMAP_RECORD_SIZE);
        if (status == StatusSuccess) status = InsertBitmapListItem(work, -1, &item);
        if (status != StatusSuccess) return status;
    }

    // The result becomes an independent copy of the first bitmap, in its place.
    BitmapDescriptor firstItem{};
    RemoveBitmapListItem(work, 0, &firstItem);
    if ((bitmap->flags & FlagAllocated) != 0) FreeBitmap(bitmap);
    if (weightedExport) InitBitmap(bitmap, PX_BITMAP_RECORD_SIZE, 0, 0, 0);
    // With the fast paths on, the bytes the kernels write are not copied first.
    const InPlacePlan inPlace = PlanInPlace(work, firstItem, count);
    int32_t status = inPlace.inPlace ? CopyOutsideArea(bitmap, firstItem, inPlace)
                                     : CopyBitmap(bitmap, &firstItem, PX_BITMAP_RECORD_SIZE);
    if (status == StatusSuccess) status = InsertBitmapListItem(work, 0, bitmap);
    if (status == StatusSuccess) {
        status = AddWorker(work, weights, mode, weightedExport, inPlace.inPlace ? &firstItem : nullptr);
        RemoveBitmapListItem(work, 0, bitmap);
    }
    if (status != StatusSuccess) EmptyResult(bitmap);
    InsertBitmapListItem(work, 0, &firstItem);  // room was left by the removal
    return status;
}

}  // namespace
}  // namespace px

// ---- Exports --------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_AddBitmaps(BitmapDescriptor* bitmap, uint32_t structSize, const PxBitmapList* bitmaps,
                                     uint32_t mode) {
    return px::AddBitmapsFrame(bitmap, structSize, bitmaps, nullptr, mode, false);
}

PX_API int32_t PX_CALL Px_AddWeightedBitmaps(BitmapDescriptor* bitmap, uint32_t structSize, const PxBitmapList* bitmaps,
                                             const uint32_t* weights, uint32_t mode) {
    return px::AddBitmapsFrame(bitmap, structSize, bitmaps, weights, mode, true);
}

}  // extern "C"
