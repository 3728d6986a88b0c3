// SIMD forms of the conversion engine's 8-bit converters: forward to HSV,
// HLS, YCrCb, XYZ and both L*a*b* forms, and back from HSV and table-driven
// L*a*b*.
// With Highway (PXCOLOR_HAVE_HWY) this file is compiled once per instruction
// set: foreach_target.h includes it again for each, the kernels live in
// HWY_NAMESPACE, and the part under HWY_ONCE picks them for the processor
// (or the instruction set a test forces, platform/SimdKernels.h).
//
// The kernels take whole vectors of pixels, each channel widened to 32-bit
// lanes (doubles or floats where the formulas are in floating point); the
// last pixels of a run that fill no vector go through the plain row
// converter. Integer quotients are taken as float quotients or through
// float reciprocals, each exact for every numerator and divisor its formula
// gives (ColorLanesTest checks them all).
#include "Common/ClrSpc_hwy.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "Common/ColorSpaceEngine.h"
#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/ClrSpc_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>
// Highway's vector math, once highway.h is in.
#include <hwy/contrib/math/math-inl.h>

#include "Common/ColorLanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using namespace lanes;  // the lane helpers of ColorLanes-inl.h

// A vector of one lane cannot be cut into quarters (ColorLanes-inl.h): the
// one-lane target keeps the plain converters.
#if HWY_TARGET != HWY_SCALAR

using PlainForward8 = void (*)(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);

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
struct HsvLanes {
    V32 hue, saturation, value;  // 0 to 360, 0 to 100, 0 to 255
};

HWY_INLINE HsvLanes HsvOf(V32 b, V32 g, V32 r) {
    const DF df;
    const D32 d;
    const VF one = hn::Set(df, 1.0f);
    const V32 bits = hn::Set(d, 0x3FFFFF);  // the integer in NearestBits' lanes, for 0 <= t < 2^22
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
    const VF hue = hn::Add(start, Quotient(hn::Mul(hn::Set(df, 120.0f), rising), hn::Max(pair, one)));
    return {hn::And(NearestBits(hue), bits), hn::And(NearestBits(saturation), bits), hn::Max(hn::Max(r, g), b)};
}

