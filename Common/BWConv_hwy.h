// Binarization rows in SIMD (BWConv_hwy.cpp): the dynamic binarization's
// decision of each pixel from its window's extremes, and the automatic
// binarization's one threshold on byte samples. A kernel works on the first
// samples that fill whole vectors and answers how many it did; the plain
// loops of BWConv.cpp and autoseg.cpp do the rest, and every sample comes
// out as those loops make it. `out` may be the levels row itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

// out[i] = in[i] >= low ? 255 : 0.
using ThresholdBytesKernel = size_t (*)(const uint8_t* in, uint8_t* out, size_t count, uint8_t low);
// out[i] = white (all ones) or 0 for level p = levels[i] in a window of
// extremes lowest[i], highest[i]: a range within `contrast` is white from
// `flatWhite` on, any other window white from its truncated midpoint on.
template <class Sample>
using DecideRowKernel = size_t (*)(const Sample* levels, const Sample* lowest, const Sample* highest, Sample* out,
                                   size_t count, Sample contrast, Sample flatWhite);

struct BinarizeKernels {
    ThresholdBytesKernel threshold8;
    DecideRowKernel<uint8_t> decide8;
    DecideRowKernel<uint16_t> decide16;
};

// The kernels for the best instruction set of this processor (or the one a
// test forces), chosen once per call; null members when SIMD is not built in.
BinarizeKernels ChooseBinarizeKernels();

}  // namespace px
