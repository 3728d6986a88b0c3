// Hue rotation and saturation rows in SIMD, in the hue family's models (see
// HUESAT.cpp for the formulas). With Highway (PXCOLOR_HAVE_HWY) this file is
// compiled once per instruction set: foreach_target.h includes it again for
// each, and the part compiled once picks the kernels for the processor.
//
// Byte rows are widened to 32-bit lanes and computed in floats, whose
// truncated quotients equal the plain integer quotients for every numerator
// and divisor the formulas give (HUESATTest checks each of them); word rows
// are computed in doubles, the same operations in the same order where the
// plain formulas use doubles, and exact quotients of integers below 2^31
// where they divide integers.
#include "Common/HUESAT_hwy.h"

#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/HUESAT_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "Common/ColorLanes-inl.h"
#include "platform/ColorVectors-inl.h"

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using namespace lanes;  // the lane helpers of ColorLanes-inl.h

// A vector of one lane cannot be cut into quarters: the one-lane target
// keeps the pixel functions.
#if HWY_TARGET != HWY_SCALAR

using MaskF = hn::Mask<DF>;

// The channels of a hue within its third of the circle: one channel is the
// smallest, `least`; of the other two, the one leading the third is the
// largest, `value`, in the first half and `mid` in the second, and the one
// after it the other way round. Thirds lead with red, green, blue.
struct SectorMasks {
    MaskF third0, third1, third2, firstHalf;
};

template <class V, class M>
HWY_INLINE void SectorChannels(const M& s, V value, V least, V mid, V& blue, V& green, V& red) {
    const auto redIsValue = hn::Or(hn::And(s.third0, s.firstHalf), hn::AndNot(s.firstHalf, s.third2));
    const auto greenIsValue = hn::Or(hn::AndNot(s.firstHalf, s.third0), hn::And(s.third1, s.firstHalf));
    const auto blueIsValue = hn::Or(hn::AndNot(s.firstHalf, s.third1), hn::And(s.third2, s.firstHalf));
    red = hn::IfThenElse(s.third1, least, hn::IfThenElse(redIsValue, value, mid));
    green = hn::IfThenElse(s.third2, least, hn::IfThenElse(greenIsValue, value, mid));
    blue = hn::IfThenElse(s.third0, least, hn::IfThenElse(blueIsValue, value, mid));
}

// Whole vectors of byte pixels, each channel widened to quarters of 32-bit
// lanes: `lanes(blue, green, red)` changes one quarter's in place.
template <class Lanes>
HWY_INLINE size_t MapByteQuarters(uint8_t* samples, int32_t samplesPerPixel, size_t count, const Lanes& lanes) {
    return MapColorVectors(
        samples, samplesPerPixel,
        count, [&](auto, V8& blue, V8& green, V8& red) HWY_ATTR __attribute__((always_inline)) {
            Quarters b = Widen(blue), g = Widen(green), r = Widen(red);
            lanes(b.lanes[0], g.lanes[0], r.lanes[0]);
            lanes(b.lanes[1], g.lanes[1], r.lanes[1]);
            lanes(b.lanes[2], g.lanes[2], r.lanes[2]);
            lanes(b.lanes[3], g.lanes[3], r.lanes[3]);
            blue = Narrow(b);
            green = Narrow(g);
            red = Narrow(r);
        });
}

// ---- Byte hue ------------------------------------------------------------------------

