// Bitmap records: allocation, copies, stored rows, palettes, single pixels,
// orientation, the bitmap's own lookup table, and the per-thread settings
// (status callback, conversion settings).
#include <algorithm>
#include <cstring>

#include "platform/Memory.h"
#include "platform/PixelFormat.h"
#include "platform/Platform.h"
#include "platform/Region.h"
#include "platform/TestHooks.h"

namespace {

// The settings of one thread, every field starting at null or zero. The status callback and its
// user value belong together: SetStatusCallback writes both, and ReportProgress hands the value
// back to the callback.
struct ThreadSettings {
    PxStatusCallback callback = nullptr;
    intptr_t userValue = 0;
    int32_t conversionDither = 0;
    int32_t conversionPalette = 0;
    uint64_t notifyCount = 0;
};
// One copy per thread, so no locking is needed. The other side of this is that a callback or
// conversion setting made on one thread is not seen on another, for example on a worker thread
// that reports progress.
thread_local ThreadSettings threadSettings;

// The yes-or-no form of CheckRecord, for functions that answer a count or a color and have no
// status to return.
bool IsRecord(const BitmapDescriptor* bitmap) {
    return bitmap != nullptr && bitmap->structSize == PX_BITMAP_RECORD_SIZE;
}

// The null test must come first, since structSize is read through the pointer. A record that was
// never initialized normally fails on structSize.
int32_t CheckRecord(const BitmapDescriptor* bitmap) {
    if (bitmap == nullptr) return StatusNullPointer;
    return bitmap->structSize == PX_BITMAP_RECORD_SIZE ? StatusSuccess : StatusInvalidStructSize;
}

// Overwrites the record without freeing anything, so storage it owns must be released first, as
// FreeBitmap does. The zero fill leaves every pointer null and every flag clear; the fields set
// afterwards are those whose empty state is not zero.
void ResetRecord(BitmapDescriptor* bitmap) {
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->structSize = PX_BITMAP_RECORD_SIZE;
    bitmap->viewPerspective = ViewTopLeft;
    bitmap->order = OrderBgr;
    bitmap->highBit = -1;
}

// Depth 0 is not in the list. InitBitmap accepts it through a separate test, while AllocateImage
// refuses it unless the short form has already turned it into 8.
bool IsValidDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 12:
        case 16:
        case 24:
        case 32:
        case 48:
        case 64:
            return true;
        default:
            return false;
    }
}

// Spreads the levels evenly from 0 to 255: 4 entries give 0, 85, 170, 255, and 256 entries give
// each index its own value. A count of 1 is handled apart because count - 1 would divide by zero.
void FillGrayRamp(PxPaletteEntry* palette, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const auto level = static_cast<uint8_t>(count == 1 ? 0 : i * 255 / (count - 1));
        palette[i] = PxPaletteEntry{level, level, level, 0};
    }
}

bool IsGrayEntry(const PxPaletteEntry& entry) { return entry.blue == entry.green && entry.green == entry.red; }

// Shared checks of GetBitmapRow and PutBitmapRow. A byteCount shorter than the row is accepted and
// moves only its beginning. A negative bytesPerLine counts as 0, so that the cast to unsigned
// cannot turn it into a huge limit.
int32_t CheckStoredRow(const BitmapDescriptor* bitmap, const void* buffer, int32_t row, uint32_t byteCount) {
    if (const int32_t status = CheckRecord(bitmap); status != StatusSuccess) return status;
    if (buffer == nullptr || bitmap->imageData == nullptr) return StatusNullPointer;
    if (row < 0 || row >= bitmap->height || byteCount > static_cast<uint32_t>(std::max(bitmap->bytesPerLine, 0))) {
        return StatusInvalidParameter;
    }
    return StatusSuccess;
}

// Rows are counted in memory order, whatever the view perspective; the single-pixel functions use
// DisplayRowAddress instead. The row is widened to size_t before multiplying, so that offsets in
// large images do not overflow 32 bits.
uint8_t* StoredRow(const BitmapDescriptor* bitmap, int32_t row) {
    return static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(row) * bitmap->bytesPerLine;
}

