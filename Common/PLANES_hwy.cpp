// Color planes in SIMD. With Highway (PXCOLOR_HAVE_HWY) this file is compiled
// once per instruction set: foreach_target.h includes it again for each, and
// the part compiled once picks the kernels for the processor.
#include "Common/PLANES_hwy.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/PLANES_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Plane rows of whole vectors; a fourth sample is read and dropped.
template <class Sample>
size_t SplitVectors(const Sample* HWY_RESTRICT in, int32_t samplesPerPixel, Sample* HWY_RESTRICT first,
                    Sample* HWY_RESTRICT second, Sample* HWY_RESTRICT third, size_t count) {
    // The tag stands for a full vector of the current target, so the lane count varies: with AVX2
    // it is 32 for 8-bit samples and 16 for 16-bit ones.
    const hn::ScalableTag<Sample> d;
    const size_t lanes = hn::Lanes(d);
    size_t x = 0;
    if (samplesPerPixel == 3) {
        // Only whole vectors are taken, so no load or store passes the end of a row. With 70
        // pixels and 32 lanes the loop runs at x = 0 and 32 and the result is 64, leaving 6 to the
        // caller; a row shorter than one vector gives 0.
        for (; x + lanes <= count; x += lanes) {
            hn::VFromD<decltype(d)> a, b, c;
            hn::LoadInterleaved3(d, in + 3 * x, a, b, c);
            hn::StoreU(a, d, first + x);
            hn::StoreU(b, d, second + x);
            hn::StoreU(c, d, third + x);
        }
    } else {
        // Every sample count other than 3 lands here and is read with a stride of four.
        for (; x + lanes <= count; x += lanes) {
            hn::VFromD<decltype(d)> a, b, c, unused;
            hn::LoadInterleaved4(d, in + 4 * x, a, b, c, unused);
            hn::StoreU(a, d, first + x);
            hn::StoreU(b, d, second + x);
            hn::StoreU(c, d, third + x);
        }
    }
    return x;
}

// The rows may be unaligned but must not overlap, as HWY_RESTRICT promises the compiler.
template <class Sample>
size_t MergeVectors(const Sample* HWY_RESTRICT first, const Sample* HWY_RESTRICT second,
                    const Sample* HWY_RESTRICT third, Sample* HWY_RESTRICT out, size_t count) {
    const hn::ScalableTag<Sample> d;
    const size_t lanes = hn::Lanes(d);
    size_t x = 0;
    for (; x + lanes <= count; x += lanes) {
        hn::StoreInterleaved3(hn::LoadU(d, first + x), hn::LoadU(d, second + x), hn::LoadU(d, third + x), d,
                              out + 3 * x);
    }
    return x;
}

size_t SplitRow8(const uint8_t* in, int32_t samplesPerPixel, uint8_t* first, uint8_t* second, uint8_t* third,
                 size_t count) {
    return SplitVectors(in, samplesPerPixel, first, second, third, count);
}

size_t SplitRow16(const uint16_t* in, int32_t samplesPerPixel, uint16_t* first, uint16_t* second, uint16_t* third,
                  size_t count) {
    return SplitVectors(in, samplesPerPixel, first, second, third, count);
}

size_t MergeRow8(const uint8_t* first, const uint8_t* second, const uint8_t* third, uint8_t* out, size_t count) {
    return MergeVectors(first, second, third, out, count);
}

size_t MergeRow16(const uint16_t* first, const uint16_t* second, const uint16_t* third, uint16_t* out, size_t count) {
    return MergeVectors(first, second, third, out, count);
}

}  // namespace

// These are the addresses of this target's own copies, so a single dispatch settles all four
// kernels and later calls go straight through the pointers.
PlaneKernels PlaneKernelsOfTarget() { return {&SplitRow8, &SplitRow16, &MergeRow8, &MergeRow16}; }

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(PlaneKernelsOfTarget);
#endif

PlaneKernels ChoosePlaneKernels() {
#if defined(PXCOLOR_HAVE_HWY)
    return HWY_DYNAMIC_DISPATCH(PlaneKernelsOfTarget)();
#else
    // With null members a caller has to test a pointer before calling it.
    return {nullptr, nullptr, nullptr, nullptr};
#endif
}

}  // namespace px
#endif
