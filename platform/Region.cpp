// Regions: the caller's selection inside a bitmap, as a rectangle or a mask,
// always in display coordinates (row 0 is the top of the picture).
#include "platform/Region.h"

#include <algorithm>
#include <cstring>

#include "platform/Memory.h"
#include "platform/PixelFormat.h"
#include "platform/Platform.h"

namespace px {
namespace {

// The yes/no queries use this because they answer 0 for a null or wrongly sized record alike;
// functions that return a status test the two cases separately.
bool ValidRecord(const BitmapDescriptor* bitmap) {
    return bitmap != nullptr && bitmap->structSize == PX_BITMAP_RECORD_SIZE;
}

// Tests the raw stored bits: for a palette bitmap the index counts, not the color it shows, so
// index 0 is outside even when its entry is white.
bool StoredPixelIsNonzero(const uint8_t* row, int32_t bitsPerPixel, int32_t x) {
    if (bitsPerPixel < 8) {
        const int32_t perByte = 8 / bitsPerPixel;
        // The leftmost pixel sits in the highest bits. At 1 bit per pixel, x = 10 is in byte 1
        // with shift 8 - (2 + 1) = 5.
        const int32_t shift = 8 - bitsPerPixel * (x % perByte + 1);
        return ((row[x / perByte] >> shift) & ((1u << bitsPerPixel) - 1)) != 0;
    }
    // A 12-bit pixel occupies a two-byte word, where 12 / 8 would give one byte.
    const int32_t bytes = bitsPerPixel == 12 ? 2 : bitsPerPixel / 8;
    for (int32_t i = 0; i < bytes; ++i) {
        if (row[x * bytes + i] != 0) return true;
    }
    return false;
}

// Bounds and area start at zero and are the caller's to fill in. The zeroed mask means "nothing
// inside", so a caller has to write only the selected pixels.
PxRegion* NewRegion(int32_t width, int32_t height, bool withMask) {
    auto* region = static_cast<PxRegion*>(AllocStorageZeroed(sizeof(PxRegion)));
    if (region == nullptr) return nullptr;
    region->width = width;
    region->height = height;
    if (withMask) {
        region->mask = static_cast<uint8_t*>(AllocStorageZeroed(static_cast<size_t>(width) * height));
        if (region->mask == nullptr) {
            FreeStorage(region);
            return nullptr;
        }
    }
    return region;
}

// The bitmap owns its region, so the old one is destroyed here. Callers pass a finished region as
// the last step, which keeps the former selection when anything before it fails. Never pass the
// region already attached: it would be freed and then stored again.
void ReplaceRegion(BitmapDescriptor* bitmap, PxRegion* region) {
    DestroyRegion(bitmap->region);
    bitmap->region = region;
}

}  // namespace

// Alternating pixels are the worst case: width 5 with columns 0, 2 and 4 inside gives three runs,
// or 6 entries. Even width 0 needs 2 entries, because a bitmap without a region gets one run
// regardless.
uint32_t RunBufferEntries(int32_t width) { return static_cast<uint32_t>(std::max(width, 0)) + 2; }

int32_t RegionRowRuns(const BitmapDescriptor& bitmap, int32_t row, int32_t* runs) {
    const PxRegion* region = bitmap.region;
    if (region == nullptr) {
        runs[0] = 0;
        runs[1] = bitmap.width;
        return 2;
    }
    // A region made for another size (the bitmap was replaced) is clipped to the bitmap.
    const int32_t right = std::min(region->bounds.right, bitmap.width);
    if (row < region->bounds.top || row >= region->bounds.bottom || row >= bitmap.height ||
        region->bounds.left >= right) {
        return 0;
    }
    if (region->mask == nullptr) {
        runs[0] = region->bounds.left;
        runs[1] = right;
        return 2;
    }
    // Mask rows are region->width apart; the bitmap's own width may differ by now and would
    // address the wrong row.
    const uint8_t* maskRow = region->mask + static_cast<size_t>(row) * region->width;
    int32_t count = 0;
    int32_t x = region->bounds.left;
    // Ends are exclusive: a mask row 0 1 1 0 1 with bounds 1 to 5 gives 1, 3, 4, 5 and the answer
    // 4.
    while (x < right) {
        while (x < right && maskRow[x] == 0) ++x;
        // Only unselected pixels were left, so stopping here avoids adding an empty run.
        if (x == right) break;
        runs[count++] = x;
        while (x < right && maskRow[x] != 0) ++x;
        runs[count++] = x;
    }
    return count;
}

PxRegion* CloneRegion(const PxRegion* region) {
    if (region == nullptr) return nullptr;
    PxRegion* copy = NewRegion(region->width, region->height, region->mask != nullptr);
    if (copy == nullptr) return nullptr;
    // The structure assignment overwrites the copy's mask pointer with the source's. Saving it
    // first and restoring it afterwards keeps the two masks separate; otherwise both regions would
    // free the same one.
    uint8_t* mask = copy->mask;
    *copy = *region;
    copy->mask = mask;
    if (mask != nullptr) std::memcpy(mask, region->mask, static_cast<size_t>(region->width) * region->height);
    return copy;
}

void DestroyRegion(PxRegion* region) {
    if (region == nullptr) return;
    FreeStorage(region->mask);
    FreeStorage(region);
}

}  // namespace px

using px::ValidRecord;

