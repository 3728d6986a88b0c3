// The color threshold's 8-bit HSV rows in SIMD. With Highway
// (PXCOLOR_HAVE_HWY) this file is compiled once per instruction set:
// foreach_target.h includes it again for each, the kernel lives in
// HWY_NAMESPACE, and the part compiled once picks it for the processor (or
// the instruction set a test forces, platform/SimdKernels.h).
//
// Eight pixels at a time, each channel in a float lane: every value, sum and
// product of the formulas is an integer below 2^24, so floats hold them
// exactly, and each integer quotient is the truncated float quotient (see
// HsvOf and BgrOf for why it cannot round up to the next integer).
#include "Common/ClrThr_hwy.h"

#include <cstddef>
#include <cstring>

#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/ClrThr_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Groups of eight pixels (24 bytes) in one vector of eight lanes or two of
// four; the one-lane target and scalable vectors keep the plain converters.
#if HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE
#define PXCOLOR_THRESHOLD_LANES 1

using DF = hn::CappedTag<float, 8>;
using D32 = hn::RebindToSigned<DF>;
using D8 = hn::Repartition<uint8_t, DF>;
using VF = hn::Vec<DF>;
using V8 = hn::Vec<D8>;

constexpr int32_t kGroupPixels = 8;
constexpr size_t kGroupBytes = 3 * kGroupPixels;
constexpr size_t kVectors = kGroupPixels / hn::MaxLanes(DF());
static_assert(kVectors == 1 || kVectors == 2, "a group is one vector of eight lanes or two of four");

// A group is read as two 16-byte blocks, bytes 0 to 15 (pixels 0 to 3 at 0,
// 3, 6, 9) and 8 to 23 (pixels 4 to 7 at 4, 7, 10, 13), so that no byte past
// the group is read or written. kFrom: each channel's byte into the low byte
// of its pixel's lane, 0x80 clearing the other three. kTo: each lane's low
// byte to its place, the first block's pixels at 0 to 11, the second's at 0
// to 11 of its own block in one vector of eight lanes (a lane permutation
// then puts them at 4 to 15 after bytes 8 to 11 of the first) and at 4 to 15
// with two vectors (the first block's bytes 8 to 11 shifted in before them).
constexpr uint8_t kZ = 0x80;  // clears the byte
alignas(32) constexpr uint8_t kFrom[3][32] = {
    {0, kZ, kZ, kZ, 3, kZ, kZ, kZ, 6,  kZ, kZ, kZ, 9,  kZ, kZ, kZ,
     4, kZ, kZ, kZ, 7, kZ, kZ, kZ, 10, kZ, kZ, kZ, 13, kZ, kZ, kZ},
    {1, kZ, kZ, kZ, 4, kZ, kZ, kZ, 7,  kZ, kZ, kZ, 10, kZ, kZ, kZ,
     5, kZ, kZ, kZ, 8, kZ, kZ, kZ, 11, kZ, kZ, kZ, 14, kZ, kZ, kZ},
    {2, kZ, kZ, kZ, 5, kZ, kZ, kZ, 8,  kZ, kZ, kZ, 11, kZ, kZ, kZ,
     6, kZ, kZ, kZ, 9, kZ, kZ, kZ, 12, kZ, kZ, kZ, 15, kZ, kZ, kZ},
};
alignas(32) constexpr uint8_t kTo[2][3][32] = {
    {
        {0, kZ, kZ, 4, kZ, kZ, 8, kZ, kZ, 12, kZ, kZ, kZ, kZ, kZ, kZ,
         0, kZ, kZ, 4, kZ, kZ, 8, kZ, kZ, 12, kZ, kZ, kZ, kZ, kZ, kZ},
        {kZ, 0, kZ, kZ, 4, kZ, kZ, 8, kZ, kZ, 12, kZ, kZ, kZ, kZ, kZ,
         kZ, 0, kZ, kZ, 4, kZ, kZ, 8, kZ, kZ, 12, kZ, kZ, kZ, kZ, kZ},
        {kZ, kZ, 0, kZ, kZ, 4, kZ, kZ, 8, kZ, kZ, 12, kZ, kZ, kZ, kZ,
         kZ, kZ, 0, kZ, kZ, 4, kZ, kZ, 8, kZ, kZ, 12, kZ, kZ, kZ, kZ},
    },
    {
        {0,  kZ, kZ, 4,  kZ, kZ, 8,  kZ, kZ, 12, kZ, kZ, kZ, kZ, kZ, kZ,
         kZ, kZ, kZ, kZ, 0,  kZ, kZ, 4,  kZ, kZ, 8,  kZ, kZ, 12, kZ, kZ},
        {kZ, 0,  kZ, kZ, 4,  kZ, kZ, 8,  kZ, kZ, 12, kZ, kZ, kZ, kZ, kZ,
         kZ, kZ, kZ, kZ, kZ, 0,  kZ, kZ, 4,  kZ, kZ, 8,  kZ, kZ, 12, kZ},
        {kZ, kZ, 0,  kZ, kZ, 4,  kZ, kZ, 8,  kZ, kZ, 12, kZ, kZ, kZ, kZ,
         kZ, kZ, kZ, kZ, kZ, kZ, 0,  kZ, kZ, 4,  kZ, kZ, 8,  kZ, kZ, 12},
    },
};
// One vector of eight lanes: lanes 0 to 2 hold the first block's twelve
// bytes, 4 to 6 the second's; the upper block becomes lanes 2, 4, 5, 6.
alignas(32) constexpr int32_t kSecondBlock[8] = {0, 1, 2, 3, 2, 4, 5, 6};

