// SIMD forms of the conversion engine's 8-bit forward converters for HSV, HLS,
// YCrCb and XYZ. With
// Highway (PXCOLOR_HAVE_HWY) this file is compiled once per instruction set:
// foreach_target.h includes it again for each, the kernels live in
// HWY_NAMESPACE, and the part under HWY_ONCE picks them for the processor
// (or the instruction set a test forces, platform/SimdKernels.h).
//
// The kernels take N pixels at a time (N 32-bit lanes), each channel widened
// to 32 bits; the last pixels of a run that fill no vector go through the
// plain row converter. Every integer quotient of the plain formulas is taken
// as a float quotient truncated, which is exact here: numerator and divisor
// are integers below 2^24, so both convert exactly, and the correctly rounded
// quotient of n / d lies at least 1 / d below the next integer whenever the
// true one does, farther than half a float step at the quotient's size
// (ClrSpcFastTest checks every numerator and divisor the formulas give).
#include "Common/ClrSpc_hwy.h"

#include <array>
#include <cstddef>

#include "Common/ColorSpaceEngine.h"
#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/ClrSpc_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// A vector of one lane cannot be cut into quarters: the one-lane target
// keeps the plain converters.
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

using PlainForward8 = void (*)(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);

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
// (ClrSpcFastTest checks each of them, fused and not).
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

// Pixels first to end - 1, N at a time: `kernel(blue, green, red)` answers
// kFields byte fields (lanes 0 to 255) for a quarter of them, stored in
// field order, kFields bytes a pixel; the rest go through `plain`.
template <size_t kFields, class Kernel>
HWY_INLINE void ForwardRows(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, PlainForward8 plain,
                            const Kernel& kernel) {
    const D8 d8;
    const auto lanes = static_cast<int32_t>(hn::Lanes(d8));
    int32_t i = first;
    for (; end - i >= lanes; i += lanes) {
        V8 blue, green, red;
        hn::LoadInterleaved3(d8, bgr + 3 * static_cast<size_t>(i), blue, green, red);
        const Quarters b = Widen(blue), g = Widen(green), r = Widen(red);
        Quarters fields[kFields];
        for (size_t k = 0; k < 4; ++k) {
            const auto out = kernel(b.lanes[k], g.lanes[k], r.lanes[k]);
            for (size_t f = 0; f < kFields; ++f) fields[f].lanes[k] = out[f];
        }
        uint8_t* to = space + kFields * static_cast<size_t>(i);
        if constexpr (kFields == 3) {
            hn::StoreInterleaved3(Narrow(fields[0]), Narrow(fields[1]), Narrow(fields[2]), d8, to);
        } else {
            hn::StoreInterleaved4(Narrow(fields[0]), Narrow(fields[1]), Narrow(fields[2]), Narrow(fields[3]), d8, to);
        }
    }
    if (i < end) plain(i, end, bgr, space);
}

// HSV: hue from the smallest channel (tested blue, red, green), 120 degrees a
// third plus 120 x the middle channel's share of the two above the minimum;
// saturation 100 (max - min) / max. The two channels above the minimum sum
// to r + g + b - 3 min. For gray both numerators are 0 and the smallest
// channel counts as blue, so hue and saturation come out 0; the divisors are
// kept from 0.
void BgrToHsvVector(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables*) {
    const DF df;
    const VF one = hn::Set(df, 1.0f);
    ForwardRows<4>(first, end, bgr, space, BgrToHsv8, [&](V32 b, V32 g, V32 r) {
        const VF bf = hn::ConvertTo(df, b), gf = hn::ConvertTo(df, g), rf = hn::ConvertTo(df, r);
        const VF high = hn::Max(hn::Max(rf, gf), bf);
        const VF low = hn::Min(hn::Min(rf, gf), bf);
        const VF saturation = Quotient(hn::Mul(hn::Set(df, 100.0f), hn::Sub(high, low)), hn::Max(high, one));
        const auto lowIsBlue = hn::Eq(low, bf);
        const auto lowIsRed = hn::AndNot(lowIsBlue, hn::Eq(low, rf));
        const VF rising = hn::Sub(hn::IfThenElse(lowIsBlue, gf, hn::IfThenElse(lowIsRed, bf, rf)), low);
        const VF start =
            hn::IfThenElse(lowIsBlue, hn::Zero(df), hn::IfThenElse(lowIsRed, hn::Set(df, 120.0f), hn::Set(df, 240.0f)));
        const VF pair = hn::NegMulAdd(hn::Set(df, 3.0f), low, hn::Add(hn::Add(rf, gf), bf));
        const V32 hue = NearestBits(hn::Add(start, Quotient(hn::Mul(hn::Set(df, 120.0f), rising), hn::Max(pair, one))));
        return std::array<V32, 4>{LowBytes(hue), LowBytes(hn::ShiftRight<8>(hue)), LowBytes(NearestBits(saturation)),
                                  hn::Max(hn::Max(r, g), b)};
    });
}

