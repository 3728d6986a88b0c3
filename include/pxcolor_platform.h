/*
 * pxcolor: making, inspecting and releasing bitmaps, their palettes and
 * regions, and the per-thread settings: the status callback and the thread
 * count. C-compatible.
 *
 * Every function returns a 32-bit status (StatusSuccess = 1 or a negative
 * code) unless its comment says otherwise. Bitmaps made here own their image,
 * palette, region and lookup table; FreeBitmap releases all of them.
 */
#ifndef PXCOLOR_PLATFORM_H
#define PXCOLOR_PLATFORM_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Bitmaps --------------------------------------------------------- */

/* Fills `bitmap` as a new bitmap that owns its storage (FlagAllocated).
 * structSize must be 168. memoryKind is 0, 1 or 128 (all ordinary memory).
 * width, height: 1 or more pixels. bitsPerPixel/order: a format listed at
 * BitmapDescriptor; bitsPerPixel 0 with order 0 means 8-bit gray.
 * palette: for palette formats, 2^bitsPerPixel entries to copy, or NULL for a
 * gray ramp; ignored otherwise. viewPerspective: ViewTopLeft or
 * ViewBottomLeft. data/dataSize: NULL/0 for a black image, or stored rows
 * (bytesPerLine x height bytes, in storage order) to copy.
 * The record is overwritten; a previous image is not released.
 * Statuses: -814 null record, -789 wrong structSize, -13 bad format,
 * size or data, -1 out of memory. */
PX_API int32_t PX_CALL AllocateBitmap(BitmapDescriptor* bitmap, uint32_t structSize, uint32_t memoryKind, int32_t width,
                                      int32_t height, int32_t bitsPerPixel, uint32_t order,
                                      const PxPaletteEntry* palette, uint32_t viewPerspective, const void* data,
                                      uint32_t dataSize);

/* Releases what the library made for the record — its region, the palette
 * and lookup table the library allocated for it (AllocateBitmap, CopyBitmap,
 * SetBitmapLookupTable), and the image when FlagAllocated is set — and resets
 * it to an empty record. A palette or table the caller attached by hand is
 * never released. Returns StatusSuccess, -814, -789. */
PX_API int32_t PX_CALL FreeBitmap(BitmapDescriptor* bitmap);

/* Makes `destination` an independent copy of `source` (image, palette,
 * region, lookup table). structSize must be 168. `destination` is
 * overwritten without releasing what it held. -814, -789, -13, -1. */
PX_API int32_t PX_CALL CopyBitmap(BitmapDescriptor* destination, const BitmapDescriptor* source, uint32_t structSize);

/* Resets `bitmap` to an empty record of size structSize (168) without image
 * data, describing width x height pixels of bitsPerPixel (bytesPerLine set
 * accordingly; pass 0, 0, 0 for a plain empty record). Nothing is released.
 * -814, -789, -13 for a negative size or an unknown depth. */
PX_API int32_t PX_CALL InitBitmap(BitmapDescriptor* bitmap, uint32_t structSize, int32_t width, int32_t height,
                                  int32_t bitsPerPixel);

/* Copies the first byteCount bytes of stored row `row` (0 = first row in
 * memory, whatever the viewPerspective) into `buffer`. byteCount may not
 * exceed bytesPerLine. -814, -789, -13 (row or byteCount out of range). */
PX_API int32_t PX_CALL GetBitmapRow(const BitmapDescriptor* bitmap, void* buffer, int32_t row, uint32_t byteCount);

/* Stores byteCount bytes from `buffer` as stored row `row`. As GetBitmapRow. */
PX_API int32_t PX_CALL PutBitmapRow(BitmapDescriptor* bitmap, const void* buffer, int32_t row, uint32_t byteCount);

