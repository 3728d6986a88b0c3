// Desaturation rows in SIMD. With Highway (PXCOLOR_HAVE_HWY) this file is
// compiled once per instruction set: foreach_target.h includes it again for
// each, and the part compiled once picks the kernels for the processor.
#include "Common/deSat_hwy.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/deSat_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "platform/ColorVectors-inl.h"

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// (max + min) / 2 rounded down without widening: the common bits plus half
// of the differing ones.
template <class V>
HWY_INLINE V Lightness(V blue, V green, V red) {
    const V largest = hn::Max(hn::Max(blue, green), red);
    const V smallest = hn::Min(hn::Min(blue, green), red);
    return hn::Add(hn::And(largest, smallest), hn::ShiftRight<1>(hn::Xor(largest, smallest)));
}

// Blue, green and red all become the lightness.
template <class Sample>
size_t DesaturateVectors(Sample* samples, int32_t samplesPerPixel, size_t count) {
    return MapColorVectors(samples, samplesPerPixel, count, [](auto, auto& blue, auto& green, auto& red) {
        blue = green = red = Lightness(blue, green, red);
    });
}

size_t DesaturateRow8(uint8_t* samples, int32_t samplesPerPixel, size_t count) {
    return DesaturateVectors(samples, samplesPerPixel, count);
}

size_t DesaturateRow16(uint16_t* samples, int32_t samplesPerPixel, size_t count) {
    return DesaturateVectors(samples, samplesPerPixel, count);
}

}  // namespace

DesaturateKernels DesaturateKernelsOfTarget() { return {&DesaturateRow8, &DesaturateRow16}; }

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(DesaturateKernelsOfTarget);
#endif

DesaturateKernels ChooseDesaturateKernels() {
#if defined(PXCOLOR_HAVE_HWY)
    return HWY_DYNAMIC_DISPATCH(DesaturateKernelsOfTarget)();
#else
    return {nullptr, nullptr};
#endif
}

}  // namespace px
#endif