void BgrToHsvVector(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables*) {
    ForwardRows<4>(first, end, bgr, space, BgrToHsv8, [&](V32 b, V32 g, V32 r) {
        const HsvLanes hsv = HsvOf(b, g, r);
        return std::array<V32, 4>{LowBytes(hsv.hue), hn::ShiftRight<8>(hsv.hue), hsv.saturation, hsv.value};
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

// ---- Back from HSV and HLS --------------------------------------------------------

using PlainInverse8 = void (*)(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);

// Pixels first to end - 1 of a hue space (hue in two bytes, then two byte
// fields), N at a time: `kernel(hue, second, third)` answers blue, green, red
// for a quarter of them, lanes whose low bytes are the samples. Vectors with a
// hue above 360 (which no forward conversion gives) and the last pixels go
// through `plain`.
template <class Kernel>
HWY_INLINE void HueInverseRows(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space, PlainInverse8 plain,
                               const Kernel& kernel) {
    const D8 d8;
    const D32 d;
    const auto lanes = static_cast<int32_t>(hn::Lanes(d8));
    const V32 circle = hn::Set(d, 360);
    int32_t i = first;
    for (; end - i >= lanes; i += lanes) {
        V8 hueLow, hueHigh, second8, third8;
        hn::LoadInterleaved4(d8, space + 4 * static_cast<size_t>(i), hueLow, hueHigh, second8, third8);
        const Quarters low = Widen(hueLow), high = Widen(hueHigh), second = Widen(second8), third = Widen(third8);
        Quarters hue;
        auto outside = hn::FirstN(d, 0);
        for (size_t k = 0; k < 4; ++k) {
            hue.lanes[k] = hn::Or(low.lanes[k], hn::ShiftLeft<8>(high.lanes[k]));
            outside = hn::Or(outside, hn::Gt(hue.lanes[k], circle));
        }
        if (!hn::AllFalse(d, outside)) {
            plain(i, i + lanes, bgr, space);
            continue;
        }
        Quarters channels[3];
        for (size_t k = 0; k < 4; ++k) {
            const auto out = kernel(hue.lanes[k], second.lanes[k], third.lanes[k]);
            for (size_t c = 0; c < 3; ++c) channels[c].lanes[k] = out[c];
        }
        hn::StoreInterleaved3(Narrow(channels[0]), Narrow(channels[1]), Narrow(channels[2]), d8,
                              bgr + 3 * static_cast<size_t>(i));
    }
    if (i < end) plain(i, end, bgr, space);
}

// trunc(n / 100) for |n| <= 39525 (saturations up to 255): floor(|n| x 5243 /
// 2^19) is floor(|n| / 100) while |n| stays below 43860, the sign put back.
HWY_INLINE V32 TruncatedHundredths(V32 n) {
    const D32 d;
    const V32 magnitude = hn::Abs(n);
    const V32 quotient = hn::ShiftRight<19>(hn::Mul(magnitude, hn::Set(d, 5243)));
    return hn::IfThenElse(hn::Lt(n, hn::Zero(d)), hn::Neg(quotient), quotient);
}

// HSV, as HsvToBgrPixel8 for hues 0 to 360: m = trunc((100 - S) V / 100); the
// sector's lowest channel is m, the ramp m + trunc((V - m) a / b) with
// a = h, b = 120 - h in the first half of the sector (h <= 60) and a = 120 - h,
// b = h in the second; V - m >= 0 for every saturation byte, so the quotient
// (below 2^16 over 60 to 120) truncates as a float quotient does. Saturation 0
// needs no case of its own: m = V makes all three channels V.
HWY_INLINE std::array<V32, 3> BgrOfHsv(V32 hue, V32 saturation, V32 value) {
    const D32 d;
    const DF df;
    const V32 third = hn::Set(d, 120), twoThirds = hn::Set(d, 240);
    // Le for signed lanes is not in every Highway: x <= c as c + 1 > x.
    const V32 pastThird = hn::Set(d, 121), pastTwoThirds = hn::Set(d, 241), pastSixth = hn::Set(d, 61);
    const V32 low = TruncatedHundredths(hn::Mul(hn::Sub(hn::Set(d, 100), saturation), value));
    const V32 span = hn::Sub(value, low);
    const auto inFirst = hn::Lt(hue, pastThird);
    const auto inSecond = hn::AndNot(inFirst, hn::Lt(hue, pastTwoThirds));
    const V32 start = hn::IfThenElse(inFirst, hn::Zero(d), hn::IfThenElse(inSecond, third, twoThirds));
    const V32 h = hn::Sub(hue, start);
    const V32 rest = hn::Sub(third, h);
    const auto rising = hn::Lt(h, pastSixth);
    const V32 numerator = hn::Mul(span, hn::IfThenElse(rising, h, rest));
    const V32 divisor = hn::IfThenElse(rising, rest, h);
    const V32 ramp = hn::Add(low, hn::ConvertTo(d, hn::Div(hn::ConvertTo(df, numerator), hn::ConvertTo(df, divisor))));
    const V32 lead = hn::IfThenElse(rising, value, ramp);    // the sector's first channel
    const V32 follow = hn::IfThenElse(rising, ramp, value);  // and the one after it
    // Sectors: blue low, red leads, green follows; red low, green leads,
    // blue follows; green low, blue leads, red follows.
    const V32 blue = hn::IfThenElse(inFirst, low, hn::IfThenElse(inSecond, follow, lead));
    const V32 green = hn::IfThenElse(inFirst, follow, hn::IfThenElse(inSecond, lead, low));
    const V32 red = hn::IfThenElse(inFirst, lead, hn::IfThenElse(inSecond, low, follow));
    return {blue, green, red};
}

void HsvToBgrVector(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space, const LabTables*) {
    HueInverseRows(first, end, bgr, space, HsvToBgr8, BgrOfHsv);
}

// YCrCb: Y = (29900 R + 58700 G + 11400 B + 50000) / 100000, every term a
// multiple of 100, so (299 R + 587 G + 114 B + 500) / 1000; Cr and Cb over
// 100000, truncated toward zero and limited to -128..127. All in 16-bit
// lanes, exact (ColorLanesTest proves each step over every color):
// - Y: the estimate e = (77 R + 150 G + 29 B + 128) >> 8 is within one of the
//   quotient, so the remainder S - 1000 e of the numerator S lies between
//   -1000 and 2000 and is the same taken modulo 2^16; e moves by one where it
//   falls outside 0..999.
// - Cr and Cb: each pair of negative coefficients sums to 50000, so the
//   numerators are 50000 u + c v, with u = R + 1 - G, v = G - B, c = 8131
//   for Cr and u = B + 1 - G, v = G - R, c = 16874 for Cb. Their floored
//   quotient floor(u / 2 + c v / 100000) is that of u / 2 + c' v / 2^16 / 4
//   with c' = 21315 (Cr; over 2^18 in all), and of u / 2 + c' v / 2^16 / 2
//   with c' = 22117 (Cb; over 2^17): the product's high half, floored, plus
//   2 u or u, shifted down by 2 or 1. Truncation adds one to a negative
//   quotient unless the numerator is a multiple of 100000, which for these
//   pairs is u even and v = 0.
using VI16 = hn::Vec<DI16>;
using VU16 = hn::Vec<D16>;

// A vector the compiler cannot see the value of: GCC makes a product with a
// constant vector shifts and adds, several operations for one multiply.
template <class V>
HWY_INLINE V Opaque(V v) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3 && defined(__GNUC__)
    asm("" : "+v"(v.raw));
#endif
    return v;
}

template <int kShift>
HWY_INLINE VI16 ChromaLanes(VI16 u, VI16 v, VI16 coefficient) {
    const DI16 d;
    const VI16 floored = hn::ShiftRight<kShift>(hn::Add(hn::MulHigh(v, coefficient), hn::ShiftLeft<kShift - 1>(u)));
    const auto multiple = hn::Eq(hn::Or(hn::And(u, hn::Set(d, 1)), v), hn::Zero(d));
    const VI16 truncated = hn::Sub(floored, hn::VecFromMask(d, hn::AndNot(multiple, hn::Lt(floored, hn::Zero(d)))));
    return hn::Min(truncated, hn::Set(d, 127));
}

// The luma's multipliers, made once a call.
struct LumaFactors {
    VU16 estimate[3];   // red, green, blue of the estimate
    VU16 numerator[3];  // and of the numerator
    VU16 thousand;
};

HWY_INLINE VI16 LumaLanes(const LumaFactors& k, VI16 b, VI16 g, VI16 r) {
    const D16 du;
    const DI16 d;
    const VU16 bu = hn::BitCast(du, b), gu = hn::BitCast(du, g), ru = hn::BitCast(du, r);
    const VU16 estimate = hn::ShiftRight<8>(hn::Add(hn::Add(hn::Mul(ru, k.estimate[0]), hn::Mul(gu, k.estimate[1])),
                                                    hn::Add(hn::Mul(bu, k.estimate[2]), hn::Set(du, 128))));
    const VU16 numerator = hn::Add(hn::Add(hn::Mul(ru, k.numerator[0]), hn::Mul(gu, k.numerator[1])),
                                   hn::Add(hn::Mul(bu, k.numerator[2]), hn::Set(du, 500)));
    const VI16 remainder = hn::BitCast(d, hn::Sub(numerator, hn::Mul(estimate, k.thousand)));
    const VI16 low = hn::VecFromMask(d, hn::Lt(remainder, hn::Zero(d)));
    const VI16 high = hn::VecFromMask(d, hn::Gt(remainder, hn::Set(d, 999)));
    return hn::Sub(hn::Add(hn::BitCast(d, estimate), low), high);
}

void BgrToYcrcbVector(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables*) {
    const D8 d8;
    const D8Half dh;
    const D16 d16;
    const DI16 d;
    const auto opaque = [d16](uint16_t value) { return Opaque(hn::Set(d16, value)); };
    const LumaFactors luma{
        {opaque(77), opaque(150), opaque(29)}, {opaque(299), opaque(587), opaque(114)}, opaque(1000)};
    const VI16 redShare = hn::Set(d, 21315), blueShare = hn::Set(d, 22117);
    const VI16 one = hn::Set(d, 1);
    // Each half of a byte vector in pixel order, and both halves' low bytes back.
    const auto widen = [&](V8 v, bool upper) {
        return hn::BitCast(d, hn::PromoteTo(d16, upper ? hn::UpperHalf(dh, v) : hn::LowerHalf(dh, v)));
    };
    const auto bytes = [&](VI16 low, VI16 high) {
        return hn::ConcatEven(d8, hn::BitCast(d8, high), hn::BitCast(d8, low));
    };
    const auto lanes = static_cast<int32_t>(hn::Lanes(d8));
    int32_t i = first;
    for (; end - i >= lanes; i += lanes) {
        V8 blue, green, red;
        hn::LoadInterleaved3(d8, bgr + 3 * static_cast<size_t>(i), blue, green, red);
        VI16 y[2], cr[2], cb[2];
        for (int32_t half = 0; half < 2; ++half) {
            const VI16 b = widen(blue, half == 1), g = widen(green, half == 1), r = widen(red, half == 1);
            y[half] = LumaLanes(luma, b, g, r);
            cr[half] = ChromaLanes<2>(hn::Add(hn::Sub(r, g), one), hn::Sub(g, b), redShare);
            cb[half] = ChromaLanes<1>(hn::Add(hn::Sub(b, g), one), hn::Sub(g, r), blueShare);
        }
        hn::StoreInterleaved3(bytes(y[0], y[1]), bytes(cr[0], cr[1]), bytes(cb[0], cb[1]), d8,
                              space + 3 * static_cast<size_t>(i));
    }
    if (i < end) BgrToYcrcb8(i, end, bgr, space);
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

// ---- Table-driven L*a*b* ----------------------------------------------------------
// Both directions read the record's tables as the plain converters do, but
// take the matrix from its coefficients when its tables hold exactly the
// products CreateLabTables fills them with (checked once a call): the sums
// and their quotients come in vectors, the other tables are read a pixel at
// a time, in blocks of kLabBlock pixels. Other matrix tables keep the plain
// converters.

using D8Lanes = hn::Rebind<uint8_t, D32>;  // one byte for each 32-bit lane
constexpr int32_t kLabBlock = 256;
// Runs shorter than a block keep the plain converters: checking the tables
// (and, back, the table of L bytes) would cost them more than it saves.
constexpr int32_t kLabFewestPixels = kLabBlock;

// Entries 0 to entries - 1 of `table` are i x coefficient.
HWY_INLINE bool HoldsProducts(const int32_t* table, uint32_t entries, int32_t coefficient) {
    const D32 d;
    const auto lanes = static_cast<uint32_t>(hn::Lanes(d));
    V32 index = hn::Iota(d, 0);
    V32 differences = hn::Zero(d);
    uint32_t i = 0;
    for (; entries - i >= lanes; i += lanes) {
        differences = hn::Or(differences, hn::Xor(hn::LoadU(d, table + i), hn::Mul(index, hn::Set(d, coefficient))));
        index = hn::Add(index, hn::Set(d, static_cast<int32_t>(lanes)));
    }
    for (; i < entries; ++i) {
        if (table[i] != static_cast<int32_t>(i) * coefficient) return false;
    }
    return hn::AllTrue(d, hn::Eq(differences, hn::Zero(d)));
}

// n / d for 0 <= n < 2^31 and a fixed divisor d up to 2^20 with quotients
// below 2^22: the float estimate n x (1 / d) is off by less than 1 and is
// corrected by the integer remainder.
HWY_INLINE V32 ExactQuotient(V32 n, int32_t divisor) {
    const D32 d;
    const DF df;
    const VF estimate = hn::Floor(hn::Mul(hn::ConvertTo(df, n), hn::Set(df, 1.0f / static_cast<float>(divisor))));
    const V32 quotient = hn::Sub(NearestBits(estimate), hn::Set(d, 0x4B400000));
    const V32 rest = hn::Sub(n, hn::Mul(quotient, hn::Set(d, divisor)));
    return hn::Sub(hn::Add(quotient, hn::VecFromMask(d, hn::Lt(rest, hn::Zero(d)))),
                   hn::VecFromMask(d, hn::Gt(rest, hn::Set(d, divisor - 1))));
}

// n / d for 0 <= n < 2^31 and d one of white's sums: n x ceil(2^46 / d),
// shifted down by 46, in 64-bit products. With m = ceil(2^46 / d) and
// e = m d - 2^46 < d, the product is off from n / d x 2^46 by n e < 2^46 / d
// for every n below 2^46 / d^2 x d (above 3 x 10^9 for these d), so that it
// never reaches the next integer.
HWY_INLINE V32 WhiteQuotient(V32 n, uint32_t multiplier) {
    const D32 d;
    const DU32 du;
    const hn::Repartition<uint64_t, D8> du64;
    const auto m = hn::Set(du, multiplier);
    const auto numerators = hn::BitCast(du, n);
    const auto even = hn::MulEven(numerators, m);
    const auto odd = hn::MulEven(hn::BitCast(du, hn::ShiftRight<32>(hn::BitCast(du64, numerators))), m);
    return hn::BitCast(d, hn::Or(hn::ShiftRight<46>(even), hn::ShiftLeft<32>(hn::ShiftRight<46>(odd))));
}

constexpr uint32_t WhiteMultiplier(int32_t divisor) {
    return static_cast<uint32_t>(((uint64_t{1} << 46) + static_cast<uint64_t>(divisor) - 1) /
                                 static_cast<uint64_t>(divisor));
}

// The four quarters of a vector of bytes as 32-bit lanes, in pixel order.
HWY_INLINE Quarters WidenInOrder(V8 v) {
    const D8Half dh;
    const hn::Half<D8Half> dq;
    const D32 d;
    const auto low = hn::LowerHalf(dh, v);
    const auto high = hn::UpperHalf(dh, v);
    return {{hn::PromoteTo(d, hn::LowerHalf(dq, low)), hn::PromoteTo(d, hn::UpperHalf(dq, low)),
             hn::PromoteTo(d, hn::LowerHalf(dq, high)), hn::PromoteTo(d, hn::UpperHalf(dq, high))}};
}

HWY_INLINE V32 MatrixRow(const int32_t (&c)[3], V32 first, V32 second, V32 third) {
    const D32 d;
    return hn::Add(hn::Add(hn::Mul(hn::Set(d, c[0]), first), hn::Mul(hn::Set(d, c[1]), second)),
                   hn::Mul(hn::Set(d, c[2]), third));
}

bool ForwardMatrixIsProducts(const LabTables& t) {
    const int32_t* const tables[3][3] = {{t.xFromRed, t.xFromGreen, t.xFromBlue},
                                         {t.yFromRed, t.yFromGreen, t.yFromBlue},
                                         {t.zFromRed, t.zFromGreen, t.zFromBlue}};
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t column = 0; column < 3; ++column) {
            if (!HoldsProducts(tables[row][column], kMatrixEntries, kXyzFromRgb[row][column])) return false;
        }
    }
    return true;
}

bool InverseMatrixIsProducts(const LabTables& t) {
    const int32_t* const tables[3][3] = {{t.redFromX, t.redFromY, t.redFromZ},
                                         {t.greenFromX, t.greenFromY, t.greenFromZ},
                                         {t.blueFromX, t.blueFromY, t.blueFromZ}};
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t column = 0; column < 3; ++column) {
            const uint32_t entries = column == 2 ? kMatrixZEntries : kMatrixEntries;
            if (!HoldsProducts(tables[row][column], entries, kRgbFromXyz[row][column])) return false;
        }
    }
    return true;
}

