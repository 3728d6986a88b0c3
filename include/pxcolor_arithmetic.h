/*
 * pxcolor: arithmetic: sums and weighted sums of bitmaps, math functions and math/logic with a constant.
 *
 * Every operation here returns StatusSuccess or a negative status; a failed
 * check changes nothing. Once a bitmap is being processed, a failing row
 * read or write ends the operation with its status, a failed allocation
 * gives -1, and a status callback's answer other than StatusSuccess stops an
 * operation that reports progress and becomes its status.
 */
#ifndef PXCOLOR_ARITHMETIC_H
#define PXCOLOR_ARITHMETIC_H

#include "pxcolor_platform.h"
#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Adding bitmaps ----------------------------------------------------
 * Px_AddBitmaps and Px_AddWeightedBitmaps combine the bitmaps of a list
 * sample by sample into a new result bitmap. The result starts as an
 * independent copy of the list's first bitmap (image, palette, region); the
 * combined area is the part every bitmap covers: columns left to W - 1 and
 * rows top to H - 1, where W and H are the smallest width and height of the
 * list and, when the first bitmap has a region, left and top are its bounds'
 * left and top and W and H are further limited to its bounds' right and
 * bottom. The whole bounding rectangle is combined, a mask region included.
 * Everything else keeps the first bitmap's values.
 *   Samples: 16-bit when every bitmap is deep (gray 12 or 16, color 48 or
 *   64), then the combined columns start at 0, not at the region's left;
 *   8-bit otherwise (deep samples by their high byte, the combined samples
 *   written back as value x 257). Gray when every bitmap is gray, else blue,
 *   green and red (a gray bitmap among color ones gives its level to all
 *   three); a fourth sample is not combined. A gray first bitmap with color
 *   ones in the list gives -12. Signed 16-bit arithmetic when the first
 *   bitmap has FlagSignedSamples.
 *   Modes (v_i the sample of bitmap i, w_i its weight, n the count):
 *     AddModeAverage (1)          (sum of v_i) / n, truncated
 *     AddModeSum (2)              sum of v_i, limited to the top value
 *     AddModeWeightedAverage (3)  (sum of v_i x w_i) / (sum of w_i), truncated
 *     AddModeWeightedSum (4)      sum of (v_i x w_i) / 100 (each term
 *                                 truncated), limited to the top value
 *   Sums are taken in list order and stop at the top value (255, 65535, or
 *   32767 for signed samples); a signed sum that ends below -32768 is
 *   -32768. Weights are unsigned hundredths for the weighted sum (100 adds a
 *   bitmap as it is), relative for the weighted average.
 *   Orientation: bitmaps stored bottom row first are turned to top row first
 *   for the work (a shared image once) and turned back on every way out.
 *   The caller's list and bitmaps are left as they were.
 *   On failure the result record is left empty (no image). The result record
 *   must not be one of the list's bitmaps (-13). Neither operation reports
 *   progress.
 * Statuses: StatusSuccess; -789 structSize not 168; -814 null result or
 * list; -1364 the result record describes gray 32; -13 an empty list, an
 * unknown mode, the result record shared with the list, or a weighted
 * average whose weights add up to 0; -12; -1; or a row-access status. */

enum { AddModeAverage = 1, AddModeSum = 2, AddModeWeightedAverage = 3, AddModeWeightedSum = 4 };

/* The sum or average of the list's bitmaps into `bitmap`.
 *   bitmap      the result record: overwritten (an image it owns, with
 *               FlagAllocated, is released first)
 *   structSize  168
 *   bitmaps     the list, one bitmap or more
 *   mode        AddModeAverage or AddModeSum */
PX_API int32_t PX_CALL Px_AddBitmaps(BitmapDescriptor* bitmap, uint32_t structSize, const PxBitmapList* bitmaps,
                                     uint32_t mode);

/* As Px_AddBitmaps, with the weighted modes.
 *   weights  one unsigned weight a bitmap, in list order, or NULL: the
 *            weighted average then is the average, the weighted sum the sum
 *   mode     AddModeAverage to AddModeWeightedSum */
PX_API int32_t PX_CALL Px_AddWeightedBitmaps(BitmapDescriptor* bitmap, uint32_t structSize, const PxBitmapList* bitmaps,
                                             const uint32_t* weights, uint32_t mode);

/* ---- Math functions ------------------------------------------------------ */

enum { MathSquare = 0, MathLogarithm = 1, MathSquareRoot = 2, MathSine = 3, MathCosine = 4 };

