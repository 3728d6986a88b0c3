// Sliding-window statistics: the row kernels (plain loops and, with Highway,
// SIMD forms compiled once per instruction set: foreach_target.h includes
// this file again for each), the extremes along one row and the window of
// rows.
#include "platform/SlidingWindow.h"

#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/SlidingWindow.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Whole vectors forward, both inputs loaded before the outputs are stored
// (the b rows may lie ahead of the a rows they overwrite), the rest one by
// one in the same order.
template <class Sample>
void ExtremesRowVector(const Sample* aLowest, const Sample* aHighest, const Sample* bLowest, const Sample* bHighest,
                       Sample* outLowest, Sample* outHighest, size_t count) {
    const hn::ScalableTag<Sample> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto lowest = hn::Min(hn::LoadU(d, aLowest + i), hn::LoadU(d, bLowest + i));
        const auto highest = hn::Max(hn::LoadU(d, aHighest + i), hn::LoadU(d, bHighest + i));
        hn::StoreU(lowest, d, outLowest + i);
        hn::StoreU(highest, d, outHighest + i);
    }
    for (; i < count; ++i) {
        const Sample lowest = std::min(aLowest[i], bLowest[i]);
        const Sample highest = std::max(aHighest[i], bHighest[i]);
        outLowest[i] = lowest;
        outHighest[i] = highest;
    }
}

template <bool kSubtract, class Sample>
void SumsRowVector(uint32_t* sums, const Sample* row, size_t count) {
    const hn::ScalableTag<uint32_t> d;
    const hn::Rebind<Sample, decltype(d)> narrow;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto samples = hn::PromoteTo(d, hn::LoadU(narrow, row + i));
        const auto old = hn::LoadU(d, sums + i);
        hn::StoreU(kSubtract ? hn::Sub(old, samples) : hn::Add(old, samples), d, sums + i);
    }
    for (; i < count; ++i) sums[i] = kSubtract ? sums[i] - row[i] : sums[i] + row[i];
}

}  // namespace

SlidingWindowKernels SlidingWindowKernelsOfTarget() {
    return {&ExtremesRowVector<uint8_t>,   &ExtremesRowVector<uint16_t>,    &SumsRowVector<false, uint8_t>,
            &SumsRowVector<true, uint8_t>, &SumsRowVector<false, uint16_t>, &SumsRowVector<true, uint16_t>};
}

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {
namespace {

// ---- Plain kernels -------------------------------------------------------------

template <class Sample>
void ExtremesRowPlain(const Sample* aLowest, const Sample* aHighest, const Sample* bLowest, const Sample* bHighest,
                      Sample* outLowest, Sample* outHighest, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Sample lowest = std::min(aLowest[i], bLowest[i]);
        const Sample highest = std::max(aHighest[i], bHighest[i]);
        outLowest[i] = lowest;
        outHighest[i] = highest;
    }
}

template <bool kSubtract, class Sample>
void SumsRowPlain(uint32_t* sums, const Sample* row, size_t count) {
    for (size_t i = 0; i < count; ++i) sums[i] = kSubtract ? sums[i] - row[i] : sums[i] + row[i];
}

constexpr SlidingWindowKernels kPlainKernels{&ExtremesRowPlain<uint8_t>,     &ExtremesRowPlain<uint16_t>,
                                             &SumsRowPlain<false, uint8_t>,  &SumsRowPlain<true, uint8_t>,
                                             &SumsRowPlain<false, uint16_t>, &SumsRowPlain<true, uint16_t>};

#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(SlidingWindowKernelsOfTarget);
#endif

template <class Sample>
ExtremesRowKernel<Sample> ExtremesOf(const SlidingWindowKernels& kernels) {
    if constexpr (sizeof(Sample) == 1) {
        return kernels.extremes8;
    } else {
        return kernels.extremes16;
    }
}

constexpr uint64_t kPage = 4096;
constexpr uint64_t kScratchApart = kPage / 2;  // bytes past a whole number of pages

// Every window covers the whole row when it reaches h >= width - 1 columns
// to the left (and so at least as far to the right).
bool CoversWholeRow(int32_t width, int32_t size) { return (size - 1) / 2 >= width - 1; }

}  // namespace

SlidingWindowKernels PlainSlidingWindowKernels() { return kPlainKernels; }

