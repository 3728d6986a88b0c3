/*
 * pxcolor: color replacement: colors near chosen ones get their hue, saturation and brightness changed.
 *
 * Every pixel gets a weight from 0 (untouched) to 1000 (fully changed) by how
 * close its color lies to the nearest of the caller's colors in CIE
 * L*a*b*, with a soft edge whose width each color's fuzziness sets. The
 * changed pixel is blended with the original by that weight.
 *
 * Weights. For each chosen color and each of L*, a* and b* a bell curve
 * 1000 x exp(-k x d^2 / sigma) (truncated; k is 6.5 for L*, 1 for a* and b*)
 * gives the weight of a pixel that lies d away from the color on the 8-bit
 * L*a*b* scale (L* 0 to 100, a* and b* in signed bytes), sigma =
 * trunc(fuzziness^1.5); each channel keeps the largest weight over the
 * chosen colors. The three channel weights wL, wa, wb of a pixel combine as
 * their product, w = trunc(wL x wa x wb / 1000000): full (1000) only when
 * all three are full, 0 when any is 0. For one color the product of its
 * three bell curves is one bell curve over the distance in L*a*b* (L*
 * counted 6.5 times as much), so the selection fades alike in every
 * direction rather than in a box.
 *   The chosen color is converted to L*a*b* the way the pixels are (the
 * table-driven integer conversion for rows at their depth, the
 * floating-point one for palettes), so a pixel equal to a chosen color
 * always gets weight 1000. At 16 bits L* is compared in whole units
 * (trunc(L / 100) of the hundredths) and a*, b* by the high byte of their
 * offset form (a + 32896) >> 8.
 *   Gray bitmaps (one sample a pixel: 12- and 16-bit gray) weigh the gray
 * level alone: the chosen color's level is (5 green + 2 red + blue + 4) >>
 * 3 on the 8-bit scale, times 256 at 16 bits; a color with ExtendedValueFlag
 * (bit 26) set gives its low 16 bits as the 16-bit level. There sigma =
 * trunc((fuzziness x 256)^1.5) at 16 bits, and the bell curve runs over the
 * sample values themselves.
 *
 * Paths. Palette bitmaps (8 bits per pixel or fewer, 8-bit gray included)
 * have their palette changed, region or not, without progress calls. Other
 * bitmaps are changed row by row inside the region's bounds (only the
 * region's pixels are written), 8- or 16-bit samples by their depth, with
 * progress 0 to 100; a fourth sample is carried unchanged.
 *
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -1364 gray 32,
 * -1360 FlagSignedSamples set, -814 null colorEntries, -789 structSize of the
 * first entry not 12, -13 count below 1, -13 an entry with fuzziness 0, then
 * (Px_ColorReplaceBitmap) -13 a change out of its range. A failed check
 * changes nothing. Afterwards: -1 out of memory, -2 a short palette read or
 * failed palette write, or the status of a row read or write (rows already
 * written stay changed) or of the status callback, whose answer other than
 * StatusSuccess stops the operation.
 */
#ifndef PXCOLOR_REPLACE_H
#define PXCOLOR_REPLACE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One chosen color (12 bytes). */
typedef struct ColorReplaceEntry {
    uint32_t structSize; /* 12; checked on the first entry */
    uint32_t color;      /* PX_RGB(red, green, blue); or, for gray bitmaps,
                            ExtendedValueFlag | a 16-bit gray level */
    uint32_t fuzziness;  /* width of the color's neighbourhood, 1 or more
                            (sigma = trunc(fuzziness^1.5) above) */
} ColorReplaceEntry;

/* Changes hue, saturation and brightness of the pixels near the chosen
 * colors, each blended with its original by its weight:
 * trunc((original x (1000 - w) + changed x w) / 1000) per sample. The change:
 * the hue turned in HSV (modulo a full turn), then the HLS saturation S
 * raised or lowered by its own share (S + S x change, limited to 0 to 100
 * percent), then an offset of trunc((M x brightnessChange + 500) / 1000) added
 * to every sample (M the top sample value, 255 or 65535), limited to 0 to M.
 * At 8 bits the hue turns by whole degrees (trunc(hueChange / 100)) and the
 * saturation by whole percent (trunc(saturationChange / 10)). Gray pixels of
 * gray bitmaps get the brightness change alone. With all three changes 0 a
 * color moves only by the rounding of the HSV and HLS models, weighted.
 *   colorEntries, count  `count` ColorReplaceEntry records, count 1 or more
 *   hueChange            hundredths of a degree, -18000 to 18000
 *   saturationChange     tenths of a percent, -1000 (gray) to 1000 (doubled)
 *   brightnessChange     tenths of a percent, -1000 to 1000 of the top value
 * Statuses: StatusSuccess, -814, -789, -1364, -1360, -13, -1, -2, or a
 * row-access or callback status. */
PX_API int32_t PX_CALL Px_ColorReplaceBitmap(BitmapDescriptor* bitmap, const ColorReplaceEntry* colorEntries,
                                             int32_t count, int32_t hueChange, int32_t saturationChange,
                                             int32_t brightnessChange);

/* Replaces the bitmap by its weight picture, to show what
 * Px_ColorReplaceBitmap would change: every pixel of the region's bounds
 * (inside the region) becomes the gray level of its weight on the sample
 * scale (each channel weight scaled to trunc(w x M / 1000) first, then
 * combined as trunc(sL x sa x sb / M^2)); palette entries become that gray.
 * The bitmap is then converted to an 8-bit gray bitmap through the kernel's
 * depth conversion (with its conversion settings off), color bitmaps through
 * 12-bit gray, so that every gray level stays one level: weight 1000 is
 * white, 0 black. Pixels outside the region become their own gray.
 *   colorEntries, count  as for Px_ColorReplaceBitmap
 * Statuses: StatusSuccess, -814, -789, -1364, -1360, -13, -1, -2, or a
 * row-access, callback or conversion status (when the weights fail, the
 * bitmap is not converted). */
PX_API int32_t PX_CALL Px_ColorReplaceWeightsBitmap(BitmapDescriptor* bitmap, const ColorReplaceEntry* colorEntries,
                                                    int32_t count);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(ColorReplaceEntry) == 12, "ColorReplaceEntry must be 12 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(ColorReplaceEntry) == 12, "ColorReplaceEntry must be 12 bytes");
#endif

#endif /* PXCOLOR_REPLACE_H */