/* Replaces every sample x of the region (blue, green and red; a fourth
 * sample is kept) by a function of it, through a table built per call, at
 * the depth of the bitmap's rows (8 bits: T = 255; 16 bits: T = 65535):
 *   MathSquare      x x x x c,  c = factor / 10000 (16 bits: / 2560000)
 *   MathLogarithm   ln(x) x c,  c = factor / 10 (16 bits: x 12.8); 0 gives 0
 *   MathSquareRoot  sqrt(x) x c, c = factor / 16 (16 bits: factor)
 *   MathSine        (sin(x c pi / 180) + 1) x (T + 1) / 2, c = factor / 100
 *                   (16 bits: / 25600): degrees of x c
 *   MathCosine      the same with the cosine
 * in double precision, truncated, at most T. A factor of 16 with the square
 * root maps 100 to 10 and 255 to 15; the sine maps 0 to 128 at 8 bits.
 * Signed samples (FlagSignedSamples) are taken from the lowest value up.
 * Progress 1 to 100 while rows are written.
 *   function  MathSquare to MathCosine
 *   factor    unsigned, 1 or more
 * Statuses: StatusSuccess, -814, -789, -1364, -13 (function above 4 or
 * factor 0), -1, or a row-access or callback status. */
PX_API int32_t PX_CALL Px_MathFunctionBitmap(BitmapDescriptor* bitmap, uint32_t function, uint32_t factor);

/* ---- Math/logic with a constant ------------------------------------------ */

/* Fields of the flags of Px_ApplyMathLogicBitmap: one of each, or-ed. */
enum {
    /* channel: the samples changed */
    MathLogicAllChannels = 0x0,
    MathLogicRed = 0x1,
    MathLogicGreen = 0x2,
    MathLogicBlue = 0x3,
    /* source s taken for sample x */
    MathLogicSourceSample = 0x00,   /* x */
    MathLogicSourceInverted = 0x10, /* T - x */
    MathLogicSourceZero = 0x20,     /* 0 */
    MathLogicSourceTop = 0x30,      /* T */
    /* operation giving r from s and the value v */
    MathLogicAnd = 0x000,              /* s AND v */
    MathLogicOr = 0x100,               /* s OR v */
    MathLogicXor = 0x200,              /* s XOR v */
    MathLogicAdd = 0x300,              /* s + v */
    MathLogicValueMinusSample = 0x400, /* v - s */
    MathLogicSubtract = 0x500,         /* s - v */
    MathLogicDifference = 0x600,       /* |s - v| */
    MathLogicMultiply = 0x700,         /* s x v / 100, truncated */
    MathLogicDivideBy = 0x800,         /* s x 100 / v, truncated */
    MathLogicDivideValue = 0x900,      /* v / s, truncated; s = 0 gives T (0 with the zero source) */
    MathLogicAverage = 0xA00,          /* (s + v) / 2, truncated */
    MathLogicMinimum = 0xB00,          /* the smaller of s and v */
    MathLogicMaximum = 0xC00,          /* the larger of s and v */
    /* result stored */
    MathLogicResult = 0x0000,         /* r */
    MathLogicResultInverted = 0x1000, /* T - r */
    MathLogicResultZero = 0x2000,     /* 0 for every sample */
    MathLogicResultTop = 0x3000       /* T for every sample */
};

/* Combines every sample of the region (or of the palette, or the entries of
 * the bitmap's own lookup table with FlagUseLookupTable and the channel
 * MathLogicAllChannels) with `value`: the flags choose the channel, the
 * source s, the operation and the result, each field in its 4 bits (bits 16
 * and up are not looked at). Results are limited to the sample range, lo =
 * 0 to hi = T, where T is the top sample value (255 for 8-bit samples,
 * palettes and color, 4095 for 12-bit gray, 65535 for 16-bit samples). A
 * table built per call holds every result.
 *   value  signed; its range depends on the operation:
 *            AND, OR, XOR, subtract, divide value, minimum, maximum: lo to hi
 *            add: 0 to hi
 *            value minus sample, difference, average: 2 lo to 2 hi
 *            multiply: 100 lo to 100 hi
 *            divide by: 100 lo to 100 hi, not 0
 * Signed samples (FlagSignedSamples): the samples are their signed values,
 * lo = -(T + 1) / 2 and hi = (T - 1) / 2 (-128 to 127, -32768 to 32767);
 * add then takes 2 lo to 2 hi + 1; inversion is lo + hi - x (-1 - x), the
 * top value hi, the zero result 0. Progress 0 to 100.
 * Statuses: StatusSuccess, -814, -789, -1364, -13 (a field or the value out
 * of range), -1, or a row-access or callback status. */
PX_API int32_t PX_CALL Px_ApplyMathLogicBitmap(BitmapDescriptor* bitmap, int32_t value, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_ARITHMETIC_H */
