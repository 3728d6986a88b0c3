// The channel mixer's 8-bit rows in SIMD (chmix_hwy.cpp), giving the bytes of
// its nine tables. A table entry trunc((w v + 50) / 100) is computed in 16-bit
// lanes from |w| = 100 a + b (0 <= b < 100): with P = a v + floor((b v + 50)
// / 100), the entry is P for w >= 0 and -max(P - 1, 0) for w < 0. (For w < 0
// the numerator 50 - |w| v is at most 50, where the entry is 0 and P is 0,
// or below 0, where the entry is -floor((|w| v - 50) / 100) = -(P - 1).)
//
// floor((b v + 50) / 100) = floor(v b / 100 + 1/2) is the rounded fixed-point
// product (v M + 2^14) >> 15 with M = ceil(b 2^15 / 100): M / 2^15 exceeds
// b / 100 by less than 2^-15, which moves v b / 100 by less than 0.0078 for
// v up to 255, while its fractional part, a multiple of 0.01, is at most
// 0.99: the floor stays. Each output is its constant's term plus its three
// entries, within +-10200, limited to 0 to 255.
//
// A kernel works on the first pixels of `samples` that fill whole vectors
// and answers how many it did; the plain loop of chmix.cpp does the rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

constexpr int32_t kMixFixedPointBits = 15;

// One call's factors in the lanes' form, [output][input] in row order (blue,
// green, red).
struct MixLaneFactors {
    int16_t whole[3][3];     // a = |w| / 100
    int16_t fraction[3][3];  // M = ceil((|w| % 100) 2^15 / 100)
    bool negative[3][3];     // w < 0
    bool zero[3][3];         // w = 0: no term
    int16_t constant[3];     // trunc((constant x 255 + 50) / 100)
};

using MixRow8Kernel = size_t (*)(const MixLaneFactors& factors, uint8_t* samples, int32_t samplesPerPixel,
                                 size_t count);

// The kernel for the best instruction set of this processor (or the one the
// tests force), chosen once per call; null when SIMD is not built in or the
// fast paths are off on this thread.
MixRow8Kernel ChooseMixRow8Kernel();

}  // namespace px
