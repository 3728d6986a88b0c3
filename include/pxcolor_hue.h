/*
 * pxcolor: hue and saturation — hue rotation, saturation change and hue
 * remapping in the library's own integer hue models, hue, saturation and
 * intensity changes with hue bands, and tint.
 *
 * Every operation here changes the colors of the bitmap in place and
 * returns StatusSuccess or a negative status; a failed check changes
 * nothing. Once a bitmap is being processed, a failing row read or write
 * ends the operation with its status (rows already written stay changed), a
 * failed allocation gives -1, and a status callback's answer other than
 * StatusSuccess stops an operation that reports progress and becomes its
 * status.
 */
#ifndef PXCOLOR_HUE_H
#define PXCOLOR_HUE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Hue and saturation ------------------------------------------------
 * Px_ChangeBitmapHue, Px_ChangeBitmapSaturation and Px_RemapBitmapHue share
 * these rules.
 *   Palette bitmaps (8 bits per pixel or fewer) with directPixelMode 0 have
 *   their palette changed, region or not, and report progress 0 before and
 *   100 after. Every other bitmap is changed row by row, 8-bit or 16-bit
 *   samples by its depth, only inside its region, without progress calls.
 *   Checks, in order: -2 null bitmap or FlagAllocated clear, -789 structSize
 *   not 168, -1364 gray 32, -1360 FlagSignedSamples set, then the
 *   operation's own arguments (-13). A short palette read or a failed palette
 *   write gives -2.
 *   Gray pixels are never refused. A one-sample pixel (gray bitmaps, and 8-bit
 *   gray with directPixelMode set) is taken as three equal channels and keeps
 *   the blue result at 8 bits, the red result at 16 bits.
 *   Hue model at 8 bits: a full turn is 256 steps (0 = red, about 85 = green,
 *   about 171 = blue), saturation 0 to 255, value the largest channel. At 16
 *   bits: a full turn is 65792 steps (256 x 257), red at 128, saturation 0 to
 *   65535, value the largest channel. Converting there and back changes a
 *   color only by the rounding of the model. */

/* Rotates every hue by `angle`.
 *   angle  degrees, any value; turned into trunc(angle x 256 / 360) steps of
 *          the 8-bit model (257 times as many at 16 bits, the sum taken
 *          modulo 65536, so a full turn moves 16-bit hues by 256 steps).
 * Statuses: StatusSuccess, -2, -789, -1364, -1360, -1, or a row-access or
 * callback status. */
PX_API int32_t PX_CALL Px_ChangeBitmapHue(BitmapDescriptor* bitmap, int32_t angle);

/* Raises or lowers saturation in an HLS model whose saturation runs from 0
 * to the top sample value: S' = S + floor(S x factor / 256), limited to the
 * sample range, with factor = trunc((change x 255 + 500) / 1000).
 *   change  tenths of a percent, -1000 (factor -254: almost gray) to 1000
 *           (factor 255: about twice the saturation).
 * Statuses: StatusSuccess, -2, -789, -1364, -1360, -13 (change out of range),
 * -1, or a row-access or callback status. */
PX_API int32_t PX_CALL Px_ChangeBitmapSaturation(BitmapDescriptor* bitmap, int32_t change);

/* Passes hue, saturation and value through caller tables for the hues that
 * the mask selects: a pixel with hue H, saturation S and value V becomes
 * (hueTable[H], saturationTable[S], valueTable[V]) when maskTable[H] is
 * nonzero and stays otherwise. Values are those of the hue model (above);
 * the 8-bit hue just below a full turn (256) is looked up as 0, 16-bit hues
 * are limited to 65535. Table entries above the top value (255 or 65535)
 * count as the top value.
 *   maskTable        `count` entries, nonzero selects; NULL selects every hue
 *   hueTable, saturationTable, valueTable
 *                    `count` entries each; NULL is the identity
 *   count            entries of every table: at least 256 for palette and
 *                    8-bit bitmaps; for 16-bit samples 65536 or more, or
 *                    exactly 4096 to index by the top 12 bits of hue,
 *                    saturation and value (the results are shifted back, so
 *                    their low 4 bits are 0).
 * Statuses: StatusSuccess, -2, -789, -1364, -1360, -13 (count too small for
 * the bitmap's samples), -1, or a row-access or callback status. */
