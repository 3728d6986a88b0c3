// Weighted gray rows in SIMD. With Highway (PXCOLOR_HAVE_HWY) this file is
// compiled once per instruction set: foreach_target.h includes it again for
// each, and the part compiled once picks the kernels for the processor.
//
// The sum of the weighted samples is formed in 32-bit lanes (at most 65535 x
// 1000 < 2^26) and divided by 1000 as (s >> 3) / 125 through a reciprocal:
// for n = s >> 3 below N, floor(n x M / 2^k) = floor(n / 125) holds when
// M = ceil(2^k / 125) and n x (125 M - 2^k) < 2^k. At 8 bits n < 2^15 and
// k = 22 (M = 33555, 125 M - 2^k = 71); at 16 bits n < 2^23 and k = 30
// (M = 8589935, 125 M - 2^k = 51) with the product in 64-bit lanes. The
// tests check both over every sum.
#include "platform/BasicOperations_hwy.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/BasicOperations_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "platform/ColorVectors-inl.h"

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// One-lane vectors have no halves: that target keeps the plain loop.
#if HWY_TARGET != HWY_SCALAR

// The gray of pixels whose samples are promoted to 32-bit lanes.
template <class D32, class V32 = hn::VFromD<D32>>
HWY_INLINE V32 WeightedSum(D32 d32, const GrayRowWeights& w, V32 blue, V32 green, V32 red) {
    return hn::Add(hn::Add(hn::Mul(red, hn::Set(d32, w.red)), hn::Mul(green, hn::Set(d32, w.green))),
                   hn::Mul(blue, hn::Set(d32, w.blue)));
}

// 8-bit samples: each quarter of the vector in 32-bit lanes.
template <class D8, class V8 = hn::VFromD<D8>>
HWY_INLINE V8 Gray8(D8 d8, const GrayRowWeights& w, V8 blue, V8 green, V8 red) {
    const hn::Half<D8> dh;
    const hn::Half<decltype(dh)> dq;
    const hn::Rebind<uint32_t, decltype(dq)> d32;
    const hn::Rebind<int32_t, decltype(dq)> di32;
    const auto quarter = [&](auto b, auto g, auto r) {
        const auto sum = WeightedSum(d32, w, hn::PromoteTo(d32, b), hn::PromoteTo(d32, g), hn::PromoteTo(d32, r));
        const auto gray = hn::ShiftRight<kGrayShift8>(hn::Mul(hn::ShiftRight<3>(sum), hn::Set(d32, kGrayReciprocal8)));
        return hn::DemoteTo(dq, hn::BitCast(di32, gray));  // at most 255
    };
    const auto half = [&](auto b, auto g, auto r) {
        return hn::Combine(dh, quarter(hn::UpperHalf(dq, b), hn::UpperHalf(dq, g), hn::UpperHalf(dq, r)),
                           quarter(hn::LowerHalf(dq, b), hn::LowerHalf(dq, g), hn::LowerHalf(dq, r)));
    };
    return hn::Combine(d8, half(hn::UpperHalf(dh, blue), hn::UpperHalf(dh, green), hn::UpperHalf(dh, red)),
                       half(hn::LowerHalf(dh, blue), hn::LowerHalf(dh, green), hn::LowerHalf(dh, red)));
}

// floor(s / 1000) of 32-bit lanes below 65535 x 1000: the products of the
// even and the odd lanes in 64 bits.
template <class D32, class V32 = hn::VFromD<D32>>
HWY_INLINE V32 DivideBy1000(D32 d32, V32 sum) {
    const hn::Repartition<uint64_t, D32> d64;
    const V32 eighths = hn::ShiftRight<3>(sum);
    const V32 reciprocal = hn::Set(d32, static_cast<uint32_t>(kGrayReciprocal16));
    const auto even = hn::ShiftRight<kGrayShift16>(hn::MulEven(eighths, reciprocal));
    const V32 oddLanes = hn::BitCast(d32, hn::ShiftRight<32>(hn::BitCast(d64, eighths)));
    const auto odd = hn::ShiftRight<kGrayShift16>(hn::MulEven(oddLanes, reciprocal));
    return hn::Or(hn::BitCast(d32, even), hn::BitCast(d32, hn::ShiftLeft<32>(odd)));
}

// 16-bit samples: each half of the vector in 32-bit lanes.
template <class D16, class V16 = hn::VFromD<D16>>
HWY_INLINE V16 Gray16(D16 d16, const GrayRowWeights& w, V16 blue, V16 green, V16 red) {
    const hn::Half<D16> dh;
    const hn::Rebind<uint32_t, decltype(dh)> d32;
    const hn::Rebind<int32_t, decltype(dh)> di32;
    const auto half = [&](auto b, auto g, auto r) {
        const auto sum = WeightedSum(d32, w, hn::PromoteTo(d32, b), hn::PromoteTo(d32, g), hn::PromoteTo(d32, r));
        return hn::DemoteTo(dh, hn::BitCast(di32, DivideBy1000(d32, sum)));  // at most 65535
    };
    return hn::Combine(d16, half(hn::UpperHalf(dh, blue), hn::UpperHalf(dh, green), hn::UpperHalf(dh, red)),
                       half(hn::LowerHalf(dh, blue), hn::LowerHalf(dh, green), hn::LowerHalf(dh, red)));
}

// Blue, green and red all become the gray of the pixel.
template <class Sample, class GrayOf>
size_t GrayVectors(GrayOf grayOf, Sample* samples, int32_t samplesPerPixel, size_t count) {
    return MapColorVectors(samples, samplesPerPixel, count, [&grayOf](auto d, auto& blue, auto& green, auto& red) {
        blue = green = red = grayOf(d, blue, green, red);
    });
}

size_t GrayRow8(const GrayRowWeights& weights, uint8_t* samples, int32_t samplesPerPixel, size_t count) {
    return GrayVectors([&weights](auto d, auto b, auto g, auto r) { return Gray8(d, weights, b, g, r); }, samples,
                       samplesPerPixel, count);
}

size_t GrayRow16(const GrayRowWeights& weights, uint16_t* samples, int32_t samplesPerPixel, size_t count) {
    return GrayVectors([&weights](auto d, auto b, auto g, auto r) { return Gray16(d, weights, b, g, r); }, samples,
                       samplesPerPixel, count);
}

constexpr GrayRowKernels kTargetKernels{&GrayRow8, &GrayRow16};

#else

constexpr GrayRowKernels kTargetKernels{nullptr, nullptr};

#endif

}  // namespace

GrayRowKernels GrayRowKernelsOfTarget() { return kTargetKernels; }

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(GrayRowKernelsOfTarget);
#endif

GrayRowKernels ChooseGrayRowKernels() {
#if defined(PXCOLOR_HAVE_HWY)
    return HWY_DYNAMIC_DISPATCH(GrayRowKernelsOfTarget)();
#else
    return {nullptr, nullptr};
#endif
}

}  // namespace px
#endif
