// Adaptive contrast's 8-bit rows in SIMD (see ACE_hwy.h). With Highway
// (PXCOLOR_HAVE_HWY) this file is compiled once per instruction set:
// foreach_target.h includes it again for each, and the part compiled once
// picks the kernels for the processor.
#include "Common/ACE_hwy.h"

#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/ACE_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "Common/ColorLanes-inl.h"

// Everything from here to HWY_AFTER_NAMESPACE is compiled for the instruction set of the current
// pass. Includes stay above it, or their inline functions would be compiled for that set too.
HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using namespace lanes::words;  // the byte and word tags of ColorLanes-inl.h
using Offsets = hn::Repartition<int32_t, Words>;
using HalfWords = hn::Rebind<uint16_t, Offsets>;

// The table entries of 16-bit indices: 32-bit words gathered at twice the
// index in bytes, their low halves kept.
HWY_INLINE WordVector Entries(const void* table, WordVector index) {
    const Words dw;
    const Offsets d32;
    const HalfWords dh;
    const auto* base = static_cast<const int32_t*>(table);
    // The indices reach 32895, past the signed 16-bit range, so they are widened as unsigned.
    // Doubling then gives byte offsets: index 5 becomes byte 10.
    const auto low = hn::ShiftLeft<1>(hn::PromoteTo(d32, hn::LowerHalf(dh, index)));
    const auto high = hn::ShiftLeft<1>(hn::PromoteTo(d32, hn::UpperHalf(dh, index)));
    // Each gathered word holds the wanted entry in its low half and the next entry in its high
    // half. Keeping the even 16-bit lanes drops the neighbours and restores the lane order, low
    // half first.
    return hn::ConcatEven(dw, hn::BitCast(dw, hn::GatherOffset(d32, base, high)),
                          hn::BitCast(dw, hn::GatherOffset(d32, base, low)));
}

// The pair index d (d + 1) / 2 + a; d (d + 1) <= 65280 fits the lanes.
HWY_INLINE WordVector PairIndex(WordVector d, WordVector a) {
    const Words dw;
    // One of d and d + 1 is even, so the shift loses nothing: d = 3, a = 2 gives 6 + 2 = 8. The
    // largest index is 32640 + 255 = 32895.
    return hn::Add(hn::ShiftRight<1>(hn::Mul(d, hn::Add(d, hn::Set(dw, 1)))), a);
}

// Words back to bytes (every value is 0 to 255, or limited to it).
HWY_INLINE hn::VFromD<Bytes> ToBytes(hn::VFromD<SignedWords> high, hn::VFromD<SignedWords> low) {
    const Bytes db;
    const HalfBytes dh;
    // The narrowing from signed words saturates, which is the limit the linear mapping relies on:
    // -20 becomes 0 and 300 becomes 255.
    return hn::Combine(db, hn::DemoteTo(dh, high), hn::DemoteTo(dh, low));
}

// One half of a byte vector of the exponential mapping, and whether a lane
// needs the doubles.
HWY_INLINE WordVector ExponentialWords(const uint16_t* table, WordVector s, WordVector lo, WordVector hi,
                                       WordVector mean, hn::Mask<Words>& nearInteger) {
    const Words dw;
    // The subtractions are unsigned, so lo <= mean <= hi must hold or they wrap. With s in that
    // range too, distance never exceeds d and the index stays within the entries for d.
    const WordVector d = hn::Max(hn::Sub(hi, mean), hn::Sub(mean, lo));
    const WordVector distance = hn::Sub(hn::Max(s, mean), hn::Min(s, mean));
    const WordVector entry = Entries(table, PairIndex(d, distance));
    nearInteger = hn::TestBit(entry, hn::Set(dw, 0x200));
    const WordVector whole = hn::And(entry, hn::Set(dw, 0xFF));
    const WordVector fraction = hn::And(hn::ShiftRight<8>(entry), hn::Set(dw, 1));
    const WordVector up = hn::Min(hn::Add(mean, whole), hn::Set(dw, 255));
    // Downward, a fraction costs one more step, so that the result is rounded down as it is
    // upward. With mean 100 and an offset of 7.4, up gives 107 and down gives 92, the floor of
    // 92.6. Saturation stops at 0.
    const WordVector down = hn::SaturatedSub(hn::SaturatedSub(mean, whole), fraction);
    return hn::IfThenElse(hn::Lt(s, mean), down, up);
}