// RotateHuePixel8 on one quarter's lanes: the byte hue (the middle channel's
// share in units of 120 x 256 over the two channels above the minimum, plus
// its third's offset, over 360), rotated by `steps` 0 to 255, and back
// through the sector of (hue x 360) >> 8 degrees with the smallest channel
// (255 - S) V / 255. Gray keeps its channels.
HWY_INLINE void RotateHueLanes(V32 steps, V32& b, V32& g, V32& r) {
    const D32 d;
    const DF df;
    const VF one = hn::Set(df, 1.0f);
    const VF bf = hn::ConvertTo(df, b), gf = hn::ConvertTo(df, g), rf = hn::ConvertTo(df, r);
    const VF high = hn::Max(hn::Max(rf, gf), bf);
    const VF low = hn::Min(hn::Min(rf, gf), bf);
    const VF spread = hn::Sub(high, low);
    const auto lowIsBlue = hn::Eq(low, bf);
    const auto lowIsRed = hn::AndNot(lowIsBlue, hn::Eq(low, rf));
    const VF rising = hn::Sub(hn::IfThenElse(lowIsBlue, gf, hn::IfThenElse(lowIsRed, bf, rf)), low);
    const VF pair = hn::NegMulAdd(hn::Set(df, 3.0f), low, hn::Add(hn::Add(rf, gf), bf));
    const VF share = Quotient(hn::Mul(hn::Set(df, 30720.0f), rising), hn::Max(pair, one));
    const VF offset = hn::IfThenElse(lowIsBlue, hn::Set(df, 180.0f),
                                     hn::IfThenElse(lowIsRed, hn::Set(df, 30900.0f), hn::Set(df, 61620.0f)));
    const V32 hue =
        hn::And(hn::Add(NearestBits(FlooredQuotientBeforeRounding(hn::Add(share, offset), 1.0f / 360)), steps),
                hn::Set(d, 255));
    const VF saturation = Quotient(hn::Mul(hn::Set(df, 255.0f), spread), hn::Max(high, one));

    const VF least =
        Nearest(FlooredQuotientBeforeRounding(hn::Mul(hn::Sub(hn::Set(df, 255.0f), saturation), high), 1.0f / 255));
    const V32 h = hn::ShiftRight<8>(hn::Mul(hue, hn::Set(d, 360)));
    const auto third0 = hn::Lt(h, hn::Set(d, 121));
    const auto third2 = hn::Gt(h, hn::Set(d, 240));
    const V32 within =
        hn::Sub(h, hn::IfThenElse(third0, hn::Zero(d), hn::IfThenElse(third2, hn::Set(d, 240), hn::Set(d, 120))));
    const auto firstHalf = hn::Lt(within, hn::Set(d, 61));
    const VF rise = hn::ConvertTo(df, hn::IfThenElse(firstHalf, within, hn::Sub(hn::Set(d, 120), within)));
    const VF mid = hn::Add(least, Quotient(hn::Mul(hn::Sub(high, least), rise), hn::Sub(hn::Set(df, 120.0f), rise)));
    const SectorMasks s{hn::RebindMask(df, third0), hn::Not(hn::RebindMask(df, hn::Or(third0, third2))),
                        hn::RebindMask(df, third2), hn::RebindMask(df, firstHalf)};
    VF blue, green, red;
    SectorChannels(s, high, least, mid, blue, green, red);
    const auto gray = hn::RebindMask(d, hn::Eq(spread, hn::Zero(df)));
    b = hn::IfThenElse(gray, b, LowBytes(NearestBits(blue)));
    g = hn::IfThenElse(gray, g, LowBytes(NearestBits(green)));
    r = hn::IfThenElse(gray, r, LowBytes(NearestBits(red)));
}

size_t RotateHueRow8(int64_t shift, uint8_t* samples, int32_t samplesPerPixel, size_t count) {
    const V32 steps = hn::Set(D32(), static_cast<int32_t>(shift & 255));
    return MapByteQuarters(samples, samplesPerPixel, count,
                           [&](V32& b, V32& g, V32& r) HWY_ATTR { RotateHueLanes(steps, b, g, r); });
}

// ---- Byte saturation -------------------------------------------------------------------

