/*
 * pxcolor: histogram equalization and the line profile.
 *
 * Px_HistoEqualizeBitmap changes the bitmap's samples in place; a failed
 * check changes nothing. Once a bitmap is being processed, a failing row
 * read or write ends the operation with its status (rows already written
 * stay changed), a failed allocation gives -1, and a status callback's
 * answer other than StatusSuccess stops an operation that reports progress
 * and becomes its status. Px_LineProfile only reads the bitmap and hands its
 * results back in arrays the caller releases with Px_FreeLineProfile.
 */
#ifndef PXCOLOR_EQUALIZE_H
#define PXCOLOR_EQUALIZE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Histogram equalization -------------------------------------------- */

/* Values of equalizeFlags: exactly one of them. */
enum {
    HistoEqualizeChannels = 1,  /* red, green and blue each with its own histogram and table */
    HistoEqualizeLuminance = 2, /* the luma of each pixel; every channel moves by the luma change */
    HistoEqualizeBrightness = 4 /* one brightness histogram; its table maps every channel */
};

/* Spreads the sample values of the bitmap (of its region, with one) so that
 * their cumulative distribution becomes linear over the sample range. Only
 * the region's pixels are counted and changed. The table of a histogram with
 * cumulative counts cum(v) over N counted pixels maps v to
 * trunc(cum(v) / N x top), top being 255 (65535 for 16-bit samples; N taken
 * in single precision, so that above 16777218 pixels the top value may map
 * one below top). Deep bitmaps (48 and 64 bits, 12- and 16-bit gray) are
 * worked on in 16-bit samples, every other bitmap in 8-bit samples; a fourth
 * (alpha) sample is never changed.
 *   HistoEqualizeChannels   blue, green and red each through the table of
 *                           its own histogram; a gray sample through the
 *                           table of the gray histogram.
 *   HistoEqualizeLuminance  luma Y = (9798 red + 19235 green + 3736 blue)
 *                           >> 15, limited to top (a gray pixel's Y is its
 *                           sample); every sample moves by table[Y] - Y,
 *                           limited to 0 to top. Pure blue (8-bit) has Y 29.
 *   HistoEqualizeBrightness one table from the histogram of the brightness
 *                           (2 red + 5 green + blue) / 8 maps every sample.
 *                           At 8 bits the table is integer: cum(v) x 255 / N
 *                           (above 16777215 pixels cum(v) / (N / 255)), and
 *                           the pass reports progress 0 to 50 while counting
 *                           and 51 to 100 while mapping; palette bitmaps
 *                           without a region have their palette mapped.
 * The other variants, and the 16-bit brightness, report no progress.
 * FlagSignedSamples: the samples are moved to the unsigned range before and
 * back after (so that the lowest signed value counts as the lowest).
 * Checks, in order: -2 null bitmap, -789 structSize not 168, -1364 gray 32,
 * then (after the move to the unsigned range, and once it is undone; a
 * failure undoing it answers its own status) -13 equalizeFlags not exactly
 * one of the values above.
 * Statuses: StatusSuccess, -2, -789, -1364, -13, -1, or a row-access,
 * signed-sample or callback status. */
PX_API int32_t PX_CALL Px_HistoEqualizeBitmap(BitmapDescriptor* bitmap, uint32_t equalizeFlags);

/* ---- Local histogram equalization ---------------------------------------- */

