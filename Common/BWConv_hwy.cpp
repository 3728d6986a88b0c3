// Binarization rows in SIMD. With Highway (PXCOLOR_HAVE_HWY) this file is
// compiled once per instruction set: foreach_target.h includes it again for
// each, and the part compiled once picks the kernels for the processor.
#include "Common/BWConv_hwy.h"

#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/BWConv_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

size_t ThresholdBytesVectors(const uint8_t* in, uint8_t* out, size_t count, uint8_t low) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    const auto threshold = hn::Set(d, low);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        hn::StoreU(hn::Not(hn::VecFromMask(d, hn::Lt(hn::LoadU(d, in + i), threshold))), d, out + i);
    }
    return i;
}

// Unsigned lanes compare by Lt and Gt alone: the black lanes are found and
// turned over. The midpoint is rounded down without widening: the common
// bits plus half of the differing ones.
template <class Sample>
size_t DecideVectors(const Sample* levels, const Sample* lowest, const Sample* highest, Sample* out, size_t count,
                     Sample contrast, Sample flatWhite) {
    const hn::ScalableTag<Sample> d;
    const size_t lanes = hn::Lanes(d);
    const auto range = hn::Set(d, contrast);
    const auto bright = hn::Set(d, flatWhite);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto low = hn::LoadU(d, lowest + i);
        const auto high = hn::LoadU(d, highest + i);
        const auto level = hn::LoadU(d, levels + i);
        const auto middle = hn::Add(hn::And(high, low), hn::ShiftRight<1>(hn::Xor(high, low)));
        const auto edge = hn::Gt(hn::Sub(high, low), range);
        const auto black =
            hn::IfThenElse(edge, hn::VecFromMask(d, hn::Lt(level, middle)), hn::VecFromMask(d, hn::Lt(high, bright)));
        hn::StoreU(hn::Not(black), d, out + i);
    }
    return i;
}

}  // namespace

BinarizeKernels BinarizeKernelsOfTarget() {
    return {&ThresholdBytesVectors, &DecideVectors<uint8_t>, &DecideVectors<uint16_t>};
}

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(BinarizeKernelsOfTarget);
#endif

BinarizeKernels ChooseBinarizeKernels() {
#if defined(PXCOLOR_HAVE_HWY)
    return PX_THIS_TARGET(BinarizeKernelsOfTarget)();
#else
    return {nullptr, nullptr, nullptr};
#endif
}

}  // namespace px
#endif
