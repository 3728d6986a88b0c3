// The channel mixer's 8-bit rows in SIMD (see chmix_hwy.h). With Highway
// (PXCOLOR_HAVE_HWY) this file is compiled once per instruction set:
// foreach_target.h includes it again for each, and the part compiled once
// picks the kernel for the processor.
#include "Common/chmix_hwy.h"

#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/chmix_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "Common/ColorLanes-inl.h"
#include "platform/ColorVectors-inl.h"

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using namespace lanes::words;  // the byte and word tags of ColorLanes-inl.h

// Output `out` of one vector of words a channel (half a byte vector of
// pixels), as signed words.
HWY_INLINE SignedVector MixOutput(const MixLaneFactors& f, int32_t out, const SignedVector (&in)[3]) {
    const SignedWords ds;
    const Words dw;
    SignedVector sum = hn::Set(ds, f.constant[out]);
    for (int32_t c = 0; c < 3; ++c) {
        if (f.zero[out][c]) continue;
        const SignedVector v = in[c];
        SignedVector p = hn::MulFixedPoint15(v, hn::Set(ds, f.fraction[out][c]));
        if (f.whole[out][c] != 0) p = hn::Add(p, hn::Mul(v, hn::Set(ds, f.whole[out][c])));
        if (f.negative[out][c]) {
            // max(P - 1, 0): P is at least 0.
            const WordVector less = hn::SaturatedSub(hn::BitCast(dw, p), hn::Set(dw, 1));
            sum = hn::Sub(sum, hn::BitCast(ds, less));
        } else {
            sum = hn::Add(sum, p);
        }
    }
    return sum;
}

size_t MixRow8Vectors(const MixLaneFactors& f, uint8_t* samples, int32_t samplesPerPixel, size_t count) {
    return MapColorVectors(samples, samplesPerPixel, count,
                           [&f](Bytes d, ByteVector& blue, ByteVector& green, ByteVector& red) {
                               const SignedWords ds;
                               const HalfBytes dh;
                               const SignedVector low[3] = {hn::PromoteTo(ds, hn::LowerHalf(dh, blue)),
                                                            hn::PromoteTo(ds, hn::LowerHalf(dh, green)),
                                                            hn::PromoteTo(ds, hn::LowerHalf(dh, red))};
                               const SignedVector high[3] = {hn::PromoteTo(ds, hn::UpperHalf(dh, blue)),
                                                             hn::PromoteTo(ds, hn::UpperHalf(dh, green)),
                                                             hn::PromoteTo(ds, hn::UpperHalf(dh, red))};
                               // Signed words narrow to bytes limited to 0 to 255.
                               const auto output = [&](int32_t out) {
                                   return hn::Combine(d, hn::DemoteTo(dh, MixOutput(f, out, high)),
                                                      hn::DemoteTo(dh, MixOutput(f, out, low)));
                               };
                               blue = output(0);
                               green = output(1);
                               red = output(2);
                           });
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace

MixRow8Kernel MixRow8KernelOfTarget() {
#if HWY_TARGET != HWY_SCALAR
    return &MixRow8Vectors;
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

PX_CHOOSE_FAST_KERNELS(MixRow8Kernel, ChooseMixRow8Kernel, MixRow8KernelOfTarget)

}  // namespace px
#endif
