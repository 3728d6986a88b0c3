/*
 * pxcolor: color effects: selective color, color swapping, color balance and colored gray.
 *
 * Every operation here changes the colors of the bitmap in place and
 * returns StatusSuccess or a negative status; a failed check changes
 * nothing. Once a bitmap is being processed, a failing row read or write
 * ends the operation with its status (rows already written stay changed), a
 * failed allocation gives -1, and a status callback's answer other than
 * StatusSuccess stops an operation that reports progress and becomes its
 * status.
 */
#ifndef PXCOLOR_EFFECTS_H
#define PXCOLOR_EFFECTS_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Selective color ----------------------------------------------------- */

/* The groups of a SelectiveColor record. The six hue groups are the 60-degree
 * sectors of hue starting at 0 (reds), 60, 120, 180, 240 and 300 degrees
 * (magentas, which blend into the reds); whites act on pixels of lightness
 * 51 percent and above, blacks on those below, neutrals on every pixel. */
enum {
    SelectiveColorReds = 0,
    SelectiveColorYellows = 1,
    SelectiveColorGreens = 2,
    SelectiveColorCyans = 3,
    SelectiveColorBlues = 4,
    SelectiveColorMagentas = 5,
    SelectiveColorWhites = 6,
    SelectiveColorNeutrals = 7,
    SelectiveColorBlacks = 8,
    SelectiveColorGroupCount = 9
};

/* How much cyan, magenta, yellow and black one group gains or loses, in
 * percent, -100 to 100 (values beyond are taken as the limit once black is
 * added in). Cyan acts on red, magenta on green and yellow on blue: a
 * positive amount takes the sample towards 0, a negative one towards the top
 * sample value. Black is added to each of the other three. */
typedef struct SelectiveColorGroup {
    int8_t cyan;
    int8_t magenta;
    int8_t yellow;
    int8_t black;
} SelectiveColorGroup;

/* The settings of Px_SelectiveColorBitmap (40 bytes). */
typedef struct SelectiveColor {
    uint32_t structSize;                                  /* 40 */
    SelectiveColorGroup groups[SelectiveColorGroupCount]; /* by the SelectiveColor... group numbers */
} SelectiveColor;

/* Changes the cyan, magenta, yellow and black content of chosen color
 * families of a color bitmap. Each pixel is classified by its lightness L
 * (largest channel over the top value, percent), saturation S (spread of
 * the channels over the largest, percent) and hue (whole degrees, 0 for S
 * 0; a red leaning to blue, whose hue comes out below 0, counts from 360
 * down, among the magentas): it takes the settings of the hue group its hue
 * lies in and of the next one, in proportion to the hue's place in the
 * sector, and those of
 * the whites (L 51 and above) or blacks (below) and of the neutrals. The
 * amount a setting can move a sample is a share of the room left (the top
 * value less the sample, for a negative setting) or of the sample itself
 * (positive): hue groups share L x S / 100 percent of it, the lightness
 * groups the rest, so that a gray pixel (S 0) moves only through the
 * lightness groups and no sample leaves its range (what is left for the
 * lightness groups never goes below 0). Percentages and shares
 * are rounded half up through tables made once a call.
 * Palette bitmaps (8 bits per pixel or fewer) have their whole palette
 * changed, region or not, with the results the same colors get in a 24-bit
 * bitmap; other bitmaps are changed within the region (only the region's
 * pixels are written), 8-bit or 16-bit samples by depth, with progress 0 to
 * 100. Settings that are all 0 change nothing.
 *   selectiveColor  the nine groups' settings
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -1364 gray
 * 32, -1360 FlagSignedSamples set, -814 null record, -789 record structSize
 * not 40; then (unless every setting is 0, which answers StatusSuccess) -12
 * a gray bitmap. Afterwards: -2 a short palette read or failed palette
 * write, -1, or a row-access or callback status. */
PX_API int32_t PX_CALL Px_SelectiveColorBitmap(BitmapDescriptor* bitmap, const SelectiveColor* selectiveColor);

/* ---- Color swapping, balance and colored gray ------------------------------
 * Px_SwapColors, Px_BalanceColors and Px_ConvertToColoredGray share these
 * rules. Palette bitmaps (8 bits per pixel or fewer) have their whole
 * palette changed, region or not, reporting progress 0 before the first
 * entry and then as the entries are done (up to 100); a cancel writes
 * nothing back. Other bitmaps are changed within the region (only the
 * region's pixels are written) without progress calls: 48- and 64-bit
 * bitmaps with 16-bit samples, the rest with 8-bit samples. A fourth sample
 * is kept. Results are truncated toward zero and limited to the sample
 * range. Checks, in order: -2 null bitmap, -789 structSize not 168, -1364
 * gray 32, then the operation's own. A short palette read or a failed
 * palette write gives -2. */

