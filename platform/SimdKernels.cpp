// Lookup-table row kernels: the plain loops and their SIMD forms. With
// Highway (PXCOLOR_HAVE_HWY) this file is compiled once per instruction set:
// foreach_target.h includes it again for each, the kernels live in
// HWY_NAMESPACE, and the part under HWY_ONCE (compiled once) holds the plain
// loops, the dispatch table and the per-thread choice.
#include "platform/SimdKernels.h"

#include <cstring>

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/SimdKernels.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// The byte lookup stands on x86's byte shuffle: it reads the low four bits of
// each index and answers 0 where the top bit is set (other instruction sets
// zero indices from 16 up). It takes 16 shuffles a vector, which beats the
// plain loop from 32-byte vectors on (AVX2 and up); with 16-byte vectors
// (SSE4, SSSE3) it is slower than the loop, so those keep the loop.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2

using Bytes = hn::ScalableTag<uint8_t>;
using ByteVector = hn::VFromD<Bytes>;

// A table as sixteen 16-byte rows for the shuffle, in four groups of four.
// Within a group, y = x mod 64 and y - 16 j (j = 0 to 3) has its top bit
// clear exactly when j <= y / 16, so the shuffles of the group's rows at
// y, y - 16, y - 32, y - 48, XOR-ed together, give row y / 16 of the group
// when stored row j is table row j XOR table row j - 1: the rows telescope.
// The same four indices serve every group, and bits 6 and 7 of x pick the
// group with three selects. Groups of four measured fastest: groups of
// eight take more subtractions and XORs, groups of two more selects, which
// run on fewer ports.
struct ShuffleRows {
    alignas(16) uint8_t bytes[256];
};

HWY_INLINE void PrepareRows(const uint8_t* table, ShuffleRows* rows) {
    for (size_t i = 0; i < 256; ++i) rows->bytes[i] = i % 64 < 16 ? table[i] : table[i] ^ table[i - 16];
}

// The XOR of the group's rows shuffled at its four indices.
HWY_INLINE ByteVector ShuffleGroup(const uint8_t* HWY_RESTRICT first, const ByteVector (&index)[4]) {
    const Bytes d;
    ByteVector sum = hn::TableLookupBytesOr0(hn::LoadDup128(d, first), index[0]);
    for (size_t j = 1; j < 4; ++j) {
        sum = hn::Xor(sum, hn::TableLookupBytesOr0(hn::LoadDup128(d, first + 16 * j), index[j]));
    }
    return sum;
}

HWY_INLINE ByteVector Lookup(const ShuffleRows& rows, ByteVector x) {
    const Bytes d;
    const hn::RebindToSigned<Bytes> di;
    ByteVector index[4];
    // Each index comes from x & 63 itself, not from the one before, so the
    // shuffles do not wait on a chain of subtractions.
    index[0] = hn::And(x, hn::Set(d, 63));
    for (size_t j = 1; j < 4; ++j) index[j] = hn::Sub(index[0], hn::Set(d, static_cast<uint8_t>(16 * j)));
    const auto group0 = hn::BitCast(di, ShuffleGroup(rows.bytes, index));
    const auto group1 = hn::BitCast(di, ShuffleGroup(rows.bytes + 64, index));
    const auto group2 = hn::BitCast(di, ShuffleGroup(rows.bytes + 128, index));
    const auto group3 = hn::BitCast(di, ShuffleGroup(rows.bytes + 192, index));
    const auto bit6 = hn::BitCast(di, hn::Add(x, x));  // bit 6 of x as the sign
    const auto low = hn::IfNegativeThenElse(bit6, group1, group0);
    const auto high = hn::IfNegativeThenElse(bit6, group3, group2);
    return hn::BitCast(d, hn::IfNegativeThenElse(hn::BitCast(di, x), high, low));
}

void MapBytesVector(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t count) {
    const Bytes d;
    const size_t n = hn::Lanes(d);
    if (count < n) return MapBytesPlain(table, in, out, count);
    ShuffleRows rows;
    PrepareRows(table, &rows);
    size_t i = 0;
    // One vector a step: with two, the indices of both no longer fit in the
    // registers.
    for (; i + n <= count; i += n) hn::StoreU(Lookup(rows, hn::LoadU(d, in + i)), d, out + i);
    if (i < count) {
        // The last few through a whole vector on a copy, so nothing past the
        // row is read and nothing is mapped twice in place.
        HWY_ALIGN uint8_t buffer[HWY_MAX_BYTES] = {};
        std::memcpy(buffer, in + i, count - i);
        hn::Store(Lookup(rows, hn::Load(d, buffer)), d, buffer);
        std::memcpy(out + i, buffer, count - i);
    }
}

template <size_t kSamples>
HWY_INLINE void MapPixelVector(const ShuffleRows (&rows)[3], const uint8_t* in, uint8_t* out) {
    const Bytes d;
    ByteVector blue, green, red, fourth;
    if constexpr (kSamples == 3) {
        hn::LoadInterleaved3(d, in, blue, green, red);
        hn::StoreInterleaved3(Lookup(rows[0], blue), Lookup(rows[1], green), Lookup(rows[2], red), d, out);
    } else {
        hn::LoadInterleaved4(d, in, blue, green, red, fourth);
        hn::StoreInterleaved4(Lookup(rows[0], blue), Lookup(rows[1], green), Lookup(rows[2], red), fourth, d, out);
    }
}

