/*
 * pxcolor: tone and intensity — lookup-table operations (contrast,
 * posterize, solarize, multiply, gamma, histogram stretch and histogram
 * contrast), contrast-brightness-intensity, luminance gamma, desaturation,
 * color intensity balance, duotone and multitone, and the color-count and
 * histogram measurements.
 *
 * Unless a comment says otherwise, the checks come in this order and a
 * failed check changes nothing: -814 null bitmap, -789 structSize not 168,
 * -1364 gray 32 (order 2 with 32 bits per pixel), then the operation's own
 * arguments (-13). Table operations work at every depth on the region (or
 * the whole bitmap), through the palette for palette bitmaps without a
 * region, and on the bitmap's own lookup table when FlagUseLookupTable is
 * set. Percent-like settings are in tenths of a percent; gamma and factors in
 * hundredths (100 = 1.0). A status callback's answer other than
 * StatusSuccess stops an operation that reports progress and becomes its
 * status.
 */
#ifndef PXCOLOR_TONE_H
#define PXCOLOR_TONE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Lookup-table operations ------------------------------------------- */

/* Changes the contrast. A positive change cuts the darkest and brightest
 * sample values (up to 32 and from 165 of 256 at 1000) and stretches the rest
 * over the full range; a negative one squeezes the full range between those
 * cuts. Signed samples are handled. Progress 0 to 100.
 * change: tenths of a percent, -1000 to 1000; 0 changes nothing.
 * Statuses: StatusSuccess, -814, -789, -1364, -13 (change out of range), -1,
 * or the status of the table application or the callback. */
PX_API int32_t PX_CALL Px_ChangeBitmapContrast(BitmapDescriptor* bitmap, int32_t change);

/* Reduces every sample to one of `levels` evenly spaced values (4 levels on
 * 8 bits: 0, 85, 170, 255). Signed samples are handled. Progress 0 to 100.
 * levels: number of output levels, 2 or more; one less than the number of
 * sample values (255 on 8 bits) keeps every value.
 * Statuses: StatusSuccess, -814, -789, -1364, -13 (levels below 2), -1, or
 * the status of the table application or the callback. */
PX_API int32_t PX_CALL Px_PosterizeBitmap(BitmapDescriptor* bitmap, uint32_t levels);

/* Inverts every sample at or above `threshold` (v becomes top - v). Signed
 * samples are handled (the threshold counts from the lowest value).
 * Progress 0 to 100.
 * threshold: a sample value, 0 (invert all) to 65535; at most 4095 on
 * 12-bit gray; a threshold above the top value changes nothing.
 * Statuses: StatusSuccess, -814, -789, -1364, -13 (threshold too large, or a
 * gray bitmap whose significant bits give a table other than 8, 12 or 16
 * bits), -1, or the status of the table application or the callback. */
PX_API int32_t PX_CALL Px_SolarizeBitmap(BitmapDescriptor* bitmap, uint32_t threshold);

/* Multiplies every sample by factor / 100, truncating, limited to the top
 * value. Signed samples are handled. Progress 0 to 100.
 * factor: hundredths, any value (100 keeps the bitmap, 0 makes it black).
 * Statuses: StatusSuccess, -814, -789, -1364, -1, or the status of the table
 * application or the callback. */
PX_API int32_t PX_CALL Px_MultiplyBitmap(BitmapDescriptor* bitmap, uint32_t factor);

/* Gamma correction: v' = top x (v / top)^(100 / gamma), rounded. A bitmap
 * that carries a lookup table without FlagUseLookupTable is corrected only
 * inside the window over which its table rises (mapped onto itself); other
 * sample values keep theirs. Signed samples are handled. Progress 0 to 100.
 * gamma: hundredths, 1 or more (100 keeps the bitmap; above 100 brightens).
 * Statuses: StatusSuccess, -814, -789, -1364, -13 (gamma 0), -1, or the
 * status of the window query, the table application or the callback. */
PX_API int32_t PX_CALL Px_GammaCorrectBitmap(BitmapDescriptor* bitmap, uint32_t gamma);

/* Maps the samples through the caller's table: entry i is the new value of
 * stored sample value i (values at or above entryCount keep theirs; entries
 * above the top value are limited to it). No signed adjustment is made.
 * Progress 0 to 100.
 * table: entryCount 32-bit entries. channel: 0 every channel (or the
 * bitmap's own lookup table with FlagUseLookupTable), 1 red, 2 green, 3 blue,
 * 256 every channel and never the own table.
 * Statuses: StatusSuccess, -814, -789, -1364, then those of the table
 * application (-814 null table, -13 entryCount 0 or unknown channel). */