/* Values of swapFlags: the first of these bits that is set, in this order,
 * names where the new red, green and blue come from. */
enum {
    SwapColorsGreenRedBlue = 0x01, /* red and green exchanged */
    SwapColorsBlueGreenRed = 0x02, /* red and blue exchanged */
    SwapColorsRedBlueGreen = 0x04, /* green and blue exchanged */
    SwapColorsBlueRedGreen = 0x08, /* red from blue, green from red, blue from green */
    SwapColorsGreenBlueRed = 0x10  /* red from green, green from blue, blue from red */
};

/* Exchanges or rotates the red, green and blue of every pixel. A gray bitmap
 * (IsGrayscaleBitmap) is left as it is with StatusSuccess, whatever the
 * flags.
 *   swapFlags  SwapColors... bits; 0x03 exchanges red and green only
 * Statuses: StatusSuccess, -2, -789, -1364, -13 (none of the five bits set),
 * -1, or a row-access or callback status. */
PX_API int32_t PX_CALL Px_SwapColors(BitmapDescriptor* bitmap, uint32_t swapFlags);

/* Where one input channel of Px_BalanceColors goes (28 bytes, packed): the
 * share of it that each output channel receives, 1.0 the whole channel. */
#pragma pack(push, 4)
typedef struct ColorBalance {
    uint32_t structSize; /* 28 */
    double toRed;        /* 0 or more */
    double toGreen;      /* 0 or more */
    double toBlue;       /* 0 or more */
} ColorBalance;
#pragma pack(pop)

/* Mixes the channels with the caller's shares, in double precision:
 *   red'   = R x red.toRed   + G x green.toRed   + B x blue.toRed
 *   green' = R x red.toGreen + G x green.toGreen + B x blue.toGreen
 *   blue'  = R x red.toBlue  + G x green.toBlue  + B x blue.toBlue
 * The identity (red 1, 0, 0; green 0, 1, 0; blue 0, 0, 1) changes nothing;
 * shares summing above 1 saturate at the top value.
 *   redBalance, greenBalance, blueBalance  the input red's, green's and
 *                                          blue's shares
 * Checks after the common ones, in order: -814 a null record, -789 its
 * structSize not 28 (red, green, blue record in turn), -12 a gray bitmap,
 * -13 a share that is negative, infinite or not a number.
 * Afterwards: -2, -1, or a row-access or callback status. */
PX_API int32_t PX_CALL Px_BalanceColors(BitmapDescriptor* bitmap, const ColorBalance* redBalance,
                                        const ColorBalance* greenBalance, const ColorBalance* blueBalance);

/* Turns every pixel into a weighted gray, tinted:
 *   gray = (R x redWeight + G x greenWeight + B x blueWeight) div 1000;
 * rows then take gray + (gray x tint) div 1000 for each channel's tint,
 * palette entries trunc(gray x (1 + tint / 1000)) in double precision (the
 * two differ by one for some negative tints). Weights 299, 587, 114 and no
 * tint give a plain gray. Gray bitmaps are accepted: an 8-bit gray palette
 * bitmap becomes a color palette bitmap (order OrderBgr); 12- and 16-bit
 * gray and 48-bit bitmaps are worked on as 64-bit color and come back as
 * 48-bit color (blue first), 64-bit ones as 64-bit.
 *   redWeight, greenWeight, blueWeight  thousandths, 0 to 1000 each, their
 *                                       sum at most 1000
 *   redTint, greenTint, blueTint        thousandths, -1000 to 1000
 * Checks after the common ones: -13 a weight or tint out of range or the
 * weights' sum above 1000 (500, 500, 1 gives -13).
 * Afterwards: -2, -1, a depth-conversion, row-access or callback status. */
PX_API int32_t PX_CALL Px_ConvertToColoredGray(BitmapDescriptor* bitmap, int32_t redWeight, int32_t greenWeight,
                                               int32_t blueWeight, int32_t redTint, int32_t greenTint,
                                               int32_t blueTint);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(SelectiveColor) == 40, "SelectiveColor must be 40 bytes");
static_assert(sizeof(ColorBalance) == 28, "ColorBalance must be 28 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(SelectiveColor) == 40, "SelectiveColor must be 40 bytes");
_Static_assert(sizeof(ColorBalance) == 28, "ColorBalance must be 28 bytes");
#endif

#endif /* PXCOLOR_EFFECTS_H */
