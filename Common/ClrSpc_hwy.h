// Fast forms of the conversion engine's 8-bit converters: SIMD kernels
// compiled for several instruction sets and picked at run time
// (Common/ClrSpc_hwy.cpp).
//
// Each gives exactly the bytes of the plain per-pixel formulas, which stay
// the reference: the plain forms run when the calling thread has the fast
// kernels off (platform/FastPaths.h), and wherever a fast form does not exist
// (16-bit conversions, builds without SIMD).
//
// Converters are chosen once per call on the calling thread (the
// instruction set the processor runs best, or the one a test forces through
// platform/SimdKernels.h) and keep to the conventions of the plain ones
// (Common/ColorSpaceEngine.h).
#pragma once

#include <cstdint>

#include "pxcolor_colorspace.h"

namespace px {

// Pixels first to end - 1, both buffers addressed from their start; the
// tables are those of ColorSpaceLabTable and ignored by the other spaces.
using FastForward8 = void (*)(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables* tables);
using FastInverse8 = void (*)(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space, const LabTables* tables);

// The 8-bit converters of one call, by ColorSpaceId; null where a space has
// no fast form. All null while this thread has the fast kernels off.
struct FastSpaceConverters8 {
    static constexpr int32_t kSpaces = 11;
    FastForward8 forward[kSpaces];
    FastInverse8 inverse[kSpaces];
};
FastSpaceConverters8 ChooseFastSpaceConverters8();

// A rule on one channel of an HSV pixel between the two conversions: its
// values fall below `lower`, in lower to upper, or above `upper` (bands 0, 1,
// 2); a band keeps the value or puts values[band]. A whole-pixel channel
// whose band does not keep sets every channel to its wholeValue instead.
// The channels apply in order (hue, saturation, value), each seeing what the
// ones before it set; every value put lies within the channel's limits.
struct ChannelBands {
    int32_t lower;
    int32_t upper;
    int32_t values[3];
    bool keeps[3];
    bool wholePixel;
    int32_t wholeValue;
};

// Pixels first to end - 1 of packed blue, green, red in place: to HSV, the
// three channels' rules, back, exactly as the plain converters with the rule
// between them. Answers the first pixel it left: end.
using FastHsvRoundTrip8 = int32_t (*)(int32_t first, int32_t end, uint8_t* bgr, const ChannelBands* bands);
// Null while this thread has the fast kernels off, or without SIMD.
FastHsvRoundTrip8 ChooseFastHsvRoundTrip8();

}  // namespace px
