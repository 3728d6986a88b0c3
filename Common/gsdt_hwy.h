// Duotone rows in SIMD (gsdt_hwy.cpp): the gray pixels of a row of 8-bit
// samples take the toned colors of a second row, which the three-table
// kernel made from the first; other pixels and a fourth sample are kept. The
// kernel works on the first pixels that fill whole vectors and answers how
// many it did; the plain pixel function of gsdt.cpp does the rest. A second
// kernel tells whether a stretch of pixels is gray throughout, so that the
// three tables can map it in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

// Pixels 0 to count - 1 of `samples` (samplesPerPixel 3 or 4): where blue,
// green and red are equal, they become those of the same pixel of `toned`.
using ToneGrayRow8Kernel = size_t (*)(const uint8_t* toned, uint8_t* samples, int32_t samplesPerPixel, size_t count);
// Whether every one of the count pixels of `samples` is gray.
using AllGray8Kernel = bool (*)(const uint8_t* samples, int32_t samplesPerPixel, size_t count);

struct ToneGrayKernels {
    ToneGrayRow8Kernel toneGray;
    AllGray8Kernel allGray;
};

// The kernels for this thread's calls, chosen once a call: the best
// instruction set of this processor, or the one a test forces
// (platform/SimdKernels.h); null members when SIMD is not built in.
ToneGrayKernels ChooseToneGrayKernels();

}  // namespace px
