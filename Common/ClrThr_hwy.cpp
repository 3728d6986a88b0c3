// The color threshold's 8-bit HSV rows in SIMD. With Highway
// (PXCOLOR_HAVE_HWY) this file is compiled once per instruction set:
// foreach_target.h includes it again for each, the kernel lives in
// HWY_NAMESPACE, and the part compiled once picks it for the processor (or
// the instruction set a test forces, platform/SimdKernels.h).
//
// Groups of eight pixels, each channel in a float lane: every value, sum and
// product of the formulas is an integer below 2^24, so floats hold them
// exactly, and each integer quotient comes from a float quotient or
// reciprocal whose rounding cannot carry it across an integer (HsvOf,
// BgrOf). The row goes a few groups a step, each stage over all of them in
// turn: the chains of dependent quotients are long, and the processor
// overlaps those of different groups only when they come close together.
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

// Groups of eight pixels (24 or 32 bytes) in one vector of eight lanes or two
// of four; the one-lane target and scalable vectors keep the plain
// converters.
#if HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE
#define PXCOLOR_THRESHOLD_LANES 1

using DF = hn::CappedTag<float, 8>;
using D32 = hn::RebindToSigned<DF>;
using D8 = hn::Repartition<uint8_t, DF>;
using VF = hn::Vec<DF>;
using V8 = hn::Vec<D8>;

constexpr int32_t kGroupPixels = 8;
constexpr size_t kVectors = kGroupPixels / hn::MaxLanes(DF());
static_assert(kVectors == 1 || kVectors == 2, "a group is one vector of eight lanes or two of four");
constexpr int32_t kStepGroups = 4;  // groups a step of the row loop

// Three samples a pixel: a group is read as two 16-byte blocks, bytes 0 to
// 15 (pixels 0 to 3 at 0, 3, 6, 9) and 8 to 23 (pixels 4 to 7 at 4, 7, 10,
// 13), so that no byte past the group is read or written. kFrom: each
// channel's byte into the low byte of its pixel's lane, 0x80 clearing the
// other three. kTo: each lane's low byte to its place, the first block's
// pixels at 0 to 11, the second's at 0 to 11 of its own block in one vector
// of eight lanes (a lane permutation then puts them at 4 to 15 after bytes 8
// to 11 of the first) and at 4 to 15 with two vectors (the first block's
// bytes 8 to 11 shifted in before them).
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

// Four samples a pixel: a group is 32 bytes, each 16-byte block four whole
// pixels; the fourth sample (kFourth) is put back from what was read.
alignas(16) constexpr uint8_t kFromQuad[3][16] = {
    {0, kZ, kZ, kZ, 4, kZ, kZ, kZ, 8, kZ, kZ, kZ, 12, kZ, kZ, kZ},
    {1, kZ, kZ, kZ, 5, kZ, kZ, kZ, 9, kZ, kZ, kZ, 13, kZ, kZ, kZ},
    {2, kZ, kZ, kZ, 6, kZ, kZ, kZ, 10, kZ, kZ, kZ, 14, kZ, kZ, kZ},
};
alignas(16) constexpr uint8_t kToQuad[3][16] = {
    {0, kZ, kZ, kZ, 4, kZ, kZ, kZ, 8, kZ, kZ, kZ, 12, kZ, kZ, kZ},
    {kZ, 0, kZ, kZ, kZ, 4, kZ, kZ, kZ, 8, kZ, kZ, kZ, 12, kZ, kZ},
    {kZ, kZ, 0, kZ, kZ, kZ, 4, kZ, kZ, kZ, 8, kZ, kZ, kZ, 12, kZ},
};
alignas(16) constexpr uint8_t kFourth[16] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};

// The constants of the formulas and of a call's rules, in lanes.
struct LaneRule {
    VF lower, upper, value, aboveValue;
    HsvRuleKind kind;
    bool wholePixel;
};

