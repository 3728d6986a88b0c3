// Color planes in SIMD (PLANES_hwy.cpp): interleaved blue, green, red rows
// (three or four samples a pixel, the fourth left out) split into three
// plane rows, and three plane rows interleaved into one three-sample row, at
// 8 and 16 bits. A kernel works on the first pixels that fill whole vectors
// and answers how many it did; the plain loops of PLANES.cpp do the rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

using SplitRow8Kernel = size_t (*)(const uint8_t* interleaved, int32_t samplesPerPixel, uint8_t* first, uint8_t* second,
                                   uint8_t* third, size_t count);
using SplitRow16Kernel = size_t (*)(const uint16_t* interleaved, int32_t samplesPerPixel, uint16_t* first,
                                    uint16_t* second, uint16_t* third, size_t count);
using MergeRow8Kernel = size_t (*)(const uint8_t* first, const uint8_t* second, const uint8_t* third,
                                   uint8_t* interleaved, size_t count);
using MergeRow16Kernel = size_t (*)(const uint16_t* first, const uint16_t* second, const uint16_t* third,
                                    uint16_t* interleaved, size_t count);

struct PlaneKernels {
    SplitRow8Kernel split8;
    SplitRow16Kernel split16;
    MergeRow8Kernel merge8;
    MergeRow16Kernel merge16;
};

// The kernels for the best instruction set of this processor, chosen once
// per call; null members when SIMD is not built in.
PlaneKernels ChoosePlaneKernels();

}  // namespace px
