// The byte sum and weighted sum of adding bitmaps in SIMD (AddBitmaps_hwy.cpp),
// giving the bytes of the plain loops: every bitmap's rows at once, one
// vector of samples at a time, in 16-bit lanes. A term v x w / 100 is cut at
// 256 and so is the running sum, which the top of 255 cannot tell apart.
// Below its limit t = ceil(25600 / w) a term's product v x w is under 25600,
// so its low 16 bits are the product and floor(p / 100) is the high half of
// p x 41944 shifted by 6; from t on the term is 256.
//
// A kernel works on the first samples of the stretch that fill whole vectors
// and answers how many it did; the plain loop of AddBitmaps.cpp does the rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

// One bitmap's term: (v x weight) / 100 for v below limit, 256 from limit on.
struct ByteSumTerm {
    uint16_t weight;  // the weight's low 16 bits (the whole weight when limit exceeds 1)
    uint16_t limit;   // 1 to 256; 256 when no byte reaches 256
};

// out[first + x] for x below the returned count, from rows[i][first + x] of
// the `count` bitmaps; `out` may be one of the rows.
using ByteSumKernel = size_t (*)(const uint8_t* const* rows, const ByteSumTerm* terms, int32_t count, uint8_t* out,
                                 size_t first, size_t end);

// The kernel for the best instruction set of this processor (or the one the
// tests force), chosen once per call; null when SIMD is not built in or the
// fast paths are off on this thread.
ByteSumKernel ChooseByteSumKernel();

}  // namespace px