constexpr uint32_t kWhiteMultipliers[3] = {WhiteMultiplier(kLabTableWhiteSums8[0]),
                                           WhiteMultiplier(kLabTableWhiteSums8[1]),
                                           WhiteMultiplier(kLabTableWhiteSums8[2])};

// Forward, as BgrToLabTablePixel8: the FTable indices X, Y, Z (the matrix
// sums over white's) of a block in vectors, then FTable, YToL and the
// difference tables a pixel at a time.
void BgrToLabTableVector(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables* tables) {
    const LabTables& t = *tables;
    const D32 d;
    const D8 d8;
    const auto lanes = static_cast<int32_t>(hn::Lanes(d8));
    const auto quarter = static_cast<int32_t>(hn::Lanes(d));
    const int32_t whole = first + (end - first) / lanes * lanes;
    if (whole - first >= kLabFewestPixels && ForwardMatrixIsProducts(t)) {
        const int32_t* const f = t.FTable;
        const int32_t* const yToL = t.YToL;
        const int32_t* const aFromDifference = t.AFromDifference;
        const int32_t* const bFromDifference = t.BFromDifference;
        HWY_ALIGN int32_t xk[kLabBlock], yk[kLabBlock], zk[kLabBlock];
        for (int32_t start = first; start < whole; start += kLabBlock) {
            const int32_t count = std::min(kLabBlock, whole - start);
            for (int32_t i = 0; i < count; i += lanes) {
                V8 blue, green, red;
                hn::LoadInterleaved3(d8, bgr + 3 * static_cast<size_t>(start + i), blue, green, red);
                const Quarters b = WidenInOrder(blue), g = WidenInOrder(green), r = WidenInOrder(red);
                for (int32_t k = 0; k < 4; ++k) {
                    const int32_t at = i + k * quarter;
                    const V32 rk = r.lanes[k], gk = g.lanes[k], bk = b.lanes[k];
                    hn::Store(WhiteQuotient(MatrixRow(kXyzFromRgb[0], rk, gk, bk), kWhiteMultipliers[0]), d, xk + at);
                    hn::Store(WhiteQuotient(MatrixRow(kXyzFromRgb[1], rk, gk, bk), kWhiteMultipliers[1]), d, yk + at);
                    hn::Store(WhiteQuotient(MatrixRow(kXyzFromRgb[2], rk, gk, bk), kWhiteMultipliers[2]), d, zk + at);
                }
            }
            uint8_t* out = space + 3 * static_cast<size_t>(start);
            for (int32_t i = 0; i < count; ++i, out += 3) {
                const int32_t fx = f[xk[i]], fy = f[yk[i]], fz = f[zk[i]];
                out[0] = static_cast<uint8_t>(yToL[yk[i]]);
                out[1] = static_cast<uint8_t>(aFromDifference[fx - fy]);
                out[2] = static_cast<uint8_t>(bFromDifference[fy - fz]);
            }
        }
        first = whole;
    }
    if (first < end) BgrToLabTable8(first, end, bgr, space, tables);
}