size_t ImageBytes(const BitmapDescriptor& bitmap) {
    return static_cast<size_t>(bitmap.bytesPerLine) * static_cast<size_t>(bitmap.height);
}

}  // namespace

// ---- Records -------------------------------------------------------------------

int32_t PX_CALL InitBitmap(BitmapDescriptor* bitmap, uint32_t structSize, int32_t width, int32_t height,
                           int32_t bitsPerPixel) {
    // The size is checked in the argument and not in the record, whose content may still be
    // undefined. All checks come before ResetRecord, so a refused call leaves the record as it
    // was.
    if (bitmap == nullptr) return StatusNullPointer;
    if (structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    if (width < 0 || height < 0 || (bitsPerPixel != 0 && !IsValidDepth(bitsPerPixel))) return StatusInvalidParameter;
    // The record gets no storage and no FlagAllocated. Image data that the caller attaches later
    // therefore stays the caller's, and FreeBitmap will not release it.
    ResetRecord(bitmap);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bytesPerLine = static_cast<int32_t>(px::StoredRowBytes(width, bitsPerPixel));
    return StatusSuccess;
}

namespace {

// AllocateBitmap; without `clear` and data the image is left as allocated.
int32_t AllocateImage(BitmapDescriptor* bitmap, uint32_t structSize, uint32_t memoryKind, int32_t width, int32_t height,
                      int32_t bitsPerPixel, uint32_t order, const PxPaletteEntry* palette, uint32_t viewPerspective,
                      const void* data, uint32_t dataSize, bool clear) {
    if (bitmap == nullptr) return StatusNullPointer;
    if (structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    if (bitsPerPixel == 0 && order == OrderRgb) {  // the short form of 8-bit gray
        bitsPerPixel = 8;
        order = OrderGray;
    }
    // 12-bit pixels exist only as gray, so whatever order was passed is replaced before the checks
    // below.
    if (bitsPerPixel == 12) order = OrderGray;
    const bool kindKnown = memoryKind == 0 || memoryKind == 1 || memoryKind == 128;
    const bool grayAllowed = bitsPerPixel == 8 || bitsPerPixel == 12 || bitsPerPixel == 16 || bitsPerPixel == 32;
    // The order test relies on OrderGray being the highest accepted value. A new order with a
    // higher number would be refused here. The memory kind is only validated; it does not change
    // how the storage is allocated.
    if (!kindKnown || width <= 0 || height <= 0 || !IsValidDepth(bitsPerPixel) || order > OrderGray ||
        (order == OrderGray && !grayAllowed) || (viewPerspective != ViewTopLeft && viewPerspective != ViewBottomLeft)) {
        return StatusInvalidParameter;
    }
    const uint32_t rowBytes = px::StoredRowBytes(width, bitsPerPixel);
    // Multiplied in 64 bits, so that the limits below see the true size and not a wrapped one.
    const uint64_t imageBytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height);
    // The last comparison matters where size_t has 32 bits: a size that does not survive the cast
    // would otherwise lead to a block that is too small.
    if (rowBytes == 0 || imageBytes > (uint64_t{1} << 40) || static_cast<size_t>(imageBytes) != imageBytes) {
        return StatusInvalidParameter;
    }
    // The data must cover all rows at their full stored length, including any padding. As dataSize
    // has 32 bits, an image of 4 GiB or more cannot be given initial data.
    if (data != nullptr && dataSize < imageBytes) return StatusInvalidParameter;

    const bool hasPalette = bitsPerPixel <= 8;
    // One entry per possible pixel value: 2, 4, 16 or 256 for 1, 2, 4 or 8 bits. A palette passed
    // by the caller must hold that many, as its length is not passed along.
    const uint32_t colorCount = hasPalette ? 1u << bitsPerPixel : 0;
    auto* image = static_cast<uint8_t*>(px::AllocStorage(static_cast<size_t>(imageBytes)));
    if (image == nullptr) return StatusNoMemory;
    PxPaletteEntry* entries = nullptr;
    if (hasPalette) {
        entries = static_cast<PxPaletteEntry*>(px::AllocStorage(colorCount * sizeof(PxPaletteEntry)));
        if (entries == nullptr) {
            // The record does not point to the image yet, so it has to be released here or it
            // would be lost.
            px::FreeStorage(image);
            return StatusNoMemory;
        }
        // An 8-bit gray bitmap always starts from the identity gray palette.
        if (palette != nullptr && order != OrderGray) {
            std::memcpy(entries, palette, colorCount * sizeof(PxPaletteEntry));
        } else {
            FillGrayRamp(entries, colorCount);
        }
    }
    if (data != nullptr) {
        std::memcpy(image, data, static_cast<size_t>(imageBytes));
    } else if (clear) {
        std::memset(image, 0, static_cast<size_t>(imageBytes));
    }

    // The record is written only after every allocation has succeeded, so a failed call leaves it
    // unchanged. Storage the record owned before is not freed.
    ResetRecord(bitmap);
    bitmap->imageData = image;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bytesPerLine = static_cast<int32_t>(rowBytes);
    bitmap->flags = FlagAllocated;
    bitmap->colorCount = colorCount;
    bitmap->palette = entries;
    bitmap->viewPerspective = viewPerspective;
    bitmap->order = order;
    // Both fields point to the same block, but FreeBitmap releases only ownedPalette. Pointing
    // palette somewhere else therefore neither leaks this block nor frees foreign memory.
    bitmap->ownedPalette = entries;
    return StatusSuccess;
}

}  // namespace

// Without data the image starts as all zero bytes, unlike that of AllocateBitmapUncleared.
int32_t PX_CALL AllocateBitmap(BitmapDescriptor* bitmap, uint32_t structSize, uint32_t memoryKind, int32_t width,
                               int32_t height, int32_t bitsPerPixel, uint32_t order, const PxPaletteEntry* palette,
                               uint32_t viewPerspective, const void* data, uint32_t dataSize) {
    return AllocateImage(bitmap, structSize, memoryKind, width, height, bitsPerPixel, order, palette, viewPerspective,
                         data, dataSize, true);
}

// For callers that write every row themselves and can save the zero fill; until then the content
// of the image is undefined. No palette can be passed, so depths up to 8 bits get the gray ramp.
int32_t px::AllocateBitmapUncleared(BitmapDescriptor* bitmap, uint32_t structSize, uint32_t memoryKind, int32_t width,
                                    int32_t height, int32_t bitsPerPixel, uint32_t order, uint32_t viewPerspective) {
    return AllocateImage(bitmap, structSize, memoryKind, width, height, bitsPerPixel, order, nullptr, viewPerspective,
                         nullptr, 0, false);
}

int32_t PX_CALL FreeBitmap(BitmapDescriptor* bitmap) {
    if (const int32_t status = CheckRecord(bitmap); status != StatusSuccess) return status;
    // The flag tells whether the image belongs to the record. Palette and lookup table need no
    // flag, because their owned pointers are set only for blocks allocated here.
    if ((bitmap->flags & FlagAllocated) != 0) px::FreeStorage(bitmap->imageData);
    px::FreeStorage(bitmap->ownedPalette);
    px::FreeStorage(bitmap->ownedLookupTable);
    px::DestroyRegion(bitmap->region);
    // Clears the pointers and the flag, so freeing the same record again releases no storage
    // twice. The record keeps a valid structSize and can be used for a new allocation.
    ResetRecord(bitmap);
    return StatusSuccess;
}

// Makes a deep copy in a local record and assigns it to the destination at the end, so a failure
// leaves the destination untouched. What the destination owned before is not freed; the caller has
// to do that first.
int32_t PX_CALL CopyBitmap(BitmapDescriptor* destination, const BitmapDescriptor* source, uint32_t structSize) {
    if (destination == nullptr || source == nullptr) return StatusNullPointer;
    if (structSize != PX_BITMAP_RECORD_SIZE || source->structSize != PX_BITMAP_RECORD_SIZE) {
        return StatusInvalidStructSize;
    }
    px::StoredFormat format{};
    if (const int32_t status = px::DescribeStoredFormat(*source, &format, false); status != StatusSuccess) {
        return status;
    }
    // Takes over all plain fields. The pointers must be cleared before anything can fail, or the
    // cleanup through FreeBitmap would free the storage of the source.
    BitmapDescriptor copy = *source;
    copy.ownedPalette = nullptr;
    copy.ownedLookupTable = nullptr;
    copy.palette = nullptr;
    copy.lookupTable = nullptr;
    copy.region = nullptr;
    copy.imageData = px::AllocStorage(ImageBytes(*source));
    bool complete = copy.imageData != nullptr;
    if (complete) std::memcpy(copy.imageData, source->imageData, ImageBytes(*source));
    // Each further step runs only while the copy is complete. After a failure the remaining
    // pointers stay null, which is the state the cleanup expects.
    if (complete && source->palette != nullptr && source->colorCount != 0) {
        copy.palette = static_cast<PxPaletteEntry*>(px::AllocStorage(source->colorCount * sizeof(PxPaletteEntry)));
        complete = copy.palette != nullptr;
        if (complete) std::memcpy(copy.palette, source->palette, source->colorCount * sizeof(PxPaletteEntry));
        // The copy owns its palette even if the source only borrowed one. The lookup table below
        // is treated the same way.
        copy.ownedPalette = copy.palette;
    }
    if (complete && source->lookupTable != nullptr && source->lookupTableLength != 0) {
        copy.lookupTable = static_cast<uint32_t*>(px::AllocStorage(source->lookupTableLength * sizeof(uint32_t)));
        complete = copy.lookupTable != nullptr;
        if (complete) std::memcpy(copy.lookupTable, source->lookupTable, source->lookupTableLength * sizeof(uint32_t));
        copy.ownedLookupTable = copy.lookupTable;
    }
    if (complete && source->region != nullptr) {
        copy.region = px::CloneRegion(source->region);
        complete = copy.region != nullptr;
    }
    // Set before the test for failure, because FreeBitmap releases the image only with this flag.
    // It is also needed when the source did not own its image, since the copy does.
    copy.flags |= FlagAllocated;
    if (!complete) {
        FreeBitmap(&copy);
        return StatusNoMemory;
    }
    *destination = copy;
    return StatusSuccess;
}

// ---- Stored rows and palettes -------------------------------------------------

int32_t PX_CALL GetBitmapRow(const BitmapDescriptor* bitmap, void* buffer, int32_t row, uint32_t byteCount) {
    if (const int32_t status = CheckStoredRow(bitmap, buffer, row, byteCount); status != StatusSuccess) return status;
    std::memcpy(buffer, StoredRow(bitmap, row), byteCount);
    return StatusSuccess;
}

int32_t PX_CALL PutBitmapRow(BitmapDescriptor* bitmap, const void* buffer, int32_t row, uint32_t byteCount) {
    if (const int32_t status = CheckStoredRow(bitmap, buffer, row, byteCount); status != StatusSuccess) return status;
    std::memcpy(StoredRow(bitmap, row), buffer, byteCount);
    return StatusSuccess;
}

// Clips a range that runs past the end and answers how many entries were copied: from index 10 of
// a 16-entry palette, a request for 10 gives 6. Invalid arguments give 0.
int32_t PX_CALL GetBitmapColors(const BitmapDescriptor* bitmap, int32_t firstIndex, int32_t count,
                                PxPaletteEntry* entries) {
    if (!IsRecord(bitmap) || bitmap->palette == nullptr || entries == nullptr || firstIndex < 0 || count <= 0 ||
        static_cast<uint32_t>(firstIndex) >= bitmap->colorCount) {
        return 0;
    }
    // The subtraction cannot wrap, because firstIndex was checked to be below colorCount.
    const int32_t copied = static_cast<int32_t>(std::min<uint32_t>(count, bitmap->colorCount - firstIndex));
    std::memcpy(entries, bitmap->palette + firstIndex, copied * sizeof(PxPaletteEntry));
    return copied;
}

// Turns the count into all or nothing: a clipped read does not report success, although the
// entries that exist have already been written to the buffer.
int32_t px::ReadBitmapPalette(const BitmapDescriptor* bitmap, int32_t firstIndex, int32_t count,
                              PxPaletteEntry* entries) {
    return GetBitmapColors(bitmap, firstIndex, count, entries) == count ? StatusSuccess : 0;
}

int32_t PX_CALL PutBitmapColors(BitmapDescriptor* bitmap, int32_t firstIndex, int32_t count,
                                const PxPaletteEntry* entries) {
    // Unlike GetBitmapColors, a range past the end is refused as a whole and nothing is written.
    // The sum is formed in 64 bits, because two large int32_t values could overflow.
    if (!IsRecord(bitmap) || bitmap->palette == nullptr || entries == nullptr || firstIndex < 0 || count <= 0 ||
        static_cast<uint64_t>(firstIndex) + static_cast<uint64_t>(count) > bitmap->colorCount) {
        return 0;
    }
    // memmove and not memcpy, so the entries may come from an overlapping part of this same
    // palette.
    std::memmove(bitmap->palette + firstIndex, entries, count * sizeof(PxPaletteEntry));
    if (bitmap->order == OrderGray) {
        // A gray bitmap is one whose palette is gray; colors make it a palette bitmap.
        const bool stillGray = std::all_of(bitmap->palette, bitmap->palette + bitmap->colorCount, IsGrayEntry);
        // The change goes one way: writing a gray palette later does not bring OrderGray back. The
        // whole palette is tested, not just the entries written, and gray here means equal
        // components, not an identity ramp.
        if (!stillGray) bitmap->order = OrderBgr;
    }
    return count;
}

// Decided by depth and order alone; the palette is not looked at. This holds for 8-bit bitmaps
// because PutBitmapColors drops OrderGray as soon as a color enters the palette.
int32_t PX_CALL IsGrayscaleBitmap(const BitmapDescriptor* bitmap) {
    if (!IsRecord(bitmap)) return 0;
    if (bitmap->bitsPerPixel == 12) return 1;
    const bool grayDepth = bitmap->bitsPerPixel == 8 || bitmap->bitsPerPixel == 16 || bitmap->bitsPerPixel == 32;
    return bitmap->order == OrderGray && grayDepth ? 1 : 0;
}

int32_t PX_CALL SetBitmapLookupTable(BitmapDescriptor* bitmap, const uint32_t* entries, uint32_t length,
                                     int32_t useTable) {
    if (const int32_t status = CheckRecord(bitmap); status != StatusSuccess) return status;
    // Null entries with length 0 remove the table; one without the other is an error.
    if ((entries == nullptr) != (length == 0)) return StatusInvalidParameter;
    uint32_t* table = nullptr;
    if (entries != nullptr) {
        table = static_cast<uint32_t*>(px::AllocStorage(static_cast<size_t>(length) * sizeof(uint32_t)));
        if (table == nullptr) return StatusNoMemory;
        std::memcpy(table, entries, static_cast<size_t>(length) * sizeof(uint32_t));
    }
    // The old table is released only after the new one is filled. A failed allocation thus keeps
    // the old table, and the entries may even be the bitmap's own current table.
    px::FreeStorage(bitmap->ownedLookupTable);
    bitmap->ownedLookupTable = table;
    bitmap->lookupTable = table;
    bitmap->lookupTableLength = length;
    // The flag is never left set without a table, even if useTable asks for it.
    if (useTable != 0 && table != nullptr) {
        bitmap->flags |= FlagUseLookupTable;
    } else {
        bitmap->flags &= ~static_cast<uint32_t>(FlagUseLookupTable);
    }
    return StatusSuccess;
}

// ---- Single pixels ----------------------------------------------------------------

uint32_t PX_CALL GetPixelColor(const BitmapDescriptor* bitmap, int32_t row, int32_t column) {
    px::RowCodec codec;
    // The order of the tests matters: Init reads the record and must not run on a null pointer.
    // Every failure answers 0, which a caller cannot tell from a pixel whose color value is 0.
    if (!IsRecord(bitmap) || codec.Init(*bitmap) != StatusSuccess || row < 0 || column < 0 || row >= bitmap->height ||
        column >= bitmap->width) {
        return 0;
    }
    const px::StoredFormat& format = codec.format();
    const uint8_t* stored = px::DisplayRowAddress(*bitmap, row);
    if (format.normalizedBits == 16) {
        uint16_t samples[4] = {};
        // Decodes only the range from column to column + 1; the samples of that one pixel land at
        // the start of the array.
        codec.Decode(stored, samples, column, column + 1);
        // A single 16-bit sample is returned in full, marked by the flag so that the caller can
        // tell it from a color. Color pixels keep only the upper 8 bits of each sample: 0xABCD
        // becomes 0xAB.
        if (format.normalizedSamples == 1) return ExtendedValueFlag | samples[0];
        return PX_RGB(samples[2] >> 8, samples[1] >> 8, samples[0] >> 8);
    }
    uint8_t samples[4] = {};
    codec.Decode(stored, samples, column, column + 1);
    if (format.normalizedSamples == 1) return PX_RGB(samples[0], samples[0], samples[0]);
    return PX_RGB(samples[2], samples[1], samples[0]);
}

// Hands out the stored bytes of a pixel without conversion, whereas GetPixelColor decodes them.
// The row is counted as displayed, not as stored.
int32_t px::GetPixelData(const BitmapDescriptor* bitmap, void* buffer, int32_t row, int32_t column,
                         uint32_t byteCount) {
    if (const int32_t status = CheckRecord(bitmap); status != StatusSuccess) return status;
    px::StoredFormat format{};
    if (const int32_t status = px::DescribeStoredFormat(*bitmap, &format, false); status != StatusSuccess) {
        return status;
    }
    if (buffer == nullptr) return StatusNullPointer;
    if (row < 0 || column < 0 || row >= bitmap->height || column >= bitmap->width) return StatusInvalidParameter;
    const uint8_t* stored = px::DisplayRowAddress(*bitmap, row);
    if (bitmap->bitsPerPixel < 8) {
        // Sub-byte pixels hand out their index.
        const int32_t perByte = 8 / bitmap->bitsPerPixel;
        // The leftmost pixel sits in the highest bits. With 2 bits per pixel, column 5 is the
        // second pixel of byte 1: perByte is 4, 5 % 4 + 1 is 2, and the shift is 8 - 2 * 2 = 4.
        const int32_t shift = 8 - bitmap->bitsPerPixel * (column % perByte + 1);
        const auto index =
            static_cast<uint8_t>((stored[column / perByte] >> shift) & ((1u << bitmap->bitsPerPixel) - 1));
        if (byteCount > 0) std::memcpy(buffer, &index, 1);
        return StatusSuccess;
    }
    // 12-bit pixels take two whole bytes each, which bitsPerPixel / 8 would round down to 1.
    const uint32_t pixelBytes = bitmap->bitsPerPixel == 12 ? 2 : static_cast<uint32_t>(bitmap->bitsPerPixel) / 8;
    // A short buffer gets only the first bytes of the pixel; in a longer one the bytes after the
    // pixel stay unchanged.
    std::memcpy(buffer, stored + static_cast<size_t>(column) * pixelBytes, std::min(byteCount, pixelBytes));
    return StatusSuccess;
}

// ---- Orientation -------------------------------------------------------------------

int32_t px::ChangeBitmapViewPerspective(BitmapDescriptor* unused, BitmapDescriptor* bitmap, uint32_t structSize,
                                        uint32_t viewPerspective, int32_t) {
    if (unused != nullptr) return StatusInvalidParameter;
    if (bitmap == nullptr) return StatusNullPointer;
    if (structSize != PX_BITMAP_RECORD_SIZE || bitmap->structSize != PX_BITMAP_RECORD_SIZE) {
        return StatusInvalidStructSize;
    }
    px::StoredFormat format{};
    if (const int32_t status = px::DescribeStoredFormat(*bitmap, &format, false); status != StatusSuccess) {
        return status;
    }
    // Only the low byte holds the perspective. The upper bits of the argument are ignored, and
    // those of the record are kept when the new value is stored.
    const uint32_t target = viewPerspective & 0xFF;
    if (target != ViewTopLeft && target != ViewBottomLeft) return StatusInvalidParameter;
    const uint32_t current = bitmap->viewPerspective & 0xFF;
    if (current != target) {
        // Both perspectives differ by the order of the stored rows only.
        const size_t rowBytes = static_cast<size_t>(bitmap->bytesPerLine);
        auto* rows = static_cast<uint8_t*>(bitmap->imageData);
        auto* swap = static_cast<uint8_t*>(AllocTrackedBlock(static_cast<uint32_t>(rowBytes), 1));
        // Nothing has been moved yet, so on failure the rows and the recorded perspective still
        // agree.
        if (swap == nullptr) return StatusNoMemory;
        // Swaps from both ends toward the middle. With 5 rows it exchanges 0 with 4 and 1 with 3,
        // and row 2 stays in place.
        for (int32_t top = 0, bottom = bitmap->height - 1; top < bottom; ++top, --bottom) {
            std::memcpy(swap, rows + top * rowBytes, rowBytes);
            std::memcpy(rows + top * rowBytes, rows + bottom * rowBytes, rowBytes);
            std::memcpy(rows + bottom * rowBytes, swap, rowBytes);
        }
        FreeTracked(swap);
    }
    bitmap->viewPerspective = (bitmap->viewPerspective & ~0xFFu) | target;
    return StatusSuccess;
}

// Looks up the low byte of the perspective, from 1 to 8, in a table that starts at code 1: code 6
// reads kTurns[5] and gives 90 degrees without mirroring. Either output may be null, and an
// invalid code leaves both unwritten.
int32_t px::GetViewPerspectiveAngle(int32_t, uint32_t viewPerspective, int32_t* mirroredOut, int32_t* angleOut) {
    // Rotation, then mirroring, that turn the stored picture into the one seen.
    struct Turn {
        int32_t angle;
        int32_t mirrored;
    };
    static constexpr Turn kTurns[8] = {{0, 0}, {0, 1}, {180, 0}, {180, 1}, {90, 1}, {90, 0}, {270, 1}, {270, 0}};
    const uint32_t code = viewPerspective & 0xFF;
    if (code < 1 || code > 8) return StatusInvalidParameter;
    if (mirroredOut != nullptr) *mirroredOut = kTurns[code - 1].mirrored;
    if (angleOut != nullptr) *angleOut = kTurns[code - 1].angle;
    return StatusSuccess;
}

// ---- Notifications and per-thread settings ---------------------------------------------

int32_t px::NotifyBitmapChanged(BitmapDescriptor*) {
    // Counts calls per thread and ignores the bitmap, so the tests must read NotifyCount on the
    // thread that made the calls.
    ++threadSettings.notifyCount;
    return StatusSuccess;
}

int32_t PX_CALL SetStatusCallback(PxStatusCallback callback, intptr_t userValue) {
    threadSettings.callback = callback;
    // Removing the callback also clears its value, so GetStatusCallback does not answer a leftover
    // value next to a null callback.
    threadSettings.userValue = callback != nullptr ? userValue : 0;
    return StatusSuccess;
}

PxStatusCallback PX_CALL GetStatusCallback(intptr_t* userValue) {
    if (userValue != nullptr) *userValue = threadSettings.userValue;
    return threadSettings.callback;
}

// Answers the old settings before storing the new ones, so a caller can keep them and restore them
// with a second call. Both new values are stored as given, without a range check.
int32_t px::GetSetConversionSettings(int32_t newDither, int32_t newPalette, int32_t* oldDither, int32_t* oldPalette) {
    if (oldDither != nullptr) *oldDither = threadSettings.conversionDither;
    if (oldPalette != nullptr) *oldPalette = threadSettings.conversionPalette;
    threadSettings.conversionDither = newDither;
    threadSettings.conversionPalette = newPalette;
    return StatusSuccess;
}

uint64_t px::testing::NotifyCount() { return threadSettings.notifyCount; }

// Calls the callback directly on the current thread and passes its answer on unchanged, so the
// caller of ReportProgress decides what a status other than success means. Without a callback,
// work simply goes on.
int32_t px::ReportProgress(int32_t percent) {
    if (threadSettings.callback == nullptr) return StatusSuccess;
    return threadSettings.callback(percent, threadSettings.userValue);
}
