// Lookup-table row kernels: one byte table over every sample, three byte
// tables over the blue, green and red of interleaved pixels, and a 16-bit
// table over words. Each has a plain loop, the reference, and a SIMD form
// compiled for several instruction sets and picked at run time for the
// processor; the SIMD form gives the same bytes as the plain one.
//
// Kernels are pure functions of their table and rows: `in` and `out` are the
// same row (the kernel works in place) or do not overlap, counts may be 0,
// and no alignment is needed. They never allocate and may run on any thread.
//
// An operation picks its kernels once, with ChooseTableKernels on the calling
// thread, and calls the pointers for every row (handing them to its worker
// threads): never a choice per row or pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FastPaths.h"

namespace px {

// out[i] = table[in[i]] for i < count; `table` has 256 entries.
using MapBytesKernel = void (*)(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t count);
// Pixels of samplesPerPixel (3 or 4) samples in blue, green, red order: each
// channel through its own 256-entry table, the fourth sample kept (copied
// when out is not in).
using MapBytesThreeTablesKernel = void (*)(const uint8_t* blueTable, const uint8_t* greenTable, const uint8_t* redTable,
                                           const uint8_t* in, uint8_t* out, size_t pixelCount, int32_t samplesPerPixel);
// out[i] = table[in[i]] for i < count; `table` has 65536 entries.
using MapWordsKernel = void (*)(const uint16_t* table, const uint16_t* in, uint16_t* out, size_t count);

void MapBytesPlain(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t count);
void MapBytesThreeTablesPlain(const uint8_t* blueTable, const uint8_t* greenTable, const uint8_t* redTable,
                              const uint8_t* in, uint8_t* out, size_t pixelCount, int32_t samplesPerPixel);
void MapWordsPlain(const uint16_t* table, const uint16_t* in, uint16_t* out, size_t count);

struct TableKernels {
    MapBytesKernel mapBytes;
    MapBytesThreeTablesKernel mapBytesThreeTables;
    MapWordsKernel mapWords;
};

// The kernels for this thread's calls: the SIMD forms for the best
// instruction set the processor runs, or the plain loops when SIMD is off on
// this thread or not built in (32-bit builds, -DPXCOLOR_SIMD=OFF).
TableKernels ChooseTableKernels();

// The SIMD kernels follow this thread's fast-path switch (FastPathsEnabled,
// platform/FastPaths.h): off, ChooseTableKernels answers the plain loops.
// SimdEnabled is its older name, kept for the sources not yet moved over.
inline bool SimdEnabled() { return FastPathsEnabled(); }

#if defined(PXCOLOR_HAVE_HWY)
// For any SIMD source's own choice (while FastPathsEnabled()): the entry of its
// HWY_EXPORT tables that this thread's forced instruction set names, or -1
// for the best, which HWY_DYNAMIC_DISPATCH picks.
int32_t SimdDispatchIndex();

// The function of the HWY_EXPORT table `name` for this thread's instruction
// set: the one a test forced, else the best (as HWY_DYNAMIC_DISPATCH).
#define PX_THIS_TARGET(name) \
    (::px::SimdDispatchIndex() < 0 ? HWY_DYNAMIC_DISPATCH(name) : *HWY_DISPATCH_TABLE(name)[::px::SimdDispatchIndex()])
#endif

// The choice of a SIMD source, in its part compiled once (namespace px):
// defines `Kernels choose()`, what the per-target `ofTarget()` answers for
// this thread's instruction set (PX_THIS_TARGET) while FastPathsEnabled(),
// else Kernels{} (no kernels: the plain path); Kernels{} without SIMD.
#if defined(PXCOLOR_HAVE_HWY)
#define PX_CHOOSE_FAST_KERNELS(Kernels, choose, ofTarget) \
    HWY_EXPORT(ofTarget);                                 \
    Kernels choose() { return FastPathsEnabled() ? PX_THIS_TARGET(ofTarget)() : Kernels{}; }
#else
#define PX_CHOOSE_FAST_KERNELS(Kernels, choose, ofTarget) \
    Kernels choose() { return Kernels{}; }
#endif

namespace testing {

// The instruction sets the SIMD kernels were compiled for that this
// processor runs, best first ("AVX2", "SSE4", "SSSE3", "SCALAR", ...); empty
// when SIMD is not built in.
std::vector<std::string> SimdTargetNames();
// Makes this thread's ChooseTableKernels (while SIMD is on) answer the
// kernels of SimdTargetNames()[index]; -1 goes back to the best.
void ForceSimdTarget(int32_t index);

}  // namespace testing
}  // namespace px