// Inverse, as LabTableToBgrPixel8: f(Y) and the Y index of each L byte once a
// call, then for a block the FInverse entries of X and Z a pixel at a time,
// then the X and Z indices and the three channels in vectors.
void LabTableToBgrVector(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space, const LabTables* tables) {
    const LabTables& t = *tables;
    const D32 d;
    const D8Lanes d8;
    const auto lanes = static_cast<int32_t>(hn::Lanes(d));
    const int32_t whole = first + (end - first) / lanes * lanes;
    if (whole - first >= kLabFewestPixels && InverseMatrixIsProducts(t)) {
        int32_t fyOfL[256], ykOfL[256];
        for (int32_t l = 0; l < 256; ++l) {
            const int32_t yv = t.LToY[std::min(l, kLabTableLMax8)];
            fyOfL[l] = t.FTable[yv];
            ykOfL[l] = yv * kLabTableWhite8[1] / kLabScale;
        }
        const int32_t* const fInverse = t.FInverse;
        HWY_ALIGN int32_t xv[kLabBlock], yk[kLabBlock], zv[kLabBlock];
        const V32 zero = hn::Zero(d);
        const V32 lastX = hn::Set(d, static_cast<int32_t>(kMatrixEntries - 1));
        const V32 lastZ = hn::Set(d, static_cast<int32_t>(kMatrixZEntries - 1));
        const V32 top = hn::Set(d, 255);
        const auto channel = [&](const int32_t(&c)[3], V32 x, V32 y, V32 z) {
            return hn::DemoteTo(d8, hn::Min(ExactQuotient(hn::Max(MatrixRow(c, x, y, z), zero), kMillion), top));
        };
        for (int32_t start = first; start < whole; start += kLabBlock) {
            const int32_t count = std::min(kLabBlock, whole - start);
            const uint8_t* in = space + 3 * static_cast<size_t>(start);
            for (int32_t i = 0; i < count; ++i, in += 3) {
                const int32_t fy = fyOfL[in[0]];
                xv[i] =
                    fInverse[std::min(std::max(fy + 20 * static_cast<int8_t>(in[1]), kFInverseFirst), kFInverseLast)];
                zv[i] =
                    fInverse[std::min(std::max(fy - 50 * static_cast<int8_t>(in[2]), kFInverseFirst), kFInverseLast)];
                yk[i] = ykOfL[in[0]];
            }
            for (int32_t i = 0; i < count; i += lanes) {
                const V32 x =
                    hn::Min(ExactQuotient(hn::Max(hn::Mul(hn::Load(d, xv + i), hn::Set(d, kLabTableWhite8[0])), zero),
                                          kLabScale),
                            lastX);
                const V32 y = hn::Load(d, yk + i);
                const V32 z =
                    hn::Min(ExactQuotient(hn::Max(hn::Mul(hn::Load(d, zv + i), hn::Set(d, kLabTableWhite8[2])), zero),
                                          kLabScale),
                            lastZ);
                hn::StoreInterleaved3(channel(kRgbFromXyz[2], x, y, z), channel(kRgbFromXyz[1], x, y, z),
                                      channel(kRgbFromXyz[0], x, y, z), d8, bgr + 3 * static_cast<size_t>(start + i));
            }
        }
        first = whole;
    }
    if (first < end) LabTableToBgr8(first, end, bgr, space, tables);
}

