// Statistics of a square window sliding over a picture, for the neighbourhood
// operations: for every sample of a row, the minimum, maximum and sum of the
// N x N samples of its channel around it, at a cost a sample that does not
// grow with the window's area. Rows and columns outside the picture repeat
// its edge row or column (the caller enters the repeated rows; columns are
// repeated here).
//
// - The extremes are separable. Each row entering the window first gets the
//   extremes of the N columns around every column (SlideRowExtremes: windows
//   of 2, 4, 8, ... columns from the ones before, then two overlapping ones:
//   about log2(N) vector passes a row). The window's rows then combine by the
//   block method: the rows are cut into blocks of N from the first one
//   entered; a window holds the end of one block and the start of the next,
//   so its extremes are those of a suffix of the first block (found once a
//   block, in place, when the whole block is in) and of a prefix of the next
//   (grown by one row at each step): three row passes a row, whatever N.
// - The sums are kept per column over the window's rows (the entering row
//   added, the leaving one taken out); RowWindowSum runs over them along a
//   row, and WindowQuotient divides by N x N without a division where a
//   multiplication is exact.
//
// Windows of N columns around column x cover x - h to x - h + N - 1, h =
// (N - 1) / 2 (an even N reaches one column further right). Rows are
// `samplesPerPixel` interleaved samples a pixel; every sample position is a
// channel of its own. Internal to the library (namespace px); all memory
// from the tracked allocator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/RowLoop.h"

namespace px {

// ---- Row kernels ---------------------------------------------------------------

// outLowest[i] = min(aLowest[i], bLowest[i]), outHighest[i] = max(aHighest[i],
// bHighest[i]) for i < count. The outputs may be the a rows, and the b rows
// may lie ahead in the same arrays (b = a + k): each step reads both before
// it writes, going forward.
template <class Sample>
using ExtremesRowKernel = void (*)(const Sample* aLowest, const Sample* aHighest, const Sample* bLowest,
                                   const Sample* bHighest, Sample* outLowest, Sample* outHighest, size_t count);
// sums[i] += row[i] (or -=) for i < count, modulo 2^32.
template <class Sample>
using SumsRowKernel = void (*)(uint32_t* sums, const Sample* row, size_t count);

struct SlidingWindowKernels {
    ExtremesRowKernel<uint8_t> extremes8;
    ExtremesRowKernel<uint16_t> extremes16;
    SumsRowKernel<uint8_t> add8;
    SumsRowKernel<uint8_t> subtract8;
    SumsRowKernel<uint16_t> add16;
    SumsRowKernel<uint16_t> subtract16;
};

// The plain loops, and the kernels for this thread's calls: the SIMD forms for
// the processor's best instruction set (or the forced one), the plain loops
// when the fast paths are off or SIMD is not built in. Chosen once a call.
SlidingWindowKernels PlainSlidingWindowKernels();
SlidingWindowKernels ChooseSlidingWindowKernels();

// ---- One row ------------------------------------------------------------------

// Scratch samples SlideRowExtremes needs for a row (each of its two scratch
// arrays): the row with the window's reach of repeated edge columns on both
// sides; none when every window covers the whole row.
uint64_t RowExtremesScratch(int32_t width, int32_t samplesPerPixel, int32_t size);

// The extremes of the `size` columns around every column of `row` (width
// pixels, every sample position on its own), into lowest and highest.
template <class Sample>
void SlideRowExtremes(const SlidingWindowKernels& kernels, const Sample* row, int32_t width, int32_t samplesPerPixel,
                      int32_t size, Sample* scratchLowest, Sample* scratchHighest, Sample* lowest, Sample* highest);

// ---- The window ----------------------------------------------------------------

// The N x N window over a picture taken row by row. Rows enter top to
// bottom; once N are in, each further row pushes the oldest out, and after
// each Enter the window's extremes (and column sums) are those of the last N
// rows entered. With sums, the caller hands the leaving row to Leave before
// its buffer is reused (the window keeps the extremes of its rows, not the
// rows). N x 65535 fits a column sum's 32 bits for every N up to 65536.
template <class Sample>
class SquareWindow {
  public:
    // Windows of size x size over rows of `width` pixels; -1 when the memory
    // cannot be had (nothing kept), else StatusSuccess.
    int32_t Allocate(const SlidingWindowKernels& kernels, int32_t size, int32_t width, int32_t samplesPerPixel,
                     bool sums);

    // Takes the oldest row out of the sums (nothing without sums). Only once
    // the window is full, before the next Enter.
    void Leave(const Sample* row);
    void Enter(const Sample* row);

    bool Full() const { return entered_ >= size_; }
    // Per sample, the extremes of its channel over the window: valid while
    // Full(), until the next Enter.
    const Sample* Lowest() const { return lowest_; }
    const Sample* Highest() const { return highest_; }
    // Per sample, its column's sum over the window's rows (with sums).
    const uint32_t* ColumnSums() const { return sums_.get(); }

