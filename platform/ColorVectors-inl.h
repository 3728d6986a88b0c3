// The loop the SIMD color kernels share, for each instruction set that
// includes it (after hwy/highway.h, inside a HWY_TARGET_INCLUDE pass): whole
// vectors of pixels of three or four interleaved samples, blue, green and red
// handed to a kernel and its answer stored back, a fourth sample kept.
#if defined(PXCOLOR_COLOR_VECTORS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef PXCOLOR_COLOR_VECTORS_INL_H_
#undef PXCOLOR_COLOR_VECTORS_INL_H_
#else
#define PXCOLOR_COLOR_VECTORS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {

// kernel(d, blue, green, red) on the first count / Lanes(d) vectors of
// pixels, answering the new blue, green and red (through its last three
// arguments, references); answers how many pixels that was.
template <class Sample, class Kernel>
HWY_INLINE size_t MapColorVectors(Sample* samples, int32_t samplesPerPixel, size_t count, Kernel&& kernel) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::ScalableTag<Sample> d;
    using V = hn::VFromD<decltype(d)>;
    const size_t n = hn::Lanes(d);
    size_t done = 0;
    if (samplesPerPixel == 4) {
        for (; done + n <= count; done += n) {
            Sample* at = samples + 4 * done;
            V blue, green, red, fourth;
            hn::LoadInterleaved4(d, at, blue, green, red, fourth);
            kernel(d, blue, green, red);
            hn::StoreInterleaved4(blue, green, red, fourth, d, at);
        }
        return done;
    }
    for (; done + n <= count; done += n) {
        Sample* at = samples + 3 * done;
        V blue, green, red;
        hn::LoadInterleaved3(d, at, blue, green, red);
        kernel(d, blue, green, red);
        hn::StoreInterleaved3(blue, green, red, d, at);
    }
    return done;
}

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();

#endif  // include guard toggled per target