PX_API int32_t PX_CALL Px_RemapBitmapHue(BitmapDescriptor* bitmap, const uint32_t* maskTable, const uint32_t* hueTable,
                                         const uint32_t* saturationTable, const uint32_t* valueTable, uint32_t count);

/* ---- Hue, saturation and intensity ----------------------------------- */

/* One hue band of Px_ChangeHueSatIntBitmap (32 bytes). Hues are in whole
 * degrees, -359 to 359 (a negative bound counts one turn up: -10 is 350).
 * Between innerLow and innerHigh the band's changes apply in full; from there
 * to outerLow and outerHigh they fade linearly to nothing. A band may run
 * across 0 degrees (outer 350 to 20, inner 355 to 10), but then its inner
 * range must cross it too. */
typedef struct HueBand {
    int32_t structSize;       /* 32; checked on the first record */
    int32_t hueChange;        /* hundredths of a degree, -18000 to 18000 */
    int32_t saturationChange; /* tenths of a percent, -1000 to 1000 */
    int32_t intensityChange;  /* tenths of a percent, -1000 to 1000 */
    int32_t outerLow;
    int32_t outerHigh;
    int32_t innerLow;
    int32_t innerHigh;
} HueBand;

/* Changes hue, saturation and intensity of a color bitmap: the master
 * changes apply to every pixel, each band's changes to the pixels whose hue
 * lies in the band. What a pixel receives depends on its hue before the
 * change, in whole degrees of the HSV model; changes that meet are added
 * (hue modulo a full turn; intensity limited to 1000 in all). Hue turns in
 * HSV, saturation S becomes S + S x change / 1000 of the HLS saturation
 * (limited to 0 to 100 percent), intensity adds change / 1000 of the top
 * sample value to every sample (rounded; limited to the sample range).
 * Palette bitmaps (8 bits per pixel or fewer) have their palette changed;
 * other bitmaps are changed within the region's bounds (only the region's
 * pixels are written) with progress 0 to 100.
 *   hueChange         hundredths of a degree, -18000 to 18000
 *   saturationChange  tenths of a percent, -1000 to 1000
 *   intensityChange   tenths of a percent, -1000 to 1000
 *   hueBands, count   `count` HueBand records, or NULL with count 0
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -1364 gray
 * 32, -1360 FlagSignedSamples set, -789 first band's structSize not 32, -13
 * NULL bands with a count other than 0 or a negative count, -1 no memory for
 * the copy of the bands, -13 a master or band change or a band bound out of
 * range, -13 a gray bitmap, -13 a band whose bounds do not nest (after
 * normalization: outer and inner ranges running upwards, the inner one
 * within the outer one). Afterwards: -2 a short palette read or failed
 * palette write, -1, or a row-access or callback status. */
PX_API int32_t PX_CALL Px_ChangeHueSatIntBitmap(BitmapDescriptor* bitmap, int32_t hueChange, int32_t saturationChange,
                                                int32_t intensityChange, const HueBand* hueBands, int32_t count);

/* ---- Tint ------------------------------------------------------------ */

/* Tints a color bitmap by turning every pixel's RGB vector while keeping its
 * length: in the spherical form (magnitude, angle A between the vector and
 * the blue axis, angle B of its projection from the red axis, both 0 to 90
 * degrees) the two angles are shifted, folded back into -90 to 90 degrees,
 * and the pixel converted back; a negative angle mirrors the vector into the
 * positive octant. A gray pixel (A 54.73, B 45 degrees) shifted by 45
 * degrees of B loses its red: (100, 100, 100) becomes red 0, green 141,
 * blue 100. Palette bitmaps without a region have their palette changed;
 * other bitmaps (and palette bitmaps with a region) are changed within the
 * region. No progress calls.
 *   angleA, angleB  hundredths of a degree, -18000 to 18000 each; both 0
 *                   change nothing
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -1364 gray
 * 32, -1360 FlagSignedSamples set, -13 an angle out of range, then (unless
 * both angles are 0, which answers StatusSuccess) -12 a gray bitmap.
 * Afterwards: -2 a short palette read or failed palette write, -1, or a
 * row-access status. */
PX_API int32_t PX_CALL Px_AdjustBitmapTint(BitmapDescriptor* bitmap, int32_t angleA, int32_t angleB);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(HueBand) == 32, "HueBand must be 32 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(HueBand) == 32, "HueBand must be 32 bytes");
#endif

#endif /* PXCOLOR_HUE_H */