// One HLS channel of ChangeSaturationPixel8 at byte hue h (wrapped once): up
// from m1 to m2 over the first sixth, m2 to the half, down to m1 by two
// thirds, each ramp 6 (m2 - m1) x steps / 255 and limited to 255. kTurn is
// the hue's offset from the pixel's (+85, 0, -85), which tells the one wrap
// it can need.
template <int kTurn>
HWY_INLINE VF HlsChannelLanes(VF m1, VF m2, VF h) {
    const DF df;
    const VF top = hn::Set(df, 255.0f);
    if constexpr (kTurn > 0) h = hn::IfThenElse(hn::Gt(h, top), hn::Sub(h, top), h);
    if constexpr (kTurn < 0) h = hn::IfThenElse(hn::Lt(h, hn::Zero(df)), hn::Add(h, top), h);
    const VF steps = hn::IfThenElse(hn::Lt(h, hn::Set(df, 42.0f)), h, hn::Sub(hn::Set(df, 170.0f), h));
    const VF ramp = hn::Min(hn::Add(m1, Nearest(FlooredQuotientBeforeRounding(
                                            hn::Mul(hn::Mul(hn::Set(df, 6.0f), hn::Sub(m2, m1)), steps), 1.0f / 255))),
                            top);
    const VF flat = hn::IfThenElse(hn::Lt(h, hn::Set(df, 127.0f)), m2, m1);
    const auto rising = hn::Lt(h, hn::Set(df, 42.0f));
    const auto falling = hn::And(hn::Not(hn::Lt(h, hn::Set(df, 127.0f))), hn::Lt(h, hn::Set(df, 170.0f)));
    return hn::IfThenElse(hn::Or(rising, falling), ramp, flat);
}

// ChangeSaturationPixel8 on one quarter's lanes: the byte HLS model's
// saturation (over max + min, or over 510 - max - min above L = 127) and hue
// (the largest channel's sector, 255 (x - y) / (6 (max - min)) truncated),
// the saturation changed by S x factor / 256 (floored) and limited, and back.
// A saturation of 0 gives gray at L.
HWY_INLINE void ChangeSaturationLanes(V32 factor, V32& b, V32& g, V32& r) {
    const D32 d;
    const DF df;
    const VF one = hn::Set(df, 1.0f);
    const VF top = hn::Set(df, 255.0f);
    const VF bf = hn::ConvertTo(df, b), gf = hn::ConvertTo(df, g), rf = hn::ConvertTo(df, r);
    const VF high = hn::Max(hn::Max(rf, gf), bf);
    const VF low = hn::Min(hn::Min(rf, gf), bf);
    const VF spread = hn::Sub(high, low);
    const VF both = hn::Add(high, low);
    const VF lightness = hn::Floor(hn::Mul(both, hn::Set(df, 0.5f)));
    const VF sum = hn::IfThenElse(hn::Gt(lightness, hn::Set(df, 127.0f)), hn::Sub(hn::Set(df, 510.0f), both), both);
    const VF saturation = Quotient(hn::Mul(top, spread), hn::Max(sum, one));
    const auto highIsRed = hn::Eq(high, rf);
    const auto highIsGreen = hn::AndNot(highIsRed, hn::Eq(high, gf));
    const VF difference =
        hn::IfThenElse(highIsRed, hn::Sub(gf, bf), hn::IfThenElse(highIsGreen, hn::Sub(bf, rf), hn::Sub(rf, gf)));
    const VF start =
        hn::IfThenElse(highIsRed, hn::Zero(df), hn::IfThenElse(highIsGreen, hn::Set(df, 85.0f), hn::Set(df, 170.0f)));
    VF hue = hn::Add(start, Quotient(hn::Mul(top, difference), hn::Max(hn::Mul(hn::Set(df, 6.0f), spread), one)));
    hue = hn::IfThenElse(hn::Lt(hue, hn::Zero(df)), hn::Add(hue, top), hue);

    // The change in integers: the shift floors, as the pixel function's.
    const V32 s = hn::Sub(NearestBits(saturation), hn::Set(d, 0x4B400000));
    const V32 changed =
        hn::Min(hn::Max(hn::Add(s, hn::ShiftRight<8>(hn::Mul(s, factor))), hn::Zero(d)), hn::Set(d, 255));
    const VF sf = hn::ConvertTo(df, changed);

    // m2: (S + 255) L / 255 up to L = 127, else S + L - S L / 255; one quotient.
    const auto lighter = hn::Gt(lightness, hn::Set(df, 127.0f));
    const VF part = Nearest(
        FlooredQuotientBeforeRounding(hn::Mul(hn::IfThenElse(lighter, sf, hn::Add(sf, top)), lightness), 1.0f / 255));
    const VF m2 = hn::Min(hn::IfThenElse(lighter, hn::Sub(hn::Add(sf, lightness), part), part), top);
    const VF m1 = hn::Sub(hn::Add(lightness, lightness), m2);
    const VF third = hn::Set(df, 85.0f);
    const auto gray = hn::Eq(sf, hn::Zero(df));
    r = LowBytes(NearestBits(hn::IfThenElse(gray, lightness, HlsChannelLanes<1>(m1, m2, hn::Add(hue, third)))));
    g = LowBytes(NearestBits(hn::IfThenElse(gray, lightness, HlsChannelLanes<0>(m1, m2, hue))));
    b = LowBytes(NearestBits(hn::IfThenElse(gray, lightness, HlsChannelLanes<-1>(m1, m2, hn::Sub(hue, third)))));
}

