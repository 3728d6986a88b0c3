// Color palette bitmaps with a region through an index table: the table made
// by the row codec, and the walk over the region's stored indices.
#include "platform/PaletteRegions.h"

#include <algorithm>

#include "platform/PixelFormat.h"
#include "platform/Region.h"

namespace px {
namespace {

constexpr int32_t kMaxIndices = 256;

// Stored indices of 1, 2 and 4 bits: the first pixel of a byte in its high bits.
uint32_t IndexAt(const uint8_t* stored, int32_t bits, int32_t x) {
    if (bits == 8) return stored[x];
    const int32_t perByte = 8 / bits;
    const int32_t shift = 8 - bits * (x % perByte + 1);
    return (stored[x / perByte] >> shift) & ((1u << bits) - 1);
}

void SetIndexAt(uint8_t* stored, int32_t bits, int32_t x, uint32_t index) {
    if (bits == 8) {
        stored[x] = static_cast<uint8_t>(index);
        return;
    }
    const int32_t perByte = 8 / bits;
    const int32_t shift = 8 - bits * (x % perByte + 1);
    const uint32_t mask = ((1u << bits) - 1) << shift;
    stored[x / perByte] = static_cast<uint8_t>((stored[x / perByte] & ~mask) | ((index << shift) & mask));
}

// Indices of one byte mapped together: every index it packs through `table`.
struct ByteTable {
    uint8_t next[256];
};

void BuildByteTable(const IndexTable& table, int32_t bits, ByteTable* bytes) {
    for (int32_t value = 0; value < 256; ++value) {
        uint8_t byte = static_cast<uint8_t>(value);
        for (int32_t x = 0; x < 8 / bits; ++x) SetIndexAt(&byte, bits, x, table.next[IndexAt(&byte, bits, x)]);
        bytes->next[value] = byte;
    }
}

// Pixels first to end - 1 of one stored row: the whole bytes inside the run
// through the byte table, the pixels at its ends one by one.
void MapIndexRun(const IndexTable& table, const ByteTable& bytes, int32_t bits, uint8_t* stored, int32_t first,
                 int32_t end) {
    if (bits == 8) {
        for (int32_t x = first; x < end; ++x) stored[x] = table.next[stored[x]];
        return;
    }
    const int32_t perByte = 8 / bits;
    int32_t x = first;
    for (; x < end && x % perByte != 0; ++x) SetIndexAt(stored, bits, x, table.next[IndexAt(stored, bits, x)]);
    for (; x + perByte <= end; x += perByte) stored[x / perByte] = bytes.next[stored[x / perByte]];
    for (; x < end; ++x) SetIndexAt(stored, bits, x, table.next[IndexAt(stored, bits, x)]);
}

}  // namespace

bool TakesIndexPath(const BitmapDescriptor* bitmap) {
    if (bitmap->region == nullptr) return false;
    StoredFormat format{};
    return DescribeStoredFormat(*bitmap, &format) == StatusSuccess && format.kind == StoredKind::Palette;
}

int32_t BuildIndexTable(const BitmapDescriptor& bitmap,
                        void (*recolor)(const void* context, uint8_t* bgr, int32_t count), const void* context,
                        IndexTable* table) {
    RowCodec codec;
    if (const int32_t status = codec.Init(bitmap); status != StatusSuccess) return status;
    const int32_t bits = codec.format().bitsPerPixel;
    const int32_t count = 1 << bits;
    uint8_t stored[kMaxIndices] = {};
    uint8_t bgr[3 * kMaxIndices];
    for (int32_t i = 0; i < count; ++i) SetIndexAt(stored, bits, i, static_cast<uint32_t>(i));
    codec.Decode(stored, bgr, 0, count);
    recolor(context, bgr, count);
    // Each pixel's own index is the `current` index the matcher keeps when
    // the color is unchanged, as it is for a pixel of the bitmap.
    codec.Encode(bgr, stored, 0, count);
    for (int32_t i = 0; i < count; ++i) table->next[i] = static_cast<uint8_t>(IndexAt(stored, bits, i));
    return StatusSuccess;
}

int32_t MapRegionIndices(BitmapDescriptor* bitmap, const IndexTable& table, const IndexRowProgress& progress) {
    const int32_t bits = bitmap->bitsPerPixel;
    ByteTable bytes{};
    if (bits < 8) BuildByteTable(table, bits, &bytes);
    TrackedArray<int32_t> runs(RunBufferEntries(bitmap->width));
    if (!runs) return StatusNoMemory;
    PxRect rect{};
    if (const int32_t status = GetRegionBounds(bitmap, 0, &rect); status != StatusSuccess) return status;
    if (progress.report) {
        if (const int32_t status = ReportProgress(progress.firstPercent); status != StatusSuccess) return status;
    }
    const int64_t total = std::max(rect.bottom - rect.top, 1);
    int32_t lastReported = progress.firstPercent;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        if (y < 0 || y >= bitmap->height) return StatusInvalidParameter;  // as ReadRow answers
        uint8_t* stored = DisplayRowAddress(*bitmap, y);
        const int32_t count = RegionRowRuns(*bitmap, y, runs.get());
        for (int32_t i = 0; i + 1 < count; i += 2) {
            const int32_t first = std::clamp(runs[i], 0, bitmap->width);
            const int32_t end = std::clamp(runs[i + 1], first, bitmap->width);
            MapIndexRun(table, bytes, bits, stored, first, end);
        }
        if (!progress.report) continue;
        const int64_t done = std::min<int64_t>(y - rect.top + 1, total);
        const auto percent =
            static_cast<int32_t>(progress.firstPercent + (progress.lastPercent - progress.firstPercent) * done / total);
        if (percent == lastReported) continue;
        lastReported = percent;
        if (const int32_t status = ReportProgress(percent); status != StatusSuccess) return status;
    }
    NotifyBitmapChanged(bitmap);
    return StatusSuccess;
}

}  // namespace px
