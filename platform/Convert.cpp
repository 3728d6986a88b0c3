// Whole-bitmap services of the kernel: depth conversion, filling with one
// color and counting distinct colors.
#include <algorithm>
#include <cstring>

#include "platform/ColorRows.h"
#include "platform/Memory.h"
#include "platform/PixelFormat.h"
#include "platform/Platform.h"
#include "platform/Region.h"
#include "platform/RowLoop.h"

namespace px {

namespace {

// One pixel on a 16-bit scale: blue, green, red, fourth sample.
struct WidePixel {
    // Order is blue, green, red, fourth. ToWide, FromWide and FillBitmap all index by position, so
    // a change of order must be made in all of them.
    uint16_t samples[4];
};

// 257 is 65535 / 255, so 0 stays 0, 255 becomes 65535 and 128 becomes 32896; the byte is in effect
// repeated in both halves of the word.
constexpr uint16_t Widen(uint32_t value8) { return static_cast<uint16_t>(value8 * 257); }

uint16_t WideLuma(const WidePixel& pixel) {
    return static_cast<uint16_t>(px::LumaOf(pixel.samples[0], pixel.samples[1], pixel.samples[2]));
}

// Reads tightly packed pixels of normalizedSamples samples each, as bytes or words by
// normalizedBits, whatever type the caller's buffer was allocated as.
void ToWide(const px::StoredFormat& format, const void* normalized, WidePixel* wide, int32_t count) {
    const int32_t n = format.normalizedSamples;
    for (int32_t x = 0; x < count; ++x) {
        // Samples the source does not have keep these defaults, so a three-sample pixel gets a
        // full fourth sample rather than zero.
        uint16_t value[4] = {0, 0, 0, 65535};
        for (int32_t c = 0; c < n; ++c) {
            value[c] = format.normalizedBits == 16 ? static_cast<const uint16_t*>(normalized)[x * n + c]
                                                   : Widen(static_cast<const uint8_t*>(normalized)[x * n + c]);
        }
        // Gray is repeated in all three channels, so that a color target shows the same gray.
        if (n == 1) value[1] = value[2] = value[0];
        std::memcpy(wide[x].samples, value, sizeof value);
    }
}

// The inverse of ToWide for the target's format: a gray target takes the luma of the three colors,
// a three-sample target drops the fourth.
void FromWide(const px::StoredFormat& format, const WidePixel* wide, void* normalized, int32_t count) {
    const int32_t n = format.normalizedSamples;
    for (int32_t x = 0; x < count; ++x) {
        uint16_t value[4];
        std::memcpy(value, wide[x].samples, sizeof value);
        // Only the first sample is replaced, since the loop below stores just one for a gray
        // target.
        if (n == 1) value[0] = WideLuma(wide[x]);
        for (int32_t c = 0; c < n; ++c) {
            if (format.normalizedBits == 16) {
                static_cast<uint16_t*>(normalized)[x * n + c] = value[c];
            } else {
                // Rounded back to 8 bits; exact for values that came from 8 bits.
                static_cast<uint8_t*>(normalized)[x * n + c] = static_cast<uint8_t>((value[c] + 128) / 257);
            }
        }
    }
}

// The fixed palette of 8-bit color conversions: 6 blue x 7 green x 6 red levels.
void FillColorCube(PxPaletteEntry* palette) {
    // Blue runs fastest, then green, then red, so a color sits at r * 42 + g * 6 + b; the last
    // one, r = 5, g = 6, b = 5, lands at 251.
    uint32_t index = 0;
    for (uint32_t r = 0; r < 6; ++r) {
        for (uint32_t g = 0; g < 7; ++g) {
            for (uint32_t b = 0; b < 6; ++b) {
                // Both scales end at 255: blue and red go in steps of 51, green through 0, 42, 85,
                // 127, 170, 212 and 255, the division cutting off fractions.
                palette[index++] = PxPaletteEntry{static_cast<uint8_t>(b * 51), static_cast<uint8_t>(g * 255 / 6),
                                                  static_cast<uint8_t>(r * 51), 0};
            }
        }
    }
    // The cube takes 252 entries; the remaining four, 252 to 255, are black.
    for (; index < 256; ++index) palette[index] = PxPaletteEntry{0, 0, 0, 0};
}

bool SourceIsGray(const px::StoredFormat& format) { return format.normalizedSamples == 1; }

// The format a conversion to bitsPerPixel makes from a source of this kind.
bool TargetFormat(const px::StoredFormat& source, int32_t bitsPerPixel, uint32_t* order) {
    const bool gray = SourceIsGray(source);
    switch (bitsPerPixel) {
        case 8:
            *order = gray ? OrderGray : OrderBgr;
            return true;
        // 12 bits exist here only as gray, so a color source is reduced to its luma.
        case 12:
            *order = OrderGray;
            return true;
        case 16:
            *order = gray ? OrderGray : OrderBgr;
            return true;
        // These depths are color even for a gray source, whose value then stands in all three
        // channels.
        case 24:
        case 32:
        case 48:
        case 64:
            *order = OrderBgr;
            return true;
        default:
            // The order is left as the caller set it.
            return false;
    }
}

// Gray 32 has no row access; its distinct 32-bit values in the region are
// collected from the stored rows and sorted.
int32_t CountGray32Values(const BitmapDescriptor& bitmap, uint32_t* countOut) {
    uint32_t area = 0;
    GetRegionArea(&bitmap, &area);
    // One slot for each pixel of the region, the most there can be if every value differs.
    px::TrackedArray<uint32_t> values(area);
    px::TrackedArray<int32_t> runs(px::RunBufferEntries(bitmap.width));
    if (!values || !runs) return StatusNoMemory;
    uint32_t collected = 0;
    for (int32_t y = 0; y < bitmap.height; ++y) {
        const uint8_t* row = px::DisplayRowAddress(bitmap, y);
        const int32_t runCount = px::RegionRowRuns(bitmap, y, runs.get());
        // Runs come as pairs of a first column and an end column that is not included.
        for (int32_t i = 0; i + 1 < runCount; i += 2) {
            // The check against the area keeps the writes inside the array even if the runs hold
            // more pixels than the area says.
            for (int32_t x = runs[i]; x < runs[i + 1] && collected < area; ++x) {
                std::memcpy(&values[collected++], row + 4 * static_cast<size_t>(x), 4);
            }
        }
    }
    // std::unique drops only neighboring duplicates, hence the sort: 7, 3, 7 becomes 3, 7, 7 and
    // counts as 2. Values are compared as raw 32-bit patterns.
    std::sort(values.get(), values.get() + collected);
    *countOut = static_cast<uint32_t>(std::unique(values.get(), values.get() + collected) - values.get());
    return StatusSuccess;
}

}  // namespace

// The result is built in a local record and copied to the destination at the very end, so a
// failure leaves the destination untouched and the destination may be the source itself.
int32_t ConvertBitmapDepth(BitmapDescriptor* destination, BitmapDescriptor* source, uint32_t structSize,
                           int32_t bitsPerPixel, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    if (destination == nullptr || source == nullptr) return StatusNullPointer;
    // The destination's size comes from the argument; its own structSize is never read, so the
    // record need not be filled in beforehand.
    if (structSize != PX_BITMAP_RECORD_SIZE || source->structSize != PX_BITMAP_RECORD_SIZE) {
        return StatusInvalidStructSize;
    }
    px::RowCodec sourceCodec;
    if (const int32_t status = sourceCodec.Init(*source); status != StatusSuccess) return status;
    uint32_t order = OrderBgr;
    if (!TargetFormat(sourceCodec.format(), bitsPerPixel, &order)) return StatusInvalidParameter;

    BitmapDescriptor converted{};
    int32_t status = AllocateBitmap(&converted, PX_BITMAP_RECORD_SIZE, 1, source->width, source->height, bitsPerPixel,
                                    order, nullptr, source->viewPerspective & 0xFF, nullptr, 0);
    if (status != StatusSuccess) return status;
    // Only a color source at 8 bits needs the cube, because its pixels become palette indices.
    if (bitsPerPixel == 8 && order != OrderGray) FillColorCube(converted.palette);
    converted.flags |= source->flags & FlagSignedSamples;
    px::RowCodec targetCodec;
    targetCodec.Init(converted);

    const uint32_t width = static_cast<uint32_t>(source->width);
    px::TrackedArray<WidePixel> wide(width);
    // Four 16-bit samples a pixel is the largest normalized form, so these buffers fit either
    // codec's rows.
    px::TrackedArray<uint16_t> sourceRow(width * 4);
    px::TrackedArray<uint16_t> targetRow(width * 4);
    if (!wide || !sourceRow || !targetRow) {
        // From the allocation on, each early return has to free the converted bitmap first.
        FreeBitmap(&converted);
        return StatusNoMemory;
    }
    // The region is carried over as a copy of its own, but does not limit the conversion: the loop
    // below converts all pixels.
    if (source->region != nullptr) {
        converted.region = px::CloneRegion(source->region);
        if (converted.region == nullptr) {
            FreeBitmap(&converted);
            return StatusNoMemory;
        }
    }
    for (int32_t y = 0; y < source->height; ++y) {
        // Each row goes from stored to normalized to wide samples and back down again, so any
        // source format can meet any target format without a routine for each pair.
        sourceCodec.Decode(px::DisplayRowAddress(*source, y), sourceRow.get(), 0, source->width);
        ToWide(sourceCodec.format(), sourceRow.get(), wide.get(), source->width);
        FromWide(targetCodec.format(), wide.get(), targetRow.get(), source->width);
        targetCodec.Encode(targetRow.get(), px::DisplayRowAddress(converted, y), 0, source->width);
    }
    // Freed only now, after the last row has been read. The assignment that follows hands the
    // converted bitmap's memory to the destination, so the local record must not be freed.
    if (destination == source) FreeBitmap(source);
    *destination = converted;
    return StatusSuccess;
}

// Fills the whole bitmap; a region is not consulted.
int32_t FillBitmap(BitmapDescriptor* bitmap, uint32_t color) {
    if (bitmap == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    px::RowCodec codec;
    if (const int32_t status = codec.Init(*bitmap); status != StatusSuccess) return status;
    const uint32_t width = static_cast<uint32_t>(bitmap->width);
    px::TrackedArray<WidePixel> wide(width);
    px::TrackedArray<uint16_t> row(width * 4);
    if (!wide || !row) return StatusNoMemory;
    // Blue is in bits 16 to 23, green in 8 to 15 and red in the low byte; the top byte is ignored.
    // 0x00FF8000 gives blue 65535, green 32896 and red 0.
    const WidePixel pixel{{Widen((color >> 16) & 0xFF), Widen((color >> 8) & 0xFF), Widen(color & 0xFF), 65535}};
    std::fill(wide.get(), wide.get() + width, pixel);
    // All rows are alike, so one row is normalized once and then encoded for each.
    FromWide(codec.format(), wide.get(), row.get(), bitmap->width);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        codec.Encode(row.get(), px::DisplayRowAddress(*bitmap, y), 0, bitmap->width);
    }
    NotifyBitmapChanged(bitmap);
    return StatusSuccess;
}

int32_t GetColorCount(const BitmapDescriptor* bitmap, uint32_t* countOut, int32_t) {
    if (bitmap == nullptr || countOut == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    px::StoredFormat format{};
    if (const int32_t status = px::DescribeStoredFormat(*bitmap, &format, false); status != StatusSuccess) {
        return status;
    }
    if (format.kind == px::StoredKind::Gray32) return CountGray32Values(*bitmap, countOut);

    // Colors of up to 24 bits are marked in a bit set; 48-bit colors are
    // collected and sorted.
    const bool wideColor = format.normalizedBits == 16 && format.normalizedSamples > 1;
    // A bit set needs one bit for each possible key: 256 for 8-bit gray, 65536 for 16-bit gray and
    // 2^24, or 2 MiB, for color. Wide color has no bit set, hence 0.
    const int32_t keyBits = wideColor ? 0 : (format.normalizedSamples == 1 ? format.normalizedBits : 24);
    uint32_t area = 0;
    GetRegionArea(bitmap, &area);
    px::TrackedArray<uint64_t> keys(wideColor ? area : ((1u << keyBits) + 63) / 64);
    if (!keys) return StatusNoMemory;
    // Marks are tested before they are set, so the set must start out clear; collected wide keys
    // are written before they are read.
    if (!wideColor) std::fill(keys.get(), keys.get() + ((1u << keyBits) + 63) / 64, uint64_t{0});
    uint32_t collected = 0;
    uint32_t distinct = 0;

    px::RowLoopOptions options;
    options.mode = RowAccessReadOnly;
    options.withRuns = true;
    // The loop takes a non-const bitmap; read-only access without write-back is what justifies the
    // const_cast below.
    options.write = false;
    options.parallel = false;  // every row marks the one set of keys
    const int32_t status = px::RunRowLoop(const_cast<BitmapDescriptor*>(bitmap), options, [&](px::RowSpan& span) {
        const int32_t k = span.samplesPerPixel;
        // 16-bit samples are gray or wide color; 8-bit ones gray or color.
        px::DispatchDepth(span, [&](const auto* samples) {
            px::ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                for (int32_t x = first; x < end; ++x) {
                    const auto* p = samples + x * k;
                    if (wideColor) {
                        if (collected < area) {
                            // Three 16-bit samples packed into 48 bits; a fourth sample does not
                            // make a color distinct.
                            keys[collected++] = (uint64_t{p[2]} << 32) | (uint64_t{p[1]} << 16) | p[0];
                        }
                        continue;
                    }
                    const uint32_t key =
                        k == 1 ? uint32_t{p[0]} : (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
                    // Blue 1, green 2, red 3 gives key 197121, which is bit 1 of word 3080.
                    uint64_t& word = keys[key / 64];
                    const uint64_t bit = uint64_t{1} << (key % 64);
                    // Counted at the first sighting only, so the bit set needs no pass of its own
                    // afterwards.
                    if ((word & bit) == 0) {
                        word |= bit;
                        ++distinct;
                    }
                }
            });
        });
    });
    // On failure the caller's count is left unwritten.
    if (status != StatusSuccess) return status;
    if (wideColor) {
        std::sort(keys.get(), keys.get() + collected);
        distinct = static_cast<uint32_t>(std::unique(keys.get(), keys.get() + collected) - keys.get());
    }
    *countOut = distinct;
    return StatusSuccess;
}

}  // namespace px