size_t ChangeSaturationRow8(int64_t factor, uint8_t* samples, int32_t samplesPerPixel, size_t count) {
    const V32 f = hn::Set(D32(), static_cast<int32_t>(factor));
    return MapByteQuarters(samples, samplesPerPixel, count,
                           [&](V32& b, V32& g, V32& r) HWY_ATTR { ChangeSaturationLanes(f, b, g, r); });
}

// ---- Word hue --------------------------------------------------------------------------

// A vector of words holds N pixels' channels, widened to doubles as four
// vectors of N / 4 lanes in pixel order.
using DW = hn::ScalableTag<uint16_t>;
using DWHalf = hn::Half<DW>;
using DI = hn::Rebind<int32_t, DWHalf>;
using DIHalf = hn::Half<DI>;
using DD = hn::Rebind<double, DIHalf>;
using VD = hn::Vec<DD>;
using MaskD = hn::Mask<DD>;

struct WordQuarters {
    VD lanes[4];
};

HWY_INLINE WordQuarters WidenWords(hn::Vec<DW> v) {
    const DWHalf dh;
    const DI di;
    const DIHalf dih;
    const DD dd;
    const auto low = hn::PromoteTo(di, hn::LowerHalf(dh, v));
    const auto high = hn::PromoteTo(di, hn::UpperHalf(dh, v));
    return {{hn::PromoteTo(dd, hn::LowerHalf(dih, low)), hn::PromoteTo(dd, hn::UpperHalf(dih, low)),
             hn::PromoteTo(dd, hn::LowerHalf(dih, high)), hn::PromoteTo(dd, hn::UpperHalf(dih, high))}};
}

// Quarters of integer-valued doubles 0 to 65535 back to words.
HWY_INLINE hn::Vec<DW> NarrowWords(const WordQuarters& q) {
    const DW dw;
    const DWHalf dh;
    const DI di;
    const DIHalf dih;
    const auto low = hn::Combine(di, hn::DemoteTo(dih, q.lanes[1]), hn::DemoteTo(dih, q.lanes[0]));
    const auto high = hn::Combine(di, hn::DemoteTo(dih, q.lanes[3]), hn::DemoteTo(dih, q.lanes[2]));
    return hn::Combine(dw, hn::DemoteTo(dh, high), hn::DemoteTo(dh, low));
}

