// Duotone rows in SIMD. With Highway (PXCOLOR_HAVE_HWY) this file is compiled
// once per instruction set: foreach_target.h includes it again for each, and
// the part compiled once picks the kernel for the processor.
#include "Common/gsdt_hwy.h"

#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/gsdt_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

template <size_t kSamples>
size_t ToneGrayVectors(const uint8_t* toned, uint8_t* samples, size_t count) {
    const hn::ScalableTag<uint8_t> d;
    using V = hn::VFromD<decltype(d)>;
    const size_t n = hn::Lanes(d);
    size_t done = 0;
    for (; done + n <= count; done += n) {
        uint8_t* at = samples + kSamples * done;
        const uint8_t* from = toned + kSamples * done;
        V blue, green, red, fourth, toneBlue, toneGreen, toneRed, toneFourth;
        if constexpr (kSamples == 4) {
            hn::LoadInterleaved4(d, at, blue, green, red, fourth);
            hn::LoadInterleaved4(d, from, toneBlue, toneGreen, toneRed, toneFourth);
        } else {
            hn::LoadInterleaved3(d, at, blue, green, red);
            hn::LoadInterleaved3(d, from, toneBlue, toneGreen, toneRed);
        }
        const auto gray = hn::And(hn::Eq(blue, green), hn::Eq(green, red));
        blue = hn::IfThenElse(gray, toneBlue, blue);
        green = hn::IfThenElse(gray, toneGreen, green);
        red = hn::IfThenElse(gray, toneRed, red);
        if constexpr (kSamples == 4) {
            hn::StoreInterleaved4(blue, green, red, fourth, d, at);
        } else {
            hn::StoreInterleaved3(blue, green, red, d, at);
        }
    }
    return done;
}

size_t ToneGrayRow8(const uint8_t* toned, uint8_t* samples, int32_t samplesPerPixel, size_t count) {
    return samplesPerPixel == 4 ? ToneGrayVectors<4>(toned, samples, count) : ToneGrayVectors<3>(toned, samples, count);
}

// Three samples a pixel, without taking the pixels apart: pixel p is gray
// when byte 3p equals byte 3p + 1 and byte 3p + 1 equals 3p + 2, so each
// byte is compared with the next (read one byte on) where its position is
// not the last of a pixel. Three vectors cover a whole number of pixels;
// the loads one byte on stop a pixel short of the end, and the pixels after
// the vectors are looked at one at a time.
bool AllGrayThree(const uint8_t* samples, size_t count) {
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    HWY_ALIGN uint8_t last[3 * HWY_MAX_BYTES];
    for (size_t i = 0; i < 3 * n; ++i) last[i] = i % 3 == 2 ? 0xFF : 0;
    const auto skip0 = hn::Load(d, last), skip1 = hn::Load(d, last + n), skip2 = hn::Load(d, last + 2 * n);
    size_t done = 0;
    for (; done + n < count; done += n) {
        const uint8_t* at = samples + 3 * done;
        const auto differs = [&](size_t k, hn::VFromD<decltype(d)> skip) {
            return hn::AndNot(skip, hn::VecFromMask(d, hn::Ne(hn::LoadU(d, at + k), hn::LoadU(d, at + k + 1))));
        };
        const auto any = hn::Or(hn::Or(differs(0, skip0), differs(n, skip1)), differs(2 * n, skip2));
        if (!hn::AllFalse(d, hn::Ne(any, hn::Zero(d)))) return false;
    }
    for (const uint8_t* at = samples + 3 * done; done < count; ++done, at += 3) {
        if (at[0] != at[1] || at[1] != at[2]) return false;
    }
    return true;
}

// Four samples a pixel: the pixel's low three bytes of a 32-bit lane, each
// against the one above it.
bool AllGrayFour(const uint8_t* samples, size_t count) {
    size_t done = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<uint32_t> d;
    const hn::Repartition<uint8_t, decltype(d)> d8;
    const size_t n = hn::Lanes(d);
    const auto low = hn::Set(d, 0xFFFF);
    for (; done + n <= count; done += n) {
        const auto x = hn::BitCast(d, hn::LoadU(d8, samples + 4 * done));
        if (!hn::AllTrue(d, hn::Eq(hn::And(hn::Xor(x, hn::ShiftRight<8>(x)), low), hn::Zero(d)))) return false;
    }
#endif
    for (const uint8_t* at = samples + 4 * done; done < count; ++done, at += 4) {
        if (at[0] != at[1] || at[1] != at[2]) return false;
    }
    return true;
}

bool AllGray8(const uint8_t* samples, int32_t samplesPerPixel, size_t count) {
    return samplesPerPixel == 4 ? AllGrayFour(samples, count) : AllGrayThree(samples, count);
}

}  // namespace

ToneGrayKernels ToneGrayKernelsOfTarget() { return {&ToneGrayRow8, &AllGray8}; }

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(ToneGrayKernelsOfTarget);
#endif

ToneGrayKernels ChooseToneGrayKernels() {
#if defined(PXCOLOR_HAVE_HWY)
    return PX_THIS_TARGET(ToneGrayKernelsOfTarget)();
#else
    return {nullptr, nullptr};
#endif
}

}  // namespace px
#endif
