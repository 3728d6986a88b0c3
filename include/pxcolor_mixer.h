/*
 * pxcolor: channel mixer: each output channel a weighted sum of the input channels.
 */
#ifndef PXCOLOR_MIXER_H
#define PXCOLOR_MIXER_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one output channel of Px_ChannelMix is made of (20 bytes): a weight
 * for each input channel and a constant, all in percent (100 takes a
 * channel as it is, -100 takes it away; the constant 100 adds the top
 * sample value, 255 or 65535). Each is -1000 to 1000. */
typedef struct ChannelMixFactors {
    int32_t structSize; /* sizeof(ChannelMixFactors); not read */
    int32_t red;        /* weight of the input red, percent */
    int32_t green;      /* weight of the input green, percent */
    int32_t blue;       /* weight of the input blue, percent */
    int32_t constant;   /* percent of the top sample value */
} ChannelMixFactors;

/* Recomputes the red, green and blue of every pixel of a color bitmap, each
 * from the pixel's unchanged input channels:
 *   out = (red x R + green x G + blue x B) / 100 + constant x M / 100,
 * with M = 255 (palettes and 8-bit samples) or 65535 (16-bit samples),
 * limited to 0 to M. A fourth sample (32 and 64 bits per pixel) is kept.
 * Roundings: 8-bit samples round each term by itself, trunc((w x v + 50) /
 * 100) for every weight and trunc((constant x 255 + 50) / 100), and add them;
 * 16-bit samples and palette entries round the whole sum once, trunc((red x R
 * + green x G + blue x B + constant x M + 50) / 100). So at 8 bits weights of
 * 50 on two channels of value 1 give 1 + 1 = 2 where the single rounding
 * gives 1; and a weight of -100 on its own channel with constant 100 turns v
 * into 256 - v (0 into 255) at 8 bits, into 65535 - v at 16 bits. The
 * identity factors (red 100, 0, 0, 0; green 0, 100, 0, 0; blue 0, 0, 100, 0)
 * change nothing.
 * Palette bitmaps (8 bits per pixel or fewer) have their whole palette
 * mixed, region or not, the fourth byte of each entry kept; other bitmaps
 * are mixed row by row within the region (only the region's pixels are
 * written). No progress calls.
 *   redFactors, greenFactors, blueFactors  the red, green and blue output
 *                                          channels' factors
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -12 a gray
 * bitmap (IsGrayscaleBitmap, gray 32 included), -1364 gray 32, -1360
 * FlagSignedSamples set, -13 a null factors pointer, -13 a weight or
 * constant outside -1000 to 1000. Afterwards: -13 a palette bitmap without a
 * palette, 0 a short palette read or failed palette write, -1, or a
 * row-access status (rows already written stay mixed). */
PX_API int32_t PX_CALL Px_ChannelMix(BitmapDescriptor* bitmap, const ChannelMixFactors* redFactors,
                                     const ChannelMixFactors* greenFactors, const ChannelMixFactors* blueFactors);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(ChannelMixFactors) == 20, "ChannelMixFactors must be 20 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(ChannelMixFactors) == 20, "ChannelMixFactors must be 20 bytes");
#endif

#endif /* PXCOLOR_MIXER_H */