// HLS: L = (max + min) >> 1; S = 100 (max - min) over max + min up to L = 128
// and over 510 - max - min above it; hue from the largest channel (tested
// red, green, blue), 60 (x - y) / (max - min) truncated toward zero, negative
// hues wrapped once. A saturation of 0 gives hue 0 (gray among them: its
// numerators are 0, the divisors are kept from 0).
void BgrToHlsVector(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables*) {
    const DF df;
    const VF one = hn::Set(df, 1.0f);
    ForwardRows<4>(first, end, bgr, space, BgrToHls8, [&](V32 b, V32 g, V32 r) {
        const VF bf = hn::ConvertTo(df, b), gf = hn::ConvertTo(df, g), rf = hn::ConvertTo(df, r);
        const VF high = hn::Max(hn::Max(rf, gf), bf);
        const VF low = hn::Min(hn::Min(rf, gf), bf);
        const VF spread = hn::Sub(high, low);
        const VF both = hn::Add(high, low);
        const VF lightness = hn::Floor(hn::Mul(both, hn::Set(df, 0.5f)));
        const VF sum = hn::IfThenElse(hn::Gt(lightness, hn::Set(df, 128.0f)), hn::Sub(hn::Set(df, 510.0f), both), both);
        const VF saturation = Quotient(hn::Mul(hn::Set(df, 100.0f), spread), hn::Max(sum, one));
        const auto highIsRed = hn::Eq(high, rf);
        const auto highIsGreen = hn::AndNot(highIsRed, hn::Eq(high, gf));
        const VF difference =
            hn::IfThenElse(highIsRed, hn::Sub(gf, bf), hn::IfThenElse(highIsGreen, hn::Sub(bf, rf), hn::Sub(rf, gf)));
        const VF start = hn::IfThenElse(highIsRed, hn::Zero(df),
                                        hn::IfThenElse(highIsGreen, hn::Set(df, 120.0f), hn::Set(df, 240.0f)));
        VF hue = hn::Add(start, Quotient(hn::Mul(hn::Set(df, 60.0f), difference), hn::Max(spread, one)));
        hue = hn::IfThenElse(hn::Lt(hue, hn::Zero(df)), hn::Add(hue, hn::Set(df, 360.0f)), hue);
        hue = hn::IfThenElseZero(hn::Gt(saturation, hn::Zero(df)), hue);
        const V32 hueBits = NearestBits(hue);
        return std::array<V32, 4>{LowBytes(hueBits), LowBytes(hn::ShiftRight<8>(hueBits)),
                                  LowBytes(NearestBits(lightness)), LowBytes(NearestBits(saturation))};
    });
}

// YCrCb: Y = (29900 R + 58700 G + 11400 B + 50000) / 100000, every term a
// multiple of 100, so (299 R + 587 G + 114 B + 500) / 1000. Cr and Cb are
// over 100000, truncated toward zero and limited to -128..127 (only pure
// blue's Cb reaches 128). Their numerators stay below 2^24 in magnitude, so
// they and their 32nds (coefficients over 32) are exact in floats; n / 100000
// is (n / 32) / 3125, each truncated, and the second quotient is the
// truncated product with 1 / 3125 raised by 2^-22 of itself: enough to lift
// every multiple of 3125 over its rounding, too little to lift any other
// numerator up to 400000 in magnitude to the next integer.
constexpr float kChromaReciprocal = (1.0f / 3125) * (1.0f + 1.0f / 4194304);