// ---- Floating-point L*a*b* ---------------------------------------------------------
// BgrToLabPixel8 in floats: X, Y, Z relative to white, the power t^0.333333
// as Exp(0.333333 Log t) from Highway's vector math, L, a and b. Each of
// those lies within 6e-4 of the pixel function's double (a, with 500 times
// two companded values, moves most: their floats are within 5.5e-7, from the
// float roundings of t and Log's 4 and Exp's 1 units in the last place); a
// pixel is converted again by BgrToLabPixel8 where L, a or b lies within
// kStepMargin of an integer, where truncation could go the other way, or one
// of X, Y, Z lies within kBranchMargin of the end of the linear range.

constexpr float kStepMargin = 1e-3f;
constexpr float kBranchMargin = 1e-6f;

HWY_INLINE VF MatrixRowFloat(const int32_t (&c)[3], VF red, VF green, VF blue) {
    const DF df;
    return hn::MulAdd(hn::Set(df, static_cast<float>(Coefficient(c[2]))), blue,
                      hn::MulAdd(hn::Set(df, static_cast<float>(Coefficient(c[1]))), green,
                                 hn::Mul(hn::Set(df, static_cast<float>(Coefficient(c[0]))), red)));
}

// f(t), and whether t lies too near the end of the linear range to tell.
HWY_INLINE VF CompandLanes(VF t, hn::Mask<DF>& unsure) {
    const DF df;
    const VF below = hn::Set(df, static_cast<float>(kLinearBelow));
    unsure = hn::Or(unsure, hn::Lt(hn::Abs(hn::Sub(t, below)), hn::Set(df, kBranchMargin)));
    const VF power = hn::Exp(df, hn::Mul(hn::Set(df, static_cast<float>(kCubeRoot)), hn::Log(df, t)));
    const VF line =
        hn::MulAdd(hn::Set(df, static_cast<float>(kLinearSlope)), t, hn::Set(df, static_cast<float>(kLinearOffset)));
    return hn::IfThenElse(hn::Gt(t, below), power, line);
}

