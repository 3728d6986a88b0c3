// Color palette bitmaps with a region, changed through their stored indices.
// The row path gives each pixel in the region the new color of its palette
// entry and stores the nearest entry (PaletteMatcher): the index it stores
// depends on the pixel's old index alone. So one table a call, made by the
// row codec itself over a row that holds every index once, maps each old
// index to the new one, and the region's stored indices go through it: the
// same bytes as the row path without decoding and matching every pixel.
#pragma once

#include <cstdint>

#include "platform/ColorRows.h"

namespace px {

// The new index of each stored index (2^bitsPerPixel entries are used).
struct IndexTable {
    uint8_t next[256];
};

// Progress the way the row loop reports it: firstPercent once the rows are
// begun, then a step after each row of the region's bounds.
struct IndexRowProgress {
    bool report = false;
    int32_t firstPercent = 0;
    int32_t lastPercent = 100;
};

// True when the bitmap is a color palette bitmap (1, 2, 4 or 8 bits a
// pixel, with a palette) that has a region: what the index path serves.
bool TakesIndexPath(const BitmapDescriptor* bitmap);

// The table for the color function `recolor(context, bgr, count)`, which
// changes `count` packed blue-green-red pixels in place: every index is
// decoded, recolored and stored back by the codec of the bitmap's rows.
// StatusSuccess, or the status of the bitmap's stored format.
int32_t BuildIndexTable(const BitmapDescriptor& bitmap,
                        void (*recolor)(const void* context, uint8_t* bgr, int32_t count), const void* context,
                        IndexTable* table);

// Every stored index of the region's pixels through the table, row by row
// over the region's bounds, with the row loop's progress and its
// NotifyBitmapChanged at the end. StatusSuccess, -1 out of memory, -13 for a
// region reaching past the bitmap's rows, or the callback's answer.
int32_t MapRegionIndices(BitmapDescriptor* bitmap, const IndexTable& table, const IndexRowProgress& progress);

// A color pixel function (see ColorRows.h) over a palette bitmap with a
// region, through its 8-bit form: the table, then the indices.
template <class Pixel>
int32_t RecolorPaletteRegion(BitmapDescriptor* bitmap, const Pixel& pixel, const IndexRowProgress& progress = {}) {
    IndexTable table{};
    const auto recolor = [](const void* context, uint8_t* bgr, int32_t count) {
        ColorRow(*static_cast<const Pixel*>(context), bgr, 3, 0, count);
    };
    if (const int32_t status = BuildIndexTable(*bitmap, recolor, &pixel, &table); status != StatusSuccess) {
        return status;
    }
    return MapRegionIndices(bitmap, table, progress);
}

}  // namespace px
