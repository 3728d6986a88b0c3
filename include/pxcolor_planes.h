/*
 * pxcolor: color planes: a bitmap separated into the planes of a color space, and planes merged back.
 *
 * A plane is a gray bitmap holding one channel of a picture in a color
 * space. Both operations work on whole bitmaps: a region is ignored, and the
 * source bitmaps' pixels are never changed. They make new bitmaps, which
 * belong to the caller once the operation succeeds (release them with
 * FreeBitmap); on a failure after the checks nothing new is left behind.
 *
 * Modes 0 to 4 pass each row through the library's buffer conversions (the
 * stored rows as the picture is stored, a gray source's own lookup table
 * applied); modes 5 to 9 pass it through the color-space conversion engine
 * (pxcolor_colorspace.h, the rows as the row access reads them), its fields
 * scaled to and from the whole sample range of a plane:
 *   mode 5 YUV: Y; (U + 112) / 223 x 255; (V + 138) / 275 x 255 (16 bits:
 *     (U + 28567) / 57133 x 65535, (V + 35337) / 70673 x 65535)
 *   mode 6 XYZ: unchanged
 *   mode 7 L*a*b*: L / 100 x 255 (L / 10000 x 65535); a + 128 and b + 128
 *     (+ 32768 at 16 bits)
 *   mode 8 YCrCb: Y; Cr + 128; Cb + 128 (+ 32768)
 *   mode 9 spherical: magnitude / 443 x 255 (/ 113509 x 65535); each angle
 *     / 9000 x 255 (x 65535)
 * Each scaled value is truncated; merging scales back the same way,
 * trunc(p / 255 x 223 - 112) and so on. Separating and merging again gives
 * the original back: exactly in modes 0, 1 and 4 (CMY), and within the
 * rounding of the space otherwise (tests/PLANESTest.cpp states the bound
 * of each mode and depth).
 */
#ifndef PXCOLOR_PLANES_H
#define PXCOLOR_PLANES_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of Px_ColorSeparateBitmap and Px_ColorMergeBitmap, with the planes
 * each one has, in order. */
enum {
    PlanesModeBgr = 0,      /* blue, green, red */
    PlanesModeCmyk = 1,     /* cyan, magenta, yellow, black (four planes) */
    PlanesModeHsv = 2,      /* hue (a full turn over the sample range), saturation, value */
    PlanesModeHls = 3,      /* hue, lightness, saturation */
    PlanesModeCmy = 4,      /* cyan, magenta, yellow */
    PlanesModeYuv = 5,      /* Y, U, V */
    PlanesModeXyz = 6,      /* X, Y, Z */
    PlanesModeLab = 7,      /* L*, a*, b* */
    PlanesModeYcrcb = 8,    /* Y, Cr, Cb */
    PlanesModeSpherical = 9 /* magnitude, angle A, angle B */
};

/* Separates `bitmap` into three planes (four in mode 1): planes[k] is
 * filled with a new gray bitmap of the source's width, height and
 * viewPerspective holding channel k of `mode`. The planes have 8-bit samples
 * when the source has 32 bits per pixel or fewer (palette, gray, 16-bit gray
 * included) and 16-bit samples (16-bit gray) for 48- and 64-bit sources.
 *   planes      four record pointers (the fourth read in mode 1 only): the
 *               caller's storage for the new bitmaps. Whatever the records
 *               held is overwritten without being released. They must be
 *               records other than `bitmap` and other than each other.
 *   structSize  168
 *   mode        0 to 9 (PlanesMode...)
 * When the source's highBit is -1 it is set to bitsPerPixel - 1, and its
 * lowBit to 0 (the same significant bits), before the other checks.
 * Checks, in order: -2 null bitmap or FlagAllocated clear, -789 structSize
 * not 168, -1364 gray 32, -1360 FlagSignedSamples set, -13 null plane array
 * or plane entry, -789 structSize argument not 168, -13 mode out of range,
 * -13 a plane record that is the source or another plane's. A failed check
 * changes nothing but highBit and lowBit.
 * Afterwards: -1 out of memory, -2 a short palette read, a row-access or
 * conversion status, or the status callback's answer. Progress: 0 before
 * the first row, then after each row as far as it has come, 100 after the
 * last. On success the planes are the caller's; on a failure every plane
 * made is released and its record left empty, the records not reached yet
 * are left as they were. */
PX_API int32_t PX_CALL Px_ColorSeparateBitmap(BitmapDescriptor* bitmap, BitmapDescriptor* const* planes,
                                              uint32_t structSize, int32_t mode);

/* Merges three planes (four in mode 1) of `mode` into a new color bitmap
 * filled into `bitmap`: 48 bits per pixel when every plane is 16-bit gray,
 * else 24, blue first, as wide and high as the smallest plane (the rest of a
 * larger plane is left out: its bottom rows are used in modes 0 to 4, its
 * top rows in modes 5 to 9). Planes of any format are read as gray (a color
 * plane through its luma). Modes 0 to 4 store the result bottom row first
 * (viewPerspective 4) and read top-first planes from their last stored row,
 * so the picture keeps its way up; modes 5 to 9 keep plane 0's
 * viewPerspective.
 *   bitmap      the caller's record for the result: an empty record (from
 *               InitBitmap or zeroed); what it held is overwritten without
 *               being released. It must not be one of the planes.
 *   planes      four plane pointers (the fourth read in mode 1 only)
 *   structSize  168
 *   mode        0 to 9 (PlanesMode...)
 * The record's structSize is set to 168 first, and a highBit of -1 to
 * bitsPerPixel - 1.
 * Checks, in order: -13 null bitmap or plane array, -789 structSize argument
 * not 168, -1364 the record describes gray 32, then for each plane in turn
 * -2 null or FlagAllocated clear, -789 structSize not 168, -1360
 * FlagSignedSamples set, -13 a viewPerspective that differs from plane 0's
 * where neither is 1 or 4; then -13 mode out of range, -13 the record is one
 * of the planes.
 * Afterwards: -1 out of memory (also when the result cannot be made), -2 a
 * short palette read, -1364 a gray-32 plane, a row-access or conversion
 * status, or the status callback's answer (modes 0 to 4 report progress as
 * Px_ColorSeparateBitmap does; modes 5 to 9 report none). On success the
 * result is the caller's; on a failure it is released and the record left
 * empty. */
PX_API int32_t PX_CALL Px_ColorMergeBitmap(BitmapDescriptor* bitmap, BitmapDescriptor* const* planes,
                                           uint32_t structSize, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_PLANES_H */