SlidingWindowKernels ChooseSlidingWindowKernels() {
    if (!FastPathsEnabled()) return kPlainKernels;
#if defined(PXCOLOR_HAVE_HWY)
    return PX_THIS_TARGET(SlidingWindowKernelsOfTarget)();
#else
    return kPlainKernels;
#endif
}

// ---- One row ------------------------------------------------------------------

uint64_t RowExtremesScratch(int32_t width, int32_t samplesPerPixel, int32_t size) {
    if (width <= 0 || size <= 0 || CoversWholeRow(width, size)) return 0;
    return (static_cast<uint64_t>(width) + static_cast<uint64_t>(size) - 1) * static_cast<uint64_t>(samplesPerPixel);
}

// The row is laid out with h repeated edge columns before it and N - 1 - h
// after it, so that the window of column x is columns x to x + N - 1 of the
// copy. The copy's windows of 2, 4, ... columns replace it in place (each from
// two of half the width); the largest power of two p <= N then gives the
// window of N as the extremes of the two windows of p at x and x + N - p.
// Repeated columns never change an extreme, so a row every window of which
// covers it whole takes the row's extremes.
template <class Sample>
void SlideRowExtremes(const SlidingWindowKernels& kernels, const Sample* row, int32_t width, int32_t samplesPerPixel,
                      int32_t size, Sample* scratchLowest, Sample* scratchHighest, Sample* lowest, Sample* highest) {
    if (width <= 0) return;
    const size_t spp = static_cast<size_t>(samplesPerPixel);
    const size_t rowSamples = static_cast<size_t>(width) * spp;
    if (CoversWholeRow(width, size)) {
        for (size_t c = 0; c < spp; ++c) {
            Sample low = row[c];
            Sample high = row[c];
            for (size_t at = c + spp; at < rowSamples; at += spp) {
                low = std::min(low, row[at]);
                high = std::max(high, row[at]);
            }
            for (size_t at = c; at < rowSamples; at += spp) {
                lowest[at] = low;
                highest[at] = high;
            }
        }
        return;
    }
    const size_t half = static_cast<size_t>((size - 1) / 2);
    const size_t padded = static_cast<size_t>(width) + static_cast<size_t>(size) - 1;
    const Sample* lastPixel = row + rowSamples - spp;
    for (size_t p = 0; p < half; ++p) std::copy(row, row + spp, scratchLowest + p * spp);
    std::copy(row, row + rowSamples, scratchLowest + half * spp);
    for (size_t p = half + static_cast<size_t>(width); p < padded; ++p) {
        std::copy(lastPixel, lastPixel + spp, scratchLowest + p * spp);
    }
    std::copy(scratchLowest, scratchLowest + padded * spp, scratchHighest);
    const ExtremesRowKernel<Sample> extremes = ExtremesOf<Sample>(kernels);
    size_t window = 1;  // the scratch holds the windows of this many columns, at positions 0 to padded - window
    while (2 * window <= static_cast<size_t>(size)) {
        const size_t count = (padded - 2 * window + 1) * spp;
        extremes(scratchLowest, scratchHighest, scratchLowest + window * spp, scratchHighest + window * spp,
                 scratchLowest, scratchHighest, count);
        window *= 2;
    }
    const size_t offset = (static_cast<size_t>(size) - window) * spp;
    extremes(scratchLowest, scratchHighest, scratchLowest + offset, scratchHighest + offset, lowest, highest,
             rowSamples);
}

template void SlideRowExtremes<uint8_t>(const SlidingWindowKernels&, const uint8_t*, int32_t, int32_t, int32_t,
                                        uint8_t*, uint8_t*, uint8_t*, uint8_t*);
template void SlideRowExtremes<uint16_t>(const SlidingWindowKernels&, const uint16_t*, int32_t, int32_t, int32_t,
                                         uint16_t*, uint16_t*, uint16_t*, uint16_t*);

// ---- The window ----------------------------------------------------------------