// The constants of the formulas and of a call's rules, in lanes.
struct LaneRule {
    VF lower, upper, value, aboveValue;
    HsvRuleKind kind;
    bool wholePixel;
};

struct Lanes {
    V8 from[kVectors][3];
    V8 to[kVectors][3];
    LaneRule rules[3];
};

// HSV as BgrToHsvPixel8: V = max; S = trunc(100 (max - min) / max); hue from
// the smallest channel (tested blue, red, green), 120 degrees a third plus
// trunc(120 x the next channel's rise over min / the rise of the two above
// min, r + g + b - 3 min). Gray gives 0 / max and 0 / 1 (the divisors are
// kept from 0): hue and saturation 0. The quotients are at most 120 with
// divisors up to 510, so a quotient that is no integer lies at least 1/510
// below the next one, far more than a float's rounding there: the float
// quotient truncates to the integer one.
struct Hsv {
    VF hue, saturation, value;
};

HWY_INLINE Hsv HsvOf(VF b, VF g, VF r) {
    const DF df;
    const VF one = hn::Set(df, 1.0f);
    const VF high = hn::Max(hn::Max(r, g), b);
    const VF low = hn::Min(hn::Min(r, g), b);
    const VF saturation = hn::Trunc(hn::Div(hn::Mul(hn::Set(df, 100.0f), hn::Sub(high, low)), hn::Max(high, one)));
    const auto lowIsBlue = hn::Eq(low, b);
    const auto lowIsRed = hn::AndNot(lowIsBlue, hn::Eq(low, r));
    const VF rising = hn::Sub(hn::IfThenElse(lowIsBlue, g, hn::IfThenElse(lowIsRed, b, r)), low);
    const VF start =
        hn::IfThenElse(lowIsBlue, hn::Zero(df), hn::IfThenElse(lowIsRed, hn::Set(df, 120.0f), hn::Set(df, 240.0f)));
    const VF pair = hn::NegMulAdd(hn::Set(df, 3.0f), low, hn::Add(hn::Add(r, g), b));
    const VF hue = hn::Add(start, hn::Trunc(hn::Div(hn::Mul(hn::Set(df, 120.0f), rising), hn::Max(pair, one))));
    return {hue, saturation, high};
}

// A channel's rule on its lanes, or on all three for a whole-pixel channel.
// Inside and outside differ in which side of the blend keeps the lanes.
HWY_INLINE void ApplyRule(const LaneRule& rule, VF& own, VF* channels, const LaneRule* rules) {
    const VF v = own;
    if (rule.kind == HsvRuleKind::None) return;
    if (rule.kind == HsvRuleKind::Clamp) {
        own = hn::IfThenElse(hn::Lt(v, rule.lower), rule.value,
                             hn::IfThenElse(hn::Gt(v, rule.upper), rule.aboveValue, v));
        return;
    }
    const auto outside = hn::Or(hn::Lt(v, rule.lower), hn::Gt(v, rule.upper));
    const bool inside = rule.kind == HsvRuleKind::Inside;
    const auto put = [&](VF kept, VF value) {
        return inside ? hn::IfThenElse(outside, kept, value) : hn::IfThenElse(outside, value, kept);
    };
    if (!rule.wholePixel) {
        own = put(v, rule.value);
        return;
    }
    for (int32_t c = 0; c < 3; ++c) channels[c] = put(channels[c], rules[c].value);
}

