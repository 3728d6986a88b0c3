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

}  // namespace px