template <class Sample>
int32_t SquareWindow<Sample>::Allocate(const SlidingWindowKernels& kernels, int32_t size, int32_t width,
                                       int32_t samplesPerPixel, bool sums) {
    if (size <= 0 || width <= 0 || samplesPerPixel <= 0) return StatusInvalidParameter;
    kernels_ = kernels;
    extremes_ = ExtremesOf<Sample>(kernels);
    if constexpr (sizeof(Sample) == 1) {
        add_ = kernels.add8;
        subtract_ = kernels.subtract8;
    } else {
        add_ = kernels.add16;
        subtract_ = kernels.subtract16;
    }
    size_ = size;
    width_ = width;
    samplesPerPixel_ = samplesPerPixel;
    rowSamples_ = static_cast<size_t>(width) * static_cast<size_t>(samplesPerPixel);
    const uint64_t scratch = RowExtremesScratch(width, samplesPerPixel, size);
    // Two rows a slot, the prefix and the result: 2 N + 4 rows, then the
    // scratch. Its two halves start a whole number of pages and a half
    // apart: the in-place passes over them ran at about a third of the speed
    // at some distances, the halves back to back among them.
    const uint64_t gap =
        scratch == 0 ? 0 : (kScratchApart - scratch * sizeof(Sample) % kPage + kPage) % kPage / sizeof(Sample);
    const uint64_t total = (2 * static_cast<uint64_t>(size) + 4) * rowSamples_ + 2 * scratch + gap;
    if (total > UINT32_MAX / sizeof(Sample)) return StatusNoMemory;
    samples_ = TrackedArray<Sample>(static_cast<uint32_t>(total));
    if (!samples_) return StatusNoMemory;
    if (sums) {
        sums_ = TrackedArray<uint32_t>(static_cast<uint32_t>(rowSamples_));
        if (!sums_) return StatusNoMemory;
        std::fill(sums_.get(), sums_.get() + rowSamples_, 0u);
    }
    Sample* after = SlotLowest(size);
    prefixLowest_ = after;
    prefixHighest_ = after + rowSamples_;
    windowLowest_ = after + 2 * rowSamples_;
    windowHighest_ = after + 3 * rowSamples_;
    scratchLowest_ = after + 4 * rowSamples_;
    scratchHighest_ = scratchLowest_ + scratch + gap;
    entered_ = 0;
    slot_ = 0;
    return StatusSuccess;
}

template <class Sample>
void SquareWindow<Sample>::Leave(const Sample* row) {
    if (sums_) subtract_(sums_.get(), row, rowSamples_);
}

// Slot k holds the k-th row of a block of N. When a block's last row is in,
// the window is that block: its slots become suffix extremes, from the last
// up. From then on the window is the block's slots from j on (their
// suffixes) and the next block's rows 0 to j - 1, which have replaced the
// older ones in slots 0 to j - 1: their prefix grows by one row an entry.
template <class Sample>
void SquareWindow<Sample>::Enter(const Sample* row) {
    const int32_t slot = slot_;
    SlideRowExtremes(kernels_, row, width_, samplesPerPixel_, size_, scratchLowest_, scratchHighest_, SlotLowest(slot),
                     SlotHighest(slot));
    if (sums_) add_(sums_.get(), row, rowSamples_);
    slot_ = slot + 1 == size_ ? 0 : slot + 1;
    ++entered_;
    if (entered_ < size_) return;
    if (slot_ == 0) {
        for (int32_t k = size_ - 2; k >= 0; --k) {
            extremes_(SlotLowest(k), SlotHighest(k), SlotLowest(k + 1), SlotHighest(k + 1), SlotLowest(k),
                      SlotHighest(k), rowSamples_);
        }
        lowest_ = SlotLowest(0);
        highest_ = SlotHighest(0);
        return;
    }
    if (slot == 0) {
        runLowest_ = SlotLowest(0);
        runHighest_ = SlotHighest(0);
    } else {
        extremes_(runLowest_, runHighest_, SlotLowest(slot), SlotHighest(slot), prefixLowest_, prefixHighest_,
                  rowSamples_);
        runLowest_ = prefixLowest_;
        runHighest_ = prefixHighest_;
    }
    extremes_(SlotLowest(slot_), SlotHighest(slot_), runLowest_, runHighest_, windowLowest_, windowHighest_,
              rowSamples_);
    lowest_ = windowLowest_;
    highest_ = windowHighest_;
}

template class SquareWindow<uint8_t>;
template class SquareWindow<uint16_t>;

}  // namespace px
#endif