  private:
    Sample* SlotLowest(int32_t slot) const { return samples_.get() + 2 * rowSamples_ * static_cast<size_t>(slot); }
    Sample* SlotHighest(int32_t slot) const { return SlotLowest(slot) + rowSamples_; }

    ExtremesRowKernel<Sample> extremes_ = nullptr;
    SumsRowKernel<Sample> add_ = nullptr;
    SumsRowKernel<Sample> subtract_ = nullptr;
    SlidingWindowKernels kernels_{};
    int32_t size_ = 0;
    int32_t width_ = 0;
    int32_t samplesPerPixel_ = 0;
    size_t rowSamples_ = 0;
    // Per ring slot the row's column extremes (the suffix extremes once its
    // block is complete), then the prefix, the window's result and the
    // scratch of the rows' own pass.
    TrackedArray<Sample> samples_;
    Sample* prefixLowest_ = nullptr;
    Sample* prefixHighest_ = nullptr;
    Sample* windowLowest_ = nullptr;
    Sample* windowHighest_ = nullptr;
    Sample* scratchLowest_ = nullptr;
    Sample* scratchHighest_ = nullptr;
    const Sample* runLowest_ = nullptr;  // the prefix grown so far in this block
    const Sample* runHighest_ = nullptr;
    const Sample* lowest_ = nullptr;
    const Sample* highest_ = nullptr;
    TrackedArray<uint32_t> sums_;
    int64_t entered_ = 0;
    int32_t slot_ = 0;  // the slot of the next row
};

// ---- Sums along a row -------------------------------------------------------------

// The sum of the `size` column sums around each column of one channel, along
// the row from column `x` on: Value() for the current column, Advance() to
// the next. Columns outside the row count as its edge column.
class RowWindowSum {
  public:
    RowWindowSum(const uint32_t* sums, int32_t width, int32_t samplesPerPixel, int32_t channel, int32_t size, int32_t x)
        : sums_(sums + channel),
          stride_(samplesPerPixel),
          last_(static_cast<int64_t>(width) - 1),
          leaving_(static_cast<int64_t>(x) - (size - 1) / 2),
          entering_(leaving_ + size) {
        // Columns left of the row repeat column 0, those right of it the last.
        const int64_t first = leaving_;
        const int64_t end = entering_ - 1;
        const int64_t begin = std::clamp<int64_t>(first, 0, last_);
        const int64_t stop = std::clamp<int64_t>(end, 0, last_);
        for (int64_t column = begin; column <= stop; ++column) sum_ += At(column);
        if (first < 0) sum_ += static_cast<uint64_t>(-first) * At(0);
        if (end > last_) sum_ += static_cast<uint64_t>(end - last_) * At(last_);
    }

    uint64_t Value() const { return sum_; }
    void Advance() {
        sum_ += At(entering_) - At(leaving_);
        ++entering_;
        ++leaving_;
    }

  private:
    uint64_t At(int64_t column) const { return sums_[std::clamp<int64_t>(column, 0, last_) * stride_]; }

    const uint32_t* sums_;
    int64_t stride_;
    int64_t last_;
    int64_t leaving_;   // the column that leaves at the next step
    int64_t entering_;  // the column that enters at the next step
    uint64_t sum_ = 0;
};

// floor(n / divisor) for n up to `largest`: (n x multiplier) >> shift where
// that is exact and fits 64 bits, else the division. With multiplier =
// floor((2^shift - 1) / divisor) + 1, multiplier x divisor - 2^shift = e lies
// in [0, divisor - 1], and n x multiplier / 2^shift = n / divisor + n e /
// (divisor 2^shift) stays below the next integer when n (divisor - 1) <
// 2^shift: the smallest such shift is taken.
class WindowQuotient {
  public:
    WindowQuotient(uint64_t divisor, uint64_t largest) : divisor_(divisor) {
        if (divisor == 1) {
            multiplier_ = 1;
            return;
        }
        for (int32_t shift = 1; shift <= 63; ++shift) {
            const uint64_t power = uint64_t{1} << shift;
            if (largest > (power - 1) / (divisor - 1)) continue;  // n (divisor - 1) may reach 2^shift
            const uint64_t multiplier = (power - 1) / divisor + 1;
            if (largest <= UINT64_MAX / multiplier) {
                multiplier_ = multiplier;
                shift_ = shift;
            }
            return;
        }
    }
    uint64_t operator()(uint64_t n) const { return multiplier_ != 0 ? (n * multiplier_) >> shift_ : n / divisor_; }
    bool Multiplies() const { return multiplier_ != 0; }

  private:
    uint64_t divisor_;
    uint64_t multiplier_ = 0;
    int32_t shift_ = 0;
};

}  // namespace px
