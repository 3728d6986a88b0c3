/*
 * pxcolor: the bitmap record, status codes and callback type shared by every
 * header of the library. C-compatible.
 */
#ifndef PXCOLOR_TYPES_H
#define PXCOLOR_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every exported function: the standard Windows
 * convention (callee pops its arguments) on 32-bit Windows, the platform's
 * default everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define PX_CALL __stdcall
#else
#define PX_CALL
#endif

/* Symbol visibility: the library is built with hidden visibility; only
 * declarations marked PX_API are exported from libpxcolor.so. */
#if defined(_WIN32)
#if defined(PXCOLOR_BUILDING)
#define PX_API __declspec(dllexport)
#else
#define PX_API
#endif
#else
#define PX_API __attribute__((visibility("default")))
#endif

/* ---- Status codes (32-bit signed). ---------------------------------------
 * Operations return StatusSuccess or one of the negative codes below; a
 * status callback's own answer is passed through unchanged. */
enum {
    StatusSuccess = 1,
    StatusNoMemory = -1,              /* an allocation failed */
    StatusFailure = -2,               /* general failure, short palette read, unallocated bitmap */
    StatusInvalidBitmapKind = -12,    /* a gray bitmap where color is needed, unexpected sample width */
    StatusInvalidParameter = -13,     /* argument out of range, bad selector or mode */
    StatusInvalidStructSize = -789,   /* a record's size field is wrong */
    StatusNullPointer = -814,         /* null bitmap or record pointer */
    StatusSignedNotSupported = -1360, /* FlagSignedSamples set and not handled */
    StatusGray32NotSupported = -1364  /* order 2 with 32 bits per pixel */
};

/* ---- Flags of BitmapDescriptor.flags. ---------------------------------- */
enum {
    FlagAllocated = 0x1,       /* the record owns its image data */
    FlagSignedSamples = 0x200, /* samples are two's complement */
    FlagUseLookupTable = 0x800 /* table operations act on lookupTable */
};

/* Values of BitmapDescriptor.order. */
enum {
    OrderRgb = 0, /* color samples stored red first (also: 8-bit gray when bitsPerPixel is 0 at allocation) */
    OrderBgr = 1, /* color samples stored blue first */
    OrderGray = 2 /* gray samples */
};

/* Values of BitmapDescriptor.viewPerspective that bitmaps may be stored in. */
enum {
    ViewTopLeft = 1,   /* stored row 0 is the top row of the picture */
    ViewBottomLeft = 4 /* stored row 0 is the bottom row of the picture */
};

/* Size of BitmapDescriptor on every target. */
#define PX_BITMAP_RECORD_SIZE 168

/* Packed 32-bit color value: red in bits 0-7, green 8-15, blue 16-23. With
 * ExtendedValueFlag set, the low 16 bits carry a gray sample instead. */
#define PX_RGB(r, g, b) ((uint32_t)(r) | ((uint32_t)(g) << 8) | ((uint32_t)(b) << 16))
#define ExtendedValueFlag 0x4000000u

/* One palette entry: blue, green, red, reserved. */
typedef struct PxPaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} PxPaletteEntry;

/* Rectangle in pixels; right and bottom are exclusive. */
typedef struct PxRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PxRect;

/* Opaque region of a bitmap, owned by its record (see SetBitmapRegionRect). */
typedef struct PxRegion PxRegion;

/*
 * The bitmap record: 168 bytes on every target.
 *
 * Byte offsets       32-bit  64-bit
 *   structSize            0       0
 *   imageData             8       8
 *   width                12      16
 *   height               16      20
 *   bitsPerPixel         20      24
 *   bytesPerLine         24      28
 *   flags                36      40
 *   colorCount           40      44
 *   palette              44      48
 *   viewPerspective      48      56
 *   order                52      60
 *   directPixelMode      68      76
 *   lowBit              104     112
 *   highBit             108     116
 *   lookupTable         112     120
 *   lookupTableLength   116     128
 *   region              124     136   (library-private)
 *   ownedPalette        128     144   (library-private)
 *   ownedLookupTable    132     152   (library-private)
 * All other bytes are reserved to the library and must be left alone.
 *
 * Pixel formats (bitsPerPixel / order):
 *   1, 2, 4, 8 / 0 or 1  palette bitmap: indices into `palette` (colorCount entries)
 *   8 / 2                8-bit gray. It carries a 256-entry gray palette, the
 *                        identity at allocation; its pixels are read through that
 *                        palette. Writing a palette with a non-gray entry into it
 *                        makes it a color palette bitmap (order becomes 1).
 *   12 / 2               deep gray, one 16-bit word a pixel, 12 significant bits
 *   16 / 2               deep gray, one 16-bit word a pixel
 *   16 / 0 or 1          5-5-5 color (blue in bits 0-4, green 5-9, red 10-14)
 *   24, 48 / 0 or 1      three 8- or 16-bit samples a pixel
 *   32, 64 / 0 or 1      four samples a pixel; the fourth is carried, never computed on
 *   32 / 2               gray 32: storable, refused by every operation
 * lowBit/highBit name the significant bits of deep gray samples (highBit -1:
 * all bits). FlagSignedSamples marks two's-complement samples.
 * Stored rows are bytesPerLine apart (each padded to 4 bytes); viewPerspective
 * 1 stores the top row first, 4 the bottom row first. Row numbers given to the
 * library always count from the top row of the picture as it is seen.
 */
