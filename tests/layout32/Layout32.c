/*
 * The 32-bit (ILP32) layout of the public records, checked at compile time
 * and printed. Compiled with -m32 as C and again as C++, so both languages
 * see the same offsets through the installed headers.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pxcolor.h"

#ifdef __cplusplus
#define LAYOUT_ASSERT(condition, message) static_assert(condition, message)
#define LAYOUT_LANGUAGE "C++"
#else
#define LAYOUT_ASSERT(condition, message) _Static_assert(condition, message)
#define LAYOUT_LANGUAGE "C"
#endif

/* Every named field of BitmapDescriptor and its byte offset on 32-bit targets. */
#define BITMAP_FIELDS_32(X)   \
    X(structSize, 0)          \
    X(imageData, 8)           \
    X(width, 12)              \
    X(height, 16)             \
    X(bitsPerPixel, 20)       \
    X(bytesPerLine, 24)       \
    X(flags, 36)              \
    X(colorCount, 40)         \
    X(palette, 44)            \
    X(viewPerspective, 48)    \
    X(order, 52)              \
    X(directPixelMode, 68)    \
    X(lowBit, 104)            \
    X(highBit, 108)           \
    X(lookupTable, 112)       \
    X(lookupTableLength, 116) \
    X(region, 124)

LAYOUT_ASSERT(sizeof(void*) == 4, "not a 32-bit build: compile with -m32");
LAYOUT_ASSERT(sizeof(intptr_t) == 4, "the callback's user value must stay 32 bits on 32-bit targets");
LAYOUT_ASSERT(sizeof(BitmapDescriptor) == 168, "BitmapDescriptor must be 168 bytes");
LAYOUT_ASSERT(sizeof(PxPaletteEntry) == 4, "a palette entry is 4 bytes");
LAYOUT_ASSERT(sizeof(PxRect) == 16, "a rectangle is four 32-bit values");

#define CHECK_FIELD(name, at) \
    LAYOUT_ASSERT(offsetof(BitmapDescriptor, name) == (at), "BitmapDescriptor." #name " is not at byte " #at);
BITMAP_FIELDS_32(CHECK_FIELD)

int main(void) {
    printf("BitmapDescriptor, 32-bit, %s: %u bytes\n", LAYOUT_LANGUAGE, (unsigned)sizeof(BitmapDescriptor));
#define PRINT_FIELD(name, at) printf("  %-18s %3u\n", #name, (unsigned)offsetof(BitmapDescriptor, name));
    BITMAP_FIELDS_32(PRINT_FIELD)
    return 0;
}
