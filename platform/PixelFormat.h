// Stored pixel formats and their conversion to and from normalized rows:
// deep bitmaps as 16-bit samples, every other bitmap as 8-bit samples, color
// in blue, green, red order (plus the fourth sample of 32- and 64-bit pixels),
// gray as one sample, palette pixels as their palette color.
#pragma once

#include <cstdint>

#include "pxcolor_types.h"

namespace px {

enum class StoredKind {
    Palette,   // 1, 2, 4, 8 bits: indices into the palette
    Gray8,     // 8-bit gray: indices into a gray palette
    GrayDeep,  // 12 or 16 bits: one 16-bit word a pixel
    Color555,  // 16 bits: 5-5-5
    Color8,    // 24 or 32 bits
    Color16,   // 48 or 64 bits
    Gray32     // storable only
};

struct StoredFormat {
    StoredKind kind;
    int32_t bitsPerPixel;
    bool redFirst;              // order 0: samples stored red, green, blue
    bool hasFourthSample;       // 32 and 64 bits
    int32_t significantBits;    // deep gray: bits that carry the sample
    int32_t lowBit;             // deep gray: lowest of them
    int32_t normalizedBits;     // 8 or 16
    int32_t normalizedSamples;  // 1, 3 or 4
};

// Describes the bitmap's stored format. StatusSuccess, -1364 for gray 32 when
// refuseGray32, or -13 for a format or field combination that is not valid.
int32_t DescribeStoredFormat(const BitmapDescriptor& bitmap, StoredFormat* format, bool refuseGray32 = true);

// Stored bytes per row (padded to 4 bytes) for a width and bits per pixel; 0
// when it does not fit in 31 bits.
uint32_t StoredRowBytes(int32_t width, int32_t bitsPerPixel);

// Address of display row `row` (0 = top of the picture).
uint8_t* DisplayRowAddress(const BitmapDescriptor& bitmap, int32_t row);

// The gray level of a palette entry (exact for gray entries).
uint8_t GrayLevelOf(const PxPaletteEntry& entry);
// Luma of blue, green, red on any scale, rounded: (299 R + 587 G + 114 B) / 1000.
uint32_t LumaOf(uint32_t blue, uint32_t green, uint32_t red);

// Nearest palette entry of a color, kept for the life of one row access.
class PaletteMatcher {
  public:
    void Reset(const PxPaletteEntry* palette, uint32_t colorCount);
    // The index to store for blue, green, red: `current` when it already
    // holds that exact color (so indices survive a round trip), else the
    // nearest entry (lowest index among equals).
    uint32_t Match(uint8_t blue, uint8_t green, uint8_t red, uint32_t current);

  private:
    static constexpr uint32_t kCacheSize = 4096;
    const PxPaletteEntry* palette_ = nullptr;
    uint32_t colorCount_ = 0;
    uint32_t cacheKeys_[kCacheSize];  // color + 1, 0 = empty
    uint16_t cacheIndices_[kCacheSize];
};

// Converts stored rows of one bitmap to normalized rows and back.
class RowCodec {
  public:
    int32_t Init(const BitmapDescriptor& bitmap);
    const StoredFormat& format() const { return format_; }
    // Normalized samples of stored pixels [first, end) of a row into
    // `normalized`, pixel x at sample (x - first) * normalizedSamples.
    void Decode(const uint8_t* stored, void* normalized, int32_t first, int32_t end) const;
    // Stores pixels [first, end) from `normalized`, laid out as for Decode.
    void Encode(const void* normalized, uint8_t* stored, int32_t first, int32_t end);
    // True when Decode and Encode copy samples unchanged: blue-first 24-,
    // 32-, 48- and 64-bit color, deep gray whose 16 bits all carry the
    // sample, and 8-bit gray whose palette shows every index as its level.
    bool CopiesSamples() const { return copiesSamples_; }

  private:
    void BuildGrayLevels();
    StoredFormat format_{};
    const PxPaletteEntry* palette_ = nullptr;
    uint32_t colorCount_ = 0;
    uint8_t grayLevels_[256];   // Gray8: level of each index
    uint8_t grayIndexOf_[256];  // Gray8: index to store for each level
    PaletteMatcher matcher_;
    bool copiesSamples_ = false;
};

}  // namespace px
