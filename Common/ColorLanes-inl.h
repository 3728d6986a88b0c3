// What the SIMD kernels of the family sources share, for each instruction set
// that includes it (after hwy/highway.h, inside a HWY_TARGET_INCLUDE pass;
// not for the one-lane target): bytes widened to 32-bit lanes and back, float
// quotients that truncate exactly, integer-valued floats read back as
// integers, and the byte and word tags of the kernels that work in words.
#if defined(PXCOLOR_COLOR_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef PXCOLOR_COLOR_LANES_INL_H_
#undef PXCOLOR_COLOR_LANES_INL_H_
#else
#define PXCOLOR_COLOR_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace lanes {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// A full vector of bytes holds N pixels' channels, widened to 32 bits as four
// vectors of N / 4 lanes. The widening zips 16-bit halves within 128-bit
// blocks and the narrowing packs within blocks again, so the quarters hold
// the pixels in an order of their own, which the narrowing undoes.
using D8 = hn::ScalableTag<uint8_t>;
using D8Half = hn::Half<D8>;
using D16 = hn::Repartition<uint16_t, D8>;
using DI16 = hn::Repartition<int16_t, D8>;
using DU32 = hn::Repartition<uint32_t, D8>;
using D32 = hn::Repartition<int32_t, D8>;
using DF = hn::Repartition<float, D8>;
using V32 = hn::Vec<D32>;
using V8 = hn::Vec<D8>;

struct Quarters {
    V32 lanes[4];
};

HWY_INLINE Quarters Widen(V8 v) {
    const D8Half dh;
    const D16 d16;
    const DU32 du32;
    const D32 d;
    const auto zero = hn::Zero(d16);
    const auto low = hn::PromoteTo(d16, hn::LowerHalf(dh, v));
    const auto high = hn::PromoteTo(d16, hn::UpperHalf(dh, v));
    return {{hn::BitCast(d, hn::ZipLower(du32, low, zero)), hn::BitCast(d, hn::ZipUpper(du32, low, zero)),
             hn::BitCast(d, hn::ZipLower(du32, high, zero)), hn::BitCast(d, hn::ZipUpper(du32, high, zero))}};
}

// The bytes of quarters whose lanes hold 0 to 255, back in pixel order.
HWY_INLINE V8 Narrow(const Quarters& q) {
    const D8 d8;
    const DI16 d16;
    const auto low = hn::ReorderDemote2To(d16, q.lanes[0], q.lanes[1]);
    const auto high = hn::ReorderDemote2To(d16, q.lanes[2], q.lanes[3]);
    return hn::ConcatEven(d8, hn::BitCast(d8, high), hn::BitCast(d8, low));
}

// The low byte of each lane, as a value 0 to 255 (a signed byte's bits).
HWY_INLINE V32 LowBytes(V32 v) { return hn::And(v, hn::Set(D32(), 0xFF)); }

using VF = hn::Vec<DF>;

// trunc(n / d) for integers n and d > 0 below 2^24 in magnitude, as floats.
HWY_INLINE VF Quotient(VF n, VF d) { return hn::Trunc(hn::Div(n, d)); }

// floor(n / d) for an integer n >= 0 (a float) and a fixed divisor d, before
// its rounding: (n + 1/2) / d - 1/2, computed as n r - (1/2 - r/2) with r the
// float reciprocal of d, whose nearest integer is the quotient. The exact
// value lies 1 / (2 d) from every half-integer; the rounding errors of r and
// of the product and difference stay below that for the callers' numerators
// (the tests of the callers check each of them, fused and not).
HWY_INLINE hn::Vec<DF> FlooredQuotientBeforeRounding(hn::Vec<DF> n, float reciprocal) {
    const DF df;
    return hn::MulSub(n, hn::Set(df, reciprocal), hn::Set(df, 0.5f - 0.5f * reciprocal));
}

// The nearest integer to t, -2^22 <= t < 2^22, in the low bits of each lane
// (two's complement; the bits above are those of 1.5 x 2^23): t + 1.5 x 2^23
// lies where floats are the integers.
HWY_INLINE V32 NearestBits(hn::Vec<DF> t) {
    const DF df;
    return hn::BitCast(D32(), hn::Add(t, hn::Set(df, 12582912.0f)));
}

// The nearest integer to t, -2^22 <= t < 2^22, as a float.
HWY_INLINE VF Nearest(VF t) {
    const DF df;
    return hn::Sub(hn::Add(t, hn::Set(df, 12582912.0f)), hn::Set(df, 12582912.0f));
}

// Byte vectors and the 16-bit words their halves widen to, for kernels that
// work in words (`using namespace lanes::words`).
namespace words {
using Bytes = hn::ScalableTag<uint8_t>;
using Words = hn::Repartition<uint16_t, Bytes>;
using SignedWords = hn::RebindToSigned<Words>;
using HalfBytes = hn::Rebind<uint8_t, Words>;
using ByteVector = hn::VFromD<Bytes>;
using WordVector = hn::VFromD<Words>;
using SignedVector = hn::VFromD<SignedWords>;
}  // namespace words

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace lanes
}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();

#endif  // include guard toggled per target
