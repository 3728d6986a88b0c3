/*
 * pxcolor: the color-space conversion engine. Converts runs of pixels between
 * the blue, green, red sample order of the library's row buffers and ten other
 * color representations, at 8 and 16 bits per sample, in both directions.
 *
 * Buffers
 *   BGR buffer: three samples a pixel, blue, green, red; unsigned 8-bit
 *   samples (3 bytes a pixel) or unsigned 16-bit samples in host order
 *   (6 bytes a pixel).
 *   Space buffer: the same pixels packed in the layout of the space (below),
 *   fields in the order given, each little-endian, no padding between fields
 *   or pixels, no alignment required.
 *   Pixel i of the BGR buffer is pixel i of the space buffer; both buffers are
 *   addressed from their start, whatever the first pixel converted.
 *
 * Space-buffer layouts: field (u = unsigned, s = signed, width in bits)
 *   id  space             8-bit samples                    16-bit samples
 *    0  Rgb               R u8, G u8, B u8           (3)   R u16, G u16, B u16          (6)
 *    1  Hsv               H u16 degrees 0-359,       (4)   H u32 1/100 degree 0-35999,  (8)
 *                         S u8 percent 0-100, V u8         S u16 1/100 percent 0-10000, V u16
 *    2  Hls               H u16 0-359, L u8,         (4)   H u32 0-35999, L u16,        (8)
 *                         S u8 0-100                       S u16 0-10000
 *    3  Xyz               X u8, Y u8, Z u8           (3)   X u16, Y u16, Z u16          (6)
 *    4  Ycrcb             Y u8, Cr s8, Cb s8         (3)   Y u16, Cr s16, Cb s16        (6)
 *                         (Cr and Cb carry no offset: gray is 0)
 *    5  Yuv               Y u8, U s8 -112..111,      (4)   Y u16, U s16 -28567..28566,  (8)
 *                         V s16 -138..137                  V s32 -35337..35336
 *    6  Lab               L u8 0-100, a s8, b s8     (3)   L u16 1/100 0-10000,         (6)
 *                                                          a s16, b s16 (257 x the 8-bit scale)
 *    7  Cmy               C u8, M u8, Y u8           (3)   C u16, M u16, Y u16          (6)
 *    8  Cmyk              C u8, M u8, Y u8, K u8     (4)   C u16, M u16, Y u16, K u16   (8)
 *    9  LabTable          as Lab, computed in integers through LabTables
 *   10  Spherical         magnitude u16 0-443,       (6)   magnitude u32 0-113509,      (8)
 *                         angle A s16, angle B s16         angle A s16, angle B s16
 *                         (hundredths of a degree; the forward conversion gives
 *                         0-9000, the inverse also takes negative angles)
 *
 * Results outside a field's range are limited where the conversion defines a
 * limit and otherwise stored as the low bits of the field.
 */
#ifndef PXCOLOR_COLORSPACE_H
#define PXCOLOR_COLORSPACE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Identifier of a color space (a 32-bit value, one of the ColorSpace names).
 * Conversion codes: the identifier converts from the BGR buffer into the
 * space buffer; the identifier plus ToBgrFlag converts back. Valid codes are
 * 0 to 10 and 16 to 26. (One enumeration, so that ColorSpaceHsv + ToBgrFlag
 * is plain integer arithmetic in C++ too.) */
typedef int32_t ColorSpaceId;
enum {
    ColorSpaceRgb = 0,        /* red, green, blue order */
    ColorSpaceHsv = 1,        /* hue, saturation, value */
    ColorSpaceHls = 2,        /* hue, lightness, saturation */
    ColorSpaceXyz = 3,        /* CIE XYZ, D65, on the sample scale */
    ColorSpaceYcrcb = 4,      /* luma and signed red and blue differences */
    ColorSpaceYuv = 5,        /* luma and signed U, V in 15-bit fixed point */
    ColorSpaceLab = 6,        /* CIE L*a*b*, D65, in floating point */
    ColorSpaceCmy = 7,        /* complements of red, green, blue */
    ColorSpaceCmyk = 8,       /* CMY with the common part moved to black */
    ColorSpaceLabTable = 9,   /* CIE L*a*b* in integers through LabTables */
    ColorSpaceSpherical = 10, /* length of the RGB vector and two angles */
    ToBgrFlag = 16            /* added to an identifier: space buffer to BGR buffer */
};