/* Display row `row` (0 = top of the picture, whatever the viewPerspective)
 * as the bitmap shows it, for saving or showing it. Each sample goes through
 * the bitmap's own lookup table first when FlagUseLookupTable is set (indexed
 * by the stored value, the last entry serving values past the end, answers
 * capped at the top of the sample scale); signed samples (FlagSignedSamples)
 * then move into the unsigned range by flipping their top bit. By kind:
 *   palette, 1/2/4/8 bits, order 0 or 1: the indices as stored, packed from
 *     the high bits of each byte; the palette entries, through the table
 *     (no sign), go to `palette`.
 *   gray 8: one byte a pixel, the gray level of the palette entry that the
 *     (table-mapped) stored value selects, a value without an entry showing
 *     itself; then the sign.
 *   gray 12 and 16: one 16-bit word a pixel: the n significant bits (lowBit
 *     to highBit; the whole sample for highBit -1) after table and sign,
 *     scaled to 0..65535 as (v x 65535 + (2^n - 1) / 2) / (2^n - 1).
 *   5-5-5 color: three bytes a pixel, each channel widened to 8 bits by
 *     repeating its top bits (31 becomes 255) before table and sign.
 *   24/32 and 48/64 bits: three or four 8- or 16-bit samples a pixel; the
 *     fourth is carried as stored.
 * order: OrderRgb for color samples red, green, blue, OrderBgr for blue,
 * green, red; the fourth sample comes last either way. 16-bit samples are
 * native-endian words; `buffer` needs no particular alignment.
 * bitsPerSample, samplesPerPixel, paletteSize (each may be NULL) receive the
 * row's form: for palette bitmaps bitsPerPixel, 1 and 2^bitsPerPixel; else
 * 8 or 16, then 1, 3 or 4, then 0. A row is (width x samplesPerPixel x
 * bitsPerSample + 7) / 8 bytes. palette: NULL, or room for 256 entries, of
 * which a palette bitmap fills paletteSize (black past colorCount).
 * buffer NULL asks for the form and palette only (row and byteCount are not
 * examined); otherwise byteCount is the size of `buffer`, which must hold a
 * row, and exactly one row is written. Nothing is allocated, the bitmap is
 * not changed, and a failed call writes nothing.
 * Statuses: -814 null record, -789 wrong structSize, -1364 gray 32, -13 a
 * format the library cannot read (no image, rows shorter than the width, a
 * palette bitmap without palette, bad lowBit/highBit or viewPerspective),
 * order not OrderRgb or OrderBgr, row outside the bitmap or byteCount short
 * of a row. */
PX_API int32_t PX_CALL GetBitmapDisplayRow(const BitmapDescriptor* bitmap, void* buffer, int32_t row,
                                           uint32_t byteCount, uint32_t order, int32_t* bitsPerSample,
                                           int32_t* samplesPerPixel, int32_t* paletteSize, PxPaletteEntry* palette);

/* Copies `count` palette entries from firstIndex into `entries`; returns the
 * number copied (0 when the bitmap has no palette or the range is outside). */
PX_API int32_t PX_CALL GetBitmapColors(const BitmapDescriptor* bitmap, int32_t firstIndex, int32_t count,
                                       PxPaletteEntry* entries);

/* Replaces `count` palette entries from firstIndex; returns the number
 * written, 0 on failure. A non-gray entry written into an 8-bit gray bitmap
 * makes it a color palette bitmap (order 1). */
PX_API int32_t PX_CALL PutBitmapColors(BitmapDescriptor* bitmap, int32_t firstIndex, int32_t count,
                                       const PxPaletteEntry* entries);

/* The pixel at display row `row`, column `column` as a packed color (red in
 * bits 0-7). Deep gray pixels answer ExtendedValueFlag | sample, the sample on
 * a 16-bit scale (a 12-bit sample v answers v x 16). 0 outside the bitmap. */
PX_API uint32_t PX_CALL GetPixelColor(const BitmapDescriptor* bitmap, int32_t row, int32_t column);

/* 1 for a gray bitmap (order 2 at 8, 12, 16 or 32 bits per pixel, or 12 bits
 * per pixel), else 0. */
PX_API int32_t PX_CALL IsGrayscaleBitmap(const BitmapDescriptor* bitmap);

/* Attaches a copy of `entries` (length 32-bit values, each a value on the
 * bitmap's own sample scale) as the bitmap's lookup table; NULL/0 removes it.
 * useTable nonzero also sets FlagUseLookupTable, zero clears it.
 * -814, -789, -13, -1. */
PX_API int32_t PX_CALL SetBitmapLookupTable(BitmapDescriptor* bitmap, const uint32_t* entries, uint32_t length,
                                            int32_t useTable);

/* ---- Regions (display coordinates: row 0 is the top of the picture) ---- */

/* Limits operations to `rect` (clipped to the bitmap). An empty rectangle
 * after clipping gives -13. Replaces any earlier region. */
PX_API int32_t PX_CALL SetBitmapRegionRect(BitmapDescriptor* bitmap, const PxRect* rect);

