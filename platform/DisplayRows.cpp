// Display rows: what a bitmap shows, row by row, in the form a file or a
// screen takes it (GetBitmapDisplayRow). Stored samples are read through the
// row codec (8-bit gray through its palette levels); this file adds what the
// bitmap's own lookup table and sign make of them.
#include <algorithm>
#include <cstring>

#include "platform/FastPaths.h"
#include "platform/PixelFormat.h"
#include "pxcolor_platform.h"

namespace {

// Pixels decoded at a time into a buffer on the stack: the caller's buffer
// may be unaligned, and no memory is allocated.
constexpr int32_t kChunkPixels = 256;
constexpr uint32_t kTop16 = 65535;

// What the bitmap's lookup table and sign make of one sample on a scale of
// `bits` bits.
class SampleShow {
  public:
    SampleShow(const BitmapDescriptor& bitmap, int32_t bits) : top_((1u << bits) - 1), signBit_(1u << (bits - 1)) {
        if ((bitmap.flags & FlagUseLookupTable) != 0 && bitmap.lookupTable != nullptr && bitmap.lookupTableLength > 0) {
            table_ = bitmap.lookupTable;
            last_ = bitmap.lookupTableLength - 1;
        }
        signed_ = (bitmap.flags & FlagSignedSamples) != 0;
    }
    bool HasTable() const { return table_ != nullptr; }
    bool IsSigned() const { return signed_; }
    // The table is indexed by stored values; its answers may exceed the scale.
    uint32_t Table(uint32_t value) const {
        return table_ == nullptr ? value : std::min(table_[std::min(value, last_)], top_);
    }
    // Two's complement to offset binary: the most negative value becomes 0.
    uint32_t Sign(uint32_t value) const { return signed_ ? value ^ signBit_ : value; }
    uint32_t operator()(uint32_t value) const { return Sign(Table(value)); }

  private:
    uint32_t top_;
    uint32_t signBit_;
    const uint32_t* table_ = nullptr;
    uint32_t last_ = 0;
    bool signed_ = false;
};

// n-bit value to the 16-bit scale, rounded to nearest, so that the top value
// becomes 65535 (a plain shift would stop short of it).
uint32_t WidenTo16(uint32_t value, int32_t bits) {
    if (bits >= 16) return value;
    const uint32_t top = (1u << bits) - 1;
    return (value * kTop16 + top / 2) / top;
}

struct DisplayForm {
    int32_t bitsPerSample;
    int32_t samplesPerPixel;
    int32_t paletteSize;  // 0 for rows of samples
};

DisplayForm FormOf(const px::StoredFormat& format) {
    if (format.kind == px::StoredKind::Palette) return {format.bitsPerPixel, 1, 1 << format.bitsPerPixel};
    return {format.normalizedBits, format.normalizedSamples, 0};
}

// The palette as shown: its colors through the table; entries past the
// bitmap's own are black.
void ShowPalette(const BitmapDescriptor& bitmap, int32_t size, PxPaletteEntry* palette) {
    const SampleShow show(bitmap, 8);
    const uint32_t count = std::min<uint32_t>(bitmap.colorCount, static_cast<uint32_t>(size));
    for (uint32_t i = 0; i < static_cast<uint32_t>(size); ++i) {
        PxPaletteEntry entry = i < count ? bitmap.palette[i] : PxPaletteEntry{0, 0, 0, 0};
        entry.blue = static_cast<uint8_t>(show.Table(entry.blue));
        entry.green = static_cast<uint8_t>(show.Table(entry.green));
        entry.red = static_cast<uint8_t>(show.Table(entry.red));
        palette[i] = entry;
    }
}

// Shown value of every 8-bit sample value, built once per call.
void BuildShowTable8(const SampleShow& show, uint8_t* shown) {
    for (uint32_t v = 0; v < 256; ++v) shown[v] = static_cast<uint8_t>(show(v));
}

// 8-bit gray: the table picks the index, the palette gives its level (an
// index without an entry shows its own value, as the row codec reads it), the
// sign applies to the level. Not through the codec: its set-up also builds
// the write-back table, 256 x 256 steps, too much to pay on every row.
void ShowGray8Row(const BitmapDescriptor& bitmap, int32_t row, uint8_t* out) {
    const SampleShow show(bitmap, 8);
    const uint32_t count = bitmap.palette == nullptr ? 0 : bitmap.colorCount;
    uint8_t shown[256];
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t index = show.Table(v);
        shown[v] = static_cast<uint8_t>(show.Sign(index < count ? px::GrayLevelOf(bitmap.palette[index]) : index));
    }
    const uint8_t* stored = px::DisplayRowAddress(bitmap, row);
    for (int32_t x = 0; x < bitmap.width; ++x) out[x] = shown[stored[x]];
}

// Red first: the first and third samples of each pixel trade places.
template <class Sample>
void SwapRedBlue(Sample* samples, int32_t count, int32_t n) {
    for (int32_t x = 0; x < count; ++x) std::swap(samples[x * n], samples[x * n + 2]);
}