// Replaces any former region with the rectangle clipped to the bitmap. On a 100 x 50 bitmap, left
// -10, top 20, right 30, bottom 80 becomes 0, 20, 30, 50 with area 900.
int32_t PX_CALL SetBitmapRegionRect(BitmapDescriptor* bitmap, const PxRect* rect) {
    if (bitmap == nullptr || rect == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    const PxRect clipped{std::max(rect->left, 0), std::max(rect->top, 0), std::min(rect->right, bitmap->width),
                         std::min(rect->bottom, bitmap->height)};
    // An empty rectangle, or one wholly outside the bitmap, is refused and the former region
    // stays.
    if (clipped.left >= clipped.right || clipped.top >= clipped.bottom) return StatusInvalidParameter;
    PxRegion* region = px::NewRegion(bitmap->width, bitmap->height, false);
    if (region == nullptr) return StatusNoMemory;
    region->bounds = clipped;
    region->area =
        static_cast<uint32_t>(clipped.right - clipped.left) * static_cast<uint32_t>(clipped.bottom - clipped.top);
    px::ReplaceRegion(bitmap, region);
    return StatusSuccess;
}

int32_t PX_CALL SetBitmapRegionMask(BitmapDescriptor* bitmap, const BitmapDescriptor* mask) {
    if (bitmap == nullptr || mask == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE || mask->structSize != PX_BITMAP_RECORD_SIZE) {
        return StatusInvalidStructSize;
    }
    px::StoredFormat format{};
    const int32_t status = px::DescribeStoredFormat(*mask, &format, false);
    if (status != StatusSuccess) return status;
    if (mask->width != bitmap->width || mask->height != bitmap->height) return StatusInvalidParameter;
    PxRegion* region = px::NewRegion(bitmap->width, bitmap->height, true);
    if (region == nullptr) return StatusNoMemory;
    // Starts inside out, so the first selected pixel sets all four sides: a lone pixel at x = 3, y
    // = 2 gives left 3, top 2, right 4, bottom 3.
    PxRect bounds{bitmap->width, bitmap->height, 0, 0};
    uint32_t area = 0;
    for (int32_t y = 0; y < mask->height; ++y) {
        // Fetching the row by display position makes the region independent of the order in which
        // the mask bitmap stores its rows.
        const uint8_t* maskRow = px::DisplayRowAddress(*mask, y);
        uint8_t* regionRow = region->mask + static_cast<size_t>(y) * bitmap->width;
        for (int32_t x = 0; x < mask->width; ++x) {
            if (!px::StoredPixelIsNonzero(maskRow, mask->bitsPerPixel, x)) continue;
            regionRow[x] = 1;
            ++area;
            bounds.left = std::min(bounds.left, x);
            bounds.right = std::max(bounds.right, x + 1);
            bounds.top = std::min(bounds.top, y);
            bounds.bottom = std::max(bounds.bottom, y + 1);
        }
    }
    // With no pixel selected the bounds are still inside out and must not be stored. The new
    // region is not attached yet, so it is released here.
    if (area == 0) {
        px::DestroyRegion(region);
        return StatusInvalidParameter;
    }
    region->bounds = bounds;
    region->area = area;
    px::ReplaceRegion(bitmap, region);
    return StatusSuccess;
}

int32_t PX_CALL ClearBitmapRegion(BitmapDescriptor* bitmap) {
    if (bitmap == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    px::ReplaceRegion(bitmap, nullptr);
    return StatusSuccess;
}

int32_t PX_CALL BitmapHasRegion(const BitmapDescriptor* bitmap) {
    return ValidRecord(bitmap) && bitmap->region != nullptr ? 1 : 0;
}

// The unnamed parameter is ignored. Bounds are returned as stored, without the clipping to the
// current bitmap size that RegionRowRuns does.
int32_t PX_CALL GetRegionBounds(const BitmapDescriptor* bitmap, int32_t, PxRect* rect) {
    if (bitmap == nullptr || rect == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    *rect = bitmap->region != nullptr ? bitmap->region->bounds : PxRect{0, 0, bitmap->width, bitmap->height};
    return StatusSuccess;
}

int32_t px::GetRegionRect(const BitmapDescriptor* bitmap, int32_t reserved, PxRect* rect) {
    return GetRegionBounds(bitmap, reserved, rect);
}

// With a region, this is the count stored when it was set; without one, a negative width or height
// counts as 0.
int32_t PX_CALL GetRegionArea(const BitmapDescriptor* bitmap, uint32_t* count) {
    if (bitmap == nullptr || count == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    *count = bitmap->region != nullptr ? bitmap->region->area
                                       : static_cast<uint32_t>(std::max(bitmap->width, 0)) *
                                             static_cast<uint32_t>(std::max(bitmap->height, 0));
    return StatusSuccess;
}

int32_t PX_CALL IsPointInRegion(const BitmapDescriptor* bitmap, int32_t row, int32_t column) {
    if (!ValidRecord(bitmap)) return 0;
    if (row < 0 || column < 0 || row >= bitmap->height || column >= bitmap->width) return 0;
    const PxRegion* region = bitmap->region;
    if (region == nullptr) return 1;
    const PxRect& b = region->bounds;
    // This test also keeps the mask lookup below in range, since bounds lie within the size the
    // mask was made for, which the bitmap may have outgrown.
    if (row < b.top || row >= b.bottom || column < b.left || column >= b.right) return 0;
    return region->mask == nullptr || region->mask[static_cast<size_t>(row) * region->width + column] != 0 ? 1 : 0;
}