PX_API int32_t PX_CALL Px_RemapBitmapIntensity(BitmapDescriptor* bitmap, const uint32_t* table, uint32_t entryCount,
                                               uint32_t channel);

/* Stores the number of distinct colors among the region's pixels (the whole
 * bitmap's without a region) in *count. Gray 32 is not refused here.
 * Statuses: StatusSuccess, -814 (null bitmap or count), -789, -13 (format),
 * -1. */
PX_API int32_t PX_CALL Px_GetBitmapColorCount(const BitmapDescriptor* bitmap, uint32_t* count);

/* Fills histogram[0..entryCount) with the counts of the stored sample values
 * of the region's pixels (values at or above entryCount are not counted).
 * No checks of its own. Progress 0 to 100.
 * channel: 0 blue, green and red each counted, 1 red, 2 green, 3 blue.
 * Statuses: those of the histogram service: StatusSuccess, -814, -789, -1364,
 * -13 (entryCount 0 or unknown channel), -1, or the callback's answer. */
PX_API int32_t PX_CALL Px_GetBitmapHistogram(const BitmapDescriptor* bitmap, uint32_t* histogram, uint32_t entryCount,
                                             uint32_t channel);

/* ---- Histogram-driven tables ------------------------------------------- */

/* Stretches the occupied range of sample values (lowest to highest counted
 * value of every channel) over the full range, the middle of the range to
 * the middle of the scale. A bitmap of a single value is left unchanged.
 * Signed samples are handled. Progress: histogram 0 to 50, table 51 to 100.
 * Statuses: StatusSuccess, -814, -789, -1364, -1, or the status of the
 * histogram, the table application or the callback. */
PX_API int32_t PX_CALL Px_StretchBitmapIntensity(BitmapDescriptor* bitmap);

/* Changes the contrast measured against the occupied range of sample values
 * instead of the full scale. Signed samples are handled. Progress: histogram
 * 0 to 50, table 51 to 100; a change of 0 only reports 0 and 100.
 * change: tenths of a percent, -1000 to 1000.
 * Statuses: StatusSuccess, -814, -789, -1364, -13 (change out of range), -1,
 * or the status of the histogram, the table application or the callback. */
PX_API int32_t PX_CALL Px_HistoContrastBitmap(BitmapDescriptor* bitmap, int32_t change);

/* ---- Contrast, brightness and intensity -------------------------------- */

/* Contrast (as Px_ChangeBitmapContrast), then intensity (a factor from 0 to
 * about 2) and brightness (an offset of up to the whole range) in one table.
 * Bitmaps of more than 8 bits per pixel are mapped pixel by pixel (progress
 * 0 to 100); palette bitmaps through their whole palette, region or not.
 * contrast, brightness, intensity: tenths of a percent, -1000 to 1000 each;
 * all 0 changes nothing.
 * Statuses: StatusSuccess, -814, -789, -1364, -1360 (signed samples), -13,
 * -1, 0 (palette read or write failed), or the status of the table
 * application or the callback. */
PX_API int32_t PX_CALL Px_ContBrightIntBitmap(BitmapDescriptor* bitmap, int32_t contrast, int32_t brightness,
                                              int32_t intensity);

/* ---- Extended gamma correction ----------------------------------------- */

/* Modes of Px_GammaCorrectBitmapExt. */
enum {
    GammaModePerChannel = 1, /* every channel, as Px_GammaCorrectBitmap */
    GammaModeLuminance = 2   /* the luminance only: keeps the hue */
};

/* Gamma correction per channel (mode 1, exactly Px_GammaCorrectBitmap) or of
 * the luminance (mode 2): each pixel goes to luminance and two color
 * differences in fixed point, the luminance through the gamma curve, and
 * back. Mode 2 works on the region with full sample precision and reports
 * no progress; signed bitmaps are corrected per channel in either mode.
 * gamma: hundredths, 1 or more (100 = 1.0; a color pixel may still move by a
 * few steps through the fixed-point round trip). mode: 1 or 2.
 * Statuses: StatusSuccess, -814, -789, -1364, -13 (gamma 0 or other mode),
 * -1, or the status of the row access or of Px_GammaCorrectBitmap. */
PX_API int32_t PX_CALL Px_GammaCorrectBitmapExt(BitmapDescriptor* bitmap, uint32_t gamma, uint32_t mode);

/* ---- Desaturation ------------------------------------------------------ */

