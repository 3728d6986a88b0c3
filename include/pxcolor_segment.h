/*
 * pxcolor: segmentation: a bitmap flattened in one raster scan into segments of similar color, compared on its
 * RGB samples or on fixed-point YUV components, and a chosen component rendered as gray.
 */
#ifndef PXCOLOR_SEGMENT_H
#define PXCOLOR_SEGMENT_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of Px_SegmentBitmap: what two colors are compared on. */
enum {
    SegmentModeRgb = 1,      /* blue, green, red (a gray bitmap: its level) */
    SegmentModeLuma = 2,     /* Y; a gray bitmap is segmented as SegmentModeRgb */
    SegmentModeChromaU = 3,  /* U */
    SegmentModeChromaV = 4,  /* V */
    SegmentModeChromaUV = 5, /* U and V together */
    SegmentModeMask = 0xFF0F,
    /* Bits 4 to 7 equal to 1: U and V rendered from their lowest value up
     * rather than from 0 (modes 3 and 4). */
    SegmentSignedChroma = 0x10
};

/* Flattens the bitmap into segments of similar color in one scan of the
 * rows top to bottom, pixels left to right, then, in modes 2 to 5, sets
 * each color pixel's blue, green and red to one gray value of its mode's
 * component.
 *
 * Components of a pixel (samples B, G, R; arithmetic shifts):
 *   Y = (9798 R + 19235 G + 3736 B) >> 15, at most 255 (65535 at 16 bits)
 *   U = ((29032 B - 19235 G - 9798 R) >> 15) x 16122 >> 15
 *       (-112 to 110; -28569 to 28567 at 16 bits)
 *   V = ((22970 R - 19235 G - 3736 B) >> 15) x 25203 >> 15
 *       (-138 to 136; -35336 to 35333 at 16 bits)
 * Distance between two colors, truncated to a whole number: mode 1 the
 * Euclidean distance of blue, green and red (of the levels of gray pixels);
 * modes 2, 3, 4 the difference of Y, U or V; mode 5 the Euclidean distance
 * of (U, V).
 *
 * Segmentation (threshold T above 0). Each row keeps a table of the segment
 * colors it created or took over, in the order they came; the pixel being
 * continued is the segment color of the pixel on its left.
 *   First row of the rectangle: the first pixel starts a segment. Each later
 *   pixel within T of the segment it continues takes that color; else it
 *   takes the nearest color of the row's table if that is within T (which
 *   it then continues), or keeps its own and starts a segment.
 *   Every other row: a pixel within T of the segment it continues takes that
 *   color (not the row's first pixel). Else, if the nearest color of the
 *   previous row's table is nearer than T, the pixel takes it and it joins
 *   this row's table; else if the nearest color of this row's table is
 *   within T, the pixel takes that; else it keeps its own and starts a
 *   segment.
 *   "Nearest" is the first of equal distances. A pixel that takes a color
 *   takes its blue, green and red, and in mode 1 the fourth sample of 32-
 *   and 64-bit pixels too; modes 2 to 5 keep the fourth sample. Gray
 *   bitmaps are segmented in modes 1 and 2 only.
 *   The rectangle is the region's bounds (the whole bitmap without a
 *   region): every pixel in it takes part in the tables, but only the
 *   region's pixels are written.
 *
 * Rendering (modes 2 to 5, color bitmaps): each pixel's own color gives
 *   mode 2: Y
 *   mode 3: 0 for U <= 0, else U x 255 / 111; with SegmentSignedChroma
 *           (U + 112) x 255 / 222
 *   mode 4: 0 for V <= 0, else V x 255 / 137; with SegmentSignedChroma
 *           (V + 138) x 255 / 274
 *   mode 5: trunc(sqrt((U + 112)^2 + (V + 138)^2)) x 255 / 300, at most 255
 * at 8 bits; at 16 bits U x 131070 / 57136 or (U + 28569) x 65535 / 57136,
 * V x 131070 / 70669 or (V + 35336) x 65535 / 70669, and
 * trunc(sqrt((U + 28569)^2 + (V + 35336)^2)) x 65535 / 77100, at most 65535
 * (quotients truncated). Only the region's pixels change.
 *
 * Progress: segmentation 0 to 90 (0 to 100 in mode 1), rendering 91 to 100.
 *   threshold     T, on the sample scale: 0 renders only (mode 1: changes
 *                 nothing); 1 to 255 for 8-bit samples, to 4095 at 12 bits
 *                 per pixel (used as T x 16), to 65535 for other 16-bit
 *                 samples. In mode 1 on color bitmaps T x sqrt(3)
 *                 (truncated) is compared with the distances.
 *   segmentFlags  the mode (segmentFlags AND SegmentModeMask, 1 to 5) and
 *                 SegmentSignedChroma
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -1364 gray
 * 32, -1360 FlagSignedSamples set; then, unless threshold is 0 in mode 1,
 * -2 FlagAllocated clear and -13 a mode outside 1 to 5; then, once the rows
 * are open, -13 a threshold above its range.
 * Statuses: StatusSuccess, -814, -789, -1364, -1360, -2, -13, -1 (no memory
 * for the tables), or a row-access or callback status (rows already written
 * stay changed). */
PX_API int32_t PX_CALL Px_SegmentBitmap(BitmapDescriptor* bitmap, uint32_t threshold, uint32_t segmentFlags);

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_SEGMENT_H */