struct Lanes {
    V8 from[kVectors][3];
    V8 to[kVectors][3];
    V8 fourth;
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
    // Blue is tested first: the outer choice decides where both are the minimum.
    const auto lowIsBlue = hn::Eq(low, b);
    const auto lowIsRed = hn::Eq(low, r);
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
// within the hue's 120-degree sector (h = 0 to 120) the lowest channel is m,
// and m + trunc((V - m) a / b) ramps with a = h, b = 120 - h up to h = 60 and
// a = 120 - h, b = h above it, the other channel being V. Saturation 0 needs
// no case of its own: m = V makes all three V. Both quotients are the nearest
// integers of values well inside the half-unit around the floor, to which
// adding 1.5 x 2^23 rounds them:
// - m: (n + 1/2) / 100 - 1/2 lies at least 1/200 from every half-integer;
//   n fl(1/100) - 0.495 is within 2^-14 of it for n up to 25500.
// - The ramp: as a + b = 120, (V - m) a / b = x - (V - m) with x = 120 (V - m)
//   / b. Over divisors 60 to 120 (never 0, the hue being whole) x is an
//   integer or at least 1/120 from one, so x + 1/240 - 1/2 lies at least
//   1/240 inside the half-unit around floor(x); (V - m) fl(120 / b) is within
//   2^-13 of x. The divisor depends on the hue alone, so the quotient does
//   not wait for m.
// Fused or not, the roundings stay below those margins. The channels come
// back with 1.5 x 2^23 added, so that each lane's low byte is the sample.
struct Bgr {
    VF blue, green, red;
};

HWY_INLINE Bgr BgrOf(VF hue, VF saturation, VF value) {
    const DF df;
    const VF third = hn::Set(df, 120.0f);
    const VF bits = hn::Set(df, 12582912.0f);  // 1.5 x 2^23: integers 0 to 2^22 in the low bits
    const VF n = hn::Mul(hn::Sub(hn::Set(df, 100.0f), saturation), value);
    const VF lowBits = hn::Add(hn::MulSub(n, hn::Set(df, 0.01f), hn::Set(df, 0.495f)), bits);  // rounds to m
    const VF valueBits = hn::Add(value, bits);
    const VF span = hn::Sub(valueBits, lowBits);
    // inSecond holds for the first sector too, where the outer choice decides.
    const auto inFirst = hn::Le(hue, third);
    const auto inSecond = hn::Le(hue, hn::Set(df, 240.0f));
    const VF start = hn::IfThenElse(inFirst, hn::Zero(df), hn::IfThenElse(inSecond, third, hn::Set(df, 240.0f)));
    const VF h = hn::Sub(hue, start);
    const VF rest = hn::Sub(third, h);
    const auto rising = hn::Le(h, hn::Set(df, 60.0f));
    const VF share = hn::Div(third, hn::IfThenElse(rising, rest, h));  // 120 / b
    const VF rampBits =
        hn::Add(hn::Sub(lowBits, span), hn::MulAdd(span, share, hn::Set(df, 1.0f / 240 - 0.5f)));  // rounds
    const VF lead = hn::IfThenElse(rising, valueBits, rampBits);    // the sector's first channel
    const VF follow = hn::IfThenElse(rising, rampBits, valueBits);  // and the one after it
    // Sectors: blue low, red leads, green follows; red low, green leads,
    // blue follows; green low, blue leads, red follows.
    return {hn::IfThenElse(inFirst, lowBits, hn::IfThenElse(inSecond, follow, lead)),
            hn::IfThenElse(inFirst, follow, hn::IfThenElse(inSecond, lead, lowBits)),
            hn::IfThenElse(inFirst, lead, hn::IfThenElse(inSecond, lowBits, follow))};
}

// `kGroups` groups at `at` in place, each stage over all of their vectors
// before the next.
template <int32_t kSamples, size_t kGroups>
HWY_INLINE void ThresholdGroups(uint8_t* at, const Lanes& lanes) {
    constexpr size_t kCount = kGroups * kVectors;
    constexpr size_t kGroupBytes = kSamples * kGroupPixels;
    const DF df;
    const D32 d;
    const D8 d8;
    const hn::Half<D8> dh;
    V8 bytes[kCount];
    for (size_t g = 0; g < kGroups; ++g) {
        const uint8_t* group = at + kGroupBytes * g;
        if constexpr (kVectors == 1) {
            bytes[g] =
                kSamples == 4 ? hn::LoadU(d8, group) : hn::Combine(d8, hn::LoadU(dh, group + 8), hn::LoadU(dh, group));
        } else {
            bytes[2 * g] = hn::LoadU(d8, group);
            bytes[2 * g + 1] = hn::LoadU(d8, group + (kSamples == 4 ? 16 : 8));
        }
    }
    VF channels[kCount][3];
    for (size_t k = 0; k < kCount; ++k) {
        const V8(&from)[3] = lanes.from[k % kVectors];
        const VF b = hn::ConvertTo(df, hn::BitCast(d, hn::TableLookupBytesOr0(bytes[k], from[0])));
        const VF g = hn::ConvertTo(df, hn::BitCast(d, hn::TableLookupBytesOr0(bytes[k], from[1])));
        const VF r = hn::ConvertTo(df, hn::BitCast(d, hn::TableLookupBytesOr0(bytes[k], from[2])));
        const Hsv hsv = HsvOf(b, g, r);
        channels[k][0] = hsv.hue;
        channels[k][1] = hsv.saturation;
        channels[k][2] = hsv.value;
    }
    for (int32_t c = 0; c < 3; ++c) {
        for (size_t k = 0; k < kCount; ++k) ApplyRule(lanes.rules[c], channels[k][c], channels[k], lanes.rules);
    }
    V8 out[kCount];
    for (size_t k = 0; k < kCount; ++k) {
        const V8(&to)[3] = lanes.to[k % kVectors];
        const Bgr back = BgrOf(channels[k][0], channels[k][1], channels[k][2]);
        out[k] = hn::Or(hn::Or(hn::TableLookupBytesOr0(hn::BitCast(d8, back.blue), to[0]),
                               hn::TableLookupBytesOr0(hn::BitCast(d8, back.green), to[1])),
                        hn::TableLookupBytesOr0(hn::BitCast(d8, back.red), to[2]));
        if constexpr (kSamples == 4) out[k] = hn::IfThenElse(hn::MaskFromVec(lanes.fourth), bytes[k], out[k]);
    }
    for (size_t g = 0; g < kGroups; ++g) {
        uint8_t* group = at + kGroupBytes * g;
        if constexpr (kSamples == 4) {
            for (size_t k = 0; k < kVectors; ++k) hn::StoreU(out[kVectors * g + k], d8, group + 16 * k);
        } else if constexpr (kVectors == 1) {
            const V8 placed =
                hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(d, out[g]), hn::SetTableIndices(d, kSecondBlock)));
            hn::StoreU(hn::LowerHalf(dh, placed), dh, group);
            hn::StoreU(hn::UpperHalf(dh, placed), dh, group + 8);
        } else {
            hn::StoreU(out[2 * g], d8, group);
            hn::StoreU(hn::Or(out[2 * g + 1], hn::ShiftRightBytes<8>(d8, out[2 * g])), d8, group + 8);
        }
    }
}

