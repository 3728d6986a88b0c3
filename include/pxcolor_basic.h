/*
 * pxcolor: basic operations — intensity detection, levels, automatic
 * levels, light control, weighted gray, brightness and inversion.
 *
 * Each works at every bit depth on the bitmap's region (or the whole bitmap),
 * through the palette for palette bitmaps without a region, and reports
 * progress 0 to 100 through the status callback. Unless stated otherwise the
 * checks come in this order: -814 null bitmap, -789 structSize not 168,
 * -1364 gray 32, then the arguments (-13). A failed check changes nothing.
 * Levels are on the 8-bit scale 0 to 255 at every depth (deep samples are
 * mapped with the same curve at full precision).
 */
#ifndef PXCOLOR_BASIC_H
#define PXCOLOR_BASIC_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel selectors of Px_IntensityDetectBitmap. */
enum {
    IntensityChannelRed = 0x001,
    IntensityChannelGreen = 0x010,
    IntensityChannelBlue = 0x100,
    IntensityChannelAll = 0x111
};

/* Pixels whose intensity lies from `low` to `high` (inclusive) take the
 * components of inColor on the selected channels, the others those of
 * outColor. Intensity is (2 x red + 5 x green + blue) / 8, or the gray sample.
 * low, high: on the bitmap's sample scale (0-255; 0-4095 at 12 bits per pixel;
 * 0-65535 for other deep bitmaps), low <= high. inColor, outColor: packed
 * colors (PX_RGB), components scaled to the sample range; gray bitmaps take
 * the color's gray level (299/587/114). channels: a nonzero combination of
 * the IntensityChannel bits; gray bitmaps have the one channel.
 * Statuses: -814, -789, -1364, -1360 (signed samples), -13. */
PX_API int32_t PX_CALL Px_IntensityDetectBitmap(BitmapDescriptor* bitmap, uint32_t low, uint32_t high, uint32_t inColor,
                                                uint32_t outColor, uint32_t channels);

/* One channel's levels: input black and white points (0-255, black below
 * white), gamma in hundredths (10 to 1000, 100 = linear), output black and
 * white points (0-255; white may be below black to invert). */
typedef struct PxLevels {
    int32_t inputBlack;
    int32_t inputWhite;
    int32_t gamma;
    int32_t outputBlack;
    int32_t outputWhite;
} PxLevels;

/* Levels for every channel: `structSize` must be sizeof(PxColorLevels) (84).
 * Each sample goes first through its channel's levels, then through the
 * master levels. Gray bitmaps use `master` only. */
typedef struct PxColorLevels {
    uint32_t structSize;
    PxLevels master;
    PxLevels red;
    PxLevels green;
    PxLevels blue;
} PxColorLevels;

/* Applies color levels: t = clamp((v - inputBlack) / (inputWhite -
 * inputBlack), 0, 1); v' = outputBlack + t^(100 / gamma) x (outputWhite -
 * outputBlack), rounded. Signed samples are handled.
 * Statuses: -814 (also a null `levels`), -789 (also a wrong levels size),
 * -1364, -13. */
PX_API int32_t PX_CALL Px_ColorLevelBitmap(BitmapDescriptor* bitmap, const PxColorLevels* levels);

/* Modes of Px_AutoColorLevelBitmap. */
enum {
    AutoLevelsPerChannel = 0, /* each channel stretched on its own */
    AutoLevelsMaster = 1      /* one range for all channels: keeps hues */
};

/* Stretches the occupied range of the samples to the full range after
 * clipping blackClip and whiteClip tenths of a percent of the pixels at each
 * end (0 to 500 each). Nothing changes when the range is a single value.
 * Statuses: -814, -789, -1364, -1360, -13. */
PX_API int32_t PX_CALL Px_AutoColorLevelBitmap(BitmapDescriptor* bitmap, uint32_t blackClip, uint32_t whiteClip,
                                               uint32_t mode);

/* Lightens (positive) or darkens (negative) shadows, midtones and
 * highlights, each in tenths of a percent, -1000 to 1000. On a 0-to-1 scale
 * t, three curves apply one after the other, shadows, then midtones, then
 * highlights, with s, m and h the changes / 1000:
 *   shadows     t + S x t (1 - t)^3, S = 2s when s > 0, else s
 *   midtones    t + m x t (1 - t)
 *   highlights  t + H x t^3 (1 - t), H = 2h when h < 0, else h
 * Each curve is smooth and never decreasing for every setting, so the whole
 * curve is too: a lighter level never comes out darker than a darker one.
 * Black and white are always kept. The shadows curve acts most near t = 1/4,
 * the highlights curve near 3/4; at -1000 shadows (1000 highlights) the
 * curve flattens at black (white). Signed samples are handled.
 * Statuses: -814, -789, -1364, -13. */
PX_API int32_t PX_CALL Px_LightControlBitmap(BitmapDescriptor* bitmap, int32_t shadows, int32_t midtones,
                                             int32_t highlights);

/* Makes every pixel gray in place, keeping the format: gray =
 * (red x redWeight + green x greenWeight + blue x blueWeight) / 1000,
 * truncated. Weights in thousandths, each 0 to 1000, their sum at most 1000.
 * Gray bitmaps are left unchanged (StatusSuccess).
 * Statuses: -814, -789, -1364, -1360, -13. */
PX_API int32_t PX_CALL Px_GrayScaleBitmapExt(BitmapDescriptor* bitmap, int32_t redWeight, int32_t greenWeight,
                                             int32_t blueWeight);

/* Adds change / 1000 of the full sample range to every sample, limited to
 * the range. change in tenths of a percent, -1000 to 1000. Signed samples
 * are handled. Statuses: -814, -789, -1364, -13. */
PX_API int32_t PX_CALL Px_ChangeBitmapIntensity(BitmapDescriptor* bitmap, int32_t change);

/* Replaces every sample v by (top - v), top being the largest sample value;
 * the fourth sample of 32- and 64-bit pixels is kept. On signed samples this
 * is the bitwise complement. Statuses: -814, -789, -1364. */
PX_API int32_t PX_CALL Px_InvertBitmap(BitmapDescriptor* bitmap);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PXCOLOR_BASIC_H */