typedef struct BitmapDescriptor {
    uint32_t structSize;
    uint32_t reserved0;
    void* imageData;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    uint32_t reserved1[2];
    uint32_t flags;
    uint32_t colorCount;
    PxPaletteEntry* palette;
    uint32_t viewPerspective;
    uint32_t order;
    uint32_t reserved2[3];
    uint32_t directPixelMode;
    uint32_t reserved3[8];
    int32_t lowBit;
    int32_t highBit;
    uint32_t* lookupTable;
    uint32_t lookupTableLength;
    uint32_t reserved4;
    PxRegion* region;
    /* library-private: the palette and lookup table the library allocated
     * for the record, released by FreeBitmap whatever the fields point to */
    PxPaletteEntry* ownedPalette;
    uint32_t* ownedLookupTable;
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint32_t reserved5[2];
#else
    uint32_t reserved5[8];
#endif
} BitmapDescriptor;

/* Status (progress) callback: percent 0 to 100 and the caller's value.
 * Answering StatusSuccess lets the operation go on; any other answer stops it
 * and becomes its status. */
typedef int32_t(PX_CALL* PxStatusCallback)(int32_t percent, intptr_t userValue);

#ifdef __cplusplus
} /* extern "C" */

#define PX_CHECK_OFFSET(field, at32, at64)                                                     \
    static_assert(offsetof(BitmapDescriptor, field) == (sizeof(void*) == 4 ? (at32) : (at64)), \
                  "BitmapDescriptor." #field " moved")
#else
#define PX_CHECK_OFFSET(field, at32, at64)                                                      \
    _Static_assert(offsetof(BitmapDescriptor, field) == (sizeof(void*) == 4 ? (at32) : (at64)), \
                   "BitmapDescriptor." #field " moved")
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
PX_CHECK_OFFSET(structSize, 0, 0);
PX_CHECK_OFFSET(imageData, 8, 8);
PX_CHECK_OFFSET(width, 12, 16);
PX_CHECK_OFFSET(height, 16, 20);
PX_CHECK_OFFSET(bitsPerPixel, 20, 24);
PX_CHECK_OFFSET(bytesPerLine, 24, 28);
PX_CHECK_OFFSET(flags, 36, 40);
PX_CHECK_OFFSET(colorCount, 40, 44);
PX_CHECK_OFFSET(palette, 44, 48);
PX_CHECK_OFFSET(viewPerspective, 48, 56);
PX_CHECK_OFFSET(order, 52, 60);
PX_CHECK_OFFSET(directPixelMode, 68, 76);
PX_CHECK_OFFSET(lowBit, 104, 112);
PX_CHECK_OFFSET(highBit, 108, 116);
PX_CHECK_OFFSET(lookupTable, 112, 120);
PX_CHECK_OFFSET(lookupTableLength, 116, 128);
PX_CHECK_OFFSET(region, 124, 136);
PX_CHECK_OFFSET(ownedPalette, 128, 144);
PX_CHECK_OFFSET(ownedLookupTable, 132, 152);
#ifdef __cplusplus
static_assert(sizeof(BitmapDescriptor) == PX_BITMAP_RECORD_SIZE, "BitmapDescriptor must be 168 bytes");
#else
_Static_assert(sizeof(BitmapDescriptor) == PX_BITMAP_RECORD_SIZE, "BitmapDescriptor must be 168 bytes");
#endif
#endif
#undef PX_CHECK_OFFSET

#endif /* PXCOLOR_TYPES_H */
