/*
 * pxcolor: adaptive contrast: each sample pushed away from its neighbourhood's middle.
 */
#ifndef PXCOLOR_ADAPTIVE_H
#define PXCOLOR_ADAPTIVE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of Px_AdaptiveContrastBitmap. */
enum {
    AceExponential = 1, /* around the neighbourhood's mean, by a power of the distance */
    AceLinear = 2       /* the neighbourhood's range widened around its centre */
};

/* Raises local contrast: every sample is compared with the minimum lo,
 * maximum hi and mean of the N x N samples of its own channel around it and
 * pushed away from the neighbourhood's middle. Blue, green and red are
 * independent channels (a gray pixel has one); a fourth sample is kept.
 * The neighbourhood of the pixel at column x, row y covers columns x - h to
 * x - h + N - 1 and rows y - h to y - h + N - 1, h = (N - 1) / 2 (an even N
 * reaches one pixel further right and down); columns and rows outside the
 * bitmap repeat its edge column or row, and pixels outside the region are
 * neighbours like any other. Only the region's pixels are written (the
 * whole bitmap without a region), 8-bit or 16-bit samples by the bitmap's
 * depth; M below is the top sample value, 255 or 65535. Progress 0 to 100.
 *   AceExponential: D = max(hi - mean, mean - lo); the sample s becomes
 *     mean + D x t above the mean and mean - D x t below it, with
 *     t = (|s - mean| / D) raised to 100 / contrastPercent, limited to 0 to M
 *     and truncated (in doubles; 200 is a square root, which pushes samples
 *     toward the extremes). The mean is the neighbourhood's sum divided by
 *     N x N, truncated; the sum is taken in 64 bits, exact for every window
 *     size and depth.
 *   AceLinear: R = hi - lo, G = R x contrastPercent / 100 (truncated, in 64
 *     bits), limited to M; s becomes lo + (s - lo) x G / R - (G - R) / 2,
 *     each quotient truncated, limited to 0 to M: the local range is stretched
 *     to G around its own centre. 100 changes nothing.
 *   A flat neighbourhood (D = 0, R = 0) leaves the sample as it is.
 *   windowSize      N, pixels a side: 1 changes nothing (StatusSuccess), 2 to
 *                   65535 (each sample's cost grows with N, not with N x N)
 *   contrastPercent percent, 100 or more (unsigned)
 *   aceMode         AceExponential or AceLinear
 * With FlagSignedSamples set, the samples are offset to unsigned before the
 * work and back after it. Checks, in order: -814 null bitmap, then the
 * signed-sample offset's status, -789 structSize not 168, -1364 gray 32, -13
 * windowSize 0, negative or above 65535, (windowSize 1 answers StatusSuccess
 * here), -13 contrastPercent below 100, -13 another aceMode.
 * Statuses: StatusSuccess, -814, -789, -1364, -13, -1 (no memory for the
 * N rows of the neighbourhood and its histograms), or a row-access or
 * callback status. */
PX_API int32_t PX_CALL Px_AdaptiveContrastBitmap(BitmapDescriptor* bitmap, int32_t windowSize, uint32_t contrastPercent,
                                                 uint32_t aceMode);

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_ADAPTIVE_H */