size_t ExponentialBytesVectors(const uint16_t* table, const uint8_t* source, const uint8_t* lowest,
                               const uint8_t* highest, const uint8_t* means, uint8_t* out, size_t count) {
    const Bytes db;
    const Words dw;
    const SignedWords ds;
    const HalfBytes dh;
    const size_t lanes = hn::Lanes(db);
    const size_t half = hn::Lanes(dw);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto s = hn::LoadU(db, source + i);
        const auto lo = hn::LoadU(db, lowest + i);
        const auto hi = hn::LoadU(db, highest + i);
        const auto mean = hn::LoadU(db, means + i);
        hn::Mask<Words> nearLow, nearHigh;
        const WordVector low = ExponentialWords(
            table, hn::PromoteTo(dw, hn::LowerHalf(dh, s)), hn::PromoteTo(dw, hn::LowerHalf(dh, lo)),
            hn::PromoteTo(dw, hn::LowerHalf(dh, hi)), hn::PromoteTo(dw, hn::LowerHalf(dh, mean)), nearLow);
        const WordVector high = ExponentialWords(
            table, hn::PromoteTo(dw, hn::UpperHalf(dh, s)), hn::PromoteTo(dw, hn::UpperHalf(dh, lo)),
            hn::PromoteTo(dw, hn::UpperHalf(dh, hi)), hn::PromoteTo(dw, hn::UpperHalf(dh, mean)), nearHigh);
        // The store comes before the check, so samples from the flagged one on are overwritten as
        // well. They are mapped again from the inputs by a later call, so out must not overlap the
        // input rows.
        hn::StoreU(ToBytes(hn::BitCast(ds, high), hn::BitCast(ds, low)), db, out + i);
        // The low half is checked first because its samples come first in the row. With 8 words a
        // half and i = 32, a first flag in lane 3 of the high half answers 32 + 8 + 3 = 43, the
        // index of the flagged sample.
        if (!hn::AllFalse(dw, nearLow)) return i + static_cast<size_t>(hn::FindFirstTrue(dw, nearLow));
        if (!hn::AllFalse(dw, nearHigh)) return i + half + static_cast<size_t>(hn::FindFirstTrue(dw, nearHigh));
    }
    return i;
}

HWY_INLINE hn::VFromD<SignedWords> LinearWords(const int16_t* table, WordVector s, WordVector lo, WordVector hi) {
    const SignedWords ds;
    // This needs lo <= s <= hi. For lo = 50, s = 100 and hi = 150 the index is that of the pair
    // (100, 50), 5050 + 50 = 5100.
    const WordVector entry = Entries(table, PairIndex(hn::Sub(hi, lo), hn::Sub(s, lo)));
    // lo + entry lies within -127 to 510.
    return hn::Add(hn::BitCast(ds, lo), hn::BitCast(ds, entry));
}

// No sample needs the doubles here, so the answer is count rounded down to whole vectors: 96 of
// 100 with 16-byte vectors, and 0 for a row shorter than one.
size_t LinearBytesVectors(const int16_t* table, const uint8_t* source, const uint8_t* lowest, const uint8_t* highest,
                          uint8_t* out, size_t count) {
    const Bytes db;
    const Words dw;
    const HalfBytes dh;
    const size_t lanes = hn::Lanes(db);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto s = hn::LoadU(db, source + i);
        const auto lo = hn::LoadU(db, lowest + i);
        const auto hi = hn::LoadU(db, highest + i);
        const auto low =
            LinearWords(table, hn::PromoteTo(dw, hn::LowerHalf(dh, s)), hn::PromoteTo(dw, hn::LowerHalf(dh, lo)),
                        hn::PromoteTo(dw, hn::LowerHalf(dh, hi)));
        const auto high =
            LinearWords(table, hn::PromoteTo(dw, hn::UpperHalf(dh, s)), hn::PromoteTo(dw, hn::UpperHalf(dh, lo)),
                        hn::PromoteTo(dw, hn::UpperHalf(dh, hi)));
        hn::StoreU(ToBytes(high, low), db, out + i);
    }
    return i;
}

// The prefix array is read up to reach entries beyond the last mean written, so it must hold at
// least count + reach entries for a row of whole vectors.
size_t MeansVectors(const uint32_t* prefix, size_t reach, uint32_t area, uint8_t* means, size_t count) {
    const hn::ScalableTag<uint32_t> du;
    const hn::RebindToSigned<decltype(du)> di;
    const hn::RebindToFloat<decltype(du)> df;
    // As many bytes as there are 32-bit lanes, so each store writes one mean a lane and nothing
    // past them.
    const hn::Rebind<uint8_t, decltype(du)> d8;
    const size_t lanes = hn::Lanes(du);
    const auto divisor = hn::Set(df, static_cast<float>(area));
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        // A prefix that wrapped between the two ends still gives the right sum: 14 - 4294967290 is
        // 20.
        const auto sums = hn::Sub(hn::LoadU(du, prefix + i + reach), hn::LoadU(du, prefix + i));
        // The sums stay below 2^24, so reading them as signed changes no value.
        const auto quotient = hn::Div(hn::ConvertTo(df, hn::BitCast(di, sums)), divisor);
        // Conversion to integers truncates, which is the floor for these sums: 1000 over an area
        // of 9 gives 111.
        hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(di, quotient)), d8, means + i);
    }
    return i;
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace

AceKernels AceKernelsOfTarget() {
#if HWY_TARGET != HWY_SCALAR
    return {&ExponentialBytesVectors, &LinearBytesVectors, &MeansVectors};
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

// Compiled once, also in a build without Highway, so that ChooseAceKernels has one definition
// either way.
PX_CHOOSE_FAST_KERNELS(AceKernels, ChooseAceKernels, AceKernelsOfTarget)

}  // namespace px
#endif