// Back as HsvToBgrPixel8 for hues 0 to 360: m = floor((100 - S) V / 100);
// within the hue's 120-degree sector (h = 0 to 120) the sector's lowest
// channel is m, and m + trunc((V - m) a / b) ramps with a = h, b = 120 - h up
// to h = 60 and a = 120 - h, b = h above it, the other channel being V.
// Saturation 0 needs no case of its own: m = V makes all three V.
// - m: (n + 1/2) / 100 - 1/2 lies at least 1/200 from every half-integer
//   and its nearest integer is floor(n / 100); n x fl(1/100) - (1/2 - 1/200)
//   is off from it by below 2^-14 for n up to 25500.
// - The ramp: quotients up to 255 over divisors 60 to 120 (never 0, the hue
//   being whole), at least 1/120 from the next integer when they are none.
// The channels come back with 1.5 x 2^23 added, so that each lane's low byte
// is the sample.
struct Bgr {
    VF blue, green, red;
};

HWY_INLINE Bgr BgrOf(VF hue, VF saturation, VF value) {
    const DF df;
    const VF third = hn::Set(df, 120.0f);
    const VF bits = hn::Set(df, 12582912.0f);  // 1.5 x 2^23: integers 0 to 2^22 in the low bits
    const VF n = hn::Mul(hn::Sub(hn::Set(df, 100.0f), saturation), value);
    const VF low = hn::Round(hn::MulSub(n, hn::Set(df, 0.01f), hn::Set(df, 0.495f)));
    const VF span = hn::Sub(value, low);
    const auto inFirst = hn::Le(hue, third);
    const auto inSecond = hn::AndNot(inFirst, hn::Le(hue, hn::Set(df, 240.0f)));
    const VF start = hn::IfThenElse(inFirst, hn::Zero(df), hn::IfThenElse(inSecond, third, hn::Set(df, 240.0f)));
    const VF h = hn::Sub(hue, start);
    const VF rest = hn::Sub(third, h);
    const auto rising = hn::Le(h, hn::Set(df, 60.0f));
    const VF lowBits = hn::Add(low, bits);
    const VF valueBits = hn::Add(value, bits);
    const VF quotient =
        hn::Trunc(hn::Div(hn::Mul(span, hn::IfThenElse(rising, h, rest)), hn::IfThenElse(rising, rest, h)));
    const VF rampBits = hn::Add(lowBits, quotient);
    const VF lead = hn::IfThenElse(rising, valueBits, rampBits);    // the sector's first channel
    const VF follow = hn::IfThenElse(rising, rampBits, valueBits);  // and the one after it
    // Sectors: blue low, red leads, green follows; red low, green leads,
    // blue follows; green low, blue leads, red follows.
    return {hn::IfThenElse(inFirst, lowBits, hn::IfThenElse(inSecond, follow, lead)),
            hn::IfThenElse(inFirst, follow, hn::IfThenElse(inSecond, lead, lowBits)),
            hn::IfThenElse(inFirst, lead, hn::IfThenElse(inSecond, lowBits, follow))};
}

// One vector's pixels: their channels, the rules, back.
HWY_INLINE V8 ThresholdVector(V8 bytes, const V8 (&from)[3], const V8 (&to)[3], const LaneRule* rules) {
    const DF df;
    const D32 d;
    const D8 d8;
    VF channels[3];
    {
        const VF b = hn::ConvertTo(df, hn::BitCast(d, hn::TableLookupBytesOr0(bytes, from[0])));
        const VF g = hn::ConvertTo(df, hn::BitCast(d, hn::TableLookupBytesOr0(bytes, from[1])));
        const VF r = hn::ConvertTo(df, hn::BitCast(d, hn::TableLookupBytesOr0(bytes, from[2])));
        const Hsv hsv = HsvOf(b, g, r);
        channels[0] = hsv.hue;
        channels[1] = hsv.saturation;
        channels[2] = hsv.value;
    }
    for (int32_t c = 0; c < 3; ++c) ApplyRule(rules[c], channels[c], channels, rules);
    const Bgr back = BgrOf(channels[0], channels[1], channels[2]);
    return hn::Or(hn::Or(hn::TableLookupBytesOr0(hn::BitCast(d8, back.blue), to[0]),
                         hn::TableLookupBytesOr0(hn::BitCast(d8, back.green), to[1])),
                  hn::TableLookupBytesOr0(hn::BitCast(d8, back.red), to[2]));
}