/* Limits operations to the pixels where `mask` (a bitmap of the same width and
 * height) has a nonzero stored value. A mask without any such pixel gives -13. */
PX_API int32_t PX_CALL SetBitmapRegionMask(BitmapDescriptor* bitmap, const BitmapDescriptor* mask);

/* Removes the region; operations then cover the whole bitmap. */
PX_API int32_t PX_CALL ClearBitmapRegion(BitmapDescriptor* bitmap);

/* Nonzero when a region is set. */
PX_API int32_t PX_CALL BitmapHasRegion(const BitmapDescriptor* bitmap);

/* The region's bounding rectangle, or the whole bitmap without a region.
 * Pass 0 for `reserved` (it is not examined). */
PX_API int32_t PX_CALL GetRegionBounds(const BitmapDescriptor* bitmap, int32_t reserved, PxRect* rect);

/* The number of pixels in the region (width x height without one). */
PX_API int32_t PX_CALL GetRegionArea(const BitmapDescriptor* bitmap, uint32_t* count);

/* Nonzero when the pixel lies in the region (in the bitmap, without one). */
PX_API int32_t PX_CALL IsPointInRegion(const BitmapDescriptor* bitmap, int32_t row, int32_t column);

/* ---- Status callback (kept per thread) -------------------------------- */

/* Installs the callback that operations on this thread report progress to;
 * NULL removes it. */
PX_API int32_t PX_CALL SetStatusCallback(PxStatusCallback callback, intptr_t userValue);

/* The callback installed on this thread, or NULL; stores its user value
 * through `userValue` when that is not NULL. */
PX_API PxStatusCallback PX_CALL GetStatusCallback(intptr_t* userValue);

/* ---- Worker threads (kept per thread) --------------------------------- */

/* Sets how many threads operations started on this thread may split their
 * rows over, this thread included: 1 to 256, or 0 for as many as the machine
 * has cores. The default, 1, runs everything on the calling thread. The
 * results are the same at every count; progress is still reported, and
 * cancellation heard, on the calling thread only. The extra threads are made
 * at the first operation that uses them and end with this thread.
 * Returns StatusSuccess, or -13 for any other count (the setting is kept). */
PX_API int32_t PX_CALL SetThreadCount(int32_t count);

/* The number of threads operations on this thread may use, 1 to 256. */
PX_API int32_t PX_CALL GetThreadCount(void);

/* ---- Bitmap lists ------------------------------------------------------ */

/* An ordered list of bitmap records, for the operations that combine several
 * bitmaps (Px_AddBitmaps). The list keeps copies of the records it is given:
 * the images, palettes and regions they point to stay the caller's, are
 * shared by the copies and are never copied or released by the list. A list
 * is used by one thread at a time. Positions count from 0. */
typedef struct PxBitmapList PxBitmapList;

/* Makes an empty list in *listOut (NULL on failure). -814 null listOut, -1. */
PX_API int32_t PX_CALL CreateBitmapList(PxBitmapList** listOut);

/* Releases the list. Records still in it are dropped; what they point to is
 * not released. -814 null list. */
PX_API int32_t PX_CALL DestroyBitmapList(PxBitmapList* list);

/* Stores the number of records in *countOut. -814 null list or countOut. */
PX_API int32_t PX_CALL GetBitmapListCount(const PxBitmapList* list, uint32_t* countOut);

/* Copies the record at `index` into *recordOut (the image is shared, not
 * copied). structSize must be 168. -814 null list or recordOut, -789, -13
 * index outside the list. */
PX_API int32_t PX_CALL GetBitmapListItem(const PxBitmapList* list, int32_t index, BitmapDescriptor* recordOut,
                                         uint32_t structSize);

/* Inserts a copy of *record before position `index` (0 to the count), or at
 * the end for -1. -814 null list or record, -789 record structSize not 168,
 * -13 index out of range, -1 (the list is then unchanged). */
PX_API int32_t PX_CALL InsertBitmapListItem(PxBitmapList* list, int32_t index, const BitmapDescriptor* record);

/* Removes the record at `index`, copying it into *recordOut when that is not
 * NULL; nothing it points to is released. -814 null list, -13 index outside
 * the list. */
PX_API int32_t PX_CALL RemoveBitmapListItem(PxBitmapList* list, int32_t index, BitmapDescriptor* recordOut);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PXCOLOR_PLATFORM_H */