template <size_t kSamples>
void MapPixels(const ShuffleRows (&rows)[3], const uint8_t* in, uint8_t* out, size_t pixelCount) {
    const size_t n = hn::Lanes(Bytes());
    size_t p = 0;
    for (; p + n <= pixelCount; p += n) MapPixelVector<kSamples>(rows, in + kSamples * p, out + kSamples * p);
    if (p < pixelCount) {
        HWY_ALIGN uint8_t buffer[4 * HWY_MAX_BYTES] = {};
        const size_t bytes = kSamples * (pixelCount - p);
        std::memcpy(buffer, in + kSamples * p, bytes);
        MapPixelVector<kSamples>(rows, buffer, buffer);
        std::memcpy(out + kSamples * p, buffer, bytes);
    }
}

void MapBytesThreeTablesVector(const uint8_t* blueTable, const uint8_t* greenTable, const uint8_t* redTable,
                               const uint8_t* in, uint8_t* out, size_t pixelCount, int32_t samplesPerPixel) {
    if (pixelCount < hn::Lanes(Bytes())) {
        return MapBytesThreeTablesPlain(blueTable, greenTable, redTable, in, out, pixelCount, samplesPerPixel);
    }
    ShuffleRows rows[3];
    PrepareRows(blueTable, &rows[0]);
    PrepareRows(greenTable, &rows[1]);
    PrepareRows(redTable, &rows[2]);
    if (samplesPerPixel == 4) {
        MapPixels<4>(rows, in, out, pixelCount);
    } else {
        MapPixels<3>(rows, in, out, pixelCount);
    }
}

#else

constexpr MapBytesKernel MapBytesVector = &MapBytesPlain;
constexpr MapBytesThreeTablesKernel MapBytesThreeTablesVector = &MapBytesThreeTablesPlain;

#endif

}  // namespace

// 16-bit tables stay plain on every instruction set: the table is 128 KiB,
// and gathers from it were no faster than the loop.
TableKernels KernelsOfTarget() { return {MapBytesVector, MapBytesThreeTablesVector, &MapWordsPlain}; }

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

void MapBytesPlain(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t count) {
    size_t i = 0;
    // Four loads before four stores: a byte store may alias the table, so the
    // one-at-a-time loop waits for each store before the next load.
    for (; i + 4 <= count; i += 4) {
        const uint8_t a = table[in[i]];
        const uint8_t b = table[in[i + 1]];
        const uint8_t c = table[in[i + 2]];
        const uint8_t d = table[in[i + 3]];
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = d;
    }
    for (; i < count; ++i) out[i] = table[in[i]];
}

void MapBytesThreeTablesPlain(const uint8_t* blueTable, const uint8_t* greenTable, const uint8_t* redTable,
                              const uint8_t* in, uint8_t* out, size_t pixelCount, int32_t samplesPerPixel) {
    const size_t samples = samplesPerPixel == 4 ? 4 : 3;
    for (size_t p = 0; p < pixelCount; ++p) {
        const uint8_t* from = in + samples * p;
        uint8_t* to = out + samples * p;
        const uint8_t blue = blueTable[from[0]];
        const uint8_t green = greenTable[from[1]];
        const uint8_t red = redTable[from[2]];
        if (samples == 4) to[3] = from[3];
        to[0] = blue;
        to[1] = green;
        to[2] = red;
    }
}

void MapWordsPlain(const uint16_t* table, const uint16_t* in, uint16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = table[in[i]];
}

namespace {

// A Highway target bit this thread's choices are held to; 0 for the best.
thread_local int64_t forcedTarget = 0;

constexpr TableKernels kPlainKernels{&MapBytesPlain, &MapBytesThreeTablesPlain, &MapWordsPlain};

#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(KernelsOfTarget);
#endif

}  // namespace

#if defined(PXCOLOR_HAVE_HWY)
int32_t SimdDispatchIndex() {
    const int64_t target = forcedTarget;
    if (target == 0) return -1;
#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
    return 0;  // one target: one entry
#else
    // The way hwy::ChosenTarget::GetIndex finds the chosen target's entry.
    const int64_t mask =
        (HWY_CHOSEN_TARGET_SHIFT(target) | HWY_CHOSEN_TARGET_MASK_SCALAR) & HWY_CHOSEN_TARGET_MASK_TARGETS;
    return static_cast<int32_t>(hwy::Num0BitsBelowLS1Bit_Nonzero64(static_cast<uint64_t>(mask)));
#endif
}
#endif

TableKernels ChooseTableKernels() {
    if (!FastPathsEnabled()) return kPlainKernels;
#if defined(PXCOLOR_HAVE_HWY)
    return PX_THIS_TARGET(KernelsOfTarget)();
#else
    return kPlainKernels;
#endif
}

namespace testing {

std::vector<std::string> SimdTargetNames() {
    std::vector<std::string> names;
#if defined(PXCOLOR_HAVE_HWY)
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) names.emplace_back(hwy::TargetName(target));
#endif
    return names;
}

void ForceSimdTarget(int32_t index) {
    forcedTarget = 0;
#if defined(PXCOLOR_HAVE_HWY)
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    if (index >= 0 && static_cast<size_t>(index) < targets.size()) forcedTarget = targets[index];
#else
    (void)index;
#endif
}

}  // namespace testing
}  // namespace px
#endif