// The eight pixels at `at` in place.
HWY_INLINE void ThresholdGroup(uint8_t* at, const Lanes& lanes) {
    const D8 d8;
    if constexpr (kVectors == 1) {
        const hn::Half<D8> dh;
        const D32 d;
        const V8 bytes = hn::Combine(d8, hn::LoadU(dh, at + 8), hn::LoadU(dh, at));
        const V8 out = ThresholdVector(bytes, lanes.from[0], lanes.to[0], lanes.rules);
        const V8 placed =
            hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(d, out), hn::SetTableIndices(d, kSecondBlock)));
        hn::StoreU(hn::LowerHalf(dh, placed), dh, at);
        hn::StoreU(hn::UpperHalf(dh, placed), dh, at + 8);
    } else {
        const V8 first = ThresholdVector(hn::LoadU(d8, at), lanes.from[0], lanes.to[0], lanes.rules);
        const V8 second = ThresholdVector(hn::LoadU(d8, at + 8), lanes.from[1], lanes.to[1], lanes.rules);
        hn::StoreU(first, d8, at);
        hn::StoreU(hn::Or(second, hn::ShiftRightBytes<8>(d8, first)), d8, at + 8);
    }
}

int32_t HsvThresholdVector(int32_t first, int32_t end, uint8_t* bgr, const HsvChannelRule* rules) {
    const DF df;
    const D8 d8;
    Lanes lanes;
    for (size_t k = 0; k < kVectors; ++k) {
        for (int32_t c = 0; c < 3; ++c) {
            lanes.from[k][c] = hn::LoadU(d8, kFrom[c] + 16 * k);
            lanes.to[k][c] = hn::LoadU(d8, kTo[kVectors - 1][c] + 16 * k);
        }
    }
    for (int32_t c = 0; c < 3; ++c) {
        const HsvChannelRule& r = rules[c];
        LaneRule& l = lanes.rules[c];
        l.lower = hn::Set(df, static_cast<float>(r.lower));
        l.upper = hn::Set(df, static_cast<float>(r.upper));
        l.value = hn::Set(df, static_cast<float>(r.value));
        l.aboveValue = hn::Set(df, static_cast<float>(r.aboveValue));
        l.kind = r.kind;
        l.wholePixel = r.wholePixel;
    }
    int32_t i = first;
    for (; end - i >= kGroupPixels; i += kGroupPixels) ThresholdGroup(bgr + 3 * static_cast<size_t>(i), lanes);
    // The last pixels, fewer than a group, in a group of their own: each
    // pixel is converted on its own, so the padding changes nothing.
    if (i < end) {
        uint8_t tail[kGroupBytes] = {};
        const size_t bytes = 3 * static_cast<size_t>(end - i);
        std::memcpy(tail, bgr + 3 * static_cast<size_t>(i), bytes);
        ThresholdGroup(tail, lanes);
        std::memcpy(bgr + 3 * static_cast<size_t>(i), tail, bytes);
    }
    return end;
}

#endif  // HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE

}  // namespace

HsvThresholdRow8 HsvThresholdRowOfTarget() {
#if defined(PXCOLOR_THRESHOLD_LANES)
#undef PXCOLOR_THRESHOLD_LANES
    return HsvThresholdVector;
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
#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(HsvThresholdRowOfTarget);
#endif

HsvThresholdRow8 ChooseHsvThresholdRow8() {
    if (!FastPathsEnabled()) return nullptr;
#if defined(PXCOLOR_HAVE_HWY)
    const int32_t index = SimdDispatchIndex();
    return index < 0 ? HWY_DYNAMIC_DISPATCH(HsvThresholdRowOfTarget)()
                     : HWY_DISPATCH_TABLE(HsvThresholdRowOfTarget)[index]();
#else
    return nullptr;
#endif
}

}  // namespace px
#endif
