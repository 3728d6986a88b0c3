// Adaptive contrast's 8-bit rows in SIMD (ACE_hwy.cpp), giving the bytes of
// the plain mappings of ACE.cpp. Every array holds one row's samples from
// the first one to map on, interleaved as the row is: every sample position
// has its own neighbourhood statistics.
//
// - The mappings take the per-call pair tables of ACE.cpp (index d (d + 1) /
//   2 + a, a <= d <= 255), gathered as 32-bit words at the entry's byte
//   offset: each table has one entry more than it uses, so that the word of
//   its last entry lies inside it.
// - Exponential: d = max(hi - mean, mean - lo), a = |s - mean|; the entry's
//   low byte is the offset's integer part, 0x100 tells a fraction, 0x200 an
//   offset so close to an integer that the pixel takes the doubles. The
//   kernel maps whole vectors until one holds such a pixel and answers how
//   many samples come before that pixel (the ones after it in its vector are
//   written too, and written again later); the caller maps that pixel and
//   calls again after it.
// - Linear: the entry of (hi - lo, s - lo) added to lo, limited to 0 to 255.
// - Means: floor(W / area) of the window sums W = prefix[i + reach] -
//   prefix[i] (modulo 2^32), in single precision: with W <= 255 area <
//   2^24 the sum converts exactly, and a quotient that is not an integer
//   lies at least 1 / area below the next one, more than half a float's step
//   there while area <= 65536, so the rounded quotient truncates to the same
//   integer.
//
// A kernel works on whole vectors from the start and answers how many
// samples it did; the plain loops of ACE.cpp do the rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

// The largest area the means kernel divides by.
constexpr uint32_t kAceLaneMeanArea = 65536;

using AceExponentialBytesKernel = size_t (*)(const uint16_t* table, const uint8_t* source, const uint8_t* lowest,
                                             const uint8_t* highest, const uint8_t* means, uint8_t* out, size_t count);
using AceLinearBytesKernel = size_t (*)(const int16_t* table, const uint8_t* source, const uint8_t* lowest,
                                        const uint8_t* highest, uint8_t* out, size_t count);
using AceMeansKernel = size_t (*)(const uint32_t* prefix, size_t reach, uint32_t area, uint8_t* means, size_t count);

struct AceKernels {
    AceExponentialBytesKernel exponential;
    AceLinearBytesKernel linear;
    AceMeansKernel means;
};

// The kernels for the best instruction set of this processor (or the one the
// tests force), chosen once per call; null members when SIMD is not built
// in, for the scalar target, or when the fast paths are off on this thread.
AceKernels ChooseAceKernels();

}  // namespace px
