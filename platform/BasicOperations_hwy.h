// Weighted gray rows in SIMD (BasicOperations_hwy.cpp): blue, green and red
// of every pixel become (red x redWeight + green x greenWeight + blue x
// blueWeight) / 1000, truncated, with weights in thousandths summing to at
// most 1000; a fourth sample is kept. A kernel works on the first pixels of
// `samples` that fill whole vectors and answers how many it did; the plain
// loop of BasicOperations.cpp does the rest, and every pixel comes out as
// that loop makes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

struct GrayRowWeights {
    uint32_t blue;  // thousandths
    uint32_t green;
    uint32_t red;
};

using GrayRow8Kernel = size_t (*)(const GrayRowWeights& weights, uint8_t* samples, int32_t samplesPerPixel,
                                  size_t count);
using GrayRow16Kernel = size_t (*)(const GrayRowWeights& weights, uint16_t* samples, int32_t samplesPerPixel,
                                   size_t count);

struct GrayRowKernels {
    GrayRow8Kernel row8;
    GrayRow16Kernel row16;
};

// The kernels for the best instruction set of this processor, chosen once
// per call; null members when SIMD is not built in.
GrayRowKernels ChooseGrayRowKernels();

// The division by 1000 of the 8-bit kernel: a sum s of at most 255 x 1000
// gives s / 1000 = ((s >> 3) x kGrayReciprocal8) >> kGrayShift8.
constexpr uint32_t kGrayReciprocal8 = 33555;  // 2^22 / 125, rounded up
constexpr int kGrayShift8 = 22;
// The same for the 16-bit kernel, sums of at most 65535 x 1000, with the
// product in 64 bits.
constexpr uint64_t kGrayReciprocal16 = 8589935;  // 2^30 / 125, rounded up
constexpr int kGrayShift16 = 30;

}  // namespace px
