/*
 * pxcolor: correction: red-eye removal and target sampling.
 *
 * Both operations change the colors of the bitmap in place and return
 * StatusSuccess or a negative status (red-eye removal also 0, below); a
 * failed check changes nothing. Colors are packed as PX_RGB: red in bits 0
 * to 7, green in bits 8 to 15, blue in bits 16 to 23; at 16-bit depth an
 * 8-bit component c stands for c x 257.
 */
#ifndef PXCOLOR_CORRECTION_H
#define PXCOLOR_CORRECTION_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Red-eye removal ---------------------------------------------------- */

/* Recolors the red pixels of a color bitmap (meant for the pupils of flash
 * photographs, selected with a region): every pixel of the rectangle is
 * converted to an integer CIE L*a*b* triple (L* 0 to 100, a* and b* -128 to
 * 127, rounded and limited, the same at 8 and 16 bits) and back; a pixel
 * whose a* is at least threshold - 128 takes the a* and b* of `newColor` and
 * keeps its own L* times lightness / 100 (limited to 0 to 100, truncated).
 * The conversion is this operation's own (D65 white, 8-bit precision), not
 * the conversion engine's, so even unselected pixels may move by its
 * rounding.
 *   newColor   PX_RGB; the top byte is ignored.
 *   threshold  0 selects every pixel, 128 those with a* >= 0, 255 only
 *              a* = 127, 256 or more none (every pixel still round-trips).
 *   lightness  percent: 100 keeps L*, 0 makes the selected pixels black,
 *              200 doubles L* up to 100; any value.
 * The rectangle is the region's bounds (the whole bitmap without one) and
 * only pixels in the region change. A bitmap stored bottom row first is
 * turned to top row first for the work and turned back on every way out.
 * No progress is reported.
 * Checks, in order: -2 null bitmap or FlagAllocated clear, -789 structSize
 * not 168, -1364 gray 32, -1360 FlagSignedSamples set, then (after the turn)
 * -12 gray bitmap.
 * Statuses: StatusSuccess, those checks, the status of turning the bitmap,
 * 0 when the row access cannot be opened or begun or a row cannot be read,
 * a failed row write's status, -1. */
PX_API int32_t PX_CALL Px_RemoveRedeyeBitmap(BitmapDescriptor* bitmap, uint32_t newColor, int32_t threshold,
                                             int32_t lightness);

/* ---- Target sampling ---------------------------------------------------- */

/* sampleFlags of Px_SampleTargetBitmap: one channel mode ORed with one curve. */
enum {
    SampleTargetRed = 1,   /* red alone */
    SampleTargetGreen = 2, /* green alone */
    SampleTargetBlue = 3,  /* blue alone */
    SampleTargetAll = 4,   /* red, green and blue, each through its own curve */
    SampleTargetModeMask = 0xFF0F,
    /* Curves through (sample, target) for levels 0 to T (255, or 65535 at 16
     * bits): */
    SampleCurveWhiteKept = 0x10, /* the line through (s, t) and (T, T), rounded up */
    SampleCurveBothKept = 0x20,  /* two parabolas through (0, 0), (s, t) and (T, T) */
    SampleCurveBlackKept = 0x30, /* the line through (0, 0) and (s, t): i x t / s */
    SampleCurveMask = 0xFFF0
};

/* Bit 26 of a sample or target color: its low 16 bits are then one 16-bit
 * gray level for red, green and blue (8-bit bitmaps take its high byte). */
enum { SampleGrayLevel = 0x4000000 };

/* Corrects the bitmap so that the sample color becomes the target color:
 * each corrected channel is mapped through a tone curve through (sample,
 * target) of the chosen shape. Modes 1 to 3 correct one channel, mode 4 all
 * three; a gray bitmap is corrected on its gray level (2 R + 5 G + B + 4) / 8
 * whatever the mode.
 *   sampleColor, targetColor  PX_RGB, or SampleGrayLevel | level (0 to 65535).
 *   sampleFlags               a SampleTarget mode | a SampleCurve.
 * When the compared levels (the channel of the mode, all three, or the gray
 * levels) are equal at the bitmap's depth, nothing changes. Palette bitmaps
 * without a region have their palette mapped, with progress 0 and then
 * after each entry up to 100; every other bitmap is mapped row by row
 * inside its region, without progress.
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -1364 gray
 * 32, -1360 FlagSignedSamples set, -2 FlagAllocated clear, -13 a curve or
 * mode not listed.
 * Statuses: StatusSuccess, those checks, -1, -2 for a short palette read or
 * failed palette write, or a row-access or callback status. */
PX_API int32_t PX_CALL Px_SampleTargetBitmap(BitmapDescriptor* bitmap, uint32_t sampleColor, uint32_t targetColor,
                                             uint32_t sampleFlags);

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_CORRECTION_H */