// Color rows of 8 (5-5-5, 24, 32 bits) or 16 bits (48, 64): the codec's
// blue-first samples, the three colors shown (the fourth carried), in the
// caller's order.
template <class Sample>
void ShowColorRow(const BitmapDescriptor& bitmap, const px::RowCodec& codec, int32_t row, bool redFirst, uint8_t* out) {
    const px::StoredFormat& format = codec.format();
    const int32_t n = format.normalizedSamples;
    const SampleShow show(bitmap, format.normalizedBits);
    const bool identity = !show.HasTable() && !show.IsSigned();
    uint8_t shown8[256];
    if constexpr (sizeof(Sample) == 1) BuildShowTable8(show, shown8);
    const uint8_t* stored = px::DisplayRowAddress(bitmap, row);
    if constexpr (sizeof(Sample) == 1) {
        if (identity && format.kind == px::StoredKind::Color8 && px::FastPathsEnabled()) {
            // The stored bytes are the samples: copied, or with red and blue traded in one pass.
            const size_t bytes = static_cast<size_t>(bitmap.width) * static_cast<size_t>(n);
            if (redFirst == format.redFirst) {
                std::memcpy(out, stored, bytes);
                return;
            }
            if (n == 4) {
                for (size_t at = 0; at < bytes; at += 4) {
                    out[at] = stored[at + 2];
                    out[at + 1] = stored[at + 1];
                    out[at + 2] = stored[at];
                    out[at + 3] = stored[at + 3];
                }
            } else {
                for (size_t at = 0; at < bytes; at += 3) {
                    out[at] = stored[at + 2];
                    out[at + 1] = stored[at + 1];
                    out[at + 2] = stored[at];
                }
            }
            return;
        }
    }
    Sample chunk[kChunkPixels * 4];
    for (int32_t first = 0; first < bitmap.width; first += kChunkPixels) {
        const int32_t count = std::min(kChunkPixels, bitmap.width - first);
        codec.Decode(stored, chunk, first, first + count);
        if (!identity) {
            for (int32_t x = 0; x < count; ++x) {
                for (int32_t c = 0; c < 3; ++c) {
                    Sample& sample = chunk[x * n + c];
                    if constexpr (sizeof(Sample) == 1) {
                        sample = shown8[sample];
                    } else {
                        sample = static_cast<Sample>(show(sample));
                    }
                }
            }
        }
        if (redFirst) SwapRedBlue(chunk, count, n);
        std::memcpy(out + static_cast<size_t>(first) * n * sizeof(Sample), chunk,
                    static_cast<size_t>(count) * n * sizeof(Sample));
    }
}

// 12- and 16-bit gray: the codec puts the significant bits at the top of the
// word; they come back down, are shown on their own scale and widened.
void ShowDeepGrayRow(const BitmapDescriptor& bitmap, const px::RowCodec& codec, int32_t row, uint8_t* out) {
    const int32_t bits = codec.format().significantBits;
    const int32_t down = 16 - bits;
    const SampleShow show(bitmap, bits);
    const bool identity = bits == 16 && !show.HasTable() && !show.IsSigned();
    const uint8_t* stored = px::DisplayRowAddress(bitmap, row);
    uint16_t chunk[kChunkPixels];
    for (int32_t first = 0; first < bitmap.width; first += kChunkPixels) {
        const int32_t count = std::min(kChunkPixels, bitmap.width - first);
        codec.Decode(stored, chunk, first, first + count);
        if (!identity) {
            for (int32_t x = 0; x < count; ++x) {
                chunk[x] = static_cast<uint16_t>(WidenTo16(show(chunk[x] >> down), bits));
            }
        }
        std::memcpy(out + static_cast<size_t>(first) * 2, chunk, static_cast<size_t>(count) * 2);
    }
}

}  // namespace

int32_t PX_CALL GetBitmapDisplayRow(const BitmapDescriptor* bitmap, void* buffer, int32_t row, uint32_t byteCount,
                                    uint32_t order, int32_t* bitsPerSample, int32_t* samplesPerPixel,
                                    int32_t* paletteSize, PxPaletteEntry* palette) {
    if (bitmap == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    px::StoredFormat format{};
    if (const int32_t status = px::DescribeStoredFormat(*bitmap, &format); status != StatusSuccess) return status;
    if (order != OrderRgb && order != OrderBgr) return StatusInvalidParameter;
    const DisplayForm form = FormOf(format);
    const uint64_t rowBytes =
        (static_cast<uint64_t>(bitmap->width) * form.samplesPerPixel * form.bitsPerSample + 7) / 8;
    if (buffer != nullptr && (row < 0 || row >= bitmap->height || byteCount < rowBytes)) return StatusInvalidParameter;
    if (bitsPerSample != nullptr) *bitsPerSample = form.bitsPerSample;
    if (samplesPerPixel != nullptr) *samplesPerPixel = form.samplesPerPixel;
    if (paletteSize != nullptr) *paletteSize = form.paletteSize;
    if (palette != nullptr && form.paletteSize > 0) ShowPalette(*bitmap, form.paletteSize, palette);
    if (buffer == nullptr) return StatusSuccess;

    auto* out = static_cast<uint8_t*>(buffer);
    if (form.paletteSize > 0) {
        // Indices are shown as they are stored; the palette carries the colors.
        std::memcpy(out, px::DisplayRowAddress(*bitmap, row), static_cast<size_t>(rowBytes));
        return StatusSuccess;
    }
    if (format.kind == px::StoredKind::Gray8) {
        ShowGray8Row(*bitmap, row, out);
        return StatusSuccess;
    }
    px::RowCodec codec;
    if (const int32_t status = codec.Init(*bitmap); status != StatusSuccess) return status;
    if (format.kind == px::StoredKind::GrayDeep) {
        ShowDeepGrayRow(*bitmap, codec, row, out);
    } else if (form.bitsPerSample == 16) {
        ShowColorRow<uint16_t>(*bitmap, codec, row, order == OrderRgb, out);
    } else {
        ShowColorRow<uint8_t>(*bitmap, codec, row, order == OrderRgb, out);
    }
    return StatusSuccess;
}