// Pixels first to end - 1 of kSamples samples each (blue, green, red and
// with four a sample kept), in place.
template <int32_t kSamples>
int32_t HsvThresholdVector(int32_t first, int32_t end, uint8_t* samples, const HsvChannelRule* rules) {
    const DF df;
    const D8 d8;
    Lanes lanes;
    for (size_t k = 0; k < kVectors; ++k) {
        for (int32_t c = 0; c < 3; ++c) {
            if constexpr (kSamples == 4) {
                lanes.from[k][c] = hn::LoadDup128(d8, kFromQuad[c]);
                lanes.to[k][c] = hn::LoadDup128(d8, kToQuad[c]);
            } else {
                lanes.from[k][c] = hn::LoadU(d8, kFrom[c] + 16 * k);
                lanes.to[k][c] = hn::LoadU(d8, kTo[kVectors - 1][c] + 16 * k);
            }
        }
    }
    lanes.fourth = hn::LoadDup128(d8, kFourth);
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
    const auto at = [samples](int32_t x) { return samples + kSamples * static_cast<size_t>(x); };
    int32_t i = first;
    for (; end - i >= kStepGroups * kGroupPixels; i += kStepGroups * kGroupPixels) {
        ThresholdGroups<kSamples, kStepGroups>(at(i), lanes);
    }
    for (; end - i >= kGroupPixels; i += kGroupPixels) ThresholdGroups<kSamples, 1>(at(i), lanes);
    // The last pixels, fewer than a group, in a group of their own: each
    // pixel is converted on its own, so the padding changes nothing.
    if (i < end) {
        uint8_t tail[kSamples * kGroupPixels] = {};
        const size_t bytes = kSamples * static_cast<size_t>(end - i);
        std::memcpy(tail, at(i), bytes);
        ThresholdGroups<kSamples, 1>(tail, lanes);
        std::memcpy(at(i), tail, bytes);
    }
    return end;
}

#endif  // HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE

}  // namespace

HsvThresholdRows8 HsvThresholdRowsOfTarget() {
#if defined(PXCOLOR_THRESHOLD_LANES)
#undef PXCOLOR_THRESHOLD_LANES
    return {HsvThresholdVector<3>, HsvThresholdVector<4>};
#else
    return {nullptr, nullptr};
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

PX_CHOOSE_FAST_KERNELS(HsvThresholdRows8, ChooseHsvThresholdRows8, HsvThresholdRowsOfTarget)

}  // namespace px
#endif