/* Tables behind ColorSpaceLabTable, built by CreateLabTables and released by
 * FreeLabTables. The caller provides the record (27 pointers: 108 bytes on
 * 32-bit targets, 216 on 64-bit ones); the tables are read-only between the
 * two calls. Every table holds signed 32-bit entries. */
typedef struct LabTables {
    /* Forward matrix, 256 entries each: entry i is i times the coefficient in
     * millionths. */
    int32_t* xFromRed;
    int32_t* xFromGreen;
    int32_t* xFromBlue;
    int32_t* yFromRed;
    int32_t* yFromGreen;
    int32_t* yFromBlue;
    int32_t* zFromRed;
    int32_t* zFromGreen;
    int32_t* zFromBlue;
    /* Inverse matrix from X and Y, 256 entries each. */
    int32_t* redFromX;
    int32_t* greenFromX;
    int32_t* blueFromX;
    int32_t* redFromY;
    int32_t* greenFromY;
    int32_t* blueFromY;
    /* Inverse matrix from Z, 279 entries each. */
    int32_t* redFromZ;
    int32_t* greenFromZ;
    int32_t* blueFromZ;
    /* Companding function f(t) of t = k / 10000, times 10000; k 0 to 10000. */
    int32_t* FTable;
    /* Inverse of f, times 10000, indexed -6400 to 12560 (points into
     * fInverseStorage). */
    int32_t* FInverse;
    /* Y times 10000 for L 0 to 100 (10001 entries, the rest 0). */
    int32_t* LToY;
    /* L for Y times 10000, 0 to 10000. */
    int32_t* YToL;
    /* a and b from a difference of two FTable entries, indexed -10000 to
     * 10000 (point into their storage blocks). */
    int32_t* AFromDifference;
    int32_t* BFromDifference;
    /* The blocks behind FInverse, AFromDifference and BFromDifference. */
    int32_t* fInverseStorage;
    int32_t* aFromDifferenceStorage;
    int32_t* bFromDifferenceStorage;
} LabTables;

/* Converts pixels first to end - 1 with the conversion of `code`, 8-bit
 * samples.
 *   code        a ColorSpaceId (BGR buffer to space buffer), or a
 *               ColorSpaceId + ToBgrFlag (space buffer to BGR buffer)
 *   first, end  pixel indices from the start of both buffers; nothing is
 *               converted when first >= end
 *   bgrBuffer   3 bytes a pixel, blue, green, red; read forward, written back
 *   spaceBuffer SpacePixelSize(id) bytes a pixel in the layout of the space
 *   labTables   tables from CreateLabTables for ColorSpaceLabTable (codes 9
 *               and 25); ignored, and may be null, for every other code
 * Statuses: StatusSuccess; StatusInvalidParameter (-13) when code is not 0 to
 * 10 or 16 to 26, a buffer is null, labTables is null for codes 9 and 25, or
 * first is negative. Nothing is converted on failure. */
PX_API int32_t PX_CALL ConvertPixels8(int32_t code, int32_t first, int32_t end, uint8_t* bgrBuffer, void* spaceBuffer,
                                      const LabTables* labTables);

/* The same with unsigned 16-bit samples: the BGR buffer holds 3 samples
 * (6 bytes) a pixel in host order, the space buffer the 16-bit layouts. */
PX_API int32_t PX_CALL ConvertPixels16(int32_t code, int32_t first, int32_t end, uint16_t* bgrBuffer, void* spaceBuffer,
                                       const LabTables* labTables);

/* Bytes a pixel of a space buffer.
 *   key   (bits per sample - 8) x 16 + ColorSpaceId: 0 to 10 for 8-bit samples,
 *         128 to 138 for 16-bit samples
 * Returns the pixel size (3 to 8), or 0 for any other key. */
PX_API int32_t PX_CALL SpacePixelSize(int32_t key);

/* Allocates and fills every table of `tables` (the record's previous contents
 * are ignored). The tables take about 370 KB. On failure the tables allocated so
 * far stay in the record and the others are null; call FreeLabTables in every
 * case.
 * Statuses: StatusSuccess; StatusNoMemory (-1) when an allocation fails;
 * StatusInvalidParameter (-13) for a null record. */
PX_API int32_t PX_CALL CreateLabTables(LabTables* tables);

/* Frees every non-null table of `tables` and sets its pointers to null. A null
 * record is accepted. */
PX_API void PX_CALL FreeLabTables(LabTables* tables);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PXCOLOR_COLORSPACE_H */
