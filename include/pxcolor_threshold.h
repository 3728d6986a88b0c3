/*
 * pxcolor: color threshold: channels of a color space kept, cleared or filled by range.
 *
 * Every pixel is converted into a color space of the conversion engine
 * (pxcolor_colorspace.h), each of its three channels is compared with a
 * range the caller gives, the values (or whole pixels) the ranges select are
 * replaced by a channel limit, and the pixel is converted back. Even where
 * nothing is selected a pixel goes through the round trip, so spaces other
 * than RGB and CMY may move it by their rounding.
 */
#ifndef PXCOLOR_THRESHOLD_H
#define PXCOLOR_THRESHOLD_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One channel's range and what happens to the values it selects (16 bytes).
 * minimum and maximum are in the channel's own unit (below) and must lie
 * within its limits, maximum not below minimum. */
typedef struct ThresholdChannel {
    uint32_t structSize; /* 16; checked on the first of the three records only */
    int32_t minimum;
    int32_t maximum;
    uint32_t flags; /* ThresholdInside, ThresholdWholePixel, ThresholdToUpper or ThresholdClamp */
} ThresholdChannel;

/* Bits of ThresholdChannel.flags; valid flags are 0 to 511, and 512
 * (ThresholdClamp alone).
 *   bits 0-3  (ThresholdInside) nonzero: the values inside [minimum,
 *             maximum] are selected; zero: the values outside it
 *   bits 4-7  (ThresholdWholePixel) nonzero: a pixel this channel selects
 *             gets the replacement value of every channel in all three
 *             channels (each channel's own lower or upper limit, by its own
 *             ThresholdToUpper); zero: only this channel's value is replaced
 *   bit 8     (ThresholdToUpper) the replacement value is the channel's upper
 *             limit instead of its lower limit
 *   bit 9     (ThresholdClamp, only with bits 0-7 zero) values below the
 *             minimum become the lower limit, values above the maximum the
 *             upper limit, the rest stay */
enum { ThresholdInside = 0x001, ThresholdWholePixel = 0x010, ThresholdToUpper = 0x100, ThresholdClamp = 0x200 };

/* Thresholds a color bitmap channel by channel in a color space.
 *
 * Each pixel is converted into `colorSpace`; then its channels in turn
 * replace what their records select, later channels seeing the values
 * earlier ones replaced (channel 0, 1, 2; for RGB blue, green, red, that is
 * records 2, 1, 0); the pixel is converted back. Palette bitmaps (8 bits
 * per pixel or fewer) have their palette changed, region or not, without
 * progress calls. Other bitmaps are changed within the region's bounds (only
 * the region's pixels are written), with 16-bit samples at 48 and 64 bits
 * per pixel and 8-bit samples otherwise, reporting progress 0 to 100.
 *   colorSpace         a ColorSpaceId: ColorSpaceRgb (0) to ColorSpaceCmy (7).
 *                      ColorSpaceCmyk, ColorSpaceLabTable and
 *                      ColorSpaceSpherical (8 to 10) have no three-channel
 *                      thresholds and are refused with -13 like any other
 *                      value.
 *   thresholdChannels  three records, one per channel of the space in the
 *                      order below (for RGB record 0 is red)
 * Channel limits (8-bit samples; 16-bit samples in brackets):
 *   RGB    red, green, blue 0 to 255 (0 to 65535)
 *   HSV    H 0 to 360 degrees (0 to 36000 hundredths), S 0 to 100 percent
 *          (0 to 10000 hundredths), V 0 to 255 (0 to 65535)
 *   HLS    H as HSV, L 0 to 255 (0 to 65535), S as HSV
 *   XYZ    X, Y, Z 0 to 255 (0 to 65535)
 *   YCrCb  Y 0 to 255 (0 to 65535), Cr and Cb -128 to 127 (-32768 to 32767)
 *   YUV    Y 0 to 255 (0 to 65535), U -112 to 111 (-28567 to 28566), V -138
 *          to 137 (-35337 to 35336)
 *   L*a*b* L 0 to 100 (0 to 10000 hundredths), a and b -128 to 127 (-32768
 *          to 32767)
 *   CMY    C, M, Y 0 to 255 (0 to 65535)
 * Checks, in order: -814 null bitmap, -789 structSize not 168, -1364 gray
 * 32, -1360 FlagSignedSamples set, -814 null thresholdChannels, -789 first
 * record's structSize not 16, -12 a gray bitmap, -13 colorSpace not 0 to 7,
 * -13 a channel whose minimum is below its lower limit, maximum above its
 * upper limit, maximum below its minimum, or flags not valid.
 * Afterwards: 0 a short palette read or failed palette write (nothing is
 * changed by a short read), -1 no memory, -12 rows of an unexpected sample
 * width, or a row-access or callback status (rows already written stay
 * changed). */
PX_API int32_t PX_CALL Px_ColorThresholdBitmap(BitmapDescriptor* bitmap, int32_t colorSpace,
                                               const ThresholdChannel* thresholdChannels);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(ThresholdChannel) == 16, "ThresholdChannel must be 16 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(ThresholdChannel) == 16, "ThresholdChannel must be 16 bytes");
#endif

#endif /* PXCOLOR_THRESHOLD_H */