// RotateHuePixel16 on one quarter's lanes: the word hue (the share, in
// 7895040 = 120 x 65792, plus its third's offset and 46260, over 360, all in
// doubles), moved by `steps` word steps modulo 65536, and back through the
// sector of (hue x 360) >> 8 with the smallest channel V (65535 - S) / 65535.
HWY_INLINE void RotateHueWordLanes(VD steps, VD& b, VD& g, VD& r) {
    const DD dd;
    const VD one = hn::Set(dd, 1.0);
    const VD top = hn::Set(dd, 65535.0);
    const VD high = hn::Max(hn::Max(r, g), b);
    const VD low = hn::Min(hn::Min(r, g), b);
    const VD spread = hn::Sub(high, low);
    const auto lowIsBlue = hn::Eq(low, b);
    const auto lowIsRed = hn::AndNot(lowIsBlue, hn::Eq(low, r));
    const VD rising = hn::Sub(hn::IfThenElse(lowIsBlue, g, hn::IfThenElse(lowIsRed, b, r)), low);
    const VD pair = hn::Sub(hn::Add(hn::Add(r, g), b), hn::Mul(hn::Set(dd, 3.0), low));
    const VD share = hn::Div(hn::Mul(hn::Set(dd, 7895040.0), rising), hn::Max(pair, one));
    const VD offset = hn::IfThenElse(lowIsBlue, hn::Zero(dd),
                                     hn::IfThenElse(lowIsRed, hn::Set(dd, 7895040.0), hn::Set(dd, 15790080.0)));
    const VD hue = hn::Trunc(hn::Div(hn::Add(hn::Add(share, offset), hn::Set(dd, 46260.0)), hn::Set(dd, 360.0)));
    const VD saturation = hn::Trunc(hn::Div(hn::Mul(top, spread), hn::Max(high, one)));

    const VD moved = hn::Add(hue, steps);
    const VD turned =
        hn::Sub(moved, hn::Mul(hn::Floor(hn::Mul(moved, hn::Set(dd, 1.0 / 65536))), hn::Set(dd, 65536.0)));
    const VD h = hn::Floor(hn::Mul(turned, hn::Set(dd, 360.0 / 256)));
    // V (65535 - S) / 65535 of an integer below 2^32: the double quotient
    // truncated, or the product with the reciprocal half a step up floored.
    const VD least = hn::Floor(
        hn::Mul(hn::Add(hn::Mul(high, hn::Sub(top, saturation)), hn::Set(dd, 0.5)), hn::Set(dd, 1.0 / 65535)));
    const VD third = hn::Set(dd, 30840.0);
    const MaskD third0 = hn::Le(h, third);
    const MaskD third2 = hn::Gt(h, hn::Set(dd, 61680.0));
    const VD within =
        hn::Sub(h, hn::IfThenElse(third0, hn::Zero(dd), hn::IfThenElse(third2, hn::Set(dd, 61680.0), third)));
    const MaskD firstHalf = hn::Le(within, hn::Set(dd, 15420.0));
    const VD rise = hn::IfThenElse(firstHalf, within, hn::Sub(third, within));
    const VD mid = hn::Add(least, hn::Trunc(hn::Div(hn::Mul(hn::Sub(high, least), rise), hn::Sub(third, rise))));
    const struct {
        MaskD third0, third1, third2, firstHalf;
    } s{third0, hn::Not(hn::Or(third0, third2)), third2, firstHalf};
    VD blue, green, red;
    SectorChannels(s, high, least, mid, blue, green, red);
    const MaskD gray = hn::Eq(spread, hn::Zero(dd));
    b = hn::IfThenElse(gray, b, blue);
    g = hn::IfThenElse(gray, g, green);
    r = hn::IfThenElse(gray, r, red);
}

size_t RotateHueRow16(int64_t shift, uint16_t* samples, int32_t samplesPerPixel, size_t count) {
    // The sum is cut to 16 bits: 257 shift modulo 65536 does the same.
    const VD steps = hn::Set(DD(), static_cast<double>((shift * 257) & 65535));
    return MapColorVectors(
        samples, samplesPerPixel,
        count, [&](auto, auto& blue, auto& green, auto& red) HWY_ATTR __attribute__((always_inline)) {
            WordQuarters b = WidenWords(blue), g = WidenWords(green), r = WidenWords(red);
            RotateHueWordLanes(steps, b.lanes[0], g.lanes[0], r.lanes[0]);
            RotateHueWordLanes(steps, b.lanes[1], g.lanes[1], r.lanes[1]);
            RotateHueWordLanes(steps, b.lanes[2], g.lanes[2], r.lanes[2]);
            RotateHueWordLanes(steps, b.lanes[3], g.lanes[3], r.lanes[3]);
            blue = NarrowWords(b);
            green = NarrowWords(g);
            red = NarrowWords(r);
        });
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace

HueKernels HueKernelsOfTarget() {
#if HWY_TARGET != HWY_SCALAR
    return {&RotateHueRow8, &RotateHueRow16, &ChangeSaturationRow8};
#else
    return {nullptr, nullptr, nullptr};
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

PX_CHOOSE_FAST_KERNELS(HueKernels, ChooseHueKernels, HueKernelsOfTarget)

}  // namespace px
#endif