/* Removes the color: blue, green and red of every pixel become the lightness
 * (max + min) / 2 of the pixel. Palette bitmaps change their whole palette
 * (region or not); other bitmaps the region's pixels, a fourth sample kept.
 * Statuses: StatusSuccess, -2 (null bitmap, failed palette read or write),
 * -789, -1364, -1360 (signed samples), -12 (gray bitmap), -1, or the status
 * of the row access. */
PX_API int32_t PX_CALL Px_DesaturateBitmap(BitmapDescriptor* bitmap);

/* ---- Color intensity balance ------------------------------------------- */

/* Shifts of red, green and blue for one tonal range of
 * Px_ColorIntensityBalance. */
typedef struct BalanceRange {
    uint32_t structSize; /* sizeof(BalanceRange), 16 */
    int32_t red;         /* -100 to 100 */
    int32_t green;       /* -100 to 100 */
    int32_t blue;        /* -100 to 100 */
} BalanceRange;

/* Shifts the balance of red, green and blue separately in the shadows,
 * midtones and highlights, through one table per channel. preserveLuminosity
 * 0 moves each range's levels along weight curves; nonzero moves the black
 * points (shadows), the midtones and the white points (highlights) of the
 * channels relative to each other, which keeps the luminosity. Bitmaps of
 * more than 8 bits per pixel are mapped pixel by pixel (progress red 0 to
 * 33, green 34 to 66, blue 67 to 100); palette bitmaps through their whole
 * palette.
 * shadows, midtones, highlights: records with structSize 16 and values from
 * -100 to 100.
 * Statuses: StatusSuccess, -814 (null bitmap or record), -789 (bitmap or
 * record size), -1364, -1360 (signed samples), -12 (gray bitmap), -13 (a
 * value out of range), -1, -2 (palette read or write failed), or the status
 * of the table application or the callback. */
PX_API int32_t PX_CALL Px_ColorIntensityBalance(BitmapDescriptor* bitmap, const BalanceRange* shadows,
                                                const BalanceRange* midtones, const BalanceRange* highlights,
                                                int32_t preserveLuminosity);

/* ---- Duotone and multitone --------------------------------------------- */

/* Modes of Px_GrayScaleToDuotone and Px_GrayScaleToMultitone. */
enum {
    ToneModeScaled = 0, /* the tone palette is multiplied by the gray level (or the current palette) */
    ToneModePlain = 1   /* the tone palette is used as it is */
};

/* Colors the gray content with one ink: every gray level g is mapped to
 * entry g of a 256-entry tone palette, by default the gradient from `color`
 * (g = 0) to white (g = 255). 1-bit bitmaps get a two-color palette (color
 * and black); 2- to 8-bit bitmaps a new palette over their colorCount
 * entries; 12- and 16-bit bitmaps are first converted to 48 bits per pixel;
 * on 24 to 64 bits only the region's gray pixels (equal blue, green and red)
 * change, 16-bit samples by their high byte. Reports no progress.
 * palette: NULL, or 256 caller entries to use instead of the gradient.
 * color: PX_RGB value, or ExtendedValueFlag | (gray << 8). mode: 0 or 1.
 * Statuses: StatusSuccess, -814, -789, -1364, -1360 (signed samples), -13
 * (mode), -1, 0 (palette read or write failed), or the status of the depth
 * conversion or the row access. */
PX_API int32_t PX_CALL Px_GrayScaleToDuotone(BitmapDescriptor* bitmap, const PxPaletteEntry* palette, uint32_t color,
                                             uint32_t mode);

/* Colors the gray content with one to four inks: the tone palette is the
 * product of the inks' gradients (or caller palettes), then the bitmap is
 * changed as by Px_GrayScaleToDuotone with that palette; four inks always
 * use mode 1. A 1-bit bitmap gets the palette colors[0], colors[1].
 * toneIndex: 0 to 3, the number of inks less one. usePalettes: 0 inks from
 * `colors` (color values as for duotone), 1 from `palettes` (toneIndex + 1
 * pointers to 256 entries each). mode: 0 or 1.
 * Statuses: StatusSuccess, -814, -789, -1364, -1360 (signed samples), -13
 * (a selector out of range, or a missing colors, palettes or palette), -1,
 * 0 (palette read or write failed), or the status of the depth conversion
 * or the row access. */
PX_API int32_t PX_CALL Px_GrayScaleToMultitone(BitmapDescriptor* bitmap, uint32_t toneIndex, uint32_t usePalettes,
                                               const uint32_t* colors, const PxPaletteEntry* const* palettes,
                                               uint32_t mode);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PXCOLOR_TONE_H */
