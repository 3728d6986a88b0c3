/*
 * pxcolor: binarization: black and white by a threshold from the histogram or from each pixel's neighbourhood.
 */
#ifndef PXCOLOR_BINARIZE_H
#define PXCOLOR_BINARIZE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bins of the brightness histogram that Px_AutoBinaryBitmap searches: the
 * counts of the darkest and brightest values (pure black and white areas)
 * never become a peak or the threshold. */
enum { AutoBinaryFirstBin = 5, AutoBinaryLastBin = 250 };

/* The largest window side of Px_DynamicBinaryBitmap: N x N samples of one
 * value still fit the window histogram's 32-bit counts. */
enum { DynamicBinaryLargestWindow = 65535 };

/* Turns the bitmap into black and white with one threshold found from its
 * brightness histogram: 256 counts of (2 x red + 5 x green + blue) / 8 (or
 * the gray sample) on the 8-bit scale (16-bit samples by their high byte),
 * over the region. Among the bins AutoBinaryFirstBin to AutoBinaryLastBin:
 *   the first peak p1 is the bin with the largest count (the lowest such bin);
 *   the second peak p2 is the bin k with the largest count(k) x (k - p1)^2
 *     (the lowest such bin; exact products, in 64 bits);
 *   the threshold t is the bin with the smallest count strictly between the
 *     two peaks (the lowest such bin), or the lower peak when they are
 *     neighbours or the same bin.
 * A flat histogram gives p1 = 5, p2 = 250 and t = 5. The threshold is scaled
 * to the bitmap's samples: t x 16 with the top 4095 at 12 bits per pixel,
 * t x 256 with the top 65535 for other 16-bit samples, t with the top 255
 * otherwise. Pixels whose intensity lies from the scaled t to the top become
 * white, every other black, on every channel, as Px_IntensityDetectBitmap
 * with the channels IntensityChannelAll does (palette bitmaps without a
 * region through their palette). Only the region's pixels change. Progress
 * 0 to 20 while counting, then 20 to 100 while converting.
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -1364 gray
 * 32, -1360 FlagSignedSamples set.
 * Statuses: StatusSuccess, -814, -789, -1364, -1360, -1 (no memory for the
 * histogram), or a row-access or callback status. */
PX_API int32_t PX_CALL Px_AutoBinaryBitmap(BitmapDescriptor* bitmap);

/* Turns the bitmap into black and white with a threshold that follows each
 * pixel's neighbourhood. The pixel at column x, row y is decided by its
 * gray level p (the luma of a color pixel) and the minimum lo and maximum hi
 * of the gray levels of the N x N window of columns x - h to x - h + N - 1
 * and rows y - h to y - h + N - 1, h = (N - 1) / 2 (an even N reaches one
 * pixel further right and down); columns and rows outside the bitmap repeat
 * its edge column or row, and pixels outside the region are neighbours like
 * any other:
 *   hi - lo <= C (a flat window): white when hi is at least 128 (32767 for
 *     16-bit samples), else black;
 *   otherwise: black when p < (hi + lo) / 2 (truncated), else white.
 * Black is 0 and white the top sample value; a color pixel takes the gray
 * level on every channel. Only the region's pixels change. No progress calls.
 *   windowSize     N, pixels a side: 1 fills the whole bitmap (region or
 *                  not) with white whatever localContrast is; 2 to
 *                  DynamicBinaryLargestWindow (each pixel's cost grows with N
 *                  at most, not with N x N)
 *   localContrast  C, on the sample scale: 0 to 255 for 8-bit samples, 0 to
 *                  4095 at 12 bits per pixel (used as C x 16), 0 to 65535
 *                  for other 16-bit samples
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -1364 gray
 * 32, -1360 FlagSignedSamples set, -13 windowSize 0, negative or above
 * DynamicBinaryLargestWindow (windowSize 1 answers the fill's status here),
 * then, once the bitmap's rows are open, -13 localContrast out of its range.
 * Statuses: StatusSuccess, -814, -789, -1364, -1360, -13, -1 (no memory for
 * the N rows of the window and its histograms), or a row-access status. */
PX_API int32_t PX_CALL Px_DynamicBinaryBitmap(BitmapDescriptor* bitmap, int32_t windowSize, int32_t localContrast);

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_BINARIZE_H */
