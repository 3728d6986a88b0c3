// The byte sums of adding bitmaps in SIMD (see AddBitmaps_hwy.h). With
// Highway (PXCOLOR_HAVE_HWY) this file is compiled once per instruction set:
// foreach_target.h includes it again for each, and the part compiled once
// picks the kernel for the processor.
#include "Common/AddBitmaps_hwy.h"

#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/AddBitmaps_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "Common/ColorLanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using namespace lanes::words;  // the byte and word tags of ColorLanes-inl.h

// floor(p / 100) for every 16-bit p.
constexpr uint16_t kDivide100 = 41944;
constexpr int kDivide100Shift = 6;
constexpr uint16_t kCut = 256;

// The running sum after one more term of half a vector of bytes.
HWY_INLINE WordVector AddTerm(WordVector sum, WordVector v, WordVector weight, WordVector limit) {
    const Words dw;
    const WordVector quotient =
        hn::ShiftRight<kDivide100Shift>(hn::MulHigh(hn::Mul(v, weight), hn::Set(dw, kDivide100)));
    const WordVector term = hn::IfThenElse(hn::Lt(v, limit), quotient, hn::Set(dw, kCut));
    return hn::Min(hn::Add(sum, term), hn::Set(dw, kCut));
}

size_t SumByteRowsVectors(const uint8_t* const* rows, const ByteSumTerm* terms, int32_t count, uint8_t* out,
                          size_t first, size_t end) {
    const Bytes d;
    const Words dw;
    const HalfBytes dh;
    const size_t n = hn::Lanes(d);
    size_t x = first;
    for (; x + n <= end; x += n) {
        WordVector low = hn::Zero(dw);
        WordVector high = hn::Zero(dw);
        for (int32_t i = 0; i < count; ++i) {
            const auto bytes = hn::LoadU(d, rows[i] + x);
            const WordVector weight = hn::Set(dw, terms[i].weight);
            const WordVector limit = hn::Set(dw, terms[i].limit);
            low = AddTerm(low, hn::PromoteTo(dw, hn::LowerHalf(dh, bytes)), weight, limit);
            high = AddTerm(high, hn::PromoteTo(dw, hn::UpperHalf(dh, bytes)), weight, limit);
        }
        // Sums of 256 narrow to 255 (as signed words, which the sums fit).
        const SignedWords ds;
        hn::StoreU(hn::Combine(d, hn::DemoteTo(dh, hn::BitCast(ds, high)), hn::DemoteTo(dh, hn::BitCast(ds, low))), d,
                   out + x);
    }
    return x - first;
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace

ByteSumKernel ByteSumKernelOfTarget() {
#if HWY_TARGET != HWY_SCALAR
    return &SumByteRowsVectors;
#else
    return nullptr;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

PX_CHOOSE_FAST_KERNELS(ByteSumKernel, ChooseByteSumKernel, ByteSumKernelOfTarget)

}  // namespace px
#endif
