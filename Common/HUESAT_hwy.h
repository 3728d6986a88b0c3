// Hue rotation and saturation rows in SIMD (HUESAT_hwy.cpp), in the hue
// family's byte and word models: a kernel works on the first pixels of
// `samples` (three or four samples a pixel, blue, green, red, a fourth kept)
// that fill whole vectors and answers how many it did; the pixel functions of
// HUESAT.cpp do the rest, and every pixel comes out as they make it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

// `shift`: the hue rotation in byte hue steps, any sign.
using RotateHueRow8Kernel = size_t (*)(int64_t shift, uint8_t* samples, int32_t samplesPerPixel, size_t count);
using RotateHueRow16Kernel = size_t (*)(int64_t shift, uint16_t* samples, int32_t samplesPerPixel, size_t count);
// `factor`: the saturation change in 1/256, -254 to 255.
using ChangeSaturationRow8Kernel = size_t (*)(int64_t factor, uint8_t* samples, int32_t samplesPerPixel, size_t count);

struct HueKernels {
    RotateHueRow8Kernel rotateHue8;
    RotateHueRow16Kernel rotateHue16;
    ChangeSaturationRow8Kernel changeSaturation8;
};

// The kernels for the best instruction set of this processor (or the one a
// test forces, platform/SimdKernels.h), chosen once per call; null members
// when SIMD is not built in or this thread has the fast kernels off
// (platform/FastPaths.h).
HueKernels ChooseHueKernels();

}  // namespace px
