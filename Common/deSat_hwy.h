// Desaturation rows in SIMD (deSat_hwy.cpp): blue, green and red of every
// pixel become (max + min) / 2, rounded down; a fourth sample is kept. A
// kernel works on the first pixels of `samples` that fill whole vectors and
// answers how many it did; the plain loop of deSat.cpp does the rest, and
// every pixel comes out as that loop makes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

using DesaturateRow8Kernel = size_t (*)(uint8_t* samples, int32_t samplesPerPixel, size_t count);
using DesaturateRow16Kernel = size_t (*)(uint16_t* samples, int32_t samplesPerPixel, size_t count);

struct DesaturateKernels {
    DesaturateRow8Kernel row8;
    DesaturateRow16Kernel row16;
};

// The kernels for the best instruction set of this processor, chosen once
// per call; null members when SIMD is not built in.
DesaturateKernels ChooseDesaturateKernels();

}  // namespace px