/* Equalizes the bitmap tile by tile. The bounding rectangle of the region
 * (the whole bitmap without one) is cut into strips of tileHeight rows from
 * its top and each strip into tiles of tileWidth columns from its left (the
 * last ones cut at the rectangle's edges). Each tile is mapped, as
 * Px_HistoEqualizeBitmap maps a bitmap with the same equalizeFlags and top
 * value, through tables built from the histogram of its extended window: the
 * tile grown by extendX columns and extendY rows on every side, cut at the
 * bitmap's edges, every pixel of it counted (inside the region or not), N
 * being the window's pixel count. Histograms are taken from a copy of the
 * bitmap made before any change, so tiles already equalized do not feed
 * their neighbours. A gray sample goes through the table of its own
 * histogram whatever the flags; the brightness here is
 * (2 red + 5 green + blue) / 8 at both depths. Only the region's pixels are
 * written; a fourth (alpha) sample is never changed.
 *   tileWidth, tileHeight  tile sides in pixels, 1 or more (a tile larger
 *                          than the bitmap is the bitmap)
 *   extendX, extendY       margins of the window in pixels, 0 or more
 *   equalizeFlags          HistoEqualizeChannels, HistoEqualizeLuminance or
 *                          HistoEqualizeBrightness
 *   smoothSize             0, or the rows (and columns) of a band laid over
 *                          each inner tile seam, 1 to one less than the
 *                          smaller tile side: the band, starting smoothSize / 2
 *                          before the seam, takes the pixels of a smoothed
 *                          copy (3 x 3 binomial, 1 2 1 in each direction) of
 *                          the equalized bitmap; horizontal seams first, then
 *                          vertical ones (bands of the same width placed on
 *                          the tile columns).
 * The sides and margins describe the picture as seen: on a bitmap whose
 * view perspective turns the stored rows by 90 or 270 degrees, width and
 * height trade places, and so do extendX and extendY (such bitmaps cannot be
 * read by the library: the copy then answers -13 and nothing changes).
 * Progress: 0 to 90 while equalizing (to 100 without bands), 91 to 95 over
 * the horizontal bands and 95 to 100 over the vertical ones.
 * FlagSignedSamples: the samples are moved to the unsigned range before and
 * back after, also when the work fails.
 * Checks, in order: -2 null bitmap or one without FlagAllocated; -13
 * tileWidth or tileHeight of 0 or below, extendX or extendY below 0,
 * equalizeFlags not exactly one value, smoothSize below 0 or not below both
 * tile sides (negative sizes are refused, never settled); -789 structSize
 * not 168; -1364 gray 32.
 * Statuses: StatusSuccess, -2, -13, -789, -1364, -1, or a row-access,
 * signed-sample, bitmap-copy or callback status (also from the bands:
 * strips and bands already written stay changed). The bitmap keeps its size
 * and orientation on every way out. */
PX_API int32_t PX_CALL Px_LocalHistoEqualizeBitmap(BitmapDescriptor* bitmap, int32_t tileWidth, int32_t tileHeight,
                                                   int32_t extendX, int32_t extendY, uint32_t equalizeFlags,
                                                   int32_t smoothSize);

/* ---- Line profile -------------------------------------------------------- */

/* The red, green and blue values of the pixels on the straight line from
 * (x1, y1) to (x2, y2), columns and rows from the top left of the picture as
 * seen, for drawing or analysing the profile. The bitmap is only read.
 *   x1, y1, x2, y2  pixel coordinates of the first and last point; points
 *                   outside the bitmap are accepted and read as black (as
 *                   the window's default sample on bitmaps with their own
 *                   lookup table).
 *   redValues, greenValues, blueValues
 *                   where the addresses of the three result arrays are
 *                   stored on success (one that is NULL receives nothing and
 *                   its array is released). Each holds n = max(|x2 - x1|,
 *                   |y2 - y1|) + 1 signed 32-bit values, entry 0 for (x1, y1)
 *                   and entry n - 1 for (x2, y2); release them with
 *                   Px_FreeLineProfile.
 * The line is walked along its longer side, one point a column or a row; the
 * other coordinate is b + t x m (m the slope, both in single precision),
 * truncated toward zero. A line with as many columns as rows is walked by
 * rows. Color pixels give their three 8-bit channels (16-bit samples by their
 * high byte); deep gray pixels give their sample in all three arrays (16-bit
 * samples as they are, signed ones negative; 12-bit ones on a 0 to 4095
 * scale). A bitmap with a lookup table (lookupTable not NULL) is read as raw
 * 16-bit samples, signed ones extended from highBit.
 * With a status callback: 0 before the first point, then a rising percent
 * after the points, ending with 100; an answer other than StatusSuccess stops
 * the walk and the operation answers 0.
 * Checks, in order: -2 null bitmap, -789 structSize not 168, -1364 gray 32.
 * Statuses: StatusSuccess, 0 (stopped), -2, -789, -1364, -1 (the arrays
 * cannot be allocated), or a status of the raw pixel reads; on any failure
 * nothing is stored through the three addresses. */
PX_API int32_t PX_CALL Px_LineProfile(const BitmapDescriptor* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                      int32_t** redValues, int32_t** greenValues, int32_t** blueValues);

/* Releases the arrays a successful Px_LineProfile handed out; NULL ones are
 * skipped. Returns StatusSuccess. */
PX_API int32_t PX_CALL Px_FreeLineProfile(int32_t* redValues, int32_t* greenValues, int32_t* blueValues);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PXCOLOR_EQUALIZE_H */