// Whether v lies within kStepMargin of a step of its truncation: of an
// integer other than 0 (between -1 and 1 it truncates to 0 throughout).
HWY_INLINE hn::Mask<DF> NearStep(VF v) {
    const DF df;
    const VF fraction = hn::Abs(hn::Sub(v, hn::Trunc(v)));
    const auto above = hn::And(hn::Lt(fraction, hn::Set(df, kStepMargin)), hn::Ge(hn::Abs(v), hn::Set(df, 1.0f)));
    return hn::Or(above, hn::Gt(fraction, hn::Set(df, 1.0f - kStepMargin)));
}

void BgrToLabVector(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables*) {
    const D32 d;
    const D8Lanes d8;
    const DF df;
    const LabScales& s = kLabScales8;
    const auto lanes = static_cast<int32_t>(hn::Lanes(d));
    const auto bytes = [&](VF v) { return hn::DemoteTo(d8, LowBytes(NearestBits(hn::Trunc(v)))); };
    int32_t i = first;
    for (; end - i >= lanes; i += lanes) {
        hn::Vec<D8Lanes> blue8, green8, red8;
        hn::LoadInterleaved3(d8, bgr + 3 * static_cast<size_t>(i), blue8, green8, red8);
        const VF red = hn::ConvertTo(df, hn::PromoteTo(d, red8));
        const VF green = hn::ConvertTo(df, hn::PromoteTo(d, green8));
        const VF blue = hn::ConvertTo(df, hn::PromoteTo(d, blue8));
        const VF x =
            hn::Mul(MatrixRowFloat(kXyzFromRgb[0], red, green, blue), hn::Set(df, static_cast<float>(1 / s.whiteX)));
        const VF y =
            hn::Mul(MatrixRowFloat(kXyzFromRgb[1], red, green, blue), hn::Set(df, static_cast<float>(1 / s.whiteY)));
        const VF z =
            hn::Mul(MatrixRowFloat(kXyzFromRgb[2], red, green, blue), hn::Set(df, static_cast<float>(1 / s.whiteZ)));
        auto unsure = hn::FirstN(df, 0);
        const VF fx = CompandLanes(x, unsure), fy = CompandLanes(y, unsure), fz = CompandLanes(z, unsure);
        const VF curved = hn::MulAdd(hn::Set(df, static_cast<float>(s.lSlope)), fy,
                                     hn::Set(df, static_cast<float>(s.lRounding - s.lOffset)));
        const VF linear =
            hn::MulAdd(hn::Set(df, static_cast<float>(s.lLinear)), y, hn::Set(df, static_cast<float>(s.lRounding)));
        const VF l = hn::IfThenElse(hn::Gt(y, hn::Set(df, static_cast<float>(kLinearBelow))), curved, linear);
        const VF a = hn::Mul(hn::Set(df, static_cast<float>(s.aScale)), hn::Sub(fx, fy));
        const VF b = hn::Mul(hn::Set(df, static_cast<float>(s.bScale)), hn::Sub(fy, fz));
        unsure = hn::Or(unsure, hn::Or(NearStep(l), hn::Or(NearStep(a), NearStep(b))));
        uint8_t* out = space + 3 * static_cast<size_t>(i);
        hn::StoreInterleaved3(bytes(l), bytes(a), bytes(b), d8, out);
        if (hn::AllFalse(df, unsure)) continue;
        uint8_t bits[8] = {};
        hn::StoreMaskBits(df, unsure, bits);
        for (int32_t k = 0; k < lanes; ++k) {
            if (((bits[k / 8] >> (k % 8)) & 1) == 0) continue;
            const uint8_t* in = bgr + 3 * static_cast<size_t>(i + k);
            const Lab exact = BgrToLabPixel8(Rgb{in[2], in[1], in[0]});
            out[3 * k] = static_cast<uint8_t>(exact.l);
            out[3 * k + 1] = static_cast<uint8_t>(exact.a);
            out[3 * k + 2] = static_cast<uint8_t>(exact.b);
        }
    }
    if (i < end) BgrToLab8(i, end, bgr, space);
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace

FastSpaceConverters8 ConvertersOfTarget() {
    FastSpaceConverters8 converters{};
#if HWY_TARGET != HWY_SCALAR
    converters.forward[ColorSpaceHsv] = BgrToHsvVector;
    converters.forward[ColorSpaceHls] = BgrToHlsVector;
    converters.inverse[ColorSpaceHsv] = HsvToBgrVector;
    converters.forward[ColorSpaceYcrcb] = BgrToYcrcbVector;
    converters.forward[ColorSpaceXyz] = BgrToXyzVector;
    converters.forward[ColorSpaceLabTable] = BgrToLabTableVector;
    converters.inverse[ColorSpaceLabTable] = LabTableToBgrVector;
    converters.forward[ColorSpaceLab] = BgrToLabVector;
#endif
    return converters;
}

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

PX_CHOOSE_FAST_KERNELS(FastSpaceConverters8, ChooseFastSpaceConverters8, ConvertersOfTarget)

}  // namespace px
#endif