void BgrToYcrcbVector(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables*) {
    const DF df;
    const auto weighted = [df](float constant, float k0, VF x0, float k1, VF x1, float k2, VF x2) {
        return hn::MulAdd(hn::Set(df, k2), x2,
                          hn::MulAdd(hn::Set(df, k1), x1, hn::MulAdd(hn::Set(df, k0), x0, hn::Set(df, constant))));
    };
    const auto difference = [&](VF thirtySeconds) {
        const VF quotient = hn::Trunc(hn::Mul(hn::Trunc(thirtySeconds), hn::Set(df, kChromaReciprocal)));
        return LowBytes(NearestBits(hn::Min(quotient, hn::Set(df, 127.0f))));
    };
    ForwardRows<3>(first, end, bgr, space, BgrToYcrcb8, [&](V32 b, V32 g, V32 r) {
        const VF bf = hn::ConvertTo(df, b), gf = hn::ConvertTo(df, g), rf = hn::ConvertTo(df, r);
        const V32 y = NearestBits(FlooredQuotientBeforeRounding(weighted(500, 299, rf, 587, gf, 114, bf), 1.0f / 1000));
        const V32 cr = difference(weighted(50000.0f / 32, 50000.0f / 32, rf, -41869.0f / 32, gf, -8131.0f / 32, bf));
        const V32 cb = difference(weighted(50000.0f / 32, 50000.0f / 32, bf, -16874.0f / 32, rf, -33126.0f / 32, gf));
        return std::array<V32, 3>{LowBytes(y), cr, cb};
    });
}

// XYZ: each row of millionth coefficients + 1/2, floored over 10^6 and
// limited to 255. The sums stay below 2^29; 10^6 = 64 x 15625, and flooring
// by 64 first leaves numerators below 2^23.
void BgrToXyzVector(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables*) {
    const D32 d;
    const DF df;
    const auto row = [&](int32_t kr, int32_t kg, int32_t kb, V32 r, V32 g, V32 b) {
        const V32 sum = hn::Add(
            hn::Add(hn::Add(hn::Mul(hn::Set(d, kr), r), hn::Mul(hn::Set(d, kg), g)), hn::Mul(hn::Set(d, kb), b)),
            hn::Set(d, 500000));
        const auto quotient = FlooredQuotientBeforeRounding(hn::ConvertTo(df, hn::ShiftRight<6>(sum)), 1.0f / 15625);
        return LowBytes(NearestBits(hn::Min(quotient, hn::Set(df, 255.0f))));
    };
    ForwardRows<3>(first, end, bgr, space, BgrToXyz8, [&](V32 b, V32 g, V32 r) {
        return std::array<V32, 3>{row(412453, 357580, 180423, r, g, b), row(212671, 715160, 72169, r, g, b),
                                  row(19334, 119193, 950227, r, g, b)};
    });
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace

FastSpaceConverters8 ConvertersOfTarget() {
    FastSpaceConverters8 converters{};
#if HWY_TARGET != HWY_SCALAR
    converters.forward[ColorSpaceHsv] = BgrToHsvVector;
    converters.forward[ColorSpaceHls] = BgrToHlsVector;
    converters.forward[ColorSpaceYcrcb] = BgrToYcrcbVector;
    converters.forward[ColorSpaceXyz] = BgrToXyzVector;
#endif
    return converters;
}

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {
#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(ConvertersOfTarget);
#endif

FastSpaceConverters8 ChooseFastSpaceConverters8() {
    FastSpaceConverters8 converters{};
    if (!FastPathsEnabled() || !SimdEnabled()) return converters;
#if defined(PXCOLOR_HAVE_HWY)
    const int32_t index = SimdDispatchIndex();
    converters =
        index < 0 ? HWY_DYNAMIC_DISPATCH(ConvertersOfTarget)() : HWY_DISPATCH_TABLE(ConvertersOfTarget)[index]();
#endif
    return converters;
}

}  // namespace px
#endif
